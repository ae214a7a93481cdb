#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// The neighbouring double is the smallest possible step past a limit, so a case using it tells an
// inclusive comparison from a strict one.
double after(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }
double before(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

TEST(RecognitionBoxes, OverlapsAreStrict) {
    const BBox a(0, 0, 10, 10);
    struct Case {
        const char* name;
        BBox b;
        bool x, y;
    };
    const std::vector<Case> cases = {
        {"inside", BBox(2, 2, 8, 8), true, true},
        {"shares the right edge", BBox(10, 2, 20, 8), false, true},
        {"shares the top edge", BBox(2, 10, 8, 20), true, false},
        {"shares a corner", BBox(10, 10, 20, 20), false, false},
        {"a hair inside the corner", BBox(before(10), before(10), 20, 20), true, true},
        {"apart", BBox(30, 30, 40, 40), false, false},
    };
    // Overlap along x is asked in both argument orders, since it must be symmetric. Boxes
    // intersect only if they overlap on both axes, so a shared edge or corner is not enough.
    for (const Case& c : cases) {
        EXPECT_EQ(overlap_x(a, c.b), c.x) << c.name;
        EXPECT_EQ(overlap_x(c.b, a), c.x) << c.name;
        EXPECT_EQ(overlap_y(a, c.b), c.y) << c.name;
        EXPECT_EQ(intersects(a, c.b), c.x && c.y) << c.name;
    }
    // Each edge is chosen separately: the least x0 is -1, the least y0 is 0, the greatest x1 is 1
    // and the greatest y1 is 9. The box of zero size still counts, as it alone supplies the 0 for
    // y0.
    EXPECT_EQ(union_of({BBox(0, 5, 1, 6), BBox(-1, 7, 0.5, 9), BBox(0, 0, 0, 0)}), BBox(-1, 0, 1, 9));
    EXPECT_THROW(union_of({}), std::invalid_argument);
    EXPECT_EQ(height(BBox(0, 2, 0, 7.5)), 5.5);
}

// Equal edges are allowed, so a box of zero size is valid. A reversed pair of edges, an infinity
// or a NaN makes a box invalid.
TEST(RecognitionBoxes, ValidBoxesAreFiniteAndOrdered) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(valid_box(BBox(0, 0, 0, 0)));
    EXPECT_TRUE(valid_box(BBox(-5, -5, 5, 5)));
    EXPECT_FALSE(valid_box(BBox(1, 0, 0, 1)));
    EXPECT_FALSE(valid_box(BBox(0, 1, 1, 0)));
    EXPECT_FALSE(valid_box(BBox(0, 0, inf, 1)));
    EXPECT_FALSE(valid_box(BBox(std::nan(""), 0, 1, 1)));
}

TEST(ColumnTracks, TrackLinkBounds) {
    const BBox top(0, 100, 50, 110);
    struct Case {
        const char* name;
        BBox other;
        bool linked;
    };
    // Both bounds scale with line height, here 10. A left edge or gap exactly on its bound still
    // links, and one step past it does not.
    const double tol = P.track_tolerance_height * 10;
    const double gap = P.column_track_gap_height * 10;
    const std::vector<Case> cases = {
        {"line below in the column", BBox(0, 80, 40, 90), true},
        {"left edge off by the tolerance", BBox(tol, 80, 50, 90), true},
        {"left edge off past the tolerance", BBox(after(tol), 80, 50, 90), false},
        {"gap of the bound", BBox(0, 70, 50, 100 - gap), true},
        {"gap past the bound", BBox(0, 70, 50, before(100 - gap)), false},
        {"touching vertically", BBox(0, 90, 50, 100), true},
        {"overlapping vertically", BBox(0, 95, 50, 105), true},
        {"touching at a vertical edge only", BBox(1, 80, 51, 90), true},
        {"no horizontal overlap", BBox(50, 80, 100, 90), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(track_link(top, c.other), c.linked) << c.name;
        // The link must hold whichever line is passed first, so callers need not sort a pair by
        // height on the page.
        EXPECT_EQ(track_link(c.other, top), c.linked) << c.name << " (swapped)";
    }
    // A narrow box whose right edge is the other's left edge: within the
    // left-edge tolerance, but no overlap.
    EXPECT_FALSE(track_link(BBox(0, 100, 1, 110), BBox(1, 80, 51, 90)));
}

TEST(ColumnTracks, TrackLinksSweep) {
    EXPECT_EQ(track_links({}), Pairs{});
    EXPECT_EQ(track_links({BBox(0, 0, 5, 5)}), Pairs{});
    // Identical boxes link, and the sweep of each line reports the pair with the larger position
    // first, so the same pair is listed twice.
    EXPECT_EQ(track_links({BBox(0, 0, 5, 5), BBox(0, 0, 5, 5)}), (Pairs{{1, 0}, {1, 0}}));
    // Three lines stacked top to bottom; only neighbours are near enough.
    const std::vector<BBox> stack = {BBox(0, 100, 50, 110), BBox(0, 75, 50, 85), BBox(0, 50, 50, 60)};
    EXPECT_EQ(track_links(stack), (Pairs{{1, 0}, {1, 0}, {2, 1}, {2, 1}}));
    EXPECT_FALSE(track_link(stack[0], stack[2]));
    // A short line further below a tall one than its own gap bound: found
    // once, from the tall line's sweep.
    const std::vector<BBox> tall_short = {BBox(0, 100, 50, 130), BBox(0, 40, 50, 50)};
    // The gap is 100 - 50 = 50, which the height of 30 permits and the height of 10 does not. The
    // taller line therefore decides, and the pair appears once instead of twice.
    EXPECT_EQ(track_links(tall_short), (Pairs{{1, 0}}));
    const std::vector<BBox> short_tall = {tall_short[1], tall_short[0]};
    // Swapping the input leaves the pair unchanged, because the larger position comes first
    // whichever line finds the other.
    EXPECT_EQ(track_links(short_tall), (Pairs{{1, 0}}));
    // Partners of equal bottom edge come in descending position.
    const std::vector<BBox> row = {BBox(0, 100, 50, 110), BBox(0, 80, 50, 90), BBox(0, 80, 50, 90)};
    EXPECT_EQ(track_links(row), (Pairs{{2, 0}, {1, 0}, {1, 0}, {2, 1}, {2, 0}, {2, 1}}));
}

// The height of 10 matters, since the test below takes its left-edge tolerance from it.
PdfRecognitionUnit unit(std::int64_t index, double x0, double y0) {
    PdfRecognitionUnit u{index};
    u.bbox = BBox(x0, y0, x0 + 100, y0 + 10);
    return u;
}

// The link under test runs from a left edge of 50 to one of 80. A witness is another pair with
// those two edges in the same order, and the default policy wants two of them.
TEST(ColumnTracks, WitnessesAreIndependentPairsOnTheSameEdges) {
    const auto a = unit(0, 50, 700), b = unit(1, 80, 680);
    const double tol = P.track_tolerance_height * 10;
    using Units = std::vector<std::pair<PdfRecognitionUnit, PdfRecognitionUnit>>;
    struct Case {
        const char* name;
        Units pairs;
        bool witnessed;
    };
    // In the failing cases with several pairs just one good witness is left. Pairs containing a or
    // b do not count, and edges of 80 then 50 do not match 50 then 80.
    const std::vector<Case> cases = {
        {"only the link itself", {{a, b}}, false},
        {"one independent pair", {{a, b}, {unit(2, 50, 600), unit(3, 80, 580)}}, false},
        {"two independent pairs", {{unit(2, 50, 600), unit(3, 80, 580)}, {unit(4, 50, 500), unit(5, 80, 480)}}, true},
        {"edges within the tolerance",
         {{unit(2, 50 + tol, 600), unit(3, 80 - tol, 580)}, {unit(4, 50, 500), unit(5, 80, 480)}}, true},
        {"an edge past the tolerance",
         {{unit(2, after(50 + tol), 600), unit(3, 80, 580)}, {unit(4, 50, 500), unit(5, 80, 480)}}, false},
        {"pairs sharing a unit",
         {{b, unit(3, 80, 580)}, {unit(4, 50, 500), a}, {unit(4, 50, 500), unit(5, 80, 480)}}, false},
        {"a witness running the other way",
         {{unit(2, 80, 600), unit(3, 50, 580)}, {unit(4, 50, 500), unit(5, 80, 480)}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(track_witnessed(a, b, c.pairs), c.witnessed) << c.name;
    constexpr GeometryPolicy none{.independent_track_witnesses = 0};
    EXPECT_TRUE(track_witnessed(a, b, {}, none));
    EXPECT_FALSE(track_witnessed(a, b, {}));
    constexpr GeometryPolicy one{.independent_track_witnesses = 1};
    // Even when one witness is enough, the link cannot vouch for itself.
    EXPECT_FALSE(track_witnessed(a, b, {{a, b}}, one));
    EXPECT_TRUE(track_witnessed(a, b, {{unit(2, 50, 600), unit(3, 80, 580)}}, one));
}

Fragment fragment(BBox box) { return Fragment{{}, box, box.y0, {}, {"line"}}; }

// Lines of height 10 stacked 20 apart from top, left edges at x0, ending at
// the given right edges.
std::vector<Fragment> column(double x0, double top, std::vector<double> rights) {
    std::vector<Fragment> out;
    for (std::size_t i = 0; i < rights.size(); ++i) {
        // Tops step down by 20 and lines are 10 high, which leaves a gap of 10, small enough to
        // link neighbours into one track.
        const double y1 = top - 20.0 * static_cast<double>(i);
        out.push_back(fragment(BBox(x0, y1 - 10, rights[i], y1)));
    }
    return out;
}

// The fragments of the right operand go after those of the left, so positions in the left one stay
// valid.
std::vector<Fragment> operator+(std::vector<Fragment> a, const std::vector<Fragment>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ColumnBands, TwoColumnsGiveABandAndTheirGutter) {
    const auto page = column(50, 710, {250, 240, 245}) + column(300, 715, {500, 480});
    // The band is the union of both columns: the left one reaches down to 660, the right one up to
    // 715 and across to 500.
    EXPECT_EQ(column_bands(page), (std::vector<BBox>{BBox(50, 660, 500, 715)}));
    // The gutter runs from the furthest right edge of the left column, 250, to the left edge at
    // 300. Vertically it covers only what the columns share, from 685 to 710.
    EXPECT_EQ(column_gutters(7, page), (std::vector<ColumnGutter>{{7, 250, 300, 685, 710}}));
}

TEST(ColumnBands, PagesWithoutColumns) {
    struct Case {
        const char* name;
        std::vector<Fragment> fragments;
        std::size_t bands, gutters;
    };
    // A band needs two tracks of at least two lines with some of their lines side by side. A
    // gutter also needs clear width, so a left line ending at 300 or beyond keeps the band but
    // loses the gutter.
    const std::vector<Case> cases = {
        {"no fragments", {}, 0, 0},
        {"one column", column(50, 710, {250, 240, 245, 250}), 0, 0},
        {"a second column of one line", column(50, 710, {250, 240}) + column(300, 705, {500}), 0, 0},
        {"columns one above the other", column(50, 710, {250, 240}) + column(300, 640, {500, 480}), 0, 0},
        {"columns touching vertically", column(50, 710, {250, 240}) + column(300, 680, {500, 480}), 0, 0},
        {"a left line reaching the right column", column(50, 710, {250, 300}) + column(300, 705, {500, 480}), 1, 0},
        {"a left line reaching into it", column(50, 710, {350, 240}) + column(300, 705, {500, 480}), 1, 0},
        // Left edges 30 apart: two tracks, but every line overlaps every other.
        {"two tracks in one column", column(50, 710, {250, 240}) + column(80, 705, {260, 250}), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(column_bands(c.fragments).size(), c.bands) << c.name;
        EXPECT_EQ(column_gutters(0, c.fragments).size(), c.gutters) << c.name;
    }
}

TEST(ColumnBands, TrackSizeDecidesWhoTakesPart) {
    const auto page = column(50, 710, {250, 240}) + column(300, 705, {500, 480});
    EXPECT_EQ(column_bands(page).size(), 1u);
    constexpr GeometryPolicy three{.min_column_track_fragments = 3};
    EXPECT_TRUE(column_bands(page, three).empty());
    EXPECT_TRUE(column_gutters(0, page, three).empty());
    // The added line continues the left stack at 660 to 670, making that track three long, while
    // the right one still has two.
    EXPECT_EQ(column_bands(page + column(50, 670, {250}), three).size(), 0u) << "only one column of three";
    // A box of zero width is a track of its own at a size of one, and not
    // wide: beside anything it overlaps vertically.
    const auto dot = column(50, 710, {250, 240}) + column(100, 705, {100});
    EXPECT_TRUE(column_bands(dot).empty());
    constexpr GeometryPolicy one{.min_column_track_fragments = 1};
    // The dot at x 100 lies within the left column, so the band is no larger than that column, and
    // no clear strip is left for a gutter.
    EXPECT_EQ(column_bands(dot, one), (std::vector<BBox>{BBox(50, 680, 250, 710)}));
    EXPECT_TRUE(column_gutters(0, dot, one).empty());
}

// The tops differ by 2 so that each expected edge can be traced to its column. The outer two
// columns are paired as well, and their gutter from 150 to 350 runs straight across the middle
// one.
TEST(ColumnBands, ThreeColumnsArePairedEachOnItsOwn) {
    const auto a = column(50, 710, {150, 140});
    const auto b = column(200, 712, {300, 290});
    const auto c = column(350, 714, {450, 440});
    const auto page = a + b + c;
    EXPECT_EQ(column_bands(page), (std::vector<BBox>{BBox(50, 680, 300, 712), BBox(50, 680, 450, 714),
                                                     BBox(200, 682, 450, 714)}));
    EXPECT_EQ(column_gutters(2, page), (std::vector<ColumnGutter>{
                                           {2, 150, 200, 682, 710}, {2, 150, 350, 684, 710}, {2, 300, 350, 684, 712}}));
}

}  // namespace
