// The account backend's error body: any decoded answer becomes a typed
// backend error whose payload keeps only the known error keys.
#include "app/comm/userbackend/api_client.h"
#include "fuzz/fuzz_support.h"

using tarvo::utils::Json;
namespace ub = tarvo::comm::userbackend;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz_support::bytes_of(data, size));
    std::optional<Json> payload;
    if (!tarvo::utils::json_nesting_exceeds(body)) {
        const Json parsed = Json::parse(body, nullptr, false);
        if (!parsed.is_discarded()) payload = parsed;
    }
    const long status = size ? 300 + data[0] % 300 : 401;
    try {
        ub::ApiClient::_raise_for_status(status, "Reason", payload);
    } catch (const ub::BackendError& error) {
        (void)std::string(error.what());
        if (error.payload()) (void)error.payload()->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return 0;
}
