// Account-backend wallet replies: the error payload reader and the wallet
// summary reader, and the Retry-After reader on the same bytes. The error
// payload and Retry-After never fail; the summary fails only with its
// validation error.
#include "app/core/online_service/billing.h"
#include "fuzz/fuzz_support.h"

namespace oq = tarvo::core::online_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz_support::bytes_of(data, size));
    (void)oq::_error_payload(429, body, body);
    (void)oq::parse_retry_after(std::optional<std::string>(body), 1700000000.0);
    if (tarvo::utils::json_nesting_exceeds(body)) return 0;
    const oq::Json payload = oq::Json::parse(body, nullptr, false);
    if (payload.is_discarded()) return 0;
    try {
        const oq::BillingSnapshot snapshot = oq::BillingSnapshot::from_payload(payload, std::string("s1"));
        (void)snapshot.warn_level();
        (void)snapshot.hash_value();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
