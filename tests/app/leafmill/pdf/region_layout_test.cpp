/*
 * Checks how rows of text that alternate between a left edge and an indented edge are grouped into
 * runs, and when such a run is certified as an indented flow. Synthetic rows from one builder go
 * through indented_runs, or its step-by-step form IndentedRunSearch, and longer pages go on to
 * certify_indented_flows. Most tests start from rows that pass and move one measure onto its bound
 * or just past it, so a failure points at a single rule. Lengths are judged in units of the row
 * height, which is 10 as built.
 */
#include "app/leafmill/pdf/region_layout.h"

#include <gtest/gtest.h>

#include <functional>

using namespace leafmill::pdf;

namespace {

// Bounds read from here are in row heights, hence the factor 10 in the tests. Literals such as
// 54.9 and 128 do not follow the policy and have to be changed with it.
const GeometryPolicy& P = GEOMETRY_POLICY;

// Rows 10 high stepping down 12 from y 700, each continuing the glyphs of
// the one above; side 0 rows start at 50 and end at 90, side 1 rows start at
// 70 and run 400 wide.
LayoutRows hanging(const std::vector<int>& sides, double pitch = 12) {
    LayoutRows rows;
    std::int64_t glyph = 0;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const double top = 700 - pitch * static_cast<double>(i);
        // The indent is 20, two row heights. A left row ends at 90, which is 50 + 20 + 20 and so
        // already the widest that the certification cases accept.
        const double x0 = sides[i] ? 70 : 50, x1 = sides[i] ? 470 : 90;
        rows.push_back(LayoutRow{BBox(x0, top - 10, x1, top), top - 8, glyph + 1, glyph + 20,
                                 {"line" + std::to_string(i)}, true});
        glyph += 20;
    }
    return rows;
}

std::vector<std::int64_t> starts(const LayoutRows& rows) {
    std::vector<std::int64_t> out;
    for (const auto& run : indented_runs(rows)) out.push_back(run.start);
    return out;
}

TEST(IndentedFlows, AHangingIndentPageIsCertified) {
    const auto rows = hanging({0, 1, 1, 0, 1, 0, 1, 0, 1});
    const auto flows = certify_indented_flows(4, rows);
    ASSERT_EQ(flows.size(), 1u);
    const IndentedFlow& f = flows[0];
    EXPECT_EQ(f.page_index, 4);
    EXPECT_EQ(f.policy_revision, "pdf-geometry-9");
    EXPECT_EQ(f.row_indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(f.line_ids.front(), "line0");
    EXPECT_EQ(f.line_ids.size(), 9u);
    EXPECT_EQ(f.anchors, (std::pair<double, double>{50, 70}));
    EXPECT_EQ(f.height, 10);
    // Steps from left to indented are 0-1, 3-4, 5-6 and 7-8, hence four bridges and four forward
    // pitches. The way back happens three times, at 2-3, 4-5 and 6-7. Step 1-2 stays on the indent
    // and counts as neither. A baseline step of 12 over height 10 gives 1.2.
    EXPECT_EQ(f.bridge_line_ids.size(), 4u);
    EXPECT_EQ(f.forward_pitches, (std::vector<double>{1.2, 1.2, 1.2, 1.2}));
    EXPECT_EQ(f.return_pitches, (std::vector<double>{1.2, 1.2, 1.2}));
    // Three left rows give only three forward steps.
    EXPECT_TRUE(certify_indented_flows(4, hanging({0, 1, 0, 1, 1, 0, 1})).empty());
    EXPECT_TRUE(certify_indented_flows(4, {}).empty());
}

TEST(IndentedFlows, WhatARunIs) {
    EXPECT_TRUE(starts({}).empty());
    EXPECT_TRUE(starts(hanging({0})).empty());
    EXPECT_TRUE(starts({std::nullopt, std::nullopt}).empty());
    EXPECT_EQ(starts(hanging({0, 1})), (std::vector<std::int64_t>{0}));
    auto shift = [](LayoutRows rows, std::size_t i, double x0) {
        rows[i]->bbox.x0 = x0;
        return rows;
    };
    EXPECT_TRUE(starts(shift(hanging({0, 1}), 1, 50)).empty()) << "no indent";
    EXPECT_TRUE(starts(shift(hanging({0, 1}), 1, 54.9)).empty()) << "0.49 h";
    EXPECT_EQ(starts(shift(hanging({0, 1}), 1, 50 + P.flow_min_indent_height * 10)).size(), 1u) << "0.5 h";
    EXPECT_EQ(starts(shift(hanging({0, 1}), 1, 50 + P.flow_max_indent_height * 10)).size(), 1u) << "6 h";
    // Row 2 follows on from row 1 but has no indented row after it, so the first run keeps rows 0
    // and 1. Row 3 then opens the second run.
    auto runs = indented_runs(hanging({0, 1, 0, 0, 1}));
    ASSERT_EQ(runs.size(), 2u) << "trailing left row dropped, search resumes at the row that stopped it";
    EXPECT_EQ(runs[0].sides, (std::vector<int>{0, 1}));
    EXPECT_EQ(runs[1].start, 3);
    EXPECT_EQ(indented_runs(hanging({0, 1, 1, 0, 1}))[0].sides, (std::vector<int>{0, 1, 1, 0, 1}));
    auto blocked = hanging({0, 1});
    blocked[1]->clear_before = false;
    EXPECT_TRUE(starts(blocked).empty()) << "something between the rows";
    auto gap = hanging({0, 1});
    gap[1]->first_glyph += 1;
    EXPECT_TRUE(starts(gap).empty()) << "a glyph between the rows";
    // A baseline step of exactly the pitch bound continues a run.
    EXPECT_EQ(starts(hanging({0, 1}, P.pitch_height * 10)).size(), 1u);
    EXPECT_TRUE(starts(hanging({0, 1}, P.pitch_height * 10 + 0.5)).empty());
}

TEST(IndentedFlows, RunsLongerThanTheCapAreDiscarded) {
    std::vector<int> sides(130, 1);
    sides[0] = 0;
    // An overlong run is dropped whole: neither its first 128 rows nor its tail come back as a
    // run.
    EXPECT_TRUE(indented_runs(hanging(sides)).empty());
    sides.resize(static_cast<std::size_t>(P.max_flow_rows));
    EXPECT_EQ(indented_runs(hanging(sides)).at(0).members.size(), 128u);
}

TEST(IndentedFlows, PitchStability) {
    EXPECT_FALSE(stable_pitches({12, 12}, 10));
    EXPECT_TRUE(stable_pitches({12, 12, 12}, 10));
    EXPECT_TRUE(stable_pitches({12, 14, 13}, 10)) << "each within 2 of the mean of the others";
    // For 14.5 the others are 12 and 13 with median 12.5, so it is off by 2, or 0.2 of the height
    // 10. The 14.6 below is off by 2.1.
    EXPECT_TRUE(stable_pitches({12, 14.5, 13}, 10)) << "exactly the deviation from the others' median";
    EXPECT_FALSE(stable_pitches({12, 14.6, 13}, 10));
    EXPECT_FALSE(certify_indented_flows(0, [] {
                     auto rows = hanging({0, 1, 0, 1, 0, 1, 0, 1});
                     // Only baselines move. The step from row 5 to row 6 becomes 17 against 12 for
                     // the other returns, while the step from 6 to 7 keeps its 12.
                     for (std::size_t i = 6; i < rows.size(); ++i) rows[i]->baseline -= 5;
                     return rows;
                 }())
                     .size());
}

}  // namespace

namespace {

TEST(IndentedFlows, TheSearchYieldsOneRunAtATime) {
    const auto rows = hanging({0, 1, 0, 0, 1, 1, 0, 1});
    IndentedRunSearch search(rows);
    std::vector<IndentedRun> one_by_one;
    while (auto run = search.next()) one_by_one.push_back(*run);
    EXPECT_EQ(one_by_one, indented_runs(rows));
    EXPECT_EQ(one_by_one.size(), 2u);
    EXPECT_FALSE(search.next().has_value()) << "an exhausted search stays exhausted";
}

TEST(IndentedFlows, StackingAndAnchorWindows) {
    // Boxes that touch stack; overlapping ones do not.
    auto touching = hanging({0, 1}, 10);
    EXPECT_EQ(indented_runs(touching).size(), 1u);
    auto overlapping = hanging({0, 1}, 9.9);
    EXPECT_TRUE(indented_runs(overlapping).empty());
    // A row exactly the tolerance from the indent anchor joins at that anchor.
    auto rows = hanging({0, 1, 1});
    rows[2]->bbox.x0 = 70 + P.track_tolerance_height * 10;
    EXPECT_EQ(indented_runs(rows).at(0).members.size(), 3u);
    rows[2]->bbox.x0 = 70 + P.track_tolerance_height * 10 + 0.01;
    // The row beyond the window ends the run instead of discarding it, so the first two rows
    // remain.
    EXPECT_EQ(indented_runs(rows).at(0).members.size(), 2u);
}

TEST(IndentedFlows, CertificationBounds) {
    // The nine-row page certifies; each change below sits on one bound.
    struct Case {
        const char* name;
        std::function<void(LayoutRows&)> change;
        bool certified;
    };
    // The taller row still stacks: its top rises from 676 to about 677 while the row above ends at
    // 678, so the height rule alone decides.
    const std::vector<Case> cases = {
        {"as built", [](LayoutRows&) {}, true},
        {"a row exactly 0.1 h taller", [](LayoutRows& r) { r[2]->bbox.y1 += 1; }, true},
        {"a row more than 0.1 h taller", [](LayoutRows& r) { r[2]->bbox.y1 += 1.01; }, false},
        {"a left row exactly indent + 2 h wide", [](LayoutRows& r) { r[3]->bbox.x1 = 50 + 20 + 20; }, true},
        {"a left row wider", [](LayoutRows& r) { r[3]->bbox.x1 = 50 + 20 + 20.5; }, false},
        {"indented rows too narrow", [](LayoutRows& r) {
             for (auto& row : r)
                 if (row->bbox.x0 == 70) row->bbox.x1 = 70 + 29;
         }, false},
        {"only three bridges", [](LayoutRows& r) { r[0]->bbox.x1 = 72; }, true},
        {"two bridges", [](LayoutRows& r) {
             // Ending at 72 or 72.4, a left row reaches barely past the indent anchor at 70 and
             // does not count as a bridge. Of the four bridges, three are enough and two are not.
             r[0]->bbox.x1 = 72;
             r[3]->bbox.x1 = 72.4;
         }, false},
    };
    for (const Case& c : cases) {
        auto rows = hanging({0, 1, 1, 0, 1, 0, 1, 0, 1});
        c.change(rows);
        EXPECT_EQ(certify_indented_flows(0, rows).size(), c.certified ? 1u : 0u) << c.name;
    }
}

}  // namespace
