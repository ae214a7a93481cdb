#pragma once
// The failures of the live backend client, caught by type. An HTTP error
// derives its code and end reason from the payload alone, so it can be
// rebuilt across a process boundary from status, message and payload.
#include <QString>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/utils/json_bridge.h"

namespace tarvo::comm {

// An HTTPS address on the live-backend host; the host is a build setting.
#ifndef TARVO_LIVE_BACKEND_HOST
#define TARVO_LIVE_BACKEND_HOST "live.pelsa.app"
#endif
inline constexpr const char* DEFAULT_LIVE_BACKEND_BASE_URL = "https://" TARVO_LIVE_BACKEND_HOST "/api/live";
inline constexpr const char* LIVE_CLIENT_COMPONENT = "LiveBackendClient";
inline constexpr const char* LIVE_BACKEND_LOG_CHANNEL = "app.comm.live_backend_client";

class LiveBackendError : public std::runtime_error {
public:
    explicit LiveBackendError(const std::string& what, std::exception_ptr cause = nullptr)
        : std::runtime_error(what), _cause(std::move(cause)) {}
    std::exception_ptr cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

class LiveBackendNetworkError : public LiveBackendError {
public:
    using LiveBackendError::LiveBackendError;
};

class LiveBackendPayloadError : public LiveBackendError {
public:
    using LiveBackendError::LiveBackendError;
};

class LiveBackendProtocolError : public LiveBackendPayloadError {
public:
    using LiveBackendPayloadError::LiveBackendPayloadError;
};

class LiveBackendHTTPError : public LiveBackendError {
public:
    LiveBackendHTTPError(int status_code, const QString& message, std::optional<utils::Json> payload = std::nullopt);
    int status_code() const { return _status_code; }
    const QString& message() const { return _message; }
    // The decoded body, its raw text (a JSON string), or none for no body.
    const std::optional<utils::Json>& payload() const { return _payload; }
    const std::optional<QString>& code() const { return _code; }
    const std::optional<QString>& end_reason() const { return _end_reason; }

private:
    int _status_code;
    QString _message;
    std::optional<utils::Json> _payload;
    std::optional<QString> _code;
    std::optional<QString> _end_reason;
};

class LiveBackendAuthError : public LiveBackendHTTPError {
public:
    using LiveBackendHTTPError::LiveBackendHTTPError;
};
class LiveBackendPermissionError : public LiveBackendHTTPError {
public:
    using LiveBackendHTTPError::LiveBackendHTTPError;
};
class LiveBackendConflictError : public LiveBackendHTTPError {
public:
    using LiveBackendHTTPError::LiveBackendHTTPError;
};
class LiveBackendGoneError : public LiveBackendHTTPError {
public:
    using LiveBackendHTTPError::LiveBackendHTTPError;
};
class LiveBackendRateLimitError : public LiveBackendHTTPError {
public:
    using LiveBackendHTTPError::LiveBackendHTTPError;
};

// The backend's machine-readable code: top-level "code", else error.code.
std::optional<QString> error_code_from_payload(const std::optional<utils::Json>& payload);
// error.detail.end_reason, else detail.end_reason; trimmed, never blank.
std::optional<QString> end_reason_from_error_payload(const std::optional<utils::Json>& payload);

}  // namespace tarvo::comm
