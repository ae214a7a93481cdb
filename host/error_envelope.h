#pragma once
// The host's error envelopes: every failure of a route becomes a JSON body
// with an "error" member and an HTTP status chosen from its code. Failures
// that no route recognises are recorded as incidents in the log and answered
// with the incident's identifier only, never with their text.
#include <nlohmann/json.hpp>

#include <exception>
#include <string>
#include <string_view>

namespace httplib {
struct Response;
}

namespace importhost {

using Json = nlohmann::ordered_json;

// The HTTP status of an error code: 400 for refused input, 403 for a
// request from elsewhere, 404 for an unknown session or route, 408 for a
// request not received in time, 409 for an import already running, 413 for
// limits, 415 for a body type or encoding the route does not take, 504 for
// time-outs, 503 for a cancelled request, 500 otherwise.
int status_for(std::string_view code);

// The error document of the JSON routes' transport for a code of their
// request reading: {"schemaVersion": "2", "error": {"code", "path": null}}.
Json transport_error(std::string_view code);

// Writes `body` as the JSON answer with the status of its error code.
void envelope_response(httplib::Response& res, const Json& body);

// Logs the failure with a fresh identifier and returns that identifier.
std::string log_incident(const std::exception_ptr& failure, std::string_view code, std::string_view message);

}  // namespace importhost
