// Segmentation rules, bracket tracking and prefix forms.
#include "app/leafmill/pdf/geometric_units.h"
#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/geometric_rows_fixture.h"

#include <gtest/gtest.h>

namespace leafmill::pdf::geometric_units {
namespace {

using testing::make_row;

v11::ImportProfile profile_with(std::vector<v11::Rule> stage, std::vector<v11::Rule> cue = {},
                                std::vector<v11::Rule> scene = {}) {
    v11::ImportProfile p{"pdf", v11::Separate{}};
    p.stage_direction = std::move(stage);
    p.cue = std::move(cue);
    p.scene_heading = std::move(scene);
    return p;
}

TEST(GeometricUnitsRules, ParenClassification) {
    const auto profile = profile_with({v11::Delimiter{{"PAREN"}, {}}});
    const Rules rules(profile);
    // A row that is bracketed from end to end is a classification. One whose first bracket is
    // still open at the end of the row is an opener, since the text may go on in later rows.
    EXPECT_EQ(rules.classification_cause(U"(He leaves.)"), "classification");
    EXPECT_EQ(rules.classification_cause(U"(He leaves and"), "opener");
    EXPECT_EQ(rules.classification_cause(U"  (He leaves and"), "opener");
    EXPECT_EQ(rules.classification_cause(U"(He leaves.) And more"), std::nullopt);
    // The first bracket closes within the row, so text follows a finished aside. The second one,
    // still open at the end, does not turn the row into an opener.
    EXPECT_EQ(rules.classification_cause(U"(He leaves.) (and"), std::nullopt);
    EXPECT_EQ(rules.classification_cause(U"Plain speech"), std::nullopt);
}

TEST(GeometricUnitsRules, CustomPairClassification) {
    const auto profile = profile_with({v11::Delimiter{{}, {v11::DelimiterPair{"<<", ">>"}}}});
    const Rules rules(profile);
    EXPECT_EQ(rules.classification_cause(U"<<he goes"), "opener");
    // Custom pairs follow the same three outcomes as bracket classes: open, closed with text after
    // it, and closed at the end.
    EXPECT_EQ(rules.classification_cause(U"<<he goes>> and speaks"), std::nullopt);
    EXPECT_EQ(rules.classification_cause(U"<<he goes>>"), "classification");
}

TEST(GeometricUnitsRules, Openers) {
    const auto profile = profile_with({v11::Delimiter{{"BRACKET"}, {}}},
                                      {v11::Delimiter{{}, {v11::DelimiterPair{"<<", ">>"}}}});
    const Rules rules(profile);
    // A class opener carries the class name and no closing text, while a custom one carries both
    // of its texts. Stage and cue rules are both searched, and a bracket that no rule names gives
    // nothing.
    EXPECT_EQ(rules.opener(U"[enter"), (Opener{"class", U"BRACKET", U""}));
    EXPECT_EQ(rules.opener(U"\t<<cue"), (Opener{"custom", U"<<", U">>"}));
    EXPECT_EQ(rules.opener(U"(paren"), std::nullopt);
    // Leading blanks are skipped, but a line feed or an em space is not, so the bracket behind it
    // is not at the start. A row of plain and ideographic spaces is trimmed to nothing.
    EXPECT_EQ(rules.opener(U"\n[enter"), std::nullopt);
    EXPECT_EQ(rules.opener(U"\u2003[enter"), std::nullopt);
    EXPECT_EQ(rules.opener(U""), std::nullopt);
    EXPECT_EQ(rules.opener(U" \u3000 "), std::nullopt);

    // Within one rule its classes come before its custom pairs.
    const auto both = profile_with({v11::Delimiter{{"PAREN"}, {v11::DelimiterPair{"（", "）"}}}});
    EXPECT_EQ(Rules(both).opener(U"（aside"), (Opener{"class", U"PAREN", U""}));

    const Rules none(profile_with({}));
    EXPECT_EQ(none.opener(U"(x"), std::nullopt);
    EXPECT_EQ(none.classification_cause(U"(x"), std::nullopt);
    EXPECT_FALSE(none.prefix_row(U"x"));
}

TEST(GeometricUnitsRules, RuleListsAndStyles) {
    const auto profile = profile_with({v11::StyleRule{"italic"}, v11::WordStyle{{"Stage"}}, v11::Prefix{{"CUE"}, "COLON"}},
                                      {v11::Delimiter{{"PAREN"}, {}}}, {v11::Delimiter{{"BRACKET"}, {}}});
    const Rules rules(profile);
    // The count is three stage rules less the StyleRule, plus the one cue delimiter. Scene
    // headings add none.
    ASSERT_EQ(rules.rules.size(), 3u);
    // Because the entries point into the profile, the profile must outlive the rules and its rule
    // lists must not be changed meanwhile.
    EXPECT_EQ(rules.rules[0], &profile.stage_direction[1]);  // shared, not copied
    EXPECT_EQ(rules.delimiters.size(), 1u);
    EXPECT_EQ(rules.prefixes.size(), 1u);
    EXPECT_EQ(rules.classification_cause(U"[scene]"), std::nullopt);  // scene headings are ignored
    EXPECT_EQ(rules.classification_cause(U"Stage"), std::nullopt);    // word styles never match here
    // Blanks around the row are ignored. In "CUEX" a letter follows the value where the colon
    // should be, so the next check fails.
    EXPECT_TRUE(rules.prefix_row(U"  CUE: light  "));
    EXPECT_FALSE(rules.prefix_row(U"CUEX light"));

    auto staged = make_row(0, 0, BBox(0, 0, 10, 10), U"x");
    auto ambiguous = make_row(0, 1, BBox(0, 0, 10, 10), U"x");
    // This row equals the other two in text and box but has no entry in the map. Style is found by
    // address, so it must not pick up theirs.
    auto twin = make_row(0, 2, BBox(0, 0, 10, 10), U"x");
    auto styled = std::make_shared<StyledRows>();
    (*styled)[staged.get()] = "stage";
    (*styled)[ambiguous.get()] = "ambiguous";
    const Rules with(profile, styled);
    EXPECT_EQ(with.style_cause(*staged), "style");
    // An ambiguous row is treated like a staged one here: both give the same cause. Rules built
    // without a map find no style for any row.
    EXPECT_EQ(with.style_cause(*ambiguous), "style");
    EXPECT_EQ(with.style_cause(*twin), std::nullopt);
    EXPECT_EQ(rules.style_cause(*staged), std::nullopt);
}

TEST(GeometricUnitsBrackets, ClassTracking) {
    const Opener paren{"class", U"PAREN", U""};
    // The constructor already reads the first text, opening bracket included, so a one-row aside
    // is closed at once.
    EXPECT_TRUE(Brackets(paren, U"(Exit.)").closed);
    // Only brackets of the opener's own class are counted; the square pair inside is plain text.
    Brackets aside(paren, U"(He takes [the cup] and");
    EXPECT_FALSE(aside.closed);
    aside.feed(U"drinks.)");
    EXPECT_TRUE(aside.closed);

    Brackets nested(paren, U"(He (slowly) goes");
    // The inner pair raises the depth to 2 and lowers it to 1 again, so the outer bracket is still
    // waiting for its close.
    EXPECT_EQ(nested.depth, 1);
    nested.feed(U"out.) And then (more");
    EXPECT_TRUE(nested.closed);
    EXPECT_EQ(nested.depth, 0);  // nothing after the close is read
    nested.feed(U"(");
    // Closed is final: a new opening bracket fed later does not reopen it.
    EXPECT_TRUE(nested.closed);

    EXPECT_TRUE(Brackets(paren, U"（He goes.）").closed);
    // Wide and narrow forms belong to the same class, so one can close the other.
    EXPECT_TRUE(Brackets(paren, U"(He goes.）").closed);
}

TEST(GeometricUnitsBrackets, CustomTracking) {
    const Opener pair{"custom", U"<<", U">>"};
    EXPECT_TRUE(Brackets(pair, U"<<word>>").closed);
    Brackets two(pair, U"<<word");
    EXPECT_FALSE(two.closed);
    two.feed(U">> then");
    EXPECT_TRUE(two.closed);

    Brackets split(pair, U"<<word>");
    EXPECT_FALSE(split.closed);
    // The closing text has two characters and may be cut by a row break. The last one is kept, so
    // that the ">" at the start of the next piece completes it.
    EXPECT_EQ(split.tail, U">");
    split.feed(U">rest");
    EXPECT_TRUE(split.closed);

    EXPECT_TRUE(Brackets(Opener{"custom", U"\u201C", U"\u201D"}, U"\u201CHi\u201D").closed);
    // The opening text at the start never closes a pair whose texts are equal.
    Brackets same(Opener{"custom", U"\"", U"\""}, U"\"Hi");
    EXPECT_FALSE(same.closed);
    // With equal texts, the next quote after the opening one is the close, even when it arrives in
    // a later piece.
    same.feed(U"there\"");
    EXPECT_TRUE(same.closed);
}

// The separator names what has to follow one of the values at the start of the unit.
struct PrefixCase {
    std::u32string unit;
    std::vector<std::u32string> values;
    std::string separator;
    bool expected;
};

// An empty unit, an empty value list and an empty value all give false. Without the last check, an
// empty value would be a prefix of any text.
TEST(GeometricUnitsPrefix, Forms) {
    // A unit equal to the value passes with any separator name, even an unknown one, but with more
    // text the name must be known. NONE refuses a letter or digit that would continue the word, as
    // in "CUE1", yet allows a change of script. WHITESPACE does not accept a line feed. COLON and
    // DASH allow blanks before the mark, but blanks alone do not replace it.
    const std::vector<PrefixCase> cases = {
        {U"CUE", {U"CUE"}, "COLON", true},
        {U"CUE", {U"CUE"}, "ODD", true},
        {U"CUE light", {U"CUE"}, "ODD", false},
        {U"CUE1", {U"CUE"}, "NONE", false},
        {U"CUE-1", {U"CUE"}, "NONE", true},
        {U"CUE 1", {U"CUE"}, "NONE", true},
        {U"灯光a", {U"灯光"}, "NONE", true},
        {U"Ab灯", {U"Ab"}, "NONE", true},
        {U"CUE\tx", {U"CUE"}, "WHITESPACE", true},
        {U"CUE\u00A0x", {U"CUE"}, "WHITESPACE", true},
        {U"CUE\nx", {U"CUE"}, "WHITESPACE", false},
        {U"CUE : x", {U"CUE"}, "COLON", true},
        {U"CUE：x", {U"CUE"}, "COLON", true},
        {U"CUE   ", {U"CUE"}, "COLON", false},
        {U"CUE - x", {U"CUE"}, "DASH", true},
        {U"CUE–x", {U"CUE"}, "DASH", true},
        {U"CUE — x", {U"CUE"}, "DASH", true},
        {U"CUE x", {U"CUE"}, "DASH", false},
        {U"LIGHTS: on", {U"LIGHT", U"LIGHTS"}, "COLON", true},
        {U"", {U"CUE"}, "COLON", false},
        {U"CUE", {}, "COLON", false},
        {U"x", {U""}, "NONE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::to_utf8(c.unit) + " / " + c.separator);
        // Each value is tried in turn: for "LIGHTS: on", the shorter "LIGHT" fails at the S and
        // "LIGHTS" then matches.
        EXPECT_EQ(prefix_form(c.unit, c.values, c.separator), c.expected);
    }
}

}  // namespace
}  // namespace leafmill::pdf::geometric_units
