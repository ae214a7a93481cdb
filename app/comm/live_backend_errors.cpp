/*
 * Builds the HTTP exception of the live client and reads the backend's error code and end reason
 * out of its payload. The constructor stores the payload first and then runs both extractors on
 * it, so code and end reason depend on nothing else. Unexpected shapes give none instead of an
 * exception.
 */
#include "app/comm/live_backend_errors.h"

namespace tarvo::comm {

namespace {
// Booleans come out as "True" or "False" and the number 42 as "42"; bytes that are not UTF-8 are
// replaced so that dump does not throw while an error is being built.
QString scalar_text(const utils::Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    return QString::fromStdString(value.dump(-1, ' ', false, utils::Json::error_handler_t::replace));
}

std::string error_text(int status, const QString& message) {
    return "[" + std::to_string(status) + "] " + message.toStdString();
}
}  // namespace

std::optional<QString> error_code_from_payload(const std::optional<utils::Json>& payload) {
    if (!payload || !payload->is_object()) return std::nullopt;
    const auto top = payload->find("code");
    // A top-level code wins unless it is null; an empty string still counts as a code.
    if (top != payload->end() && !top->is_null()) return scalar_text(*top);
    const auto error = payload->find("error");
    if (error != payload->end() && error->is_object()) {
        const auto inner = error->find("code");
        if (inner != error->end() && !inner->is_null()) return scalar_text(*inner);
    }
    return std::nullopt;
}

std::optional<QString> end_reason_from_error_payload(const std::optional<utils::Json>& payload) {
    if (!payload || !payload->is_object()) return std::nullopt;
    const auto from = [](const utils::Json& place) -> std::optional<QString> {
        if (!place.is_object()) return std::nullopt;
        const auto detail = place.find("detail");
        if (detail == place.end() || !detail->is_object()) return std::nullopt;
        const auto reason = detail->find("end_reason");
        if (reason == detail->end() || !reason->is_string()) return std::nullopt;
        const QString text = QString::fromStdString(reason->get<std::string>()).trimmed();
        if (text.isEmpty()) return std::nullopt;
        return text;
    };
    // A blank or non-string reason under "error" yields none, so the search goes on at the top
    // level.
    if (const auto error = payload->find("error"); error != payload->end())
        if (auto reason = from(*error)) return reason;
    return from(*payload);
}

LiveBackendHTTPError::LiveBackendHTTPError(int status_code, const QString& message, std::optional<utils::Json> payload)
    : LiveBackendError(error_text(status_code, message)),
      _status_code(status_code),
      _message(message),
      _payload(std::move(payload)) {
    // Makes a null payload equal to no payload. From here the member must be used, since the
    // parameter has been moved from.
    if (_payload && _payload->is_null()) _payload.reset();
    _code = error_code_from_payload(_payload);
    _end_reason = end_reason_from_error_payload(_payload);
}

}  // namespace tarvo::comm
