/*
 * Checks how role names are tied together, first variants within one script and then names across
 * two scripts. suggest_aliases links spellings of the same name; _script_sequences splits the
 * events into an alpha and a CJK order of speakers, and match_sequences pairs the two by position,
 * turn count, sound and alignment. match_roles combines these steps and sorts the leftovers into
 * explicit, unmatched and review labels. The pinyin converter is process-wide state, so each test
 * that sets one does it through a scoped object.
 */
#include "app/leafmill/docx/role_matching.h"

#include "app/leafmill/pinyin.h"
#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/assignment_fixture.h"
#include "tests/app/leafmill/docx/induction_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace leafmill::docx::role_matching;
using induction_fixture::induction;
using induction_fixture::Role;
using leafmill::text::to_utf8;

namespace {

std::vector<std::string> describe(const std::vector<AliasSuggestion>& aliases) {
    std::vector<std::string> out;
    for (const auto& a : aliases) out.push_back(to_utf8(a.label) + ">" + to_utf8(a.canonical) + " " + a.reason);
    return out;
}

std::vector<std::string> describe(const std::vector<RolePair>& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) {
        char score[32];
        // Four decimals make the scores comparable as text without depending on the last bits of a
        // square root; snprintf is bounded by the size of the buffer.
        std::snprintf(score, sizeof score, "%.4f", p.score);
        out.push_back(to_utf8(p.source) + ">" + to_utf8(p.target) + " " + std::to_string(p.aligned) + " " + score);
    }
    return out;
}

std::vector<std::string> utf8(const std::vector<Label>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels) out.push_back(to_utf8(l));
    return out;
}

// A converter registered for the test's lifetime; the earlier one comes back afterwards.
struct Converter {
    // register_pinyin_converter returns the converter it replaces, and the destructor puts that
    // one back. Nested objects therefore have to end in reverse order, which scopes ensure.
    leafmill::PinyinConverter earlier;
    explicit Converter(leafmill::PinyinConverter c) : earlier(leafmill::register_pinyin_converter(std::move(c))) {}
    ~Converter() { leafmill::register_pinyin_converter(earlier); }
};

// Runs each test with no pinyin converter, so a Chinese label's sound key is the label itself and
// the scores do not depend on what was registered before. A test that needs readings adds its own
// Converter, which gives way to this empty one when it ends.
class RoleMatchingSequences : public ::testing::Test {
protected:
    assignment_fixture::BruteForceAssignment solver;
    Converter none{nullptr};
};

}  // namespace

TEST(RoleMatchingAliases, EditDistance) {
    struct Case {
        std::u32string a, b;
        std::int64_t edits;
    } cases[] = {{U"", U"abc", 3}, {U"abc", U"", 3}, {U"kitten", U"sitting", 3}, {U"ab", U"ba", 2},
                 {U"catherine", U"katherine", 1}, {U"李尔王", U"李尔", 1}, {U"same", U"same", 0}};
    // Distance counts insertions, deletions and replacements of whole characters. A swap such as
    // "ab" to "ba" costs 2, and dropping 王 costs 1 although it is three bytes long in UTF-8.
    for (const auto& c : cases) EXPECT_EQ(_edits(c.a, c.b), c.edits) << to_utf8(c.a) << "/" << to_utf8(c.b);
}

TEST(RoleMatchingAliases, Suggestions) {
    struct Case {
        const char* name;
        std::vector<Role> roles;
        std::vector<std::string> aliases;
    } cases[] = {
        {"none", {}, {}},
        {"mixed roles take no part", {{U"李尔 Lear", "seed", 1}, {U"李尔 LEAR", "seed", 3}}, {}},
        {"equal lines: the earlier visited becomes the alias",
         {{U"JOHN", "seed", 2}, {U"John", "seed", 2}},
         {"JOHN>John case"}},
        {"greatest label wins at equal lines",
         {{U"JOHN", "seed", 1}, {U"John", "seed", 3}, {U"john", "seed", 3}},
         {"JOHN>john case", "John>john case"}},
        {"never towards fewer lines", {{U"John", "seed", 1}, {U"JOHN", "seed", 5}}, {"John>JOHN case"}},
        {"spelling", {{U"Catherine", "shape", 1}, {U"Katherine", "seed", 3}}, {"Catherine>Katherine spelling"}},
        {"two spellings are ambiguous",
         {{U"Catherine", "shape", 1}, {U"Katherine", "seed", 3}, {U"Catharine", "seed", 2}},
         {}},
        {"shortened suffix and prefix",
         {{U"Smith", "shape", 1}, {U"John", "shape", 1}, {U"John Smith", "seed", 4}},
         {"John>John Smith shortened", "Smith>John Smith shortened"}},
        {"a recurrent label is only ever a case alias", {{U"Smith", "seed", 2}, {U"John Smith", "seed", 4}}, {}},
        {"the counterpart must recur", {{U"Catherine", "shape", 1}, {U"Katherine", "shape", 1}}, {}},
        {"short CJK labels get no spelling", {{U"李尔王", "shape", 1}, {U"李尔玉", "seed", 3}}, {}},
        {"CJK is never shortened", {{U"李尔", "shape", 1}, {U"李尔 王", "seed", 3}}, {}},
        {"alpha and CJK never pair", {{U"Li", "shape", 1}, {U"李", "seed", 3}}, {}},
    };
    // The suggestions come sorted by label, not in role order: John precedes Smith although Smith
    // was listed first. A spelling alias needs exactly one possible target: Catherine is one edit
    // from both Katherine and Catharine, so neither is suggested.
    for (const auto& c : cases) EXPECT_EQ(describe(suggest_aliases(induction(c.roles))), c.aliases) << c.name;
}

TEST(RoleMatchingAlignment, Align) {
    const Matrix identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_TRUE(_align({}, {0}, identity, -0.2).empty());
    EXPECT_TRUE(_align({0}, {}, identity, -0.2).empty());
    // Pairs come out from the last to the first, as the path is traced backwards.
    EXPECT_EQ(_align({0, 1, 2}, {0, 1, 2}, identity, -0.2), (Pairs{{2, 2}, {1, 1}, {0, 0}}));
    // The numbers are role indices taken from the sequences, not positions in them: the second
    // sequence has only two elements, yet its last one is reported as 2.
    EXPECT_EQ(_align({0, 1, 2}, {1, 2}, identity, -0.2), (Pairs{{2, 2}, {1, 1}}));
    // One element each: the match is kept while it scores at least two gaps.
    EXPECT_EQ(_align({0}, {1}, Matrix{{0, -0.4}}, -0.2), (Pairs{{0, 1}}));
    // Leaving both elements unmatched costs two gaps, 2 * -0.2 = -0.4, which is better than -0.41.
    EXPECT_TRUE(_align({0}, {1}, Matrix{{0, -0.41}}, -0.2).empty());
    // A tie between the match and a gap in b goes to the match: a's last element is matched.
    EXPECT_EQ(_align({0, 1}, {0}, Matrix{{1}, {1}}, -0.2), (Pairs{{1, 0}}));
}

TEST(RoleMatchingAlignment, MoveTableIsBounded) {
    // The rounded-down quotient plus one, times 1024, is above the limit whatever its value, so
    // the test keeps working if the constant changes. All indices are 0, so a one-cell matrix is
    // enough.
    const std::vector<std::size_t> a(MAX_ALIGNMENT_CELLS / 1024 + 1, 0);
    const std::vector<std::size_t> b(1024, 0);
    EXPECT_THROW(_align(a, b, Matrix{{1}}, -0.2), AlignmentTooLarge);
}

TEST(RoleMatchingAlignment, Quantiles) {
    EXPECT_EQ(_quantiles({5, 1, 3, 2}, 2), (std::vector<double>{1, 3}));
    EXPECT_EQ(_quantiles({5, 1, 3, 2}, 4), (std::vector<double>{1, 2, 3, 5}));
    // The values are sorted and then read at i * size / n, rounded down, without interpolation.
    // Four values stretched to eight use indexes 0, 0, 1, 1, 2, 2, 3, 3, so each appears twice.
    EXPECT_EQ(_quantiles({5, 1, 3, 2}, 8), (std::vector<double>{1, 1, 2, 2, 3, 3, 5, 5}));
    EXPECT_EQ(_quantiles({7}, 3), (std::vector<double>{7, 7, 7}));
    EXPECT_TRUE(_quantiles({7}, 0).empty());
}

TEST(RoleMatchingSound, NameRatio) {
    EXPECT_EQ(_name_ratio(U"", U""), 1.0);
    EXPECT_EQ(_name_ratio(U"abc", U""), 0.0);
    // The ratio is twice the matched characters over both lengths: "bcd" matches, so 2 * 3 / 8 =
    // 0.75.
    EXPECT_EQ(_name_ratio(U"abcd", U"bcde"), 0.75);
    EXPECT_EQ(_name_ratio(U"hamlet", U"hamlet"), 1.0);
    // Runs found on both sides of the longest one count too.
    EXPECT_DOUBLE_EQ(_name_ratio(U"xaby", U"ab_xy"), 2.0 * 3 / 9);
    // In a text of 200 or more characters a character seen too often cannot start a run.
    EXPECT_DOUBLE_EQ(_name_ratio(U"aa", std::u32string(199, U'a')), 4.0 / 201);
    // The second text has now reached 200 characters, so "a" can no longer start a run, and "b"
    // does not occur there: nothing matches.
    EXPECT_EQ(_name_ratio(U"baa", std::u32string(200, U'a')), 0.0);
    // ... but it still lengthens a run that another character started.
    EXPECT_DOUBLE_EQ(_name_ratio(U"aab", std::u32string(200, U'a') + U"b"), 6.0 / 204);
}

TEST(RoleMatchingSound, Keys) {
    // Case, accents, spaces, punctuation and digits are removed, so only the letters of a Latin
    // name affect how alike two names sound.
    EXPECT_EQ(_sound(U"Dr. O'Brien 2"), U"drobrien");
    EXPECT_EQ(_sound(U"Éloïse"), U"eloise");
    {
        Converter none(nullptr);
        EXPECT_EQ(_sound(U"李尔王"), U"李尔王");
    }
    {
        Converter fake([](const std::u32string& label) -> std::optional<std::vector<std::u32string>> {
            std::vector<std::u32string> out;
            for (const char32_t c : label) out.push_back(c == U'李' ? U"li" : std::u32string(1, c));
            return out;
        });
        EXPECT_EQ(_sound(U"李A"), U"liA");  // pieces as they come, no folding
    }
    {
        Converter failing([](const std::u32string&) -> std::optional<std::vector<std::u32string>> {
            throw std::runtime_error("damaged readings");
        });
        // An error from the converter reaches the caller; falling back to the raw characters would
        // hide broken readings behind low scores.
        EXPECT_THROW(_sound(U"李"), std::runtime_error);
        EXPECT_EQ(_sound(U"Lee"), U"lee");  // only labels with CJK characters ask the converter
    }
}

TEST_F(RoleMatchingSequences, PairsByPositionCountAndAlignment) {
    EXPECT_TRUE(match_sequences({}, {U"X"}).empty());
    EXPECT_TRUE(match_sequences({U"A"}, {}).empty());
    // One role each, spoken alike: aligned twice, 2/sqrt(2*2) + 0.1.
    EXPECT_EQ(describe(match_sequences({U"A", U"A"}, {U"X", U"X"})), (std::vector<std::string>{"A>X 2 1.1000"}));
    EXPECT_EQ(describe(match_sequences({U"A", U"B", U"A", U"B", U"C"}, {U"X", U"Y", U"X", U"Y", U"Z"})),
              (std::vector<std::string>{"A>X 2 1.1000", "B>Y 2 1.1000", "C>Z 1 1.1000"}));
    // More roles on one side: the extra one is simply absent.
    const auto extra = match_sequences({U"A", U"B", U"A", U"B", U"C"}, {U"X", U"Y", U"X", U"Y"});
    // Pairing is one to one: C has no free partner and is left out, not doubled up on X or Y.
    EXPECT_EQ(extra.size(), 2u);
}

TEST_F(RoleMatchingSequences, IdenticalLabelsAndNoPasses) {
    const auto same = match_sequences({U"A", U"B", U"A"}, {U"A", U"Y", U"A"});
    ASSERT_FALSE(same.empty());
    EXPECT_EQ(same.front().source, U"A");
    EXPECT_EQ(same.front().target, U"A");
    // Identical labels reach the top score of 2.0, and the loop below checks that no other pair
    // goes beyond it.
    EXPECT_EQ(same.front().score, 2.0);
    for (const auto& p : same) EXPECT_LE(p.score, 2.0);
    const auto none = match_sequences({U"A", U"B"}, {U"A", U"C"}, MatchingPolicy{.iterations = 0});
    // With no passes nothing is aligned, yet the identical label is still reported, with zero
    // turns and a zero score. B and C get no pair.
    EXPECT_EQ(describe(none), (std::vector<std::string>{"A>A 0 0.0000"}));
}

TEST_F(RoleMatchingSequences, PinyinKeysLinkScripts) {
    Converter fake([](const std::u32string& label) -> std::optional<std::vector<std::u32string>> {
        if (label == U"安娜") return std::vector<std::u32string>{U"an", U"na"};
        return std::vector<std::u32string>{label};
    });
    // Anna folds to "anna", and the pieces "an" and "na" are joined without a separator, so both
    // keys are equal.
    EXPECT_EQ(_name_ratio(_sound(U"Anna"), _sound(U"安娜")), 1.0);
}

TEST(RoleMatchingInduction, ScriptSequences) {
    const auto ind = induction({}, {U"ANNA", U"安娜", U"李尔 Lear", U"Annie", U"BORIS", U"ANNA"});
    const std::map<Label, Label> canonical = {{U"Annie", U"ANNA"}};
    const auto seq = _script_sequences(ind, canonical, {U"BORIS"});
    ASSERT_EQ(seq.size(), 2u);
    EXPECT_EQ(seq[0].first, "alpha");
    // Annie is renamed to ANNA and keeps its place, which gives three turns. BORIS is excluded,
    // and the mixed label 李尔 Lear belongs to neither sequence.
    EXPECT_EQ(utf8(seq[0].second), (std::vector<std::string>{"ANNA", "ANNA", "ANNA"}));
    EXPECT_EQ(seq[1].first, "cjk");
    EXPECT_EQ(utf8(seq[1].second), (std::vector<std::string>{"安娜"}));
    // The CJK entry exists even when it is empty, so it can be reached by index.
    EXPECT_TRUE(_script_sequences(induction({}, {U"ANNA"}), {}, {})[1].second.empty());
}

TEST_F(RoleMatchingSequences, MatchRolesAndReview) {
    const std::vector<std::u32string> events = {U"GUARD", U"卫兵", U"GUARD", U"卫兵", U"GUARD", U"卫兵", U"Messenger"};
    const auto ind = induction({{U"GUARD", "seed", 3}, {U"卫兵", "seed", 3}, {U"Messenger", "shape", 1},
                                {U"王 King", "shape", 1}},
                               events);
    const auto m = match_roles(ind, {}, {}, MatchingPolicy{.revision = "other"});
    EXPECT_EQ(describe(m.pairs).size(), 1u);
    EXPECT_EQ(m.pairs.at(0).source, U"GUARD");
    // The two names take turns, three each, and so pair up. Messenger is spoken once and has no
    // counterpart, which puts it in both unmatched and review; 王 King carries both scripts in its
    // own label and needs no partner.
    EXPECT_EQ(m.pairs.at(0).target, U"卫兵");
    EXPECT_EQ(utf8(m.explicit_), (std::vector<std::string>{"王 King"}));
    EXPECT_EQ(utf8(m.unmatched), (std::vector<std::string>{"Messenger"}));
    EXPECT_EQ(utf8(m.review), (std::vector<std::string>{"Messenger"}));
    EXPECT_EQ(m.policy, "docx-role-matching-1");
    // The mixed shape-tier label counts 0, so it is a candidate but never reviewed.
    EXPECT_EQ(review_candidates(ind), (std::set<Label>{U"Messenger", U"王 King"}));
    // Excluding a label also takes it out of the explicit list.
    EXPECT_TRUE(match_roles(ind, {}, {U"王 King"}).explicit_.empty());
}

TEST_F(RoleMatchingSequences, OneScriptOnlyAndAliases) {
    const auto alpha = induction({{U"ANNA", "seed", 2}, {U"BORIS", "shape", 1}}, {U"ANNA", U"BORIS", U"ANNA"});
    const auto m = match_roles(alpha);
    EXPECT_TRUE(m.pairs.empty());
    // With no second script there is nothing to pair, so match_roles asks for no review, although
    // both names are unmatched and review_candidates on its own still returns BORIS.
    EXPECT_TRUE(m.review.empty());
    EXPECT_EQ(utf8(m.unmatched), (std::vector<std::string>{"ANNA", "BORIS"}));
    EXPECT_EQ(review_candidates(alpha), (std::set<Label>{U"BORIS"}));
    EXPECT_TRUE(match_roles(induction({})).unmatched.empty());
    EXPECT_TRUE(review_candidates(induction({})).empty());

    // An alias merges its turns into its canonical label; the later record for a label wins.
    const std::vector<AliasSuggestion> aliases = {{U"BORIS", U"ANNA", "case"}, {U"BORIS", U"CARL", "case"}};
    const auto merged = induction({{U"ANNA", "seed", 2}, {U"BORIS", "shape", 1}, {U"CARL", "shape", 1}},
                                  {U"ANNA", U"BORIS", U"CARL", U"ANNA"});
    // BORIS counts for CARL, giving CARL 1 + 1 = 2 turns and so no need of review. If the first
    // record won, BORIS would go to ANNA and CARL would stay at one turn and be listed.
    EXPECT_EQ(review_candidates(merged, aliases), (std::set<Label>{}));
    // The result carries the given alias records unchanged, including the one that was overruled.
    EXPECT_EQ(match_roles(merged, aliases).aliases, aliases);
}
