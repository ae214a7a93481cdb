// A whole Word file as it arrives: ZIP screening, the package and packaging
// conventions layers and the document reader, under tight limits. Only the
// reader's own DocxIngestionError may end a parse.
#include "app/leafmill/docx/parser.h"
#include "fuzz/docx_limits.h"
#include "fuzz/leafmill_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_leafmill::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)leafmill::docx::parse_docx(fuzz_support::bytes_of(data, size), "fuzz.docx", fuzz_docx::tight_options());
    } catch (const leafmill::docx::DocxIngestionError&) {
    }
    return 0;
}
