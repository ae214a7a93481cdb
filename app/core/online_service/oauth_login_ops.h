#pragma once
// Sign-ins that wait for the user (WeChat scan, browser): the cancel event
// that crosses from the dispatcher thread to the waiting flow, and the
// errors of the browser and WeChat flows. The runtime's browser sign-in
// operations live in oauth_login_ops.cpp.
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/online_service/errors.h"

namespace tarvo::core::online_service {

// Set from any thread; the waiting flow looks at it between its polls.
class CancelEvent {
public:
    void set() { _set.store(true); }
    bool is_set() const { return _set.load(); }

private:
    std::atomic<bool> _set{false};
};
using CancelEventPtr = std::shared_ptr<CancelEvent>;

class OAuthLoginError : public std::runtime_error, public ErrorFields {
public:
    explicit OAuthLoginError(const std::string& code, const std::string& message = std::string())
        : std::runtime_error(message.empty() ? code : message), _code(code) {}
    const std::string& code() const { return _code; }
    Json code_field() const override { return Json(_code); }

private:
    std::string _code;
};

class OAuthLoginCancelled : public OAuthLoginError {
public:
    explicit OAuthLoginCancelled(const std::string& message = "Browser login cancelled")
        : OAuthLoginError("cancelled", message) {}
};

class WeChatLoginError : public std::runtime_error {
public:
    explicit WeChatLoginError(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), _cause(std::move(cause)) {}
    std::exception_ptr cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

// The user cancelled the scan: an outcome, not a failure.
class WeChatLoginCancelled : public WeChatLoginError {
public:
    using WeChatLoginError::WeChatLoginError;
};

}  // namespace tarvo::core::online_service
