#pragma once
// A small valid page of any model revision, and copies of it with one
// element changed, for the validation tables.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leafmill/pdf/document_ir.h"

namespace leafmill::pdf::testing {

// The revision's span from the base span and the span's position.
using SpanMaker = std::function<std::shared_ptr<const PdfSpan>(PdfSpan base)>;

// The texts of the spans of each line of each block.
using Layout = std::vector<std::vector<std::vector<std::u32string>>>;

inline const Layout& sample_layout() {
    // Block 0: a 7-code-point line of spans (0, 3) and (3, 7), and a line
    // opening with a character outside the Basic Multilingual Plane;
    // block 1: one line.
    static const Layout layout = {{{U"abc", U"defg"}, {U"\U0001D11Ex"}}, {{U"Hi"}}};
    return layout;
}

inline BBox span_box(std::size_t li, std::size_t si) {
    const double x = 10.0 * static_cast<double>(si), y = 100.0 - 20.0 * static_cast<double>(li);
    return BBox(x, y, x + 9, y + 10);
}

// Blocks of a page whose spans tile their lines, whose glyph ordinals run
// through the page and whose boxes are the unions of their children.
inline std::vector<std::shared_ptr<const PdfTextBlock>> make_blocks(const PdfSourceLocator& root, const Layout& layout,
                                                                    const SpanMaker& make_span,
                                                                    std::int64_t& glyphs) {
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks;
    for (std::size_t bi = 0; bi < layout.size(); ++bi) {
        auto bl = root.child(static_cast<std::int64_t>(bi));
        std::vector<std::shared_ptr<const PdfLine>> lines;
        std::optional<BBox> block_box;
        for (std::size_t li = 0; li < layout[bi].size(); ++li) {
            auto ll = bl.child(static_cast<std::int64_t>(li));
            std::u32string text;
            std::vector<std::shared_ptr<const PdfSpan>> spans;
            std::optional<BBox> line_box;
            for (std::size_t si = 0; si < layout[bi][li].size(); ++si) {
                auto sl = ll.child(static_cast<std::int64_t>(si));
                const auto& t = layout[bi][li][si];
                std::vector<std::int64_t> ordinals;
                for (std::size_t g = 0; g < t.size(); ++g) ordinals.push_back(glyphs++);
                BBox box = span_box(li, si);
                auto start = static_cast<std::int64_t>(text.size());
                text += t;
                spans.push_back(make_span(PdfSpan(sl.identity("span"), sl, t, start,
                                                  static_cast<std::int64_t>(text.size()), box, Point(box.x0, box.y0 + 2),
                                                  Matrix{12, 0, 0, 12, box.x0, box.y0 + 2}, std::string("Times-Bold"),
                                                  12.0, ordinals, "native_text")));
                line_box = line_box ? BBox(std::min(line_box->x0, box.x0), std::min(line_box->y0, box.y0),
                                           std::max(line_box->x1, box.x1), std::max(line_box->y1, box.y1))
                                    : box;
            }
            lines.push_back(std::make_shared<const PdfLine>(ll.identity("line"), ll, static_cast<std::int64_t>(li),
                                                            *line_box, "horizontal", text, spans));
            const BBox& lb = *line_box;
            block_box = block_box ? BBox(std::min(block_box->x0, lb.x0), std::min(block_box->y0, lb.y0),
                                         std::max(block_box->x1, lb.x1), std::max(block_box->y1, lb.y1))
                                  : lb;
        }
        blocks.push_back(std::make_shared<const PdfTextBlock>(bl.identity("block"), bl, static_cast<std::int64_t>(bi),
                                                              *block_box, lines));
    }
    return blocks;
}

inline std::shared_ptr<const PdfImage> make_image(const PdfSourceLocator& root, std::size_t blocks, std::size_t ii) {
    auto il = root.child(static_cast<std::int64_t>(blocks + ii));
    return std::make_shared<const PdfImage>(il.identity("image"), il, BBox(200, 200, 300, 260), 640, 480, 31);
}

// Copies of a page (any revision) with one element changed.
template <class Page>
Page with_block(const Page& page, std::size_t bi, const std::function<void(PdfTextBlock&)>& change) {
    Page out = page;
    PdfTextBlock block = *page.blocks.at(bi);
    change(block);
    out.blocks[bi] = std::make_shared<const PdfTextBlock>(std::move(block));
    return out;
}

template <class Page>
Page with_line(const Page& page, std::size_t bi, std::size_t li, const std::function<void(PdfLine&)>& change) {
    return with_block(page, bi, [&](PdfTextBlock& block) {
        PdfLine line = *block.lines.at(li);
        change(line);
        block.lines[li] = std::make_shared<const PdfLine>(std::move(line));
    });
}

template <class Span, class Page>
Page with_span(const Page& page, std::size_t bi, std::size_t li, std::size_t si,
               const std::function<void(Span&)>& change) {
    return with_line(page, bi, li, [&](PdfLine& line) {
        Span span = dynamic_cast<const Span&>(*line.spans.at(si));
        change(span);
        line.spans[si] = std::make_shared<const Span>(std::move(span));
    });
}

template <class Page>
Page with_image(const Page& page, std::size_t ii, const std::function<void(PdfImage&)>& change) {
    Page out = page;
    PdfImage image = *page.images.at(ii);
    change(image);
    out.images[ii] = std::make_shared<const PdfImage>(std::move(image));
    return out;
}

// The message of the validation error `check` raises, or "" when it passes.
inline std::string outcome(const std::function<void()>& check) {
    try {
        check();
    } catch (const PdfValidationError& e) {
        return e.what();
    }
    return "";
}

}  // namespace leafmill::pdf::testing
