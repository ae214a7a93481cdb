// Feeds arbitrary bytes to the Word reader; only its typed refusals are expected.
#include "app/leafmill/docx/parser.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        leafmill::docx::parse_docx(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.docx");
    } catch (const leafmill::docx::DocxIngestionError&) {
    }
    return 0;
}
