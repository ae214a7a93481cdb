#pragma once
// The import session of one Word document that holds a play in two
// languages: creation (check, parse, detect), format previews, the
// preparation of both language sides with their candidate rows, the review
// and confirmation of each side's characters, the pairing, the application
// into one bilingual authoring document, and the source view and locations
// of the result. Requests are JSON objects of transport "2" with closed key
// sets. The two-file and PDF sessions derive from this class and replace
// its virtual steps; every step calls the others through the object.
//
// One re-entrant lock per session: prepare, review, confirm and apply hold
// it after their key check; format preview only around its check and each
// cache access; locations throughout. No step starts a thread.
#include "app/leafmill/bilingual/data_types.h"
#include "app/leafmill/bilingual/review_standard.h"
#include "app/leafmill/bilingual/session.h"
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/profile_detector.h"
#include "app/leafmill/docx/role_induction.h"
#include "app/leafmill/docx/role_matching.h"
#include "app/leafmill/docx/role_suggestion.h"
#include "app/leafmill/v11/bilingual_application.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/roster.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bilingual::ir_session {

using Json = nlohmann::ordered_json;

using session::BilingualError;
using session::closed;
using session::iso639;

inline constexpr std::size_t PREVIEW_PROFILE_LIMIT = 8;
inline constexpr std::size_t PREVIEW_CACHE_LIMIT = 32;

using review_standard::combine;
using review_standard::Evidence;
using review_standard::REASONS;
using review_standard::side_doubts;

// Both letter scripts among the candidates' occurrences, the rarer with at
// least a quarter of them.
bool names_both_scripts(const v11::CandidateSet& candidates);

// One Word document prepared for bilingual recognition under one profile.
struct PreparedBilingualSource {
    const std::shared_ptr<const v11::PreparedSource> source;
    const std::shared_ptr<const v11::CandidateSet> candidates;
    const std::shared_ptr<const v11::Roster> roster;
    const v11::Recognition recognition;
};
using PreparedPtr = std::shared_ptr<const PreparedBilingualSource>;

// INVALID_PROFILE with the validation issues, their paths behind `prefix`.
PreparedPtr prepared_source(const std::shared_ptr<const docx::DocumentIR>& ir, const Json& value,
                            const std::string& prefix = "", bool cross_script = false);

// The label keys of the speaker-label occurrences that the prepared
// source's recognition holds, one per occurrence, in reading order.
std::vector<std::u32string> head_order(const PreparedBilingualSource& prepared);

// The source units a block or occurrence comes from, and their order.
class SourcePlaces {
public:
    explicit SourcePlaces(const PreparedBilingualSource& prepared);
    virtual ~SourcePlaces() = default;
    virtual std::vector<std::string> block(const v11::RecognizedBlock& block) const;
    virtual std::vector<std::string> occurrence(const v11::Occurrence& occurrence) const;
    // KeyError for an id that is no unit of the source.
    virtual std::pair<std::int64_t, std::int64_t> order(const std::string& place) const;

private:
    std::map<std::string, std::int64_t> _order;
};

using docx::role_suggestion::RoleHints;
using RoleMapping = bilingual::RoleMapping;
// Label key to confirmed name, in confirmation order.
using Roles = std::vector<std::pair<std::u32string, std::u32string>>;
using SequenceEntry = std::pair<std::string, std::u32string>;  // ("A" or "B", label key)
using CandidateRows = std::pair<Json, std::vector<SequenceEntry>>;

class IrBilingualSession {
public:
    static constexpr std::string_view version = "2";

    // DocxSourceInputError, the parser's errors or DETECTION_FAILED; no
    // session is made then.
    IrBilingualSession(std::string source, std::string filename);
    virtual ~IrBilingualSession() = default;
    IrBilingualSession(const IrBilingualSession&) = delete;
    IrBilingualSession& operator=(const IrBilingualSession&) = delete;

    // ---- transport operations ----
    virtual Json created() const;
    virtual Json format_preview(const Json& request);
    virtual Json prepare(const Json& request);
    virtual Json review_roles(const Json& request);
    virtual Json confirm_roles(const Json& request);
    virtual Json apply(const Json& request);
    virtual std::string source_view();
    virtual Json locations();

    // ---- read-only views; no lock: the preparation is swapped atomically ----
    std::vector<v11::RecognizedBlock> observations() const;
    std::shared_ptr<const bilingual::line_split::LineSplitter> splitter() const;
    std::shared_ptr<const bilingual::line_split::SameScriptModel> language_model() const;

    // ---- services ----
    void _init_state(std::string source, std::string filename);
    std::pair<Json, std::optional<docx::role_induction::RoleInduction>> _detect(
        const std::string& file, const std::shared_ptr<const docx::DocumentIR>& ir);
    std::optional<Json> _facets(const std::string& file, const std::shared_ptr<const docx::DocumentIR>& document,
                                const Json& value);
    Json _describe(const docx::DocumentIR& ir, const Json& detection, std::int64_t tables,
                   const std::optional<Json>& suggestion) const;
    std::vector<std::pair<std::string, std::u32string>> _route(std::u32string_view text) const;
    void _request(const Json& request, const std::vector<std::string>& keys) const;
    void _revision(const Json& request) const;
    Json _review() const;
    static void _language(const Json& a, const Json& b);
    static std::vector<v11::BilingualCharacter> _characters(const std::vector<RoleMapping>& rows);
    // The intakes aligned by the session's aligner under its two languages;
    // no `target` for a file that holds both.
    v11::BilingualGroups _aligned(const v11::IntakePtr& source, const v11::IntakePtr& target = nullptr);

    // ---- hooks ----
    virtual std::pair<std::string, std::shared_ptr<const docx::DocumentIR>> _preview_document(const Json& request);
    virtual PreparedPtr _prepare_file(const Json& value, bool cross_script);
    virtual std::shared_ptr<const v11::LanguageRouter> _language_router(const PreparedBilingualSource& prepared,
                                                                        const std::string& a, const std::string& b);
    virtual std::shared_ptr<const SourcePlaces> _places(const PreparedBilingualSource& prepared);
    virtual std::vector<v11::LanguageRun> _route_block(const PreparedBilingualSource& prepared,
                                                       const v11::RecognizedBlock& block,
                                                       const v11::LanguageRouter& router);
    virtual CandidateRows _candidate_rows(const PreparedBilingualSource& prepared, const v11::LanguageRouter* router,
                                          const std::optional<v11::Side>& fixed_side, const std::string& a,
                                          const std::string& b, const RoleHints& hints);
    virtual Evidence _plausibility_evidence(const PreparedBilingualSource& prepared);
    virtual RoleHints _role_hints(const std::string& a, const std::string& b);
    virtual void _invalidate();
    virtual Json _review_extra() const;
    virtual std::pair<std::vector<std::u32string>, std::vector<std::u32string>> _head_sequences(
        const Roles& source, const Roles& target);
    virtual std::vector<docx::role_matching::RolePair> _pair_suggestions(const Roles& source, const Roles& target);
    virtual std::unique_ptr<group_aligner::CoarseGroupAligner> _aligner();
    virtual v11::IntakePtr _intake(const Roles& source_names, const Roles& target_names);
    virtual v11::BilingualGroups _groups(const Roles& source_names, const Roles& target_names);
    virtual Json _summary_extra() const;
    virtual std::int64_t _excluded_tables() const;
    virtual Json _summary_tables() const;

    // ---- state (see the header comment for who holds the lock) ----
    std::string session_id;
    std::string source;
    std::string filename;
    mutable std::recursive_mutex lock;
    std::optional<std::vector<RoleMapping>> rows;
    std::optional<Json> result;
    std::optional<Json> decisions;
    std::int64_t revision = 0;
    std::vector<std::u32string> target_options;
    Json candidates = Json::object();  // "source", "target": lists of rows
    std::vector<SequenceEntry> sequence;
    std::vector<std::u32string> head_events;
    std::optional<Roles> source_roles;
    std::optional<Roles> target_roles;
    std::string review_side = "source";
    // Output block id to its records, and to its side indexes; document order.
    std::vector<std::pair<std::string, std::vector<Json>>> _locations;
    std::vector<std::pair<std::string, std::map<std::string, std::vector<std::int64_t>>>> _sides;
    // (file, canonical profile text) to facets, oldest first.
    std::vector<std::pair<std::pair<std::string, std::string>, Json>> _previews;
    std::optional<std::string> _source_view;
    PreparedPtr _prepared;
    std::shared_ptr<const v11::LanguageRouter> _router;
    std::shared_ptr<const v11::AppliedBilingualDocument> _applied;
    std::optional<docx::role_induction::RoleInduction> _induction;
    std::vector<std::pair<std::string, std::shared_ptr<const docx::DocxProfileContext>>> _format_contexts;
    std::string a;
    std::string b;
    std::int64_t table_count = 0;
    std::shared_ptr<const docx::DocumentIR> ir;
    Json detection;
    std::optional<Json> stage_suggestion;

protected:
    // Only the shared state: for sessions over another source kind, which
    // load and detect their own file.
    struct StateOnly {};
    IrBilingualSession(std::string source, std::string filename, StateOnly);

private:
    // The source view is built once even when first requests overlap.
    std::once_flag _source_view_once;
};

}  // namespace leafmill::bilingual::ir_session
