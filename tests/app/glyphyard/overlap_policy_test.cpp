/*
 * Checks how an overlap between two neighbouring glyphs is explained, and the binary32 spacing
 * that such tolerances are measured in. The classify tests mostly start from a pair whose boxes
 * just touch, push the left glyph's right edge over its neighbour, and then change one property at
 * a time. The result names the basis on which the overlap is accepted and the allowance used, or
 * says "unresolved" with an allowance of zero. Bases that rest on position events also need the
 * page holding those events, passed as a third argument.
 */
#include "app/glyphyard/overlap_policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "glyph_fixtures.h"

namespace glyphyard::overlap_policy {
namespace {

using testing::glyph;
using testing::show;

// The spacing is 2 to the power e - 23 for a magnitude from 2^e up to 2^(e+1): 100 lies between 64
// and 128, which gives 2^-17. The sign has no effect, and the result never falls below 2^-149, the
// smallest binary32 step. Infinities and NaN get 2^-24, the same as 0.5.
TEST(Ulp32, SpacingInTheBinadeOfTheArgument) {
    const double inf = std::numeric_limits<double>::infinity();
    // 0.99999999 would round to 1.0 in binary32 but keeps the spacing below 1, so the binade is
    // taken from the double itself.
    const std::vector<std::pair<double, double>> cases = {
        {0.0, 1.401298464324817e-45},
        {-0.0, 1.401298464324817e-45},
        {0.1, 7.450580596923828e-09},
        {0.5, 5.960464477539063e-08},
        {0.75, 5.960464477539063e-08},
        {0.99999999, 5.960464477539063e-08},
        {1.0, 1.1920928955078125e-07},
        {1.9999999, 1.1920928955078125e-07},
        {2.0, 2.384185791015625e-07},
        {-3.0, 2.384185791015625e-07},
        {72.0, 7.62939453125e-06},
        {100.0, 7.62939453125e-06},
        {105.0, 7.62939453125e-06},
        {300.0, 3.0517578125e-05},
        {500.0, 3.0517578125e-05},
        {595.0, 6.103515625e-05},
        {-612.5, 6.103515625e-05},
        {700.0, 6.103515625e-05},
        {841.89, 6.103515625e-05},
        {1e-38, 1.401298464324817e-45},
        {std::ldexp(1.0, -126), 1.401298464324817e-45},
        {std::ldexp(1.0, -125), std::ldexp(1.0, -148)},
        {5e-324, 1.401298464324817e-45},
        {3.4028234663852886e+38, 2.028240960365167e+31},
        {inf, 5.960464477539063e-08},
        {-inf, 5.960464477539063e-08},
        {std::nan(""), 5.960464477539063e-08},
    };
    for (const auto& [x, expected] : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(ulp32(x), expected);
    }
}

// Unchanged, the two boxes meet at 106 with a gap of 0. Raising a.bbox[2] above 106 makes them
// overlap by the difference.
struct Pair {
    evidence::Glyph a = glyph(0, 100);
    evidence::Glyph b = glyph(1, 106);
};

TEST(Classify, RoundOffOfAnExactAdvance) {
    Pair p;
    p.a.bbox[2] = 106.00002;
    const Overlap o = classify(p.a, p.b);
    EXPECT_EQ(o.left, "g0");
    EXPECT_EQ(o.right, "g1");
    EXPECT_EQ(o.gap, -2.0000000006348273e-05);
    EXPECT_EQ(o.basis, "binary32_roundoff");
    // Four times the binary32 spacing near 106: 4 × 2^-17 = 2^-15, which is more than the overlap
    // of 0.00002.
    EXPECT_EQ(o.allowance, 3.0517578125e-05);
    EXPECT_TRUE(o.position_events.empty());
    EXPECT_EQ(classify(p.a, p.b), o);
}

TEST(Classify, BoxesThatTouchOrStandApart) {
    Pair p;
    EXPECT_EQ(classify(p.a, p.b), (Overlap{"g0", "g1", 0.0, "nonoverlap", 0.0, {}}));
    p.b = glyph(1, 107);
    EXPECT_EQ(classify(p.a, p.b).basis, "nonoverlap");
    // A gap that cannot be told is refused later, not taken as apart.
    p.a.bbox[2] = std::nan("");
    // Comparisons with NaN are false, so a bare test for a negative gap would let this pair
    // through as not overlapping.
    EXPECT_EQ(classify(p.a, p.b).basis, "unresolved");
}

// Both glyphs come from one show and their byte ranges adjoin, which allows an overlap of about
// 0.6: 0.3 passes and 0.7 does not.
TEST(Classify, ContinuousTextWithinTheAllowance) {
    Pair p;
    p.a.bbox[2] = 106.3;
    p.b.show = p.a.show;
    p.b.byte_start = 1;
    p.b.byte_end = 2;
    Overlap o = classify(p.a, p.b);
    EXPECT_EQ(o.basis, "continuous_text_spacing");
    EXPECT_EQ(o.gap, -0.29999999999999716);
    EXPECT_EQ(o.allowance, 0.6000000000000001);

    Pair tj = p;
    // A TJ array holds several strings, so the start of the next operand continues the text. Tj
    // takes a single string, so the same positions prove nothing there.
    tj.a.operator_name = tj.b.operator_name = "TJ";
    tj.b.operand = 1;
    tj.b.byte_start = 0;
    EXPECT_EQ(classify(tj.a, tj.b).basis, "continuous_text_spacing");
    tj.a.operator_name = tj.b.operator_name = "Tj";
    EXPECT_EQ(classify(tj.a, tj.b).basis, "unresolved");

    Pair apart = p;
    // Starting at byte 2 leaves byte 1 unaccounted for between the glyphs.
    apart.b.byte_start = 2;
    o = classify(apart.a, apart.b);
    EXPECT_EQ(o.basis, "unresolved");
    EXPECT_EQ(o.allowance, 0.0);

    p.a.bbox[2] = 106.7;
    o = classify(p.a, p.b);
    EXPECT_EQ(o.basis, "unresolved");
    EXPECT_EQ(o.gap, -0.7000000000000028);
}

// The boxes are 0.5 high, so the cap is 0.0001 × 0.5 = 0.00005. Four spacings near 306 would be
// about 0.00012 and would let both overlaps through; with the cap, 0.00004 passes and 0.00006 is
// refused.
TEST(Classify, ToleranceCappedByTheGlyphHeight) {
    evidence::Glyph a = glyph(0, 300);
    evidence::Glyph b = glyph(1, 306);
    for (auto* g : {&a, &b}) {
        g->bbox[1] = 699.9;
        g->bbox[3] = 700.4;
    }
    a.bbox[2] = 306.00004;
    const Overlap o = classify(a, b);
    EXPECT_EQ(o.basis, "binary32_roundoff");
    EXPECT_EQ(o.allowance, 0.0001 * (700.4 - 699.9));
    a.bbox[2] = 306.00006;
    EXPECT_EQ(classify(a, b).basis, "unresolved");
}

// Four spacings at 700 are 4 × 0.000061 = 0.000244, and the two baselines tried lie on either side
// of that.
TEST(Classify, BaselineTolerance) {
    Pair p;
    p.a.bbox[2] = 106.00002;
    p.b.matrix[5] = 700.0002;
    EXPECT_EQ(classify(p.a, p.b).basis, "binary32_roundoff");
    p.b.matrix[5] = 700.0003;
    EXPECT_EQ(classify(p.a, p.b).basis, "unresolved");
}

TEST(Classify, RefusesPairsItCannotClassify) {
    std::vector<std::pair<const char*, Pair>> cases;
    // Each case starts from the round-off overlap accepted above, so the refusal is due to the one
    // change. Where both glyphs get the same new value, they still agree, and it is the value
    // itself that is refused.
    auto add = [&](const char* name, auto change) {
        Pair p;
        p.a.bbox[2] = 106.00002;
        change(p);
        cases.emplace_back(name, p);
    };
    add("ordinal gap", [](Pair& p) { p.b.ordinal = 2; });
    add("stroke render", [](Pair& p) { p.a.render = p.b.render = 1; });
    add("vertical", [](Pair& p) { p.a.wmode = p.b.wmode = 1; });
    add("other font", [](Pair& p) { p.b.font_name = "Sans"; });
    add("other invocation", [](Pair& p) { p.b.invocation = {0, 3}; });
    add("mirrored", [](Pair& p) { p.a.matrix[0] = p.b.matrix[0] = -12; });
    add("sheared", [](Pair& p) { p.a.matrix[1] = p.b.matrix[1] = 0.5; });
    // The smallest possible difference between two doubles is enough: the scales must be equal,
    // not merely close.
    add("last bit", [](Pair& p) { p.b.matrix[0] = std::nextafter(12.0, 13.0); });
    add("NaN coordinate", [](Pair& p) { p.b.bbox[3] = std::nan(""); });
    add("infinite advance", [](Pair& p) { p.a.advance = std::numeric_limits<double>::infinity(); });
    add("box away from origin", [](Pair& p) { p.b.matrix[4] = 106.001; });
    add("advance disagrees", [](Pair& p) { p.a.advance = 0.4; });
    add("flat box", [](Pair& p) { p.a.bbox[3] = p.a.bbox[1]; });
    for (const auto& [name, p] : cases) {
        SCOPED_TRACE(name);
        const Overlap o = classify(p.a, p.b);
        EXPECT_EQ(o.basis, "unresolved");
        EXPECT_EQ(o.allowance, 0.0);
    }
    // Render mode 2 (fill, then stroke) is classified like fill.
    Pair p;
    p.a.bbox[2] = 106.00002;
    p.a.render = p.b.render = 2;
    EXPECT_EQ(classify(p.a, p.b).basis, "binary32_roundoff");
    // A matrix of five entries is a malformed argument and throws, where a doubtful pair is merely
    // left unresolved.
    p.a.matrix.pop_back();
    EXPECT_THROW(classify(p.a, p.b), std::invalid_argument);
}

TEST(Classify, PositionChainAndCrossObjectProofs) {
    Pair p;
    p.a.bbox[2] = 106.3;
    p.a.position_event = 0;
    p.b.position_event = 1;
    const evidence::Page chained =
        testing::page_of({p.a, p.b}, {show(7, 0, 1, 100, 106), show(7, 1, 1, 106, 112)});
    Overlap o = classify(p.a, p.b, &chained);
    EXPECT_EQ(o.basis, "position_chain_spacing");
    EXPECT_EQ(o.allowance, 0.6000000000000001);
    EXPECT_EQ(o.position_events, (std::vector<std::int64_t>{0, 1}));
    // Without the page the event numbers cannot be followed, so the same overlap stays
    // unexplained.
    EXPECT_EQ(classify(p.a, p.b).basis, "unresolved");

    // Two text objects: only the cross-object proof can hold.
    p.b.position_event = 3;
    const evidence::Page crossing = testing::attached(testing::page_of(
        {p.a, p.b}, {show(7, 0, 1, 100, 106), testing::event(2), testing::event(1, 1, 0), show(7, 1, 1, 106, 112, 2)}));
    o = classify(crossing.glyphs[0], crossing.glyphs[1], &crossing);
    EXPECT_EQ(o.basis, "cross_object_opaque_fill");
    EXPECT_EQ(o.allowance, 0.6000000000000001);
    // The proof names the events between the two shows as well as the shows themselves.
    EXPECT_EQ(o.position_events, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(classify(crossing.glyphs[0], crossing.glyphs[1], &crossing), o);
}

}  // namespace
}  // namespace glyphyard::overlap_policy
