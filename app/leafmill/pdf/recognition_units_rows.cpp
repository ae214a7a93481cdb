// The row tests of the recognition units: same row, admitted gaps, unique
// non-adjacent pieces, continuity of failed rows and row components.
#include "app/leafmill/pdf/recognition_units.h"

#include <algorithm>
#include <limits>

namespace leafmill::pdf::recognition {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// All tolerances scale with the shorter of the two heights. With a height ratio of 1.5, heights 10
// and 12 pass because 12 is at most 15. The negated comparisons also turn NaN into a refusal.
bool same_row(const Fragment& a, const Fragment& b) {
    const double h = std::min(height(a.box), height(b.box));
    if (!a.baseline || !b.baseline || !(h > 0)) return false;
    if (!(std::abs(*a.baseline - *b.baseline) <= P.baseline_height * h)) return false;
    if (!(std::min(a.box.y1, b.box.y1) - std::max(a.box.y0, b.box.y0) >= P.vertical_overlap * h)) return false;
    return std::max(height(a.box), height(b.box)) <= P.height_ratio * h;
}

}  // namespace

// Wraps one span as a fragment without ledger entries, so the row tests can treat spans and
// fragments alike. A span without an origin gets no baseline and fails same_row; one without a box
// borrows the fallback.
Fragment span_geometry(const std::shared_ptr<const PdfSpan>& span, const std::string& line_id, const BBox& fallback) {
    std::optional<double> baseline;
    if (span->origin) baseline = span->origin->y;
    return Fragment{{}, span->bbox.value_or(fallback), baseline, {span}, {line_id}};
}

// Tells whether all fragments pairwise share one row. None or one does so trivially, and from
// three on a sorted sweep replaces the comparison of each pair.
bool same_rows(const std::vector<Fragment>& fragments) {
    const std::size_t n = fragments.size();
    if (n < 2) return true;
    if (n == 2) return same_row(fragments[0], fragments[1]);
    std::vector<double> heights;
    for (const Fragment& f : fragments) heights.push_back(height(f.box));
    const double shortest = *std::min_element(heights.begin(), heights.end());
    if (!(shortest > 0)) return false;
    // Comparing the tallest with the shortest settles the height ratio for every pair at once.
    if (!(*std::max_element(heights.begin(), heights.end()) <= P.height_ratio * shortest)) return false;
    for (const Fragment& f : fragments)
        if (!f.baseline) return false;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Tallest first, because a pair is judged by its shorter height: when a fragment is measured,
    // those already seen are at least as tall.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t l, std::size_t r) { return heights[l] > heights[r]; });
    // Each fragment is measured, with its own height's tolerances, against
    // the extremes of every fragment at least as tall: the answer of testing
    // every pair.
    double high = -std::numeric_limits<double>::infinity(), low = std::numeric_limits<double>::infinity();
    double high_y0 = -std::numeric_limits<double>::infinity(), low_y1 = std::numeric_limits<double>::infinity();
    for (std::size_t start = 0; start < n;) {
        const double h = heights[order[start]];
        std::size_t end = start;
        // Fragments of equal height must all enter the extremes before any of them is tested, or
        // ties would miss each other. For heights 12, 10, 10 the first pass holds one fragment and
        // the second all three.
        for (; end < n && heights[order[end]] == h; ++end) {
            const Fragment& f = fragments[order[end]];
            high = std::max(high, *f.baseline);
            low = std::min(low, *f.baseline);
            high_y0 = std::max(high_y0, f.box.y0);
            low_y1 = std::min(low_y1, f.box.y1);
        }
        const double offset = P.baseline_height * h, overlap = P.vertical_overlap * h;
        for (std::size_t k = start; k < end; ++k) {
            const Fragment& f = fragments[order[k]];
            // The extremes stand in for the worst partner: the highest and lowest baseline, the
            // highest bottom edge and the lowest top edge.
            if (high - *f.baseline > offset || *f.baseline - low > offset || f.box.y1 - high_y0 < overlap ||
                low_y1 - f.box.y0 < overlap)
                return false;
        }
        start = end;
    }
    return true;
}

// Expects a to the left of b. With a ending at 100, b starting at 103, heights 10 and 12 and a
// limit of 0.5, the gap of 3 is within 5. If b started at 98, the gap of -2 would need evidence
// from the two spans that meet.
bool gap_allowed(const Fragment& a, const Fragment& b, double limit, const std::vector<SpacingSample>& samples,
                 const std::vector<std::string>& excluded) {
    const double gap = b.box.x0 - a.box.x1;
    if (gap >= 0) return gap <= limit * std::min(height(a.box), height(b.box));
    // An overlap is judged by evidence alone, never by the limit.
    geometry_assert(!a.native.empty() && !b.native.empty());
    return negative_gap_evidence(*a.native.back(), *b.native.front(), samples, excluded).has_value();
}

// Checks that no piece reaches past the start of a piece two or more places later, beyond the
// touching tolerance. Direct neighbours are left to gap_allowed.
bool unique_nonadjacent(const std::vector<Fragment>& pieces) {
    const std::size_t n = pieces.size();
    if (n < 3) return true;
    std::vector<double> tolerances(n), after(n), before(n);
    for (std::size_t k = 0; k < n; ++k) tolerances[k] = touching_tolerance(height(pieces[k].box));
    after[n - 1] = pieces[n - 1].box.x0;
    // after[k] is the leftmost start from k to the end, and before[k] the rightmost end up to k.
    // They let each piece be tested against all distant ones in a single step.
    for (std::size_t k = n - 1; k-- > 0;) after[k] = std::min(after[k + 1], pieces[k].box.x0);
    before[0] = pieces[0].box.x1;
    for (std::size_t k = 1; k < n; ++k) before[k] = std::max(before[k - 1], pieces[k].box.x1);
    for (std::size_t i = 0; i + 2 < n; ++i)
        if (pieces[i].box.x1 - after[i + 2] > tolerances[i]) return false;
    // Repeats the test from the later piece's side, since each has its own tolerance. A pair must
    // satisfy both, which amounts to the smaller one.
    for (std::size_t j = 2; j < n; ++j)
        if (before[j - 2] - pieces[j].box.x0 > tolerances[j]) return false;
    return true;
}

// Decides whether a row that failed as ambiguous still reads as one unbroken run. Unlike
// gap_allowed it tolerates overlaps between members, but not a gap wider than touching. Members
// must come sorted from left to right, as assemble leaves them.
bool continuous_failed_row(const std::vector<Fragment>& members) {
    for (const Fragment& m : members)
        if (m.reason) return false;
    std::vector<Fragment> spans;
    for (const Fragment& m : members)
        for (const auto& span : m.native) spans.push_back(span_geometry(span, m.line_ids.front(), m.box));
    if (!same_rows(spans)) return false;
    for (std::size_t k = 1; k < spans.size(); ++k) {
        const PdfSpan& a = *spans[k - 1].native.front();
        const PdfSpan& b = *spans[k].native.front();
        // Origins must move strictly right while glyph ordinals run on without a jump, so drawing
        // order and visual order agree.
        if (!a.origin || !b.origin || !(a.origin->x < b.origin->x)) return false;
        geometry_assert(!a.glyph_ordinals.empty() && !b.glyph_ordinals.empty());
        if (b.glyph_ordinals.front() != a.glyph_ordinals.back() + 1) return false;
    }
    // The caller never builds an empty row.
    geometry_assert(!members.empty());
    // The furthest right edge so far, not that of the last member. With members at 0 to 50, 10 to
    // 20 and 52 to 60, the last gap is 2 and not 32.
    double right_edge = members.front().box.x1;
    for (std::size_t k = 1; k < members.size(); ++k) {
        const BBox& left = members[k - 1].box;
        const BBox& right = members[k].box;
        if (!(left.x0 < right.x0)) return false;
        if (right.x0 - right_edge > touching_tolerance(std::min(height(left), height(right)))) return false;
        right_edge = std::max(right_edge, right.x1);
    }
    return true;
}

// Groups fragments whose vertical extents overlap, directly or through others. Extents 0 to 10, 8
// to 18 and 16 to 26 form one group although the first and third do not meet. The result holds
// indices into fragments.
std::vector<std::vector<std::size_t>> components(const std::vector<Fragment>& fragments) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < fragments.size(); ++i)
        if (fragments[i].box.y1 > fragments[i].box.y0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t l, std::size_t r) { return fragments[l].box.y0 < fragments[r].box.y0; });
    std::vector<std::vector<std::size_t>> groups;
    double top = 0;
    for (std::size_t i : order) {
        const BBox& box = fragments[i].box;
        // The comparison is strict, so a fragment starting exactly at top opens a new group. The
        // maximum keeps a low fragment from shrinking the reach of a tall one.
        if (!groups.empty() && box.y0 < top) {
            groups.back().push_back(i);
            top = std::max(top, box.y1);
        } else {
            groups.push_back({i});
            top = box.y1;
        }
    }
    // Restores fragment order within each group, which the sweep had replaced by height on the
    // page. The later sort by first index relies on it.
    for (auto& g : groups) std::sort(g.begin(), g.end());
    // Flat fragments stand alone.
    for (std::size_t i = 0; i < fragments.size(); ++i)
        if (!(fragments[i].box.y1 > fragments[i].box.y0)) groups.push_back({i});
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& l, const auto& r) { return l.front() < r.front(); });
    return groups;
}

}  // namespace leafmill::pdf::recognition
