// The reference reader's document parse: input checks, the budget's
// binding, the page loop and the document's kind and status.
#include "app/leafmill/pdf/reference_reader.h"

#include <set>
#include <stdexcept>
#include <variant>

#include "app/leafmill/pdf/layout_analysis.h"
#include "app/leafmill/pdf/reference_page_reader.h"
#include "app/leafmill/text.h"

namespace leafmill::pdf {
namespace {

// NUL is not in the set, so a file padded with zero bytes after its end marker fails the tail
// check.
bool is_white_tail(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Document catalog keys of interactive or optional content.
const char* const INTERACTIVE_CATALOG_KEYS[] = {"OpenAction", "AA", "AcroForm", "Names", "OCProperties"};

// Both kinds of slash separate, so "a\b/c.pdf" gives "c.pdf". A name that ends in a slash gives an
// empty string.
std::string source_basename(std::string_view basename) {
    std::string name(basename);
    for (char& c : name)
        if (c == '\\') c = '/';
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Pages are collected first, then each is interpreted, laid out and read in turn, and the
// document's kind and status are derived from the finished page records.
PdfDocumentIR _parse(std::string_view data, std::string_view basename, Budget& budget) {
    GuardedParser parser(data, budget);
    // Closes the reader on every way out, exceptions included. It is declared after the parser and
    // before the document, so the document is destroyed first and the parser last.
    struct CloseInput {
        GuardedParser& parser;
        ~CloseInput() { parser.reader().close(); }
    } close_input{parser};
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    std::vector<std::shared_ptr<const PdfDiagnostic>> document_diagnostics;
    // At this point the count holds only warnings from opening the file and walking the page tree;
    // later ones are reported on their page.
    if (budget.warnings != 0) document_diagnostics.push_back(std::make_shared<PdfDiagnostic>(Code::PARSER_WARNING));
    for (const char* key : INTERACTIVE_CATALOG_KEYS)
        if (document.catalog()->count(key)) {
            document_diagnostics.push_back(std::make_shared<PdfDiagnostic>(Code::INTERACTIVE_CONTENT_IGNORED));
            // One diagnostic is enough, however many of the keys are present.
            break;
        }
    GuardedResources resources(budget);
    std::vector<std::shared_ptr<const PdfPage>> out;
    for (std::size_t index = 0; index < pages.size(); ++index) {
        const PdfPageObject& page = pages[index];
        const PdfSourceLocator locator(static_cast<std::int64_t>(index), page.pageid);
        // Set before any work on the page, so that the handlers in parse_pdf report this page. The
        // glyph and node counters restart here, while the warning count runs on and is compared
        // with its value before the page.
        budget.locator = locator;
        budget.page_glyphs = 0;
        budget.layout_nodes = 0;
        const std::int64_t before = budget.warnings;
        const Object& media = dict_get(*page.attrs, "MediaBox");
        // The boxes are discarded; the calls make a bad box fail before the page is interpreted.
        _bbox(document, media, budget);
        _bbox(document, page.attrs->count("CropBox") ? dict_get(*page.attrs, "CropBox") : media, budget);
        GuardedAggregator device(budget, resources);
        GuardedInterpreter interpreter(resources, device);
        interpreter.process_page(page);
        budget.check();
        PageReader reader(device, locator);
        std::shared_ptr<LayoutPageRoot> layout = device.end_page();
        if (!layout) throw std::logic_error("the interpreter left no page layout");
        // Works on the same layout object that read() walks next, so it has to run first.
        analyse_layout(*layout, device.params, budget);
        out.push_back(reader.read(page, *layout, budget.warnings > before));
    }
    bool has_text = false, has_images = false;
    std::set<std::string> statuses;
    for (const auto& p : out) {
        has_text = has_text || p->provenance.native_glyph_count != 0;
        has_images = has_images || !p->images.empty();
        statuses.insert(p->provenance.extraction_status);
    }
    const std::string kind = has_text ? (has_images ? "mixed" : "text_based") : (has_images ? "image_only" : "no_text");
    std::string status = "text_layer_only";
    // A document whose pages all lack text keeps that status even with document diagnostics. A mix
    // of "text_layer_only" and "no_extractable_text" pages becomes "partial", and so does a
    // document of "text_layer_only" pages that has a document diagnostic.
    if (statuses == std::set<std::string>{"no_extractable_text"})
        status = "no_extractable_text";
    else if (statuses != std::set<std::string>{"text_layer_only"} || !document_diagnostics.empty())
        status = "partial";
    budget.check();
    return PdfDocumentIR(PdfSource(source_basename(basename), static_cast<std::int64_t>(data.size())), std::move(out),
                         kind, status, std::move(document_diagnostics));
}

PdfDocumentIR parse_pdf(std::string_view data, std::string_view basename, const std::optional<ParseOptions>& options) {
    Budget budget(options ? *options : ParseOptions{});
    budget.check();
    if (!text::to_u32_with_surrogates(basename)) fail(Code::INVALID_INPUT);
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    // Trimming serves the end marker check only; the parser and the recorded size use the full
    // data.
    std::string_view trimmed = data;
    while (!trimmed.empty() && is_white_tail(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
    // The header must start at the first byte. The length test comes before the subtraction, which
    // would wrap around for a shorter view.
    if (data.substr(0, 5) != "%PDF-" || trimmed.size() < 5 || trimmed.substr(trimmed.size() - 5) != "%%EOF")
        fail(Code::MALFORMED_PDF);
    // Bound only after the input checks, and released by its destructor when a handler below
    // throws.
    ActiveBudgetScope active(budget);
    try {
        return _parse(data, basename, budget);
    } catch (const PdfIngestionError&) {
        // Passed on first and unchanged, so that a failure already classified keeps its own code
        // and locator.
        throw;
    } catch (const PdfNotImplementedError&) {
        fail(Code::UNSUPPORTED_PDF, budget.locator);
    } catch (const PdfParserError&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const FlateError&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const std::logic_error&) {  // invalid argument, out of range, length, domain
        // Also takes in the errors raised for box values of the wrong type, an image without its
        // stream and a page left without a layout.
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const std::overflow_error&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const std::range_error&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const std::bad_variant_access&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const std::bad_optional_access&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    }
}

}  // namespace leafmill::pdf
