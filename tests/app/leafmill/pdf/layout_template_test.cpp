/*
 * Checks how hanging-indent flows are linked over page breaks, and how rows that no flow holds yet
 * are gathered into flows by the layout that other pages share. The first half builds a Document
 * of matching pages, rows and flows, changes one thing in a copy and compares the links and page
 * marks that come out. The second half follows template flows step by step: shapes are grouped
 * into templates, rows are sorted into sides, linked rows are joined into runs, and then the whole
 * certification is run over pages. The default pages sit just at the number of witnesses needed in
 * several tests, so a single change decides the result.
 */
#include "app/leafmill/pdf/layout_template.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

using namespace leafmill::pdf;
using namespace leafmill::pdf::layout_template;

namespace {

using Positions = std::vector<std::int64_t>;
using Ids = std::vector<std::string>;

// The box's lower edge doubles as the second field and both glyph numbers are 0 in each row made
// here, so tests built on these rows cannot depend on glyph order. Template tests use hanging
// instead, which numbers the glyphs.
LayoutRow layout_row(BBox box, Ids ids = {}) { return LayoutRow{box, box.y0, 0, 0, std::move(ids), true}; }

// The three vectors run in parallel by page position, and rows[p][i] describes the same row as
// pages[p].rows[i]. PageFlow row indices point into both, so a row has to keep its position.
struct Document {
    std::vector<LayoutPage> pages;
    std::vector<std::vector<MarkRow>> rows;
    std::vector<std::vector<PageFlow>> flows;

    // Moves a row in both views at once and keeps its line ids. Cases that write to rows or pages
    // directly change one view only, which is enough where just the mark boxes or just the layout
    // row matters.
    void set_row(std::size_t p, std::size_t i, BBox box) {
        pages[p].rows[i] = layout_row(box, rows[p][i].line_ids);
        rows[p][i].boxes = {box};
    }
    PageLinks certify() const { return certify_page_links(pages, rows, flows); }
    Positions linked() const {
        Positions out;
        // This is the page_index carried by the page, not its position in the vector; the two part
        // ways in the case with a gap in the indices.
        for (const PageLink& l : certify().links) out.push_back(l.page_index);
        return out;
    }
};

// Pages 600 x 800, each with a running head (row 0), a hanging-indent flow
// at anchors (72, 108) and height 10 whose first row continues at the indent
// (rows 1 to 4) and a page number (row 5).
Document pages(std::size_t n) {
    Document d;
    for (std::size_t p = 0; p < n; ++p) {
        const std::string tag = std::to_string(p);
        std::vector<MarkRow> rows{{{BBox(290, 770, 310, 780)}, {"h" + tag}}};
        // The first row starts at the indent, not at the left anchor, so that each page can
        // continue the flow of the page before. A first row at 72 would open a new item and break
        // the link.
        const double lefts[] = {108, 72, 108, 108};
        for (int k = 0; k < 4; ++k) {
            // The tops are 700, 680, 660 and 640, so the flow's band runs from 630 to 700, with
            // the head above it and the page number below.
            const double top = 700 - 20.0 * k;
            rows.push_back({{BBox(lefts[k], top - 10, 500, top)}, {"f" + tag + "." + std::to_string(k)}});
        }
        rows.push_back({{BBox(295, 30, 305, 40)}, {"n" + tag}});
        LayoutRows layout;
        for (const MarkRow& row : rows) layout.push_back(layout_row(row.boxes.front(), row.line_ids));
        d.pages.push_back(LayoutPage{static_cast<std::int64_t>(p), BBox(0, 0, 600, 800), layout, {}});
        d.rows.push_back(rows);
        d.flows.push_back({PageFlow{{1, 2, 3, 4}, {72, 108}, 10}});
    }
    return d;
}

TEST(TemplateRecords, EqualFieldsEqualRecordsAndHashes) {
    const TemplateFlow a{2, "pdf-geometry-9", {3, 4}, {"l3", "l4"}, {{0, {"a"}}, {1, {"b"}}}, {72, 108}, 10};
    TemplateFlow b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TemplateFlow>{}(a), std::hash<TemplateFlow>{}(b));
    // The same two witnesses in another order make a different record: equality compares the lists
    // as they stand, so whoever builds a record has to put them in a fixed order.
    b.witness_flows = {{1, {"b"}}, {0, {"a"}}};
    EXPECT_NE(a, b);
    const PageLink l{0, "pdf-geometry-9", 4, 1, {72, 108}, {{0, {5}}, {1, {0}}}, {"n0", "h1"}};
    PageLink m = l;
    EXPECT_EQ(std::hash<PageLink>{}(l), std::hash<PageLink>{}(m));
    // Only the marks differ from l, by the missing row 5, and that alone has to keep the two apart
    // in the set below.
    m.marks = {{0, {}}, {1, {0}}};
    const std::unordered_set<PageLink> set{l, m, l};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RepeatedMarks, OverlapIsStrictEdgeAgainstEdge) {
    const BBox square(0, 0, 10, 10);
    struct Case {
        const char* name;
        BBox a, b;
        bool overlap;
    };
    // A zero-width box at x 5 overlaps the square because 0 < 5 and 5 < 10 both hold, but not
    // itself, because 5 < 5 fails. The same strict test rules out boxes that only share an edge or
    // a corner.
    const std::vector<Case> cases = {
        {"sharing an edge", square, BBox(10, 0, 20, 10), false},
        {"sharing a corner", square, BBox(10, 10, 20, 20), false},
        {"itself", square, square, true},
        {"a zero-width box with itself", BBox(5, 0, 5, 10), BBox(5, 0, 5, 10), false},
        {"a zero-width box inside a square", BBox(5, 0, 5, 10), square, true},
        {"a zero-height box inside a square", BBox(0, 5, 10, 5), square, true},
        {"apart", square, BBox(20, 20, 30, 30), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(overlap(c.a, c.b), c.overlap) << c.name;
        EXPECT_EQ(overlap(c.b, c.a), c.overlap) << c.name << " (swapped)";
    }
}

TEST(RepeatedMarks, OutsideTheBandOfThePagesFlows) {
    // The flow rows span 100 to 700.
    Document d = pages(1);
    d.set_row(0, 1, BBox(108, 690, 500, 700));
    // Row 4 moves down from 630 to 100, which stretches the band to the span above. A box that
    // only touches the band's edge, such as one from y 90 to 100, still counts as outside.
    d.set_row(0, 4, BBox(108, 100, 500, 110));
    const PageMarks marks(d.pages, d.rows, d.flows);
    EXPECT_TRUE(marks.outside(0, BBox(0, 90, 10, 100)));
    EXPECT_TRUE(marks.outside(0, BBox(0, 700, 10, 710)));
    EXPECT_FALSE(marks.outside(0, BBox(0, 90, 10, 100.5)));
    EXPECT_FALSE(marks.outside(0, BBox(0, 699, 10, 710)));
    d.flows[0].clear();
    EXPECT_FALSE(PageMarks(d.pages, d.rows, d.flows).outside(0, BBox(0, 0, 10, 10))) << "no flows, no band";
}

TEST(RepeatedMarks, WitnessedByEnoughPagesOfTheSameSize) {
    const Document four = pages(4);
    const PageMarks marks(four.pages, four.rows, four.flows);
    for (std::size_t p = 0; p < 4; ++p) EXPECT_TRUE(marks.repeated(p, BBox(290, 770, 310, 780), 10)) << p;
    const Document three = pages(3);
    // Three pages leave page 0 only two others as witnesses, one too few; four pages give exactly
    // the three needed.
    EXPECT_FALSE(PageMarks(three.pages, three.rows, three.flows).repeated(0, BBox(290, 770, 310, 780), 10));
    // The width limit is three times the height passed in: 310 - 280 = 30 is just allowed at
    // height 10, and 30.01 is not.
    EXPECT_TRUE(marks.repeated(0, BBox(280, 770, 310, 780), 10)) << "three heights wide";
    EXPECT_FALSE(marks.repeated(0, BBox(280, 770, 310.01, 780), 10));
    // The box starts at y 690, below the band's top at 700, so it fails although it overlaps the
    // head on each of the other pages.
    EXPECT_FALSE(marks.repeated(0, BBox(290, 690, 310, 780), 10)) << "reaching into its own band";
    EXPECT_FALSE(marks.repeated(0, BBox(290, 780, 310, 790), 10)) << "touching the witnesses is no overlap";

    struct Case {
        const char* name;
        std::function<void(Document&)> change;
        bool repeated;
    };
    // Each case asks about page 0 of four pages, where all three others are needed, so losing one
    // witness turns the answer. Page sizes may differ by 1 %: 606 against 600 is just within it,
    // 606.01 and, for heights, 808.01 against 800 are not.
    const std::vector<Case> cases = {
        {"widths 600 and 606", [](Document& d) { d.pages[3].bbox.x1 = 606; }, true},
        {"widths 600 and 606.01", [](Document& d) { d.pages[3].bbox.x1 = 606.01; }, false},
        {"heights 800 and 808.01", [](Document& d) { d.pages[3].bbox.y1 = 808.01; }, false},
        {"a witness without flows", [](Document& d) { d.flows[2].clear(); }, false},
        {"a witness whose band holds the box",
         [](Document& d) {
             // Row 1 belongs to the flow, so page 2's band now reaches up to 790 and swallows its
             // own head at 770 to 780, which can then no longer be a witness.
             d.rows[2][1].boxes.push_back(BBox(0, 760, 10, 790));
         },
         false},
        {"two boxes on one page are one witness",
         [](Document& d) {
             // Both head boxes of page 3 overlap the box asked about, but with page 2 emptied only
             // pages 1 and 3 are left. Counting boxes instead of pages would wrongly reach three.
             d.rows[3][0].boxes.push_back(BBox(300, 775, 320, 779));
             d.rows[2][0].boxes.clear();
         },
         false},
    };
    for (const Case& c : cases) {
        Document d = pages(4);
        c.change(d);
        EXPECT_EQ(PageMarks(d.pages, d.rows, d.flows).repeated(0, BBox(290, 770, 310, 780), 10), c.repeated)
            << c.name;
    }
}

TEST(RepeatedMarks, ScansOfMarginsAndPages) {
    Document d = pages(4);
    const PageMarks marks(d.pages, d.rows, d.flows);
    // With no rows to check, nothing can fail, so a break without marks around it passes.
    EXPECT_TRUE(marks.margin_scan(0, {}, {}, 10));
    EXPECT_TRUE(marks.margin_scan(0, {5}, {0}, 10));
    EXPECT_FALSE(marks.margin_scan(0, {4, 5}, {0}, 10)) << "a flow row is no mark";
    EXPECT_FALSE(marks.margin_scan(0, {5}, {0, 1}, 10));
    EXPECT_EQ(marks.mark_scan(1, {}, 10), (Ids{"h1", "n1"}));
    // Row 0 is passed in as a flow row here, which is enough to leave out the head even though its
    // box would qualify.
    EXPECT_EQ(marks.mark_scan(1, {0}, 10), (Ids{"n1"})) << "a row of a flow never counts";
    d.rows[1][5].boxes.clear();
    d.rows[1][5].line_ids.clear();
    d.rows[1][0].line_ids = {"h1", "h1b"};
    const PageMarks empty_row(d.pages, d.rows, d.flows);
    EXPECT_TRUE(empty_row.margin_scan(1, {5}, {}, 10)) << "a row without boxes is a mark row";
    // The emptied row 5 passes as a mark but has no ids to give, while row 0 gives both of its
    // lines in order.
    EXPECT_EQ(empty_row.mark_scan(1, {}, 10), (Ids{"h1", "h1b"}));
}

TEST(PageLinks, ProvenBreaksAndPageMarks) {
    const PageLinks out = pages(4).certify();
    std::vector<PageLink> expected;
    for (std::int64_t p = 0; p < 3; ++p) {
        const std::string here = std::to_string(p), next = std::to_string(p + 1);
        // The link joins the last flow row of page p, row 4, to the first flow row of the next
        // page, row 1. The marks name what lies between them: the number in row 5 and the next
        // page's head in row 0.
        expected.push_back(PageLink{p, "pdf-geometry-9", 4, 1, {72, 108}, {{p, {5}}, {p + 1, {0}}},
                                    {"n" + here, "h" + next}});
    }
    EXPECT_EQ(out.links, expected);
    // Marks are collected on every page, not just around breaks, so the head of page 0 and the
    // number of page 3 are here too.
    EXPECT_EQ(out.mark_line_ids, (Ids{"h0", "n0", "h1", "n1", "h2", "n2", "h3", "n3"}));
    // A single page has no break to link, and an empty document is valid input.
    EXPECT_TRUE(pages(1).certify().links.empty());
    EXPECT_TRUE(pages(0).certify().links.empty());
}

TEST(PageLinks, WhatABreakNeeds) {
    struct Case {
        const char* name;
        std::function<void(Document&)> change;
        Positions linked;
    };
    // Five pages have four breaks, and with page 2 lost as a witness the others still have three
    // each. A change to page 2 can therefore touch only breaks 1 and 2. The tolerance is 0.15 of
    // the height, 1.5 at height 10: a first row at 109.5 still counts as being at the indent of
    // 108, one at 109.6 does not.
    const std::vector<Case> cases = {
        {"as built", [](Document&) {}, {0, 1, 2, 3}},
        {"a gap in the page indices",
         [](Document& d) {
             // Pages 2, 3 and 4 become 9, 10 and 11. The break from 1 to 9 joins no consecutive
             // pages and is dropped, while the later breaks hold under their new indices.
             for (std::size_t p = 2; p < 5; ++p) d.pages[p].page_index += 7;
         },
         {0, 9, 10}},
        {"a page without flows", [](Document& d) { d.flows[2].clear(); }, {0, 3}},
        {"the next page opening an item at the left anchor",
         [](Document& d) { d.set_row(2, 1, BBox(72, 690, 500, 700)); },
         {0, 2, 3}},
        {"the next page's first row within the tolerance of the indent",
         [](Document& d) { d.set_row(2, 1, BBox(109.5, 690, 500, 700)); },
         {0, 1, 2, 3}},
        {"the next page's first row past the tolerance",
         [](Document& d) { d.set_row(2, 1, BBox(109.6, 690, 500, 700)); },
         {0, 2, 3}},
        {"the next page's first row absent", [](Document& d) { d.pages[2].rows[1].reset(); }, {0, 2, 3}},
        {"a wide row after the flow", [](Document& d) { d.rows[1][5].boxes = {BBox(280, 30, 320, 40)}; }, {0, 2, 3}},
        {"a row without boxes after the flow", [](Document& d) { d.rows[1][5].boxes.clear(); }, {0, 1, 2, 3}},
        {"anchors within the tolerance",
         [](Document& d) {
             // Both anchors are off by exactly 1.5, in opposite directions, so each is compared on
             // its own. The first row moves along to the new indent.
             d.flows[2][0].anchors = {73.5, 106.5};
             d.set_row(2, 1, BBox(106.5, 690, 500, 700));
         },
         {0, 1, 2, 3}},
        {"left anchors past the tolerance", [](Document& d) { d.flows[2][0].anchors = {73.6, 108}; }, {0, 3}},
        {"indent anchors past the tolerance", [](Document& d) { d.flows[2][0].anchors = {72, 109.6}; }, {0, 3}},
        {"the smaller height sets the tolerance",
         [](Document& d) {
             // The left anchors differ by 1.6. Height 12 alone would allow 1.8, but the
             // neighbours' height of 10 allows only 1.5, so both breaks beside page 2 fail.
             d.flows[2][0].height = 12;
             d.flows[2][0].anchors = {73.6, 108};
         },
         {0, 3}},
    };
    for (const Case& c : cases) {
        Document d = pages(5);
        c.change(d);
        EXPECT_EQ(d.linked(), c.linked) << c.name;
    }
    Document d = pages(5);
    d.flows[2][0].anchors = {73.5, 106.5};
    d.set_row(2, 1, BBox(106.5, 690, 500, 700));
    // Entry 1 is the break from page 1 to page 2; the anchors it carries are those of page 2, not
    // the 72 and 108 of page 1.
    EXPECT_EQ(d.certify().links[1].anchors, (std::pair<double, double>{73.5, 106.5})) << "the next page's anchors";
}

TEST(PageLinks, TheFlowsEitherSideOfTheBreak) {
    // Page 0 rows 0 to 12, page 1 rows 0 to 3, no marks anywhere.
    Document d;
    for (std::size_t n : {13u, 4u}) {
        LayoutRows layout;
        std::vector<MarkRow> rows;
        for (std::size_t i = 0; i < n; ++i) {
            const BBox box(108, 700 - 20.0 * static_cast<double>(i), 500, 710 - 20.0 * static_cast<double>(i));
            layout.push_back(layout_row(box));
            rows.push_back({{box}, {"r" + std::to_string(i)}});
        }
        d.pages.push_back(LayoutPage{static_cast<std::int64_t>(d.pages.size()), BBox(0, 0, 600, 800), layout, {}});
        d.rows.push_back(rows);
    }
    // On both pages the flow next to the break is listed second, so it has to be found by its
    // rows: the one ending last on page 0, at row 12, and the one starting first on page 1, at row
    // 0.
    d.flows = {{PageFlow{{5, 6, 7}, {300, 340}, 10}, PageFlow{{10, 11, 12}, {72, 108}, 10}},
               {PageFlow{{2, 3}, {300, 340}, 10}, PageFlow{{0, 1}, {72, 108}, 10}}};
    const PageLinks out = d.certify();
    ASSERT_EQ(out.links.size(), 1u);
    EXPECT_EQ(out.links[0], (PageLink{0, "pdf-geometry-9", 12, 0, {72, 108}, {{0, {}}, {1, {}}}, {}}));
    EXPECT_TRUE(out.mark_line_ids.empty());
    // Two flows ending on the same row: the one listed first is taken.
    d.flows[0] = {PageFlow{{10, 12}, {300, 340}, 10}, PageFlow{{11, 12}, {72, 108}, 10}};
    // The flow taken has anchors (300, 340), which do not agree with (72, 108) on page 1. The
    // other flow would fit, but it is not tried; after the swap it comes first and the link
    // appears.
    EXPECT_TRUE(d.certify().links.empty());
    std::swap(d.flows[0][0], d.flows[0][1]);
    EXPECT_EQ(d.certify().links.size(), 1u);
}

TEST(PageLinks, PageMarksUseTheMedianFlowHeightOfTheirPage) {
    Document d = pages(4);
    // Heads 40 wide: marks at the median height 15 of page 0 (10 and 20),
    // not at height 10.
    for (std::size_t p = 0; p < 4; ++p) d.set_row(p, 0, BBox(280, 770, 320, 780));
    // The second flow raises page 0's median height to 15, so marks there may be 45 wide and the
    // head of 40 passes. The other pages stay at 10, where the limit is 30, so only their numbers
    // count.
    d.flows[0].push_back(PageFlow{{4}, {72, 108}, 20});
    const PageLinks out = d.certify();
    EXPECT_EQ(out.mark_line_ids, (Ids{"h0", "n0", "n1", "n2", "n3"}));
    // The break from page 0 to page 1 is judged at height 10, where the head h1 is wider than 30,
    // so the wider limit of page 0's own marks does not help the link.
    EXPECT_TRUE(out.links.empty()) << "a head too wide at the link height";
}

TEST(PageLinks, BrokenArgumentsEndTheCall) {
    Document d = pages(4);
    // Each page has rows 0 to 5, so index 9 points past the end. The document is rebuilt before
    // each further case so that one broken argument at a time causes the throw.
    d.flows[1][0].row_indices = {1, 9};
    EXPECT_ANY_THROW(d.certify());
    d = pages(4);
    // A flow without rows has no first or last row to set against a break, so it is refused rather
    // than skipped.
    d.flows[1][0].row_indices.clear();
    EXPECT_ANY_THROW(d.certify());
    d = pages(4);
    // There are now four pages but only three lists of flows, which breaks the pairing by
    // position.
    d.flows.pop_back();
    EXPECT_ANY_THROW(d.certify());
}

// ---- template flows ---------------------------------------------------------

const std::pair<double, double> ANCHORS{72, 108};

// Rows 10 high stepping 12 down from y 700, each continuing the glyphs of the
// one above: side 0 a left row 72 to 100, side 1 an indented row 108 to 500,
// any other value a row at x 300 off the template, absent for nullopt.
LayoutRows hanging(const std::vector<std::optional<int>>& sides, const std::string& prefix = "r") {
    // An absent row still takes up its index and its glyph numbers, so the rows after it keep the
    // positions that the expected flows name.
    LayoutRows rows;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (!sides[i]) {
            rows.push_back(std::nullopt);
            continue;
        }
        const double top = 700 - 12.0 * static_cast<double>(i);
        const double x0 = *sides[i] == 0 ? 72 : *sides[i] == 1 ? 108 : 300;
        const double x1 = *sides[i] == 0 ? 100 : 500;
        // Row i holds glyphs 20i + 1 to 20i + 20, so row 0 ends at 20 and row 1 starts at 21. Runs
        // rely on this unbroken numbering to see that one row continues another.
        const auto glyph = static_cast<std::int64_t>(20 * i);
        rows.push_back(LayoutRow{BBox(x0, top - 10, x1, top), top - 8, glyph + 1, glyph + 20,
                                 {prefix + std::to_string(i)}, true});
    }
    return rows;
}

// Anchors of a shape are fractions of the page width: 0.12 and 0.18 of 600 are 72 and 108, the
// same anchors that hanging lays its rows on.
FlowShape shape(std::int64_t page, double left = 0.12, double height = 10, double width = 600) {
    return FlowShape{page, {width, 800}, {left, left + 0.06}, height, {}, {}, {"w" + std::to_string(page)}};
}

LayoutPage target(LayoutRows rows = {}, BBox box = BBox(0, 0, 600, 800)) { return LayoutPage{0, box, rows, {}}; }

using Members = std::vector<std::vector<std::int64_t>>;

// The pages of each template's members.
Members members(const std::vector<PageTemplate>& found) {
    Members out;
    for (const PageTemplate& t : found) {
        auto& pages = out.emplace_back();
        for (const FlowShape& s : t.group) pages.push_back(s.page);
    }
    return out;
}

TEST(PageTemplates, BackedByEnoughOtherPages) {
    struct Case {
        const char* name;
        std::vector<FlowShape> seeds;
        Members templates;
    };
    // The target is page 0, so shape(0) is its own and never counts. What counts is the number of
    // distinct other pages, at least three, although repeated shapes of one page still join the
    // group. In the last case left anchors up to 0.0025 apart agree, so shapes 2 and 3 belong to
    // both groups, while 0.12 and 0.124 keep shapes 1 and 4 apart.
    const std::vector<Case> cases = {
        {"no shapes", {}, {}},
        {"only the page's own shapes", {shape(0), shape(0), shape(0)}, {}},
        {"two other pages", {shape(1), shape(2), shape(2)}, {}},
        {"three other pages", {shape(3), shape(1), shape(2)}, {{3, 1, 2}}},
        {"the page's own shape is no member", {shape(1), shape(0), shape(2), shape(3)}, {{1, 2, 3}}},
        {"two shapes of one page are one page", {shape(1), shape(1), shape(2)}, {}},
        {"both enter the template", {shape(1), shape(1), shape(2), shape(3)}, {{1, 1, 2, 3}}},
        {"pages 1.5 % wider", {shape(1, 0.12, 10, 609), shape(2, 0.12, 10, 609), shape(3, 0.12, 10, 609)}, {}},
        {"row heights apart", {shape(1, 0.12, 10), shape(2, 0.12, 10), shape(3, 0.12, 11.5)}, {}},
        // 0.12, 0.1215 and 0.122 agree; 0.124 agrees with the last two only.
        {"groups differing by one member",
         {shape(1, 0.12), shape(2, 0.1215), shape(3, 0.122), shape(4, 0.124)},
         {{1, 2, 3}, {2, 3, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(members(templates(target(), c.seeds)), c.templates) << c.name;
    // A seed's page must agree with the target's size; members need not.
    const std::vector<FlowShape> wide = {shape(1, 0.12, 10, 609), shape(2, 0.12, 10, 609), shape(3, 0.12, 10, 609)};
    // A page 609 wide is 1.5 % over the 600 tried in the table, but less than 1 % over 603, so the
    // same seeds now give a template.
    EXPECT_EQ(members(templates(target({}, BBox(0, 0, 603, 800)), wide)), (Members{{1, 2, 3}}));
}

TEST(PageTemplates, MediansPlacedOnTheTargetPage) {
    const std::vector<FlowShape> seeds = {shape(1, 0.12, 10), shape(2, 0.121, 10.6), shape(3, 0.1225, 10.2),
                                          shape(4, 0.1205, 10.4)};
    // The page starts at x 10, so placing the anchors means scaling by the width and then adding
    // 10. The middle left values 0.1205 and 0.121 average 0.12075, which gives 72.45 and then
    // 82.45.
    const auto found = templates(target({}, BBox(10, 0, 610, 800)), seeds);
    ASSERT_EQ(found.size(), 1u);
    // Four members: the mean of the two middle values, each on its own.
    EXPECT_DOUBLE_EQ(found[0].anchors.first, 10 + (0.1205 + 0.121) / 2 * 600);
    EXPECT_DOUBLE_EQ(found[0].anchors.second, 10 + (0.1805 + 0.181) / 2 * 600);
    EXPECT_DOUBLE_EQ(found[0].height, (10.2 + 10.4) / 2);
    EXPECT_EQ(found[0].group, seeds);
    const auto narrow = templates(target({}, BBox(0, 0, 598, 800)), seeds);
    ASSERT_EQ(narrow.size(), 1u);
    // The fractions are scaled by the target's own width of 598, not by the 600 of the pages the
    // seeds came from.
    EXPECT_DOUBLE_EQ(narrow[0].anchors.first, (0.1205 + 0.121) / 2 * 598);
}

TEST(TemplateRuns, RowSides) {
    auto row = [](double x0, double x1, double height = 10) {
        return LayoutRow{BBox(x0, 500, x1, 500 + height), 502, 1, 2, {"r"}, true};
    };
    struct Case {
        const char* name;
        LayoutRow row;
        std::pair<double, double> anchors;
        std::optional<int> side;
    };
    // Offsets are held to 0.15 of a height: a row 1.4 off the indent fails at height 9, where 1.35
    // is allowed, and passes at height 11. A left row also has a widest width that grows with its
    // height and depends on the anchors: 56 passes where they lie 36 apart, 27.5 fails where they
    // lie 1 apart. A row near the left anchor that is too wide gets no side; it does not fall back
    // to indented.
    const std::vector<Case> cases = {
        {"left", row(72, 100), ANCHORS, 0},
        {"indented", row(108, 500), ANCHORS, 1},
        {"indented within the tolerance", row(109.5, 500), ANCHORS, 1},
        {"past the tolerance", row(109.6, 500), ANCHORS, std::nullopt},
        {"the row's own height sets the tolerance", row(109.4, 500, 9), ANCHORS, std::nullopt},
        {"the template height sets the tolerance", row(109.4, 500, 11), ANCHORS, 1},
        {"height 10 % over", row(72, 100, 11), ANCHORS, 0},
        {"height past 10 % over", row(72, 100, 11.01), ANCHORS, std::nullopt},
        {"height past 10 % under", row(108, 500, 8.99), ANCHORS, std::nullopt},
        {"a left row of the widest width", row(72, 128), ANCHORS, 0},
        {"a left row too wide", row(72, 128.01), ANCHORS, std::nullopt},
        {"the row's own height sets the width", row(72, 129, 11), ANCHORS, 0},
        {"near both anchors, the left wins", row(72.5, 80), {72, 73}, 0},
        {"near both anchors and too wide", row(72.5, 100), {72, 73}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(side(c.row, c.anchors, 10), c.side) << c.name;
}

using Flows = std::vector<std::vector<std::int64_t>>;

Flows run_rows(const LayoutPage& page, const std::set<std::int64_t>& certified = {}) {
    Flows out;
    // A single witness is enough here because runs only records the witnesses it is given; the
    // number of pages is checked earlier, when templates are formed.
    for (const TemplateFlow& f : runs(page, certified, ANCHORS, 10, {shape(1)})) out.push_back(f.row_indices);
    return out;
}

TEST(TemplateRuns, RunsOfLinkedRowsEndingIndented) {
    struct Case {
        const char* name;
        std::vector<std::optional<int>> sides;
        std::set<std::int64_t> certified;
        Flows flows;
    };
    // A run opens at a left row, or at an indented row that is first on the page or continues a
    // certified one. A second left row in a row starts afresh, so 0, 0, 1 gives rows 1 and 2. Left
    // rows at the end are cut off, because a run has to end indented, and a run with nothing left
    // is dropped.
    const std::vector<Case> cases = {
        {"no rows", {}, {}, {}},
        {"all absent or certified", {std::nullopt, 0, 1}, {1, 2}, {}},
        {"left, indented, indented", {0, 1, 1}, {}, {{0, 1, 2}}},
        {"a left row alone", {0}, {}, {}},
        {"two left rows", {0, 0}, {}, {}},
        {"two left rows, then indented", {0, 0, 1}, {}, {{1, 2}}},
        {"a trailing left row dropped", {0, 1, 0}, {}, {{0, 1}}},
        {"alternating", {0, 1, 0, 1}, {}, {{0, 1, 2, 3}}},
        {"an indented first row of the page", {1}, {}, {{0}}},
        {"an indented row below an uncertified row", {9, 1, 0, 1}, {}, {{2, 3}}},
        {"an indented row below a linked certified row", {9, 1, 0, 1}, {0}, {{1, 2, 3}}},
        {"an absent row ends a run", {0, 1, std::nullopt, 0, 1}, {}, {{0, 1}, {3, 4}}},
        {"a certified row ends a run", {0, 1, 1, 0, 1}, {2}, {{0, 1}, {3, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(run_rows(target(hanging(c.sides)), c.certified), c.flows) << c.name;
    // Rows that do not run on into each other end a run.
    LayoutRows rows = hanging({0, 1, 0, 1});
    // Row 2 is a left row, so after the cut it can open a run of its own and no row is lost.
    rows[2]->clear_before = false;
    EXPECT_EQ(run_rows(target(rows)), (Flows{{0, 1}, {2, 3}}));
    rows = hanging({0, 1, 1, 1});
    // Row 1 ends at glyph 40 and row 2 now starts at 42 instead of 41. Rows 2 and 3 are both
    // indented, so neither can open a run and both are lost.
    rows[2]->first_glyph += 1;
    EXPECT_EQ(run_rows(target(rows)), (Flows{{0, 1}})) << "an indented row cannot open a run below a break";
}

TEST(TemplateRuns, FlowRecords) {
    // The pages come unsorted and the two shapes of page 1 end up equal. The record lists
    // witnesses by page and then by lines, with equal ones once, so the result does not depend on
    // the order of the seeds.
    std::vector<FlowShape> witnesses = {shape(3), shape(1), shape(3), shape(1)};
    witnesses[0].lines = {"b"};
    witnesses[2].lines = {"a", "b"};
    witnesses[1].lines = witnesses[3].lines = {"z"};
    const auto flows = runs(target(hanging({0, 1, 1})), {}, ANCHORS, 10, witnesses);
    ASSERT_EQ(flows.size(), 1u);
    EXPECT_EQ(flows[0], (TemplateFlow{0, "pdf-geometry-9", {0, 1, 2}, {"r0", "r1", "r2"},
                                      {{1, {"z"}}, {3, {"a", "b"}}, {3, {"b"}}}, ANCHORS, 10}));
}

IndentedFlow local(std::int64_t page, double left = 72, std::vector<std::int64_t> rows = {0, 1}) {
    return IndentedFlow{page, "pdf-geometry-9", rows, {"w" + std::to_string(page)}, {left, left + 36}, 10, {}, {}, {}};
}

// Page 0 carries `sides`; pages 1 to 3 a local flow at the anchors (72, 108).
std::vector<LayoutPage> template_document(const std::vector<std::optional<int>>& sides) {
    std::vector<LayoutPage> pages{LayoutPage{0, BBox(0, 0, 600, 800), hanging(sides), {}}};
    // Pages 1 to 3 have no rows of their own, so they serve only as witnesses and any flow that
    // comes out belongs to page 0.
    for (std::int64_t p = 1; p <= 3; ++p) pages.push_back(LayoutPage{p, BBox(0, 0, 600, 800), {}, {local(p)}});
    return pages;
}

Flows certified_rows(const std::vector<LayoutPage>& pages, const std::vector<TransferredFlow>& transfers = {}) {
    Flows out;
    for (const TemplateFlow& f : certify_template_flows(pages, transfers)) out.push_back(f.row_indices);
    return out;
}

TransferredFlow transferred(std::int64_t page, std::vector<std::int64_t> rows) {
    return TransferredFlow{page, "pdf-geometry-9", rows, {}, {}, ANCHORS, 10};
}

TEST(TemplateFlows, CertifiedFromOtherPagesLayouts) {
    EXPECT_TRUE(certify_template_flows({}, {}).empty());
    const auto pages = template_document({0, 1, 1, 9, 0, 1});
    const auto flows = certify_template_flows(pages, {});
    // Row 3 lies off the template and splits the page into two runs, both backed by the same three
    // pages.
    ASSERT_EQ(flows.size(), 2u);
    EXPECT_EQ(flows[0], (TemplateFlow{0, "pdf-geometry-9", {0, 1, 2}, {"r0", "r1", "r2"},
                                      {{1, {"w1"}}, {2, {"w2"}}, {3, {"w3"}}}, {72, 108}, 10}));
    EXPECT_EQ(flows[1].row_indices, (std::vector<std::int64_t>{4, 5}));

    struct Case {
        const char* name;
        std::function<void(std::vector<LayoutPage>&, std::vector<TransferredFlow>&)> change;
        Flows flows;
    };
    // Rows already held by a local or transferred flow of the page are taken out first. With row 1
    // transferred, row 0 is left alone and dropped, while row 2 goes on from row 1 and forms a run
    // by itself. Transfers on other pages leave page 0's rows free.
    const std::vector<Case> cases = {
        {"a page's own local flow", [](auto& p, auto&) { p[0].local_flows = {local(0, 72, {4, 5})}; }, {{0, 1, 2}}},
        // Row 2 continues the transferred row above it.
        {"a transferred flow of the page", [](auto&, auto& t) { t = {transferred(0, {1})}; }, {{2}, {4, 5}}},
        {"a transferred flow of another page", [](auto&, auto& t) { t = {transferred(4, {1}), transferred(7, {0})}; },
         {{0, 1, 2}, {4, 5}}},
        {"only two other pages", [](auto& p, auto&) { p[3].local_flows.clear(); }, {}},
    };
    for (const Case& c : cases) {
        auto p = pages;
        std::vector<TransferredFlow> t;
        c.change(p, t);
        EXPECT_EQ(certified_rows(p, t), c.flows) << c.name;
    }
}

TEST(TemplateFlows, TheSeedLimit) {
    auto pages = template_document({0, 1, 1});
    // 256 local flows in all go on; one more stops the certification.
    for (int k = 0; k < 253; ++k) pages[1 + k % 3].local_flows.push_back(local(1 + k % 3));
    EXPECT_EQ(certified_rows(pages), (Flows{{0, 1, 2}}));
    pages[1].local_flows.push_back(local(1));
    // Past the limit the result is empty, with no throw and no partial list.
    EXPECT_EQ(certified_rows(pages), Flows{});
}

TEST(TemplateFlows, RowsTwoTemplatesClaimGoToNeither) {
    // Pages 1 to 3 share the anchors (72, 108), pages 4 to 6 (74.1, 110.1);
    // the two templates are 0.0035 of the page width apart.
    std::vector<LayoutPage> pages{LayoutPage{0, BBox(0, 0, 600, 800), hanging({0, 1, 9, 0, 1}), {}}};
    for (std::int64_t p = 1; p <= 6; ++p)
        pages.push_back(LayoutPage{p, BBox(0, 0, 600, 800), {}, {local(p, p <= 3 ? 72 : 74.1)}});
    // Moves both edges together, so the row keeps its width and only its distance to the anchors
    // changes.
    auto shift = [&](std::size_t i, double dx) {
        pages[0].rows[i]->bbox.x0 += dx;
        pages[0].rows[i]->bbox.x1 += dx;
    };
    // Rows 3 and 4 on the second template only.
    shift(3, 2.1);
    shift(4, 2.1);
    // Rows 3 and 4 now start at 74.1 and 110.1, exactly on the second template and 2.1 off the
    // first, past its tolerance of 1.5. Each run has one claimant, so both are kept.
    EXPECT_EQ(certified_rows(pages), (Flows{{0, 1}, {3, 4}}));
    // Row 1 within the tolerance of both templates' indent anchors, and the
    // second template's left anchor reaching row 0: both runs are dropped.
    shift(0, 0.9);
    // Row 0 at 72.9 is 0.9 and 1.2 from the two left anchors, and row 1 at 109.1 is 1.1 and 1.0
    // from the two indents. Both templates claim the same rows, and neither wins by being nearer.
    shift(1, 1.1);
    EXPECT_EQ(certified_rows(pages), (Flows{{3, 4}}));
}

}  // namespace
