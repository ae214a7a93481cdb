/*
 * Turns one page's layout tree into a page record of blocks, lines, spans, images and diagnostics.
 * The walk descends the tree and hands text to the line builder, which groups characters into
 * spans and notes each glyph's ordinal in a set shared by the whole page. Only after the walk can
 * the page be classified, because the glyph count, the images and the flag for visible text are
 * all filled by it. The results accumulate in the reader's members, so a reader serves a single
 * page. Locators grow by child index on the way down, and the identities of the records are
 * derived from them.
 */
#include "app/leafmill/pdf/reference_page_reader.h"

#include <optional>
#include <stdexcept>
#include <tuple>

#include "app/leafmill/pdf/reference_reader.h"
#include "app/leafmill/text.h"

namespace leafmill::pdf {
namespace {

// Text of the object parser: valid UTF-8 as a rule; encoded surrogate
// halves are kept for the page check, other damage is a decoding error.
std::u32string text_of(const std::string& utf8) {
    auto text = text::to_u32_with_surrogates(utf8);
    if (!text) throw text::EncodingError("glyph text is not UTF-8");
    return *text;
}

// Replacement characters are dropped before stripping, so U+FFFD followed by a blank is not
// visible, while U+FFFD followed by "a" is.
bool visible(const std::u32string& text) {
    std::u32string kept;
    for (char32_t c : text)
        if (c != U'\uFFFD') kept.push_back(c);
    return !text::strip(kept).empty();
}

using SpanKey = std::tuple<std::string, double, double, double, double, double>;

}  // namespace

// The budget is bound by reference to the device's own, so read() compares against the very
// counters that the interpretation charged. The device must outlive the reader.
PageReader::PageReader(GuardedAggregator& device, PdfSourceLocator locator)
    : device(device), budget(device.budget), locator(std::move(locator)) {}

// The first pass decides which children belong together, and the second builds one span per group.
// Only then is the number of each group known, which serves as the span's child index in its
// locator.
std::shared_ptr<const PdfLine> PageReader::line(const LayoutItem& item, const PdfSourceLocator& here,
                                                std::int64_t ordinal) {
    const auto* text_line = dynamic_cast<const LayoutTextLine*>(&item);
    const std::string writing_mode = text_line && text_line->vertical ? "vertical"
                                     : dynamic_cast<const LayoutChar*>(&item) ? "ungrouped"
                                                                              : "horizontal";
    std::vector<const LayoutItem*> children;
    if (text_line)
        for (const auto& c : text_line->children) children.push_back(c.get());
    else
        children.push_back(&item);

    // Pass 1: runs of characters of one key; every annotation alone.
    std::vector<std::vector<const LayoutItem*>> groups;
    // Empty at the start and after an annotation, so that a run never continues across either.
    std::optional<SpanKey> previous;
    for (const LayoutItem* child : children) {
        budget.node();
        if (const auto* ch = dynamic_cast<const LayoutChar*>(child)) {
            const GuardedAggregator::GlyphFacts& facts = device.glyph_facts.at(ch);
            // The set covers the page, not just this line, so a glyph placed in two different
            // lines fails as well.
            if (!seen.insert(facts.ordinal).second) fail(Code::MALFORMED_PDF, here);
            // The matrix entries 4 and 5 are left out of the key because they hold the position,
            // which differs from glyph to glyph; with them nearly every character would become a
            // span of its own.
            const SpanKey key{ch->fontname, facts.fontsize, ch->matrix[0], ch->matrix[1], ch->matrix[2],
                              ch->matrix[3]};
            if (!groups.empty() && previous && *previous == key)
                groups.back().push_back(ch);
            else
                groups.push_back({ch});
            previous = key;
            // The flag stays set for the page once one character is visible, and later characters
            // skip the test.
            if (!usable_text && visible(text_of(ch->text))) usable_text = true;
        } else if (dynamic_cast<const LayoutAnno*>(child)) {
            groups.push_back({child});
            // The characters A and B with an annotation between them give three spans, even if A
            // and B share a key.
            previous.reset();
        } else {
            fail(Code::UNSUPPORTED_PDF, here);
        }
    }

    // Pass 2: spans with running code-point offsets.
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    std::u32string line_text;
    // Offsets count code points, not bytes, and are half-open: spans "ab", " " and "c" get 0 to 2,
    // 2 to 3 and 3 to 4. The line's text is the plain concatenation of its spans, which
    // check_line_text relies on.
    std::int64_t offset = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        std::u32string span_text;
        const PdfSourceLocator source = here.child(static_cast<std::int64_t>(k));
        // Null for an annotation. Since annotations stand alone in their group, the first member
        // settles the type of all of them, and the static casts below depend on that.
        const auto* first = dynamic_cast<const LayoutChar*>(groups[k].front());
        std::optional<BBox> bbox;
        std::optional<Point> origin;
        std::optional<Matrix> matrix;
        std::optional<std::string> font_name;
        std::optional<double> font_size;
        std::vector<std::int64_t> ordinals;
        std::string provenance = "layout_separator";
        if (first) {
            for (const LayoutItem* member : groups[k]) {
                const auto* ch = static_cast<const LayoutChar*>(member);
                span_text += text_of(ch->text);
                const BBox b = _bbox(ch->bbox, budget);
                // The span's box is the union of its glyph boxes: x ranges 10 to 14 and 14 to 19
                // become 10 to 19.
                bbox = bbox ? BBox(std::min(bbox->x0, b.x0), std::min(bbox->y0, b.y0), std::max(bbox->x1, b.x1),
                                   std::max(bbox->y1, b.y1))
                            : b;
                ordinals.push_back(device.glyph_facts.at(ch).ordinal);
            }
            // The first glyph supplies the matrix and the origin, so the origin marks where the
            // run starts. The other members share the four linear entries through the key.
            matrix = first->matrix;
            origin = Point((*matrix)[4], (*matrix)[5]);
            font_name = first->fontname;
            font_size = device.glyph_facts.at(first).fontsize;
            provenance = "native_text";
        } else {
            // A separator keeps an empty box, origin, matrix and font and has no ordinals; it
            // contributes text only.
            span_text = text_of(static_cast<const LayoutAnno*>(groups[k].front())->text);
        }
        const auto length = static_cast<std::int64_t>(span_text.size());
        line_text += span_text;
        spans.push_back(std::make_shared<PdfSpan>(source.identity("span"), source, span_text, offset, offset + length,
                                                  bbox, origin, matrix, font_name, font_size, std::move(ordinals),
                                                  provenance));
        offset += length;
    }
    const BBox box = _bbox(item.bbox, budget);
    return std::make_shared<PdfLine>(here.identity("line"), here, ordinal, box, writing_mode, std::move(line_text),
                                     std::move(spans));
}

// The general container branch comes after the specific ones, so an item that matches both is
// recorded and not merely descended into. Each visited item costs one layout node before its type
// is looked at.
void PageReader::walk(const LayoutItem& item, const PdfSourceLocator& here) {
    budget.node();
    if (const auto* box = dynamic_cast<const LayoutTextBox*>(&item)) {
        std::vector<std::shared_ptr<const PdfLine>> lines;
        for (std::size_t i = 0; i < box->children.size(); ++i)
            lines.push_back(line(*box->children[i], here.child(static_cast<std::int64_t>(i)),
                                 static_cast<std::int64_t>(i)));
        blocks.push_back(std::make_shared<PdfTextBlock>(here.identity("block"), here,
                                                        static_cast<std::int64_t>(blocks.size()),
                                                        _bbox(box->bbox, budget), std::move(lines)));
    } else if (dynamic_cast<const LayoutTextLine*>(&item) || dynamic_cast<const LayoutChar*>(&item)) {
        // Text outside a text box becomes a block holding a single line; block and line share the
        // same locator and differ in the kind of their identity.
        diagnostics.push_back(std::make_shared<PdfDiagnostic>(Code::UNGROUPED_TEXT, here));
        const auto id = here.identity("block");
        const auto ordinal = static_cast<std::int64_t>(blocks.size());
        const BBox box = _bbox(item.bbox, budget);
        blocks.push_back(std::make_shared<PdfTextBlock>(id, here, ordinal, box,
                                                        std::vector<std::shared_ptr<const PdfLine>>{line(item, here, 0)}));
    } else if (const auto* image = dynamic_cast<const LayoutImage*>(&item)) {
        if (!image->stream) throw std::invalid_argument("image without its stream");
        Document* document = device.resources.document;
        // Inline images may use the short keys W and H, which are tried only if the full key gives
        // null. Without a document the value is used as it stands, unresolved.
        const auto size_of = [&](const char* key, const char* abbreviation) {
            Object v = image->stream->get(key);
            if (v.is_null()) v = image->stream->get(abbreviation);
            return document ? document->resolve(v) : v;
        };
        const Object width = size_of("Width", "W");
        const Object height = size_of("Height", "H");
        // Both values must be known to be positive integers before as_int is called on them below.
        if (!image_size_passes(width, height)) fail(Code::MALFORMED_PDF, here);
        images.push_back(std::make_shared<PdfImage>(here.identity("image"), here, _bbox(image->bbox, budget),
                                                    width.as_int(), height.as_int(), image->stream->objid));
    } else if (const auto* container = dynamic_cast<const LayoutContainer*>(&item)) {
        for (std::size_t i = 0; i < container->children.size(); ++i)
            walk(*container->children[i], here.child(static_cast<std::int64_t>(i)));
    } else if (dynamic_cast<const LayoutCurve*>(&item) || dynamic_cast<const LayoutAnno*>(&item)) {
        // Components: drawn paths and stray annotations carry a box and no record.
    } else {
        fail(Code::UNSUPPORTED_PDF, here);
    }
}

std::shared_ptr<const PdfPage> PageReader::read(const PdfPageObject& page, const LayoutPageRoot& layout, bool warnings) {
    walk(layout, locator);
    // Repeated glyphs have already failed in line(), so this comparison finds glyphs that the
    // layout lost: 10 counted but 9 seen is malformed.
    if (static_cast<std::int64_t>(seen.size()) != budget.page_glyphs) fail(Code::MALFORMED_PDF, locator);
    const bool has_text = budget.page_glyphs > 0;
    const bool has_images = !images.empty();
    // The kind follows the glyph count, not visibility. A page of blank glyphs without images has
    // kind "text", yet gets NO_TEXT_PAGE and the status "no_extractable_text".
    const std::string kind = has_text ? (has_images ? "text_and_images" : "text") : (has_images ? "image_only" : "no_text");
    Document& document = *page.document;
    std::vector<Code> codes;
    if (has_text) codes.push_back(Code::READING_ORDER_UNVERIFIED);
    if (has_images) codes.push_back(Code::IMAGE_CONTENT_NOT_EXTRACTED);
    if (!usable_text) codes.push_back(has_images ? Code::IMAGE_ONLY_PAGE : Code::NO_TEXT_PAGE);
    if (device.unmapped != 0) codes.push_back(Code::UNMAPPED_GLYPH);
    if (warnings) codes.push_back(Code::PARSER_WARNING);
    // An absent entry, an empty array and an empty dictionary all count as no annotations. For AA
    // and PresSteps the mere presence of the key is enough.
    const Object annots = document.resolve(dict_get(*page.attrs, "Annots"));
    const bool annotated = !annots.is_null() && !(annots.is_array() && annots.as_array()->empty()) &&
                           !(annots.is_dict() && annots.as_dict()->empty());
    if (annotated || page.attrs->count("AA") || page.attrs->count("PresSteps"))
        codes.push_back(Code::INTERACTIVE_CONTENT_IGNORED);
    for (Code code : codes) diagnostics.push_back(std::make_shared<PdfDiagnostic>(code, locator));
    // READING_ORDER_UNVERIFIED is added to every page with glyphs, so it must not count here;
    // otherwise no page could keep "text_layer_only".
    std::string status = "text_layer_only";
    if (!usable_text)
        status = "no_extractable_text";
    else
        for (Code code : codes)
            if (code != Code::READING_ORDER_UNVERIFIED) status = "partial";

    const Object& media = dict_get(*page.attrs, "MediaBox");
    // A page without a CropBox uses its MediaBox for both.
    const Object& crop = page.attrs->count("CropBox") ? dict_get(*page.attrs, "CropBox") : media;
    const BBox media_box = _bbox(document, media, budget);
    const BBox crop_box = _bbox(document, crop, budget);
    const BBox page_box = _bbox(layout.bbox, budget);
    const Object rotate = document.resolve(dict_get(*page.attrs, "Rotate"));
    // The page tree walk has already refused a Rotate that is neither null nor an integer.
    const std::int64_t rotation = rotate.is_null() ? 0 : rotate.as_int();
    return std::make_shared<PdfPage>(locator.identity("page"), locator, locator.page_index, media_box, crop_box,
                                     page_box, rotation, blocks, images,
                                     PageProvenance(kind, budget.page_glyphs, device.unmapped, status), diagnostics);
}

}  // namespace leafmill::pdf
