/*
 * Validates a PDF record tree by recomputing what it should contain and throwing at the first
 * difference. The document walk runs the identity check, hands the pages in order to the page
 * check, and then compares the document summary with what the pages imply. The page walk goes down
 * through blocks, lines and spans, then images, carrying a text offset per line and a glyph count
 * per page. Order matters throughout: exact type checks come before the casts that need them, and
 * presence checks before optional geometry is read.
 */
#pragma once
// The checks that revisions 2, 3 and 4 of the PDF model share: the element
// checks, the identity check, the page walk and the document walk. Each
// revision supplies its own record kinds and its own span rule; the order
// of the checks and their texts are the same in all three.
#include <cmath>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "app/leafmill/pdf/document_ir.h"
#include "app/leafmill/text.h"

namespace leafmill::pdf::checks {

[[noreturn]] inline void invalid(const char* message) { throw PdfValidationError(message); }

// A record missing where a check has to read it: not a validation finding
// but a malformed record, reported as a different error.
[[noreturn]] inline void malformed() { throw std::invalid_argument("malformed PDF record"); }

template <class T>
const T& deref(const std::shared_ptr<const T>& p) {
    // The returned reference borrows from the record that the pointer owns, so it must not outlive
    // that record.
    if (!p) malformed();
    return *p;
}

inline void box(const Record* value) {
    // The exact type is compared, so a class derived from BBox is refused as well, and the cast
    // below is valid.
    if (!value || typeid(*value) != typeid(BBox)) invalid("invalid PDF geometry");
    const auto& b = static_cast<const BBox&>(*value);
    // Finiteness has to be tested before the edge order, because comparisons with a NaN are false
    // and would let it through. Equal edges pass, so a box may have zero width or height.
    for (double c : {b.x0, b.y0, b.x1, b.y1})
        if (!std::isfinite(c)) invalid("invalid PDF geometry");
    if (b.x0 > b.x1) invalid("invalid PDF geometry");
    if (b.y0 > b.y1) invalid("invalid PDF geometry");
}

// A value above U+10FFFF is no text at all, which fails the same way.
inline void text(const std::u32string& value) {
    for (char32_t c : value)
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) invalid("invalid PDF Unicode");
}

inline BBox union_of(const std::vector<BBox>& boxes) {
    // This is also where a line without spans or a block without lines fails, as both pass their
    // gathered boxes here. For example, (0, 0, 5, 10) and (4, 2, 9, 12) give (0, 0, 9, 12).
    if (boxes.empty()) invalid("empty native container");
    BBox out = boxes.front();
    for (const auto& b : boxes) {
        out.x0 = std::min(out.x0, b.x0);
        out.y0 = std::min(out.y0, b.y0);
        out.x1 = std::max(out.x1, b.x1);
        out.y1 = std::max(out.y1, b.y1);
    }
    return out;
}

// Exactly a bare file name: no folder part in POSIX or Windows form, no
// drive prefix, and not ".".
inline bool bare_basename(const std::string& name) {
    // Both separators are refused on every platform, and a colon in second place refuses names
    // such as C:a.pdf. An empty name passes, so the document check tests for that itself.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    return name != ".";
}

template <class Document>
void identity(const Record& value, const char* version, const ParserDescriptor& parser) {
    // The cast below depends on this exact match. The document walk later makes the same cast
    // without a test of its own, so an identity check has to run first there.
    if (typeid(value) != typeid(Document)) invalid("unsupported PDF IR/fidelity");
    const auto& document = static_cast<const Document&>(value);
    if (document.ir_version != version) invalid("unsupported PDF IR/fidelity");
    if (!(document.parser == parser)) invalid("unsupported PDF IR/fidelity");
    for (const auto& page : document.pages)
        if (deref(page).provenance.grouping != "mupdf_source_sequential_2") invalid("unsupported PDF IR/fidelity");
}

// The native writing mode as any value: it must equal 0 or 1 (true and
// false equal 1 and 0) and then be exactly an integer.
inline void writing_mode(const GraphValue& mode) {
    // Only the integers 0 and 1 pass both tests: true and 1.0 satisfy the first and fail the
    // second, while 2 and the kinds not listed fail the first.
    bool zero_or_one = false;
    switch (mode.kind()) {
    case ValueKind::boolean: zero_or_one = true; break;
    case ValueKind::integer: {
        auto v = std::get<std::int64_t>(mode.value);
        zero_or_one = v == 0 || v == 1;
        break;
    }
    case ValueKind::floating: {
        double v = std::get<double>(mode.value);
        zero_or_one = v == 0 || v == 1;
        break;
    }
    default: break;
    }
    if (!zero_or_one) invalid("invalid native span facts");
    if (mode.kind() != ValueKind::integer) invalid("invalid native span facts");
}

inline void writing_mode(std::int64_t mode) {
    // With the mode already typed as an integer, only its range is left to check.
    if (mode != 0 && mode != 1) invalid("invalid native span facts");
}

// The span facts every revision checks after the writing mode, once the
// font is known to be of the revision's own kind.
template <class Font>
void font_facts(const PdfSpan& span, const Font& font) {
    for (auto s : font.scope)
        if (s < 0) invalid("invalid native span facts");
    if (font.object_number < 0) invalid("invalid native span facts");
    if (font.generation < 0) invalid("invalid native span facts");
    if (span.font_name != font.display_name) invalid("invalid native span facts");
    // A NaN size fails here because it is unequal even to itself; an infinite size that matches on
    // both sides is caught by the finiteness test further down.
    if (span.font_size != font.nominal_size) invalid("invalid native span facts");
    // The matrix and origin are read without a presence test, so the caller must have established
    // both. The page walk does so before it calls the revision's rule.
    const Matrix& m = *span.matrix;
    for (double v : m)
        if (!std::isfinite(v)) invalid("invalid native span facts");
    if (!std::isfinite(span.origin->x) || !std::isfinite(span.origin->y) || !std::isfinite(font.nominal_size))
        invalid("invalid native span facts");
    // Elements 4 and 5 are the translation part of the matrix. The comparison is exact, so an
    // origin rounded separately from the matrix is refused.
    if (span.origin->x != m[4] || span.origin->y != m[5]) invalid("invalid native span facts");
}

inline bool known_basis(const std::string& basis) {
    return basis == "embedded_font_program" || basis == "standard14" || basis == "unknown";
}

// The evidence checks revisions 3 and 4 share: the exact kind, then the
// basis, then no flag on an unknown basis.
template <class Evidence>
const Evidence& evidence(const Record* style) {
    // An exact type match keeps another revision's evidence from passing as this one. The typed
    // reference is returned so that the caller can go on with checks of its own.
    if (!style || typeid(*style) != typeid(Evidence)) invalid("invalid PDF font-style evidence");
    const auto& e = static_cast<const Evidence&>(*style);
    if (!known_basis(e.basis)) invalid("invalid PDF font-style evidence");
    if (e.basis == "unknown" && (e.bold || e.italic)) invalid("invalid PDF font-style evidence");
    return e;
}

// Lets the locator set use the record's own hash. Equal locators must hash alike, or the
// diagnostic lookup at the end of the page walk would miss them.
struct LocatorHash {
    std::size_t operator()(const PdfSourceLocator& l) const { return l.hash(); }
};

inline std::string page_kind(std::int64_t glyphs, bool images) {
    if (glyphs != 0) return images ? "text_and_images" : "text";
    return images ? "image_only" : "no_text";
}

// Rule is the revision's span rule: `is_span` tests the span's exact kind,
// `check` runs the font-style and native-fact steps on a span whose base
// fields have passed.
template <class Page, class Rule>
void page(const Record& value) {
    if (typeid(value) != typeid(Page)) invalid("unsupported PDF page");
    const auto& page = static_cast<const Page&>(value);
    if (page.provenance.grouping != "mupdf_source_sequential_2") invalid("unsupported PDF page");
    const PdfSourceLocator& root = page.source_locator;
    if (page.ordinal < 0) invalid("invalid PDF page identity");
    // A missing object id is accepted; one that is present must be positive.
    if (root.page_object_id && *root.page_object_id <= 0) invalid("invalid PDF page identity");
    if (root.page_index != page.ordinal) invalid("invalid PDF page identity");
    if (!root.layout_path.empty()) invalid("invalid PDF page identity");
    if (page.id != root.identity("page")) invalid("invalid PDF page identity");
    // Any multiple of 90 passes, including -90 and 450, as the value is not limited to one turn.
    if (page.rotation % 90 != 0) invalid("invalid PDF page identity");
    box(&page.bbox);
    box(&page.media_box);
    box(&page.crop_box);

    // Serves as both the total and the next expected ordinal, and is not reset between blocks or
    // lines. If the first span holds glyphs 0, 1 and 2, the next span must begin at 3, even in
    // another block.
    std::int64_t glyph_count = 0;
    // Collects the locators that diagnostics may point to. It starts with the root, so a
    // diagnostic can concern the page as a whole.
    std::unordered_set<PdfSourceLocator, LocatorHash> locators{root};
    bool has_text = false;
    for (std::size_t bi = 0; bi < page.blocks.size(); ++bi) {
        const PdfTextBlock& block = deref(page.blocks[bi]);
        // The expected locator is built from the position in the list, not taken from the record.
        // Inserting or moving a block therefore requires new ids, locators and ordinals for it and
        // the ones after it, down to their spans.
        PdfSourceLocator bl = root.child(static_cast<std::int64_t>(bi));
        if (block.id != bl.identity("block")) invalid("invalid PDF block identity");
        if (!(block.source_locator == bl)) invalid("invalid PDF block identity");
        if (block.ordinal != static_cast<std::int64_t>(bi)) invalid("invalid PDF block identity");
        box(&block.bbox);
        locators.insert(bl);
        std::vector<BBox> line_boxes;
        for (std::size_t li = 0; li < block.lines.size(); ++li) {
            const PdfLine& line = deref(block.lines[li]);
            PdfSourceLocator ll = bl.child(static_cast<std::int64_t>(li));
            if (line.id != ll.identity("line")) invalid("invalid PDF line identity");
            if (!(line.source_locator == ll)) invalid("invalid PDF line identity");
            if (line.ordinal != static_cast<std::int64_t>(li)) invalid("invalid PDF line identity");
            if (line.writing_mode != "horizontal" && line.writing_mode != "vertical" &&
                line.writing_mode != "ungrouped")
                invalid("invalid PDF writing mode");
            // Spans need no such test of their own, since their text must equal a slice of this
            // one.
            text(line.text);
            box(&line.bbox);
            locators.insert(ll);
            const auto length = static_cast<std::int64_t>(line.text.size());
            // Spans must tile the line without gap, overlap or empty piece. For a text of length
            // 5, spans 0-2 and 2-5 pass, while 0-2 and 3-5 fail at the second start.
            std::int64_t offset = 0;
            std::vector<BBox> span_boxes;
            for (std::size_t si = 0; si < line.spans.size(); ++si) {
                const PdfSpan& span = deref(line.spans[si]);
                PdfSourceLocator sl = ll.child(static_cast<std::int64_t>(si));
                if (!Rule::is_span(span)) invalid("invalid PDF span mapping");
                if (span.id != sl.identity("span")) invalid("invalid PDF span mapping");
                if (!(span.source_locator == sl)) invalid("invalid PDF span mapping");
                if (span.provenance != "native_text") invalid("invalid PDF span mapping");
                if (span.text_start != offset) invalid("invalid PDF span mapping");
                if (span.text_end <= offset) invalid("invalid PDF span mapping");
                // Has to come before the slice comparison: substr shortens a count that runs past
                // the end, so an end beyond the text could still match the tail.
                if (span.text_end > length) invalid("invalid PDF span mapping");
                if (span.text != line.text.substr(offset, span.text_end - offset)) invalid("invalid PDF span mapping");
                // Without this test a span with no glyphs would pass, as the ordinal loop below
                // would have nothing to compare.
                if (span.glyph_ordinals.empty()) invalid("invalid PDF span mapping");
                locators.insert(sl);
                for (auto ordinal : span.glyph_ordinals) {
                    if (ordinal != glyph_count) invalid("invalid PDF glyph coverage");
                    ++glyph_count;
                }
                offset = span.text_end;
                if (!span.bbox || !span.origin || !span.matrix) invalid("missing native span geometry");
                box(&*span.bbox);
                Rule::check(span);
                span_boxes.push_back(*span.bbox);
            }
            // Catches trailing text that no span claims, such as spans ending at 4 in a line of
            // length 5.
            if (offset != length) invalid("incomplete PDF line coverage");
            // Compared without tolerance, so the line box has to be the exact union of its span
            // boxes. The block box is later held to its line boxes in the same way.
            if (!(union_of(span_boxes) == line.bbox)) invalid("invalid line bounds");
            line_boxes.push_back(line.bbox);
            if (!leafmill::text::strip(line.text).empty()) has_text = true;
        }
        if (!(union_of(line_boxes) == block.bbox)) invalid("invalid block bounds");
    }
    const auto blocks = static_cast<std::int64_t>(page.blocks.size());
    for (std::size_t ii = 0; ii < page.images.size(); ++ii) {
        const PdfImage& image = deref(page.images[ii]);
        // Images continue the child numbering after the blocks: on a page with two blocks the
        // first image is child 2.
        PdfSourceLocator il = root.child(blocks + static_cast<std::int64_t>(ii));
        if (image.id != il.identity("image")) invalid("invalid image identity");
        if (!(image.source_locator == il)) invalid("invalid image identity");
        box(&image.bbox);
        if (image.pixel_width <= 0) invalid("invalid image dimensions");
        if (image.pixel_height <= 0) invalid("invalid image dimensions");
        locators.insert(il);
    }
    const auto& p = page.provenance;
    const bool images = !page.images.empty();
    if (p.native_glyph_count != glyph_count) invalid("invalid page provenance");
    if (p.unmapped_glyph_count < 0 || p.unmapped_glyph_count > glyph_count) invalid("invalid page provenance");
    if (p.kind != page_kind(glyph_count, images)) invalid("invalid page provenance");
    if (p.method != "native_text") invalid("invalid page provenance");
    // Blank text outranks the other cases. A page with only whitespace glyphs and an image has the
    // kind text_and_images but the status no_extractable_text, because the kind counts glyphs and
    // the status looks for visible text.
    std::string status = !has_text                                     ? "no_extractable_text"
                         : images || p.unmapped_glyph_count != 0 ? "partial"
                                                                       : "text_layer_only";
    if (p.extraction_status != status) invalid("invalid page extraction status");
    bool reading_order = false, unmapped = false;
    for (const auto& d : page.diagnostics) {
        reading_order = reading_order || deref(d).code == Code::READING_ORDER_UNVERIFIED;
        unmapped = unmapped || d->code == Code::UNMAPPED_GLYPH;
    }
    // The requirement runs one way: glyphs demand this diagnostic, but a diagnostic without its
    // cause is not refused here.
    if (glyph_count != 0 && !reading_order) invalid("missing reading-order diagnostic");
    if (p.unmapped_glyph_count != 0 && !unmapped) invalid("missing unmapped diagnostic");
    for (const auto& d : page.diagnostics)
        if (d->source_locator && !locators.count(*d->source_locator)) invalid("invalid diagnostic locator");
}

// Identity, source, then page by page its ordinal and its validation, then
// the summary the pages imply.
template <class Document>
void document(const Record& value, void (*check_identity)(const Record&), void (*check_page)(const Record&)) {
    check_identity(value);
    const auto& document = static_cast<const Document&>(value);
    const PdfSource& source = document.source;
    if (document.pages.empty() || source.byte_length <= 0 || source.media_type != "application/pdf" ||
        source.basename.empty() || !bare_basename(source.basename) ||
        source.basename.find('\0') != std::string::npos)
        invalid("empty PDF document");
    for (std::size_t index = 0; index < document.pages.size(); ++index) {
        const auto& page = deref(document.pages[index]);
        if (page.ordinal != static_cast<std::int64_t>(index)) invalid("invalid page enumeration");
        check_page(page);
    }
    bool text = false, images = false, all_none = true, any_partial = false;
    // The loop above has already refused null pages, so they are read directly from here on.
    for (const auto& page : document.pages) {
        text = text || page->provenance.native_glyph_count != 0;
        images = images || !page->images.empty();
        const std::string& status = page->provenance.extraction_status;
        all_none = all_none && status == "no_extractable_text";
        any_partial = any_partial || status != "text_layer_only";
    }
    const char* kind = text && images ? "mixed" : text ? "text_based" : images ? "image_only" : "no_text";
    // A page without extractable text also counts as partial unless all pages are like that: one
    // text_layer_only page and one no_extractable_text page make the document partial.
    const char* status = all_none ? "no_extractable_text" : any_partial ? "partial" : "text_layer_only";
    if (document.kind != kind || document.extraction_status != status) invalid("invalid document summary");
    // The document's diagnostics must be those of the pages, joined in page order. Two on the
    // first page and one on the second require exactly three; a shortage fails inside the loop and
    // a surplus after it.
    std::size_t at = 0;
    for (const auto& page : document.pages)
        for (const auto& d : page->diagnostics) {
            if (at >= document.diagnostics.size() || !(deref(document.diagnostics[at]) == *d))
                invalid("invalid document summary");
            ++at;
        }
    if (at != document.diagnostics.size()) invalid("invalid document summary");
}

}  // namespace leafmill::pdf::checks
