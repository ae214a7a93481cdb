/*
 * Exercises the geometric checks that decide whether text fragments belong to one row. They cover
 * grouping by vertical overlap, agreement of baselines and heights, the gaps and overlaps allowed
 * between neighbours, overlaps between fragments that are not neighbours, and whether a failed row
 * is still one unbroken run. Fragments are built by hand, and most cases change a single measure
 * around its limit, so a failing case names the rule that moved. The checks are called directly
 * and share no state.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

using Groups = std::vector<std::vector<std::size_t>>;

// The origin is separate from the box so that a test can hold it back while the box advances.
// Empty ordinals are allowed here and name the span "s0".
std::shared_ptr<const PdfSpan> glyphs(BBox box, double origin_x, std::vector<std::int64_t> ordinals) {
    return std::make_shared<const PdfSpanV4>(PdfSpan("s" + std::to_string(ordinals.empty() ? 0 : ordinals.front()),
                                                     PdfSourceLocator(0, 1), U"x", 0, 1, box, Point(origin_x, box.y0),
                                                     Matrix{10, 0, 0, 10, origin_x, box.y0}, "F", 10.0, ordinals,
                                                     "native_text"),
                                             nullptr, 0);
}

// Without spans, a check can judge these pieces by box and baseline alone.
Fragment piece(BBox box, std::optional<double> baseline) { return Fragment{{}, box, baseline, {}, {"l"}}; }
// The short form puts the piece on y 0 with baseline 0, so cases differ in horizontal extent; a
// height of 0 makes it flat.
Fragment piece(double x0, double x1, double height = 10) { return piece(BBox(x0, 0, x1, height), 0.0); }

TEST(SameRows, PairTolerancesComeFromTheShorterFragment) {
    struct Case {
        const char* name;
        Fragment a, b;
        bool same;
    };
    // The shorter fragment is 10 high, which allows baselines 1.5 apart, a height ratio of 2 and
    // no less than 8 of vertical overlap. In the last case the ratio is exactly 2 and the overlap
    // is complete, so only the baselines decide: 3 would pass if the tolerance were scaled by the
    // height of 20.
    const std::vector<Case> cases = {
        {"baselines 1.5 apart", piece(BBox(0, 0, 10, 10), 100), piece(BBox(20, 0, 30, 10), 101.5), true},
        {"baselines 1.6 apart", piece(BBox(0, 0, 10, 10), 100), piece(BBox(20, 0, 30, 10), 101.6), false},
        {"heights 10 and 20", piece(BBox(0, 0, 10, 10), 0), piece(BBox(20, 0, 30, 20), 0), true},
        {"heights 10 and 20.5", piece(BBox(0, 0, 10, 10), 0), piece(BBox(20, 0, 30, 20.5), 0), false},
        {"overlap of 8", piece(BBox(0, 0, 10, 10), 0), piece(BBox(20, 2, 30, 12), 0), true},
        {"overlap of 7.5", piece(BBox(0, 0, 10, 10), 0), piece(BBox(20, 2.5, 30, 12.5), 0), false},
        {"no baseline", piece(BBox(0, 0, 10, 10), std::nullopt), piece(BBox(20, 0, 30, 10), 0), false},
        {"flat box", piece(BBox(0, 0, 10, 0), 0), piece(BBox(20, 0, 30, 10), 0), false},
        {"baseline 3 from a twice-taller fragment", piece(BBox(0, 0, 10, 10), 0), piece(BBox(20, -3, 30, 17), 3),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_rows({c.a, c.b}), c.same) << c.name;
        // The order of the pair must not matter, so the tolerance may not depend on which fragment
        // comes first.
        EXPECT_EQ(same_rows({c.b, c.a}), c.same) << c.name << " (swapped)";
    }
    // With fewer than two fragments there is no pair to fail, so even a flat box without a
    // baseline passes, though it would fail beside any other.
    EXPECT_TRUE(same_rows({}));
    EXPECT_TRUE(same_rows({piece(BBox(0, 0, 0, 0), std::nullopt)}));
}

// In the first example the baselines are 0.2, 1 and 1.8. The short ones are 0.8 from the tall one
// but 1.6 from each other, so comparing with a single reference fragment would wrongly accept the
// row.
TEST(SameRows, SweepAgreesWithEveryPair) {
    // Two short fragments each close to the tall one, but not to each other.
    EXPECT_FALSE(same_rows({piece(BBox(0, 0, 10, 12), 1), piece(BBox(20, 0, 30, 10), 0.2),
                            piece(BBox(40, 0, 50, 10), 1.8)}));
    // A fixed seed repeats the same rounds on each run, so a reported round number can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-1.5, 1.5), tall(8, 16);
    for (int round = 0; round < 2000; ++round) {
        std::vector<Fragment> row;
        const int n = 3 + round % 4;
        for (int k = 0; k < n; ++k) {
            // Heights from 8 to 16 beside pieces of 10, with bottoms and baselines shifted by up
            // to 1.5 either way, put pairs on both sides of the overlap and baseline limits.
            const double y0 = jitter(random), h = k % 2 ? 10 : tall(random);
            row.push_back(piece(BBox(20.0 * k, y0, 20.0 * k + 10, y0 + h), jitter(random)));
        }
        // Calling the check on two fragments at a time gives the plain answer that the call on the
        // whole row has to match.
        bool pairs = true;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) pairs = pairs && same_rows({row[i], row[j]});
        ASSERT_EQ(same_rows(row), pairs) << "round " << round;
        std::reverse(row.begin(), row.end());
        ASSERT_EQ(same_rows(row), pairs) << "round " << round << " reversed";
    }
}

TEST(GapAdmission, GapsWithinTheLimitOverlapsByEvidence) {
    const Fragment a{{}, BBox(0, 0, 10, 10), 0.0, {glyphs(BBox(0, 0, 10, 10), 0, {1})}, {"l"}};
    // The ordinal defaults to 2, the glyph right after the one in the left fragment; another value
    // breaks the drawing order.
    auto right = [](double x0, double height, std::int64_t ordinal = 2) {
        return Fragment{{}, BBox(x0, 0, x0 + 10, height), 0.0, {glyphs(BBox(x0, 0, x0 + 10, height), x0, {ordinal})},
                        {"l"}};
    };
    EXPECT_TRUE(gap_allowed(a, right(10, 10), 0, {}, {})) << "touching";
    // The limit is a ratio of the smaller height: 0.75 times 10 allows 7.5. Scaled by the height
    // of 12 it would allow 9, and the gap of 7.6 below would pass.
    EXPECT_TRUE(gap_allowed(a, right(17.5, 12), 0.75, {}, {})) << "7.5 with the smaller height 10";
    EXPECT_FALSE(gap_allowed(a, right(17.6, 12), 0.75, {}, {}));
    EXPECT_TRUE(gap_allowed(a, right(10 - touching_tolerance(10), 10), 0, {}, {})) << "touching overlap";
    // The limit applies to gaps alone. An overlap beyond the touching tolerance needs evidence,
    // and none is passed here.
    EXPECT_FALSE(gap_allowed(a, right(9.99, 10), 100, {}, {})) << "an unexplained overlap, whatever the limit";
    EXPECT_FALSE(gap_allowed(a, right(10 - touching_tolerance(10), 10, 5), 0, {}, {})) << "not drawn next";
}

TEST(UniqueNonadjacent, OnlyNeighboursMayOverlap) {
    const double tol = touching_tolerance(10);
    struct Case {
        const char* name;
        std::vector<Fragment> pieces;
        bool unique;
    };
    // Neighbours may overlap freely, so two identical pieces pass. A third piece starting at 8
    // fails against a first one ending at 10, even though the piece between them ends at 5. The
    // nextafter case starts one representable step further left than the tolerance permits, which
    // tests the limit exactly.
    const std::vector<Case> cases = {
        {"none", {}, true},
        {"two covering each other", {piece(0, 10), piece(0, 10)}, true},
        {"neighbours overlapping", {piece(0, 10), piece(9, 20), piece(19, 30)}, true},
        {"first reaching into the third", {piece(0, 10), piece(2, 5), piece(8, 12)}, false},
        {"first spanning all", {piece(0, 20), piece(2, 5), piece(8, 12), piece(15, 18)}, false},
        {"last reaching back past its neighbour", {piece(10, 20), piece(21, 30), piece(15, 40)}, false},
        {"overlap of one tolerance", {piece(0, 10), piece(5, 6), piece(10 - tol, 20)}, true},
        {"overlap past one tolerance", {piece(0, 10), piece(5, 6), piece(std::nextafter(10 - tol, 0.0), 20)}, false},
        // The smaller tolerance of the two decides: a flat piece tolerates nothing.
        {"flat piece reached into", {piece(0, 10), piece(5, 6), piece(10 - tol, 20, 0)}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(unique_nonadjacent(c.pieces), c.unique) << c.name;
}

TEST(ContinuousFailedRow, OneUnbrokenRunOfText) {
    // Member A: spans of ordinals 1-5 and 6-9; member B: ordinals 10-12.
    auto member = [](double x0, double x1, std::vector<std::shared_ptr<const PdfSpan>> spans) {
        return Fragment{{}, BBox(x0, 0, x1, 10), 0.0, std::move(spans), {"l"}};
    };
    const auto a = member(0, 50, {glyphs(BBox(0, 0, 25, 10), 0, {1, 2, 3, 4, 5}),
                                  glyphs(BBox(25, 0, 50, 10), 25, {6, 7, 8, 9})});
    // A negative origin stands for "same as the left edge", so a case cannot ask for a negative
    // origin itself.
    auto b = [&](double x0, std::int64_t first = 10, double origin = -1) {
        return member(x0, 80, {glyphs(BBox(x0, 0, 80, 10), origin < 0 ? x0 : origin, {first, first + 1, first + 2})});
    };
    struct Case {
        const char* name;
        std::vector<Fragment> members;
        bool continuous;
    };
    Fragment with_reason = a;
    with_reason.reason = "ambiguous_row";
    // Member A ends at x 50 with ordinal 9, and its last span has its origin at 25. B must
    // therefore start no further right than 50, continue with ordinal 10 and have an origin beyond
    // 25. The last case has a matching member box but a span 5 higher, so the spans are checked as
    // well as the members.
    const std::vector<Case> cases = {
        {"one member", {a}, true},
        {"touching members", {a, b(50)}, true},
        {"overlapping members", {a, b(40)}, true},
        {"a gap of half a point", {a, b(50.5)}, false},
        {"glyph ordinal skipped", {a, b(50, 11)}, false},
        {"origin not advancing", {a, b(50, 10, 25)}, false},
        {"a member with a reason", {with_reason, b(50)}, false},
        {"equal left edges", {a, member(0, 80, {glyphs(BBox(50, 0, 80, 10), 50, {10})})}, false},
        {"spans off the row", {a, member(50, 80, {glyphs(BBox(50, 5, 80, 15), 50, {10})})}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(continuous_failed_row(c.members), c.continuous) << c.name;
    // The running right edge stays with a wide member that covers the next.
    const auto wide = member(0, 100, {glyphs(BBox(0, 0, 100, 10), 0, {1})});
    const auto inner = member(20, 60, {glyphs(BBox(20, 0, 60, 10), 20, {2})});
    const auto last = member(90, 120, {glyphs(BBox(90, 0, 120, 10), 90, {3})});
    // The last member starts at 90, which is 30 past the end of the inner one, but the wide member
    // reaches 100. Comparing with the previous member alone would find a gap.
    EXPECT_TRUE(continuous_failed_row({wide, inner, last}));
    // An empty row is a contract error here, whereas same_rows accepts one.
    EXPECT_THROW(continuous_failed_row({}), GeometryContractError);
}

TEST(RowComponents, VerticalOverlapGroupsFragments) {
    struct Case {
        const char* name;
        std::vector<BBox> boxes;
        Groups groups;
    };
    // Grouping looks at vertical overlap and not at baselines: 100 and 102 end up together
    // although same_rows rejects that distance at height 10. The tall box from 85 to 105 overlaps
    // two rows that do not overlap each other and pulls them into one group. A flat box stays
    // alone even inside the height of a row.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"two rows", {BBox(0, 100, 10, 110), BBox(20, 102, 30, 112), BBox(0, 80, 10, 90)}, {{0, 1}, {2}}},
        {"touching rows stay apart", {BBox(0, 100, 10, 110), BBox(0, 90, 10, 100)}, {{0}, {1}}},
        {"a tall fragment chains rows", {BBox(0, 100, 10, 110), BBox(0, 80, 10, 90), BBox(20, 85, 30, 105)},
         {{0, 1, 2}}},
        {"flat fragments alone", {BBox(0, 100, 10, 110), BBox(0, 105, 10, 105), BBox(20, 101, 30, 109)},
         {{0, 2}, {1}}},
    };
    for (const Case& c : cases) {
        std::vector<Fragment> fragments;
        for (const BBox& b : c.boxes) fragments.push_back(piece(b, b.y0));
        EXPECT_EQ(components(fragments), c.groups) << c.name;
    }
}

}  // namespace
