// A whole Word file as it arrives: ZIP screening, the package and packaging
// conventions layers and the document reader, under tight limits. Only the
// reader's own DocxIngestionError may end a parse.
#include "app/leafmill/docx/parser.h"
#include "app/leafmill/log.h"
#include "fuzz/docx_limits.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    leafmill::log::set_record_sink(
        [](leafmill::log::Level, std::string_view, std::string_view, const leafmill::log::Attributes&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)leafmill::docx::parse_docx(fuzz_support::bytes_of(data, size), "fuzz.docx", fuzz_docx::tight_options());
    } catch (const leafmill::docx::DocxIngestionError&) {
    }
    return 0;
}
