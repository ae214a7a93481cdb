#pragma once
// Wallet reads and the checkout hand-off on the account backend: the action
// names, the wallet outcomes, the typed billing HTTP error with its
// Retry-After seconds, the routes, and the worker's billing lane action.
// The wallet snapshot is what the console builds from a summary answer.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "app/comm/side_lane_http.h"
#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/lane_runtime.h"
#include "app/core/online_service/protocol.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::online_service {

// The action names and sets (HANDOFF_ACTION, BILLING_READ_ACTIONS(),
// BILLING_ACTIONS()) are the protocol's.

inline constexpr const char* WALLET_PRESENT = "present";
inline constexpr const char* WALLET_NONE = "none";
inline constexpr const char* WALLET_FORBIDDEN = "forbidden";
inline constexpr const char* WALLET_UNAVAILABLE = "unavailable";
inline constexpr const char* WALLET_AUTH = "auth";
inline constexpr const char* WALLET_RATE_LIMITED = "rate_limited";
inline constexpr const char* WALLET_UNKNOWN = "unknown";

// Reply limits of one wallet request.
inline constexpr std::size_t BILLING_CHUNK_BYTES = 8192;
// A reply body longer than this is refused ("billing response too large").
inline constexpr std::size_t BILLING_MAX_RESPONSE_BYTES = 262144;
inline constexpr double BILLING_CONNECT_TIMEOUT_SECONDS = 2.0;
inline constexpr double BILLING_READ_TIMEOUT_SECONDS = 3.0;
// Bound of one whole wallet request, so a server that trickles its answer
// frees the lane within the console's wait for it.
inline constexpr double BILLING_TOTAL_TIMEOUT_SECONDS = BILLING_CONNECT_TIMEOUT_SECONDS + BILLING_READ_TIMEOUT_SECONDS;

// A failed billing request. `payload` is always an object; by convention it
// holds only "error" (with at most "code" and "notices") and "retry_after".
class BillingHTTPError : public BetaQuotaHTTPError {
public:
    BillingHTTPError(int status_code, const std::string& message, std::optional<std::string> code = std::nullopt,
                     const Json& payload = Json());
    const Json& payload() const { return _payload; }
    // The payload's "retry_after" when it is an integer of 0 or more.
    std::optional<std::int64_t> retry_after() const;

    Json payload_field() const override { return _payload; }

private:
    Json _payload;
};

// One of the six outcomes other than "present"; never throws.
std::string classify_wallet_error(const std::exception& exc);

// Delta seconds, or an HTTP date measured against `now` (the wall clock
// when absent), rounded up; never negative. None for anything unreadable,
// a date without a definite zone included. Long digit strings saturate.
std::optional<std::int64_t> parse_retry_after(const std::optional<std::string>& value,
                                              std::optional<double> now = std::nullopt);
std::optional<std::int64_t> parse_retry_after(const Json& value, std::optional<double> now = std::nullopt);

struct BillingRoute {
    std::string method;
    std::string path;
    Json fields;  // a new object
};
// Throws std::invalid_argument "invalid billing command".
BillingRoute route(const std::string& action, const Json& payload);

// Reads a billing environment override by name: the trimmed value, or none
// when unset, blank or not allowed in this build. Empty: the checkout-address
// policy's own reader (overrides only from source or in the internal build).
using EnvOverride = std::function<std::optional<std::string>(const std::string& name)>;
// The override of API_BASE_URL_ENV when one applies, else the configured
// account backend; unchecked.
std::string billing_api_base_url(const LaneRuntime& runtime, const EnvOverride& env_override = {});

// {"error": {code?, notices?}} plus "retry_after" for a 429; never throws.
Json _error_payload(long status, const std::optional<std::string>& retry_after_header, const std::string& raw);

struct BillingSnapshot {
    std::int64_t available = 0;
    std::int64_t frozen = 0;
    std::int64_t debt = 0;
    bool can_start = false;
    bool low_balance = false;
    std::int64_t admission_min_minutes = 0;
    bool admission_enforced = false;
    std::string org_status;
    std::optional<std::int64_t> minutes_until_stop;
    bool overdraft_warning = false;
    bool formal = true;
    Json session;  // null: no per-show session record
    std::string quota_tier = "formal";
    std::int64_t quota_minutes = 0;
    std::int64_t used_minutes = 0;

    std::int64_t remaining_minutes() const { return available > 0 ? available : 0; }
    std::string warn_level() const;

    // Throws std::invalid_argument with the message of the first failing
    // check ("invalid wallet", "invalid wallet amount", ...).
    static BillingSnapshot from_payload(const Json& data,
                                        const std::optional<std::string>& live_session_id = std::nullopt);
    bool operator==(const BillingSnapshot& other) const;
    std::size_t hash_value() const;
};

// The transport of one wallet request; the default sends it with curl.
using BillingTransport = std::function<comm::side_lane_http::Response(const comm::side_lane_http::Request&,
                                                                       const comm::side_lane_http::ChunkReader&)>;

// The billing lane action: the reply's JSON object, or {"superseded": true}
// when the access token changed while the request ran. Throws
// BillingHTTPError, std::invalid_argument, or the transport's error. Writes
// no log line.
Json run_billing(const LaneRuntime& runtime, const std::string& action, const Json& payload,
                 const BillingTransport& session_factory = {}, const EnvOverride& env_override = {});

}  // namespace tarvo::core::online_service
