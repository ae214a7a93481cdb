/*
 * Turns nested lists of strings into pages with consistent offsets, glyph ordinals, boxes and
 * locators, and joins such pages into a document. make_page works from spans up to lines and
 * blocks, then sets the page's provenance from what it counted. make_document relies on that
 * provenance to choose the document's kind and status, and sample_document runs both on a fixed
 * text.
 */
#pragma once
// Small valid revision-4 documents for tests.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"

namespace leafmill::testing {

using namespace leafmill::pdf;

// One line per entry of `lines`; each line is split into spans of the given
// texts. Glyph ordinals run through the page.
inline std::shared_ptr<const PdfPageV4> make_page(std::int64_t index,
                                                  const std::vector<std::vector<std::vector<std::string>>>& blocks,
                                                  bool with_span_boxes = true,
                                                  std::vector<std::shared_ptr<const PdfImage>> images = {}) {
    PdfSourceLocator root(index, index + 10);
    auto font = std::make_shared<const FontResource>(std::vector<std::int64_t>{index + 10}, "F1", 5, 0, "Times",
                                                     12.0);
    std::vector<std::shared_ptr<const PdfTextBlock>> out_blocks;
    // Counts across all blocks and lines of the page and ends up as the native glyph count.
    std::int64_t glyph = 0;
    // Separate from the glyph count because whitespace counts as glyphs but not as text. A page
    // holding only " " gets the kind "text" with the status "no_extractable_text".
    bool has_text = false;
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
        auto bl = root.child(static_cast<std::int64_t>(bi));
        std::vector<std::shared_ptr<const PdfLine>> lines;
        for (std::size_t li = 0; li < blocks[bi].size(); ++li) {
            auto ll = bl.child(static_cast<std::int64_t>(li));
            std::u32string line_text;
            // The line's text is the plain concatenation of its span texts, which is what the span
            // offsets below index into.
            for (const auto& s : blocks[bi][li]) line_text += text::to_u32(s);
            std::vector<std::shared_ptr<const PdfSpan>> spans;
            // Starts again at 0 for each line. "Hello " covers 0 to 6 and "world" covers 6 to 11.
            std::int64_t offset = 0;
            for (std::size_t si = 0; si < blocks[bi][li].size(); ++si) {
                auto sl = ll.child(static_cast<std::int64_t>(si));
                auto t = text::to_u32(blocks[bi][li][si]);
                std::vector<std::int64_t> ordinals;
                // One ordinal per code point, not per UTF-8 byte. In the sample document "Hello "
                // takes 0 to 5, "world" 6 to 10 and "Second" 11 to 16.
                for (std::size_t g = 0; g < t.size(); ++g) ordinals.push_back(glyph++);
                // Spans sit 10 apart and are 9 wide whatever their text, which leaves a gap of 1:
                // the second span runs from 10 to 19.
                double x = 10.0 * static_cast<double>(si);
                std::optional<BBox> box;
                if (with_span_boxes) box = BBox(x, 0, x + 9, 10);
                PdfSpan base(sl.identity("span"), sl, t, offset, offset + static_cast<std::int64_t>(t.size()), box,
                             Point(x, 2), Matrix{1, 0, 0, 1, x, 2}, std::string("Times"), 12.0, ordinals,
                             "native_text");
                offset += static_cast<std::int64_t>(t.size());
                spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), font, 0));
            }
            // A line's box is the union of its span boxes.
            BBox line_box(0, 0, 10.0 * static_cast<double>(spans.size()) - 1, 10);
            // Without span boxes there is nothing to unite, so a fixed box stands in. Otherwise
            // two spans give 10 * 2 - 1 = 19 as the right edge.
            if (spans.empty() || !with_span_boxes) line_box = BBox(0, 0, 100, 10);
            if (!text::strip(line_text).empty()) has_text = true;
            lines.push_back(std::make_shared<const PdfLine>(ll.identity("line"), ll, static_cast<std::int64_t>(li),
                                                            line_box, "horizontal", line_text, spans));
        }
        // Starts with no width and grows to the widest line. The height stays 10 because every
        // line box runs from 0 to 10, so lines of a block overlap vertically.
        BBox block_box(0, 0, 0, 10);
        for (const auto& line : lines) block_box.x1 = std::max(block_box.x1, line->bbox.x1);
        if (lines.empty()) block_box = BBox(0, 0, 100, 50);
        out_blocks.push_back(std::make_shared<const PdfTextBlock>(bl.identity("block"), bl,
                                                                  static_cast<std::int64_t>(bi), block_box, lines));
    }
    // Kind and status both test whether images is empty, so they are worked out before the list is
    // moved into the page.
    std::string kind = glyph ? (images.empty() ? "text" : "text_and_images") : images.empty() ? "no_text" : "image_only";
    std::string status = !has_text ? "no_extractable_text" : images.empty() ? "text_layer_only" : "partial";
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // Images passed in add no diagnostic here, so a page's list holds at most this one entry.
    if (glyph) diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root));
    return std::make_shared<const PdfPageV4>(root.identity("page"), root, index, BBox(0, 0, 600, 800),
                                             BBox(0, 0, 600, 800), BBox(0, 0, 600, 800), 0, out_blocks,
                                             std::move(images), PageProvenanceV4(kind, glyph, 0, status),
                                             std::move(diagnostics));
}

inline std::shared_ptr<const PdfDocumentIRV4> make_document(std::vector<std::shared_ptr<const PdfPageV4>> pages) {
    // all_none starts true and is cleared by the first page with another status. An empty page
    // list therefore ends as "no_text" with "no_extractable_text".
    bool text = false, images = false, all_none = true, partial = false;
    for (const auto& p : pages) {
        text = text || p->provenance.native_glyph_count != 0;
        images = images || !p->images.empty();
        all_none = all_none && p->provenance.extraction_status == "no_extractable_text";
        partial = partial || p->provenance.extraction_status != "text_layer_only";
    }
    // Text and images need not share a page: a text page next to an image-only page also makes the
    // document "mixed".
    std::string kind = text && images ? "mixed" : text ? "text_based" : images ? "image_only" : "no_text";
    std::string status = all_none ? "no_extractable_text" : partial ? "partial" : "text_layer_only";
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // Collected in page order, and before the pages are moved into the document.
    for (const auto& p : pages) diagnostics.insert(diagnostics.end(), p->diagnostics.begin(), p->diagnostics.end());
    return std::make_shared<const PdfDocumentIRV4>(PdfSource("play.pdf", 1234), std::move(pages), kind, status,
                                                   std::move(diagnostics));
}

// Page 0: block 0 has line 0 with spans "Hello " and "world"; block 1 has
// line 0 with span "Second".
inline std::shared_ptr<const PdfDocumentIRV4> sample_document(bool with_span_boxes = true) {
    return make_document({make_page(0, {{{"Hello ", "world"}}, {{"Second"}}}, with_span_boxes)});
}

}  // namespace leafmill::testing
