/*
 * Confirms an import profile chosen directly, without the style advisory. The profile is validated
 * against the document, then a roster review is created for it or the existing one receives a
 * newly prepared source. After that the session adopts the profile, drops the advisory state and
 * the built result, and raises the revision.
 */
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/language_configuration.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/v11/source.h"
#include "app/leafmill/v11/validation.h"

namespace leafmill::pdf {

Json PdfImportReviewSession::confirm_profile(const Json& value, const Json& revision) {
    std::lock_guard lock(_lock);
    _check(revision);
    if (!_document || !_language) throw PdfImportReviewError("INVALID_STEP");
    v11::ValidationResult validation = v11::validate_profile(value, v11::validation_context(*_document));
    if (!validation.profile) throw PdfImportReviewError("INVALID_PROFILE", std::nullopt, std::move(validation.issues));
    const v11::ImportProfile profile = *validation.profile;
    // The advisory selection matters here because its source can differ from the plain one for an
    // equal profile; confirming the profile then has to install the plain source.
    if (_profile == profile && !_advisory_selection) {
        // Nothing changes; only format diagnostics a language change reset are recorded again.
        if (_diagnostics["format"].is_null()) _record_format_diagnostics();
        return state();
    }
    std::shared_ptr<PdfRosterReviewSession> review = _review;
    try {
        std::lock_guard analysis_lock(_analysis_lock);
        const std::optional<ScriptContext> script = language_script_context(*_language);
        if (!review) {
            PdfRosterReviewOptions options;
            options.script = script;
            options.session_id = _session_id;
            options.inspect = true;
            options.analysis = _analysis;
            // A new review is held in the local until construction succeeds, so a failure leaves
            // the session without one, as before.
            review = std::make_shared<PdfRosterReviewSession>(_document, profile, std::move(options));
        } else {
            review->install_selected(_analysis->prepare(profile), script);
        }
    } catch (const std::exception&) {
        throw PdfImportReviewError("EXTRACTION_FAILED", std::nullopt, {}, std::current_exception());
    }
    _review = std::move(review);
    // Clearing the review makes later advisory requests that name its id answer STALE_SESSION.
    _advisory.reset();
    _advisory_selection.reset();
    _profile = profile;
    _result.reset();
    ++_revision;
    // Runs last, when the profile, the review and the revision are already the new ones.
    _record_format_diagnostics();
    return state();
}

}  // namespace leafmill::pdf
