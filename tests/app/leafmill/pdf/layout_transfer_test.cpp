/*
 * Checks how a short indented run that its own page cannot certify is certified with the help of
 * flows found on other pages. The builders stack up: hanging makes the rows, certified_page and
 * thin_page wrap them into a witness page and a target page, and document puts the witnesses first
 * and the target last. The transfer tests start from such a document, change a single property and
 * run the transfer again, so a different result comes from that change. The shape tests cover the
 * page-relative comparison separately, on hand-made values.
 */
#include "app/leafmill/pdf/layout_transfer.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;

namespace {

// The run budget is read through this reference. The seed limit and the tolerances are written out
// in the tests as numbers and have to follow a change by hand.
const GeometryPolicy& P = GEOMETRY_POLICY;

// Rows 10 high stepping down `pitch` from y 700, each continuing the glyphs of
// the one above; left rows run 50 to 90, indented rows start at 70 and run
// `right_width` wide.
LayoutRows hanging(const std::vector<int>& sides, double right_width = 400, double pitch = 12,
                   const std::string& prefix = "l") {
    LayoutRows rows;
    std::int64_t glyph = 0;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        // At pitch 12 row 0 spans y 690 to 700 and row 1 has its top at 688, which leaves a gap of
        // 2.
        const double top = 700 - pitch * static_cast<double>(i);
        const double x0 = sides[i] ? 70 : 50, x1 = sides[i] ? 70 + right_width : 90;
        // Glyph ranges include both ends and leave no hole: row 0 takes 1 to 20, row 1 takes 21 to
        // 40.
        rows.push_back(LayoutRow{BBox(x0, top - 10, x1, top), top - 8, glyph + 1, glyph + 20,
                                 {prefix + std::to_string(i)}, true});
        glyph += 20;
    }
    return rows;
}

// Four left rows and five indented ones, enough at the default width for a page to certify the run
// by itself.
const std::vector<int> LONG = {0, 1, 1, 0, 1, 0, 1, 0, 1};

// The index goes into the line ids, as in "p2-0", so a test can tell which page a witness came
// from. The page width changes only the box, not the rows. The flow count is checked with EXPECT
// because gtest's ASSERT macros need a function that returns void.
LayoutPage certified_page(std::int64_t index, double page_width = 600) {
    LayoutRows rows = hanging(LONG, 400, 12, "p" + std::to_string(index) + "-");
    auto flows = certify_indented_flows(index, rows);
    EXPECT_EQ(flows.size(), 1u);
    return LayoutPage{index, BBox(0, 0, page_width, 800), rows, flows};
}

// Narrow indented rows: the page cannot prove the run by itself.
LayoutPage thin_page(std::int64_t index, const std::vector<int>& sides = {0, 1, 0, 1}, double pitch = 12) {
    // Indented rows end at 130 here instead of 470. The check for an empty result makes sure that
    // a certificate found later comes from the transfer and not from the page itself.
    LayoutRows rows = hanging(sides, 60, pitch, "t-");
    EXPECT_TRUE(certify_indented_flows(index, rows).empty());
    return LayoutPage{index, BBox(0, 0, 600, 800), rows, {}};
}

// The target gets the index after the last witness, whatever index it was built with, so it is
// found at pages[witnesses].
std::vector<LayoutPage> document(int witnesses, LayoutPage target) {
    std::vector<LayoutPage> pages;
    for (int i = 0; i < witnesses; ++i) pages.push_back(certified_page(i));
    target.page_index = witnesses;
    pages.push_back(std::move(target));
    return pages;
}

// Everything that is not a parameter is the same in each shape, so two shapes differ only in the
// arguments. The anchors are given directly as fractions of the page width.
FlowShape shape(double page_width, double height, double left, double indent = 0.2) {
    return FlowShape{0, {page_width, 800}, {left, indent}, height, {}, {}, {}};
}

TEST(FlowShapes, AnchorsAreFractionsFromThePageBoxLeftEdge) {
    LayoutPage page{3, BBox(10, 0, 610, 800), {}, {}};
    IndentedFlow flow{3, "pdf-geometry-9", {0, 1}, {"a", "b"}, {70, 100}, 10, {}, {1.2, 1.3}, {}};
    const FlowShape s = flow_shape(page, flow);
    EXPECT_EQ(s.page, 3);
    EXPECT_EQ(s.size, (std::pair<double, double>{600, 800}));
    // (70 - 10) / 600 is 0.1 and (100 - 10) / 600 is 0.15. Without taking off the left edge of the
    // box the first would be about 0.117.
    EXPECT_DOUBLE_EQ(s.anchors.first, 0.1);
    EXPECT_DOUBLE_EQ(s.anchors.second, 0.15);
    EXPECT_EQ(s.forward, flow.forward_pitches);
    EXPECT_TRUE(s.returns.empty());
    EXPECT_EQ(s.lines, flow.line_ids);
    // 0 lies 10 to the left of the box and gives -10 / 600; 700 lies beyond its right edge at 610
    // and gives 690 / 600 = 1.15.
    flow.anchors = {0, 700};
    EXPECT_LT(flow_shape(page, flow).anchors.first, 0) << "nothing is clamped";
    EXPECT_GT(flow_shape(page, flow).anchors.second, 1);
}

TEST(FlowShapes, Compatibility) {
    struct Case {
        const char* name;
        FlowShape a, b;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"widths within 1 %", shape(100, 10, 0.1), shape(101, 10, 0.1), true},
        {"widths beyond 1 %", shape(100, 10, 0.1), shape(101.5, 10, 0.1), false},
        {"A4 against Letter", shape(595, 10, 0.1), shape(612, 10, 0.1), false},
        {"heights within 10 %", shape(600, 10, 0.1), shape(600, 11, 0.1), true},
        {"heights beyond 10 %", shape(600, 10, 0.1), shape(600, 11.5, 0.1), false},
        {"left anchors 0.002 apart", shape(600, 10, 0.100), shape(600, 10, 0.102), true},
        {"left anchors 0.004 apart", shape(600, 10, 0.100), shape(600, 10, 0.104), false},
        {"indent anchors 0.004 apart", shape(600, 10, 0.1, 0.2), shape(600, 10, 0.1, 0.204), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compatible(c.a, c.b), c.expected) << c.name;
        // The answer must not depend on which of the two shapes the tolerance is measured from.
        EXPECT_EQ(compatible(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
    FlowShape other = shape(600, 10, 0.1);
    other.page = 7;
    other.forward = {9};
    other.lines = {"x"};
    EXPECT_TRUE(compatible(shape(600, 10, 0.1), other)) << "page, pitches and lines take no part";
}

TEST(FlowShapes, PairwiseCompatibilityIsNotTransitive) {
    EXPECT_TRUE(pairwise_compatible({}));
    EXPECT_TRUE(pairwise_compatible({shape(600, 10, 0.1)}));
    EXPECT_TRUE(pairwise_compatible({shape(600, 10, 0.100), shape(600, 10, 0.102), shape(600, 10, 0.101)}));
    // Each neighbour is 0.002 away and fits, but the first and last are 0.004 apart, so comparing
    // neighbours alone would wrongly accept the group.
    EXPECT_FALSE(pairwise_compatible({shape(600, 10, 0.100), shape(600, 10, 0.102), shape(600, 10, 0.104)}));
    EXPECT_FALSE(pairwise_compatible({shape(100, 10, 0.1), shape(100.9, 10, 0.1), shape(101.5, 10, 0.1)}));
    // The same chain with heights: 10 to 10.6 and 10.6 to 11.2 are steps of about 6 %, while 10 to
    // 11.2 is 12 %.
    EXPECT_FALSE(pairwise_compatible({shape(600, 10, 0.1), shape(600, 10.6, 0.1), shape(600, 11.2, 0.1)}));
}

TEST(TransferredFlows, AShortRunBorrowsTheEvidenceOfThreeOtherPages) {
    const auto pages = document(3, thin_page(0));
    const auto flows = certify_transferred_flows(pages);
    ASSERT_EQ(flows.size(), 1u);
    const TransferredFlow& f = flows[0];
    EXPECT_EQ(f.page_index, 3);
    EXPECT_EQ(f.policy_revision, "pdf-geometry-9");
    EXPECT_EQ(f.row_indices, (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(f.line_ids, (std::vector<std::string>{"t-0", "t-1", "t-2", "t-3"}));
    EXPECT_EQ(f.anchors, (std::pair<double, double>{50, 70})) << "page coordinates, not fractions";
    EXPECT_EQ(f.height, 10);
    ASSERT_EQ(f.witness_flows.size(), 3u);
    EXPECT_EQ(f.witness_flows[0].first, 0);
    // A witness is recorded as its page index together with the line ids of its flow.
    EXPECT_EQ(f.witness_flows[2].second, pages[2].local_flows[0].line_ids);
    // Two other pages are not enough.
    EXPECT_TRUE(certify_transferred_flows(document(2, thin_page(0))).empty());
    EXPECT_TRUE(certify_transferred_flows({thin_page(0)}).empty());
}

TEST(TransferredFlows, WitnessesCountByPage) {
    // Three compatible flows on two other pages.
    auto pages = document(2, thin_page(0));
    pages[1].local_flows.push_back(pages[1].local_flows[0]);
    EXPECT_TRUE(certify_transferred_flows(pages).empty());
    // The run's own page never witnesses it.
    auto own = document(2, thin_page(0));
    own[2].local_flows = own[0].local_flows;
    // Rows 20 and 21 lie outside the run's rows 0 to 3, so the run does not count as already
    // covered by this flow, and the empty result shows the same-page rule.
    own[2].local_flows[0].row_indices = {20, 21};
    EXPECT_TRUE(certify_transferred_flows(own).empty());
    // Two flows on one page both witness, as one page.
    auto twice = document(3, thin_page(0));
    twice[0].local_flows.push_back(twice[0].local_flows[0]);
    ASSERT_EQ(certify_transferred_flows(twice).size(), 1u);
    EXPECT_EQ(certify_transferred_flows(twice)[0].witness_flows.size(), 4u);
}

TEST(TransferredFlows, RunTests) {
    // Eight rows can be transferred, nine never.
    EXPECT_EQ(certify_transferred_flows(document(3, thin_page(0, {0, 1, 0, 1, 0, 1, 0, 1}))).size(), 1u);
    EXPECT_TRUE(certify_transferred_flows(document(3, thin_page(0, {0, 1, 0, 1, 0, 1, 0, 1, 1}))).empty());
    // Pitches of 1.5 heights do not pool with witnesses at 1.2.
    EXPECT_TRUE(certify_transferred_flows(document(3, thin_page(0, {0, 1, 0, 1}, 15))).empty());
    // A run wholly inside a local flow of its page is no candidate; one that
    // only overlaps it still is.
    auto inside = document(3, thin_page(0));
    inside[3].local_flows.push_back(IndentedFlow{3, "pdf-geometry-9", {0, 1, 2, 3}, {}, {50, 70}, 10, {}, {}, {}});
    EXPECT_TRUE(certify_transferred_flows(inside).empty());
    // Row 3 of the run now lies outside the local flow, which is enough to keep the run a
    // candidate.
    inside[3].local_flows[0].row_indices = {0, 1, 2};
    EXPECT_EQ(certify_transferred_flows(inside).size(), 1u);
    // Without a left row reaching past the indent anchor there is no bridge.
    auto no_bridge = document(3, thin_page(0));
    for (auto& row : no_bridge[3].rows)
        if (row->bbox.x0 == 50) row->bbox.x1 = 70.5;
    // A left row ending at 70.5 passes the indent anchor at 70 by 0.5, short of the needed 1, a
    // tenth of the row height.
    EXPECT_TRUE(certify_transferred_flows(no_bridge).empty());
    for (auto& row : no_bridge[3].rows)
        if (row->bbox.x0 == 50) row->bbox.x1 = 71;
    EXPECT_EQ(certify_transferred_flows(no_bridge).size(), 1u) << "a reach of exactly 0.1 h bridges";
    // A row narrower than half its height is set aside before the search.
    auto narrow = document(3, thin_page(0));
    narrow[3].rows[1]->bbox.x1 = narrow[3].rows[1]->bbox.x0 + 4.9;
    ASSERT_EQ(certify_transferred_flows(narrow).size(), 1u);
    // Without row 1 the glyphs jump from 20 at the end of row 0 to 41 at the start of row 2. Row 0
    // is left out and the pair of rows 2 and 3 is transferred.
    EXPECT_EQ(certify_transferred_flows(narrow)[0].row_indices, (std::vector<std::int64_t>{2, 3}));
    narrow[3].rows[1]->bbox.x1 = narrow[3].rows[1]->bbox.x0 + 5;
    EXPECT_EQ(certify_transferred_flows(narrow)[0].row_indices.size(), 4u) << "exactly half its height stays";
    // Witnesses on pages of another size do not count.
    auto sizes = document(3, thin_page(0));
    sizes[1] = certified_page(1, 612);
    // 612 is 2 % wider than 600, so page 1 drops out and the two remaining witnesses are too few.
    EXPECT_TRUE(certify_transferred_flows(sizes).empty());
}

TEST(TransferredFlows, BudgetsAreAllOrNothing) {
    // 256 seeds proceed, 257 give nothing.
    auto seeds = document(3, thin_page(0));
    while (seeds[0].local_flows.size() < 254) seeds[0].local_flows.push_back(seeds[0].local_flows[0]);
    // Page 0 holds 254 flows and pages 1 and 2 one each, which makes 256.
    EXPECT_EQ(certify_transferred_flows(seeds).size(), 1u);
    seeds[0].local_flows.push_back(seeds[0].local_flows[0]);
    EXPECT_TRUE(certify_transferred_flows(seeds).empty());

    // The transferable run is one of 2048 runs examined; one more run on a
    // later page drops it too. The busy page's runs have no bridge.
    auto runs = document(3, thin_page(0));
    LayoutPage busy{4, BBox(0, 0, 600, 800), {}, {}};
    auto pair = hanging({0, 1});
    // The left row now ends at 60, before the indent at 70, so these runs use up the budget
    // without producing flows.
    pair[0]->bbox.x1 = 60;
    const std::int64_t before = 3 + 1;  // the witnesses' own runs and the transferable one
    for (std::int64_t i = 0; i < P.max_transfer_candidates - before; ++i) {
        busy.rows.push_back(pair[0]);
        busy.rows.push_back(pair[1]);
        // The empty entry ends the run. Without it the repeated pairs would not be kept apart as
        // one run each.
        busy.rows.push_back(std::nullopt);
    }
    runs.push_back(busy);
    EXPECT_EQ(certify_transferred_flows(runs).size(), 1u);
    runs.back().rows.push_back(pair[0]);
    runs.back().rows.push_back(pair[1]);
    EXPECT_TRUE(certify_transferred_flows(runs).empty());
}

TEST(TransferredFlows, APageWithoutWidthTakesNoPart) {
    auto pages = document(3, thin_page(0));
    pages[3].bbox = BBox(0, 0, 0, 800);
    EXPECT_TRUE(certify_transferred_flows(pages).empty());
    // With four witnesses, losing page 0 still leaves the three that a transfer needs.
    pages = document(4, thin_page(0));
    pages[0].bbox = BBox(5, 0, 5, 800);
    EXPECT_EQ(certify_transferred_flows(pages).at(0).witness_flows.size(), 3u);
}

}  // namespace
