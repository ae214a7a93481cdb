/*
 * Turns literal boxes, texts and glyph ordinals into the spans, lines, rows, pages and documents
 * that the row steps work on. v4span fills in what a SpanSpec leaves open and make_line joins
 * spans; from there two paths lead on. doc_page and make_doc build the constant document that
 * build_pages and analyse read, while make_row and make_page skip that stage and give rows and
 * pages which the later steps mark in place. Nothing here checks that the values agree with each
 * other, so a test must keep its boxes, texts and ordinals consistent itself.
 */
#pragma once
// Hand-made spans, lines, rows and pages for the geometric-row steps.
#include "app/leafmill/pdf/geometric_rows.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace leafmill::pdf::testing {

// Each call makes a new object: two spans with the default font have equal font data but different
// pointers.
inline std::shared_ptr<const FontResource> test_font(std::int64_t object_number = 7,
                                                     std::vector<std::int64_t> scope = {},
                                                     std::string name = "F1") {
    return std::make_shared<const FontResource>(std::move(scope), std::move(name), object_number, 0, "Serif", 12.0);
}

// Tests fill this with designated initialisers, which must follow the order of the fields, so
// moving a field breaks its callers.
struct SpanSpec {
    std::string id;
    std::u32string text = U"x";
    // Set to nullopt, the span has no box and, unless an origin is given, no origin either.
    std::optional<BBox> box = BBox(0, 0, 10, 10);
    // Positions in the page's drawing order. Empty means that no glyph stands behind the text.
    std::vector<std::int64_t> ordinals = {};
    std::optional<Point> origin = std::nullopt;  // default: (box x0, box y0 + 2)
    std::optional<Matrix> matrix = std::nullopt;  // default: upright, size 10
    std::string provenance = "native_text";
    std::int64_t writing_mode = 0;
    std::shared_ptr<const FontResource> font = nullptr;
    std::optional<std::string> font_name = std::string("Serif");
    std::optional<double> font_size = 10.0;
};

inline std::shared_ptr<const PdfSpanV4> v4span(const SpanSpec& s) {
    const BBox b = s.box.value_or(BBox());
    const Point origin = s.origin.value_or(Point(b.x0, b.y0 + 2));
    // The default moves with the origin: (0, 2) gives {10, 0, 0, 10, 0, 2}. A matrix given by the
    // test is taken as it is, even if its offset differs from the origin.
    const Matrix matrix = s.matrix.value_or(Matrix{10, 0, 0, 10, origin.x, origin.y});
    // The text range runs from 0 to the number of code points. The origin is passed on only if the
    // test gave one or there is a box to derive it from.
    PdfSpan base(s.id, PdfSourceLocator(0, 1), s.text, 0, static_cast<std::int64_t>(s.text.size()), s.box,
                 s.origin || s.box ? std::optional<Point>(origin) : std::nullopt, matrix, s.font_name, s.font_size,
                 s.ordinals, s.provenance);
    return std::make_shared<const PdfSpanV4>(std::move(base), s.font ? s.font : test_font(), s.writing_mode);
}

inline std::shared_ptr<const PdfLine> make_line(const std::string& id,
                                                std::vector<std::shared_ptr<const PdfSpan>> spans,
                                                std::string writing_mode = "horizontal",
                                                std::optional<BBox> box = std::nullopt) {
    std::u32string text;
    // Stays empty until the first span with a box, so spans without one do not pull the line's box
    // towards 0.
    std::optional<BBox> u;
    for (const auto& s : spans) {
        text += s->text;
        if (s->bbox)
            u = u ? BBox(std::min(u->x0, s->bbox->x0), std::min(u->y0, s->bbox->y0), std::max(u->x1, s->bbox->x1),
                         std::max(u->y1, s->bbox->y1))
                  : *s->bbox;
    }
    // A box given by the caller wins over the union; with neither, the line gets an empty box.
    return std::make_shared<const PdfLine>(id, PdfSourceLocator(0, 1), 0, box.value_or(u.value_or(BBox())),
                                           std::move(writing_mode), text, std::move(spans));
}

// A row with the given box, centre and height from it, and text.
inline geometric_rows::RowPtr make_row(std::int64_t page, std::int64_t ordinal, BBox box, std::u32string text = U"",
                                       std::vector<std::shared_ptr<const PdfSpan>> spans = {},
                                       std::vector<std::string> lines = {}) {
    auto row = std::make_shared<geometric_rows::Row>(page, ordinal, std::move(spans), std::move(lines));
    row->x0 = box.x0;
    row->y0 = box.y0;
    row->x1 = box.x1;
    row->y1 = box.y1;
    // Taken from the whole box, unlike in build_pages, where the first grouping span sets centre
    // and height.
    row->centre = (box.y0 + box.y1) / 2;
    row->h = box.y1 - box.y0;
    row->text = std::move(text);
    return row;
}

inline geometric_rows::PagePtr make_page(std::int64_t ordinal, std::vector<geometric_rows::RowPtr> rows,
                                         std::vector<BBox> images = {},
                                         std::pair<double, double> size = {600.0, 800.0},
                                         std::map<std::string, std::shared_ptr<const PdfLine>> lines = {}) {
    // The page's spans, its white-space and line-feed lists and its line addresses start empty. A
    // test whose step reads the spans must set them afterwards.
    return std::make_shared<geometric_rows::Page>(ordinal, size, std::move(rows),
                                                  std::vector<std::shared_ptr<const PdfSpan>>{}, std::move(images),
                                                  std::vector<std::string>{}, std::vector<std::string>{},
                                                  std::vector<std::int64_t>{},
                                                  std::map<std::string, std::array<std::int64_t, 3>>{},
                                                  std::move(lines));
}

inline std::shared_ptr<const PdfPageV4> doc_page(std::int64_t ordinal,
                                                 std::vector<std::vector<std::shared_ptr<const PdfLine>>> blocks,
                                                 std::vector<BBox> images = {}, BBox box = BBox(0, 0, 600, 800)) {
    // The one box given serves as every page box and as the box of each block, so blocks do not
    // show where their lines stand.
    PdfSourceLocator root(ordinal, ordinal + 10);
    std::vector<std::shared_ptr<const PdfTextBlock>> out;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        out.push_back(std::make_shared<const PdfTextBlock>("b" + std::to_string(i), root,
                                                           static_cast<std::int64_t>(i), box, std::move(blocks[i])));
    std::vector<std::shared_ptr<const PdfImage>> imgs;
    for (std::size_t i = 0; i < images.size(); ++i)
        imgs.push_back(std::make_shared<const PdfImage>("i" + std::to_string(i), root, images[i], 10, 10, 1));
    return std::make_shared<const PdfPageV4>("p" + std::to_string(ordinal), root, ordinal, box, box, box, 0,
                                             std::move(out), std::move(imgs),
                                             PageProvenanceV4("text", 0, 0, "text_layer_only"),
                                             std::vector<std::shared_ptr<const PdfDiagnostic>>{});
}

inline std::shared_ptr<const PdfDocumentIRV4> make_doc(std::vector<std::shared_ptr<const PdfPageV4>> pages) {
    return std::make_shared<const PdfDocumentIRV4>(PdfSource("play.pdf", 1), std::move(pages), "text_based",
                                                   "text_layer_only",
                                                   std::vector<std::shared_ptr<const PdfDiagnostic>>{});
}

}  // namespace leafmill::pdf::testing
