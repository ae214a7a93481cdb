// The capture service's answer body and Retry-After value as one tick reads
// them: never an error, whatever the bytes.
#include "app/core/online_service/capture_upload.h"
#include "fuzz/fuzz_support.h"

namespace oq = tarvo::core::online_service;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 2);
    const std::string& body = pieces.back();
    const std::optional<std::string> retry_after =
        pieces.size() > 1 ? std::optional<std::string>(pieces.front()) : std::nullopt;
    const oq::Reply reply = oq::_parse_reply(200L, retry_after, body, 1700000000.0);
    (void)reply;
    return 0;
}
