// A whole PDF file through the guarded object parser and document, the
// page-tree walk, the content parser and the guarded content interpreter
// with its fonts and glyph aggregator, under tight limits. Only the
// reader's own errors may end a parse: the ingestion error, the object
// parser's errors, the inflater's error and the base-85 and predictor
// decoders' invalid-value errors.
#include "app/leafmill/log.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "fuzz/fuzz_support.h"

#include <stdexcept>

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

void read_all(std::string_view data) {
    using namespace leafmill::pdf;
    Budget budget(tight_options());
    ActiveBudgetScope active(budget);
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    GuardedParser parser(data, budget);
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    GuardedResources resources(budget);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const auto& page = pages[i];
        budget.locator = PdfSourceLocator(static_cast<std::int64_t>(i), page.pageid);
        budget.page_glyphs = 0;
        budget.layout_nodes = 0;
        GuardedAggregator device(budget, resources);
        GuardedInterpreter interpreter(resources, device);
        interpreter.process_page(page);
        device.end_page();
        std::vector<StreamPtr> streams;
        for (const auto& entry : page.contents) {
            const Object s = document.resolve(entry);
            if (s.is_stream()) streams.push_back(s.as_stream());
        }
        try {
            ContentParser content(streams);
            for (int i = 0; i < 100000; ++i) content.nextobject();
        } catch (const PdfEndOfInput&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        read_all(fuzz_support::bytes_of(data, size));
    } catch (const leafmill::pdf::PdfIngestionError&) {
    } catch (const leafmill::pdf::PdfParserError&) {
    } catch (const leafmill::pdf::FlateError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
