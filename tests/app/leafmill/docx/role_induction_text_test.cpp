/*
 * Pins down the small building blocks of role induction: the records with their defaults, equality
 * and sort order, the fixed character sets, and the pure functions that classify, fold and strip a
 * label. The helpers take a UTF-32 label and keep no state, so each is checked with a table of
 * inputs and results. Their answers feed one another's users: script and case become fields of a
 * Shape, and skeletons decide which labels are numbered headings. A changed value here can
 * therefore alter which names a whole document yields.
 */
#include "app/leafmill/docx/role_induction.h"

#include "app/leafmill/grammar.h"
#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace leafmill::docx::role_induction;
using leafmill::text::to_u32;
using leafmill::text::to_utf8;

TEST(RoleInductionRecords, DefaultsAndFreshNotes) {
    EXPECT_EQ(InductionPolicy{}, POLICY);
    EXPECT_EQ(POLICY.revision, "docx-role-induction-2");
    // Changing one field must break equality, so a policy with other thresholds is not taken for
    // the default one.
    EXPECT_NE(InductionPolicy{.seed_min_lines = 3}, POLICY);
    RoleInduction a{{}, {}, {}};
    RoleInduction b{{}, {}, {}};
    EXPECT_EQ(a.policy, "docx-role-induction-2");
    a.notes.emplace_back("seeds", 1);
    // Adding a note to a must leave b alone: each record owns its list, with no shared default
    // behind it.
    EXPECT_TRUE(b.notes.empty());
    EXPECT_EQ(a.note("seeds"), 1);
    // A missing note throws instead of reading as zero, so a misspelt counter name cannot pass for
    // an empty result.
    EXPECT_THROW(b.note("seeds"), std::out_of_range);
}

TEST(RoleInductionRecords, ShapeGroupIgnoresFormatAndOrderRanksFlags) {
    const Shape bold{"colon", "start", "alpha", "upper", true, false};
    const Shape plain{"colon", "start", "alpha", "upper", false, false};
    EXPECT_EQ(bold.group(), plain.group());
    EXPECT_NE(bold, plain);
    // Hashes a copy, so that the hash has to depend on the field values and not on the object's
    // address; equal shapes must hash alike to work as keys in unordered containers.
    EXPECT_EQ(std::hash<Shape>{}(bold), std::hash<Shape>{}(Shape(bold)));

    // std::optional by itself orders an empty value below false. Here the absent flag must fall
    // between false and true, so Shape needs a comparison of its own.
    const Shape absent{"colon", "start", "alpha", "upper", std::nullopt, false};
    std::vector<Shape> shapes = {bold, {"colon", "start", "alpha", "lower", true, true}, absent,
                                 {"case", "start", "alpha", "upper", true, true}, plain,
                                 {"colon", "start", "alpha", "first_upper", true, true}};
    std::sort(shapes.begin(), shapes.end());
    ASSERT_EQ(shapes.size(), 6u);
    EXPECT_EQ(shapes[0].boundary, "case");
    // Within one boundary the case names sort as plain strings: first_upper, lower, upper. The
    // format flags only decide when everything before them is equal, as for the last three.
    EXPECT_EQ(shapes[1].case_, "first_upper");
    EXPECT_EQ(shapes[2].case_, "lower");
    // bold false, then absent, then true
    EXPECT_EQ(shapes[3], plain);
    EXPECT_EQ(shapes[4], absent);
    EXPECT_EQ(shapes[5], bold);
}

TEST(RoleInductionRecords, FixedSets) {
    EXPECT_EQ(TRAILING.size(), 8u);
    for (const char32_t c : leafmill::HORIZONTAL_WHITESPACE) EXPECT_EQ(TRAILING.count(c), 1u);
    // Full stop and semicolon are not trimmed from a label. If the full stop were, "Mr." would
    // become "Mr" and slip past the rule that refuses labels ending in one.
    EXPECT_EQ(TRAILING.count(U'.'), 0u);
    EXPECT_EQ(TRAILING.count(U';'), 0u);
    EXPECT_EQ(SENTENCE_MARKS.size(), 15u);
    EXPECT_EQ(NUMERALS.size(), 23u);
    EXPECT_EQ(NUMERALS.count(U'\u516B'), 1u);
    EXPECT_EQ(NUMERALS.count(U'7'), 1u);
    EXPECT_EQ(NUMERALS.count(U'\u5343'), 0u);
    // Fullwidth digits are not numerals here, which is why the skeleton of "第１幕" below keeps its
    // digit.
    EXPECT_EQ(NUMERALS.count(U'\uFF17'), 0u);
    EXPECT_EQ(ROMAN.count(U'I') + ROMAN.count(U'V'), 2u);
    EXPECT_EQ(ROMAN.count(U'i') + ROMAN.count(U'v') + ROMAN.count(U'M'), 0u);
    // A vector is compared, so the order counts too. Comma and script are absent, and a span that
    // has only those kinds gives no candidate.
    EXPECT_EQ(STRONG, (std::vector<std::string>{"colon", "bracket", "flip", "case", "eol"}));
}

TEST(RoleInductionText, ScriptClasses) {
    struct Case {
        const char* label;
        const char* script;
    } cases[] = {{"ハムレット", "cjk"}, {"HAMLET", "alpha"}, {"李尔王 Lear", "mixed"}, {"Ольга", "alpha"},
                 {"햄릿", "cjk"},       {"", "alpha"},        {"123", "alpha"},          {"\u30FB", "cjk"}};
    // A label with no letters falls back to "alpha", so a caller gets a class in any case;
    // _letter_script answers the same input with nullopt. The katakana middle dot parts them as
    // well: it is CJK for _script but no letter for the other.
    for (const auto& c : cases) EXPECT_EQ(_script(to_u32(c.label)), c.script) << c.label;

    struct Letters {
        const char* text;
        std::optional<std::string> script;
    } letters[] = {{"123!", std::nullopt}, {"", std::nullopt},   {"\u30FB", std::nullopt},
                   {"¿Qué?", "alpha"},     {"他说 OK", "mixed"}, {"他说", "cjk"}};
    for (const auto& c : letters) EXPECT_EQ(_letter_script(to_u32(c.text)), c.script) << c.text;
}

TEST(RoleInductionText, CaseClasses) {
    struct Case {
        std::u32string label;
        const char* klass;
    } cases[] = {{U"HAMLET", "upper"},           {U"ÉMILE", "upper"},  {U"Hamlet", "first_upper"},
                 {U"McBETH", "first_upper"},     {U"hamlet", "lower"}, {U"iPHONE", "lower"},
                 {U"李尔王", "uncased"},         {U"123", "uncased"},  {U"", "uncased"},
                 {U"STRAßE", "first_upper"},     {U"\u01C5AB", "lower"}};
    // The first letter decides first: iPHONE is "lower" whatever follows. STRAßE is only
    // "first_upper" because ß is a lower-case letter, and U+01C5 is a title-case character, not an
    // upper-case one, so it does not count as a capital start.
    for (const auto& c : cases) EXPECT_EQ(_case(c.label), c.klass) << to_utf8(c.label);
}

TEST(RoleInductionText, LabelShape) {
    const char* shaped[] = {"HAMLET", "李尔", "Dr. Watson", "O'Brien", "Jean-Luc", "R2D2", "M&M"};
    for (const char* l : shaped) EXPECT_TRUE(_label_shaped(to_u32(l), POLICY)) << l;
    // "A1" has one letter, and digits do not count towards the minimum of two, while R2D2 just
    // reaches it. An apostrophe is fine inside O'Brien but not at the start.
    const char* refused[] = {"A", "A1", "李", "HAMLET:", "王（旁白）", "Yes, sir", "Who?", "“HAMLET", "«HAMLET",
                             "'Brien", ""};
    for (const char* l : refused) EXPECT_FALSE(_label_shaped(to_u32(l), POLICY)) << l;
    EXPECT_TRUE(_label_shaped(U"A1", InductionPolicy{.min_letters = 1}));
}

TEST(RoleInductionText, Fold) {
    struct Case {
        std::u32string label;
        std::u32string folded;
    } cases[] = {{U"Émile", U"emile"},          {U"EMILE", U"emile"},     {U"Straße", U"strasse"},
                 {U"\u0130", U"i"},             {U"\u30AC", U"\u30AB"},   {U"\uD55C", U"\u1112\u1161\u11AB"},
                 {U"a  b", U"a  b"}};
    // Labels are lower-cased, decomposed and stripped of accents: É becomes e, ガ loses its voicing
    // mark and becomes カ. Hangul ends up as three separate letters, since these are no accents.
    // Double spaces stay, so folding does not tidy whitespace.
    for (const auto& c : cases) EXPECT_EQ(_fold(c.label), c.folded) << to_utf8(c.label);
}

TEST(RoleInductionText, Skeleton) {
    struct Case {
        const char* label;
        const char* skeleton;
    } cases[] = {{"ACT II", "ACT"},        {"SCENE XII", "SCENE"},   {"ACT 1 SCENE 2", "ACTSCENE"},
                 {"Act IV, Scene 2", "Act,Scene"},                   {"ACT-II", "ACT-"},
                 {"第三幕", "第幕"},       {"第十二场", "第场"},     {"第１幕", "第１幕"},
                 {"第II幕", "第幕"},       {"VICTOR", "VICTOR"},     {"CLIVE", "CLIVE"},
                 {"CAROL", "CAROL"},       {"XAVIER", "XAVIER"},     {"ALEX", "ALEX"},
                 {"Louis XIV", "Louis"},   {"MAX II", "MAX"},        {"LIV", ""},
                 {"X", ""},                {"II", ""},               {"Mr X", "Mr"},
                 {"Part ii", "Partii"},    {"\u216B", "\u216B"}};
    // Digits, Chinese numerals and upper-case Roman numbers go, and so do spaces. A Roman number
    // must be a whole Latin word: CLIVE and MAX stay, but LIV on its own vanishes. Chinese
    // characters do not extend the word, so "第II幕" loses its II. Lower-case "ii" and the single
    // character U+216B are left as they are.
    for (const auto& c : cases) EXPECT_EQ(to_utf8(_skeleton(to_u32(c.label))), c.skeleton) << c.label;
}
