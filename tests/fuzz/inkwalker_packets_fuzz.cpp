// Font and page packets as they arrive: the first byte chooses the reader,
// the rest is the packet. A page is run with the fonts registered first.
#include <cstddef>
#include <cstdint>

#include "fuzz/inkwalker_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    inkwalker::Engine* engine = inkwalker::engine_new();
    const std::uint8_t* packet = data + 1;
    const std::size_t length = size - 1;
    if (data[0] % 2 == 0) {
        const int index = inkwalker::engine_font(engine, packet, length);
        std::size_t n = 0;
        inkwalker::engine_error(engine, &n);
        if (index != -1 && index != 0) std::abort();
        if (index == -1 && n == 0) std::abort();
    } else {
        inkwalker_fuzz::register_fonts(engine);
        inkwalker::engine_trace_config(engine, 1000);
        const int result = inkwalker::engine_page(engine, packet, length, 2.0, 2000, 4000, nullptr, nullptr);
        inkwalker_fuzz::check_answer(engine, result);
    }
    inkwalker::engine_free(engine);
    return 0;
}
