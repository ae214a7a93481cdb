// Live backend answers to a session start, a display-state push and an end:
// each parser gives a record or refuses with its payload error or the
// invalid-value error of an integer conversion.
#include <stdexcept>

#include "app/comm/live_backend_results.h"
#include "app/comm/live_backend_errors.h"
#include "fuzz/fuzz_support.h"

using tarvo::utils::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz_support::bytes_of(data, size));
    if (tarvo::utils::json_nesting_exceeds(body)) return 0;
    const Json answer = Json::parse(body, nullptr, false);
    if (answer.is_discarded()) return 0;
    const auto guarded = [](auto&& parse) {
        try {
            parse();
        } catch (const tarvo::comm::LiveBackendPayloadError&) {
        } catch (const std::invalid_argument&) {
        }
    };
    guarded([&] { (void)tarvo::comm::StartLiveSessionResult::from_mapping(answer); });
    guarded([&] { (void)tarvo::comm::PushDisplayStateResult::from_mapping(answer); });
    guarded([&] { (void)tarvo::comm::EndLiveSessionResult::from_mapping(answer); });
    return 0;
}
