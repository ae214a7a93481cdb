/*
 * Turns a confirmed roster into the finished authoring document: recognition runs over the
 * prepared source, then its outcome is applied. The answer and the block locations are kept as
 * JSON text, from which repeated requests and the location queries are served.
 */
#include "app/leafmill/docx_import_session.h"

#include "app/leafmill/v11/application.h"
#include "app/leafmill/v11/recognition.h"

namespace leafmill {

namespace {

// The form the host answers in, so that reading it back gives the same answer.
std::string stored_json(const Json& value) {
    // Indent -1 gives one compact line and non-ASCII text stays as UTF-8. The replace handler puts
    // U+FFFD for invalid bytes, where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

Json ImportSession::apply(const ReviewContext& context) {
    std::lock_guard lock(_lock);
    if (!_accepted_context || !confirmed_roster()) session_transport::fail(SessionErrorCode::ROSTER_NOT_CONFIRMED);
    // Checked before the stored result is looked at, so an outdated context is refused even when
    // an answer exists.
    if (context != *_accepted_context || context.import_session_id != _session_id) {
        session_transport::fail(SessionErrorCode::STALE_ROSTER_CONTEXT);
    }
    if (_application_result) return Json::parse(*_application_result);
    if (!_prepared_source || !_language) session_transport::fail(SessionErrorCode::ROSTER_NOT_CONFIRMED);
    const auto roster = confirmed_roster();
    if (!roster) session_transport::fail(SessionErrorCode::RECOGNITION_FAILED);
    std::optional<v11::Recognition> recognition;
    try {
        v11::RecognizeOptions options;
        // A borrowed pointer; the lock held throughout keeps _format_context from being replaced
        // during recognition.
        options.format_context = _format_context.get();
        recognition.emplace(v11::recognize(_prepared_source, roster, options));
    } catch (const std::invalid_argument&) {
        session_transport::fail(SessionErrorCode::RECOGNITION_FAILED);
    }
    std::optional<v11::AppliedDocument> applied;
    try {
        applied.emplace(v11::apply_recognition(_prepared_source, roster, *recognition, _language->source_language));
    } catch (const std::invalid_argument&) {
        session_transport::fail(SessionErrorCode::APPLICATION_FAILED);
    }
    Json result = Json::object();
    result["schemaVersion"] = SESSION_TRANSPORT_VERSION;
    result["importSessionId"] = _session_id;
    result["acceptedContext"] = context.to_dict();
    result["status"] = "complete";
    result["document"] = applied->document;
    result["recognition"] = applied->diagnostics_dict();
    // Stored only after both stages succeed, so a failed attempt leaves the step at
    // roster_confirmed and the request can be repeated.
    _application_result = stored_json(result);
    _source_locations = stored_json(applied->source_locations());
    return result;
}

}  // namespace leafmill
