/*
 * Fixes the JSON form of the import profile records and their comparison by value. Each kind of
 * speaker and rule is wrapped in its variant, turned into Json by to_dict and compared as text.
 * The second half checks that equality and hashing agree, which the records need to serve as keys
 * in unordered containers.
 */
#include "app/leafmill/v11/model.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace leafmill::v11;

namespace {
std::string dump(const Json& j) { return j.dump(); }
}  // namespace

TEST(ImportProfileRecords, JsonFormsKeepEntryOrder) {
    // Comparing dumped text rather than Json values makes the order of the keys part of the check,
    // and empty lists must be written out, not left out.
    struct Case {
        Json got;
        const char* want;
    };
    const Case cases[] = {
        {to_dict(ImportProfile{"docx", Separate{}}),
         R"({"version":"11","sourceFormat":"docx","speaker":{"kind":"separate"},"stageDirection":[],"sceneHeading":[],"cue":[]})"},
        {to_dict(Speaker{Inline{"blank_separated"}}), R"({"kind":"inline","continuation":"blank_separated"})"},
        {to_dict(Speaker{SpeakerStyle{}}), R"({"kind":"word_style","speakerStyleIds":[],"dialogueStyleIds":[]})"},
        {to_dict(Speaker{SeparateColon{}}), R"({"kind":"separate_colon"})"},
        {to_dict(Speaker{LineHead{}}), R"({"kind":"line_head"})"},
        {to_dict(Speaker{RoleNames{{RoleName{"A", {"line_end", "colon", "colon"}}}}}),
         R"({"kind":"role_names","names":[{"label":"A","boundaries":["line_end","colon","colon"]}]})"},
        {to_dict(Rule{Delimiter{{"PAREN", "BRACKET"}, {}}}),
         R"({"kind":"delimiter","delimiters":["PAREN","BRACKET"],"customDelimiters":[]})"},
        {to_dict(Rule{Delimiter{{}, {DelimiterPair{"<<", ">>"}}}}),
         R"({"kind":"delimiter","delimiters":[],"customDelimiters":[{"open":"<<","close":">>"}]})"},
        {to_dict(Rule{Prefix{{"SFX"}, "COLON"}}), R"({"kind":"prefix","values":["SFX"],"separator":"COLON"})"},
        {to_dict(Rule{StyleRule{"italic"}}), R"({"kind":"text_style","style":"italic"})"},
        {to_dict(Rule{WordStyle{{"Stage", "Dir"}}}), R"({"kind":"word_style","styleIds":["Stage","Dir"]})"},
        {to_dict(Issue{"/version", "version"}), R"({"path":"/version","reason":"version"})"},
        {to_dict(Issue{"", "shape"}), R"({"path":"","reason":"shape"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(c.got), c.want);

    // Puts a different kind of rule in each of the three lists, so a list written under the wrong
    // key would show.
    ImportProfile full{"pdf", LineHead{}, {Rule{StyleRule{"bold"}}}, {Rule{Prefix{{"ACT"}, "WHITESPACE"}}},
                       {Rule{WordStyle{{"Cue"}}}}};
    EXPECT_EQ(dump(to_dict(full)),
              R"({"version":"11","sourceFormat":"pdf","speaker":{"kind":"line_head"},)"
              R"("stageDirection":[{"kind":"text_style","style":"bold"}],)"
              R"("sceneHeading":[{"kind":"prefix","values":["ACT"],"separator":"WHITESPACE"}],)"
              R"("cue":[{"kind":"word_style","styleIds":["Cue"]}]})");
}

TEST(ImportProfileRecords, EqualityAndHashingByValue) {
    const Rule a = StyleRule{"bold"};
    const Rule b = Prefix{{"X"}, "DASH"};
    const ImportProfile p1{"docx", Separate{}, {a, b}};
    // Same rules in the other order: order counts, so this is a different profile.
    const ImportProfile p2{"docx", Separate{}, {b, a}};
    EXPECT_NE(p1, p2);
    EXPECT_EQ(p1, (ImportProfile{"docx", Separate{}, {a, b}}));
    EXPECT_EQ(std::hash<ImportProfile>{}(p1), std::hash<ImportProfile>{}(ImportProfile{"docx", Separate{}, {a, b}}));
    // Same "kind" text, different families: never equal.
    EXPECT_EQ(kind_of(Speaker{SpeakerStyle{}}), kind_of(Rule{WordStyle{}}));
    // Neither value is given any data, so the difference rests on which alternative the variant
    // holds.
    EXPECT_NE(Speaker{Separate{}}, Speaker{LineHead{}});

    const ValidationContext c1{"docx", {"A", "B"}};
    ValidationContext c2{"docx", {}};
    // Order and repeats do not count here: B, A, A equals A, B, and the hashes must then agree
    // too.
    c2 = ValidationContext{"docx", {"B", "A", "A"}};
    EXPECT_EQ(c1, c2);
    EXPECT_EQ(std::hash<ValidationContext>{}(c1), std::hash<ValidationContext>{}(c2));

    // The second p1 is a duplicate and is dropped, which leaves two entries.
    std::unordered_set<ImportProfile> set{p1, p2, p1};
    EXPECT_EQ(set.size(), 2u);
    const ImportProfile bare{"pdf", Separate{}};
    EXPECT_EQ(bare.version, "11");
    EXPECT_TRUE(bare.stage_direction.empty() && bare.scene_heading.empty() && bare.cue.empty());
}
