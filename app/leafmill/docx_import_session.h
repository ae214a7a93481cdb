#pragma once
// The monolingual Word import session's transport (version "2"): its typed
// error with the closed code list and JSON form, and the checks a request
// document and its accepted roster context pass before any session sees
// them. All checks stop at the first failure, so one request gives at most
// one error. Stateless; safe on any thread.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/review_common.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/review.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view SESSION_TRANSPORT_VERSION = "2";

enum class SessionErrorCode {
    UNSUPPORTED_TRANSPORT_VERSION,
    MALFORMED_REQUEST,
    SESSION_UNAVAILABLE,
    INVALID_SOURCE,
    UNSUPPORTED_LEGACY_DOC,
    INVALID_DOCX,
    RESOURCE_LIMIT,
    IMPORT_TIMEOUT,
    DETECTION_FAILED,
    INVALID_PROFILE,
    INVALID_STEP,
    ROSTER_NOT_CONFIRMED,
    STALE_ROSTER_CONTEXT,
    RECOGNITION_FAILED,
    APPLICATION_FAILED,
    INTERNAL_IMPORT_ERROR,
};

std::string_view to_string(SessionErrorCode code);
// The code of a text of the closed list; std::invalid_argument otherwise.
SessionErrorCode session_error_code(std::string_view text);

// The refusal of a Word import session; its message is its code.
class ImportSessionError : public std::invalid_argument {
public:
    explicit ImportSessionError(SessionErrorCode code, std::optional<std::string> path = std::nullopt,
                                std::optional<std::string> reason = std::nullopt, std::vector<v11::Issue> issues = {});
    SessionErrorCode code() const { return _code; }
    // A JSON pointer into the request or upload; member names unescaped.
    const std::optional<std::string>& path() const { return _path; }
    const std::optional<std::string>& reason() const { return _reason; }
    const std::vector<v11::Issue>& issues() const { return _issues; }
    // {"schemaVersion": "2", "error": {...}}: issues alone for INVALID_PROFILE,
    // else the code, the path (null when absent) and a reason when present.
    Json to_dict() const;

private:
    SessionErrorCode _code;
    std::optional<std::string> _path;
    std::optional<std::string> _reason;
    std::vector<v11::Issue> _issues;
};

// The language a Word script is written in; its JSON carries the task and
// the tag only.
struct LanguageConfiguration {
    std::string task = "monolingual";
    std::string source_language;  // as the client sent it, letter case kept
    std::optional<std::string> script_context;  // "HAN", "LATIN" or absent, from the tag
    Json to_dict() const;
    friend bool operator==(const LanguageConfiguration&, const LanguageConfiguration&) = default;
};

// The configuration of a request's "languageConfiguration" value; fails
// with MALFORMED_REQUEST at "/languageConfiguration" and below.
LanguageConfiguration language_configuration(const Json& value);

inline constexpr std::size_t PREVIEW_PROFILE_LIMIT = 8;  // profiles of one format-preview request
inline constexpr std::size_t PREVIEW_CACHE_LIMIT = 32;  // cached preview facets of one session

// The five steps, derived from which results a session holds.
enum class ImportStep { language_configuration, format_confirmation, roster_review, roster_confirmed, complete };
std::string_view to_string(ImportStep step);

// The server-side state of one monolingual Word import. Creation checks the
// upload and parses nothing; every later result is held here under the
// session's own re-entrant lock, taken before the review's lock, never after.
class ImportSession : public v11::ReviewOwner {
public:
    static constexpr std::string_view ROSTER_TRANSPORT_VERSION = "3";

    // ImportSessionError INVALID_SOURCE or UNSUPPORTED_LEGACY_DOC, with the
    // source check's path, when the upload is refused. An absent or empty
    // identifier gets a fresh version-4 UUID.
    ImportSession(std::string_view source, std::string filename,
                  const std::optional<std::string>& session_id = std::nullopt);
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    std::string session_id() const override { return _session_id; }
    std::string roster_transport_version() const override { return std::string(ROSTER_TRANSPORT_VERSION); }

    // The roster review steps, answered in the roster transport: each takes
    // the session lock, refuses REVIEW_NOT_READY while no review exists and
    // hands the call to the review unchanged. A successful confirmation keeps
    // its context for the application and drops an earlier application.
    Json prepare() override;
    Json detail(const ReviewContext& context, const std::string& candidate_id, std::int64_t offset) override;
    Json preview(const ReviewContext& context, const std::string& candidate_id, std::int64_t occurrence_index) override;
    Json confirm(const ReviewContext& context, const std::vector<v11::DraftCharacter>& characters,
                 const std::vector<v11::DraftDisposition>& dispositions) override;

    // The state document; rebuilt from one consistent view on every call.
    Json state() const;
    // The confirmed roster of the review; absent without review or roster.
    std::shared_ptr<const v11::Roster> confirmed_roster() const;

    // Sets the script's language. The first success parses and detects the
    // source; a later change reuses them, empties the preview cache and
    // gives an open review fresh candidates. Returns the state document.
    Json configure_language(const Json& value);

    // Validates the profile against the parsed document, prepares the source,
    // extracts the speaker candidates and opens (or refreshes) the roster
    // review. INVALID_PROFILE carries the validation issues. Returns the state.
    Json confirm_profile(const Json& value);

    // Recognises the prepared source under the confirmed roster and applies
    // it into the authoring document, once: a repeated request with the
    // accepted context gets the stored result document.
    Json apply(const ReviewContext& context);

    // A copy of the upload with a bookmark around every paragraph, built once
    // (outside the lock) and then kept. INVALID_STEP before a parse.
    std::string source_view();
    // The stored locations of the applied blocks. INVALID_STEP before the application.
    Json source_locations() const;
    // The locations with their side indexes and the block facts, built anew.
    Json desktop_locations() const;
    // SHA-256 of the upload, 64 lower-case hexadecimal digits; no lock needed.
    std::string source_hash() const;

    // Up to PREVIEW_PROFILE_LIMIT candidate profiles validated against the
    // parsed document and previewed, in request order; an invalid profile
    // gives its entry with issues under "/profiles/<index>".
    Json format_preview(const Json& profiles);

    // The preview facets of a profile's JSON for `document` under `script`,
    // from the cache or rendered without the lock; absent for a profile that
    // does not validate for the document.
    std::optional<Json> facets(const std::shared_ptr<const docx::DocumentIR>& document,
                               const std::optional<std::string>& script, const Json& value,
                               std::shared_ptr<const docx::DocxProfileContext> context = nullptr);

private:
    // Callers hold the lock.
    ImportStep step() const;
    // The plausibility contexts the review asks for, built over the format
    // context held now (taken when this is called, not when it runs).
    v11::EvidenceContextBuilder evidence_provider(const v11::SourcePtr& source,
                                                  const v11::CandidateSetPtr& candidates) const;

    // In this order: the upload is checked before an identifier is drawn.
    const std::string _source;
    const std::string _filename;
    const std::string _session_id;
    mutable std::recursive_mutex _lock;
    std::optional<std::string> _source_view;
    std::optional<LanguageConfiguration> _language;
    std::shared_ptr<const docx::DocumentIR> _document;
    std::optional<docx::DocxProfileDetectionResult> _detector_result;
    std::optional<Json> _detection;
    std::shared_ptr<const docx::DocxProfileContext> _format_context;
    std::optional<Json> _stage_suggestion;
    std::optional<v11::ImportProfile> _confirmed_profile;
    v11::SourcePtr _prepared_source;
    std::shared_ptr<v11::RosterReviewSessionV3> _review;
    std::optional<ReviewContext> _accepted_context;
    // Kept as compact JSON text: as a tree the applied document of a long play
    // weighs several times its text, for answers asked for again rarely.
    std::optional<std::string> _application_result;
    std::optional<std::string> _source_locations;
    std::vector<std::pair<std::string, Json>> _previews;  // insertion order, oldest first
};

// The facade the host drives Word import sessions through: creation, then
// every request checked, its session found in the shared review store and
// its payload handed to the step. The roster review steps are reached
// through the roster review operations over the same store.
class ImportSessionOperations {
public:
    explicit ImportSessionOperations(v11::RosterReviewSessionStoreV3& sessions) : sessions(sessions) {}

    v11::RosterReviewSessionStoreV3& sessions;

    Json create(std::string_view source, const std::string& filename, std::string_view transport_version = "");
    Json get_state(const std::string& session_id);
    Json configure_language(const Json& request);
    Json confirm_profile(const Json& request);
    Json format_preview(const Json& request);
    Json apply_recognized_import(const Json& request);
    std::string source_view(const std::string& session_id);
    Json source_locations(const std::string& session_id);
    Json desktop_locations(const std::string& session_id);
    std::string source_hash(const std::string& session_id);

    // SESSION_UNAVAILABLE (no path) when the store holds no Word import
    // session under the identifier.
    std::shared_ptr<ImportSession> session(const std::string& session_id);
};

namespace session_transport {

[[noreturn]] void fail(SessionErrorCode code, std::optional<std::string> path = std::nullopt,
                       std::optional<std::string> reason = std::nullopt);
// The value when it is an object with exactly these member names; else
// MALFORMED_REQUEST at `pointer` or at `pointer` + "/" + the first name, by
// code point, of the symmetric difference.
const Json& object(const Json& value, const std::set<std::string>& names, const std::string& pointer = "");
// UNSUPPORTED_TRANSPORT_VERSION for another text, MALFORMED_REQUEST for no text.
void check_version(const Json& request);
// The import session identifier and the payload value of a request.
std::pair<std::string, const Json*> request(const Json& document, const std::string& payload);
// The accepted roster context of a request's "acceptedContext" value.
ReviewContext review_context(const Json& value);

}  // namespace session_transport

}  // namespace leafmill
