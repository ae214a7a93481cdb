// A whole PDF file through the structure audit: structure tree root, role
// map, element walk, parent tree, each page's parent-tree lookup, the
// marked-content property lists and colour spaces of every page's
// resources, its annotation rectangles, and the finish. A bad structure is
// never an error; only the parse's own errors may end it.
#include <stdexcept>

#include "app/glyphyard/marked_content.h"
#include "app/glyphyard/solid_color.h"
#include "app/glyphyard/structure_acceptance.h"
#include "app/glyphyard/structure.h"
#include "app/leafmill/log.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "fuzz/fuzz_support.h"

namespace {

// Parses the input under small limits and feeds its pages to one structure audit, with two checks
// of its own: the component counts of colour spaces and the number of pages that come out. One
// budget serves the whole run: the parser and document take it directly, the audit and the
// per-page readers as a check callback. Pages are observed and bound in document order, and
// finish() comes after the last one.
leafmill::pdf::ParseOptions tight_options() {
    leafmill::pdf::ParserLimits::Values v;
    v.max_file_bytes = 1 << 20;
    v.max_pages = 50;
    v.max_object_visits = 20000;
    v.max_stream_bytes = 1 << 20;
    v.max_decoded_bytes = 4 << 20;
    v.timeout_seconds = 10.0;
    return leafmill::pdf::ParseOptions{leafmill::pdf::ParserLimits(v), {}};
}

void audit(std::string_view data) {
    using namespace leafmill::pdf;
    Budget budget(tight_options());
    ActiveBudgetScope active(budget);
    // The size is put to the budget before the parser is built, against a limit of 1048576 bytes.
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    GuardedParser parser(data, budget);
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    const auto check = [&budget] { budget.check(); };
    const auto resolver = glyphyard::object_access::resolver_of(document);
    // A document without a catalog is audited with an empty dictionary, so it takes the same path
    // as the others.
    glyphyard::structure::StructureAudit structure(document.catalog() ? *document.catalog() : Dict{}, resolver,
                                                   check);
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The empty dictionary stands in when a page names no property lists, so both readers
        // below run for it too.
        Object properties = std::make_shared<Dict>();
        if (pages[i].resources.is_dict() && pages[i].resources.as_dict()->count("Properties"))
            properties = pages[i].resources.as_dict()->at("Properties");
        glyphyard::marked_content::properties(properties, resolver, check);
        glyphyard::marked_content::structure_properties(properties, resolver, check);
        if (pages[i].resources.is_dict() && pages[i].resources.as_dict()->count("ColorSpace")) {
            const Object spaces = document.resolve(pages[i].resources.as_dict()->at("ColorSpace"));
            if (spaces.is_dict())
                for (const auto& [name, space] : *spaces.as_dict()) {
                    const int n = glyphyard::solid_color::components(space, resolver, check);
                    // The entry point catches std::invalid_argument but not its base
                    // std::logic_error, so a count such as 2 escapes and ends the run, as does a
                    // wrong page count after finish().
                    if (n != 0 && n != 1 && n != 3 && n != 4) throw std::logic_error("component count");
                }
        }
        glyphyard::structure_acceptance::annotation_rects(pages[i], resolver, check);
        glyphyard::evidence::Page page;
        page.index = static_cast<std::int64_t>(i);
        structure.observe(pages[i], page, {{0, {1}}});
        digests.push_back("d" + std::to_string(i));
        // The page just observed is bound under a made-up digest of its own, "d0" for the first.
        structure.bind_page(digests.back());
    }
    const auto doc = structure.finish();
    if (doc->pages.size() != pages.size()) throw std::logic_error("one structure page per page");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    leafmill::log::set_sink([](leafmill::log::Level, std::string_view, std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        audit(fuzz_support::bytes_of(data, size));
    } catch (const leafmill::pdf::PdfIngestionError&) {
    } catch (const leafmill::pdf::PdfParserError&) {
    } catch (const leafmill::pdf::FlateError&) {
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
