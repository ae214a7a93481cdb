/*
 * Checks two ways of setting text apart from the body of a page: vertical fragments standing clear
 * of it, and short labels in the outer margins. Helpers build a page with optional images and
 * fragments whose spans carry a text matrix. The first search returns positions in the fragment
 * list, the second returns observations holding the side, label and gutter. They interact, since a
 * fragment found to be isolated and vertical no longer blocks the gutter of a label. Most cases
 * change one property of a layout that otherwise passes.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

const GeometryPolicy& P = GEOMETRY_POLICY;
// The first two entries of a matrix give the direction in which text runs: (10, 0) is to the
// right, (0, 10) is up the page.
const Matrix HORIZONTAL{10, 0, 0, 10, 0, 0};
const Matrix UPWARD{0, 10, -10, 0, 0, 0};

double after(double x) { return std::nextafter(x, std::numeric_limits<double>::infinity()); }

// The page measures 600 by 800, which fixes the margins and the height of the gutters expected
// below. The ordinal shows up again in each observation.
PdfPageV4 page(std::vector<BBox> images = {}, std::int64_t ordinal = 3) {
    std::vector<std::shared_ptr<const PdfImage>> placed;
    for (std::size_t i = 0; i < images.size(); ++i)
        placed.push_back(std::make_shared<const PdfImage>("img" + std::to_string(i), PdfSourceLocator(0, 1), images[i],
                                                          10, 10, std::nullopt));
    const BBox box(0, 0, 600, 800);
    return PdfPageV4("page", PdfSourceLocator(0, 1), ordinal, box, box, box, 0, {}, placed,
                     PageProvenanceV4("text", 1, 0, "text_layer_only"), {});
}

// Matrix and origin can each be left out, because a span lacking either one has no usable
// direction.
std::shared_ptr<const PdfSpan> span(const BBox& box, std::optional<Matrix> matrix, bool has_origin = true) {
    std::optional<Point> origin;
    if (has_origin) origin = Point(box.x0, box.y0);
    return std::make_shared<const PdfSpanV4>(
        PdfSpan("s", PdfSourceLocator(0, 1), U"x", 0, 1, box, origin, matrix, "F", 10.0, {0}, "native_text"), nullptr,
        0);
}

// The single span covers the same box as the fragment. The line name matters to the margin tests,
// where fragments of the same name belong to one line.
Fragment text(const std::string& line, BBox box, std::optional<Matrix> matrix = HORIZONTAL) {
    return Fragment{{}, box, box.y0, {span(box, matrix)}, {line}};
}

TEST(IsolatedVertical, WhichFragmentsAreVertical) {
    // Alone on its stretch of the page, a fragment is isolated exactly when vertical.
    const BBox box(550, 300, 560, 500);
    // Text running along (1, 10) leans from the vertical by atan(1/10), about 5.7 degrees.
    const double theta = std::abs(std::atan2(1.0, 10.0) * 180.0 / std::numbers::pi);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Fragment fragment;
        bool vertical;
    };
    // Every span of a fragment must run vertically, so one horizontal span spoils it. The mirrored
    // matrix points up the page too, but its determinant is negative: 0 x 0 - 1 x 1 = -1.
    const std::vector<Case> cases = {
        {"written upward", text("v", box, UPWARD), true},
        {"written downward", text("v", box, Matrix{0, -1, 1, 0, 0, 0}), true},
        {"horizontal", text("v", box, HORIZONTAL), false},
        {"b of zero, upside down", text("v", box, Matrix{-10, 0, 0, -10, 0, 0}), false},
        {"mirrored", text("v", box, Matrix{0, 1, 1, 0, 0, 0}), false},
        {"infinite entry", text("v", box, Matrix{0, 10, -10, 0, inf, 0}), false},
        {"undefined entry", text("v", box, Matrix{0, 10, -10, 0, 0, std::nan("")}), false},
        {"no matrix", text("v", box, std::nullopt), false},
        {"no origin", Fragment{{}, box, std::nullopt, {span(box, UPWARD, false)}, {"v"}}, false},
        {"no native spans", Fragment{{}, box, std::nullopt, {}, {"v"}}, false},
        {"one vertical, one horizontal span",
         Fragment{{}, box, std::nullopt, {span(box, UPWARD), span(box, HORIZONTAL)}, {"v"}}, false},
        {"leaning within the limit", text("v", box, Matrix{1, 10, -10, 1, 0, 0}), theta <= P.direction_degrees},
    };
    for (const Case& c : cases) {
        // The body line at 700 to 710 shares no height with the box at 300 to 500, so direction
        // alone decides. The candidate is at position 1.
        const std::vector<Fragment> fragments = {text("body", BBox(100, 700, 400, 710)), c.fragment};
        EXPECT_EQ(isolated_vertical_fragments(page(), fragments), c.vertical ? std::vector<std::size_t>{1}
                                                                             : std::vector<std::size_t>{})
            << c.name;
    }
    // The lean bound itself still counts as vertical.
    const std::vector<Fragment> leaning = {text("v", box, Matrix{1, 10, -10, 1, 0, 0})};
    const GeometryPolicy exact{.direction_degrees = theta};
    EXPECT_EQ(isolated_vertical_fragments(page(), leaning, exact).size(), 1u);
    // Together with the check above, this pins the measured angle to the last bit: it must equal
    // theta exactly. A change in how either side computes the angle can break the test by rounding
    // alone.
    const GeometryPolicy under{.direction_degrees = std::nextafter(theta, 0.0)};
    EXPECT_TRUE(isolated_vertical_fragments(page(), leaning, under).empty());
}

TEST(IsolatedVertical, StandingApartFromTheBody) {
    // Body lines end at 400; the vertical fragment is 10 thick, so the
    // clear gap must exceed 2 x 10.
    const double g = P.isolated_vertical_gap_height * 10;
    // These lines take positions 0 to 2, so extra fragments start at 3. A candidate at 300 to 500
    // meets only the last two, and the longer of them sets the edge at 400.
    auto body = [] {
        return std::vector<Fragment>{text("a", BBox(100, 700, 400, 710)), text("b", BBox(100, 400, 400, 410)),
                                     text("c", BBox(100, 350, 380, 360))};
    };
    struct Case {
        const char* name;
        std::vector<Fragment> extra;
        std::vector<BBox> images;
        std::vector<std::size_t> isolated;
    };
    // Only what shares the candidate's height counts, and touching is not sharing. Images matter
    // only inside a gutter between candidate and text, so with no text at that height the image is
    // ignored. The two vertical fragments are just 10 apart, yet both pass, because vertical
    // neighbours are not counted as body text.
    const std::vector<Case> cases = {
        {"right of the body", {text("v", BBox(550, 300, 560, 500), UPWARD)}, {}, {3}},
        {"left of the body", {text("v", BBox(40, 300, 50, 500), UPWARD)}, {}, {3}},
        {"gap of exactly the bound", {text("v", BBox(400 + g, 300, 410 + g, 500), UPWARD)}, {}, {}},
        {"gap a hair past the bound", {text("v", BBox(after(400 + g), 300, 410 + g, 500), UPWARD)}, {}, {3}},
        {"text on both sides",
         {text("v", BBox(450, 300, 460, 500), UPWARD), text("d", BBox(500, 450, 590, 460))}, {}, {}},
        {"image across the gutter", {text("v", BBox(550, 300, 560, 500), UPWARD)}, {BBox(450, 380, 470, 390)}, {}},
        {"image touching the gutter's edge",
         {text("v", BBox(550, 300, 560, 500), UPWARD)}, {BBox(450, 500, 470, 510)}, {3}},
        {"image beside text-free stretch",
         {text("v", BBox(550, 100, 560, 200), UPWARD)}, {BBox(300, 100, 549, 200)}, {3}},
        {"body line only touching its extent", {text("v", BBox(390, 410, 400, 600), UPWARD)}, {}, {3}},
        {"two vertical fragments side by side",
         {text("v", BBox(530, 300, 540, 500), UPWARD), text("w", BBox(550, 300, 560, 500), UPWARD)}, {}, {3, 4}},
        {"tall narrow box without native spans",
         {Fragment{{}, BBox(550, 300, 560, 500), std::nullopt, {}, {"n"}}}, {}, {}},
    };
    for (const Case& c : cases) {
        auto fragments = body();
        fragments.insert(fragments.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(isolated_vertical_fragments(page(c.images), fragments), c.isolated) << c.name;
    }
    EXPECT_TRUE(isolated_vertical_fragments(page(), {}).empty());
}

// Eight body lines 400 wide from y 540 to 760, and a label in the left
// margin at 675..685: 20 wide (the widest a 10-high label may be), 60 clear
// of the body (the least gap for it).
std::vector<Fragment> body_lines(int count = 8) {
    std::vector<Fragment> out;
    for (int k = 0; k < count; ++k) {
        // Lines sit 30 apart, leaving 20 clear between them. The label at 675 to 685 falls between
        // the third line, 690 to 700, and the fourth, 660 to 670, so it is level with no line.
        const double y0 = 750 - 30.0 * k;
        out.push_back(text("body" + std::to_string(k), BBox(100, y0, 500, y0 + 10)));
    }
    return out;
}

TEST(MarginObservations, ALabelInTheOuterMargin) {
    auto fragments = body_lines();
    fragments.push_back(text("label", BBox(20, 675, 40, 685)));
    const auto found = margin_observations(page(), fragments);
    // A fatal check is needed here, as indexing an empty result would be undefined behaviour.
    ASSERT_EQ(found.size(), 1u);
    // The gutter spans from the label's right edge at 40 to the body at 100 and takes the full
    // height of the page, not just that of the label.
    EXPECT_EQ(found[0], (MarginObservation{3, "left", {"label"}, BBox(20, 675, 40, 685), BBox(40, 0, 100, 800),
                                           BBox(0, 0, 600, 800)}));
}

TEST(MarginObservations, WhatALabelMustBe) {
    struct Case {
        const char* name;
        std::vector<Fragment> extra;
        std::vector<BBox> images;
        std::vector<std::string> sides;
        int body = 8;
    };
    const Fragment label = text("label", BBox(20, 675, 40, 685));
    // The width limit is inclusive at 20 and fails at 21; a gap of 60 passes and 59.5 does not.
    // Because the gutter is as high as the page, an image at 300 blocks it though it is far below
    // the label. A label must be the whole of its line, so a second fragment named the same rules
    // it out, even an isolated vertical one. Six body lines are enough and five are not.
    const std::vector<Case> cases = {
        {"the label", {label}, {}, {"left"}},
        {"too wide", {text("label", BBox(19, 675, 40, 685))}, {}, {}},
        {"gap a little short", {text("label", BBox(20.5, 675, 40.5, 685))}, {}, {}},
        {"on the page edge", {text("label", BBox(0, 675, 20, 685))}, {}, {"left"}},
        {"past the page edge", {text("label", BBox(-1, 675, 19, 685))}, {}, {}},
        {"outside the outer band", {text("label", BBox(62, 675, 72, 685))}, {}, {}},
        {"right margin", {text("label", BBox(560, 675, 580, 685))}, {}, {"right"}},
        {"both margins", {label, text("r", BBox(560, 675, 580, 685))}, {}, {"left", "right"}},
        {"two labels in one margin", {text("outer", BBox(0, 675, 10, 685)), text("inner", BBox(30, 675, 40, 685))}, {},
         {}},
        {"image in the gutter", {label}, {BBox(60, 300, 70, 310)}, {}},
        {"image over the label", {label}, {BBox(25, 670, 35, 690)}, {}},
        {"image touching the gutter", {label}, {BBox(30, 300, 40, 310)}, {"left"}},
        {"line split in two", {label, text("label", BBox(100, 520, 200, 530))}, {}, {}},
        {"line shared with an isolated vertical fragment", {label, text("label", BBox(300, 100, 310, 300), UPWARD)},
         {},
         {}},
        {"isolated vertical fragment between label and body",
         {label, text("v", BBox(45, 100, 55, 300), UPWARD)}, {}, {"left"}},
        {"with a reason", {Fragment{{}, label.box, 675.0, label.native, {"label"}, "ambiguous_row"}}, {}, {}},
        {"without native spans", {Fragment{{}, label.box, 675.0, {}, {"label"}}}, {}, {}},
        {"above all body lines", {text("label", BBox(20, 770, 40, 780))}, {}, {}},
        {"two body lines above, one touching it", {text("label", BBox(20, 710, 40, 720))}, {}, {"left"}},
        {"six body lines", {text("label", BBox(20, 675, 40, 685))}, {}, {"left"}, 6},
        {"five body lines", {text("label", BBox(20, 675, 40, 685))}, {}, {}, 5},
    };
    for (const Case& c : cases) {
        auto fragments = body_lines(c.body);
        fragments.insert(fragments.end(), c.extra.begin(), c.extra.end());
        std::vector<std::string> sides;
        for (const auto& o : margin_observations(page(c.images), fragments)) sides.push_back(o.side);
        EXPECT_EQ(sides, c.sides) << c.name;
    }
    EXPECT_TRUE(margin_observations(page(), {}).empty());
    // A label alone gives nothing, since there is no body for it to stand beside.
    EXPECT_TRUE(margin_observations(page(), {text("label", BBox(20, 675, 40, 685))}).empty());
}

TEST(MarginObservations, OnePerSideWhateverThePolicy) {
    // Without a required gap both labels of one margin pass the gutter test;
    // a side seen twice gives nothing.
    constexpr GeometryPolicy no_gap{.margin_gap_height = -100};
    auto fragments = body_lines();
    fragments.push_back(text("outer", BBox(0, 675, 10, 685)));
    fragments.push_back(text("inner", BBox(30, 675, 40, 685)));
    EXPECT_TRUE(margin_observations(page(), fragments, no_gap).empty());
    // The clash on the left must not cost the right margin its label, so exactly one observation
    // is expected.
    fragments.push_back(text("r", BBox(560, 675, 580, 685)));
    const auto found = margin_observations(page(), fragments, no_gap);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].side, "right");
}

}  // namespace
