// Page marks, running rows, the other kept rows, the closure and kept pages.
#include "app/leafmill/pdf/geometric_rows.h"

#include "geometric_rows_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::geometric_rows;
using leafmill::pdf::testing::make_line;
using leafmill::pdf::testing::make_page;
using leafmill::pdf::testing::make_row;
using leafmill::pdf::testing::SpanSpec;
using leafmill::pdf::testing::v4span;

namespace {

// Body rows 400 wide and 10 high from y 600 down, each text distinct per
// page, and the extra rows given.
PagePtr script_page(std::int64_t p, const std::vector<RowPtr>& extra, int body_rows = 5,
                    std::pair<double, double> size = {600, 800}) {
    // The extra rows go first, so a test finds its own row at index 0 whatever the number of body
    // rows.
    std::vector<RowPtr> rows = extra;
    for (int i = 0; i < body_rows; ++i) {
        // The tops fall from 600 by 20: five rows have their centres at 595, 575, 555, 535 and
        // 515.
        const double top = 600 - 20.0 * i;
        rows.push_back(make_row(p, 0, BBox(50, top - 10, 450, top),
                                U"Line " + std::u32string(1, U'a' + i) + std::u32string(1, U'a' + p)));
    }
    // make_row was given ordinal 0 throughout, so the ordinals are set once the final order is
    // known.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]->ordinal = static_cast<std::int64_t>(i);
    return make_page(p, rows, {}, size);
}

RowPtr folio(std::int64_t p, std::u32string text, double x = 295) {
    // Centred at y 45, far below the lowest body row at 515.
    return make_row(p, 0, BBox(x, 40, x + 12, 50), std::move(text));
}

RowPtr head(std::int64_t p, std::u32string text, double y = 740) {
    // 300 wide and, by default, centred at y 745, above the highest body row at 595.
    return make_row(p, 0, BBox(150, y, 450, y + 10), std::move(text));
}

std::vector<std::string> marks(const std::vector<PagePtr>& pages, std::size_t row) {
    std::vector<std::string> out;
    // "-" stands for a row without a mark, so one comparison covers all pages.
    for (const auto& page : pages) out.push_back(page->rows.at(row)->marginal.value_or("-"));
    return out;
}

TEST(MarginalRows, PageNumbersAtOnePlaceBecomePageMarksOnceFourPagesAgree) {
    std::vector<PagePtr> pages;
    // The numbers run 3, 4, 5, 6. The texts differ from page to page, and what the rows have in
    // common is their place.
    for (int p = 0; p < 4; ++p) pages.push_back(script_page(p, {folio(p, std::u32string(1, U'3' + p))}));
    GeometryBudget budget{1'000'000};
    // The result lists pages that have rows but no core; here there are none.
    EXPECT_TRUE(marginal_rows(pages, budget).empty());
    EXPECT_EQ(marks(pages, 0), (std::vector<std::string>(4, "page_mark")));
    EXPECT_TRUE(pages[0]->rows[0]->kept.count("page_mark"));
    EXPECT_TRUE(pages[0]->rows[0]->narrow);
    // The core is the span of the body rows' centres.
    EXPECT_EQ(pages[0]->core, (std::pair<double, double>{595, 515}));

    // Three pages: each folio has only two other pages.
    std::vector<PagePtr> three;
    for (int p = 0; p < 3; ++p) three.push_back(script_page(p, {folio(p, std::u32string(1, U'3' + p))}));
    GeometryBudget b3{1'000'000};
    marginal_rows(three, b3);
    EXPECT_EQ(marks(three, 0), (std::vector<std::string>(3, "-")));
    EXPECT_TRUE(three[0]->rows[0]->kept.empty());
}

TEST(MarginalRows, PageMarksNeedSameSizePagesAndOverlappingBoxes) {
    std::vector<PagePtr> pages;
    // Page 3 sets its mark at 400..412 instead of 295..307 and page 2 has another size, so page 0
    // is left with page 1 as its only witness.
    for (int p = 0; p < 4; ++p)
        pages.push_back(script_page(p, {folio(p, U"*", p == 3 ? 400 : 295)}, 5,
                                    p == 2 ? std::pair<double, double>{595, 842} : std::pair<double, double>{600, 800}));
    GeometryBudget budget{1'000'000};
    marginal_rows(pages, budget);
    // "*" recurs nowhere (different places, a different page size) and no
    // page has three overlapping same-size witnesses.
    EXPECT_EQ(marks(pages, 0), (std::vector<std::string>(4, "-")));
}

TEST(MarginalRows, ARepeatedTitleOutsideTheCoreIsARunningRow) {
    std::vector<PagePtr> pages;
    // The leading space and the changing digit must not keep these texts from counting as the same
    // title.
    for (int p = 0; p < 4; ++p) pages.push_back(script_page(p, {head(p, U" The Play, page " + std::u32string(1, U'1' + p))}));
    GeometryBudget budget{1'000'000};
    marginal_rows(pages, budget);
    // Centre 745 lies above the core, 595 down to 515, and each title has three others at the same
    // height.
    EXPECT_EQ(marks(pages, 0), (std::vector<std::string>(4, "running_row")));
    EXPECT_TRUE(pages[1]->rows[0]->recurring);
    EXPECT_FALSE(pages[1]->rows[0]->narrow);
    EXPECT_TRUE(pages[1]->rows[0]->kept.count("running_row"));
}

TEST(MarginalRows, ANarrowRowThatFailsThePageMarkTestCanStillRun) {
    // "Act" at the head of every page, narrow but never at the same x.
    std::vector<PagePtr> pages;
    // The boxes start at 100, 140, 180 and 220 and are 20 wide, so no two of them overlap.
    for (int p = 0; p < 4; ++p)
        pages.push_back(script_page(p, {make_row(p, 0, BBox(100.0 + 40 * p, 740, 120.0 + 40 * p, 750), U"Act")}));
    GeometryBudget budget{1'000'000};
    marginal_rows(pages, budget);
    // Recurrence goes by text and height on the page, not by x.
    EXPECT_EQ(marks(pages, 0), (std::vector<std::string>(4, "running_row")));
    EXPECT_TRUE(pages[0]->rows[0]->narrow);
}

TEST(MarginalRows, RunningRowsNeedTheirOtherOccurrencesOutsideTheirCores) {
    // On pages 1 to 3 a body row above the title puts it inside the core.
    std::vector<PagePtr> pages;
    pages.push_back(script_page(0, {head(0, U"Title")}));
    for (int p = 1; p < 4; ++p)
        pages.push_back(script_page(p, {make_row(p, 0, BBox(50, 775, 450, 785), U"Top " + std::u32string(1, U'a' + p)),
                                        head(p, U"Title")}));
    GeometryBudget budget{1'000'000};
    marginal_rows(pages, budget);
    // Recurring is judged apart from the mark: the title is found on three other pages, but there
    // it lies inside the core, so it is no running row here.
    EXPECT_TRUE(pages[0]->rows[0]->recurring);
    EXPECT_FALSE(pages[0]->rows[0]->marginal);
    // The extra row, centred at 780, lifts the core's upper edge above the title at 745. On page 0
    // the edge stays at 595.
    EXPECT_EQ(pages[1]->core, (std::pair<double, double>{780, 515}));
}

TEST(MarginalRows, RecurrenceCountsOtherPagesOnceAndNeverItsOwn) {
    // Page 0 holds the title twice; pages 1 and 2 once each: page 0 sees
    // only two other pages.
    std::vector<PagePtr> pages;
    // Both titles lie within reach of each other, so either would be a witness for the other if a
    // page could count itself.
    pages.push_back(script_page(0, {head(0, U"Title"), head(0, U"Title", 741)}));
    for (int p = 1; p < 3; ++p) pages.push_back(script_page(p, {head(p, U"Title")}));
    GeometryBudget budget{1'000'000};
    marginal_rows(pages, budget);
    // Page 1 sees page 0 and page 2. Page 0 holds two matches but counts once, which again leaves
    // two where three are needed.
    for (const auto& page : pages) EXPECT_FALSE(page->rows[0]->recurring);
}

TEST(MarginalRows, RecurrenceReachIsTheTestedRowsOwnHeight) {
    // The centres are 110, 112, 108 and 110.
    const std::vector<Occurrence> occ = {
        {0, make_row(0, 0, BBox(0, 100, 10, 120))},  // h 20: reach 3
        {1, make_row(1, 0, BBox(0, 102, 10, 122))},  // h 20
        {2, make_row(2, 0, BBox(0, 98, 10, 118))},   // h 20
        {3, make_row(3, 0, BBox(0, 108.5, 10, 111.5))},  // centre 110, h 3: reach 0.45
    };
    std::vector<PagePtr> pages;
    // The pages stay empty because the rows to be tested come in through the occurrences.
    for (int p = 0; p < 4; ++p) pages.push_back(make_page(p, {}));
    GeometryBudget budget{1000};
    const auto verdicts = recurrences(pages, occ, budget, [](std::int64_t, const Row&) { return true; });
    // Row 0 reaches 3 and finds centres 2, 2 and 0 away: three pages. Rows 1 and 2 are 4 apart and
    // find only two each. Row 3 reaches 0.45 and finds just row 0, although rows 0 to 2 are tall
    // enough to reach it.
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false, false, false}));
    // Three steps do not cover the comparisons of four occurrences.
    GeometryBudget small{3};
    EXPECT_THROW(recurrences(pages, occ, small, [](std::int64_t, const Row&) { return true; }),
                 GeometryBudgetExceeded);
}

TEST(MarginalRows, BodyTextIsNeverMarkedAndTiesAreNotBodyText) {
    // "Enter" stands outside the core on all five pages, and inside on one
    // body row of each page, at a height of its own, so it does not recur
    // there; one more inside row makes it body text, a tie does not.
    for (const bool extra : {true, false}) {
        std::vector<PagePtr> pages;
        for (int p = 0; p < 5; ++p) {
            auto page = script_page(p, {head(p, U"Enter")});
            // Page p changes its body row p, centred at 595 - 20p, so each page has the word at
            // another height.
            page->rows.at(1 + p)->text = U"Enter";
            // This makes six rows inside the cores against five outside; without it the count is
            // five to five.
            if (extra && p == 0) page->rows.at(3)->text = U"Enter";
            pages.push_back(page);
        }
        GeometryBudget budget{1'000'000};
        marginal_rows(pages, budget);
        const std::string expected = extra ? "-" : "running_row";
        EXPECT_EQ(marks(pages, 0), std::vector<std::string>(5, expected)) << extra;
    }
}

TEST(MarginalRows, APageWithoutCoreIsReportedAndLeftUnmarked) {
    std::vector<PagePtr> pages;
    // Page 2 gets no body rows. Its one row is a narrow folio, which does not make a core.
    for (int p = 0; p < 4; ++p) pages.push_back(script_page(p, {folio(p, std::u32string(1, U'3' + p))}, p == 2 ? 0 : 5));
    pages.push_back(make_page(4, {}));
    GeometryBudget budget{1'000'000};
    // Page 4 has no core either, but without rows there is nothing to leave unmarked, so it is not
    // reported.
    EXPECT_EQ(marginal_rows(pages, budget), (std::set<std::int64_t>{2}));
    EXPECT_FALSE(pages[2]->core);
    EXPECT_FALSE(pages[4]->core);
    EXPECT_FALSE(pages[2]->rows[0]->marginal);
    // The core-less page is no witness: the others see only two pages.
    EXPECT_FALSE(pages[0]->rows[0]->marginal);
}

TEST(MarginalRows, ARowOnTheCoreEdgeIsInside) {
    std::vector<PagePtr> pages;
    // A narrow "x" at the centre of the lowest body row (515) on every page.
    for (int p = 0; p < 4; ++p) pages.push_back(script_page(p, {make_row(p, 0, BBox(500, 510, 510, 520), U"%")}));
    // The core has to be the same on all pages for this case, and the narrow row must not widen
    // it.
    GeometryBudget budget{1'000'000};
    marginal_rows(pages, budget);
    // Four rows at one place would be enough for page marks. Standing exactly on the edge, at 515,
    // is what prevents it.
    EXPECT_EQ(marks(pages, 0), (std::vector<std::string>(4, "-")));
}

TEST(MarginalRows, TooSmallABudgetRaisesAndKeepsWhatWasWritten) {
    std::vector<PagePtr> pages;
    for (int p = 0; p < 4; ++p) pages.push_back(script_page(p, {folio(p, U"3")}));
    GeometryBudget budget{10};
    EXPECT_THROW(marginal_rows(pages, budget), GeometryBudgetExceeded);
    // Nothing is rolled back: what was set before the budget ran out stays on the rows, so pages
    // are not to be used further after the exception.
    EXPECT_TRUE(pages[0]->rows[0]->narrow);
}

// --- other kept rows and closure ------------------------------------------

struct LinePage {
    PagePtr page;
    // The same rows as in the page, so reasons written by a step can be read from here.
    std::vector<RowPtr> rows;
};

// One row per box, each of one span on its own line "L<i>" unless named.
LinePage line_page(const std::vector<BBox>& boxes, const std::vector<std::vector<std::string>>& ids = {}) {
    std::vector<RowPtr> rows;
    std::map<std::string, std::shared_ptr<const PdfLine>> lines;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // If ids are given, there must be one list for each box.
        std::vector<std::string> row_ids = ids.empty() ? std::vector<std::string>{"L" + std::to_string(i)} : ids[i];
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        for (std::size_t k = 0; k < row_ids.size(); ++k) {
            // Every line id of a row gets a span of its own with the row's full box, so a repeated
            // id still adds a span.
            auto span = v4span({.id = "s" + std::to_string(i) + "." + std::to_string(k), .box = boxes[i]});
            spans.push_back(span);
            // If several rows name one line, the first row supplies it and later ones leave it
            // alone. That is how the closure tests get shared lines.
            lines.try_emplace(row_ids[k], make_line(row_ids[k], {span}));
        }
        rows.push_back(make_row(0, static_cast<std::int64_t>(i), boxes[i], U"x", spans, row_ids));
    }
    return {make_page(0, rows, {}, {600, 800}, lines), rows};
}

TEST(OtherKeptRows, DirectionAndUnmappedText) {
    // The negative fourth entry turns the glyph upside down, and U+FFFD stands for a character
    // without a mapping.
    auto flipped = v4span({.id = "a", .text = U"a\uFFFD", .matrix = Matrix{10, 0, 0, -10, 0, 2}});
    auto row = make_row(0, 0, BBox(0, 0, 10, 10), U"", {flipped}, {"v"});
    auto page = make_page(0, {row}, {}, {600, 800}, {{"v", make_line("v", {flipped}, "vertical")}});
    GeometryBudget budget{100};
    other_kept_rows({page}, budget);
    EXPECT_EQ(row->kept, (std::set<std::string>{"direction", "unmapped"}));

    // Every line id of a row must be found in the page's lines. A miss is an error in the caller
    // and not a reason to keep the row.
    auto broken = make_row(0, 0, BBox(0, 0, 10, 10), U"", {flipped}, {"missing"});
    auto bad = make_page(0, {broken}, {}, {600, 800}, {});
    EXPECT_THROW(other_kept_rows({bad}, budget), std::logic_error);
}

TEST(OtherKeptRows, FragmentsPairSuccessiveOverlappingRows) {
    {
        // Centres are both 15 and the boxes share 12..18. Equal centres do not count as falling,
        // so the two are paired.
        auto lp = line_page({BBox(0, 10, 5, 20), BBox(10, 12, 20, 18)});  // equal centres, overlapping
        GeometryBudget budget{100};
        other_kept_rows({lp.page}, budget);
        EXPECT_TRUE(lp.rows[0]->kept.count("fragment"));
        EXPECT_TRUE(lp.rows[1]->kept.count("fragment"));
    }
    {
        // The first ends at y 20 where the second starts, and touching is not overlapping.
        auto lp = line_page({BBox(0, 10, 5, 20), BBox(10, 20, 20, 30)});  // only touching
        GeometryBudget budget{100};
        other_kept_rows({lp.page}, budget);
        EXPECT_FALSE(lp.rows[0]->kept.count("fragment"));
        EXPECT_FALSE(lp.rows[1]->kept.count("fragment"));
    }
    {
        // A marginal row between two overlapping rows is passed over.
        auto lp = line_page({BBox(0, 10, 5, 20), BBox(100, 500, 110, 510), BBox(10, 11, 20, 21)});
        // Rows 0 and 2, centred at 15 and 16, become neighbours once this row is skipped.
        lp.rows[1]->marginal = "page_mark";
        GeometryBudget budget{100};
        other_kept_rows({lp.page}, budget);
        EXPECT_TRUE(lp.rows[0]->kept.count("fragment"));
        EXPECT_TRUE(lp.rows[2]->kept.count("fragment"));
        EXPECT_FALSE(lp.rows[1]->kept.count("fragment"));
    }
    {
        // A falling centre is never paired, but becomes the next previous.
        auto lp = line_page({BBox(0, 10, 5, 20), BBox(10, 8, 20, 18), BBox(30, 9, 40, 19)});
        GeometryBudget budget{100};
        other_kept_rows({lp.page}, budget);
        // The centres are 15, 13 and 14. From 15 to 13 they fall, so row 0 finds no partner; from
        // 13 to 14 they rise and the boxes overlap.
        EXPECT_FALSE(lp.rows[0]->kept.count("fragment"));
        EXPECT_TRUE(lp.rows[1]->kept.count("fragment"));
        EXPECT_TRUE(lp.rows[2]->kept.count("fragment"));
    }
}

TEST(OtherKeptRows, OverlapSweepStopsAtTheFirstRowBelowAndChargesThatPair) {
    // A (0..10), B (5..8), C (10..12) by y: three pairs charged, only A-B
    // overlaps. Spans charge 3 (one each) in the first pass.
    auto lp = line_page({BBox(0, 0, 10, 10), BBox(2, 5, 8, 8), BBox(0, 10, 10, 12)});
    GeometryBudget budget{1000};
    other_kept_rows({lp.page}, budget);
    // The pairs are A-B, A-C and B-C. C starts where A ends and above the end of B, so each sweep
    // stops there, but only after paying for the comparison.
    EXPECT_EQ(budget.steps, 3 + 3);
    EXPECT_TRUE(lp.rows[0]->kept.count("overlap"));
    EXPECT_TRUE(lp.rows[1]->kept.count("overlap"));
    EXPECT_FALSE(lp.rows[2]->kept.count("overlap"));

    // A row without grouping span is never paired, yet still gets fragment.
    auto ng = line_page({BBox(0, 0, 10, 10), BBox(2, 2, 8, 8)});
    // Without a grouping span the row has no measures of its own to trust in the overlap test.
    ng.rows[1]->kept.insert("no_grouping_span");
    GeometryBudget b2{1000};
    other_kept_rows({ng.page}, b2);
    EXPECT_FALSE(ng.rows[0]->kept.count("overlap"));
    // The fragment test does not look at that reason: both centres are 5 and the boxes overlap.
    EXPECT_TRUE(ng.rows[1]->kept.count("fragment"));
}

TEST(Closure, SharedLinesSpreadTransitivelyWithinThePage) {
    auto lp = line_page({BBox(0, 0, 10, 10), BBox(0, 20, 10, 30), BBox(0, 40, 10, 50), BBox(0, 60, 10, 70)},
                        {{"L1"}, {"L1", "L2"}, {"L2"}, {"L3"}});
    // The only starting point. Row 1 is reached through L1 and passes the reason on through L2 to
    // row 2; row 3 shares no line.
    lp.rows[0]->kept.insert("overprint");
    GeometryBudget budget{1000};
    closure({lp.page}, budget);
    // A row that was already kept does not get "shared_line" as well.
    EXPECT_EQ(lp.rows[0]->kept, (std::set<std::string>{"overprint"}));
    EXPECT_EQ(lp.rows[1]->kept, (std::set<std::string>{"shared_line"}));
    EXPECT_EQ(lp.rows[2]->kept, (std::set<std::string>{"shared_line"}));
    EXPECT_TRUE(lp.rows[3]->kept.empty());
    // Step 1 charges 5 entries; L1 reaches two rows, L2 two rows.
    EXPECT_EQ(budget.steps, 5 + 2 + 2);
}

TEST(Closure, RepeatedIdsAreChargedEachButListedOnce) {
    auto lp = line_page({BBox(0, 0, 10, 10), BBox(0, 20, 10, 30)}, {{"L", "L", "L"}, {"L"}});
    lp.rows[1]->kept.insert("gutter");
    GeometryBudget budget{1000};
    closure({lp.page}, budget);
    // Four entries are charged, three of them for the repeated id, but the list for "L" holds just
    // two rows.
    EXPECT_EQ(budget.steps, 4 + 2);
    EXPECT_TRUE(lp.rows[0]->kept.count("shared_line"));

    auto clean = line_page({BBox(0, 0, 10, 10)}, {{"L", "M"}});
    GeometryBudget b2{1000};
    closure({clean.page}, b2);
    // With no kept row to start from, only the pass over the entries is paid for.
    EXPECT_EQ(b2.steps, 2);
    EXPECT_TRUE(clean.rows[0]->kept.empty());
}

// --- kept pages -------------------------------------------------------------

PagePtr rows_page(const std::vector<BBox>& boxes, std::vector<BBox> images = {}) {
    std::vector<RowPtr> rows;
    // The rows have neither spans nor lines and the page has no core, so a test has to add
    // whatever the rule it checks needs.
    for (std::size_t i = 0; i < boxes.size(); ++i) rows.push_back(make_row(0, static_cast<std::int64_t>(i), boxes[i]));
    return make_page(0, rows, std::move(images));
}

std::string cause_of(const PagePtr& page, const std::set<std::int64_t>& no_core = {}) {
    // The page ordinal is 0 throughout, which is also the key looked up below; "-" means that the
    // page is not kept.
    GeometryBudget budget{1000};
    const auto causes = kept_pages({page}, no_core, budget);
    return causes.empty() ? "-" : causes.at(0);
}

TEST(KeptPages, NoCoreWinsAndChargesOnlyTheRows) {
    auto page = rows_page({BBox(0, 0, 10, 10), BBox(0, 20, 10, 30)}, {BBox(0, 0, 1, 1)});
    // These two gutters overlap in 110..120 and would give "common_gutter" if the missing core
    // were not looked at first.
    page->rows[0]->gutters = {{100, 120}};
    page->rows[1]->gutters = {{110, 130}};
    GeometryBudget budget{1000};
    const auto causes = kept_pages({page}, {0}, budget);
    EXPECT_EQ(causes, (std::map<std::int64_t, std::string>{{0, "no_core"}}));
    // Two rows cost 4 on this page with its one image. Comparing the gutters would have added to
    // that.
    EXPECT_EQ(budget.steps, 2 * 2);
    EXPECT_TRUE(page->rows[0]->kept.count("kept_page"));
}

TEST(KeptPages, CommonGutterNeedsTwoRowsAndAPositiveOverlap) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<double, double>>> gutters;
        std::string cause;
    };
    // Gutters that touch at 120 share no width. In the last case the overlap lies within one row
    // and still counts, because another row has a gutter too; in the third case that other row is
    // missing.
    const std::vector<Case> cases = {
        {"overlapping on two rows", {{{100, 120}}, {{110, 130}}}, "common_gutter"},
        {"touching", {{{100, 120}}, {{120, 140}}}, "-"},
        {"two overlapping in one row", {{{100, 120}, {110, 130}}, {}}, "-"},
        {"one row overlapping itself, another apart", {{{100, 120}, {110, 130}}, {{300, 310}}}, "common_gutter"},
    };
    for (const auto& c : cases) {
        auto page = rows_page({BBox(0, 0, 10, 10), BBox(0, 20, 10, 30)});
        // Both rows are kept beforehand and so are not body rows, which leaves the gutters as the
        // only possible cause.
        page->rows[0]->kept.insert("gutter");
        page->rows[1]->kept.insert("gutter");
        for (std::size_t i = 0; i < c.gutters.size(); ++i) page->rows[i]->gutters = c.gutters[i];
        EXPECT_EQ(cause_of(page), c.cause) << c.name;
    }
}

TEST(KeptPages, GutterTestStopsAtTheFirstOverlap) {
    auto page = rows_page({BBox(0, 0, 10, 10), BBox(0, 20, 10, 30)});
    // Three gutters in all; the one at 500 need not be used as a starting point, since the first
    // already overlaps the next.
    page->rows[0]->gutters = {{100, 120}, {500, 510}};
    page->rows[1]->gutters = {{110, 130}};
    page->rows[0]->kept.insert("gutter");
    GeometryBudget budget{1000};
    kept_pages({page}, {}, budget);
    EXPECT_EQ(budget.steps, 2 + 3);  // rows, then n - 0 for the first gutter
}

TEST(KeptPages, ReadingOrderConflictAmongBodyRowsOnly) {
    // Centres rising or equal: no conflict.
    EXPECT_EQ(cause_of(rows_page({BBox(0, 0, 10, 10), BBox(20, 0, 30, 10), BBox(0, 20, 10, 30)})), "-");
    // The centre falls from 25 to 5 in drawing order.
    auto falling = rows_page({BBox(0, 20, 10, 30), BBox(0, 0, 10, 10)});
    EXPECT_EQ(cause_of(falling), "reading_order_conflict");
    EXPECT_TRUE(falling->rows[1]->kept.count("kept_page"));
    // The falling row is kept: left out of body.
    auto kept = rows_page({BBox(0, 20, 10, 30), BBox(0, 0, 10, 10)});
    // Only one body row is left, and a single row cannot conflict with anything.
    kept->rows[1]->kept.insert("overlap");
    EXPECT_EQ(cause_of(kept), "-");
    // The page is not kept, so "kept_page" is not added.
    EXPECT_EQ(kept->rows[1]->kept, (std::set<std::string>{"overlap"}));
}

TEST(KeptPages, FullPageImageCoversTheCoreBand) {
    auto one = rows_page({BBox(10, 10, 90, 20)}, {BBox(10, 10, 90, 20)});
    // Upper and lower edge are equal because the one row is centred at 15. The image has exactly
    // the row's box, and level edges count as covered.
    one->core = std::pair{15.0, 15.0};
    EXPECT_TRUE(full_page_image(*one));
    EXPECT_EQ(cause_of(one), "full_page_image");

    // A running head outside the band need not be covered.
    auto head = rows_page({BBox(10, 10, 90, 20), BBox(10, 30, 90, 40), BBox(10, 90, 90, 100)},
                          {BBox(0, 0, 100, 50)});
    // Takes in the rows centred at 15 and 35 but not the head at 95.
    head->core = std::pair{35.0, 15.0};
    EXPECT_TRUE(full_page_image(*head));
    // The second row reaches up to 40, so an image that ends at 39 leaves part of it uncovered.
    head->images = {BBox(0, 0, 100, 39)};
    EXPECT_FALSE(full_page_image(*head));
    head->images = {};
    EXPECT_FALSE(full_page_image(*head));
    // The image covers everything, but without a core there is no band to measure it against.
    auto no_core = rows_page({BBox(10, 10, 90, 20)}, {BBox(0, 0, 100, 100)});
    EXPECT_FALSE(full_page_image(*no_core));
    EXPECT_EQ(cause_of(rows_page({})), "-");
}

TEST(KeptPages, AnEmptyPageCostsNothing) {
    // A limit of 0 would make the first charged step throw; the image alone must not cause one.
    GeometryBudget budget{0};
    EXPECT_TRUE(kept_pages({rows_page({}, {BBox(0, 0, 1, 1)})}, {}, budget).empty());
    EXPECT_EQ(budget.steps, 0);
}

}  // namespace
