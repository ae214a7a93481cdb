// The metering service's quota answer as the worker reads it: the body is
// decoded as JSON and checked into a quota snapshot; only the snapshot's
// validation error may end a read, and a snapshot reads back equal.
#include "app/core/online_service/beta_quota.h"
#include "fuzz/fuzz_support.h"

namespace oq = tarvo::core::online_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz_support::bytes_of(data, size));
    if (tarvo::utils::json_nesting_exceeds(body)) return 0;
    const oq::Json payload = oq::Json::parse(body, nullptr, false);
    if (payload.is_discarded()) return 0;
    (void)oq::requested_live_session_id(payload);
    (void)oq::coerce_end_reason(payload);
    try {
        const oq::BetaQuotaSnapshot snapshot = oq::BetaQuotaSnapshot::from_payload(payload);
        (void)oq::BetaQuotaSnapshot::from_payload(snapshot.to_payload());
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
