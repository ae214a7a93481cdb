// Track margins, wrap slack, near-join reasons and corridors.
#include "app/leafmill/pdf/geometric_units.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_units {
namespace {

using geometric_rows::RowPtr;
using testing::make_page;
using testing::make_row;

// Page and ordinal are the same for each row, so only the edges, the text and the row's address
// tell rows apart.
RowPtr box(double x0, double x1, std::u32string text = U"text", double y0 = 0, double y1 = 10) {
    return make_row(0, 0, BBox(x0, y0, x1, y1), std::move(text));
}

// The result borrows the rows, so the vector of owners has to outlive it and any margins keyed by
// these pointers.
std::vector<const Row*> ptrs(const std::vector<RowPtr>& rows) {
    std::vector<const Row*> out;
    for (const auto& r : rows) out.push_back(r.get());
    return out;
}

TEST(GeometricUnitsMargins, Percentile) {
    // The values are sorted and the one at index floor(q × (n − 1)) is taken, without
    // interpolation. For three values 0.95 × 2 = 1.9 gives index 1, which is 2. For two values the
    // index is 0.
    EXPECT_EQ(percentile({3, 1, 2}, 0.95), 2);
    EXPECT_EQ(percentile({5}, 0.95), 5);
    EXPECT_EQ(percentile({2, 1}, 0.95), 1);
    std::vector<double> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(i);
    EXPECT_EQ(percentile(twenty, 0.95), 18);
    twenty.push_back(20);
    // Twenty values give 18.05 and so index 18. One more value gives exactly 19, which moves the
    // result up by one. An empty list has no such element and throws.
    EXPECT_EQ(percentile(twenty, 0.95), 19);
    EXPECT_THROW(percentile({}, 0.95), std::out_of_range);
}

TEST(GeometricUnitsMargins, TrackSources) {
    EXPECT_TRUE(track_margins({}).first.empty());
    EXPECT_TRUE(track_margins({}).second.empty());

    std::vector<RowPtr> sparse;
    // Nineteen rows are one short of the 20 a track needs for its own margin. The file margin is
    // used instead: 0.95 × 18 = 17.1, so index 17 of the right edges 500 to 518, which is 517.
    for (int i = 0; i < 19; ++i) sparse.push_back(box(72, 500 + i));
    auto [m19, s19] = track_margins(ptrs(sparse));
    EXPECT_EQ(s19, (MarginSources{{"file_sparse_track", 19}}));
    EXPECT_EQ(m19.at(sparse[0].get()), 517);  // the file margin

    std::vector<RowPtr> full;
    for (int i = 0; i < 20; ++i) full.push_back(box(72, 500));
    auto [m20, s20] = track_margins(ptrs(full));
    EXPECT_EQ(s20, (MarginSources{{"track", 20}}));
    EXPECT_EQ(m20.size(), 20u);  // identical rows are distinct keys

    // A short track of 20 rows beside wide rows of sparse tracks.
    std::vector<RowPtr> mixed;
    // This track has enough rows, but its own margin of 200 falls far short of the file margin. Of
    // 25 right edges, index 22 is taken, which lies among the five at 500, so these rows get 500
    // as well.
    for (int i = 0; i < 20; ++i) mixed.push_back(box(100, 200));
    for (int i = 0; i < 5; ++i) mixed.push_back(box(50 + i, 500));
    auto [mm, sm] = track_margins(ptrs(mixed));
    EXPECT_EQ(sm, (MarginSources{{"file_short_track", 20}, {"file_sparse_track", 5}}));
    EXPECT_EQ(mm.at(mixed[0].get()), 500);
}

TEST(GeometricUnitsMargins, TrackKeysRoundHalfEven) {
    std::vector<RowPtr> rows;
    // All three left edges round to track 72, because 72.5 goes to the even neighbour. Rounding it
    // up would split the 21 rows into groups of 14 and 7, both too small for a track margin.
    const double lefts[] = {72.4, 72.5, 71.6};
    for (int i = 0; i < 21; ++i) rows.push_back(box(lefts[i % 3], 400));
    rows.push_back(box(73.5, 600));  // track 74, alone
    auto [margins, sources] = track_margins(ptrs(rows));
    EXPECT_EQ(sources, (MarginSources{{"file_sparse_track", 1}, {"track", 21}}));
    EXPECT_EQ(margins.at(rows[0].get()), 400);
    EXPECT_EQ(margins.at(rows.back().get()), 400);  // the file margin: 0.95 of 22 values
}

TEST(GeometricUnitsMargins, WrapSlack) {
    auto a = box(72, 500);
    auto b = box(100, 150, U"Who is the");  // 10 characters, average 5, a first word of three
    Margins margins{{a.get(), 510.0}};
    auto [soft, slack] = wrap_slack(*a, *b, margins);
    EXPECT_TRUE(soft);
    // The next row's first word and a space need four characters of width 5, so the line would
    // reach 500 + 20 = 520. The limit is the margin less half a character, 507.5, and the excess
    // of 12.5 makes 2.5 characters. A positive slack means the word did not fit, so the break is
    // soft.
    EXPECT_DOUBLE_EQ(*slack, 2.5);

    a->x1 = 480;
    std::tie(soft, slack) = wrap_slack(*a, *b, margins);
    EXPECT_FALSE(soft);
    // Ending at 480, the line would reach only 500, which is 7.5 below the limit. The word would
    // have fitted, so the break is not a wrap.
    EXPECT_DOUBLE_EQ(*slack, -1.5);

    auto blank = box(100, 150, U" \t ");
    // Without a first word there is nothing to measure. The next check gives the same result
    // because its first row has no entry in margins.
    EXPECT_EQ(wrap_slack(*a, *blank, margins), (std::pair<bool, std::optional<double>>{false, std::nullopt}));
    EXPECT_EQ(wrap_slack(*b, *a, margins), (std::pair<bool, std::optional<double>>{false, std::nullopt}));

    // An average width of zero cannot be a divisor, so the slack has no value. The soft flag is
    // still decided: the first row ends right at its margin of 510.
    auto zero = box(100, 100, U"word");
    a->x1 = 510;
    EXPECT_EQ(wrap_slack(*a, *zero, margins), (std::pair<bool, std::optional<double>>{true, std::nullopt}));

    // A wide-script first character needs one character only.
    auto cjk = box(100, 150, U"你好你好你好你好你好");
    a->x1 = 500;
    std::tie(soft, slack) = wrap_slack(*a, *cjk, margins);
    EXPECT_FALSE(soft);
    // No space is added either: 500 + 5 = 505 stays below 507.5, giving a slack of −0.5.
    EXPECT_DOUBLE_EQ(*slack, (505 - 507.5) / 5);

    EXPECT_DOUBLE_EQ(char_width(*b), 5);
    // Blank text returns the full width of 50 rather than dividing by its three blanks or by zero.
    EXPECT_DOUBLE_EQ(char_width(*blank), 50);
}

// The reasons are compared as a list, so their order matters: sentence_end comes before
// script_change.
struct ReasonCase {
    std::u32string a;
    std::u32string b;
    std::vector<std::string> reasons;
};

TEST(GeometricUnitsNearJoin, Reasons) {
    // A sentence end needs closing punctuation in the first row, looked for behind closing quotes,
    // and a second row whose first letter is not lower case, looked for behind quotes and dashes.
    // With no letter in the second row, as in "34" or a lone quote and bracket, it gives no
    // reason.
    const std::vector<ReasonCase> cases = {
        {U"He left.", U"Then she", {"sentence_end"}},
        {U"He said \u201Cgo.\u201D", U"\u201CNo, I", {"sentence_end"}},
        {U"He left.", U"then she", {}},
        {U"他走了。", U"她来了", {"sentence_end"}},
        {U"He left.", U"\u2014 Then", {"sentence_end"}},
        {U"He left.", U"  \"(", {}},
        {U"He left.", U"她来了", {"sentence_end", "script_change"}},
        {U"He left", U"她来了", {"script_change"}},
        {U"12.", U"34", {}},
        {U"안녕", U"hello", {"script_change"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reasons.size());
        auto a = box(0, 10, c.a);
        auto b = box(0, 10, c.b);
        EXPECT_EQ(near_join_reasons(*a, *b), c.reasons);
    }
}

TEST(GeometricUnitsNearJoin, Corridor) {
    auto a = make_row(0, 0, BBox(72, 700, 300, 710));  // centre 705
    auto b = make_row(0, 1, BBox(72, 680, 300, 690));  // centre 685
    // The corridor lies between the two centres, 685 to 705, and within the rows' horizontal
    // extent of 72 to 300. This row is inside it, the next starts at 310 beyond its right side,
    // and the last one's top at 685 only touches its edge, which does not block.
    auto between = make_row(0, 2, BBox(100, 692, 200, 698));
    auto right = make_row(0, 3, BBox(310, 692, 400, 698));
    auto touching = make_row(0, 4, BBox(100, 670, 200, 685));
    for (const auto& r : {between, right, touching}) r->kept = {"page_mark"};

    GeometryBudget budget{1000};
    EXPECT_FALSE(corridor_blocked(*make_page(0, {a, b}), *a, *b, budget));
    EXPECT_TRUE(corridor_blocked(*make_page(0, {a, between, b}), *a, *b, budget));
    EXPECT_FALSE(corridor_blocked(*make_page(0, {a, right, touching, b}), *a, *b, budget));
    between->kept.clear();  // body rows never block
    EXPECT_FALSE(corridor_blocked(*make_page(0, {a, between, b}), *a, *b, budget));
    // Boxes given to the page beside its rows block as well, with no kept mark needed.
    EXPECT_TRUE(corridor_blocked(*make_page(0, {a, b}, {BBox(0, 600, 600, 800)}), *a, *b, budget));
    // Reversed centres leave an empty band, still charged.
    const auto before = budget.steps;
    EXPECT_FALSE(corridor_blocked(*make_page(0, {a, b}, {BBox(0, 600, 600, 800)}), *b, *a, budget));
    // The charge is one step for each row and each extra box of the page, here two and one,
    // whatever the outcome.
    EXPECT_EQ(budget.steps - before, 3);

    std::vector<RowPtr> forty;
    for (int i = 0; i < 40; ++i) forty.push_back(make_row(0, i, BBox(0, 0, 1, 1)));
    GeometryBudget count{1000};
    corridor_blocked(*make_page(0, forty, {BBox(0, 0, 1, 1), BBox(0, 0, 1, 1)}), *a, *b, count);
    EXPECT_EQ(count.steps, 42);
    GeometryBudget tight{41};
    // The same page costs 40 + 2 = 42 steps, so a limit of 41 is passed by one.
    EXPECT_THROW(corridor_blocked(*make_page(0, forty, {BBox(0, 0, 1, 1), BBox(0, 0, 1, 1)}), *a, *b, tight),
                 geometric_rows::GeometryBudgetExceeded);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_units
