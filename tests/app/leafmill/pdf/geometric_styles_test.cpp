// Row styles and line-style records.
#include "app/leafmill/pdf/geometric_styles.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_styles {
namespace {

using testing::make_row;
// An empty optional is the third flag value, "not known". It is distinct from false in every
// comparison below.
constexpr std::optional<bool> U = std::nullopt;

TEST(GeometricStyles, TriStateConjunction) {
    // One false settles the result even beside an unknown flag, while true needs every input to be
    // true. True beside unknown stays unknown, and an empty list gives unknown, not the true that
    // a plain "all of nothing" would give.
    EXPECT_EQ(_all({}), std::nullopt);
    EXPECT_EQ(_all({true, U}), std::nullopt);
    EXPECT_EQ(_all({U, false}), false);
    EXPECT_EQ(_all({true, true}), true);
    EXPECT_EQ(_all({false}), false);

    EXPECT_EQ(combined({}), FormatState{});
    // Each flag is joined on its own: true with true gives true, and false with unknown gives
    // false.
    EXPECT_EQ(combined({FormatState{true, false}, FormatState{true, U}}), (FormatState{true, false, U}));
    // The third flag comes out unknown even when the only input has it set, so combined does not
    // carry it through.
    EXPECT_EQ(combined({FormatState{true, true, true}}), (FormatState{true, true, U}));
}

TEST(GeometricStyles, StyleRulesKeepOrder) {
    v11::ImportProfile p{"pdf", v11::Separate{}};
    p.stage_direction = {v11::Delimiter{{"PAREN"}, {}}, v11::StyleRule{"italic"}, v11::StyleRule{"bold"}};
    p.cue = {v11::StyleRule{"underline"}};
    const auto rules = style_rules(p);
    // Only StyleRule entries of stage_direction are returned. The delimiter before them and the
    // underline rule under cue are both left out.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].style, "italic");
    EXPECT_EQ(rules[1].style, "bold");
}

TEST(GeometricStyles, Matched) {
    const LineStyles italic({}, {}, {}, {"italic"});
    // Here bold is set and italic is unknown. An unknown flag is no match, so only a known true
    // for the wanted style passes.
    EXPECT_FALSE(italic.matched(FormatState{true, U}));
    EXPECT_TRUE(italic.matched(FormatState{false, true}));
}

// Text and box are the same for each row built here, so a different result can come only from the
// line ids and from which of them are whitespace.
geometric_rows::RowPtr row_with(std::vector<std::string> lines, std::set<std::string> whitespace = {}) {
    auto row = make_row(0, 0, BBox(0, 0, 10, 10), U"x", {}, std::move(lines));
    row->whitespace_lines = std::move(whitespace);
    return row;
}

TEST(GeometricStyles, RowStyles) {
    // l3 is present with all flags unknown, which is not the same as a line such as "free" that
    // has no entry.
    std::map<std::string, FormatState> stage = {
        {"l1", FormatState{U, true}}, {"l2", FormatState{U, true}}, {"l3", FormatState{U, U}}};
    const LineStyles italic(stage, {"amb"}, {"part"}, {"italic"});
    const LineStyles bold(stage, {"amb"}, {"part"}, {"bold"});

    const auto both = row_with({"l1", "l2"});
    // Both lines have italic true, so the joined state is italic and the row is staged. For the
    // bold set the same joined state has bold unknown, and a row of staged lines that fails to
    // match is ambiguous rather than without value.
    EXPECT_EQ(italic.row(*both), "stage");
    EXPECT_EQ(bold.row(*both), "ambiguous");
    // True joined with unknown gives unknown, so l3 spoils a match that l1 alone would have made.
    // A line with no entry next to a staged one has the same effect, but a row holding only such
    // lines has no value at all.
    EXPECT_EQ(italic.row(*row_with({"l1", "l3"})), "ambiguous");
    EXPECT_EQ(italic.row(*row_with({"l1", "free"})), "ambiguous");
    EXPECT_EQ(italic.row(*row_with({"free"})), std::nullopt);
    EXPECT_EQ(italic.row(*row_with({"l1", "part"})), "ambiguous");
    // Whitespace lines are set aside before the row is judged, so l1 decides alone. When that
    // leaves no line, as in the last check of this group, the row has no value.
    EXPECT_EQ(italic.row(*row_with({"l1", "amb"}, {"amb"})), "stage");
    EXPECT_EQ(italic.row(*row_with({})), std::nullopt);
    EXPECT_EQ(italic.row(*row_with({"l1"}, {"l1"})), std::nullopt);

    EXPECT_EQ(italic.state({}), FormatState{});
    EXPECT_EQ(italic.state({both.get()}), (FormatState{U, true}));
    const auto unstaged = row_with({"free"});
    // Each line must have a recorded state here: a missing one throws instead of counting as
    // unknown. Rows that mix in unrecorded lines have to be filtered out before the call.
    EXPECT_THROW(italic.state({unstaged.get()}), std::out_of_range);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_styles

// --- The line-style census of a prepared source ------------------------------

#include "app/leafmill/v11/source.h"

namespace leafmill::pdf::geometric_styles {
namespace {

using v11::SourceRange;

// The id must be a decimal number, because it is parsed to give the unit's index. Slices and
// hidden ranges are passed apart so a case can cover a line with either, and pdf=false leaves out
// the recognition record.
v11::Unit pdf_unit(const std::string& id, std::u32string text, std::optional<FormatState> style,
                   std::vector<SourceRange> slices, std::vector<SourceRange> hidden = {}, bool pdf = true) {
    const auto index = static_cast<std::int64_t>(std::stoll(id));
    return v11::Unit(id, std::move(text), 0, index, v11::UnitView(id, std::move(slices), std::move(hidden)),
                     v11::RuleFacts{std::nullopt, {}, style}, nullptr,
                     pdf ? std::optional(PdfRecognitionUnit{index}) : std::nullopt);
}

v11::PreparedSource source_of(std::vector<v11::Unit> units, std::vector<std::pair<std::string, std::u32string>> lines,
                              const v11::ImportProfile& profile) {
    std::vector<v11::SourceText> texts;
    // Each line becomes one text with a single span, so the offsets in a unit's ranges count from
    // the start of that line.
    for (auto& [id, text] : lines) texts.emplace_back(id, std::vector<v11::SourceSpan>{v11::SourceSpan(text)});
    auto inventory = std::make_shared<const v11::SourceInventory>("pdf", std::move(texts));
    auto context = std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::pdf, "tok", "reader", "1", "full", "pdf-recognition", std::nullopt});
    return v11::PreparedSource(PdfDocumentPtr(), context, inventory, std::move(units), profile);
}

const FormatState ITALIC{false, true};
const FormatState BOLD_ITALIC{true, true};

TEST(GeometricStylesCensus, NoStyleRulesGiveNoValue) {
    v11::ImportProfile p{"pdf", v11::Inline{"none"}};
    p.stage_direction = {v11::Delimiter{{"PAREN"}, {}}};
    // A source without context would fail the candidate search: nothing runs.
    const v11::PreparedSource bare(PdfDocumentPtr(), nullptr, nullptr, {}, p);
    EXPECT_EQ(line_styles(bare, p), std::nullopt);
}

TEST(GeometricStylesCensus, LinesStagedPartialAndAmbiguous) {
    v11::ImportProfile p{"pdf", v11::Inline{"none"}};
    p.stage_direction = {v11::StyleRule{"italic"}, v11::StyleRule{"bold"}};
    // Four lines must leave no trace in the result: l1 has both flags known false, l4 is touched
    // only by a blank unit, l7 belongs to a unit without a recognition record, and l9 gets the
    // empty range 0 to 0.
    const auto source = source_of(
        {
            pdf_unit("0", U"He exits.", ITALIC, {{"l0", 0, 9}}),
            pdf_unit("1", U"She stays.", FormatState{false, false}, {{"l1", 0, 10}}),
            pdf_unit("2", U"Exit", FormatState{}, {{"l2", 0, 4}}, {{"l6", 0, 1}}),
            pdf_unit("3", U"Gone", ITALIC, {{"l7", 0, 4}}, {}, false),
            pdf_unit("4", U"Enter", ITALIC, {{"l3", 0, 5}}),
            pdf_unit("5", U"  ", ITALIC, {{"l4", 0, 2}}),
            pdf_unit("6", U"Exit", BOLD_ITALIC, {{"l5", 0, 4}}, {{"l5", 4, 8}}),
            pdf_unit("7", U"Both", ITALIC, {{"l8", 0, 4}}),
            pdf_unit("8", U"more", BOLD_ITALIC, {{"l8", 5, 9}, {"l9", 0, 0}}),
        },
        {{"l0", U"He exits."}, {"l1", U"She stays."}, {"l2", U"Exit"}, {"l3", U"Enter now"}, {"l4", U"  x"},
         {"l5", U"Exit two"}, {"l6", U"x"}, {"l7", U"Gone"}, {"l8", U"Both more"}, {"l9", U"zz"}},
        p);
    const auto styles = line_styles(source, p);
    ASSERT_TRUE(styles.has_value());
    // On l5 the visible range 0–4 and the hidden range 4–8 together cover "Exit two". On l8 the
    // ranges 0–4 and 5–9 miss only the space, which does not make it partial; its bold flag is
    // false because one of its two units is known not to be bold.
    EXPECT_EQ(styles->stage(), (std::map<std::string, FormatState>{{"l0", FormatState{false, true}},
                                                                   {"l5", FormatState{true, true}},
                                                                   {"l8", FormatState{false, true}}}));
    // "Enter" covers 5 of the 9 characters of "Enter now", and the uncovered rest is not just
    // space.
    EXPECT_EQ(styles->partial(), (std::set<std::string>{"l3"}));
    // Unit 2 has an unknown style, and it marks l6 as well as l2 because hidden ranges count like
    // visible ones.
    EXPECT_EQ(styles->ambiguous(), (std::set<std::string>{"l2", "l6"}));
    EXPECT_EQ(styles->styles(), (std::set<std::string>{"bold", "italic"}));
}

TEST(GeometricStylesCensus, EmptySourceKeepsTheStyles) {
    v11::ImportProfile p{"pdf", v11::Inline{"none"}};
    p.stage_direction = {v11::StyleRule{"underline"}};
    // A source without units still gives a value, with empty collections and the style names
    // filled in. Having no value therefore means that the profile has no style rules, not that no
    // line was found.
    const auto styles = line_styles(source_of({}, {}, p), p);
    ASSERT_TRUE(styles.has_value());
    EXPECT_TRUE(styles->stage().empty());
    EXPECT_TRUE(styles->partial().empty());
    EXPECT_TRUE(styles->ambiguous().empty());
    EXPECT_EQ(styles->styles(), (std::set<std::string>{"underline"}));
}

TEST(GeometricStylesCensus, RangeOutsideTheInventoryFails) {
    v11::ImportProfile p{"pdf", v11::Inline{"none"}};
    p.stage_direction = {v11::StyleRule{"italic"}};
    // The range names a line the inventory does not hold. The census fails on it instead of
    // skipping the unit.
    const auto source = source_of({pdf_unit("0", U"Exit", ITALIC, {{"nowhere", 0, 4}})}, {}, p);
    EXPECT_THROW(line_styles(source, p), std::out_of_range);
}

}  // namespace
}  // namespace leafmill::pdf::geometric_styles
