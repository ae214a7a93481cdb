#pragma once
// Roster review of one import, schema version "3": the closed list of review
// errors and the strict readers of request values; the review session with
// its revisions, preparation, detail pages, previews and confirmation; and
// the JSON operations over a store of review owners.
#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/review_common.h"
#include "app/leafmill/session_registry.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

using Json = nlohmann::ordered_json;

// ---- errors and readers ---------------------------------------------------------------

// 2^53 - 1: the largest integer a request may carry, and the ceiling of the
// review revisions.
inline constexpr std::int64_t MAX_SAFE_INTEGER = 9007199254740991;

// The closed list of review error codes; a code's position is its precedence.
extern const std::vector<std::string> ERROR_CODES;

// A refused review request: a code of ERROR_CODES and a JSON pointer into the
// request (absent when no single place is at fault). The message is the code.
// Building one with any other code fails with the plain std::invalid_argument
// "unknown review error code".
class ReviewError : public std::invalid_argument {
public:
    explicit ReviewError(const std::string& code, std::optional<std::string> path = std::nullopt,
                         std::exception_ptr cause = nullptr);
    const std::string& code() const { return _code; }
    const std::optional<std::string>& path() const { return _path; }
    // The failure this error stands in for, if any; never part of the body.
    std::exception_ptr cause() const { return _cause; }
    // {"schemaVersion": "3", "error": {"code": ..., "path": ... or null}}
    Json to_dict() const;

private:
    std::string _code;
    std::optional<std::string> _path;
    std::exception_ptr _cause;
};

[[noreturn]] void _fail(const std::string& code, std::optional<std::string> path = std::nullopt);

using ErrorPair = std::pair<std::string, std::string>;  // (code, path)
// Returns when empty; otherwise raises the pair whose code comes first in
// ERROR_CODES, ties going to the smaller path in code-point order.
void _first(const std::vector<ErrorPair>& errors);

// The identifier patterns, always applied to the whole text.
enum class Pattern {
    session,    // lower-case canonical version-4 UUID
    candidate,  // "cand3:" and 64 lower-case hex digits
    key,        // an ASCII letter and 0 to 63 of [A-Za-z0-9_-]
};
bool matches(Pattern pattern, std::string_view text);

// The strict readers. Each refuses with MALFORMED_REQUEST at `path` (see
// the implementation for the exceptions) and never converts a value.
const Json& _object(const Json& value, const std::set<std::string>& keys, const std::string& path = "");
const Json& _array(const Json& value, const std::string& path);
const std::string& _string(const Json& value, const std::string& path, std::optional<Pattern> pattern = std::nullopt);
// An integer number, not a boolean nor a number with a fraction or exponent,
// between 0 (1 when positive) and MAX_SAFE_INTEGER.
std::int64_t _uint(const Json& value, const std::string& path, bool positive = false);
void _version(const Json& value);
ReviewContext _context(const Json& value);

// ---- review owners and the session ------------------------------------------------------

using SourcePtr = std::shared_ptr<const PreparedSource>;
using CandidateSetPtr = std::shared_ptr<const CandidateSet>;

using PlausibilityAnalyzer = std::function<CandidatePlausibilityResult(
    const SourcePtr&, const CandidateSetPtr&, const std::optional<ScriptContext>&)>;
// The plausibility context of the owner's current source for a script context.
using EvidenceContextBuilder = std::function<CandidatePlausibilityContext(const std::optional<ScriptContext>&)>;

// Whatever owns a roster review: the session itself and the import sessions
// that carry one. Every answer is a JSON object; every refusal a ReviewError.
class ReviewOwner {
public:
    virtual ~ReviewOwner() = default;
    virtual std::string session_id() const = 0;
    virtual std::string roster_transport_version() const = 0;
    virtual Json prepare() = 0;
    virtual Json detail(const ReviewContext& context, const std::string& candidate_id, std::int64_t offset) = 0;
    virtual Json preview(const ReviewContext& context, const std::string& candidate_id,
                         std::int64_t occurrence_index) = 0;
    virtual Json confirm(const ReviewContext& context, const std::vector<DraftCharacter>& characters,
                         const std::vector<DraftDisposition>& dispositions) = 0;
};

inline constexpr std::int64_t DETAIL_PAGE_SIZE = 20;
inline constexpr std::int64_t PREVIEW_CONTEXT_BLOCKS = 4;  // paragraphs on each side of the target
inline constexpr std::size_t HEADER_PREVIEW_LENGTH = 120;  // code points

struct Preparation {
    std::optional<CandidatePlausibilityResult> evidence;  // absent: the analysis failed
};

struct ReviewSessionOptions {
    std::optional<ScriptContext> script = std::nullopt;
    std::optional<std::string> session_id = std::nullopt;  // absent or empty: a fresh UUID
    PlausibilityAnalyzer analyzer = nullptr;
    EvidenceContextBuilder evidence_context = nullptr;
};

// The server-side roster review of one import. Every public operation runs
// under one re-entrant lock; the analysis of prepare included.
class RosterReviewSessionV3 : public ReviewOwner {
public:
    static constexpr std::string_view ROSTER_TRANSPORT_VERSION = "3";

    // ReviewError MALFORMED_REQUEST at "/importSessionId" for a bad id;
    // otherwise fails as replace_candidates does.
    RosterReviewSessionV3(SourcePtr source, CandidateSetPtr candidates, ReviewSessionOptions options = {});

    std::string session_id() const override { return _session_id; }
    std::string roster_transport_version() const override { return std::string(ROSTER_TRANSPORT_VERSION); }
    Json prepare() override;
    Json detail(const ReviewContext& context, const std::string& candidate_id, std::int64_t offset) override;
    Json preview(const ReviewContext& context, const std::string& candidate_id,
                 std::int64_t occurrence_index) override;
    Json confirm(const ReviewContext& context, const std::vector<DraftCharacter>& characters,
                 const std::vector<DraftDisposition>& dispositions) override;

    std::shared_ptr<const Roster> confirmed_roster() const;

    // PROVENANCE_INTEGRITY_FAILED when the set does not belong to the source;
    // std::invalid_argument "invalid script context"; a fresh generation must
    // come with another source context ("replacement requires a fresh source
    // generation") and may reopen a confirmed review.
    void replace_candidates(SourcePtr source, CandidateSetPtr candidates, const std::optional<ScriptContext>& script,
                            EvidenceContextBuilder evidence_context = nullptr, bool new_source_generation = false);
    void invalidate_candidate_set();
    void invalidate_for_import_language_change();
    void invalidate_plausibility();
    void change_script_context(const std::optional<ScriptContext>& script);

    // The steps below expect the lock to be held.
    void _advance(bool candidates);
    void _mutable() const;
    ReviewContext _context() const;
    void _check(const ReviewContext& context) const;
    Json _response() const;
    const Candidate& _candidate(const std::string& candidate_id, std::int64_t index, const std::string& path) const;

protected:
    const std::string _session_id;
    mutable std::recursive_mutex _lock;
    std::int64_t _candidate_revision = 0;
    std::int64_t _review_revision = 0;
    std::int64_t _next_manual_sequence = 1;
    std::shared_ptr<const Roster> _confirmed_roster;
    std::optional<Preparation> _preparation;
    bool _expired = false;
    PlausibilityAnalyzer _analyzer;
    EvidenceContextBuilder _evidence_context;
    SourcePtr _source;
    CandidateSetPtr _candidates;
    std::optional<ScriptContext> _script;
};

// Header examples of a candidate: the first two distinct observed labels.
Json _examples(const Candidate& candidate);

// Checks the drafted characters and dispositions against each other and the
// candidate set in three stages, raising the most important ReviewError of
// the first stage that finds any; returns the characters in canonical form.
std::vector<DraftCharacter> _canonical_decisions(const CandidateSet& candidates,
                                                 const std::vector<DraftCharacter>& characters,
                                                 const std::vector<DraftDisposition>& dispositions);

// ---- store and JSON operations ---------------------------------------------------------------

// Finds review owners by import session id. It may report a missing owner
// by throwing std::out_of_range, by returning null, or by a ReviewError.
class SessionLookup {
public:
    virtual ~SessionLookup() = default;
    virtual std::shared_ptr<ReviewOwner> get(const std::string& session_id) = 0;
};

// Review owners by import session id, forgetting those idle for longer than
// `idle_seconds` and, beyond `max_sessions`, those used least recently. The
// host supplies both limits; absent means no limit.
class RosterReviewSessionStoreV3 : public SessionLookup {
public:
    struct Options {
        std::optional<double> idle_seconds = std::nullopt;
        std::optional<long long> max_sessions = std::nullopt;
        std::function<double()> clock = nullptr;  // default: the monotonic clock
        // When set, a full store forgets only owners idle this long.
        std::optional<double> evictable_idle_seconds = std::nullopt;
    };
    RosterReviewSessionStoreV3() : RosterReviewSessionStoreV3(Options{}) {}
    explicit RosterReviewSessionStoreV3(Options options);

    // SessionLimitError when the store is full and no owner has been idle
    // long enough to be forgotten; the store is then unchanged.
    std::string add(std::shared_ptr<ReviewOwner> session);
    // SESSION_UNAVAILABLE (no path) when no live owner is held under the id.
    std::shared_ptr<ReviewOwner> get(const std::string& session_id) override;

private:
    IdleSessionRegistry<ReviewOwner> _registry;
};

// The four JSON operations: each reads the whole request strictly, finds the
// owner, and returns the owner's answer unchanged.
class RosterReviewOperationsV3 {
public:
    static constexpr std::string_view TRANSPORT_VERSION = "3";
    explicit RosterReviewOperationsV3(SessionLookup& sessions) : _sessions(sessions) {}

    Json prepare_roster_review(const Json& value) const;
    Json get_roster_candidate_detail(const Json& value) const;
    Json get_roster_source_preview(const Json& value) const;
    Json confirm_roster_review(const Json& value) const;

    std::shared_ptr<ReviewOwner> _session(const std::string& session_id) const;

private:
    SessionLookup& _sessions;
};

// The request readers of characters and dispositions, visiting elements in
// the text order of their indices and returning them in array order.
std::vector<DraftCharacter> _characters(const Json& value);
std::vector<DraftDisposition> _dispositions(const Json& value);

}  // namespace leafmill::v11
