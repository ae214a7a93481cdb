// An embedded sfnt program through the self-contained style reader, which
// must never throw and never read outside the bytes; the unknown evidence
// never carries a flag.
#include "app/glyphyard/hardening.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto style = glyphyard::hardening::sfnt_style(std::string_view(reinterpret_cast<const char*>(data), size));
    if (style.basis == "unknown" && (style.bold || style.italic)) __builtin_trap();
    if (style.basis != "unknown" && style.basis != "embedded_font_program") __builtin_trap();
    return 0;
}
