// The native reader's document parse and page assembly.
#include "app/leafmill/pdf/mupdf_adapter.h"

#include <unicode/uchar.h>

#include <cmath>

#include "app/leafmill/text.h"

namespace leafmill::pdf {

// Opens PDF bytes, turns each page into a checked page record and sums the pages up into a
// document. _parse_pdf_mupdf does the work: for each page it takes coordinates, asks the bridge
// for glyphs and images, groups the glyphs, classifies the page and validates it. A page then goes
// to the callback or stays in the document. The document's kind, status and diagnostics are
// derived from the page records once the PDF is closed.
const ParserDescriptor& reference_mupdf_parser() {
    static const ParserDescriptor d("zyl-mupdf", "0.5.0", "pdf-mupdf-recognition-v4", "libmupdf==1.28.2;MuPDF==1.28.2");
    return d;
}

const ParserDescriptor& active_parser() { return mupdf_parser(); }

namespace {

std::vector<std::string_view> components(std::string_view path, bool windows) {
    if (windows) {
        // Only the drive prefix goes, so both C:a.pdf and C:\docs\a.pdf end in a.pdf.
        if (path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
            path[1] == ':') {
            path.remove_prefix(2);
        } else if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
            // A network share: the server and share names are no components.
            std::size_t at = 2;
            // Skips two names after the leading separators: \\host\share\dir\a.pdf leaves
            // dir\a.pdf. If the path ends within them, at passes the end and nothing is left.
            for (int part = 0; part < 2 && at <= path.size(); ++part) {
                const auto next = path.find_first_of("\\/", at);
                at = next == std::string_view::npos ? path.size() + 1 : next + 1;
            }
            path = at > path.size() ? std::string_view() : path.substr(at);
        }
    }
    std::vector<std::string_view> out;
    std::size_t start = 0;
    const auto separator = [&](char c) { return c == '/' || (windows && c == '\\'); };
    // Running one step past the end closes the last part without a separate case. Empty parts are
    // dropped, so doubled or trailing separators don't matter.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || separator(path[i])) {
            const auto part = path.substr(start, i - start);
            if (!part.empty() && part != ".") out.push_back(part);
            start = i + 1;
        }
    }
    return out;
}

bool native_white(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    // Both tests are needed: a no-break space is a space separator but has no whitespace
    // direction, while tab and line feed are found only by direction.
    if (u_charType(cp) == U_SPACE_SEPARATOR) return true;
    const auto dir = u_charDirection(cp);
    return dir == U_WHITE_SPACE_NEUTRAL || dir == U_BLOCK_SEPARATOR || dir == U_SEGMENT_SEPARATOR;
}

bool has_visible_text(const std::u32string& text) {
    for (char32_t c : text)
        if (!native_white(c)) return true;
    return false;
}

// Must run before the grouping, whose comparisons are false for NaN and would place such glyphs
// arbitrarily.
void finite_geometry(const std::vector<NativeGlyph>& glyphs) {
    for (const NativeGlyph& g : glyphs) {
        bool ok = std::isfinite(g.nominal_size) && std::isfinite(g.advance);
        for (double v : g.matrix) ok = ok && std::isfinite(v);
        for (double v : g.bbox) ok = ok && std::isfinite(v);
        for (double v : g.ink_bbox) ok = ok && std::isfinite(v);
        if (!ok) throw NativeExtractionError("NONFINITE_GEOMETRY");
    }
}

}  // namespace

std::string reduced_basename(std::string_view basename) {
    const auto windows = components(basename, true);
    const std::string_view last = windows.empty() ? std::string_view() : windows.back();
    const auto posix = components(last, false);
    return posix.empty() ? std::string() : std::string(posix.back());
}

PdfDocumentIRV4 parse_pdf_mupdf(std::string_view data, std::string_view basename,
                                const std::optional<MuPdfOptions>& options, MuPdfDebugCapture* debug) {
    return _parse_pdf_mupdf(data, basename, options, {}, debug);
}

PdfDocumentIRV4 _parse_pdf_mupdf(std::string_view data, std::string_view basename,
                                 const std::optional<MuPdfOptions>& options, const PageCallback& emit,
                                 MuPdfDebugCapture* debug, const BridgeFactory& make_bridge) {
    if (debug) debug->begin();
    // The name is checked up front, before any work is spent on the document.
    if (data.empty() || !text::to_u32_with_surrogates(basename)) throw NativeExtractionError("INVALID_INPUT");
    MuPdfBudget budget(options ? *options : MuPdfOptions{});
    // The size is charged before MuPDF sees the bytes, so an oversized file is never opened.
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    const NativeBridge bridge = make_bridge ? make_bridge() : NativeBridge();
    std::vector<std::shared_ptr<const PdfPageV4>> pages;
    {
        MuPdfDocument doc(data);  // closed on every way out of this scope
        // Both tests come before the first page is read, so no page of an encrypted or repaired
        // file is emitted.
        if (doc.has_encrypt_entry()) throw NativeExtractionError("ENCRYPTED");
        if (doc.was_repaired()) throw NativeExtractionError("REPAIRED");
        const int count = doc.page_count();
        budget.limit("max_pages", count);
        for (int index = 0; index < count; ++index) {
            budget.page();
            const PageCoordinates pc = _page_coordinates(doc, index);
            // The page transform goes to the bridge together with the budget, which can so end the
            // work in the middle of a page.
            auto [native, images] = bridge.page(doc, index, pc.transform, &budget);
            finite_geometry(native);
            const PdfSourceLocator loc(index, doc.page_object_number(index));
            auto blocks = _group(native, loc);
            std::vector<std::shared_ptr<const PdfImage>> placed;
            for (std::size_t i = 0; i < images.size(); ++i) {
                const NativeImage& image = images[i];
                // Images are numbered after the blocks so that their locators don't collide: with
                // 3 blocks, the second image is child 4.
                const PdfSourceLocator at = loc.child(static_cast<std::int64_t>(blocks.size() + i));
                placed.push_back(std::make_shared<const PdfImage>(
                    at.identity("image"), at, BBox(image.bbox[0], image.bbox[1], image.bbox[2], image.bbox[3]),
                    image.width, image.height,
                    image.object_number == 0 ? std::nullopt : std::optional<std::int64_t>(image.object_number)));
            }
            bool has_text = false;
            std::int64_t unmapped = 0;
            for (const NativeGlyph& g : native) {
                // An unmapped glyph carries U+FFFD, which is not white, so a page of nothing but
                // unmapped glyphs still has text and becomes partial.
                has_text = has_text || has_visible_text(g.text);
                if (g.mapping == "unmapped") ++unmapped;
            }
            const bool glyphs_present = !native.empty(), images_present = !images.empty();
            // The kind depends on the presence of glyphs, the status on visible text: a page
            // holding only spaces is of kind text with status no_extractable_text.
            const std::string kind = glyphs_present ? (images_present ? "text_and_images" : "text")
                                                    : (images_present ? "image_only" : "no_text");
            const std::string status = !has_text                               ? "no_extractable_text"
                                       : (images_present || unmapped > 0) ? "partial"
                                                                          : "text_layer_only";
            std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
            const auto add = [&](Code code) { diagnostics.push_back(std::make_shared<const PdfDiagnostic>(code, loc)); };
            if (glyphs_present) add(Code::READING_ORDER_UNVERIFIED);
            if (unmapped > 0) add(Code::UNMAPPED_GLYPH);
            if (images_present) add(Code::IMAGE_CONTENT_NOT_EXTRACTED);
            if (kind == "image_only") add(Code::IMAGE_ONLY_PAGE);
            if (kind == "no_text") add(Code::NO_TEXT_PAGE);
            PageProvenanceV4 provenance(kind, static_cast<std::int64_t>(native.size()), unmapped, status);
            auto page = std::make_shared<const PdfPageV4>(loc.identity("page"), loc, index, pc.media_box, pc.crop_box,
                                                          pc.page_box, pc.rotation, std::move(blocks),
                                                          std::move(placed), provenance, diagnostics);
            // Validation comes first, so neither the debug capture nor the callback receives a
            // page that fails it.
            validate_page(*page);
            if (debug) debug->capture(*page, native);
            if (emit) {
                emit(page);
                // Keeps a copy without blocks and images, since the summary below needs only
                // provenance and diagnostics. The reader then holds no page content once the
                // callback has returned.
                pages.push_back(std::make_shared<const PdfPageV4>(
                    page->id, page->source_locator, page->ordinal, page->media_box, page->crop_box, page->bbox,
                    page->rotation, std::vector<std::shared_ptr<const PdfTextBlock>>{},
                    std::vector<std::shared_ptr<const PdfImage>>{}, page->provenance, page->diagnostics));
            } else {
                pages.push_back(std::move(page));
            }
        }
        // Reading can itself trigger a repair, so the state is tested again after the last page.
        // With a callback the pages are already delivered when this throws, and the caller must
        // not treat them as final before the call returns.
        if (doc.was_repaired() || doc.has_unsaved_changes()) throw NativeExtractionError("REPAIR_OR_MUTATION");
    }
    bool text = false, images = false;
    // These start values also settle a document without pages, which becomes no_text with
    // no_extractable_text.
    bool all_empty = true, any_partial = false;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    for (const auto& p : pages) {
        text = text || p->provenance.native_glyph_count > 0;
        // A single page with text and images sets both flags and makes the document mixed, as does
        // one text page beside an image-only one.
        images = images || p->provenance.kind == "image_only" || p->provenance.kind == "text_and_images";
        all_empty = all_empty && p->provenance.extraction_status == "no_extractable_text";
        // A page without text counts as partial here: one text_layer_only page and one blank page
        // make the document partial, and only a document of nothing but such pages is
        // no_extractable_text.
        any_partial = any_partial || p->provenance.extraction_status != "text_layer_only";
        diagnostics.insert(diagnostics.end(), p->diagnostics.begin(), p->diagnostics.end());
    }
    const std::string kind = text ? (images ? "mixed" : "text_based") : (images ? "image_only" : "no_text");
    const std::string status = all_empty ? "no_extractable_text" : any_partial ? "partial" : "text_layer_only";
    PdfDocumentIRV4 document(PdfSource(reduced_basename(basename), static_cast<std::int64_t>(data.size())),
                             emit ? std::vector<std::shared_ptr<const PdfPageV4>>{} : pages, kind, status,
                             std::move(diagnostics), reference_mupdf_parser());
    if (!emit) {
        // The copy differs from the document only in its parser descriptor and shares the page
        // objects, so it costs little. The document returned keeps the reader's own descriptor.
        const PdfDocumentIRV4 copy(document.source, document.pages, document.kind, document.extraction_status,
                                   document.diagnostics, active_parser(), document.ir_version);
        validate_document(copy);
    }
    budget.check();
    // Set last, so a capture whose call threw is never marked finished by this call.
    if (debug) debug->finished = true;
    return document;
}

}  // namespace leafmill::pdf
