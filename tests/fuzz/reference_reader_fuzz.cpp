// A whole PDF file through the reference reader (guarded parser, page-tree
// walk, interpreter, layout analysis, page reader) under tight limits. Only
// the reader's own ingestion error may end a parse: every parser failure must
// have been turned into one.
#include "app/leafmill/pdf/reference_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

leafmill::pdf::ParseOptions tight_options() {
    leafmill::pdf::ParserLimits::Values v;
    v.max_file_bytes = 1 << 20;
    v.max_pages = 50;
    v.max_object_visits = 5000;
    v.max_stream_bytes = 1 << 20;
    v.max_decoded_bytes = 4 << 20;
    v.max_page_glyphs = 5000;
    v.max_layout_nodes = 10000;
    v.timeout_seconds = 10.0;
    return leafmill::pdf::ParseOptions{leafmill::pdf::ParserLimits(v), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto document = leafmill::pdf::parse_pdf(bytes, "fuzz.pdf", tight_options());
        if (document.pages.empty()) __builtin_trap();  // the walk never returns an empty tree
    } catch (const leafmill::pdf::PdfIngestionError&) {
    }
    return 0;
}
