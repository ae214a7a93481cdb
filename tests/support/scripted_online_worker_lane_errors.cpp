// The side lanes' errors for the scripted worker.
#include <optional>
#include <string>

#include "app/core/online_service/billing.h"

// Throws the billing error, payload included, only when the type is exactly "BillingHTTPError".
// Every other name yields the beta quota error, which carries no payload.
[[noreturn]] void raise_lane_error(const std::string& type, int status, const std::string& message,
                                   const std::optional<std::string>& code, const tarvo::utils::Json& payload) {
    if (type == "BillingHTTPError") throw tarvo::core::online_service::BillingHTTPError(status, message, code, payload);
    throw tarvo::core::online_service::BetaQuotaHTTPError(status, message, code);
}
