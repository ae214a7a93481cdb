#include "app/leafmill/docx/role_suggestion.h"

#include "app/leafmill/pinyin.h"
#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/docx/induction_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx::role_suggestion;
using induction_fixture::induction;
using induction_fixture::Role;
using leafmill::text::to_utf8;

namespace {

std::string describe(const CandidateHint& h) {
    std::string out = h.suggestion;
    for (const auto& r : h.reasons) out += " " + r;
    if (h.alias_of) out += " >" + to_utf8(*h.alias_of);
    return out;
}

std::vector<std::string> describe(const std::vector<CandidateHint>& hints) {
    std::vector<std::string> out;
    for (const auto& h : hints) out.push_back(describe(h));
    return out;
}

}  // namespace

TEST(RoleHints, LanguageScript) {
    struct Case {
        const char* tag;
        const char* script;
    } cases[] = {{"zh-Hant-TW", "cjk"}, {"ZH", "cjk"}, {"yue-HK", "cjk"}, {"LZH", "cjk"}, {"ja", "cjk"},
                 {"ko-KR", "cjk"},      {"en-GB", "alpha"}, {"zh_CN", "alpha"}, {"", "alpha"}, {"zho", "alpha"}};
    for (const auto& c : cases) EXPECT_EQ(language_script(c.tag), c.script) << c.tag;
}

TEST(RoleHints, HintRows) {
    const RoleHints h{{U"ANNA", U"Ann", U"BORIS", U"李尔", U"李尔 Lear"}, {U"BORIS"}, {{U"Ann", U"ANNA"}, {U"BORIS", U"ANNA"}}};
    struct Case {
        std::u32string label;
        const char* side;
        const char* hint;
    } cases[] = {
        {U"李尔", "alpha", "exclude other_language"},
        {U"ANNA", "cjk", "exclude other_language"},
        {U"42", "cjk", "exclude other_language"},  // digits count as alphabetic script
        {U"CARL", "alpha", "exclude not_head_like"},
        {U"BORIS", "alpha", "review no_counterpart"},  // no alias on review, though one is mapped
        {U"Ann", "alpha", "include >ANNA"},
        {U"ANNA", "alpha", "include"},
        {U"李尔 Lear", "cjk", "include"},
        {U"李尔 Lear", "alpha", "include"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(h.hint(c.label, c.side)), c.hint) << to_utf8(c.label);
    // The neutral hints exclude every single label, yet include every label of a call.
    EXPECT_EQ(describe(NEUTRAL_HINTS.hint(U"ANNA", "alpha")), "exclude not_head_like");
    EXPECT_EQ(describe(NEUTRAL_HINTS.hint(U"ANNA", "cjk")), "exclude other_language");
    EXPECT_EQ(describe(NEUTRAL_HINTS.hints({U"ANNA", U"李尔"}, "cjk")), (std::vector<std::string>{"include", "include"}));
}

TEST(RoleHints, HintsOfOneCall) {
    const RoleHints h{{U"ANNA", U"Ann", U"Anne", U"BORIS"}, {U"BORIS"}, {{U"Ann", U"ANNA"}, {U"Anne", U"BORIS"}}};
    EXPECT_TRUE(h.hints({}, "alpha").empty());
    // An alias stays only while its canonical label is in the call and not excluded.
    EXPECT_EQ(describe(h.hints({U"Ann", U"ANNA", U"Ann"}, "alpha")),
              (std::vector<std::string>{"include >ANNA", "include", "include >ANNA"}));
    EXPECT_EQ(describe(h.hints({U"Ann", U"CARL"}, "alpha")),
              (std::vector<std::string>{"include", "exclude not_head_like"}));
    EXPECT_EQ(describe(h.hints({U"Anne", U"BORIS"}, "alpha")),
              (std::vector<std::string>{"include >BORIS", "review no_counterpart"}));
    // Nothing would be included: the neutral hints take over and the review is lost.
    EXPECT_EQ(describe(h.hints({U"BORIS", U"CARL"}, "alpha")), (std::vector<std::string>{"include", "include"}));
}

TEST(RoleHints, OneFileHints) {
    assignment_fixture::BruteForceAssignment solver;
    const auto earlier = leafmill::register_pinyin_converter(nullptr);
    EXPECT_EQ(role_hints(induction({})), NEUTRAL_HINTS);
    const auto ind = induction({{U"GUARD", "seed", 3}, {U"卫兵", "seed", 3}, {U"Messenger", "shape", 1},
                                {U"Guard", "seed", 1}},
                               {U"GUARD", U"卫兵", U"GUARD", U"卫兵", U"GUARD", U"卫兵", U"Messenger", U"Guard"});
    const auto hints = role_hints(ind);
    EXPECT_EQ(hints.induced, (std::set<Label>{U"GUARD", U"卫兵", U"Messenger", U"Guard"}));
    EXPECT_EQ(hints.no_counterpart, (std::set<Label>{U"Messenger"}));
    EXPECT_EQ(hints.aliases, (std::vector<std::pair<Label, Label>>{{U"Guard", U"GUARD"}}));
    // Without a shape-tier role that speaks once there is nothing to review.
    const auto seeds = role_hints(induction({{U"GUARD", "seed", 2}, {U"卫兵", "seed", 2}}, {U"GUARD", U"卫兵"}));
    EXPECT_TRUE(seeds.no_counterpart.empty());
    leafmill::register_pinyin_converter(earlier);
}

TEST(RoleHints, TwoFileHints) {
    assignment_fixture::BruteForceAssignment solver;
    const auto earlier = leafmill::register_pinyin_converter(nullptr);
    const auto source = induction({{U"ANNA", "seed", 3}, {U"BORIS", "seed", 2}, {U"Herald", "shape", 1}},
                                  {U"ANNA", U"BORIS", U"ANNA", U"BORIS", U"ANNA", U"Herald"});
    const auto translation =
        induction({{U"安娜", "seed", 3}, {U"鲍里斯", "seed", 2}}, {U"安娜", U"鲍里斯", U"安娜", U"鲍里斯", U"安娜"});
    const auto [s, t] = pair_role_hints(source, translation);
    EXPECT_EQ(s.induced, (std::set<Label>{U"ANNA", U"BORIS", U"Herald"}));
    EXPECT_EQ(s.no_counterpart, (std::set<Label>{U"Herald"}));
    EXPECT_TRUE(t.no_counterpart.empty());

    // A translation without head events: no matching, nothing flagged.
    const auto [s2, t2] = pair_role_hints(source, induction({{U"安娜", "seed", 1}}));
    EXPECT_TRUE(s2.no_counterpart.empty());
    EXPECT_EQ(t2.induced, (std::set<Label>{U"安娜"}));
    leafmill::register_pinyin_converter(earlier);
}
