/*
 * Checks the coarse group aligner, which pairs units of two language sides into groups, using
 * small hand-built units and a scorer whose answers come from a fixed table. The tests climb from
 * free functions such as mass and joined text, through candidate spans and the score table, to
 * span alignment, regions and the whole alignment, so a failure low down can explain those above
 * it. Groups hold indices into the input vectors, which makes the order of units in a test part of
 * its expectation. Aligners built through legacy() carry no policy and therefore take the legacy
 * path.
 */
#include "app/leafmill/bilingual/group_aligner.h"

#include "tests/app/leafmill/bilingual/fake_sentence_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace ga = leafmill::bilingual::group_aligner;
using ga::CoarseGroup;
using ga::CoarseGroupAligner;
using ga::CoarseUnit;
using ga::Matrix;

namespace {

// Leaves last, hint and boundary at their defaults; tests that need them set them afterwards.
// While last is untouched, end() equals position, so such a unit covers a single place.
CoarseUnit unit(std::string text, std::string character, std::int64_t run, std::int64_t position,
                std::int64_t region = 0, std::string paragraph = "", std::int64_t ordinal = 0) {
    CoarseUnit u;
    u.text = std::move(text);
    u.character = std::move(character);
    u.region = region;
    u.run = run;
    u.position = position;
    u.ordinal = ordinal;
    u.paragraph = std::move(paragraph);
    return u;
}

// A scorer that answers one fixed value per (source text, target text) and
// records its calls.
struct TableScorer {
    std::map<std::pair<std::string, std::string>, double> values;
    bool semantic = true;
    // The answer for a pair that is missing from the table. At the default 0.0 an unlisted pair
    // stays below the 0.65 semantic threshold, so a test lists just the pairs that may match by
    // similarity.
    double otherwise = 0.0;
    // Not owned. The scorer is passed on by value and its call operator is const, so the log lives
    // in the test and is reached through this pointer. It has to outlive every call made by the
    // aligner.
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>* calls = nullptr;

    ga::ScorerResult operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
        if (calls) calls->push_back({a, b});
        // One row for each source text and one column for each target text. The aligner refuses
        // the transposed shape, as ScorerResultsRejected shows.
        Matrix matrix(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            for (std::size_t j = 0; j < b.size(); ++j) {
                auto it = values.find({a[i], b[j]});
                matrix.at(i, j) = it == values.end() ? otherwise : it->second;
            }
        return {matrix, semantic};
    }
};

// The empty policy is what selects the legacy path in align. Both languages default to the same
// code, so masses are compared one to one and the worked gains in these tests need no language
// factor.
CoarseGroupAligner legacy(ga::SimilarityScorer scorer, std::string_view source = "fr", std::string_view target = "fr") {
    return CoarseGroupAligner(source, target, std::move(scorer), std::nullopt);
}

std::vector<CoarseGroup> span_all(const CoarseGroupAligner& aligner, const std::vector<CoarseUnit>& a,
                                  const std::vector<CoarseUnit>& b, bool source_first = true,
                                  std::optional<ga::Turns> turns = std::nullopt) {
    // The counts are taken from exactly the vectors passed in, so a character or run is unique if
    // it occurs once in the test's own input. The structural tests for lexical matches depend on
    // this: adding a second unit of a character to one side is enough to turn the uniqueness rule
    // off.
    ga::Counts run_a, run_b;
    ga::RoleCounts role_a, role_b;
    for (const auto& u : a) ++run_a[u.run], ++role_a[u.character];
    for (const auto& u : b) ++run_b[u.run], ++role_b[u.character];
    return aligner.span(a, b, run_a, run_b, role_a, role_b, source_first, turns);
}

}  // namespace

TEST(BilingualGroupAligner, UnitEndAndEquality) {
    CoarseUnit u = unit("x", "A", 1, 5);
    EXPECT_EQ(u.end(), 5);
    u.last = 7;
    EXPECT_EQ(u.end(), 7);
    CoarseUnit v = u;
    EXPECT_EQ(u, v);
    // Equal units have to hash alike. The boundary set takes part in equality, as the insertion
    // below shows, so a unit changed after being used as a key would no longer be found.
    EXPECT_EQ(ga::CoarseUnitHash{}(u), ga::CoarseUnitHash{}(v));
    v.boundary.insert("blank");
    EXPECT_NE(u, v);
}

TEST(BilingualGroupAligner, SpeechMass) {
    // Mass counts words, with each CJK character counted by itself and a floor of 1 for text
    // without words. Apostrophe, hyphen, underscore and colon all split: "Je t'aime" is Je, t,
    // aime, so 3. A run of full-width Latin or half-width katakana counts as one word, while
    // ordinary katakana counts each character, hence 1 for ｱｲｳ but 4 for カタカナ.
    struct Case {
        const char* text;
        std::int64_t mass;
    } cases[] = {
        {"", 1},           {"...", 1},         {"   ", 1},          {"_", 1},
        {"我爱你", 3},     {"Je t'aime", 3},   {"peut-être", 2},    {"snake_case", 2},
        {"12:30", 2},      {"Bonjour 你好", 3}, {"カタカナ", 4},     {"한국어", 3},
        {"你好。", 2},     {"ＡＢＣ", 1},       {"ｱｲｳ", 1},          {"時々", 2},
        {"a你b", 3},  // a CJK character splits the word around it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ga::mass(c.text), c.mass) << c.text;
        EXPECT_EQ(ga::speech_mass(c.text), c.mass) << c.text;
    }
}

TEST(BilingualGroupAligner, JoinedText) {
    std::vector<CoarseUnit> units{unit("a", "X", 0, 0), unit("b", "X", 0, 1), unit("c", "X", 0, 2)};
    // The index list picks the lines and also their order, so {2, 0} puts c before a. An index
    // past the end throws instead of being skipped.
    EXPECT_EQ(ga::joined_text(units, {2, 0}), "c\na");
    EXPECT_EQ(ga::joined_text(units, {}), "");
    EXPECT_THROW(ga::joined_text(units, {3}), std::out_of_range);
}

TEST(BilingualGroupAligner, CompatibleHints) {
    auto hinted = [](std::optional<std::string> hint) {
        CoarseUnit u = unit("t", "A", 0, 0);
        u.hint = std::move(hint);
        return u;
    };
    // Hints agree when they are equal after line ends and Unicode composition are normalised: a
    // precomposed é equals e followed by a combining accent. Case and surrounding spaces still
    // count, and an absent hint is a value of its own, equal to another absent one but not to a
    // present one.
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> hints;
        bool compatible;
    } cases[] = {
        {"none", {}, true},
        {"two absent", {std::nullopt, std::nullopt}, true},
        {"absent against present", {"Anna", std::nullopt}, false},
        {"case counts", {"Anna", "anna"}, false},
        {"line ends", {"A\r\nB", "A\rB", "A\nB"}, true},
        {"normalised", {"\xc3\xa9", "e\xcc\x81"}, true},
        {"white space counts", {"Anna", " Anna"}, false},
    };
    for (const auto& c : cases) {
        std::vector<CoarseUnit> units;
        for (const auto& h : c.hints) units.push_back(hinted(h));
        EXPECT_EQ(ga::compatible_hints(units), c.compatible) << c.name;
    }
}

TEST(BilingualGroupAligner, CandidateSpans) {
    // A key is the first unit's index and the number of units. Just a and b can join, since they
    // share character X and run 1. Unit c has the same character but another run, d has no
    // character and so gives no span at all, and e and f share a run but not a character.
    std::vector<CoarseUnit> units{unit("a", "X", 1, 0), unit("b", "X", 1, 1), unit("c", "X", 2, 2),
                                  unit("d", "", 2, 3),  unit("e", "Y", 3, 4), unit("f", "Z", 3, 5)};
    units[5].hint = "h";
    auto spans = CoarseGroupAligner::candidates(units);
    std::vector<std::pair<ga::GroupKey, std::pair<std::string, std::string>>> expected{
        {{0, 1}, {"X", "a"}}, {{0, 2}, {"X", "a\nb"}}, {{1, 1}, {"X", "b"}},
        {{2, 1}, {"X", "c"}}, {{4, 1}, {"Y", "e"}},    {{5, 1}, {"Z", "f"}}};
    EXPECT_EQ(spans, expected);
    // Same character and run but incompatible hints: no two-unit span.
    std::vector<CoarseUnit> hinted{unit("a", "X", 1, 0), unit("b", "X", 1, 1)};
    hinted[0].hint = "X";
    EXPECT_EQ(CoarseGroupAligner::candidates(hinted).size(), 2u);
}

TEST(BilingualGroupAligner, MassRatioFromLanguageCodes) {
    // Chinese against another language gives 4/3 and the reverse 0.75, while two Chinese codes
    // such as cmn and yue give 1. Case is ignored and the code is cut at a hyphen but not at an
    // underscore, so ZH-Hant counts as Chinese and zh_TW does not. The doubles are compared
    // exactly, so a change in how the ratio is computed can break this test through rounding
    // alone.
    struct Case {
        const char* source;
        const char* target;
        double ratio;
    } cases[] = {{"zh", "fr", 1.3333333333333333}, {"ja", "ko", 1.0},  {"en", "fr", 1.0},
                 {"ZH-Hant", "fr", 1.3333333333333333}, {"zh_TW", "fr", 1.0}, {"", "zh", 0.75},
                 {"cmn-Hans-CN", "yue", 1.0},     {"fr", "zh", 0.75}};
    TableScorer scorer;
    for (const auto& c : cases) {
        CoarseGroupAligner aligner(c.source, c.target, scorer);
        EXPECT_EQ(aligner.mass_ratio, c.ratio) << c.source << " " << c.target;
    }
}

TEST(BilingualGroupAligner, DefaultsAndScorerIdentity) {
    CoarseGroupAligner aligner;
    ASSERT_TRUE(aligner.policy.has_value());
    EXPECT_EQ(*aligner.policy, leafmill::bilingual::speech_groups::DEFAULT_POLICY);
    EXPECT_TRUE(aligner.calibration.empty());
    EXPECT_EQ(aligner.mass_ratio, 0.75);
    EXPECT_TRUE(aligner.uses_default_scorer());
    // A handed-in scorer is never taken for the default, even one that
    // forwards to it.
    CoarseGroupAligner forwarding("fr", "zh", [](const auto& a, const auto& b) { return ga::local_similarities(a, b); });
    EXPECT_FALSE(forwarding.uses_default_scorer());
    // The bare function pointer does count as the default, so the answer depends on what the
    // scorer holds and not on which constructor was used.
    CoarseGroupAligner pointer("fr", "zh", ga::ScorerFunction(&ga::local_similarities));
    EXPECT_TRUE(pointer.uses_default_scorer());
}

TEST(BilingualGroupAligner, ScoreTableSharesRowsAndCallsOncePerSharedCharacter) {
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> calls;
    TableScorer scorer{{{{"hi", "salut"}, 0.9}, {{"hi\nhi", "salut"}, 0.7}}};
    scorer.calls = &calls;
    auto aligner = legacy(scorer);
    // The first two units have the same text, character and run, so they give three spans but just
    // two distinct texts, "hi" and "hi\nhi". Solo speaks on the source side alone.
    std::vector<CoarseUnit> a{unit("hi", "b", 1, 0), unit("hi", "b", 1, 1), unit("x", "Ann", 2, 2),
                              unit("only", "Solo", 3, 3)};
    std::vector<CoarseUnit> b{unit("salut", "b", 1, 0), unit("y", "Ann", 2, 1)};
    auto table = aligner.scores(a, b);
    ASSERT_EQ(calls.size(), 2u);
    // Code-point order: capitals first.
    EXPECT_EQ(calls[0].first, (std::vector<std::string>{"x"}));
    // The repeated "hi" is sent once. Spans {0, 1} and {1, 1} then share a row of the matrix,
    // which the next checks read through the stored row entries.
    EXPECT_EQ(calls[1].first, (std::vector<std::string>{"hi", "hi\nhi"}));
    EXPECT_EQ(table.source.at({0, 1}), table.source.at({1, 1}));
    EXPECT_NE(table.source.at({0, 1}).second, table.source.at({0, 2}).second);
    EXPECT_EQ(table.get({1, 1}, {0, 1})->first, 0.9);
    EXPECT_EQ(table.get({0, 2}, {0, 1})->first, 0.7);
    EXPECT_FALSE(table.get({2, 1}, {0, 1}));  // different characters
    EXPECT_FALSE(table.get({3, 1}, {0, 1}));  // character not shared
    // Masses are kept for spans of unshared characters too, because a unit left without a partner
    // still has a length. Such a span has a mass entry but no row in the source table.
    EXPECT_EQ(table.source_mass.at({3, 1}), 1);
    EXPECT_EQ(table.source.count({3, 1}), 0u);
}

TEST(BilingualGroupAligner, ScoreTableWithoutSharedCharacterCallsNothing) {
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> calls;
    TableScorer scorer;
    scorer.calls = &calls;
    auto aligner = legacy(scorer);
    // X stands on the source side alone and the second source unit has no character, so there is
    // nothing to compare. The scorer must not be called at all, yet the masses are still filled
    // in.
    auto table = aligner.scores({unit("", "X", 0, 0), unit("z", "", 0, 1)}, {unit("b", "Y", 0, 2)});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(table.matrices.empty());
    EXPECT_EQ(table.source_mass.at({0, 1}), 1);  // empty text weighs 1
    EXPECT_EQ(table.target_mass.size(), 1u);
    EXPECT_FALSE(table.get({0, 1}, {0, 1}));
}

TEST(BilingualGroupAligner, ScorerResultsRejected) {
    struct Case {
        const char* name;
        ga::SimilarityScorer scorer;
    } cases[] = {
        {"transposed", [](const auto& a, const auto& b) { return ga::ScorerResult{Matrix(b.size(), a.size(), 0.9), true}; }},
        {"nan", [](const auto& a, const auto& b) {
             Matrix m(a.size(), b.size(), 0.9);
             m.at(0, 0) = std::nan("");
             return ga::ScorerResult{m, true};
         }},
        {"infinite", [](const auto& a, const auto& b) {
             // Marked as not semantic, so its values would not decide a match. They have to be
             // finite all the same.
             return ga::ScorerResult{Matrix(a.size(), b.size(), std::numeric_limits<double>::infinity()), false};
         }},
    };
    // Different runs keep the two source units apart, so the scorer receives two texts against one
    // and has to answer with a 2 by 1 matrix. The transposed answer is 1 by 2; with equal counts
    // on both sides the wrong shape could not be noticed.
    std::vector<CoarseUnit> a{unit("a", "X", 1, 0), unit("b", "X", 2, 1)};
    std::vector<CoarseUnit> b{unit("c", "X", 1, 2)};
    for (const auto& c : cases) {
        auto aligner = legacy(c.scorer);
        try {
            aligner.legacy_align(a, b);
            ADD_FAILURE() << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid coarse similarity result") << c.name;
        }
    }
}

TEST(BilingualGroupAligner, SpanWithOneSideEmpty) {
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> calls;
    TableScorer scorer;
    scorer.calls = &calls;
    auto aligner = legacy(scorer);
    std::vector<CoarseUnit> three{unit("a", "X", 0, 0), unit("b", "X", 0, 1), unit("c", "X", 0, 2)};
    // With nothing opposite, each unit becomes a group of its own. The three units are not merged
    // although they share character and run, and the scorer is never asked.
    EXPECT_EQ(span_all(aligner, {}, three),
              (std::vector<CoarseGroup>{{{}, {0}}, {{}, {1}}, {{}, {2}}}));
    EXPECT_EQ(span_all(aligner, three, {}), (std::vector<CoarseGroup>{{{0}, {}}, {{1}, {}}, {{2}, {}}}));
    EXPECT_TRUE(span_all(aligner, {}, {}).empty());
    EXPECT_TRUE(calls.empty());
}

TEST(BilingualGroupAligner, SpanWithoutMatchesPutsTargetGapsFirst) {
    auto aligner = legacy(TableScorer{});
    // Units without a character give no candidate spans, so no pair is possible and what remains
    // to be seen is the order of the gaps.
    std::vector<CoarseUnit> a{unit("a", "", 0, 0), unit("b", "", 0, 1)};
    std::vector<CoarseUnit> b{unit("c", "", 0, 2), unit("d", "", 0, 3)};
    EXPECT_EQ(span_all(aligner, a, b),
              (std::vector<CoarseGroup>{{{}, {0}}, {{}, {1}}, {{0}, {}}, {{1}, {}}}));
}

TEST(BilingualGroupAligner, SemanticThresholdIsInclusive) {
    struct Case {
        double similarity;
        bool paired;
    } cases[] = {{0.65, true}, {0.6499, false}, {0.9, true}};
    // By the gain worked out in MergeGainChargesMergeAndLength, a pair at 0.6499 would lose
    // 0.0002, less than the 0.08 charged for one line left alone. The refusal therefore comes from
    // the threshold test and not from comparing gains.
    for (const auto& c : cases) {
        auto aligner = legacy(TableScorer{{{{"a", "b"}, c.similarity}}});
        // Far apart, so no adjacency bonus; equal masses.
        auto groups = span_all(aligner, {unit("a", "X", 1, 0)}, {unit("b", "X", 1, 10)});
        if (c.paired) {
            EXPECT_EQ(groups, (std::vector<CoarseGroup>{{{0}, {0}}})) << c.similarity;
        } else {
            EXPECT_EQ(groups, (std::vector<CoarseGroup>{{{}, {0}}, {{0}, {}}})) << c.similarity;
        }
    }
}

TEST(BilingualGroupAligner, LexicalMatchNeedsAStructuralTest) {
    TableScorer lexical;
    // Without a semantic scorer the 0.65 threshold is not consulted. The value 0.01 lies far below
    // it, and pairs are still accepted below on structure alone.
    lexical.semantic = false;
    lexical.otherwise = 0.01;  // the lexical value itself is never used
    auto aligner = legacy(lexical);
    // Speaks once on each side: unique_role accepts.
    EXPECT_EQ(span_all(aligner, {unit("a", "X", 1, 0)}, {unit("b", "X", 1, 10)}),
              (std::vector<CoarseGroup>{{{0}, {0}}}));
    // Speaks twice on the source side, in separate runs, not contiguous, no turns: refused.
    std::vector<CoarseUnit> a{unit("a", "X", 1, 0), unit("c", "X", 2, 5)};
    std::vector<CoarseUnit> b{unit("b", "X", 1, 10)};
    auto refused = span_all(aligner, a, b);
    // Checks only that no group has units on both sides; the exact refused groups serve as the
    // reference for the unmapped turn map further down.
    for (const auto& g : refused) EXPECT_TRUE(g.source.empty() || g.target.empty());
    // The same with a turn map that maps run 1 to run 1: the first source unit pairs.
    auto turned = span_all(aligner, a, b, true, ga::Turns{{1, 1}});
    EXPECT_EQ(turned, (std::vector<CoarseGroup>{{{0}, {0}}, {{1}, {}}}));
    // A turn map without the source run does not help.
    auto unmapped = span_all(aligner, a, b, true, ga::Turns{{5, 1}});
    EXPECT_EQ(unmapped, refused);
}

TEST(BilingualGroupAligner, CompletePacketUsesEndAndOrientation) {
    TableScorer lexical;
    lexical.semantic = false;
    auto aligner = legacy(lexical);
    // X speaks twice per side, so unique_role fails; the packet test decides.
    auto run = [&](std::int64_t source_pos, std::int64_t source_last, std::int64_t target_pos, bool source_first) {
        CoarseUnit s = unit("a", "X", 1, source_pos);
        s.last = source_last;
        // The second unit on each side stands far away and in a run of its own. It is there to
        // make X speak twice, not to pair. front() then tells the two outcomes apart: a match is
        // the first group, while after a refusal the target gap comes first.
        std::vector<CoarseUnit> a{s, unit("q", "X", 9, 100)};
        std::vector<CoarseUnit> b{unit("b", "X", 1, target_pos), unit("r", "X", 8, 200)};
        return span_all(aligner, a, b, source_first).front();
    };
    // The source covers 4 to 6 and the target starts at 7, which is end plus one. Measured from
    // the source's start at 4 the two would not touch.
    EXPECT_EQ(run(4, 6, 7, true), (CoarseGroup{{0}, {0}}));          // contiguous by end
    EXPECT_EQ(run(4, 6, 8, true), (CoarseGroup{{}, {0}}));           // a hole: refused
    EXPECT_EQ(run(4, 4, 3, false), (CoarseGroup{{0}, {0}}));         // target first, as expected
    EXPECT_EQ(run(4, 4, 3, true), (CoarseGroup{{}, {0}}));          // wrong orientation: refused
}

TEST(BilingualGroupAligner, SemanticMergeNeedsEverySinglePart) {
    // The joined source text scores 0.9; the second line alone 0.6.
    auto aligner = legacy(TableScorer{{{{"a\nb", "t"}, 0.9}, {{"a", "t"}, 0.7}, {{"b", "t"}, 0.6}}});
    // The two lines weigh 2 against 1, so the merge at 0.9 would gain 2 x 0.25 - 0.12 - 0.2 ln 2,
    // about 0.24, while pairing a alone at 0.7 gains 0.1 - 0.08 = 0.02. The merge is still
    // refused, because b by itself scores 0.6, under the threshold. At 0.66 it passes and the
    // merge wins.
    std::vector<CoarseUnit> a{unit("a", "X", 1, 0), unit("b", "X", 1, 1)};
    std::vector<CoarseUnit> b{unit("t", "X", 1, 10)};
    EXPECT_EQ(span_all(aligner, a, b), (std::vector<CoarseGroup>{{{0}, {0}}, {{1}, {}}}));
    auto merging = legacy(TableScorer{{{{"a\nb", "t"}, 0.9}, {{"a", "t"}, 0.7}, {{"b", "t"}, 0.66}}});
    EXPECT_EQ(span_all(merging, a, b), (std::vector<CoarseGroup>{{{0, 1}, {0}}}));
}

TEST(BilingualGroupAligner, AnchorsAndTurns) {
    using Anchors = std::vector<ga::Anchor>;
    std::vector<CoarseUnit> a{unit("a", "X", 1, 0, 0, "p1", 1), unit("b", "Y", 2, 1, 0, "p2", 2),
                              unit("c", "X", 3, 2, 0, "p3", 3)};
    std::vector<CoarseUnit> b{unit("a", "X", 7, 0, 0, "q1", 1), unit("b", "Y", 8, 1, 0, "p2", 2),
                              unit("c", "X", 9, 2, 0, "p3", 3)};
    // An anchor is a pair of unit indices whose paragraph ids match. The first units agree in
    // everything but their paragraph ids, p1 and q1, and their runs, and give no anchor.
    EXPECT_EQ(CoarseGroupAligner::anchors(a, b), (Anchors{{1, 1}, {2, 2}}));
    auto crossed = b;
    // Swapping paragraph, character and ordinal together keeps each unit consistent and just
    // changes its place, so the anchors would be (1, 2) and (2, 1).
    std::swap(crossed[1].paragraph, crossed[2].paragraph);
    std::swap(crossed[1].character, crossed[2].character);
    std::swap(crossed[1].ordinal, crossed[2].ordinal);
    EXPECT_TRUE(CoarseGroupAligner::anchors(a, crossed).empty());  // one crossing drops all
    auto doubled = a;
    // With p2 on two source units the paragraph no longer names one unit, so it gives no anchor;
    // p3 is untouched and stays.
    doubled[0].paragraph = "p2";
    EXPECT_EQ(CoarseGroupAligner::anchors(doubled, b), (Anchors{{2, 2}}));
    auto empty_paragraphs = a;
    auto empty_b = b;
    for (auto& u : empty_paragraphs) u.paragraph.clear();
    for (auto& u : empty_b) u.paragraph.clear();
    // One unit per side, equal in character and ordinal, still gives no anchor: an empty paragraph
    // id does not count as a match.
    EXPECT_TRUE(CoarseGroupAligner::anchors({empty_paragraphs[0]}, {empty_b[0]}).empty());
    auto nameless_a = a, nameless_b = b;
    nameless_a[1].character.clear();
    nameless_b[1].character.clear();
    EXPECT_EQ(CoarseGroupAligner::anchors(nameless_a, nameless_b), (Anchors{{2, 2}}));
    auto other_ordinal = b;
    other_ordinal[2].ordinal = 9;
    EXPECT_EQ(CoarseGroupAligner::anchors(a, other_ordinal), (Anchors{{1, 1}}));

    std::vector<CoarseUnit> ta{unit("", "X", 1, 0), unit("", "Y", 2, 1)};
    std::vector<CoarseUnit> tb{unit("", "X", 7, 0), unit("", "Y", 8, 1)};
    // Runs are mapped source to target in order when both sides have the same sequence of
    // characters. A differing character or an extra run empties the whole map; the matching first
    // part is not kept.
    EXPECT_EQ(CoarseGroupAligner::turns(ta, tb), (ga::Turns{{1, 7}, {2, 8}}));
    auto tz = tb;
    tz[1].character = "Z";
    EXPECT_TRUE(CoarseGroupAligner::turns(ta, tz).empty());
    auto longer = tb;
    longer.push_back(unit("", "X", 9, 2));
    EXPECT_TRUE(CoarseGroupAligner::turns(ta, longer).empty());
}

TEST(BilingualGroupAligner, RegionCutsAtAnchors) {
    auto aligner = legacy(TableScorer{{{{"c", "z"}, 0.9}}});
    std::vector<CoarseUnit> a{unit("a", "X", 1, 0, 0, "p1", 1), unit("b", "Y", 2, 1, 0, "p2", 2),
                              unit("c", "Z", 3, 2, 0, "", 3)};
    std::vector<CoarseUnit> b{unit("x", "X", 1, 10, 0, "p1", 1), unit("y", "Y", 2, 11, 0, "p2", 2),
                              unit("z", "Z", 3, 12, 0, "", 3)};
    // The true flag marks groups made by an anchor. The scorer gives a against x and b against y
    // 0.0, so those pairs rest on the anchors alone. The rest after the last anchor goes through
    // span alignment, where c and z match at 0.9, and its indices are shifted back to the whole
    // region.
    EXPECT_EQ(aligner.region(a, b),
              (std::vector<CoarseGroup>{{{0}, {0}, true}, {{1}, {1}, true}, {{2}, {2}, false}}));
    // An anchor at (0, 3): the stretch before it holds three target units.
    std::vector<CoarseUnit> b4{unit("u", "", 1, 10), unit("v", "", 1, 11), unit("w", "", 1, 12),
                               unit("x", "X", 1, 13, 0, "p1", 1)};
    auto groups = aligner.region({a[0]}, b4);
    EXPECT_EQ(groups, (std::vector<CoarseGroup>{{{}, {0}}, {{}, {1}}, {{}, {2}}, {{0}, {3}, true}}));
}

TEST(BilingualGroupAligner, LegacyAlignMapsRegionsBack) {
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> calls;
    TableScorer scorer{{{{"one", "un"}, 0.9}}};
    scorer.calls = &calls;
    auto aligner = legacy(scorer);
    std::vector<CoarseUnit> a{unit("three", "X", 1, 0, 3), unit("one", "X", 2, 1, 1), unit("tres", "X", 3, 2, 3)};
    std::vector<CoarseUnit> b{unit("un", "X", 2, 5, 1)};
    // Units are aligned region by region and the indices are mapped back to the input. Region 1
    // comes out first although a region 3 unit opens the source list. Region 3 has no target
    // units, so its two source units stay alone.
    EXPECT_EQ(aligner.legacy_align(a, b), (std::vector<CoarseGroup>{{{1}, {0}}, {{0}, {}}, {{2}, {}}}));
    EXPECT_TRUE(aligner.legacy_align({}, {}).empty());
    // Target-only region: gaps with an empty source.
    EXPECT_EQ(aligner.legacy_align({}, b), (std::vector<CoarseGroup>{{{}, {0}}}));
}

TEST(BilingualGroupAligner, AlignWithoutPolicyTakesLegacyPathAndKeepsCalibration) {
    auto aligner = legacy(TableScorer{{{{"one", "un"}, 0.9}}});
    aligner.calibration.push_back({{"ratio", 1.0}});
    std::vector<CoarseUnit> a{unit("one", "X", 1, 0)};
    std::vector<CoarseUnit> b{unit("un", "X", 1, 5)};
    EXPECT_EQ(aligner.align(a, b), aligner.legacy_align(a, b));
    // Without a policy align leaves earlier calibration entries as they are.
    // DefaultScorerFlagFollowsTheEmbedderBackend checks the opposite: with a policy the list is
    // emptied even though the groups come from the legacy path.
    EXPECT_EQ(aligner.calibration.size(), 1u);
    EXPECT_TRUE(aligner.align({}, {}).empty());
}

TEST(BilingualGroupAligner, DefaultScorerFlagFollowsTheEmbedderBackend) {
    {
        // The two vectors are orthogonal, so equal texts give 1.0 and a cosine of 0 gives 0.5. The
        // inner block ends the fake model's life before the facilities are replaced below.
        leafmill::bilingual::testing::FakeSentenceModel model({{"x", {1, 0, 0, 0}}, {"y", {0, 1, 0, 0}}});
        auto [matrix, semantic] = ga::local_similarities({"x"}, {"x", "y"});
        EXPECT_TRUE(semantic);
        EXPECT_EQ(matrix.at(0, 0), 1.0);
        EXPECT_EQ(matrix.at(0, 1), 0.5);
        auto [empty, empty_semantic] = ga::local_similarities({}, {"x"});
        // An empty side keeps the other side's size, 0 by 1, so the result still has the shape
        // that the aligner checks.
        EXPECT_EQ(empty.rows, 0u);
        EXPECT_EQ(empty.cols, 1u);
        EXPECT_TRUE(empty_semantic);
    }
    leafmill::bilingual::Facilities lexical;
    lexical.ort = nullptr;
    leafmill::bilingual::set_facilities(lexical);
    leafmill::bilingual::reset_embedder();
    EXPECT_FALSE(ga::local_similarities({"abc"}, {"abc"}).second);
    // Not semantic: the speech-group path empties the calibration list and
    // aligns by the legacy path.
    CoarseGroupAligner aligner;
    aligner.calibration.push_back({{"ratio", 1.0}});
    std::vector<CoarseUnit> a{unit("bonjour", "X", 1, 0), unit("merci", "Y", 2, 1)};
    std::vector<CoarseUnit> b{unit("bonjour", "X", 1, 2), unit("merci", "Y", 2, 3)};
    auto groups = aligner.align(a, b);
    EXPECT_TRUE(aligner.calibration.empty());
    EXPECT_EQ(groups, aligner.legacy_align(a, b));
    EXPECT_EQ(groups, (std::vector<CoarseGroup>{{{0}, {0}}, {{1}, {1}}}));
    // The facilities were changed through a free function and would stay changed after this test.
    // Probing again restores them for tests that run later in the same process.
    leafmill::bilingual::reset_embedder();
    leafmill::bilingual::set_facilities(leafmill::bilingual::probe_facilities());
}

TEST(BilingualGroupAligner, MergeGainChargesMergeAndLength) {
    // One source line of 10 words against two target lines of 10 words each:
    // the 1:2 merge at 0.8 gains 2 x 0.15 - 0.12 - 0.2 ln 2 (about 0.04137);
    // the 1:1 pair at s with the second line left alone gains 2 (s - 0.65) - 0.08.
    // They meet at s = 0.71069; either side of it the choice flips.
    const std::string ten = "a b c d e f g h i j";
    const std::string t1 = "k l m n o p q r s t", t2 = "u v w x y z aa bb cc dd";
    std::vector<CoarseUnit> a{unit(ten, "X", 1, 0)};
    std::vector<CoarseUnit> b{unit(t1, "X", 1, 10), unit(t2, "X", 1, 11)};
    // At 0.7106 the single pair gains 2 x 0.0606 - 0.08 = 0.0412, just under the merge's 0.04137;
    // at 0.7108 it gains 0.0416 and wins. A small change to one of the gain's constants can
    // therefore make one of the two cases fail.
    struct Case {
        double single;
        std::vector<CoarseGroup> groups;
    } cases[] = {
        {0.7106, {{{0}, {0, 1}}}},
        {0.7108, {{{0}, {0}}, {{}, {1}}}},
    };
    for (const auto& c : cases) {
        // The second line scores 0.66 alone so that the merge passes the rule that each part must
        // reach the threshold. Pairing that line by itself would gain 0.02 - 0.08, so it does not
        // compete with the other two choices.
        auto aligner = legacy(TableScorer{{{{ten, t1 + "\n" + t2}, 0.8}, {{ten, t1}, c.single}, {{ten, t2}, 0.66}}});
        EXPECT_EQ(span_all(aligner, a, b), c.groups) << c.single;
    }
}
