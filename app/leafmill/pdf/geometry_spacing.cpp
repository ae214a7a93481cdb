/*
 * Measures the gaps between neighbouring spans and decides when two overlapping spans may still be
 * joined. observe_pair turns a pair of single glyphs into a gap sample relative to their height;
 * samples of this kind are what negative_gap_evidence takes to judge an overlap. It tries its
 * proofs in a fixed order, first those that need nothing but the pair itself, then the one that
 * compares the pair with samples around it. Nothing is kept between calls, so a result depends on
 * the spans, the samples passed in and the policy.
 */
#include "app/leafmill/pdf/geometry_spacing.h"
#include "app/leafmill/numeric.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace leafmill::pdf {
namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;

// Gives null for a span that is not a PdfSpanV4; callers take that as "no evidence", not as an
// error.
const PdfSpanV4* v4(const PdfSpan& span) { return dynamic_cast<const PdfSpanV4*>(&span); }

double height(const BBox& box) { return box.y1 - box.y0; }

// Compares fonts by content, so two separately loaded but equal resources match. Two absent fonts
// are equal, an absent and a present one are not.
bool same_font(const std::shared_ptr<const FontResource>& a, const std::shared_ptr<const FontResource>& b) {
    return a && b ? *a == *b : a == b;
}

// Leaves out the translation, so glyphs set in the same size and slant compare equal wherever they
// stand.
std::array<double, 4> linear(const Matrix& m) { return {m[0], m[1], m[2], m[3]}; }

// The extent of a single glyph on its baseline once its shear is taken
// out; an unsheared span keeps its box extent.
std::optional<std::pair<double, double>> baseline_interval(const PdfSpan& span) {
    const PdfSpanV4* s = v4(span);
    if (!s || s->native_writing_mode != 0) return std::nullopt;
    if (!span.bbox || !span.origin || !span.matrix || span.glyph_ordinals.empty()) return std::nullopt;
    const auto [a, b, c, d, e, f] = *span.matrix;
    (void)e;
    (void)f;
    // The test of d comes before the division, so c / d is never taken with a zero d.
    if (a <= 0 || b != 0 || d <= 0 || std::abs(c / d) > P.affine_max_shear) return std::nullopt;
    const BBox& box = *span.bbox;
    if (c == 0) return std::pair{box.x0, box.x1};
    // A sheared span of several glyphs is refused, while an unsheared one has already returned its
    // box extent above.
    if (span.glyph_ordinals.size() > 1) return std::nullopt;
    const Point& o = *span.origin;
    const double h = box.y1 - box.y0;
    const double shear = c / d;
    // Shear moves a point sideways in proportion to its distance from the baseline, so the box
    // edges are corrected by the shift at its top and bottom. With shear 0.2, origin (10, 0) and a
    // box from (9.6, -2) to (17.6, 8), u is -0.4 and v is 1.6, which gives left 10 and right 16.
    const double u = shear * (box.y0 - o.y);
    const double v = shear * (box.y1 - o.y);
    const double left = box.x0 - std::min(u, v);
    const double right = box.x1 - std::max(u, v);
    if (h <= 0) return std::nullopt;
    // The corrected left edge has to land on the origin; otherwise the shear does not explain the
    // shape of the box and the interval would prove nothing.
    if (std::abs(left - o.x) > touching_tolerance(h)) return std::nullopt;
    const double width = right - left;
    if (P.affine_min_width_height * h <= width && width <= P.affine_max_width_height * h)
        return std::pair{left, right};
    return std::nullopt;
}

using leafmill::median;

// Counts lines instead of samples, because many gaps within one line are still the habit of a
// single line.
std::size_t distinct_lines(const std::vector<const SpacingSample*>& samples) {
    std::unordered_set<std::string> lines;
    for (const SpacingSample* s : samples) lines.insert(s->line_id);
    return lines.size();
}

}  // namespace

// Written out because a defaulted comparison would compare the font pointers by address, not the
// fonts they point to.
bool operator==(const SpacingSample& a, const SpacingSample& b) {
    return a.page_index == b.page_index && a.line_id == b.line_id && a.left_id == b.left_id &&
           a.right_id == b.right_id && same_font(a.font, b.font) && same_font(a.right_font, b.right_font) &&
           a.matrix == b.matrix && a.x == b.x && a.baseline == b.baseline && a.height == b.height &&
           a.gap_ratio == b.gap_ratio;
}

// Grows with the height until touching_absolute_pt caps it, so large type gets no wider tolerance
// than that.
double touching_tolerance(double height) { return std::min(P.touching_absolute_pt, P.touching_height * height); }

bool forward_pair(const PdfSpan& a, const PdfSpan& b) {
    if (!a.bbox || !b.bbox || !a.origin || !b.origin) return false;
    // front() and back() below need non-empty lists. Spans of several glyphs are allowed: ordinals
    // 4, 5 followed by 6 are consecutive.
    if (a.glyph_ordinals.empty() || b.glyph_ordinals.empty()) return false;
    return a.bbox->x0 < b.bbox->x0 && a.bbox->x1 < b.bbox->x1 && a.origin->x < b.origin->x &&
           b.glyph_ordinals.front() == a.glyph_ordinals.back() + 1;
}

std::optional<GapEvidence> affine_gap_evidence(const PdfSpan& a, const PdfSpan& b) {
    const auto left = baseline_interval(a);
    const auto right = baseline_interval(b);
    if (!left || !right) return std::nullopt;
    geometry_assert(a.bbox && b.bbox && a.origin && b.origin && a.matrix && b.matrix);
    // Without shear on either side the boxes already show the true extents, so there is nothing to
    // take out.
    if ((*a.matrix)[2] == 0 && (*b.matrix)[2] == 0) return std::nullopt;
    if (*a.bbox == *b.bbox) return std::nullopt;
    if (!(a.origin->x < b.origin->x)) return std::nullopt;
    if (!(left->first < right->first && left->second < right->second)) return std::nullopt;
    if (b.glyph_ordinals.front() != a.glyph_ordinals.back() + 1) return std::nullopt;
    const double gap = b.bbox->x0 - a.bbox->x1;
    const double h = std::min(height(*a.bbox), height(*b.bbox));
    const double tolerance = touching_tolerance(h);
    // For two glyphs of box 9.6 to 17.6 and 16.6 to 24.6, each corrected as 10 to 16 and 17 to 23,
    // the raw gap is -1 but the projected gap is 17 - 16 = 1.
    const double projected = right->first - left->second;
    if (gap >= 0) return std::nullopt;
    if (!(-tolerance <= projected && projected <= P.join_gap_height * h)) return std::nullopt;
    GapEvidence evidence{std::string(GAP_AFFINE_ROW), a.id, b.id, gap, tolerance};
    evidence.projected_intervals = {*left, *right};
    evidence.projected_gap = projected;
    return evidence;
}

bool observable_overlap(const PdfSpan& a, const PdfSpan& b) {
    if (!v4(a) || !v4(b) || !a.matrix || !b.matrix) return false;
    if (linear(*a.matrix) != linear(*b.matrix)) return false;
    if (a.glyph_ordinals.size() != 1 || b.glyph_ordinals.size() != 1) return false;
    if (!forward_pair(a, b)) return false;
    const BBox& ab = *a.bbox;
    const BBox& bb = *b.bbox;
    const double h = std::min(height(ab), height(bb));
    const double width = std::min(ab.x1 - ab.x0, bb.x1 - bb.x0);
    // Negative when the glyphs stand apart, so a pair with a positive gap passes this test too;
    // observe_pair sets the upper limit for such gaps.
    const double overlap = ab.x1 - bb.x0;
    // The origins must also be some part of a glyph width apart, which keeps out glyphs drawn
    // almost on top of each other.
    return h > 0 && width > 0 && overlap <= std::min(P.spacing_overlap_height * h, P.spacing_overlap_width * width) &&
           b.origin->x - a.origin->x >= P.spacing_min_advance_width * width;
}

std::optional<SpacingSample> observe_pair(const PdfSpan& a, const PdfSpan& b, std::int64_t page_index,
                                          const std::string& line_id) {
    if (!observable_overlap(a, b)) return std::nullopt;
    const PdfSpanV4* left = v4(a);
    const PdfSpanV4* right = v4(b);
    geometry_assert(left && right && a.bbox && b.bbox && a.origin && a.matrix);
    const double h = std::min(height(*a.bbox), height(*b.bbox));
    geometry_assert(h > 0);
    const double gap = b.bbox->x0 - a.bbox->x1;
    if (gap > P.join_gap_height * h) return std::nullopt;
    // Gaps within the tolerance count as exactly 0, so rounding noise does not look like spacing.
    // Beyond it the sign stays: a gap of -0.8 at height 10 gives -0.08.
    const double ratio = std::abs(gap) <= touching_tolerance(h) ? 0.0 : gap / h;
    return SpacingSample{page_index, line_id,       a.id,      b.id, left->source_font, right->source_font,
                         linear(*a.matrix), a.bbox->x0, a.origin->y, h, ratio};
}

std::optional<GapEvidence> negative_gap_evidence(const PdfSpan& a, const PdfSpan& b,
                                                 const std::vector<SpacingSample>& samples,
                                                 const std::vector<std::string>& excluded) {
    if (auto affine = affine_gap_evidence(a, b)) return affine;
    if (!forward_pair(a, b)) return std::nullopt;
    geometry_assert(a.bbox && b.bbox && a.origin);
    const double gap = b.bbox->x0 - a.bbox->x1;
    const double h = std::min(height(*a.bbox), height(*b.bbox));
    const double tolerance = touching_tolerance(h);
    if (-tolerance <= gap && gap < 0) return GapEvidence{std::string(GAP_NUMERIC_TOUCH), a.id, b.id, gap, tolerance};
    // With touches settled above, what goes on from here is an overlap deeper than the tolerance,
    // and it needs samples to support it.
    if (gap >= 0 || !observable_overlap(a, b)) return std::nullopt;
    const PdfSpanV4* left = v4(a);
    const PdfSpanV4* right = v4(b);
    geometry_assert(left && right && a.matrix && h > 0);
    const std::array<double, 4> matrix = linear(*a.matrix);
    const std::unordered_set<std::string> skip(excluded.begin(), excluded.end());

    std::vector<const SpacingSample*> local;
    for (const SpacingSample& s : samples) {
        // The distance and height limits scale with the smaller of the two heights, so a tall
        // sample cannot widen its own reach.
        const double m = std::min(s.height, h);
        if (skip.count(s.line_id)) continue;
        if (!same_font(s.font, left->source_font) || !same_font(s.right_font, right->source_font)) continue;
        if (s.matrix != matrix) continue;
        if (std::abs(s.height - h) > P.spacing_height_variation * m) continue;
        if (std::abs(s.x - a.bbox->x0) > P.spacing_local_x_height * m) continue;
        if (std::abs(s.baseline - a.origin->y) > P.spacing_local_y_height * m) continue;
        local.push_back(&s);
    }
    // Both counts are needed: enough samples from too few lines prove no common spacing.
    if (static_cast<std::int64_t>(local.size()) < P.spacing_min_samples ||
        static_cast<std::int64_t>(distinct_lines(local)) < P.spacing_min_rows)
        return std::nullopt;

    std::vector<double> ratios;
    for (const SpacingSample* s : local) ratios.push_back(s->gap_ratio);
    // Median and median deviation are used because a few odd gaps hardly move them. For -0.10,
    // -0.09, -0.09, -0.08 and -0.02 the median is -0.09 and the deviations 0.01, 0, 0, 0.01 and
    // 0.07 have the median 0.01.
    const double center = median(ratios);
    std::vector<double> deviations;
    for (double r : ratios) deviations.push_back(std::abs(r - center));
    const double mad = median(deviations);
    // When more than half of the ratios are identical the deviation is 0, and spacing_min_band
    // then sets the width of the band.
    const double band = std::max(P.spacing_mad_multiplier * mad, P.spacing_min_band);
    std::vector<const SpacingSample*> support;
    for (const SpacingSample* s : local)
        if (std::abs(s->gap_ratio - center) <= band) support.push_back(s);

    // Unless the surrounding glyphs typically overlap as well, this overlap is no local spacing
    // habit.
    if (center >= 0) return std::nullopt;
    if (mad > P.spacing_max_mad) return std::nullopt;
    if (static_cast<double>(support.size()) / static_cast<double>(local.size()) < P.spacing_min_support)
        return std::nullopt;
    // The lines are counted again because dropping the outliers can leave support from fewer lines
    // than the first count saw.
    if (static_cast<std::int64_t>(distinct_lines(support)) < P.spacing_min_rows) return std::nullopt;
    if (std::abs(gap / h - center) > band) return std::nullopt;

    GapEvidence evidence{std::string(GAP_LOCAL_SPACING), a.id, b.id, gap, tolerance};
    evidence.median_ratio = center;
    evidence.mad_ratio = mad;
    // The bounds are ratios of gap to height, unlike raw_gap and tolerance, which are lengths.
    evidence.support_interval = std::pair{center - band, center + band};
    // Lists all samples that were weighed, including those outside the band, so the median can be
    // recomputed from them.
    for (const SpacingSample* s : local) evidence.witnesses.push_back({s->line_id, s->left_id, s->right_id});
    return evidence;
}

}  // namespace leafmill::pdf
