#pragma once
// The live-minute quota: the metering base-address rules that switch the
// feature on or off, the validated quota snapshot, and the worker's quota
// lane action. All minute counts come from the server; nothing is derived
// here. GUI-free: built into the console and the worker alike.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/core/online_service/errors.h"
#include "app/core/online_service/lane_runtime.h"
#include "app/core/online_service/protocol.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

using Json = utils::Json;

inline constexpr const char* BETA_QUOTA_ACTION = "beta_quota";
// QUOTA_LANE_NAME ("online-quota") and QUOTA_MAILBOX_CAPACITY (1: the lane
// keeps only the newest waiting request) come with the boundary's protocol.
inline constexpr const char* METER_BASE_URL_ENV = "TARVO_METER_BASE_URL";
inline constexpr const char* DEFAULT_METER_BASE_URL = "https://www.pelsa.app/api/usage";
inline constexpr double METER_CONNECT_TIMEOUT_SECONDS = 2.0;
inline constexpr double METER_READ_TIMEOUT_SECONDS = 3.0;
// How long the console waits for the worker's answer to one quota request.
inline constexpr double HOST_TIMEOUT_SECONDS = 8.0;
inline constexpr const char* BETA_QUOTA_END_REASON = "beta_quota_exhausted";
inline constexpr std::array<const char*, 4> WARN_LEVELS = {"none", "warn", "critical", "exhausted"};
inline constexpr std::array<const char*, 3> LOOPBACK_HOSTS = {"localhost", "127.0.0.1", "::1"};
inline constexpr std::size_t MAX_SESSION_ID_LENGTH = 128;

// The HTTP failure status of the side lanes; crosses the process boundary
// by its type name with these three plain values. Text: "[status] message".
// The standard error is a virtual base so that derived errors may also
// belong to a second family (the metering client's errors).
class BetaQuotaHTTPError : public virtual std::runtime_error, public ErrorFields {
public:
    BetaQuotaHTTPError(int status_code, std::string message, std::optional<std::string> code = std::nullopt);
    // "[status] message", the error text; derived types give it to the
    // standard error themselves, being its most derived class.
    static std::string text_of(int status_code, const std::string& message);
    int status_code() const { return _status_code; }
    const std::string& message() const { return _message; }
    const std::optional<std::string>& code() const { return _code; }

    Json status_code_field() const override { return Json(_status_code); }
    Json code_field() const override { return _code ? Json(*_code) : Json(); }
    std::optional<std::string> message_field() const override { return _message; }

private:
    int _status_code;
    std::string _message;
    std::optional<std::string> _code;
};

// Teaches the console side of the process boundary to rebuild the side
// lanes' HTTP errors (BetaQuotaHTTPError, also for MeterHTTPError records,
// and BillingHTTPError) from their records. Done once when this module is
// loaded; calling it again changes nothing.
void register_lane_error_rebuilders();

// The quota query was refused locally, before any network traffic.
class BetaQuotaUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Usable metering base address, or empty text when the value is empty or
// unsafe (only https, or plain http to a loopback host). Logs a warning for
// a refused address.
std::string normalize_meter_base_url(const Json& value);
std::string normalize_meter_base_url(const std::string& value);
// `environ` replaces the process environment when given; a set variable
// decides even when empty (no fallback to the built-in endpoint).
std::string resolve_meter_base_url(const std::optional<std::map<std::string, std::string>>& environ = std::nullopt);
bool beta_quota_enabled(const std::optional<std::map<std::string, std::string>>& environ = std::nullopt);
// Non-blank text, trimmed and cut to 128 code points; anything else none.
std::optional<std::string> coerce_end_reason(const Json& value);

// Field readers of the quota answer. Both throw std::invalid_argument with
// the fixed messages of the answer check.
std::int64_t _minutes(const Json& payload, const std::string& key, bool required);
bool _flag(const Json& payload, const std::string& key, bool default_value);

struct BetaQuotaSession {
    std::string live_session_id;
    bool known = false;
    bool end_requested = false;
    bool ended = false;
    std::optional<std::string> end_reason;

    static std::optional<BetaQuotaSession> from_payload(const Json& payload);
    Json to_payload() const;
    bool operator==(const BetaQuotaSession&) const = default;
};

struct BetaQuotaSnapshot {
    std::int64_t quota_minutes = 0;
    std::int64_t used_minutes = 0;
    std::int64_t remaining_minutes = 0;
    bool can_start = false;
    std::string warn_level = "none";
    std::optional<std::string> quota_tier;
    bool hard_stop_enabled = true;
    bool start_block_enabled = true;
    std::optional<BetaQuotaSession> session;

    // Throws std::invalid_argument with the message of the first failing
    // check; an unknown warning level is logged and read as "none".
    static BetaQuotaSnapshot from_payload(const Json& payload);
    Json to_payload() const;
    bool operator==(const BetaQuotaSnapshot&) const = default;
};

// The trimmed "live_session_id" of a quota request when it is text of 1 to
// 128 code points; a longer one is refused (not cut).
std::optional<std::string> requested_live_session_id(const Json& payload);

// One scoped metering query, as the quota lane uses it.
class QuotaClient {
public:
    virtual ~QuotaClient() = default;
    virtual Json get_beta_quota(const std::string& access_token, const std::optional<std::string>& live_session_id) = 0;
    virtual void close() = 0;
};
// Called with the base address and the (connect, read) timeout pair.
using QuotaClientFactory =
    std::function<std::unique_ptr<QuotaClient>(const std::string& base_url, std::pair<double, double> timeout)>;
// The metering client of the worker.
QuotaClientFactory meter_client_factory();

// The quota lane action: the snapshot's payload form, or {"superseded":
// true} when the access token changed while the query ran. Throws
// BetaQuotaUnavailable, the snapshot's validation error, or the metering
// client's errors.
Json run_beta_quota(const LaneRuntime& runtime, const Json& payload, const QuotaClientFactory& client_factory = {});

}  // namespace tarvo::core::online_service
