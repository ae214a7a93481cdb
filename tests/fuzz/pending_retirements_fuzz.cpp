// The pending start retirements file: any bytes give a mapping of text to
// text or one of the reader's own errors, and what it gives writes back to
// a file that reads as the same mapping.
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/user_session_retirements.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto retirements = tarvo::core::parse_pending_retirements(text);
        const auto again = tarvo::core::parse_pending_retirements(tarvo::core::write_pending_retirements(retirements));
        if (!(again == retirements)) std::abort();
    } catch (const nlohmann::json::exception&) {
    } catch (const std::runtime_error&) {
    }
    return 0;
}
