// Bare CFF programs through the italic evidence check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "glyphwarden/glyphwarden.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No accepted answer holds 7 in any slot, so a slot left unwritten aborts below.
    int32_t r[4] = {7, 7, 7, 7};
    experimental_cff_evidence(data, size, r);
    if (r[0] != -1) std::abort();
    // With r[2] at 1, r[1] is 0 or 1; otherwise r[1] stays -1.
    if (r[2] == 1) {
        if ((r[1] != 0 && r[1] != 1) || r[3] != 0) std::abort();
    } else if (r[2] != 0 || r[1] != -1 || r[3] < 124 || r[3] > 187) {
        std::abort();
    }
    return 0;
}
