/*
 * Carries out the two steps of e-mail sign-in for the runtime. Sending a code refreshes the public
 * configuration, checks that the feature is switched on and passes the address to the flow;
 * verifying gives the challenge and code to the same flow object and installs the token it
 * returns. Both steps share _email_flow, so the object that sent a code is still there when the
 * code comes back.
 */
#include "app/core/online_service/email_login_ops.h"

#include "app/core/online_service/runtime.h"
#include "app/core/online_service/runtime_private.h"

namespace tarvo::core::online_service {

EmailLoginError::EmailLoginError(const std::string& code, const std::string& message,
                                 std::optional<long long> status_code, std::optional<long long> retry_after,
                                 std::exception_ptr cause)
    : std::runtime_error(message.empty() ? code : message),
      _code(code),
      _message(message),
      _status_code(status_code),
      _retry_after(retry_after && *retry_after > 0 ? retry_after : std::nullopt),
      _cause(std::move(cause)) {}

Json EmailLoginError::payload() const {
    return Json{{"retry_after", _retry_after ? Json(*_retry_after) : Json()}};
}

Json EmailLoginError::status_code_field() const { return _status_code ? Json(*_status_code) : Json(); }

std::shared_ptr<EmailLoginFlow> OnlineServiceRuntime::_email_login_flow() {
    // Created on first use and then kept; a missing or empty-handed factory ends in
    // CONFIG_MISSING.
    if (!_email_flow && _flows.email_flow) _email_flow = _flows.email_flow();
    if (!_email_flow) throw EmailLoginError(CONFIG_MISSING, "E-mail sign-in is not available in this build");
    return _email_flow;
}

Json OnlineServiceRuntime::op_email_login_send_code(const Json& payload) {
    try {
        // Refreshed before the flag is read, so the check below sees the current setting. Only
        // WeChatLoginError is translated, with the original kept as the cause; other exceptions
        // pass through unchanged.
        _refresh_public_config();
    } catch (const WeChatLoginError& error) {
        throw EmailLoginError(CONFIG_MISSING, error.what(), std::nullopt, std::nullopt, std::current_exception());
    }
    if (!config.email_login_enabled)
        throw EmailLoginError(EMAIL_LOGIN_DISABLED, "email_login_enabled is false in /public-config");
    const auto flow = _email_login_flow();
    return flow->send_code(config, _get_device_id(), payload_values::value(payload, "email"));
}

Json OnlineServiceRuntime::op_email_login_verify(const Json& payload) {
    // Taken before complete() runs, so the sign-in is finished with the intents as they stood on
    // entry.
    const QStringList intents = _capture_logout_intents(payload);
    const auto flow = _email_login_flow();
    StoredToken signed_in = flow->complete(config, _get_device_id(), payload_values::value(payload, "challenge_id"),
                                           payload_values::value(payload, "code"));
    const Json installed = _complete_explicit_login(std::move(signed_in), intents);
    return Json{{"profile", installed}, {"public_config", _public_config_payload()}};
}

}  // namespace tarvo::core::online_service
