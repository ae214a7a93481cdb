// Text set apart from a page's body: isolated vertical fragments and
// margin-label observations.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace leafmill::pdf::recognition {
namespace {

// Accepts a span only when its matrix writes close to the vertical axis. The determinant must be
// positive, so mirrored or collapsed matrices fail, and b == 0 (purely horizontal writing) is
// refused outright. For a matrix starting 0, 12, -12, 0 the determinant is 144 and theta is 0
// degrees.
bool vertical_span(const PdfSpan& span, const GeometryPolicy& policy) {
    if (!span.matrix || !span.bbox || !span.origin) return false;
    // A NaN or infinity in any entry disqualifies the span, even in e and f, which the angle does
    // not use.
    for (double v : *span.matrix)
        if (!std::isfinite(v)) return false;
    const auto [a, b, c, d, e, f] = *span.matrix;
    (void)e;
    (void)f;
    if (!(a * d - b * c > 0) || b == 0) return false;
    // The angle between the writing direction and the vertical axis, either way along it.
    const double theta = std::abs(std::atan2(std::abs(a), std::abs(b)) * 180.0 / std::numbers::pi);
    return theta <= policy.direction_degrees;
}

// Every native span has to be vertical. The empty check matters because the loop alone would call
// a fragment without spans vertical.
bool vertical(const Fragment& fragment, const GeometryPolicy& policy) {
    if (fragment.native.empty()) return false;
    for (const auto& span : fragment.native)
        if (!vertical_span(*span, policy)) return false;
    return true;
}

bool crosses_image(const PdfPageV4& page, const BBox& box) {
    for (const auto& image : page.images)
        if (intersects(image->bbox, box)) return true;
    return false;
}

}  // namespace

// Returns, in ascending order, the indices of vertical fragments that stand clear of the
// horizontal text beside them. Neighbours are the non-vertical fragments sharing some of the
// vertical extent, so two vertical fragments side by side do not hold each other back.
std::vector<std::size_t> isolated_vertical_fragments(const PdfPageV4& page, const std::vector<Fragment>& fragments,
                                                     const GeometryPolicy& policy) {
    std::vector<bool> is_vertical(fragments.size());
    for (std::size_t i = 0; i < fragments.size(); ++i) is_vertical[i] = vertical(fragments[i], policy);
    std::vector<std::size_t> out;
    for (std::size_t v = 0; v < fragments.size(); ++v) {
        if (!is_vertical[v]) continue;
        const BBox& box = fragments[v].box;
        std::vector<BBox> neighbours;
        for (std::size_t i = 0; i < fragments.size(); ++i)
            if (!is_vertical[i] && overlap_y(fragments[i].box, box)) neighbours.push_back(fragments[i].box);
        // With no horizontal text at the same height there is no gap to measure, and the fragment
        // counts as isolated without an image check.
        if (neighbours.empty()) {
            out.push_back(v);
            continue;
        }
        const BBox envelope = union_of(neighbours);
        double lowest = height(neighbours.front());
        for (const BBox& n : neighbours) lowest = std::min(lowest, height(n));
        // The gap scales with the larger of the fragment's shorter side and the lowest neighbour's
        // height. A box 10 wide and 80 high beside rows 12 and 14 high gives max(min(10, 80), 12)
        // = 12.
        const double h = std::max(std::min(box.x1 - box.x0, height(box)), lowest);
        // A zero height would shrink the required gap to nothing, so such a fragment is not
        // reported.
        if (h <= 0) continue;
        const double g = policy.isolated_vertical_gap_height * h;
        BBox gutter;
        // The fragment must lie wholly to one side of the envelope of all neighbours. One standing
        // between two columns falls inside that envelope and is skipped, however wide the space
        // around it.
        if (box.x0 > envelope.x1 + g) gutter = BBox(envelope.x1, box.y0, box.x0, box.y1);
        else if (envelope.x0 > box.x1 + g) gutter = BBox(box.x1, box.y0, envelope.x0, box.y1);
        else continue;
        if (!crosses_image(page, gutter)) out.push_back(v);
    }
    return out;
}

// Looks for a single narrow label per page side, set off from the other text and flanked by body
// rows above and below. Isolated vertical fragments are removed first, so they neither become
// candidates nor widen the envelope.
std::vector<MarginObservation> margin_observations(const PdfPageV4& page, const std::vector<Fragment>& fragments,
                                                   const GeometryPolicy& policy) {
    const auto isolated = isolated_vertical_fragments(page, fragments, policy);
    std::vector<bool> remaining(fragments.size(), true);
    for (std::size_t i : isolated) remaining[i] = false;
    // Counts how many times each line id occurs across all fragments, isolated ones included. A
    // line split over two fragments has a count of 2, which keeps both pieces out of whole.
    std::unordered_map<std::string, std::int64_t> line_counts;
    for (const Fragment& f : fragments)
        for (const std::string& id : f.line_ids) ++line_counts[id];
    std::vector<std::size_t> whole;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const Fragment& f = fragments[i];
        if (!remaining[i] || f.reason || f.native.empty()) continue;
        if (std::all_of(f.line_ids.begin(), f.line_ids.end(), [&](const std::string& id) { return line_counts[id] == 1; }))
            whole.push_back(i);
    }

    const BBox& p = page.bbox;
    const double page_width = p.x1 - p.x0;
    std::vector<MarginObservation> recorded;
    for (std::size_t candidate : whole) {
        const Fragment& f = fragments[candidate];
        const BBox& box = f.box;
        const double h = height(box);
        // The label may be only so wide for its height, and a flat box is dropped because the
        // later gap is a multiple of h.
        if (h <= 0 || box.x1 - box.x0 > policy.margin_max_width_height * h) continue;
        if (!(p.x0 <= box.x0 && box.x0 <= box.x1 && box.x1 <= p.x1 && p.y0 <= box.y0 && box.y0 <= box.y1 &&
              box.y1 <= p.y1))
            continue;
        // The label has to fit entirely in the outer strip. On a page from 0 to 600 with a
        // fraction of 0.1, a left label ends at 60 or before and a right label starts at 540 or
        // after.
        const bool in_left = box.x1 <= p.x0 + policy.margin_outer_fraction * page_width;
        const bool in_right = box.x0 >= p.x1 - policy.margin_outer_fraction * page_width;
        if (!in_left && !in_right) continue;
        std::vector<BBox> others;
        // Uses remaining and not whole, so fragments with a reason or a split line still push the
        // envelope outwards and can block a label.
        for (std::size_t i = 0; i < fragments.size(); ++i)
            if (remaining[i] && i != candidate) others.push_back(fragments[i].box);
        if (others.empty()) continue;
        const BBox envelope = union_of(others);
        const double gap = policy.margin_gap_height * h;
        std::string side;
        BBox gutter;
        if (in_left && envelope.x0 - box.x1 >= gap) {
            side = "left";
            // The gutter runs the full height of the page, so an image anywhere between label and
            // text rules the label out, not just one beside it.
            gutter = BBox(box.x1, p.y0, envelope.x0, p.y1);
        } else if (in_right && box.x0 - envelope.x1 >= gap) {
            side = "right";
            gutter = BBox(envelope.x1, p.y0, box.x0, p.y1);
        } else {
            continue;
        }
        if (crosses_image(page, box) || crosses_image(page, gutter)) continue;
        std::int64_t body = 0, above = 0, below = 0;
        for (std::size_t i : whole) {
            if (i == candidate) continue;
            const BBox& row = fragments[i].box;
            if (row.x1 - row.x0 < policy.margin_body_width_height * height(row)) continue;
            ++body;
            // A row level with the label adds to body but to neither flank. For a label from 300
            // to 312, a row at 320 to 332 is above and one at 280 to 292 is below.
            if (row.y0 >= box.y1) ++above;
            if (row.y1 <= box.y0) ++below;
        }
        if (body < policy.margin_min_body_rows || above < policy.margin_min_flanking_rows ||
            below < policy.margin_min_flanking_rows)
            continue;
        recorded.push_back(MarginObservation{page.ordinal, side, f.line_ids, box, gutter, p});
    }
    // A side with two or more observations loses all of them, since no one label stands out. Two
    // on the left and one on the right leave just the right one.
    std::vector<MarginObservation> out;
    for (const MarginObservation& o : recorded)
        if (std::count_if(recorded.begin(), recorded.end(), [&](const MarginObservation& r) { return r.side == o.side; }) == 1)
            out.push_back(o);
    return out;
}

}  // namespace leafmill::pdf::recognition
