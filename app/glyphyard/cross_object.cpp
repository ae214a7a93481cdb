/*
 * Works by elimination: prove_opaque_chain goes from the adjacency verdict through fill and clip
 * to the trace events between the two shows, and the first condition that does not hold ends it
 * with an empty list. States that the adjacency verdict should already exclude throw
 * std::logic_error instead. prove is the same test with the width bound required, and nothing is
 * kept between calls.
 */
#include "app/glyphyard/cross_object.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "app/glyphyard/graphics_state.h"
#include "app/glyphyard/overlap_policy.h"
#include "app/glyphyard/visual_adjacency.h"

namespace glyphyard::cross_object {

namespace {

constexpr std::int64_t OP_BT = 1, OP_ET = 2;

// Operators that set state without showing text, painting, moving the text
// position relatively or changing the transformation.
bool allowed(std::int64_t op) {
    // A code that is not listed ends the proof, so a new operator stays excluded until it is added
    // here.
    switch (op) {
    case 1: case 2: case 3: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
    case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 40: case 43:
        return true;
    default:
        return false;
    }
}

// The tuple refers to the fields of p, so it must not outlive that position.
auto text_state(const evidence::Position& p) {
    return std::tie(p.render, p.size, p.scale, p.char_gap, p.word_gap, p.rise);
}

// The outline lies inside the clip with more than the tolerance to spare.
bool inside_clip(const std::vector<double>& box, const std::vector<double>& clip) {
    double largest = 0;
    for (double v : box) largest = std::max(largest, overlap_policy::ulp32(v));
    for (double v : clip) largest = std::max(largest, overlap_policy::ulp32(v));
    // The 1e-05 floor keeps a margin even for tiny coordinates. A box whose left edge is 10 under
    // a clip starting at 10 fails, because touching the clip is not enough.
    const double tol = std::max(4 * largest, 1e-05);
    return !(box.at(0) <= clip.at(0) + tol || box.at(1) <= clip.at(1) + tol || box.at(2) >= clip.at(2) - tol ||
             box.at(3) >= clip.at(3) - tol);
}

}  // namespace

std::vector<std::int64_t> prove_opaque_chain(const evidence::Page* page, const evidence::Glyph& a,
                                             const evidence::Glyph& b, bool require_existing_width) {
    if (!page || !page->graphics_blockers.empty()) return {};
    const auto pair = visual_adjacency::inspect(*page, a, b);
    if (pair.status != "separated_hulls_hypothesis") return {};
    if (require_existing_width && !pair.within_existing_width_bound) return {};

    const auto& x = a.graphics;
    const auto& y = b.graphics;
    if (!graphics_state::opaque_fill(x) || !graphics_state::opaque_fill(y)) return {};
    if (x->clip != y->clip || x->fill != y->fill || x->depth != y->depth) return {};
    if (!a.outline || !b.outline || !a.position_event || !b.position_event)
        throw std::logic_error("adjacency hypothesis without outlines or position events");
    for (const auto* g : {&a, &b})
        if (!inside_clip(g->outline->page_bounds, x->clip)) return {};

    const std::int64_t ia = *a.position_event, ib = *b.position_event;
    const auto n = static_cast<std::int64_t>(page->positioning.size());
    // Checked before the iterators are formed, since both indices reach straight into the trace.
    // Shows at events 5 and 69 pass, while 5 and 70 throw.
    if (!(0 <= ia && ia < ib && ib < n && ib - ia <= 64))
        throw std::logic_error("adjacency hypothesis with events out of range");
    const auto first = page->positioning.begin() + ia;
    const auto last = page->positioning.begin() + ib;
    const auto& left = *first;
    const auto& right = *last;
    if (left.scope != right.scope || left.binding != right.binding || left.ctm != right.ctm) return {};
    if (text_state(left) != text_state(right) || left.rise != 0) return {};

    std::vector<std::int64_t> boundary;
    for (auto it = first + 1; it != last; ++it)
        if (it->op == OP_BT || it->op == OP_ET) boundary.push_back(it->op);
    // Two shows in one text object leave this list empty, and a further text object between them
    // makes it four long; both end the proof.
    if (boundary != std::vector<std::int64_t>{OP_ET, OP_BT}) return {};
    for (auto it = first + 1; it != last; ++it)
        if (!allowed(it->op) || it->glyph_count != 0) return {};

    std::vector<std::int64_t> ids;
    // Both shows are included, so shows at events 5 and 8 give four ids.
    for (auto it = first; it <= last; ++it) ids.push_back(it->id);
    return ids;
}

std::vector<std::int64_t> prove(const evidence::Page* page, const evidence::Glyph& a, const evidence::Glyph& b) {
    return prove_opaque_chain(page, a, b, true);
}

}  // namespace glyphyard::cross_object
