/*
 * Measures the gap between two consecutive glyph boxes and, when it is negative, tries the grounds
 * for it in a fixed order: rounding, continuous text, the position chain, the cross-object proof.
 * The guards ahead of those grounds return "unresolved", so the later arithmetic can assume finite
 * numbers, adjacent ordinals and upright glyphs of equal scale. Tolerances are built from ulp32,
 * so they grow with the coordinates until a share of the glyph height caps them.
 */
#include "app/glyphyard/overlap_policy.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "app/glyphyard/cross_object.h"
#include "app/glyphyard/position_chain.h"

namespace glyphyard::overlap_policy {

namespace {

const double SMALLEST_SUBNORMAL32 = std::ldexp(1.0, -149);

auto identity(const evidence::Glyph& g) {
    return std::tie(g.invocation, g.resource_path, g.resource_name, g.font_object, g.font_generation, g.font_name,
                    g.nominal_size, g.style, g.render, g.wmode);
}

}  // namespace

double ulp32(double x) {
    if (x == 0) return SMALLEST_SUBNORMAL32;
    int e = 0;
    // frexp writes x as m * 2^e with m in [0.5, 1), so 1.0 gives e = 1 and a spacing of 2^-23. For
    // NaN and infinity e stays 0.
    if (std::isfinite(x)) std::frexp(x, &e);
    return std::max(SMALLEST_SUBNORMAL32, std::ldexp(1.0, e - 24));
}

Overlap classify(const evidence::Glyph& a, const evidence::Glyph& b, const evidence::Page* page) {
    const auto& am = a.matrix;
    const auto& bm = b.matrix;
    const auto& ab = a.bbox;
    const auto& bb = b.bbox;
    if (am.size() < 6 || bm.size() < 6 || ab.size() < 4 || bb.size() < 4)
        throw std::invalid_argument("glyph matrix or box too short");
    const double gap = bb[0] - ab[2];
    auto decision = [&](const char* basis = "unresolved", double allowance = 0.0) {
        return Overlap{a.id, b.id, gap, basis, allowance, {}};
    };
    // A NaN gap fails this comparison and falls through to the finiteness check below.
    if (gap >= 0) return decision("nonoverlap");

    std::vector<double> values;
    values.insert(values.end(), am.begin(), am.end());
    values.insert(values.end(), bm.begin(), bm.end());
    values.insert(values.end(), ab.begin(), ab.end());
    values.insert(values.end(), bb.begin(), bb.end());
    values.push_back(a.advance);
    values.push_back(b.advance);
    if (!std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) return decision();

    if (b.ordinal != a.ordinal + 1) return decision();
    if (identity(a) != identity(b) || a.wmode != 0 || (a.render != 0 && a.render != 2)) return decision();
    if (!std::equal(am.begin(), am.begin() + 4, bm.begin())) return decision();
    const double xx = am[0], xy = am[1], yx = am[2], yy = am[3];
    if (xx <= 0 || yy <= 0 || xy != 0 || yx != 0) return decision();

    const double aw = ab[2] - ab[0], bw = bb[2] - bb[0];
    const double h = std::min(ab[3] - ab[1], bb[3] - bb[1]);
    const double width = std::min(aw, bw);
    if (h <= 0 || width <= 0 || a.advance <= 0 || b.advance <= 0) return decision();

    const double dx = bm[4] - am[4];
    if (dx < 0.5 * width) return decision();
    // Near x = 500 the spacing is 2^-15, so four of them make about 0.00012. For glyphs 10 high
    // the cap is 0.001 and does not bite; at height 1 the cap of 0.0001 wins.
    const double tolerance =
        std::min(4 * std::max({ulp32(am[4]), ulp32(bm[4]), ulp32(ab[2]), ulp32(bb[0])}), 0.0001 * h);
    const double y_tolerance = std::min(4 * std::max(ulp32(am[5]), ulp32(bm[5])), 0.0001 * h);
    if (std::fabs(am[5] - bm[5]) > y_tolerance) return decision();
    if (std::fabs(ab[0] - am[4]) > tolerance || std::fabs(bb[0] - bm[4]) > tolerance) return decision();
    if (-gap <= tolerance && std::fabs(dx - a.advance * xx) <= tolerance)
        return decision("binary32_roundoff", tolerance);

    // Text is continuous when b's bytes begin where a's end in one operand, or when b opens the
    // next operand of the same TJ.
    const bool same_bytes = a.operand == b.operand && a.byte_end == b.byte_start;
    const bool next_tj = a.operator_name == "TJ" && b.operator_name == "TJ" && b.operand == a.operand + 1 &&
                         b.byte_start == 0;
    const bool continuity = a.show == b.show && a.operator_name == b.operator_name && (same_bytes || next_tj);
    const double allowance = 0.1 * width;
    if (continuity && -gap <= allowance) return decision("continuous_text_spacing", allowance);
    // The proofs below see only overlaps within a tenth of the narrower width: at width 6 an
    // overlap of 0.5 may still be proven, 0.7 may not.
    if (-gap > allowance) return decision();

    auto chain = position_chain::prove_chain(page, a, b);
    if (!chain.empty()) return Overlap{a.id, b.id, gap, "position_chain_spacing", allowance, std::move(chain)};
    auto cross = cross_object::prove(page, a, b);
    if (!cross.empty()) return Overlap{a.id, b.id, gap, "cross_object_opaque_fill", allowance, std::move(cross)};
    return decision();
}

}  // namespace glyphyard::overlap_policy
