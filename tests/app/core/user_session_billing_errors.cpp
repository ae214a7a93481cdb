// The wallet error's retry time for the facade's billing tests.
#include <exception>
#include <optional>

#include "app/core/online_service/billing.h"

namespace tarvo::core {

std::optional<std::int64_t> billing_error_retry_after(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const online_service::BillingHTTPError& e) {
        if (e.status_code() != 429) return std::nullopt;
        return e.retry_after().value_or(-1);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tarvo::core
