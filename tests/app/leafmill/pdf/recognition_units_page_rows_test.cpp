/*
 * Exercises prepare_page_rows, which groups a page's text fragments into rows and reports the text
 * it sets aside. Fragments are built by hand with chosen boxes, baselines and glyph ordinals, then
 * passed in with a page whose images may obstruct them and, where needed, with margin labels. The
 * result is checked from several sides: the rows and their failure reasons, the layout derived
 * from those rows, the issues and footprints of text set aside, and the column gutters. The
 * helpers fix the page size and page index, so expected boxes and issues follow directly from the
 * numbers in a test.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

// Page index 2 is the number that the expected issues, gutters and layout must repeat, and
// margin() uses it too. The three page boxes are equal, so it cannot matter here which of them a
// calculation reads.
PdfPageV4 page(std::vector<BBox> images = {}) {
    std::vector<std::shared_ptr<const PdfImage>> placed;
    for (const BBox& b : images)
        placed.push_back(std::make_shared<const PdfImage>("img", PdfSourceLocator(0, 1), b, 1, 1, std::nullopt));
    const BBox box(0, 0, 600, 800);
    return PdfPageV4("p", PdfSourceLocator(0, 1), 2, box, box, box, 0, {}, placed,
                     PageProvenanceV4("text", 1, 0, "text_layer_only"), {});
}

// The ordinals must not be empty, because the first one names the span. The origin lies 2 above
// the bottom of the box, the same offset that words() gives the baseline.
std::shared_ptr<const PdfSpan> span(BBox box, std::vector<std::int64_t> ordinals, Matrix m = {10, 0, 0, 10, 0, 0}) {
    return std::make_shared<const PdfSpanV4>(PdfSpan("s" + std::to_string(ordinals.front()), PdfSourceLocator(0, 1),
                                                     U"abc", 0, 3, box, Point(box.x0, box.y0 + 2), m, "F", 10.0,
                                                     ordinals, "native_text"),
                                             nullptr, 0);
}

// A fragment of one span of glyphs first..last on a line 10 high from y.
Fragment words(const std::string& line, double x0, double x1, double y, std::int64_t first, std::int64_t last) {
    // Both ends count: first 21 and last 40 give twenty ordinals. A last below first would give
    // none, which span() cannot take.
    std::vector<std::int64_t> ordinals;
    for (std::int64_t o = first; o <= last; ++o) ordinals.push_back(o);
    const BBox box(x0, y, x1, y + 10);
    return Fragment{{}, box, y + 2, {span(box, ordinals)}, {line}};
}

std::vector<std::optional<std::string>> reasons(const PageRows& rows) {
    std::vector<std::optional<std::string>> out;
    for (const Row& r : rows.rows) out.push_back(r.reason);
    return out;
}

MarginIsolation margin(std::vector<std::string> ids, BBox box) {
    return MarginIsolation{"pdf-geometry-9", MarginObservation{2, "left", std::move(ids), box, box, BBox(0, 0, 600, 800)},
                           {1, 3, 4}};
}

TEST(PageRows, CleanRowsTopFirstWithTheirLayout) {
    // The lower line comes first in the input, so the expected order can only come from sorting by
    // height on the page.
    const std::vector<Fragment> fragments = {words("b", 100, 300, 680, 21, 40), words("a1", 100, 200, 700, 1, 10),
                                             words("a2", 200, 300, 700, 11, 20)};
    const PageRows rows = prepare_page_rows(page(), fragments, {}, {});
    ASSERT_EQ(rows.rows.size(), 2u);
    EXPECT_EQ(rows.rows[0].box, BBox(100, 700, 300, 710));
    EXPECT_EQ(rows.rows[0].members.size(), 2u);
    EXPECT_EQ(reasons(rows), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    ASSERT_EQ(rows.layout.rows.size(), 2u);
    // The two touching fragments merge: x runs from 100 to 300, glyphs from 1 to 20, and the
    // baseline is 700 + 2.
    EXPECT_EQ(rows.layout.rows[0], (LayoutRow{BBox(100, 700, 300, 710), 702, 1, 20, {"a1", "a2"}, true}));
    EXPECT_EQ(rows.layout.rows[1]->first_glyph, 21);
    EXPECT_EQ(rows.layout.page_index, 2);
    EXPECT_TRUE(rows.bands.empty());
    EXPECT_TRUE(rows.gutters.empty());
    EXPECT_TRUE(rows.layout.local_flows.empty());
    EXPECT_TRUE(rows.issues.empty());
}

TEST(PageRows, ReasonsOfRows) {
    struct Case {
        const char* name;
        std::vector<Fragment> fragments;
        std::vector<BBox> images;
        std::optional<std::string> reason;
    };
    Fragment with_reason = words("a2", 200, 300, 700, 11, 20);
    with_reason.reason = "unavailable_source";
    Fragment other_reason = words("a1", 100, 200, 700, 1, 10);
    other_reason.reason = "enumeration_limit";
    // Each case must form a single row, so the fragments overlap vertically even where the row
    // then fails. At height 10 a gap of 1 still joins and 1.5 does not. In "off the row" the boxes
    // share only y 705 to 710 and the baselines are 5 apart. An image reaching down to 705 cuts
    // into a row ending at 710, while one starting at 710 merely shares its edge.
    const std::vector<Case> cases = {
        {"touching and in glyph order", {words("a1", 100, 200, 700, 1, 10), words("a2", 200, 300, 700, 11, 20)}, {},
         std::nullopt},
        {"a join gap", {words("a1", 100, 200, 700, 1, 10), words("a2", 201, 300, 700, 11, 20)}, {}, std::nullopt},
        {"a word space", {words("a1", 100, 200, 700, 1, 10), words("a2", 201.5, 300, 700, 11, 20)}, {},
         "ambiguous_row"},
        {"glyphs out of order", {words("a1", 100, 200, 700, 1, 10), words("a2", 200, 300, 700, 12, 20)}, {},
         "ambiguous_row"},
        {"off the row", {words("a1", 100, 200, 700, 1, 10), words("a2", 200, 300, 705, 11, 20)}, {}, "ambiguous_row"},
        // The first reason in component order, not left to right.
        {"member reasons", {with_reason, other_reason}, {}, "unavailable_source"},
        {"over an image", {words("a", 100, 300, 700, 1, 10)}, {BBox(150, 705, 160, 720)}, "unavailable_source"},
        {"touching an image", {words("a", 100, 300, 700, 1, 10)}, {BBox(150, 710, 160, 720)}, std::nullopt},
        {"over an image with a reason of its own", {other_reason}, {BBox(150, 705, 160, 720)}, "unavailable_source"},
    };
    for (const Case& c : cases) {
        const PageRows rows = prepare_page_rows(page(c.images), c.fragments, {}, {});
        ASSERT_EQ(rows.rows.size(), 1u) << c.name;
        EXPECT_EQ(rows.rows[0].reason, c.reason) << c.name;
        // The layout keeps a place for a failed row but leaves it empty, so layout and rows can be
        // read with the same index.
        EXPECT_EQ(rows.layout.rows[0].has_value(), !c.reason.has_value()) << c.name;
    }
}

TEST(PageRows, SpanCountOfARow) {
    // Spans 1 wide lie edge to edge with ordinals counting up from 1, so nothing but their number
    // can make the row fail.
    auto many = [](std::int64_t n) {
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        for (std::int64_t k = 0; k < n; ++k) spans.push_back(span(BBox(k, 700, k + 1, 710), {k + 1}));
        return Fragment{{}, BBox(0, 700, static_cast<double>(n), 710), 702, spans, {"a"}};
    };
    // Reading the limit from the policy keeps both sides of the boundary tested if the value
    // changes: the limit itself passes, one more fails.
    const auto limit = GEOMETRY_POLICY.max_native_spans_per_row;
    EXPECT_EQ(prepare_page_rows(page(), {many(limit)}, {}, {}).rows[0].reason, std::nullopt);
    EXPECT_EQ(prepare_page_rows(page(), {many(limit + 1)}, {}, {}).rows[0].reason, "enumeration_limit");
}

TEST(PageRows, TextSetAside) {
    // A vertical label right of the body; a margin label on the left.
    Fragment vertical{{}, BBox(560, 600, 570, 750), 600.0, {span(BBox(560, 600, 570, 750), {90}, {0, 10, -10, 0, 0, 0})},
                      {"v"}};
    // The margin names lines "x" and "m" while the fragment holds "m" and "n". One shared id is
    // enough to set it aside; otherwise its box at y 650 to 660, which overlaps neither body line,
    // would add a third row.
    const std::vector<Fragment> fragments = {words("a", 100, 400, 700, 1, 10), vertical,
                                             Fragment{{}, BBox(10, 650, 30, 660), 652.0, {span(BBox(10, 650, 30, 660), {50})}, {"m", "n"}},
                                             words("b", 100, 400, 680, 11, 20)};
    const auto margins = std::vector<MarginIsolation>{margin({"x", "m"}, BBox(10, 650, 30, 660))};
    const PageRows rows = prepare_page_rows(page(), fragments, {}, margins);
    ASSERT_EQ(rows.issues.size(), 2u);
    EXPECT_EQ(rows.issues[0], (GeometryIssue{2, "unsupported_direction", {"v"}, BBox(560, 600, 570, 750)}));
    EXPECT_EQ(rows.issues[1], (GeometryIssue{2, "isolated_margin", {"x", "m"}, BBox(10, 650, 30, 660)}));
    // Only the vertical label leaves a footprint; the margin label is reported as an issue but
    // blocks no area.
    EXPECT_EQ(rows.isolated_footprints, (std::vector<BBox>{BBox(560, 600, 570, 750)}));
    EXPECT_EQ(rows.rows.size(), 2u) << "only the body rows stay";
    // The margin issue comes from the isolation itself, so it appears even when no fragment
    // matches it.
    EXPECT_TRUE(prepare_page_rows(page(), {}, {}, margins).issues.size() == 1);

    // A second vertical fragment with text on both sides stays in a row,
    // and that row meets the isolated one's footprint.
    const Matrix up{0, 10, -10, 0, 0, 0};
    // "c" ends left of this fragment and "d" starts right of it, and both overlap it vertically.
    // Their common row covers x 100 to 595 and y 740 to 762, which cuts into the footprint of the
    // vertical label at x 560 to 570 and y 600 to 750.
    Fragment crossing{{}, BBox(555, 740, 575, 760), 740.0, {span(BBox(555, 740, 575, 760), {91}, up)}, {"w"}};
    const std::vector<Fragment> crowded = {words("a", 100, 400, 700, 1, 10), vertical, crossing,
                                           words("c", 100, 400, 745, 60, 70), words("d", 580, 595, 752, 71, 72)};
    const PageRows crossed = prepare_page_rows(page(), crowded, {}, {});
    ASSERT_EQ(crossed.isolated_footprints.size(), 1u);
    EXPECT_EQ(reasons(crossed).front(), "unsupported_direction");
}

TEST(PageRows, CorridorsAndColumns) {
    // An image between two rows touches neither, but the lower row is not clear of the one above.
    const std::vector<Fragment> body = {words("a", 100, 400, 700, 1, 10), words("b", 100, 400, 670, 11, 20)};
    // The rows cover y 700 to 710 and 670 to 680, so an image at 685 to 695 lies wholly in the
    // space between them. Both rows stay valid, and the flag of the lower one alone turns false.
    const PageRows between = prepare_page_rows(page({BBox(150, 685, 160, 695)}), body, {}, {});
    EXPECT_EQ(between.layout.rows[0]->clear_before, true);
    EXPECT_EQ(between.layout.rows[1]->clear_before, false);
    EXPECT_EQ(prepare_page_rows(page(), body, {}, {}).layout.rows[1]->clear_before, true);

    // Two columns side by side.
    const std::vector<Fragment> columns = {words("l1", 50, 250, 700, 1, 10), words("l2", 50, 240, 680, 11, 20),
                                           words("r1", 300, 500, 705, 21, 30), words("r2", 300, 480, 685, 31, 40)};
    const PageRows page_rows = prepare_page_rows(page(), columns, {}, {});
    EXPECT_EQ(page_rows.bands.size(), 1u);
    // The gutter runs from the widest left line, ending at 250, to the right column at 300.
    // Vertically it covers what the columns share: from the higher bottom, 685 rather than 680, to
    // the lower top, 710 rather than 715.
    EXPECT_EQ(page_rows.gutters, (std::vector<ColumnGutter>{{2, 250, 300, 685, 710}}));
    // Each line of one column shares a row with the line beside it; those
    // rows fail and enter the column analysis member by member.
    EXPECT_EQ(reasons(page_rows), (std::vector<std::optional<std::string>>{"ambiguous_row", "ambiguous_row"}));
    EXPECT_TRUE(page_rows.layout.local_flows.empty());
}

}  // namespace
