/*
 * Turns the loose glyphs of a page into text lines and text boxes by comparing each one only with
 * its predecessor. The entry point hands the page to a pass that first reads the children in
 * order, gathering glyphs into working lines and setting other items aside. It then turns each
 * working line into a line object with its annotations, joins that line to the current box or
 * opens a new one, and finally replaces the container's children. Figures go through the same pass
 * recursively when the parameters ask for all texts. The budget is charged along the way.
 */
#include "app/leafmill/pdf/layout_analysis.h"

#include <algorithm>
#include <vector>

#include "app/leafmill/text.h"

namespace leafmill::pdf {
namespace {

using Box = std::array<double, 4>;

double width(const Box& b) { return b[2] - b[0]; }
double height(const Box& b) { return b[3] - b[1]; }
// Signed measure: positive for a shared span, 0 for touching edges, negative for a gap. Spans 0 to
// 10 and 13 to 20 give -3, which hdistance reports as 3.
double hoverlap(const Box& a, const Box& b) { return std::min(a[2], b[2]) - std::max(a[0], b[0]); }
double voverlap(const Box& a, const Box& b) { return std::min(a[3], b[3]) - std::max(a[1], b[1]); }
double hdistance(const Box& a, const Box& b) { return hoverlap(a, b) >= 0 ? 0 : -hoverlap(a, b); }
double vdistance(const Box& a, const Box& b) { return voverlap(a, b) >= 0 ? 0 : -voverlap(a, b); }

Box join(const Box& a, const Box& b) {
    return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

// Two glyphs that continue one horizontal line: they share enough height
// and stand close enough side by side.
bool continues_horizontally(const Box& a, const Box& b, const LayoutParams& p) {
    // Both limits are strict. With heights 10 and 8 and a line_overlap of 0.5 the shared height
    // must exceed 4; with widths 5 and 6 and a char_margin of 2 the gap must stay under 12.
    return voverlap(a, b) >= 0 && std::min(height(a), height(b)) * p.line_overlap < voverlap(a, b) &&
           hdistance(a, b) < std::max(width(a), width(b)) * p.char_margin;
}

// The horizontal test with the axes swapped. While detect_vertical is off it is false for every
// pair, so no line can become vertical.
bool continues_vertically(const Box& a, const Box& b, const LayoutParams& p) {
    return p.detect_vertical && hoverlap(a, b) >= 0 &&
           std::min(width(a), width(b)) * p.line_overlap < hoverlap(a, b) &&
           vdistance(a, b) < std::max(height(a), height(b)) * p.char_margin;
}

std::shared_ptr<LayoutAnno> anno(const char* text) {
    auto a = std::make_shared<LayoutAnno>();
    a->text = text;
    return a;
}

// A line under construction. It is created with its first glyph, so chars is not empty once it is
// in the list, and box stays the union of the glyph boxes.
struct Line {
    std::vector<std::shared_ptr<LayoutChar>> chars;
    bool vertical = false;
    Box box{};
};

std::shared_ptr<LayoutTextLine> make_line(const Line& line, const LayoutParams& p) {
    auto out = std::make_shared<LayoutTextLine>();
    out->vertical = line.vertical;
    out->bbox = line.box;
    for (std::size_t i = 0; i < line.chars.size(); ++i) {
        if (i > 0) {
            const Box& prev = line.chars[i - 1]->bbox;
            const Box& cur = line.chars[i]->bbox;
            // The gap scales with the larger side of the current glyph. For a 6 by 10 glyph and a
            // word_margin of 0.1 it is 1: after a glyph ending at 50, one starting at 51.5 gets a
            // space and one at 50.8 does not. Vertical lines run downwards, so there the previous
            // bottom edge is compared with the current top edge.
            const double gap = p.word_margin * std::max(width(cur), height(cur));
            if (line.vertical ? prev[1] - gap > cur[3] : prev[2] < cur[0] - gap) out->children.push_back(anno(" "));
        }
        out->children.push_back(line.chars[i]);
    }
    out->children.push_back(anno("\n"));
    return out;
}

// Text that cannot be converted is treated as "x", so a line holding it is kept as real text.
bool blank(const Line& line) {
    for (const auto& c : line.chars)
        if (!text::is_blank(text::to_u32_with_surrogates(c->text).value_or(U"x"))) return false;
    return true;
}

// Consecutive lines of one writing direction that stand close above one
// another (or beside one another, vertically) form one box.
bool same_box(const LayoutTextLine& a, const LayoutTextLine& b, const LayoutParams& p) {
    if (a.vertical != b.vertical) return false;
    if (!a.vertical)
        return hoverlap(a.bbox, b.bbox) >= 0 &&
               vdistance(a.bbox, b.bbox) <= std::max(height(a.bbox), height(b.bbox)) * p.line_margin;
    return voverlap(a.bbox, b.bbox) >= 0 &&
           hdistance(a.bbox, b.bbox) <= std::max(width(a.bbox), width(b.bbox)) * p.line_margin;
}

void analyse_container(LayoutContainer& container, const LayoutParams& p, Budget& budget) {
    std::vector<Line> lines;
    std::vector<std::shared_ptr<LayoutItem>> others;
    for (auto& child : container.children) {
        auto ch = std::dynamic_pointer_cast<LayoutChar>(child);
        if (!ch) {
            // The figure is rewritten in place and still joins the other items as one child of
            // this container.
            if (auto* figure = dynamic_cast<LayoutFigure*>(child.get()); figure && p.all_texts)
                analyse_container(*figure, p, budget);
            // Setting an item aside leaves the open line alone, so a glyph after a drawn path can
            // still continue the line from before it.
            others.push_back(child);
            continue;
        }
        if (!lines.empty()) {
            Line& line = lines.back();
            const Box& last = line.chars.back()->bbox;
            const bool h = continues_horizontally(last, ch->bbox, p);
            const bool v = continues_vertically(last, ch->bbox, p);
            // A single glyph has no direction yet, so either test may extend it; from the second
            // glyph on only the line's own direction counts.
            const bool fits = line.chars.size() == 1 ? (h || v) : (line.vertical ? v : h);
            if (fits) {
                // The second glyph fixes the direction, and horizontal wins when both tests hold.
                if (line.chars.size() == 1) line.vertical = !h;
                line.chars.push_back(ch);
                line.box = join(line.box, ch->bbox);
                continue;
            }
        }
        lines.push_back(Line{{ch}, false, ch->bbox});
    }
    std::vector<std::shared_ptr<LayoutItem>> boxes;
    std::vector<std::shared_ptr<LayoutItem>> empties;
    std::shared_ptr<LayoutTextBox> current;
    for (const Line& line : lines) {
        budget.node();
        auto made = make_line(line, p);
        if (blank(line)) {
            // current is left as it was, so the next line with text is still compared with the
            // last one before the blank.
            empties.push_back(made);
            continue;
        }
        // The cast holds because only lines are ever added to a box here; last is null until the
        // first box exists.
        auto* last = current ? static_cast<LayoutTextLine*>(current->children.back().get()) : nullptr;
        if (!last || !same_box(*last, *made, p)) {
            budget.node();
            current = std::make_shared<LayoutTextBox>();
            current->vertical = made->vertical;
            current->bbox = made->bbox;
            boxes.push_back(current);
        } else {
            current->bbox = join(current->bbox, made->bbox);
        }
        current->children.push_back(made);
    }
    // Boxes come first, then other items, then blank lines, each group in its original order.
    container.children = std::move(boxes);
    container.children.insert(container.children.end(), others.begin(), others.end());
    container.children.insert(container.children.end(), empties.begin(), empties.end());
}

}  // namespace

void analyse_layout(LayoutPageRoot& page, const LayoutParams& params, Budget& budget) {
    analyse_container(page, params, budget);
}

}  // namespace leafmill::pdf
