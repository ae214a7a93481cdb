#pragma once
// E-mail one-time-code sign-in: the error of the flow and the flow the
// runtime keeps for its whole life (one pending code, in memory only). The
// runtime's two operations that use them live in email_login_ops.cpp.
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/comm/userbackend/frontend_config.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/errors.h"

namespace tarvo::core::online_service {

inline constexpr const char* CONFIG_MISSING = "config_missing";
inline constexpr const char* EMAIL_LOGIN_DISABLED = "email_login_disabled";
inline constexpr const char* LOGIN_METHOD_EMAIL = "email";
inline constexpr const char* LOGIN_METHOD_WECHAT = "wechat";

class EmailLoginError : public std::runtime_error, public ErrorFields {
public:
    // `retry_after` is kept only when it is a positive whole number.
    EmailLoginError(const std::string& code, const std::string& message = std::string(),
                    std::optional<long long> status_code = std::nullopt,
                    std::optional<long long> retry_after = std::nullopt, std::exception_ptr cause = nullptr);
    const std::string& code() const { return _code; }
    std::exception_ptr cause() const { return _cause; }
    const std::string& message() const { return _message; }
    std::optional<long long> status_code() const { return _status_code; }
    std::optional<long long> retry_after() const { return _retry_after; }
    Json payload() const;

    Json status_code_field() const override;
    Json code_field() const override { return Json(_code); }
    Json payload_field() const override { return payload(); }
    std::optional<std::string> message_field() const override { return _message; }

private:
    std::string _code;
    std::string _message;
    std::optional<long long> _status_code;
    std::optional<long long> _retry_after;
    std::exception_ptr _cause;
};

// The flow against the outside authentication service's e-mail endpoints.
class EmailLoginFlow {
public:
    virtual ~EmailLoginFlow() = default;
    // {"challenge_id", "email_masked", "resend_after", "expires_in"}.
    virtual Json send_code(const comm::userbackend::FrontendConfig& config, const QString& device_id,
                           const Json& email) = 0;
    // A token with login method "email" and the masked address as hint.
    virtual comm::userbackend::StoredToken complete(const comm::userbackend::FrontendConfig& config,
                                                    const QString& device_id, const Json& challenge_id,
                                                    const Json& code) = 0;
};

}  // namespace tarvo::core::online_service
