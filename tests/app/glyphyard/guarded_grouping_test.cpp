// Guarded grouping: the budget checks and layout-node charges around the
// native grouping, and what reaches the caller when one of them fails.
#include "tests/app/leafmill/pdf/native_glyph_fixture.h"
#include "app/glyphyard/guarded_grouping.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace glyphyard::guarded_grouping {
namespace {

using namespace leafmill::pdf;

// A horizontal one-byte glyph of one string operand: box height 100 from
// the origin's y, width 50.
NativeGlyph glyph(std::int64_t ordinal, double x, double y = 0) {
    return leafmill::testing::native_glyph(ordinal, x, y, U'a', 0, ordinal);
}

// Three blocks (lines at y 0, 300, 600) with five spans in all: the first
// line changes font twice, the others keep one.
std::vector<NativeGlyph> three_blocks_five_spans() {
    std::vector<NativeGlyph> gs;
    for (int i = 0; i < 3; ++i) gs.push_back(glyph(i, 50.0 * i));
    gs[1].resource_name = U"F2";
    gs.push_back(glyph(3, 0, 300));
    gs.push_back(glyph(4, 0, 600));
    for (std::size_t i = 3; i < gs.size(); ++i) gs[i].byte_start = 0, gs[i].byte_end = 1, gs[i].operand = i;
    return gs;
}

const PdfSourceLocator PAGE(0, 3);

Budget budget_with(std::int64_t max_layout_nodes, std::function<bool()> cancelled = {}) {
    ParserLimitValues v;
    v.max_layout_nodes = max_layout_nodes;
    return Budget(ParseOptions{ParserLimits(v), std::move(cancelled)});
}

std::optional<PdfIngestionError> ingestion_error(const std::function<void()>& run) {
    try {
        run();
    } catch (const PdfIngestionError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(GuardedGrouping, TheFixtureIsThreeBlocksOfFiveSpans) {
    Budget budget = budget_with(100);
    ActiveBudgetScope active(budget);
    const Blocks blocks = group(three_blocks_five_spans(), PAGE, budget);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->lines[0]->spans.size(), 3u);
    EXPECT_EQ(blocks[1]->lines[0]->spans.size(), 1u);
    EXPECT_EQ(blocks[2]->lines[0]->spans.size(), 1u);
    EXPECT_EQ(budget.layout_nodes, 2 * 3 + 5);
}

TEST(GuardedGrouping, LayoutNodesAreCappedPerPage) {
    // 2 B + S = 11 nodes: a cap of 11 passes, a cap of 10 fails at the
    // eleventh charge although the glyphs group without fault.
    for (const std::int64_t cap : {11, 10}) {
        Budget budget = budget_with(cap);
        ActiveBudgetScope active(budget);
        const auto error = ingestion_error([&] { group(three_blocks_five_spans(), PAGE, budget); });
        if (cap == 11) {
            EXPECT_FALSE(error);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), Code::RESOURCE_LIMIT);
        const auto& details = error->diagnostics().at(0).details;
        ASSERT_TRUE(details);
        EXPECT_EQ(details->name, "max_layout_nodes");
        EXPECT_EQ(std::get<std::int64_t>(details->observed), 11);
        EXPECT_EQ(budget.layout_nodes, 11);
    }
    // Nodes the caller charged earlier on the page count as well.
    Budget budget = budget_with(11);
    ActiveBudgetScope active(budget);
    budget.layout_nodes = 1;
    EXPECT_TRUE(ingestion_error([&] { group(three_blocks_five_spans(), PAGE, budget); }));
}

TEST(GuardedGrouping, ChecksBeforeEveryGlyphAndAroundTheGrouping) {
    // Every poll of the cancellation callback is one budget check: one
    // before, one per glyph, one per layout node, one after.
    const std::vector<NativeGlyph> glyphs = three_blocks_five_spans();
    const int expected = 1 + 5 + 11 + 1;
    int polls = 0;
    std::optional<int> cancel_at;
    Budget budget = budget_with(100, [&] { return ++polls == cancel_at; });
    ActiveBudgetScope active(budget);
    group(glyphs, PAGE, budget);
    EXPECT_EQ(polls, expected);
    // Cancelled at the last poll, after a validated grouping: nothing is
    // returned. Cancelled at the first glyph: no node was charged.
    for (const int at : {expected, 2}) {
        polls = 0;
        cancel_at = at;
        budget.layout_nodes = 0;
        const auto error = ingestion_error([&] { group(glyphs, PAGE, budget); });
        ASSERT_TRUE(error) << at;
        EXPECT_EQ(error->code(), Code::CANCELLED) << at;
        EXPECT_EQ(polls, at);
        EXPECT_EQ(budget.layout_nodes, at == 2 ? 0 : 11);
    }
}

TEST(GuardedGrouping, TheGroupingChargesTheActiveBudget) {
    Budget given = budget_with(100);
    Budget parse = budget_with(100);
    ActiveBudgetScope active(parse);
    group(three_blocks_five_spans(), PAGE, given);
    EXPECT_EQ(given.layout_nodes, 0);
    EXPECT_EQ(parse.layout_nodes, 11);
}

TEST(GuardedGrouping, WithoutAnActiveBudgetNoGlyphIsExamined) {
    ASSERT_EQ(ACTIVE_BUDGET.get(), nullptr);
    // A glyph out of place would fail the mapping; the missing budget comes
    // first, even for an empty page.
    NativeGlyph stray = glyph(7, 0);
    EXPECT_THROW(guarded_grouping::_group({stray}, PAGE), NoActiveBudget);
    EXPECT_THROW(guarded_grouping::_group({}, PAGE), NoActiveBudget);
    Budget budget = budget_with(100);
    EXPECT_THROW(group({}, PAGE, budget), NoActiveBudget);
}

TEST(GuardedGrouping, MappingFailuresReachTheCallerAndAnEmptyPagePasses) {
    Budget budget = budget_with(100);
    ActiveBudgetScope active(budget);
    EXPECT_TRUE(group({}, PAGE, budget).empty());
    EXPECT_EQ(budget.layout_nodes, 0);
    std::vector<NativeGlyph> glyphs = three_blocks_five_spans();
    glyphs[4].byte_start = 1;  // an operand's first glyph starts at byte 0
    try {
        group(glyphs, PAGE, budget);
        ADD_FAILURE();
    } catch (const NativeExtractionError& e) {
        EXPECT_STREQ(e.what(), "GLYPH_SOURCE_MAPPING");
    }
    // The single glyph's identities.
    const Blocks one = group({glyph(0, 10)}, PAGE, budget);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]->id, "pdf:block:0:0");
    EXPECT_EQ(one[0]->lines.at(0)->id, "pdf:line:0:0.0");
    EXPECT_EQ(one[0]->lines[0]->spans.at(0)->id, "pdf:span:0:0.0.0");
    EXPECT_EQ(one[0]->lines[0]->spans[0]->glyph_ordinals, std::vector<std::int64_t>{0});
}

}  // namespace
}  // namespace glyphyard::guarded_grouping
