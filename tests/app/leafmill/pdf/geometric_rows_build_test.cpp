// Row grouping, page and row building, the in-row checks and the analysis.
#include "app/leafmill/pdf/geometric_rows.h"
#include "app/leafmill/pdf/structure_rows.h"

#include "geometric_rows_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::geometric_rows;
using leafmill::pdf::testing::doc_page;
using leafmill::pdf::testing::make_doc;
using leafmill::pdf::testing::make_line;
using leafmill::pdf::testing::make_page;
using leafmill::pdf::testing::make_row;
using leafmill::pdf::testing::SpanSpec;
using leafmill::pdf::testing::v4span;

namespace {

using Spans = std::vector<std::shared_ptr<const PdfSpan>>;

// A span of one line of text 10 high at y0, baseline 2 above its bottom.
std::shared_ptr<const PdfSpan> sp(const std::string& id, std::u32string text, double x0, double x1,
                                  std::vector<std::int64_t> ordinals, double y0 = 0, double y1 = 10) {
    // The origin is left to v4span, which puts it 2 above y0, so moving y0 moves the baseline with
    // it. The grouping tests rely on this: y0 1.2 gives a baseline at 3.2.
    return v4span({.id = id, .text = std::move(text), .box = BBox(x0, y0, x1, y1), .ordinals = std::move(ordinals)});
}

TEST(StructureRowsKinds, SpanKinds) {
    using structure_rows::span_kind;
    // Empty text falls in with white space instead of having a kind of its own.
    EXPECT_EQ(span_kind(U""), "whitespace");
    EXPECT_EQ(span_kind(U"\u3000"), "whitespace");
    // A space beside a combining mark does not change the kind: the mark decides.
    EXPECT_EQ(span_kind(U" \u0301"), "marks");
    // An enclosing mark counts like a nonspacing one, but the spacing mark U+0903 below takes part
    // in grouping as a letter does.
    EXPECT_EQ(span_kind(U"\u20DD"), "marks");
    EXPECT_EQ(span_kind(U"\u0903"), "grouping");
    // Zero width space and soft hyphen are format characters, not white space, so spans holding
    // them are compared when rows are formed.
    EXPECT_EQ(span_kind(U"\u200B"), "grouping");
    EXPECT_EQ(span_kind(U"\u00AD"), "grouping");
}

TEST(StructureRowsGrouping, GroupingSpansJoinOnlyWhenTheyMatchEveryGroupingSpanOfTheRow) {
    // Keeps each charge apart instead of adding them up, so the tests see how many comparisons ran
    // and that each cost one step.
    std::vector<std::int64_t> charged;
    const auto charge = [&](std::int64_t n) { charged.push_back(n); };
    EXPECT_TRUE(structure_rows::rows({}, charge).empty());
    EXPECT_TRUE(charged.empty());

    // None of the three is a grouping span, so there is nothing to compare: they share one row and
    // the record of charges stays empty.
    EXPECT_EQ(structure_rows::rows({sp("a", U" ", 0, 1, {}), sp("b", U"", 0, 1, {}), sp("c", U"\u0301", 0, 1, {})},
                                   charge),
              (std::vector<std::vector<std::int64_t>>{{0, 1, 2}}));
    EXPECT_TRUE(charged.empty());

    // The white space comes before any grouping span and still lands in the row that A belongs to.
    // Only B costs a step, for its one test against A.
    EXPECT_EQ(structure_rows::rows({sp("w", U" ", 0, 1, {}), sp("A", U"A", 0, 10, {}), sp("B", U"B", 10, 20, {})},
                                   charge),
              (std::vector<std::vector<std::int64_t>>{{0, 1, 2}}));
    EXPECT_EQ(charged, (std::vector<std::int64_t>{1}));

    // A and B, B and C stand on one row; A and C do not.
    charged.clear();
    // The baselines are 2, 3.2 and 4.4. Neighbours are 1.2 apart, which passes at height 10, but A
    // and C are 2.4 apart, which does not. Comparing C with its neighbour B alone would let a
    // slanting chain of spans drift into one row.
    const Spans chain = {sp("A", U"A", 0, 10, {}, 0, 10), sp("B", U"B", 10, 20, {}, 1.2, 11.2),
                         sp("C", U"C", 20, 30, {}, 2.4, 12.4)};
    EXPECT_EQ(structure_rows::rows(chain, charge), (std::vector<std::vector<std::int64_t>>{{0, 1}, {2}}));
    // One step for B against A and one for C against A. That second test fails, so C is not
    // compared with B and opens a new row.
    EXPECT_EQ(charged, (std::vector<std::int64_t>{1, 1}));

    // A mark goes into the row open when it is met.
    charged.clear();
    // The mark has A's box but is not compared with it; D, at y 50, fails against A and opens the
    // second row after the mark is placed.
    EXPECT_EQ(structure_rows::rows({sp("A", U"A", 0, 10, {}), sp("m", U"\u0301", 0, 10, {}),
                                    sp("D", U"D", 0, 10, {}, 50, 60)},
                                   charge),
              (std::vector<std::vector<std::int64_t>>{{0, 1}, {2}}));
}

TEST(StructureRowsGrouping, SameRowLimits) {
    // Each of the others is tested against this span, 10 high with its baseline at 2. The first
    // two vary the height on the same baseline, the last two vary the baseline at the same height.
    auto base = v4span({.id = "a", .box = BBox(0, 0, 10, 10), .origin = Point(0, 2)});
    auto tall = v4span({.id = "b", .box = BBox(10, 0, 20, 20), .origin = Point(10, 2)});
    // Twice the height, 20 against 10, is still one row; 21 is the first step beyond it.
    auto taller = v4span({.id = "c", .box = BBox(10, 0, 20, 21), .origin = Point(10, 2)});
    // A baseline 1.5 away passes and one 2 away fails, both at height 10.
    auto offset = v4span({.id = "d", .box = BBox(10, 1, 20, 11), .origin = Point(10, 3.5)});
    auto far = v4span({.id = "e", .box = BBox(10, 2, 20, 12), .origin = Point(10, 4)});
    EXPECT_TRUE(structure_rows::same_row(*base, *tall));
    EXPECT_FALSE(structure_rows::same_row(*base, *taller));
    EXPECT_TRUE(structure_rows::same_row(*base, *offset));
    EXPECT_FALSE(structure_rows::same_row(*base, *far));
}

TEST(BuildPages, RowsInDrawingOrderWhiteSpaceAndLineFeedLines) {
    // The ordinals run against the order of the lines: yo has 0, the line feed 1 and Hi starts at
    // 3. The row must therefore read yo before Hi, although Hi stands further left and comes first
    // in the block.
    auto hi = sp("hi", U"Hi", 0, 20, {3, 4});
    auto yo = sp("yo", U"yo", 30, 50, {0});
    auto lf = sp("lf", U"\n", 20, 30, {1});
    auto cr = sp("cr", U"\r", 20, 30, {});
    // Its text is a line feed too, but the provenance marks it as a separator, so L4 must show up
    // neither among the white-space lines nor in the line-feed count.
    auto sep = v4span({.id = "sep", .text = U"\n", .provenance = "layout_separator"});
    const auto doc = make_doc({doc_page(
        0, {{make_line("L1", {hi}), make_line("L2", {lf}), make_line("L3", {yo}), make_line("L4", {sep}),
             make_line("L5", {cr})}},
        {BBox(1, 2, 3, 4)}, BBox(0, 0, 612, 792))});
    GeometryBudget budget{100};
    auto [pages, lf_count] = build_pages(*doc, budget);
    ASSERT_EQ(pages.size(), 1u);
    const Page& page = *pages[0];
    // Only L2 counts: L5 holds a carriage return, which is white space but no line feed, and L4
    // holds nothing but a separator.
    EXPECT_EQ(lf_count, 1);
    EXPECT_EQ(budget.steps, 5 * 2 + 1);  // each line's one span plus one, and one same-row test
    EXPECT_EQ(page.size, (std::pair<double, double>{612, 792}));
    EXPECT_EQ(page.images, (std::vector<BBox>{BBox(1, 2, 3, 4)}));
    EXPECT_EQ(page.whitespace_lines, (std::vector<std::string>{"L2", "L5"}));
    EXPECT_EQ(page.lf_lines, (std::vector<std::string>{"L2"}));
    EXPECT_EQ(page.lf_ordinals, (std::vector<std::int64_t>{1}));
    // Every line of the block has an address, also the three that end up in no row.
    EXPECT_EQ(page.line_address.size(), 5u);
    EXPECT_EQ(page.lines.size(), 5u);
    ASSERT_EQ(page.rows.size(), 1u);
    const Row& row = *page.rows[0];
    EXPECT_EQ(row.lines, (std::vector<std::string>{"L3", "L1"}));
    EXPECT_EQ(row.text, U"yoHi");
    // The extent is the union of both boxes, 0..20 and 30..50, whatever the drawing order.
    EXPECT_EQ(row.x0, 0);
    EXPECT_EQ(row.x1, 50);
    EXPECT_TRUE(row.kept.empty());
    EXPECT_TRUE(row.whitespace_lines.empty());

    // Exempted, the line-feed line joins the row it is drawn in.
    Exemptions exempt{{}, {"L2"}};
    GeometryBudget b2{100};
    auto [merged, merged_count] = build_pages(*doc, b2, &exempt);
    // An exempted line feed is merged instead of counted, so this build alone reports 0. The
    // analysis has to take its count from a build without exemptions.
    EXPECT_EQ(merged_count, 0);
    EXPECT_EQ(merged[0]->merged_whitespace, (std::vector<std::string>{"L2"}));
    EXPECT_EQ(merged[0]->whitespace_lines, (std::vector<std::string>{"L5"}));
    ASSERT_EQ(merged[0]->rows.size(), 1u);
    // L2 lands in the middle because its ordinal 1 lies between yo's 0 and Hi's 3.
    EXPECT_EQ(merged[0]->rows[0]->lines, (std::vector<std::string>{"L3", "L2", "L1"}));
    EXPECT_EQ(merged[0]->rows[0]->whitespace_lines, (std::set<std::string>{"L2"}));
}

TEST(BuildPages, RowMeasuresComeFromTheFirstGroupingSpan) {
    auto a = sp("a", U"a", 0, 10, {0});
    // The mark reaches up to 15, above the letter's 10. It may stretch the box of the row but must
    // not change the height and centre, on which later tests depend.
    auto mark = v4span({.id = "m", .text = U"\u0301", .box = BBox(0, 0, 10, 15), .ordinals = {1}});
    // It has no box and stands in a block of its own, so it can neither be measured nor form a
    // row; it joins the row already open and leaves its box alone.
    auto lone = v4span({.id = "z", .text = U"\u0301", .box = std::nullopt, .ordinals = {9}});
    const auto doc = make_doc({doc_page(0, {{make_line("L1", {a, mark})}, {make_line("L2", {lone})}})});
    GeometryBudget budget{100};
    auto pages = build_pages(*doc, budget).first;
    ASSERT_EQ(pages[0]->rows.size(), 1u) << "a mark after the first row joins it";
    const Row& row = *pages[0]->rows[0];
    EXPECT_EQ(row.y1, 15);
    // Height and centre come from "a" alone: 10 - 0 and (0 + 10) / 2. From the stretched box they
    // would be 15 and 7.5.
    EXPECT_EQ(row.h, 10);
    EXPECT_EQ(row.centre, 5);

    const auto marks_only = make_doc({doc_page(0, {{make_line("L2", {lone})}})});
    auto only = build_pages(*marks_only, budget).first;
    const Row& bare = *only[0]->rows.at(0);
    // With no row open, the mark still gets one, so its text is not lost. The reason set here
    // tells later steps that the measures, all 0 for want of a box, must not be compared with
    // those of other rows.
    EXPECT_EQ(bare.kept, (std::set<std::string>{"no_grouping_span"}));
    EXPECT_EQ(bare.x1, 0);
    EXPECT_EQ(bare.h, 0);
}

TEST(BuildPages, EmptyPagesLinesWithoutTextAndLineFeedsWithoutGlyphs) {
    auto blank = v4span({.id = "e", .text = U""});
    // A separator forms nothing even when its text is a letter: the provenance decides, not the
    // character.
    auto sep = v4span({.id = "s", .text = U"x", .provenance = "layout_separator"});
    auto lf = v4span({.id = "n", .text = U"\n"});
    const auto doc = make_doc({doc_page(0, {}, {BBox(1, 2, 3, 4)}, BBox(0, 0, 500, 700)),
                               doc_page(1, {{make_line("E", {blank, sep}), make_line("N", {lf})}})});
    GeometryBudget budget{100};
    auto [pages, lf_count] = build_pages(*doc, budget);
    ASSERT_EQ(pages.size(), 2u);
    // A page without blocks keeps its size and images and nothing else.
    EXPECT_EQ(pages[0]->size, (std::pair<double, double>{500, 700}));
    EXPECT_EQ(pages[0]->images.size(), 1u);
    EXPECT_TRUE(pages[0]->rows.empty() && pages[0]->spans.empty() && pages[0]->line_address.empty());
    // Lines of empty text and separators form nothing but are charged and listed.
    EXPECT_EQ(budget.steps, (2 + 1) + (1 + 1));
    // Both lines keep their address although no row holds them.
    EXPECT_EQ(pages[1]->line_address.size(), 2u);
    EXPECT_TRUE(pages[1]->rows.empty());
    EXPECT_EQ(pages[1]->whitespace_lines, (std::vector<std::string>{"N"}));
    // A line-feed line without glyph ordinals counts but adds no ordinal.
    EXPECT_EQ(pages[1]->lf_lines, (std::vector<std::string>{"N"}));
    EXPECT_TRUE(pages[1]->lf_ordinals.empty());
    EXPECT_EQ(lf_count, 1);
}

TEST(InRowChecks, WitnessesCountOnlyWithinTheRatioWindow) {
    // Rows 1-3 lend two pairs each at overlap 3.6 (ratio 0.36) or 3.5 (0.35)
    // to row 0's pairs at 0.30.
    const auto run = [](double witness_overlap) {
        std::vector<PagePtr> pages;
        // The counter runs on through all rows, so neighbouring spans hold consecutive glyphs,
        // which allowance_pair demands before it looks at an overlap.
        std::int64_t glyph = 0;
        for (int r = 0; r < 4; ++r) {
            // At height 10, row 0's overlap of 3.0 gives the ratio 0.30. A witness at 0.35 is 0.05
            // away and counts; one at 0.36 is 0.06 away and does not.
            const double o = r == 0 ? 3.0 : witness_overlap;
            Spans spans;
            for (int k = 0; k < 3; ++k) {
                // Spans 10 wide that start 10 - o apart overlap by o: with o 3.0 they start at 0,
                // 7 and 14.
                const double x = k * (10.0 - o);
                spans.push_back(sp("r" + std::to_string(r) + "s" + std::to_string(k), U"x", x, x + 10, {glyph++}));
            }
            auto row = make_row(r, 0, BBox(0, 0, 30, 10), U"xxx", spans, {"L", "L", "L"});
            auto page = make_page(r, {row});
            // make_page leaves the page's own span list empty, so it has to be filled by hand.
            page->spans = spans;
            pages.push_back(page);
        }
        GeometryBudget budget{10000};
        in_row_checks(pages, [](const RowKey&) { return true; }, budget);
        // Row 0 escapes "overprint" only if both its pairs are admitted, and that takes the six
        // witnesses of the three other rows.
        return pages[0]->rows[0]->kept.count("overprint") == 0;
    };
    EXPECT_TRUE(run(3.5));
    EXPECT_FALSE(run(3.6));
}

// A row of the given spans on a page of its own, checked without witnesses.
RowPtr checked(const Spans& spans, std::vector<BBox> images = {}, const Exemptions* exempt = nullptr) {
    // The row takes one line id per span, so "L" is repeated to match the number of spans.
    auto row = make_row(0, 0, BBox(0, 0, 100, 10), U"", spans, std::vector<std::string>(spans.size(), "L"));
    auto page = make_page(0, {row}, std::move(images));
    page->spans = spans;
    GeometryBudget budget{1000};
    // Without a witness test no overlap can be admitted as an allowance; only the exemptions can
    // excuse one here. The reasons are written into the row itself, which the page shares.
    in_row_checks({page}, nullptr, budget, exempt);
    return row;
}

TEST(InRowChecks, PenOrderFollowsDrawingOrder) {
    const auto pen = [](double second) {
        // The boxes touch at x 10, so neither gap nor overlap adds a reason of its own; only the
        // origins differ.
        return checked({v4span({.id = "a", .box = BBox(0, 0, 10, 10), .origin = Point(100, 2)}),
                        v4span({.id = "b", .box = BBox(10, 0, 20, 10), .origin = Point(second, 2)})})
            ->kept;
    };
    // A step back of 0.0005 is within tolerance, one of 0.002 is not.
    EXPECT_TRUE(pen(99.9995).empty());
    EXPECT_EQ(pen(99.998), (std::set<std::string>{"pen_order"}));
}

TEST(InRowChecks, GapsAgainstTheSmallerHeight) {
    struct Case {
        const char* name;
        double gap;
        std::set<std::string> kept;
        std::size_t gutters;
    };
    // Both spans are 10 high, so the limits read as tenths of the height: an overlap up to 1 and a
    // gap of 1 leave no trace, a gap of 7.5 is a seam, and from 8 on it is a gutter as well.
    const std::vector<Case> cases = {
        {"tolerated overlap", -1, {}, 0},
        {"overlap", -1.01, {"overprint"}, 0},
        {"join gap", 1, {}, 0},
        {"seam", 7.5, {"row_seam"}, 0},
        {"gutter", 8, {"row_seam", "gutter"}, 1},
    };
    for (const auto& c : cases) {
        auto row = checked({sp("a", U"a", 0, 10, {0}), sp("b", U"b", 10 + c.gap, 30, {1})});
        // Whole sets are compared, so a reason that should not be there fails the case as well as
        // a missing one.
        EXPECT_EQ(row->kept, c.kept) << c.name;
        EXPECT_EQ(row->gutters.size(), c.gutters) << c.name;
    }
    // Any proof entry suppresses seam and gutter; the gap is still recorded.
    Exemptions refused{{{{"a", "b"}, false}}, {}};
    auto row = checked({sp("a", U"a", 0, 10, {0}), sp("b", U"b", 18, 30, {1})}, {}, &refused);
    EXPECT_TRUE(row->kept.empty());
    // The recorded gutter runs from the right edge of "a" to the left edge of "b", and it is kept
    // although the row itself stays free.
    EXPECT_EQ(row->gutters, (std::vector<std::pair<double, double>>{{10, 18}}));
    // Only a true entry proves an overlap.
    auto overprint = checked({sp("a", U"a", 0, 10, {0}), sp("b", U"b", 5, 30, {1})}, {}, &refused);
    EXPECT_EQ(overprint->kept, (std::set<std::string>{"overprint"}));
    Exemptions proven{{{{"a", "b"}, true}}, {}};
    // The pair overlaps by 5, far above the tolerated 1, and still goes free on the true entry.
    EXPECT_TRUE(checked({sp("a", U"a", 0, 10, {0}), sp("b", U"b", 5, 30, {1})}, {}, &proven)->kept.empty());
    // White space at the seam bridges it.
    EXPECT_TRUE(checked({sp("a", U"a ", 0, 10, {0}), sp("b", U"b", 15, 30, {1})})->kept.empty());
    // An image in the gap.
    EXPECT_EQ(checked({sp("a", U"a ", 0, 10, {0}), sp("b", U"b", 15, 30, {1})}, {BBox(11, 0, 14, 5)})->kept,
              (std::set<std::string>{"image_in_row"}));
    // The image covers the whole row, but the spans touch at x 10 and leave no gap in which it
    // could stand.
    EXPECT_TRUE(checked({sp("a", U"a", 0, 10, {0}), sp("b", U"b", 10, 30, {1})}, {BBox(0, 0, 100, 100)})->kept.empty());
}

// Rows of three one-glyph spans, each overlapping the next by 3 at h 10.
std::vector<PagePtr> allowance_rows(int count) {
    std::vector<PagePtr> pages;
    std::int64_t glyph = 0;
    for (int r = 0; r < count; ++r) {
        Spans spans;
        for (int k = 0; k < 3; ++k) {
            // Comes to 3k, so the boxes are 0..6, 3..9 and 6..12. The overlap of 3 is exactly half
            // the width, the most an allowance may have, and gives the ratio 0.3. The first and
            // third span only touch.
            const double x = 6.0 * k - 3.0 * k;
            spans.push_back(sp("r" + std::to_string(r) + "s" + std::to_string(k), U"x", x, x + 6, {glyph++}));
        }
        auto row = make_row(r, 0, BBox(0, 0, 12, 10), U"xxx", spans, {"L", "L", "L"});
        auto page = make_page(r, {row});
        page->spans = spans;
        pages.push_back(page);
    }
    return pages;
}

TEST(InRowChecks, OverlapsAreAdmittedOnWitnessesFromEnoughOtherRows) {
    {
        auto pages = allowance_rows(4);
        std::set<SpanPair> admitted;
        GeometryBudget budget{10000};
        const auto counts = in_row_checks(pages, [](const RowKey&) { return true; }, budget, nullptr, &admitted);
        // The counts narrow down from overlapping pairs to pairs fit for an allowance to pairs
        // admitted. Four rows of two pairs make 8, and each pair sees six witnesses from three
        // other rows.
        EXPECT_EQ(counts, (AllowanceCounts{8, 8, 8}));
        EXPECT_EQ(admitted.size(), 8u);
        // A pair is named by its span ids with the one drawn first in front.
        EXPECT_TRUE(admitted.count({"r0s0", "r0s1"}));
        for (const auto& page : pages) {
            EXPECT_TRUE(page->rows[0]->kept.empty());
            EXPECT_EQ(page->rows[0]->allowance_pairs, 2);
        }
    }
    {
        // Three rows: every pair sees four witnesses from two other rows.
        auto pages = allowance_rows(3);
        GeometryBudget budget{10000};
        const auto counts = in_row_checks(pages, [](const RowKey&) { return true; }, budget);
        EXPECT_EQ(counts, (AllowanceCounts{6, 6, 0}));
        for (const auto& page : pages) EXPECT_EQ(page->rows[0]->kept, (std::set<std::string>{"overprint"}));
    }
    {
        // Rows the witness test refuses lend nothing; without a test
        // nothing is admitted.
        auto pages = allowance_rows(4);
        GeometryBudget budget{10000};
        // Rows 0 to 2 see only each other, four witnesses from two rows, and fail. Row 3 lends
        // nothing but may still borrow: it sees six from three rows, so its own two pairs are the
        // ones admitted.
        EXPECT_EQ(in_row_checks(pages, [](const RowKey& k) { return k.first != 3; }, budget).admitted_pairs, 2);
        auto plain = allowance_rows(4);
        // The pairs are still counted as fit for an allowance; what fails without a witness test
        // is the last step.
        EXPECT_EQ(in_row_checks(plain, nullptr, budget), (AllowanceCounts{8, 8, 0}));
        EXPECT_TRUE(plain[0]->rows[0]->kept.count("overprint"));
    }
}

TEST(AllowancePair, OnlyGlyphsDrawnOneAfterTheOther) {
    const auto pair = [](double bx0, double bx1, std::vector<std::int64_t> ao, std::vector<std::int64_t> bo,
                         double b_origin, Matrix bm = Matrix{10, 0, 0, 10, 0, 2}) {
        // Span a stays at 0..6 with its origin at 0; each call below changes b or the ordinals and
        // is refused, until the last one passes.
        auto a = v4span({.id = "a", .box = BBox(0, 0, 6, 10), .ordinals = std::move(ao), .origin = Point(0, 2)});
        auto b = v4span({.id = "b", .box = BBox(bx0, 0, bx1, 10), .ordinals = std::move(bo),
                         .origin = Point(b_origin, 2), .matrix = bm});
        return allowance_pair(*a, *b, 10);
    };
    // Glyph 2 was drawn between them.
    EXPECT_FALSE(pair(3, 9, {1}, {3}, 3));
    // The ordinals 2 and 3 follow each other, but a holds two glyphs and each side must be a
    // single one.
    EXPECT_FALSE(pair(3, 9, {1, 2}, {3}, 3));
    EXPECT_FALSE(pair(3, 9, {1}, {}, 3));
    // Here b starts level with a, and in the next call it ends level with a. Both shared widths, 6
    // and 3, are also more than half the narrower box.
    EXPECT_FALSE(pair(0, 9, {1}, {2}, 3));
    EXPECT_FALSE(pair(3, 6, {1}, {2}, 3));
    EXPECT_FALSE(pair(2, 8, {1}, {2}, 3)) << "overlap 4 is more than half the narrower width 6";
    // An origin 2.9 beyond a's is refused where 3 passes.
    EXPECT_FALSE(pair(3, 9, {1}, {2}, 2.9));
    // The scale differs, 11 against 10, so the glyphs were not set at one size.
    EXPECT_FALSE(pair(3, 9, {1}, {2}, 3, Matrix{11, 0, 0, 10, 0, 2}));
    // The offsets 103 and 700 are far from a's and do not matter: only the four linear entries
    // have to agree.
    const auto ok = pair(3, 9, {1}, {2}, 3, Matrix{10, 0, 0, 10, 103, 700});
    ASSERT_TRUE(ok);
    // The overlap 3 over the height 10. Together with the linear part it is what a pair is
    // compared by when witnesses are sought.
    EXPECT_DOUBLE_EQ(ok->second, 0.3);
    EXPECT_EQ(ok->first.linear, (std::array<double, 4>{10, 0, 0, 10}));
}

TEST(RowMarks, AMarkSitsOnTheOneGlyphBaseDrawnBeforeIt) {
    // Base 10 wide and 20 high: widening 2.
    const auto detached = [](const std::shared_ptr<const PdfSpan>& before, std::vector<std::int64_t> base_ordinals,
                             std::vector<std::int64_t> mark_ordinals, std::optional<BBox> mark_box) {
        auto base = v4span({.id = "base", .text = U"e", .box = BBox(0, 0, 10, 20), .ordinals = std::move(base_ordinals)});
        auto mark = v4span({.id = "mark", .text = U"\u0301", .box = mark_box, .ordinals = std::move(mark_ordinals)});
        Spans order;
        if (before) order.push_back(before);
        order.push_back(base);
        order.push_back(mark);
        // Maps each span to its place in the page's drawing order, where row_marks looks for the
        // span drawn just before a mark.
        std::map<const PdfSpan*, std::size_t> index_of;
        for (std::size_t i = 0; i < order.size(); ++i) index_of[order[i].get()] = i;
        Row row(0, 0, {base, mark}, {"L", "L"});
        row_marks(row, order, index_of);
        return row.kept.count("detached_mark") > 0;
    };
    // A mark may hold several glyphs as long as its first follows the base directly: 8 comes after
    // 7.
    EXPECT_FALSE(detached(nullptr, {7}, {8, 9}, BBox(2, 0, 8, 20)));
    // Something else was drawn as glyph 8.
    EXPECT_TRUE(detached(nullptr, {7}, {9}, BBox(2, 0, 8, 20)));
    // With two glyphs in the base it is unclear which of them carries the mark.
    EXPECT_TRUE(detached(nullptr, {6, 7}, {8}, BBox(2, 0, 8, 20)));
    EXPECT_TRUE(detached(nullptr, {7}, {}, BBox(2, 0, 8, 20)));
    EXPECT_TRUE(detached(nullptr, {7}, {8}, std::nullopt));
    // The base ends at 10 and the widening of 2 allows a mark to start at 12 exactly; 12.01 is too
    // far.
    EXPECT_FALSE(detached(nullptr, {7}, {8}, BBox(12, 0, 15, 20)));
    EXPECT_TRUE(detached(nullptr, {7}, {8}, BBox(12.01, 0, 15, 20)));
    // The same 2 applies on the left, where the mark ends at -2.
    EXPECT_FALSE(detached(nullptr, {7}, {8}, BBox(-5, 0, -2, 20)));

    // A mark first on the page has no base; a base of marks is none.
    auto first = v4span({.id = "m", .text = U"\u0301", .box = BBox(0, 0, 1, 1), .ordinals = {0}});
    Row alone(0, 0, {first}, {"L"});
    row_marks(alone, {first}, {{first.get(), 0}});
    EXPECT_TRUE(alone.kept.count("detached_mark"));
}

TEST(SeamWhitespace, WhiteSpaceOrAWideScriptBridgesTheSeam) {
    const auto seam = [](std::u32string at, std::u32string bt, Spans ws = {}) {
        // The seam lies between x 10 and 20, with the height 10 passed in as the scale.
        auto a = sp("a", std::move(at), 0, 10, {0});
        auto b = sp("b", std::move(bt), 20, 30, {1});
        return seam_whitespace(*a, *b, 10, ws);
    };
    EXPECT_FALSE(seam(U"a", U"b"));
    // The loose white space may start a little inside "a", at 9.5, but not at 8.
    EXPECT_TRUE(seam(U"a", U"b", {sp("w", U" ", 9.5, 20, {})}));
    EXPECT_FALSE(seam(U"a", U"b", {sp("w", U" ", 8, 20, {})}));
    // Each character bridges from either side, at the end of the first text or the start of the
    // second.
    for (const char32_t c : {U' ', U'\t', U'\u00A0', U'\u3000', U'\n'}) {
        EXPECT_TRUE(seam(std::u32string(U"a") + c, U"b"));
        EXPECT_TRUE(seam(U"a", std::u32string(1, c) + U"b"));
    }
    // Han text is written without spaces, so one such character beside the seam is enough,
    // whichever side it is on.
    EXPECT_TRUE(seam(U"\u6F22", U"b"));
    EXPECT_TRUE(seam(U"a", U"\u5B57"));
    EXPECT_TRUE(seam(U"\u6F22 ", U"b"));
    // Empty texts do not bridge, although span_kind files empty text under white space.
    EXPECT_FALSE(seam(U"", U""));
}

// One row with a span pair overlapping by 10 at h 10, too much for an
// allowance: the control run keeps it for overprinting alone.
std::shared_ptr<const PdfDocumentIRV4> overprinted_line() {
    return make_doc({doc_page(0, {{make_line("L1", {sp("a", U"Enter", 0, 100, {0}), sp("b", U"Hamlet", 90, 200, {1})})}})});
}

TEST(Analyse, ExemptionsSetARowFreeAndTheCountSaysSo) {
    const auto doc = overprinted_line();
    const GeometricRows plain = analyse(*doc);
    // The key is the page ordinal, then the row ordinal.
    EXPECT_EQ(plain.control_kept, (std::map<RowKey, std::set<std::string>>{{{0, 0}, {"overprint"}}}));
    EXPECT_EQ(plain.pages[0]->rows[0]->kept, (std::set<std::string>{"overprint"}));
    // One overlapping pair, not fit for an allowance, hence none admitted and no row recovered.
    EXPECT_EQ(plain.allowance, (AllowanceCounts{1, 0, 0, 0}));
    EXPECT_TRUE(plain.body().empty());

    Exemptions refused{{{{"a", "b"}, false}}, {}};
    // A false entry changes nothing about an overlap, so the row stays kept in both runs.
    EXPECT_EQ(analyse(*doc, std::nullopt, &refused).allowance.recovered_rows, 0);

    Exemptions proven{{{{"a", "b"}, true}}, {}};
    const GeometricRows freed = analyse(*doc, std::nullopt, &proven);
    // The last count is the rows kept in the control run and free in the run with exemptions.
    EXPECT_EQ(freed.allowance, (AllowanceCounts{1, 0, 0, 1}));
    EXPECT_EQ(freed.body().size(), 1u);
    // The control run ignores the exemptions and still shows what the row would have been kept
    // for.
    EXPECT_EQ(freed.control_kept.at({0, 0}), (std::set<std::string>{"overprint"}));
    EXPECT_TRUE(freed.kept_pages.empty());
    // The freed row no longer starts the shared-line closure.
    EXPECT_EQ(freed.steps, plain.steps - 1);

    // Both runs count: a limit of one run's work is too small.
    GeometryBudget one{G.rows_budget};
    auto pages = build_pages(*doc, one).first;
    rows_pipeline(pages, nullptr, one);
    // Without exemptions or admitted pairs the control run and the final run do the same work.
    EXPECT_EQ(plain.steps, 2 * one.steps);
    EXPECT_THROW(analyse(*doc, one.steps), GeometryBudgetExceeded);
    // The limit is inclusive: exactly the steps needed will do.
    EXPECT_NO_THROW(analyse(*doc, plain.steps));
    EXPECT_EQ(analyse(*doc, G.rows_budget * 2).steps, plain.steps);
}

TEST(Analyse, LimitZeroAndAnEmptyDocument) {
    try {
        analyse(*overprinted_line(), 0);
        FAIL() << "no work fits a limit of 0";
    } catch (const GeometryBudgetExceeded& e) {
        // The message names the limit that was set, not the steps reached.
        EXPECT_STREQ(e.what(), "geometric work above 0 steps");
    }
    // No pages means no work, so an empty document is a plain empty result and not an error.
    const GeometricRows empty = analyse(*make_doc({}));
    EXPECT_TRUE(empty.pages.empty());
    EXPECT_TRUE(empty.kept_pages.empty());
    EXPECT_TRUE(empty.control_kept.empty());
    EXPECT_TRUE(empty.admitted_pairs.empty());
    EXPECT_EQ(empty.steps, 0);
    EXPECT_EQ(empty.native_lf_lines, 0);
    EXPECT_EQ(empty.allowance, (AllowanceCounts{0, 0, 0, 0}));
}

TEST(Analyse, TheLineFeedCountIsTheControlRunsEvenWhenExempted) {
    const auto doc = make_doc({doc_page(
        0, {{make_line("L1", {sp("a", U"Hi", 0, 20, {0})}), make_line("L2", {sp("n", U"\n", 20, 25, {1})}),
             make_line("L3", {sp("b", U"yo", 30, 50, {2})})}})});
    Exemptions exempt{{}, {"L2"}};
    // The control run counts L2 before the exempting run merges it. A count taken from the second
    // run would be 0 and hide that the document had such a line.
    const GeometricRows rows = analyse(*doc, std::nullopt, &exempt);
    EXPECT_EQ(rows.native_lf_lines, 1);
    EXPECT_EQ(rows.pages[0]->merged_whitespace, (std::vector<std::string>{"L2"}));
}

// Four rows down a page, each of three one-glyph spans 40 wide that overlap
// the next by 3 at h 10; `gutter_row` also gets a far word.
std::shared_ptr<const PdfDocumentIRV4> allowance_document(int gutter_row = -1) {
    std::vector<std::shared_ptr<const PdfLine>> lines;
    std::int64_t glyph = 0;
    for (int r = 0; r < 4; ++r) {
        // Rows 10 high every 20 stay apart, and their centres rise in drawing order, which
        // kept_pages does not take for a conflict.
        const double y = 20.0 * r;
        Spans spans;
        for (int k = 0; k < 3; ++k)
            spans.push_back(sp("r" + std::to_string(r) + "s" + std::to_string(k), U"x", 37.0 * k, 37.0 * k + 40,
                               {glyph++}, y, y + 10));
        // The third span ends at 114, so the far word leaves a gap of 186, a seam and a gutter at
        // height 10.
        if (r == gutter_row) spans.push_back(sp("far", U"y", 300, 340, {glyph++}, y, y + 10));
        lines.push_back(make_line("L" + std::to_string(r), spans));
    }
    return make_doc({doc_page(0, {lines})});
}

TEST(Analyse, OnlyRowsKeptForOverprintingAloneLendWitnesses) {
    const GeometricRows clean = analyse(*allowance_document());
    // All eight pairs are admitted, so the four rows that the control run kept for overprinting
    // are all recovered.
    EXPECT_EQ(clean.allowance, (AllowanceCounts{8, 8, 8, 4}));
    EXPECT_EQ(clean.body().size(), 4u);
    EXPECT_EQ(clean.admitted_pairs.size(), 8u);
    EXPECT_EQ(clean.control_kept.at({0, 0}), (std::set<std::string>{"overprint"}));

    // One row also kept for its gutter lends nothing: the three others see
    // only four witnesses from two rows each. It still takes witnesses from
    // the three, and stays kept for its gutter.
    const GeometricRows gutter = analyse(*allowance_document(3));
    EXPECT_EQ(gutter.control_kept.at({0, 3}), (std::set<std::string>{"overprint", "row_seam", "gutter"}));
    EXPECT_EQ(gutter.admitted_pairs, (std::set<SpanPair>{{"r3s0", "r3s1"}, {"r3s1", "r3s2"}}));
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(gutter.pages[0]->rows[r]->kept.count("overprint")) << r;
    // Row 3 loses its overprint but keeps its gutter, and rows 0 to 2 keep their overprint, so no
    // row comes free.
    EXPECT_EQ(gutter.allowance.recovered_rows, 0);
}

TEST(Analyse, EmptyExemptionsAreNoExemptions) {
    // The gutter row gives overprints, admitted pairs and a seam in one document, so a difference
    // in any of these steps would show.
    const auto doc = allowance_document(3);
    const Exemptions none;
    const GeometricRows plain = analyse(*doc), empty = analyse(*doc, std::nullopt, &none);
    EXPECT_EQ(plain.steps, empty.steps);
    EXPECT_EQ(plain.allowance, empty.allowance);
    EXPECT_EQ(plain.control_kept, empty.control_kept);
    EXPECT_EQ(plain.admitted_pairs, empty.admitted_pairs);
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(plain.pages[0]->rows[r]->kept, empty.pages[0]->rows[r]->kept);
}

}  // namespace
