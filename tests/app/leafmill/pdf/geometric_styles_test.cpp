// Row styles and line-style records.
#include "app/leafmill/pdf/geometric_styles.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_styles {
namespace {

using testing::make_row;
constexpr std::optional<bool> U = std::nullopt;

TEST(GeometricStyles, TriStateConjunction) {
    EXPECT_EQ(_all({}), std::nullopt);
    EXPECT_EQ(_all({true, U}), std::nullopt);
    EXPECT_EQ(_all({U, false}), false);
    EXPECT_EQ(_all({true, true}), true);
    EXPECT_EQ(_all({false}), false);

    EXPECT_EQ(combined({}), FormatState{});
    EXPECT_EQ(combined({FormatState{true, false}, FormatState{true, U}}), (FormatState{true, false, U}));
    EXPECT_EQ(combined({FormatState{true, true, true}}), (FormatState{true, true, U}));
}

TEST(GeometricStyles, StyleRulesKeepOrder) {
    v11::ImportProfile p{"pdf", v11::Separate{}};
    p.stage_direction = {v11::Delimiter{{"PAREN"}, {}}, v11::StyleRule{"italic"}, v11::StyleRule{"bold"}};
    p.cue = {v11::StyleRule{"underline"}};
    const auto rules = style_rules(p);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].style, "italic");
    EXPECT_EQ(rules[1].style, "bold");
}

TEST(GeometricStyles, Matched) {
    const LineStyles italic({}, {}, {}, {"italic"});
    EXPECT_FALSE(italic.matched(FormatState{true, U}));
    EXPECT_TRUE(italic.matched(FormatState{false, true}));
}

geometric_rows::RowPtr row_with(std::vector<std::string> lines, std::set<std::string> whitespace = {}) {
    auto row = make_row(0, 0, BBox(0, 0, 10, 10), U"x", {}, std::move(lines));
    row->whitespace_lines = std::move(whitespace);
    return row;
}

TEST(GeometricStyles, RowStyles) {
    std::map<std::string, FormatState> stage = {
        {"l1", FormatState{U, true}}, {"l2", FormatState{U, true}}, {"l3", FormatState{U, U}}};
    const LineStyles italic(stage, {"amb"}, {"part"}, {"italic"});
    const LineStyles bold(stage, {"amb"}, {"part"}, {"bold"});

    const auto both = row_with({"l1", "l2"});
    EXPECT_EQ(italic.row(*both), "stage");
    EXPECT_EQ(bold.row(*both), "ambiguous");
    EXPECT_EQ(italic.row(*row_with({"l1", "l3"})), "ambiguous");
    EXPECT_EQ(italic.row(*row_with({"l1", "free"})), "ambiguous");
    EXPECT_EQ(italic.row(*row_with({"free"})), std::nullopt);
    EXPECT_EQ(italic.row(*row_with({"l1", "part"})), "ambiguous");
    EXPECT_EQ(italic.row(*row_with({"l1", "amb"}, {"amb"})), "stage");
    EXPECT_EQ(italic.row(*row_with({})), std::nullopt);
    EXPECT_EQ(italic.row(*row_with({"l1"}, {"l1"})), std::nullopt);

    EXPECT_EQ(italic.state({}), FormatState{});
    EXPECT_EQ(italic.state({both.get()}), (FormatState{U, true}));
    const auto unstaged = row_with({"free"});
    EXPECT_THROW(italic.state({unstaged.get()}), std::out_of_range);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_styles
