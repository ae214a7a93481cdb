/*
 * Exercises the building blocks of geometric row grouping on hand-made spans, lines, rows and
 * pages: the step budget, row identity and the body filter, then the yes-or-no predicates on
 * boxes, page sizes, text direction, fonts and line feeds. Fixture helpers fill in whatever a case
 * leaves out, so a test spells out just the values it depends on. Several cases come in pairs on
 * either side of a limit, which pins whether the limit itself passes. Rows are held by pointer, so
 * marking one after its page is built changes what later calls return.
 */
#include "app/leafmill/pdf/geometric_rows.h"

#include "geometric_rows_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace leafmill::pdf;
using namespace leafmill::pdf::geometric_rows;
using leafmill::pdf::testing::make_line;
using leafmill::pdf::testing::make_page;
using leafmill::pdf::testing::make_row;
using leafmill::pdf::testing::SpanSpec;
using leafmill::pdf::testing::test_font;
using leafmill::pdf::testing::v4span;

namespace {

// Turns the raise into text that can be compared; an empty result means the charge went through.
// The budget comes by reference so that the caller can still read its step count afterwards.
std::string exceeded_message(GeometryBudget& budget, std::int64_t steps) {
    try {
        budget.charge(steps);
    } catch (const GeometryBudgetExceeded& e) {
        return e.what();
    }
    return "";
}

TEST(GeometricRowsBudget, TheLimitItselfPassesAndTheCountStaysAfterTheRaise) {
    GeometryBudget budget{10};
    budget.charge(10);
    budget.charge(0);  // at the limit, not above it
    EXPECT_EQ(exceeded_message(budget, 1), "geometric work above 10 steps");
    // The charge is added before it is compared, 10 + 1 = 11, so refused steps stay counted.
    EXPECT_EQ(budget.steps, 11);
    // Once over, even an empty charge raises.
    EXPECT_EQ(exceeded_message(budget, 0), "geometric work above 10 steps");
    GeometryBudget big{G.rows_budget};
    // The message quotes the limit and not the steps asked for, so this also pins the configured
    // value of the rows budget.
    EXPECT_EQ(exceeded_message(big, G.rows_budget + 1), "geometric work above 17100000 steps");
}

TEST(GeometricRowsRecords, RowsAreDistinctByIdentityAndCollectTheirOrdinals) {
    auto a = make_row(0, 0, BBox(0, 0, 10, 10), U"x",
                      {v4span({.id = "s1", .ordinals = {3, 4}}), v4span({.id = "s2", .ordinals = {1, 1}})},
                      {"l", "l"});
    // Same page, index, box and text as the first row; a set of pointers must still hold two
    // entries, because the key does not tell them apart.
    auto b = make_row(0, 0, BBox(0, 0, 10, 10), U"x");
    std::set<const Row*> rows = {a.get(), b.get()};
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(a->key(), (RowKey{0, 0}));
    // Ordinals are joined span by span, without sorting or removing duplicates.
    EXPECT_EQ(a->ordinals(), (std::vector<std::int64_t>{3, 4, 1, 1}));
    EXPECT_TRUE(b->ordinals().empty());

    GeometricRows result{{make_page(0, {a, b}), make_page(1, {})}, 0, AllowanceCounts{0, 0, 0}, {}, {}};
    EXPECT_EQ(result.body(), (std::vector<RowPtr>{a, b}));
    // One entry in kept takes the row out of the body, whatever the reason says; the page goes on
    // holding it.
    a->kept.insert("overlap");
    EXPECT_EQ(result.body(), (std::vector<RowPtr>{b}));
    b->kept.insert("fragment");
    EXPECT_TRUE(result.body().empty());
}

TEST(GeometricRowsPredicates, BoxesMeetOnlyWithPositiveArea) {
    const BBox box(0, 0, 10, 10);
    // The arguments are two ranges, low and high for one axis and then for the other. The box ends
    // at 10 where this range begins, and a shared edge has no area.
    EXPECT_FALSE(meets(box, 10, 20, 0, 10));
    EXPECT_TRUE(meets(box, 9, 20, 0, 10));
    EXPECT_FALSE(meets(box, 5, 5, 0, 10));
    auto a = make_row(0, 0, BBox(0, 0, 10, 10)), b = make_row(0, 1, BBox(10, 0, 20, 10)),
         c = make_row(0, 2, BBox(5, 9, 20, 30));
    EXPECT_FALSE(overlaps_box(*a, *b));
    // The shared part runs from 5 to 10 across and from 9 to 10 upwards, an area of 5.
    EXPECT_TRUE(overlaps_box(*a, *c));
}

TEST(GeometricRowsPredicates, PageSizesAgreeWithinOnePercentOfTheLarger) {
    // A difference of 6 is below 7.98, one percent of 798; in the next case 17 is far above 6.12.
    EXPECT_TRUE(same_size({612, 792}, {612, 798}));
    EXPECT_FALSE(same_size({595, 842}, {612, 792}));
    // The difference of 1 equals one percent of 100, so the limit passes and 1.1 does not. Width
    // and height are each tested on their own.
    EXPECT_TRUE(same_size({100, 100}, {99, 100}));
    EXPECT_FALSE(same_size({100, 100}, {98.9, 100}));
    EXPECT_FALSE(same_size({100, 100}, {100, 98.9}));
}

TEST(GeometricRowsPredicates, DirectionTest) {
    // The limit on the baseline angle is one degree, written as the ratio of the second matrix
    // entry to the first. Staying 0.1 percent to either side avoids a comparison at the exact
    // floating-point limit.
    const double tan_one = std::tan(1.0 * std::numbers::pi / 180.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        SpanSpec span;
        std::string mode;
        bool ok;
    };
    // Each refused case upsets one condition: line mode, span writing mode, matrix, origin or
    // script. The matrix must be finite even in its translation, and an Arabic-Indic digit is
    // refused although European digits pass.
    const std::vector<Case> cases = {
        {"upright latin", {.id = "a", .text = U"Hello"}, "horizontal", true},
        {"upright cjk", {.id = "a", .text = U"\u4F60\u597D"}, "horizontal", true},
        {"empty text", {.id = "a", .text = U""}, "horizontal", true},
        {"european digits", {.id = "a", .text = U"123"}, "horizontal", true},
        {"vertical line", {.id = "a"}, "vertical", false},
        {"ungrouped line", {.id = "a"}, "ungrouped", false},
        {"vertical span", {.id = "a", .writing_mode = 1}, "horizontal", false},
        {"a zero", {.id = "a", .matrix = Matrix{0, 1, -1, 0, 0, 2}}, "horizontal", false},
        {"mirrored", {.id = "a", .matrix = Matrix{10, 0, 0, -10, 0, 2}}, "horizontal", false},
        {"degenerate", {.id = "a", .matrix = Matrix{10, 0, 10, 0, 0, 2}}, "horizontal", false},
        {"below one degree", {.id = "a", .matrix = Matrix{10, 10 * tan_one * 0.999, 0, 10, 0, 2}}, "horizontal", true},
        {"above one degree", {.id = "a", .matrix = Matrix{10, 10 * tan_one * 1.001, 0, 10, 0, 2}}, "horizontal", false},
        {"nan in f", {.id = "a", .matrix = Matrix{10, 0, 0, 10, 0, nan}}, "horizontal", false},
        {"infinite origin", {.id = "a", .origin = Point(inf, 2)}, "horizontal", false},
        {"hebrew", {.id = "a", .text = U"a\u05D0"}, "horizontal", false},
        {"arabic", {.id = "a", .text = U"\u0628"}, "horizontal", false},
        {"arabic-indic digit", {.id = "a", .text = U"\u0661"}, "horizontal", false},
        {"isolate control", {.id = "a", .text = U"\u2066x"}, "horizontal", false},
    };
    for (const auto& c : cases) {
        auto span = v4span(c.span);
        auto line = make_line("l", {span}, c.mode);
        EXPECT_EQ(direction_ok(*span, *line), c.ok) << c.name;
    }
    // No matrix.
    PdfSpan bare("b", PdfSourceLocator(0, 1), U"x", 0, 1, BBox(0, 0, 1, 1), Point(0, 0), std::nullopt, std::nullopt,
                 std::nullopt, {}, "native_text");
    EXPECT_FALSE(direction_ok(bare, *make_line("l", {})));
}

TEST(GeometricRowsPredicates, FontResourceIdentity) {
    auto indirect = v4span({.id = "a", .font = test_font(12)});
    auto scoped = v4span({.id = "b", .font = test_font(0, {3, 1}, "F2")});
    // A font with a number is identified by a number pair. With number 0 the identity falls back
    // to the scope and the resource name, a different alternative of the variant, so the two kinds
    // cannot compare equal.
    EXPECT_EQ(font_resource(*indirect), (FontResourceId{std::pair<std::int64_t, std::int64_t>{12, 0}}));
    EXPECT_EQ(font_resource(*scoped),
              (FontResourceId{std::pair<std::vector<std::int64_t>, std::string>{{3, 1}, "F2"}}));
    EXPECT_NE(font_resource(*indirect), font_resource(*scoped));
    PdfSpan old("c", PdfSourceLocator(0, 1), U"x", 0, 1, BBox(0, 0, 1, 1), Point(0, 0), std::nullopt, std::nullopt,
                std::nullopt, {}, "native_text");
    // Without a font there is no identity at all, rather than some default one.
    EXPECT_FALSE(font_resource(old));
}

TEST(GeometricRowsPredicates, LineFeedBetweenRowsInDrawingOrder) {
    auto upper = make_row(0, 0, BBox(), U"", {v4span({.id = "a", .ordinals = {38, 39}})}, {"l"});
    auto lower = make_row(0, 1, BBox(), U"", {v4span({.id = "b", .ordinals = {41}})}, {"l"});
    auto at40 = make_row(0, 1, BBox(), U"", {v4span({.id = "c", .ordinals = {40}})}, {"l"});
    auto none = make_row(0, 1, BBox(), U"", {v4span({.id = "d"})}, {"l"});
    auto page = make_page(0, {});
    EXPECT_FALSE(lf_between(*page, *upper, *lower));
    page->lf_ordinals = {40};
    // The window runs from the upper row's last ordinal, 39, to the lower row's first, 41, and 40
    // lies inside it.
    EXPECT_TRUE(lf_between(*page, *upper, *lower));
    // Both ends are exclusive: a line feed with the ordinal of a row's own glyph does not count as
    // between.
    EXPECT_FALSE(lf_between(*page, *at40, *lower));
    EXPECT_FALSE(lf_between(*page, *upper, *at40));
    // A row without ordinals gives no window, so a line feed anywhere on the page is enough.
    EXPECT_TRUE(lf_between(*page, *upper, *none));
}

}  // namespace
