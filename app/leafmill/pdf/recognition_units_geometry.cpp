// Box operations, column tracks, bands and gutters of the recognition units.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace leafmill::pdf::recognition {

double height(const BBox& box) { return box.y1 - box.y0; }

// Throws on an empty list, since no box could stand for the union of nothing; callers have to make
// sure there is at least one.
BBox union_of(const std::vector<BBox>& boxes) {
    if (boxes.empty()) throw std::invalid_argument("union of no boxes");
    BBox out = boxes.front();
    for (const BBox& b : boxes) {
        out.x0 = std::min(out.x0, b.x0);
        out.y0 = std::min(out.y0, b.y0);
        out.x1 = std::max(out.x1, b.x1);
        out.y1 = std::max(out.y1, b.y1);
    }
    return out;
}

// The comparison is strict, so touching edges do not overlap: 0 to 10 and 10 to 20 give 10 > 10,
// which is false. A box of zero width overlaps nothing.
bool overlap_x(const BBox& a, const BBox& b) { return std::min(a.x1, b.x1) > std::max(a.x0, b.x0); }
bool overlap_y(const BBox& a, const BBox& b) { return std::min(a.y1, b.y1) > std::max(a.y0, b.y0); }
bool intersects(const BBox& a, const BBox& b) { return overlap_x(a, b) && overlap_y(a, b); }

// Requires finite edges in the right order. Boxes of zero width or height are valid, so code that
// needs an extent has to test for it.
bool valid_box(const BBox& box) {
    return std::isfinite(box.x0) && std::isfinite(box.y0) && std::isfinite(box.x1) && std::isfinite(box.y1) &&
           box.x0 <= box.x1 && box.y0 <= box.y1;
}

// Compares native spans by content and not by pointer, so fragments built separately from equal
// spans are equal. The sizes are compared first, which keeps the loop inside both lists.
bool operator==(const Fragment& a, const Fragment& b) {
    if (!(a.entries == b.entries && a.box == b.box && a.baseline == b.baseline && a.line_ids == b.line_ids &&
          a.reason == b.reason && a.native.size() == b.native.size()))
        return false;
    // Where a pointer is null the pointers themselves are compared: two nulls are equal, a null
    // and a span are not.
    for (std::size_t i = 0; i < a.native.size(); ++i)
        if (!(a.native[i] && b.native[i] ? *a.native[i] == *b.native[i] : a.native[i] == b.native[i])) return false;
    return true;
}

// Links boxes that follow each other in one column. The left edges are compared against the
// smaller height, the vertical gap against the larger: with heights 10 and 20, the edge tolerance
// scales with 10 and the gap with 20.
bool track_link(const BBox& a, const BBox& b, const GeometryPolicy& policy) {
    // Negative when the boxes overlap vertically. Spans 0 to 10 and 14 to 24 give 4, while 0 to 10
    // and 6 to 16 give -4.
    const double distance = std::max(a.y0, b.y0) - std::min(a.y1, b.y1);
    return overlap_x(a, b) &&
           std::abs(a.x0 - b.x0) <= policy.track_tolerance_height * std::min(height(a), height(b)) &&
           distance <= policy.column_track_gap_height * std::max(height(a), height(b));
}

// Finds the linked pairs without testing all combinations. The gap limit follows the taller box,
// so a linked pair is found at least from that box; it can be listed twice when both reach each
// other. The larger index comes first in a pair.
std::vector<std::pair<std::size_t, std::size_t>> track_links(const std::vector<BBox>& boxes,
                                                             const GeometryPolicy& policy) {
    const std::size_t n = boxes.size();
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t l, std::size_t r) { return boxes[l].y0 < boxes[r].y0; });
    std::vector<double> starts(n), tops(n);
    for (std::size_t k = 0; k < n; ++k) {
        starts[k] = boxes[order[k]].y0;
        // Running maximum of the upper edges in sorted order. It never falls as k grows, which is
        // what allows the backward scan to stop early.
        tops[k] = k ? std::max(tops[k - 1], boxes[order[k]].y1) : boxes[order[k]].y1;
    }
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t p = 0; p < n; ++p) {
        const BBox& box = boxes[p];
        const double reach = policy.column_track_gap_height * height(box);
        std::size_t end = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), box.y1) -
                                                   starts.begin());
        while (end < n && starts[end] - box.y1 <= reach) ++end;
        // Backwards from the highest reachable bottom edge; the running top
        // tells when nothing further down comes within reach.
        for (std::size_t k = end; k-- > 0;) {
            // With a lower edge at 100 and a reach of 15, a running top of 80 ends the scan,
            // because this box and those before it in sorted order end at 80 or lower.
            if (tops[k] < box.y0 && box.y0 - tops[k] > reach) break;
            const std::size_t q = order[k];
            const double y1 = boxes[q].y1;
            // The running top may come from another box, so this one's own upper edge is tested as
            // well, and the box is not paired with itself.
            if (q == p || !(y1 >= box.y0 || box.y0 - y1 <= reach)) continue;
            const std::size_t i = std::max(p, q), j = std::min(p, q);
            if (track_link(boxes[i], boxes[j], policy)) out.emplace_back(i, j);
        }
    }
    return out;
}

// Counts pairs whose left edges line up with a and b respectively, and stops once the policy's
// number is reached. Vertical distance plays no part.
bool track_witnessed(const PdfRecognitionUnit& a, const PdfRecognitionUnit& b,
                     const std::vector<std::pair<PdfRecognitionUnit, PdfRecognitionUnit>>& pairs,
                     const GeometryPolicy& policy) {
    auto aligned = [&](const BBox& x, const BBox& y) {
        return std::abs(x.x0 - y.x0) <= policy.track_tolerance_height * std::min(height(x), height(y));
    };
    std::int64_t witnesses = 0;
    for (const auto& [c, d] : pairs) {
        if (witnesses >= policy.independent_track_witnesses) break;
        // The four units must all differ, so a unit cannot bear witness for itself. For units 3
        // and 4, the pair 4 and 9 is passed over.
        const std::int64_t ids[4] = {a.index, b.index, c.index, d.index};
        bool distinct = true;
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j) distinct = distinct && ids[i] != ids[j];
        if (!distinct) continue;
        if (aligned(a.bbox, c.bbox) && aligned(b.bbox, d.bbox)) ++witnesses;
    }
    return witnesses >= policy.independent_track_witnesses;
}

namespace {

// The column tracks of a page that hold enough fragments, with the box
// enclosing each and the x-range every one of its boxes covers.
struct Candidate {
    std::vector<BBox> boxes;
    BBox extent;
    double right;  // least x1
    double left;   // greatest x0
    bool wide;     // every box of positive width
};

// Joins linked boxes into tracks with a union-find structure and keeps those with enough
// fragments. Boxes need not be linked directly: a chain of links is enough to put them in one
// track.
std::vector<Candidate> candidates(const std::vector<Fragment>& fragments, const GeometryPolicy& policy) {
    const std::size_t n = fragments.size();
    std::vector<std::size_t> parents(n);
    for (std::size_t i = 0; i < n; ++i) parents[i] = i;
    auto root = [&](std::size_t i) {
        while (parents[i] != i) {
            // Points each visited node at its grandparent, which shortens the path for later
            // lookups.
            parents[i] = parents[parents[i]];
            i = parents[i];
        }
        return i;
    };
    std::vector<BBox> boxes;
    boxes.reserve(n);
    for (const Fragment& f : fragments) boxes.push_back(f.box);
    for (const auto& [i, j] : track_links(boxes, policy)) {
        const std::size_t rj = root(j);
        // A link listed twice does no harm, since the second time the root is just made its own
        // parent again.
        parents[root(i)] = rj;
    }
    std::vector<std::vector<BBox>> tracks;
    // Numbers the tracks in the order their first fragment appears, so the result does not depend
    // on the order of the hash map.
    std::unordered_map<std::size_t, std::size_t> slot;
    for (std::size_t k = 0; k < n; ++k) {
        auto [it, fresh] = slot.try_emplace(root(k), tracks.size());
        if (fresh) tracks.emplace_back();
        tracks[it->second].push_back(boxes[k]);
    }
    std::vector<Candidate> out;
    for (auto& track : tracks) {
        if (static_cast<std::int64_t>(track.size()) < policy.min_column_track_fragments) continue;
        Candidate c{track, union_of(track), track.front().x1, track.front().x0, true};
        for (const BBox& b : track) {
            c.right = std::min(c.right, b.x1);
            c.left = std::max(c.left, b.x0);
            c.wide = c.wide && b.x1 > b.x0;
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Tracks i (outer) and j stand beside each other: they share a vertical
// stretch and not every box of one overlaps every box of the other.
bool beside(const Candidate& a, const Candidate& b) {
    if (!overlap_y(a.extent, b.extent)) return false;
    // If the least right edge of each track lies beyond the greatest left edge of the other, all
    // their boxes overlap in x. Boxes 0 to 40 and 0 to 60 against 30 to 90 give 40 > 30 and 90 >
    // 0, so the tracks are not beside each other. Positive width is required because the edge test
    // alone would let a box of zero width pass as overlapping.
    return !(a.wide && b.wide && a.right > b.left && b.right > a.left);
}

}  // namespace

// Gives one band per pair of neighbouring tracks, enclosing both. Bands are not merged, so three
// tracks that all stand beside each other give three bands that may overlap.
std::vector<BBox> column_bands(const std::vector<Fragment>& fragments, const GeometryPolicy& policy) {
    const auto tracks = candidates(fragments, policy);
    std::vector<BBox> out;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (beside(tracks[i], tracks[j])) out.push_back(union_of({tracks[i].extent, tracks[j].extent}));
    return out;
}

std::vector<ColumnGutter> column_gutters(std::int64_t page_index, const std::vector<Fragment>& fragments,
                                         const GeometryPolicy& policy) {
    const auto tracks = candidates(fragments, policy);
    std::vector<ColumnGutter> out;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            if (!beside(tracks[i], tracks[j])) continue;
            // On equal left edges track i is taken as the left one, which keeps the choice fixed.
            const bool in_order = tracks[i].extent.x0 <= tracks[j].extent.x0;
            const Candidate& left = in_order ? tracks[i] : tracks[j];
            const Candidate& right = in_order ? tracks[j] : tracks[i];
            double x0 = left.boxes.front().x1;
            for (const BBox& b : left.boxes) x0 = std::max(x0, b.x1);
            double x1 = right.boxes.front().x0;
            for (const BBox& b : right.boxes) x1 = std::min(x1, b.x0);
            const double y0 = std::max(left.extent.y0, right.extent.y0);
            const double y1 = std::min(left.extent.y1, right.extent.y1);
            // The gutter runs from the furthest right edge of the left track to the nearest left
            // edge of the right one, over the height they share. Tracks at x 0 to 40 and 60 to
            // 100, y 0 to 200 and 50 to 300, give x 40 to 60 and y 50 to 200. Tracks can be beside
            // each other while some of their boxes still overlap; no gutter is reported then.
            if (x1 > x0 && y1 > y0) out.push_back(ColumnGutter{page_index, x0, x1, y0, y1});
        }
    return out;
}

}  // namespace leafmill::pdf::recognition
