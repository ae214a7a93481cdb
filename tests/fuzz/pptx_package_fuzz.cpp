// A whole presentation as it arrives: ZIP screening, the package's bounded
// parts and relationships, and the reader, under tight limits. Only the
// import's own PptIngestionError may end a parse.
#include "app/leafmill/ppt/parser.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    leafmill::ppt::ParseOptions options;
    options.max_file_bytes = 1 << 20;
    options.max_entries = 64;
    options.max_total_bytes = 4 << 20;
    options.max_entry_bytes = 1 << 20;
    options.max_xml_bytes = 1 << 20;
    options.max_elements = 20000;
    options.max_depth = 64;
    options.max_slides = 50;
    options.max_text = 100000;
    options.timeout_seconds = 5;
    try {
        (void)leafmill::ppt::parse_ppt(fuzz_support::bytes_of(data, size), "fuzz.pptx", options);
    } catch (const leafmill::ppt::PptIngestionError&) {
    }
    return 0;
}
