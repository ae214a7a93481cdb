#pragma once
// The metering service's client inside the worker: one read-only request,
// GET me/beta-quota below the metering base address, 2 s to connect and 3 s
// of silence at most while answering by default, and the two together (5 s)
// for the whole request, never retried. Every failure is a typed error; a
// refused answer carries the HTTP status and the service's own code.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/comm/side_lane_http.h"
#include "app/core/online_service/beta_quota.h"
#include "app/utils/json_bridge.h"

namespace tarvo::comm {

// Base of every failed metering query; never thrown by itself.
class MeterError : public virtual std::runtime_error {
public:
    explicit MeterError(const std::string& message) : std::runtime_error(message) {}
};

// Connection failure, timeout or other transport failure; `kind` names the
// failure class, the message is the transport's text.
class MeterNetworkError : public MeterError {
public:
    MeterNetworkError(const std::string& message, std::string kind)
        : std::runtime_error(message), MeterError(message), _kind(std::move(kind)) {}
    const std::string& kind() const { return _kind; }

private:
    std::string _kind;
};

// An answer that is not a failure status but whose body is no JSON object.
class MeterPayloadError : public MeterError {
public:
    explicit MeterPayloadError(const std::string& message) : std::runtime_error(message), MeterError(message) {}
};

// The service answered with a failure status (400 to 599). Caught both as
// a BetaQuotaHTTPError and as a MeterError.
class MeterHTTPError : public core::online_service::BetaQuotaHTTPError, public MeterError {
public:
    MeterHTTPError(int status_code, const std::string& message, std::optional<std::string> code = std::nullopt);
};

// The HTTP session that carries the metering request.
class MeterSession {
public:
    struct Answer {
        long status = 0;
        std::string reason;
        std::string body;
    };
    virtual ~MeterSession() = default;
    // One GET, redirects not followed, the whole body read within the sum
    // of the two time-outs; `headers` are merged over the session's
    // defaults for this request only. Throws
    // side_lane_http::TransferError for request-level failures.
    virtual Answer get(const std::string& url, const side_lane_http::Headers& headers,
                       std::pair<double, double> timeout) = 0;
    virtual void close() = 0;
};

class MeterClient {
public:
    // Throws std::invalid_argument "meter base_url must start with http://
    // or https://" before any session exists.
    explicit MeterClient(const std::string& base_url, std::shared_ptr<MeterSession> session = nullptr,
                         std::pair<double, double> timeout = {2.0, 3.0});
    ~MeterClient();  // leaving the scope closes the client
    MeterClient(const MeterClient&) = delete;
    MeterClient& operator=(const MeterClient&) = delete;

    const std::string& base_url() const { return _base_url; }
    std::pair<double, double> timeout() const { return _timeout; }
    bool owns_session() const { return _owns_session; }
    const std::shared_ptr<MeterSession>& session() const { return _session; }

    // Closes the session only when the client created it; idempotent.
    void close();

    // The service's answer object, unchanged and unvalidated.
    utils::Json get_beta_quota(const std::string& access_token,
                               const std::optional<std::string>& live_session_id = std::nullopt);

    // A new backend-client session: one system-trust adapter (verified TLS
    // context kept for its life; no retries, one pool, one connection) on
    // both schemes, and the default headers Accept and User-Agent.
    static std::shared_ptr<MeterSession> _create_session();

private:
    std::string _base_url;
    std::pair<double, double> _timeout;
    bool _owns_session = false;
    std::shared_ptr<MeterSession> _session;
    bool _closed = false;
};

}  // namespace tarvo::comm
