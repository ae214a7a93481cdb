/*
 * Holds the session's construction and its read-only view. A session stores no step of its own:
 * the step is worked out from which results the other methods have left in the members, so
 * clearing a result moves the session back by itself. The state document is then built from those
 * same members under one hold of the lock.
 */
#include "app/leafmill/docx_import_session.h"

#include "app/leafmill/docx/style_options.h"
#include "app/leafmill/docx_source_input.h"
#include "app/leafmill/ppt/application.h"

namespace leafmill {

namespace {

// Turns the source check's refusal into the session's own error, keeping its path. The returned
// copy frees the session from the caller's buffer, which the view only borrows.
std::string checked_source(std::string_view source, const std::string& filename) {
    try {
        check_docx_source(source, filename);
    } catch (const DocxSourceInputError& e) {
        throw ImportSessionError(session_error_code(e.code()), e.path());
    }
    return std::string(source);
}

}  // namespace

std::string_view to_string(ImportStep step) {
    switch (step) {
    case ImportStep::language_configuration: return "language_configuration";
    case ImportStep::format_confirmation: return "format_confirmation";
    case ImportStep::roster_review: return "roster_review";
    case ImportStep::roster_confirmed: return "roster_confirmed";
    case ImportStep::complete: return "complete";
    }
    throw std::invalid_argument("unknown import step");
}

// _source is declared first and so initialised first; checked_source therefore reads filename
// before the next initialiser moves it away.
ImportSession::ImportSession(std::string_view source, std::string filename, const std::optional<std::string>& session_id)
    : _source(checked_source(source, filename)), _filename(std::move(filename)),
      _session_id(session_id && !session_id->empty() ? *session_id : ppt::random_uuid4()) {}

// Tests run from the latest result to the earliest, since a session with a review also has a
// document. A stored application counts only while the roster is confirmed.
ImportStep ImportSession::step() const {
    if (_review && _review->confirmed_roster()) {
        return _application_result ? ImportStep::complete : ImportStep::roster_confirmed;
    }
    if (_review) return ImportStep::roster_review;
    if (_document) return ImportStep::format_confirmation;
    return ImportStep::language_configuration;
}

std::shared_ptr<const v11::Roster> ImportSession::confirmed_roster() const {
    std::lock_guard lock(_lock);
    return _review ? _review->confirmed_roster() : nullptr;
}

Json ImportSession::state() const {
    std::lock_guard lock(_lock);
    const ImportStep current = step();
    Json allowed = Json::array({to_string(ImportStep::language_configuration)});
    if (_document) allowed.push_back(to_string(ImportStep::format_confirmation));
    if (_review) allowed.push_back(to_string(ImportStep::roster_review));
    // A confirmed roster closes the earlier steps, as configure_language and confirm_profile then
    // refuse changes. With an open review the list has three entries; after confirmation it is
    // just ["roster_confirmed"], later ["complete"].
    if (current == ImportStep::roster_confirmed || current == ImportStep::complete) {
        allowed = Json::array({to_string(current)});
    }
    Json out = Json::object();
    out["schemaVersion"] = SESSION_TRANSPORT_VERSION;
    out["importProfileVersion"] = "11";
    out["importSessionId"] = _session_id;
    out["currentStep"] = to_string(current);
    out["allowedSteps"] = std::move(allowed);
    out["source"] = Json{{"filename", _filename}};
    out["languageConfiguration"] = _language ? _language->to_dict() : Json(nullptr);
    out["detection"] = _detection ? *_detection : Json(nullptr);
    out["confirmedProfile"] = _confirmed_profile ? v11::to_dict(*_confirmed_profile) : Json(nullptr);
    out["styleOptions"] = _document ? docx::style_options(_document->blocks) : Json::array();
    out["acceptedContext"] = _accepted_context ? _accepted_context->to_dict() : Json(nullptr);
    out["stageSuggestion"] = _stage_suggestion ? *_stage_suggestion : Json(nullptr);
    return out;
}

}  // namespace leafmill
