// Separate-header census.
#include "app/leafmill/pdf/geometric_units.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_units {
namespace {

using geometric_rows::RowPtr;
using testing::make_page;
using testing::make_row;

// Boxes step down by 20 per ordinal: ordinal 0 spans 700 to 710, ordinal 1 spans 680 to 690.
// Higher ordinals therefore lie lower on the page.
RowPtr row(std::int64_t page, std::int64_t ordinal, std::u32string text) {
    return make_row(page, ordinal, BBox(0, 700 - 20.0 * ordinal, 100, 710 - 20.0 * ordinal), std::move(text));
}

GeometricRows rows_of(std::vector<std::vector<RowPtr>> pages) {
    GeometricRows rows{{}, 0, {0, 0, 0}, {}, {}};
    // The page number comes from the position in the outer vector, so the number given to row()
    // has to match that position. This is why the first test sizes its vector to nine to place
    // rows on page 8.
    for (std::size_t i = 0; i < pages.size(); ++i)
        rows.pages.push_back(make_page(static_cast<std::int64_t>(i), std::move(pages[i])));
    return rows;
}

// The profile holds exactly one rule, a number the budget checks below depend on.
v11::ImportProfile separate_profile() {
    v11::ImportProfile p{"pdf", v11::Separate{}};
    p.stage_direction = {v11::Delimiter{{"PAREN"}, {}}};
    return p;
}

TEST(GeometricUnitsCensus, NamesOnTwoRowsSurvive) {
    const auto profile = separate_profile();
    auto romeo1 = row(0, 0, U"ROMEO");
    auto speech = row(0, 1, U"Hello there");
    auto romeo2 = row(8, 0, U"ROMEO (aside)");  // same base key
    auto juliet = row(8, 1, U"JULIET");
    // This row is a complete stage direction and the next one opens a bracket it does not close.
    // Neither counts as a name row, so ROMEO's set holds only the two rows outside brackets.
    auto stage = row(8, 2, U"(ROMEO)");
    auto opener = row(8, 3, U"(JULIET enters and");
    auto kept = row(8, 4, U"JULIET");
    // A kept row is not body text, so this second JULIET does not count. The name is left on a
    // single row, and a name needs two.
    kept->kept = {"page_mark"};
    std::vector<std::vector<RowPtr>> pages(9);
    pages[0] = {romeo1, speech};
    pages[8] = {romeo2, juliet, stage, opener, kept};
    const auto rows = rows_of(std::move(pages));

    auto rules = std::make_shared<const Rules>(profile);
    GeometryBudget budget{1'000'000};
    const auto census = separate_headers(rows, rules, budget);
    EXPECT_EQ(census.keys, (std::set<std::u32string>{U"ROMEO"}));
    EXPECT_EQ(census.rows, (std::set<const Row*>{romeo1.get(), romeo2.get()}));
    EXPECT_EQ(census.cause(U"ROMEO"), "header");
    EXPECT_EQ(census.cause(U"JULIET"), std::nullopt);
    EXPECT_EQ(body_header(*romeo1, &census), "header");
    EXPECT_EQ(body_header(*juliet, &census), std::nullopt);
    // With a census, the row itself must have been counted. Without one, the answer falls back to
    // the shape of the text alone.
    EXPECT_EQ(body_header(*juliet, nullptr), header_cause(U"JULIET"));

    // len × (rules + 2) + 1 per body row; the kept row is not charged.
    std::int64_t expected = 0;
    // The factor 3 is one rule plus two, so "Hello there" with 11 characters costs 34. The stage
    // and opener rows are charged too, although they add no name.
    for (const auto& r : {romeo1, speech, romeo2, juliet, stage, opener})
        expected += static_cast<std::int64_t>(r->text.size()) * 3 + 1;
    EXPECT_EQ(budget.steps, expected);
}

TEST(GeometricUnitsCensus, StyledRowsAreNotCounted) {
    const auto profile = separate_profile();
    auto a = row(0, 0, U"NURSE");
    auto b = row(0, 1, U"NURSE");
    auto c = row(0, 2, U"NURSE");
    // Styles are looked up by row address, so rows with equal text can differ. Only c is dropped
    // here, and a and b still make the two rows a name needs.
    auto styled = std::make_shared<StyledRows>();
    (*styled)[c.get()] = "stage";
    auto rules = std::make_shared<const Rules>(profile, styled);
    GeometryBudget budget{1'000'000};
    const auto census = separate_headers(rows_of({{a, b, c}}), rules, budget);
    EXPECT_EQ(census.keys, (std::set<std::u32string>{U"NURSE"}));
    // header_row asks about one particular row, while cause asks about a text, so the two can
    // disagree for a styled row.
    EXPECT_TRUE(census.header_row(*a));
    EXPECT_FALSE(census.header_row(*c));
    EXPECT_EQ(census.cause(c->text), "header");  // text still reads as a header
}

TEST(GeometricUnitsCensus, SingleNamesAndEmptyBody) {
    const auto profile = separate_profile();
    auto a = row(0, 0, U"ROMEO: hi");
    auto b = row(0, 1, U"JULIET");
    auto rules = std::make_shared<const Rules>(profile);
    GeometryBudget budget{1'000'000};
    const auto census = separate_headers(rows_of({{a, b}}), rules, budget);
    EXPECT_TRUE(census.keys.empty());
    EXPECT_TRUE(census.rows.empty());
    // The inline "ROMEO: hi" has a header shape, but the name occurs once, and a given census
    // overrides the shape. Passing null brings the shape test back.
    EXPECT_EQ(body_header(*a, &census), std::nullopt);
    EXPECT_EQ(body_header(*a, nullptr), "header");

    // A page without rows costs nothing, so even a limit of zero is not passed.
    GeometryBudget none{0};
    const auto empty = separate_headers(rows_of({{}}), rules, none);
    EXPECT_TRUE(empty.keys.empty());
    EXPECT_EQ(none.steps, 0);
}

TEST(GeometricUnitsCensus, BudgetRunsOut) {
    const auto profile = separate_profile();
    auto a = row(0, 0, U"ROMEO");
    auto b = row(0, 1, U"ROMEO");
    auto rules = std::make_shared<const Rules>(profile);
    GeometryBudget budget{20};  // the first row costs 16, the second passes the limit
    EXPECT_THROW(separate_headers(rows_of({{a, b}}), rules, budget), geometric_rows::GeometryBudgetExceeded);
    // The cost is added before the limit is checked, so the counter ends at 16 + 16 = 32 and not
    // at the limit of 20.
    EXPECT_EQ(budget.steps, 32);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_units
