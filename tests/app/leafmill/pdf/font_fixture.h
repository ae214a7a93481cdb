/*
 * Turns nested lists of SpanSpec into an in-memory document and its recognition units. Both
 * builders work in two passes: the first creates spans, lines and blocks while counting glyphs
 * over the whole page, and the second cuts segments out of the finished document to fill the
 * units. build keeps the geometry as the caller gave it, even where matrix, origin and boxes
 * disagree, whereas build_valid lays the spans side by side so that they agree. v4 gives access to
 * a built span with its font data.
 */
#pragma once
// One-page PDF scripts of styled spans: one block and one recognition unit per
// line, each unit mapping every span of its line.
#include "app/leafmill/pdf/diagnostics.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/text.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::pdf::font_fixture {

// Everything but the two style flags and the basis is fixed, so two fonts made here differ in
// nothing else. An empty italic means that the slant is unknown. Each call returns a new object,
// so equal fonts still have different pointers.
inline std::shared_ptr<const FontResource> font(bool bold, std::optional<bool> italic,
                                                std::string basis = "standard14") {
    return std::make_shared<const FontResource>(std::vector<std::int64_t>{10}, "F1", 5, 0, "Times", 12.0,
                                                std::make_shared<const FontStyleEvidence>(bold, italic, basis));
}

struct SpanSpec {
    std::string text;
    // Upright at scale 10. The third entry shears the glyphs: 2.5 there is a slope of 0.25.
    Matrix matrix = {10, 0, 0, 10, 0, 0};
    // Used by build for the height of the span's box; build_valid ignores it and makes each box 10
    // high.
    double height = 10;
    // The name has to be qualified, because inside the struct the member font hides the function.
    std::shared_ptr<const FontResource> font = font_fixture::font(false, false);
    // Passed for both arguments of font_style_usability, so the two cannot be set apart here.
    bool usable = true;
};

// A page with one block per line and one recognition unit per line that
// maps every span of it.
struct Doc {
    // The document is const once built, while units can be changed, for example to redirect a
    // mapping or clear independent_witness.
    std::shared_ptr<const PdfDocumentIRV4> document;
    std::vector<PdfRecognitionUnit> units;
};

inline Doc build(const std::vector<std::vector<SpanSpec>>& lines, int page_index = 0) {
    PdfSourceLocator root(page_index, page_index + 10);
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    // Runs on across spans and lines, so no ordinal repeats on the page, and ends as the glyph
    // count in the page provenance.
    std::int64_t glyph = 0;
    for (std::size_t bi = 0; bi < lines.size(); ++bi) {
        auto bl = root.child(static_cast<std::int64_t>(bi));
        auto ll = bl.child(0);
        std::u32string line_text;
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        // Restarts with each line, since span offsets are relative to the line text. "Exit" and
        // "now" get 0 to 4 and 4 to 7.
        std::int64_t offset = 0;
        for (std::size_t si = 0; si < lines[bi].size(); ++si) {
            const auto& spec = lines[bi][si];
            auto sl = ll.child(static_cast<std::int64_t>(si));
            // Lengths are taken after the conversion, so offsets and ordinals count code points,
            // not the bytes of the input string.
            auto t = text::to_u32(spec.text);
            std::vector<std::int64_t> ordinals;
            for (std::size_t g = 0; g < t.size(); ++g) ordinals.push_back(glyph++);
            // The boxes of all spans in a line start at 0, and the origin stays at (0, 2) whatever
            // the matrix says. Callers that need consistent geometry use build_valid.
            PdfSpan base(sl.identity("span"), sl, t, offset, offset + static_cast<std::int64_t>(t.size()),
                         BBox(0, 0, 9, spec.height), Point(0, 2), spec.matrix, std::string("Times"), 12.0, ordinals,
                         "native_text");
            // Advances only after base has taken the old offset as its start.
            offset += static_cast<std::int64_t>(t.size());
            line_text += t;
            spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), spec.font, 0,
                                                              font_style_usability(spec.usable, spec.usable)));
        }
        std::vector<std::shared_ptr<const PdfLine>> one{std::make_shared<const PdfLine>(
            ll.identity("line"), ll, 0, BBox(0, 0, 100, 10), "horizontal", line_text, spans)};
        blocks.push_back(std::make_shared<const PdfTextBlock>(bl.identity("block"), bl, static_cast<std::int64_t>(bi),
                                                              BBox(0, 0, 100, 50), one));
    }
    auto page = std::make_shared<const PdfPageV4>(root.identity("page"), root, page_index, BBox(0, 0, 600, 800),
                                                  BBox(0, 0, 600, 800), BBox(0, 0, 600, 800), 0, blocks,
                                                  std::vector<std::shared_ptr<const PdfImage>>{},
                                                  PageProvenanceV4("text", glyph, 0, "text_layer_only"),
                                                  std::vector<std::shared_ptr<const PdfDiagnostic>>{});
    Doc doc;
    doc.document = std::make_shared<const PdfDocumentIRV4>(PdfSource("play.pdf", 1234),
                                                           std::vector<std::shared_ptr<const PdfPageV4>>{page},
                                                           "text_based", "text_layer_only",
                                                           std::vector<std::shared_ptr<const PdfDiagnostic>>{});
    // A second pass is needed because pdf_segment takes the finished document and looks at ids
    // from it. Unit indexes follow the line order, starting at 0.
    for (std::size_t bi = 0; bi < lines.size(); ++bi) {
        PdfRecognitionUnit unit{static_cast<std::int64_t>(bi), page_index};
        const auto& line = *blocks[bi]->lines[0];
        std::int64_t offset = 0;
        for (const auto& span : line.spans) {
            auto segment = pdf_segment(*doc.document, page_index, blocks[bi]->id, line.id, span->id, span->text_start,
                                       span->text_end);
            // A unit is exactly one line, so this running end equals the span's own text_end, and
            // the slices join up without gaps to cover the matching text.
            std::int64_t end = offset + static_cast<std::int64_t>(span->text.size());
            unit.mapping.push_back(ViewSlice{offset, end, segment});
            unit.source_slices.push_back(segment);
            unit.matching_text += span->text;
            offset = end;
        }
        doc.units.push_back(std::move(unit));
    }
    return doc;
}

// The same page as build, valid as a revision-4 document: each span's matrix
// is moved to its origin and every box is the union of the boxes inside it.
inline Doc build_valid(const std::vector<std::vector<SpanSpec>>& lines) {
    PdfSourceLocator root(0, 10);
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    std::int64_t glyph = 0;
    for (std::size_t bi = 0; bi < lines.size(); ++bi) {
        auto bl = root.child(static_cast<std::int64_t>(bi));
        auto ll = bl.child(0);
        std::u32string line_text;
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        std::int64_t offset = 0;
        for (std::size_t si = 0; si < lines[bi].size(); ++si) {
            const auto& spec = lines[bi][si];
            auto sl = ll.child(static_cast<std::int64_t>(si));
            auto t = text::to_u32(spec.text);
            std::vector<std::int64_t> ordinals;
            for (std::size_t g = 0; g < t.size(); ++g) ordinals.push_back(glyph++);
            // Each span is 9 wide and starts 10 after the one before, so boxes never overlap: the
            // second runs from 10 to 19.
            const double x = 10.0 * static_cast<double>(si);
            // The spec is const, so a copy is changed. Its last two entries have to equal the
            // origin (x, 2) given to the span; scale and shear stay as the caller set them.
            Matrix matrix = spec.matrix;
            matrix[4] = x;
            matrix[5] = 2;
            PdfSpan base(sl.identity("span"), sl, t, offset, offset + static_cast<std::int64_t>(t.size()),
                         BBox(x, 0, x + 9, 10), Point(x, 2), matrix, std::string("Times"), 12.0, ordinals,
                         "native_text");
            offset += static_cast<std::int64_t>(t.size());
            line_text += t;
            spans.push_back(std::make_shared<const PdfSpanV4>(std::move(base), spec.font, 0,
                                                              font_style_usability(spec.usable, spec.usable)));
        }
        // The right edge is that of the last span: two spans give 10 * 2 - 1 = 19, which is 10 +
        // 9. A line without spans has no such edge and takes 100.
        BBox line_box(0, 0, spans.empty() ? 100 : 10.0 * static_cast<double>(spans.size()) - 1, 10);
        std::vector<std::shared_ptr<const PdfLine>> one{std::make_shared<const PdfLine>(
            ll.identity("line"), ll, 0, line_box, "horizontal", line_text, spans)};
        blocks.push_back(std::make_shared<const PdfTextBlock>(bl.identity("block"), bl, static_cast<std::int64_t>(bi),
                                                              line_box, one));
    }
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // Added only when the page has glyphs. The same list goes to both the page and the document,
    // so the two agree.
    if (glyph) diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root));
    auto page = std::make_shared<const PdfPageV4>(root.identity("page"), root, 0, BBox(0, 0, 600, 800),
                                                  BBox(0, 0, 600, 800), BBox(0, 0, 600, 800), 0, blocks,
                                                  std::vector<std::shared_ptr<const PdfImage>>{},
                                                  PageProvenanceV4("text", glyph, 0, "text_layer_only"), diagnostics);
    Doc doc;
    doc.document = std::make_shared<const PdfDocumentIRV4>(PdfSource("play.pdf", 1234),
                                                           std::vector<std::shared_ptr<const PdfPageV4>>{page},
                                                           "text_based", "text_layer_only", diagnostics);
    for (std::size_t bi = 0; bi < lines.size(); ++bi) {
        PdfRecognitionUnit unit{static_cast<std::int64_t>(bi), 0};
        const auto& line = *blocks[bi]->lines[0];
        for (const auto& span : line.spans) {
            auto segment = pdf_segment(*doc.document, 0, blocks[bi]->id, line.id, span->id, span->text_start,
                                       span->text_end);
            // The span's offsets serve directly as view offsets, because the unit's text is the
            // text of this one line.
            unit.mapping.push_back(ViewSlice{span->text_start, span->text_end, segment});
            unit.source_slices.push_back(segment);
            unit.matching_text += span->text;
        }
        doc.units.push_back(std::move(unit));
    }
    return doc;
}

// The cast is unchecked and holds because both builders store nothing but PdfSpanV4 behind the
// base pointers. The indexes are unchecked too, and the reference lasts only as long as something
// keeps the document alive, so call it on a named Doc rather than a temporary.
inline const PdfSpanV4& v4(const Doc& doc, std::size_t line, std::size_t span = 0) {
    return static_cast<const PdfSpanV4&>(*doc.document->pages[0]->blocks[line]->lines[0]->spans[span]);
}

}  // namespace leafmill::pdf::font_fixture
