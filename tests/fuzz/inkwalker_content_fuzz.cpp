// Content streams through the interpreter: scanner, operator loop, forms,
// text showing, inline images and the position trace.
#include <cstddef>
#include <cstdint>

#include "fuzz/inkwalker_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    inkwalker::Engine* engine = inkwalker::engine_new();
    inkwalker_fuzz::register_fonts(engine);
    inkwalker::engine_trace_config(engine, 2000);
    const std::string packet =
        inkwalker_fuzz::page_around(std::string_view(reinterpret_cast<const char*>(data), size));
    // Tight limits keep each input quick; the run is bounded by them and the deadline.
    const int result = inkwalker::engine_page(engine, reinterpret_cast<const std::uint8_t*>(packet.data()),
                                              packet.size(), 2.0, 2000, 4000, nullptr, nullptr);
    inkwalker_fuzz::check_answer(engine, result);
    inkwalker::engine_free(engine);
    return 0;
}
