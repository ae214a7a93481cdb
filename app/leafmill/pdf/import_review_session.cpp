/*
 * Reports where an import session stands, refuses requests made against an outdated state, and
 * keeps a diagnostics record. The current step is not stored but worked out from the language, the
 * profile and the roster, so it cannot drift from them. Public readers take the session lock and
 * call one another while holding it, which works only because the lock is re-entrant. The record
 * starts with empty slots in the constructor, and _record_format_diagnostics fills the format slot
 * and passes a copy to the sink.
 */
#include "app/leafmill/pdf/import_review_session.h"

#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/diagnostic_capture.h"
#include "app/leafmill/pdf/roster_review.h"
#include "app/leafmill/pdf/source_diagnostics.h"
#include "app/leafmill/log.h"
#include "app/leafmill/ppt/application.h"
#include "app/leafmill/cancellation.h"

namespace leafmill::pdf {

PdfImportReviewError::PdfImportReviewError(const std::string& code, std::optional<std::string> path,
                                           std::vector<v11::Issue> issues, std::exception_ptr cause)
    : std::invalid_argument(code), _code(code), _path(std::move(path)), _issues(std::move(issues)),
      _cause(std::move(cause)) {}

Json PdfImportReviewError::to_dict() const {
    Json error = Json::object();
    error["code"] = _code;
    // An invalid profile reports its issues, each with its own path, and leaves out the path of
    // the error itself even if one was set.
    if (_code == "INVALID_PROFILE") {
        Json issues = Json::array();
        for (const auto& issue : _issues) issues.push_back(Json{{"path", issue.path}, {"reason", issue.reason}});
        error["issues"] = std::move(issues);
    } else if (_path && !_path->empty()) {
        error["path"] = *_path;
    }
    return Json{{"error", std::move(error)}};
}

PdfImportReviewSession::PdfImportReviewSession(std::string case_id, std::string filename, PdfLoader load,
                                               DiagnosticSink diagnostic_sink)
    : case_id(std::move(case_id)), filename(std::move(filename)), _session_id(ppt::random_uuid4()),
      _load(std::move(load)), _diagnostic_sink(std::move(diagnostic_sink)) {
    _diagnostics = Json::object();
    _diagnostics["policy"] = std::string(source_diagnostics::DIAGNOSTIC_POLICY.revision);
    _diagnostics["session_id"] = _session_id;
    // Both slots exist as null from the start, so readers find the keys before anything is
    // recorded, and filling them later keeps their order.
    _diagnostics["source"] = nullptr;
    _diagnostics["format"] = nullptr;
}

PdfImportReviewSession::~PdfImportReviewSession() = default;

std::string PdfImportReviewSession::session_id() const {
    std::lock_guard lock(_lock);
    // The copy is made under the lock, since set_session_id may replace the string at the same
    // time.
    return _session_id;
}

void PdfImportReviewSession::set_session_id(std::string id) {
    std::lock_guard lock(_lock);
    _session_id = std::move(id);
}

std::int64_t PdfImportReviewSession::_revision_value() const {
    std::lock_guard lock(_lock);
    return _revision;
}

std::string PdfImportReviewSession::_current_step() const {
    std::lock_guard lock(_lock);
    // The first thing that is absent names the step, so the order of these tests is the order of
    // the workflow.
    if (!_language) return "language_configuration";
    if (!_profile) return "format_confirmation";
    if (!confirmed_roster()) return "roster_review";
    return "roster_confirmed";
}

Json PdfImportReviewSession::state() const {
    // Held for the whole document, so that the revision, the step and the profile in it belong to
    // the same moment.
    std::lock_guard lock(_lock);
    Json out = Json::object();
    out["schemaVersion"] = "2";
    out["importProfileVersion"] = "11";
    out["stageFontCapabilities"] = Json{{"bold", "available"}, {"italic", "available"}, {"underline", "unsupported"}};
    out["importSessionId"] = _session_id;
    out["revision"] = _revision;
    out["caseId"] = case_id;
    out["source"] = Json{{"filename", filename}};
    out["currentStep"] = _current_step();
    if (_language) {
        out["languageConfiguration"] = Json{{"task", "monolingual"}, {"sourceLanguage", *_language}};
    } else {
        // Parts not yet known are written as null and not left out, so the set of keys stays the
        // same at each step.
        out["languageConfiguration"] = nullptr;
    }
    out["detection"] = _recommended ? *_recommended : Json(nullptr);
    out["confirmedProfile"] = _profile ? v11::to_dict(*_profile) : Json(nullptr);
    out["stageSuggestion"] = _stage_suggestion ? *_stage_suggestion : Json(nullptr);
    return out;
}

bool PdfImportReviewSession::_is_current(const Json& revision) const {
    // Only an integer passes: true, 0.0 and "0" are no revision.
    if (!revision.is_number_integer()) return false;
    // Compared as unsigned because a conversion to a signed number would turn 18446744073709551615
    // into -1. The test of _revision guards the opposite conversion.
    if (revision.is_number_unsigned())
        return _revision >= 0 && revision.get<std::uint64_t>() == static_cast<std::uint64_t>(_revision);
    return revision.get<std::int64_t>() == _revision;
}

void PdfImportReviewSession::_check(const Json& revision) const {
    // The revision comes first, so a client with an old view hears that it is stale, even when the
    // roster has been confirmed meanwhile.
    if (!_is_current(revision)) throw PdfImportReviewError("STALE_SESSION");
    if (confirmed_roster()) throw PdfImportReviewError("INVALID_STEP");
}

// The reference is valid only while _review holds the same object, so the caller keeps the lock as
// long as it uses it.
PdfRosterReviewSession& PdfImportReviewSession::_current_review() const {
    if (!_profile || !_review) throw v11::ReviewError("STALE_REVIEW");
    return *_review;
}

std::shared_ptr<const PdfDocumentIRV4> PdfImportReviewSession::source_document() const {
    std::lock_guard lock(_lock);
    if (!_document) throw PdfImportReviewError("INVALID_STEP");
    // The shared pointer keeps the document alive for the caller after the lock is released.
    return _document;
}

std::shared_ptr<const PdfReviewInputs> PdfImportReviewSession::inputs() const {
    std::lock_guard lock(_lock);
    return _current_review().inputs();
}

std::shared_ptr<const v11::Roster> PdfImportReviewSession::confirmed_roster() const {
    std::lock_guard lock(_lock);
    if (!_review) return nullptr;
    return _review->confirmed_roster();
}

Json PdfImportReviewSession::backend_diagnostics() const {
    std::lock_guard lock(_lock);
    return _diagnostics;  // a copy
}

void PdfImportReviewSession::_publish_diagnostics() {
    if (!_diagnostic_sink) return;
    try {
        // The sink gets its own copy and cannot alter the record. It runs under the lock the
        // caller holds, so a slow sink delays other requests to the session.
        _diagnostic_sink(backend_diagnostics());
    } catch (const Cancelled&) {
        // Cancellation must still stop the operation; other standard exceptions are only logged,
        // so a failed save does not fail the import step.
        throw;
    } catch (const std::exception& error) {
        log::warning(diagnostic_capture::logger,
                     "PDF diagnostic persistence failed: " + diagnostic_capture::error_type(error));
    }
}

void PdfImportReviewSession::_record_format_diagnostics() {
    // Throws STALE_REVIEW without a confirmed profile and its review, so this may only be called
    // once both are set.
    const auto current = inputs();
    Json format = Json::object();
    format["revision"] = _revision;
    format["source_context"] = current->source_context.to_dict();
    if (current->diagnostic) {
        // Copied after revision and source_context, so a diagnostic key of the same name replaces
        // the value set here.
        for (const auto& [key, value] : current->diagnostic->items()) format[key] = value;
    } else {
        format["status"] = "not_recorded";
    }
    // Replaces the previous format record as a whole; no keys of an earlier profile remain.
    _diagnostics["format"] = std::move(format);
    _publish_diagnostics();
}

}  // namespace leafmill::pdf
