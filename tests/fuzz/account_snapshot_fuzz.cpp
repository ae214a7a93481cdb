// The account snapshot file as anyone may have left it: any bytes give a
// record or none, never a failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/online_service/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)tarvo::core::online_service::parse_auth_snapshot(
        std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
