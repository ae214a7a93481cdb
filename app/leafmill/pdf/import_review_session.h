#pragma once
// The server-side review session of one uploaded PDF script: the import
// language, the format preview and recommendation, the confirmed profile,
// the optional style advisory, the roster review it owns and the final
// recognised document. Every step that changes the session checks the
// revision the client last saw, then the step.
//
// Locks: the session's re-entrant lock is always taken before the PDF
// roster review's, which is taken before the wrapped roster review's own;
// the lock of the document's analysis sits between the first two.
// Nothing here starts a thread.
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/profile_detector.h"
#include "app/leafmill/review_common.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/review.h"
#include "app/leafmill/v11/roster.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::pdf {

using Json = nlohmann::ordered_json;

class PdfSourceAnalysis;
class PdfRosterReviewSession;
struct PdfReviewInputs;
// The open review of the style advisory; its interface declares it.
struct AdvisoryReview;

inline constexpr std::size_t PREVIEW_PROFILE_LIMIT = 8;  // profiles of one format preview
inline constexpr std::size_t PREVIEW_CACHE_LIMIT = 32;   // previews one session keeps

// A refused request of the PDF import review: a code, an optional JSON
// pointer into the request and, for INVALID_PROFILE, the profile's
// validation issues. The message is the code alone. DETECTION_FAILED,
// EXTRACTION_FAILED and RESULT_FAILED keep the failure they replace.
class PdfImportReviewError : public std::invalid_argument {
public:
    explicit PdfImportReviewError(const std::string& code, std::optional<std::string> path = std::nullopt,
                                  std::vector<v11::Issue> issues = {}, std::exception_ptr cause = nullptr);
    const std::string& code() const { return _code; }
    const std::optional<std::string>& path() const { return _path; }
    const std::vector<v11::Issue>& issues() const { return _issues; }
    std::exception_ptr cause() const { return _cause; }
    // {"error": {"code", "issues"}} for INVALID_PROFILE; otherwise
    // {"error": {"code"}} with "path" after it when the path is not empty.
    Json to_dict() const;

private:
    std::string _code;
    std::optional<std::string> _path;
    std::vector<v11::Issue> _issues;
    std::exception_ptr _cause;
};

// The style advisory could not be bound; the advisory step then fails with
// this before it looks at anything.
class StyleAdvisoryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The signature of a confirmed advisory selection: the review and its rows,
// each (group or instance id, option id), in request order.
struct AdvisorySelection {
    std::string review_id;
    std::vector<std::pair<std::string, std::string>> choices;
    std::vector<std::pair<std::string, std::string>> overrides;
    friend bool operator==(const AdvisorySelection&, const AdvisorySelection&) = default;
};

using PdfLoader = std::function<std::shared_ptr<const PdfDocumentIRV4>()>;
using DiagnosticSink = std::function<void(const Json&)>;

class PdfImportReviewSession : public v11::ReviewOwner {
public:
    static constexpr std::string_view ROSTER_TRANSPORT_VERSION = "3";

    // Sets the fields only: nothing is loaded, validated or opened. The
    // session id is a fresh version-4 UUID; the owner may replace it before
    // the first operation.
    PdfImportReviewSession(std::string case_id, std::string filename, PdfLoader load,
                           DiagnosticSink diagnostic_sink = nullptr);
    ~PdfImportReviewSession() override;
    PdfImportReviewSession(const PdfImportReviewSession&) = delete;
    PdfImportReviewSession& operator=(const PdfImportReviewSession&) = delete;

    const std::string case_id;
    const std::string filename;

    // "importSessionId"; the routes set their own identifier right after
    // construction. The diagnostics record keeps the constructor's one.
    std::string session_id() const override;
    void set_session_id(std::string id);
    std::string roster_transport_version() const override { return std::string(ROSTER_TRANSPORT_VERSION); }

    // The twelve-key state document, built anew.
    Json state() const;

    // Sets the import language; the first success loads, validates and
    // analyses the PDF. Returns the state document.
    Json configure_language(const Json& value, const Json& revision);

    // Up to PREVIEW_PROFILE_LIMIT profiles validated and previewed on the
    // PDF, outside the lock; an invalid profile gives an entry with issues.
    Json format_preview(const Json& profiles);

    // Confirms a validated profile and opens or updates the roster review.
    Json confirm_profile(const Json& value, const Json& revision);

    // "advisory-open", "advisory-detail", "advisory-preview" and
    // "advisory-confirm". Binds the style advisory first; fails with
    // StyleAdvisoryUnavailable, the session unchanged, when none can be bound.
    Json advisory(const std::string& operation, const Json& value,
                  const std::function<void()>& check = nullptr);

    // The roster review of the confirmed profile, handed through unchanged;
    // ReviewError STALE_REVIEW while there is none. A confirmation that the
    // review accepts advances the session revision.
    Json prepare() override;
    Json detail(const ReviewContext& context, const std::string& candidate_id, std::int64_t offset) override;
    Json preview(const ReviewContext& context, const std::string& candidate_id,
                 std::int64_t occurrence_index) override;
    Json confirm(const ReviewContext& context, const std::vector<v11::DraftCharacter>& characters,
                 const std::vector<v11::DraftDisposition>& dispositions) override;

    // Recognises and applies the confirmed roster once; a copy of the result.
    Json build_result(const Json& revision);
    // Copies of the stored result's parts; RESULT_NOT_READY before a build.
    Json result_document() const;
    Json source_locations() const;
    Json desktop_locations() const;

    // INVALID_STEP while no document is loaded.
    std::shared_ptr<const PdfDocumentIRV4> source_document() const;
    // The roster review's inputs; ReviewError STALE_REVIEW without a review.
    std::shared_ptr<const PdfReviewInputs> inputs() const;
    // Absent without a review or before its roster is confirmed.
    std::shared_ptr<const v11::Roster> confirmed_roster() const;

    // A copy of the diagnostics record.
    Json backend_diagnostics() const;

    // ---- internal steps; the caller holds the lock ----

    // STALE_SESSION unless `revision` is a JSON integer equal to the
    // revision; INVALID_STEP once the roster is confirmed.
    void _check(const Json& revision) const;
    // Whether `revision` is a JSON integer equal to the revision.
    bool _is_current(const Json& revision) const;
    PdfRosterReviewSession& _current_review() const;
    std::optional<Json> _recommend(const std::string& language);
    Json _preview(const std::shared_ptr<const PdfDocumentIRV4>& document, PdfSourceAnalysis& analysis,
                  const std::optional<std::string>& script, const v11::ImportProfile& profile);
    void _record_format_diagnostics();
    void _publish_diagnostics();
    std::string _current_step() const;
    std::int64_t _revision_value() const;
    // The keys of the cached previews, oldest first.
    std::vector<std::string> _preview_keys() const;

private:
    std::string _session_id;
    PdfLoader _load;
    mutable std::recursive_mutex _lock;
    // The document's analysis is not thread-safe and previews use it outside
    // the session lock, so every use of it holds this lock, taken after the
    // session lock and before the roster review's.
    mutable std::recursive_mutex _analysis_lock;
    std::int64_t _revision = 0;
    std::shared_ptr<const AdvisoryReview> _advisory;
    std::optional<AdvisorySelection> _advisory_selection;
    std::shared_ptr<const PdfDocumentIRV4> _document;
    std::shared_ptr<PdfSourceAnalysis> _analysis;
    std::optional<PdfProfileDetectionResult> _detection;
    std::optional<Json> _recommended;
    std::vector<std::pair<std::string, std::optional<Json>>> _recommendations;
    std::optional<std::string> _language;
    std::optional<v11::ImportProfile> _profile;
    std::shared_ptr<PdfRosterReviewSession> _review;
    std::optional<Json> _result;
    std::vector<std::pair<std::string, Json>> _previews;  // insertion order, oldest first
    std::optional<Json> _stage_suggestion;
    DiagnosticSink _diagnostic_sink;
    Json _diagnostics;
    Json _source_locations;
};

}  // namespace leafmill::pdf
