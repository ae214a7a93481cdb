#pragma once
// The roster review of one PDF import: the confirmed inputs it works on
// (document, profile, prepared source, candidates and the document's
// analysis), how they are derived and turned into plausibility contexts, and
// the session that keeps a roster review of transport "3" in step with them.
#include "app/leafmill/candidate_plausibility.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/review_common.h"
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/v11/candidates.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/review.h"
#include "app/leafmill/v11/roster.h"
#include "app/leafmill/v11/source.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::pdf {

using Json = nlohmann::ordered_json;

// ---- review inputs ------------------------------------------------------------------------

// The immutable bundle a roster review works on. The document and the
// analysis are shared with the import session that holds them.
struct PdfReviewInputs {
    std::shared_ptr<const PdfDocumentIRV4> document;
    v11::ImportProfile confirmed_profile;  // the source's own profile
    SourceContext source_context;          // the source's context
    std::shared_ptr<const v11::CandidateSet> candidates;
    std::shared_ptr<const v11::PreparedSource> source;
    std::shared_ptr<PdfSourceAnalysis> analysis;
    // Only with inspection: {"status": "recorded", "report": {"profile",
    // "candidates", "recognition"}} or {"status": "diagnostic_error",
    // "error_type": ...}.
    std::optional<Json> diagnostic = std::nullopt;
};
using PdfReviewInputsPtr = std::shared_ptr<const PdfReviewInputs>;

struct ExtractInputsOptions {
    bool inspect = false;
    // Used as it is; nothing is prepared then.
    std::shared_ptr<const v11::PreparedSource> selected_source = nullptr;
};

// Checks the analysis against the very document object ("PDF analysis
// source/policy mismatch"), refuses a document without extractable text
// ("PDF without extractable text cannot enter roster review"), takes the
// selected source or has the analysis prepare one, refuses a source of
// another document object or profile ("selected source mismatch"), extracts
// the candidates and, with inspection, captures the unresolved recognition
// diagnostic (whose failure never fails the extraction). All refusals are
// std::invalid_argument; failures of the analysis and extraction pass out.
PdfReviewInputsPtr _extract_inputs(const std::shared_ptr<const PdfDocumentIRV4>& document,
                                   const v11::ImportProfile& confirmed_profile,
                                   const std::shared_ptr<PdfSourceAnalysis>& analysis,
                                   const ExtractInputsOptions& options = {});

// The plausibility contexts of the bundle's candidates, one per script
// context, with the PDF review evidence from the analysis's own audit and
// geometry. The analysis is checked here, once, and the function keeps the
// bundle alive.
v11::EvidenceContextBuilder _review_evidence_context(const PdfReviewInputsPtr& inputs);

// ---- the session --------------------------------------------------------------------------

struct PdfRosterReviewOptions {
    std::optional<ScriptContext> script = std::nullopt;
    std::optional<std::string> session_id = std::nullopt;  // absent or empty: a fresh UUID
    bool inspect = false;
    // Absent: a new analysis of the document.
    std::shared_ptr<PdfSourceAnalysis> analysis = nullptr;
    std::shared_ptr<const v11::PreparedSource> selected_source = nullptr;
};

// The roster-review stage of one PDF import. It serves the members of a
// review owner of transport "3" (the import session that holds it is the
// registered owner and passes them through). Every operation holds the one
// re-entrant lock for its whole run and takes it before the wrapped review's
// own. Failures pass out unchanged: ReviewError with its code and path, and
// plain std::invalid_argument for the code-less refusals. On a failure the
// inputs, the script context and the wrapped review stay as they were.
class PdfRosterReviewSession {
public:
    static constexpr std::string_view ROSTER_TRANSPORT_VERSION = "3";

    PdfRosterReviewSession(std::shared_ptr<const PdfDocumentIRV4> document, const v11::ImportProfile& confirmed_profile,
                           PdfRosterReviewOptions options = {});
    PdfRosterReviewSession(const PdfRosterReviewSession&) = delete;
    PdfRosterReviewSession& operator=(const PdfRosterReviewSession&) = delete;

    // Set once; the wrapped review's own id.
    const std::string& session_id() const { return _session_id; }
    std::string roster_transport_version() const { return std::string(ROSTER_TRANSPORT_VERSION); }

    PdfReviewInputsPtr inputs() const;
    std::shared_ptr<const v11::Roster> confirmed_roster() const;

    // The same document object with an equal profile only hands on the
    // script context; otherwise the inputs are derived again (keeping the
    // analysis for the same document object) and replace the candidates.
    void replace_confirmed_inputs(std::shared_ptr<const PdfDocumentIRV4> document,
                                  const v11::ImportProfile& confirmed_profile,
                                  const std::optional<ScriptContext>& script);
    // A source prepared from the current document, always as a fresh source
    // generation, without inspection; reopens a confirmed review.
    void install_selected(std::shared_ptr<const v11::PreparedSource> source,
                          const std::optional<ScriptContext>& script);
    void change_script_context(const std::optional<ScriptContext>& script);
    // Keeps the inputs but advances both revisions and drops the preparation.
    void invalidate_for_import_language_change(const std::optional<ScriptContext>& script);

    Json prepare();
    Json detail(const ReviewContext& context, const std::string& candidate_id, std::int64_t offset);
    Json preview(const ReviewContext& context, const std::string& candidate_id, std::int64_t occurrence_index);
    Json confirm(const ReviewContext& context, const std::vector<v11::DraftCharacter>& characters,
                 const std::vector<v11::DraftDisposition>& dispositions);

    // The current source under the confirmed roster, with the default
    // options; std::invalid_argument "PDF roster has not been confirmed".
    v11::Recognition recognize();

private:
    mutable std::recursive_mutex _lock;
    bool _inspect;
    std::optional<ScriptContext> _script;
    std::unique_ptr<v11::RosterReviewSessionV3> _review;
    std::string _session_id;
    PdfReviewInputsPtr _inputs;
};

}  // namespace leafmill::pdf
