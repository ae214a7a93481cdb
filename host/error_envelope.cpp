/*
 * Turns error codes into HTTP statuses and JSON answers, and exceptions into log entries.
 * envelope_response reads the code out of the body and takes the status from status_for.
 * log_incident writes the exception's text to the log and returns just an identifier for the
 * caller to put in its answer.
 */
#include "host/error_envelope.h"

#include "app/leafmill/log.h"
#include "app/leafmill/ppt/application.h"

#include <httplib.h>

namespace importhost {

// An unlisted code counts as refused input and gives 400, whereas an empty code gives 500.
int status_for(std::string_view code) {
    if (code == "RESOURCE_LIMIT") return 413;
    if (code == "FORBIDDEN") return 403;
    if (code == "REQUEST_TIMEOUT") return 408;
    if (code == "UNSUPPORTED_MEDIA_TYPE") return 415;
    if (code == "TIMEOUT" || code == "IMPORT_TIMEOUT") return 504;
    if (code == "CANCELLED") return 503;
    if (code == "IMPORT_BUSY") return 409;
    if (code == "SESSION_UNAVAILABLE" || code == "NOT_FOUND") return 404;
    if (code == "METHOD_NOT_ALLOWED") return 405;
    if (code == "INTERNAL_IMPORT_ERROR" || code == "IMPORT_FAILED" || code.empty()) return 500;
    return 400;
}

Json transport_error(std::string_view code) {
    return Json{{"schemaVersion", "2"}, {"error", {{"code", code}, {"path", nullptr}}}};
}

// A body without a string at error.code leaves the code empty and is therefore sent with 500.
void envelope_response(httplib::Response& res, const Json& body) {
    std::string code;
    if (body.is_object() && body.contains("error") && body["error"].is_object() && body["error"].contains("code") &&
        body["error"]["code"].is_string()) {
        code = body["error"]["code"].get<std::string>();
    }
    res.status = status_for(code);
    // Invalid UTF-8 in the body is replaced; the default handler would throw while the error is
    // being answered.
    res.set_content(body.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace), "application/json");
}

std::string log_incident(const std::exception_ptr& failure, std::string_view code, std::string_view message) {
    const std::string id = leafmill::ppt::random_uuid4();
    std::string what = "unknown failure";
    try {
        // Rethrowing is how the text of a std::exception is reached. A null pointer or another
        // type keeps "unknown failure".
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    leafmill::log::write(leafmill::log::Level::Error, "importhost", std::string(message),
                         leafmill::log::Attributes{{"incidentId", id}, {"code", code}, {"exception", what}});
    return id;
}

}  // namespace importhost
