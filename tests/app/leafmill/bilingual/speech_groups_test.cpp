/*
 * Tests the numeric core of speech-level alignment, mostly on regions whose bead scores are set by
 * hand. Fixture::fill writes those scores into rows, cols and matrices, and pair_gain, supported
 * and dp then read them. Other tests fix what surrounds that program: the policy, the starting
 * values of a region, the band that limits which cells are visited, and the position curve with
 * its bar and penalty. The last test covers where scores come from otherwise, the shared embedder
 * or a caller's own scorer.
 */
#include "app/leafmill/bilingual/speech_groups_region.h"

#include "tests/app/leafmill/bilingual/fake_sentence_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ga = leafmill::bilingual::group_aligner;
namespace sg = leafmill::bilingual::speech_groups;
using ga::CoarseGroup;
using ga::CoarseUnit;
using ga::GroupKey;

namespace {

CoarseUnit unit(std::string text, std::string character, std::int64_t position) {
    CoarseUnit u;
    u.text = std::move(text);
    u.character = std::move(character);
    u.position = position;
    return u;
}

ga::ScorerResult unused_scorer(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return {ga::Matrix(a.size(), b.size()), true};
}

// A region over n source and m target units of one speaker whose bead
// similarities the test sets directly.
struct Fixture {
    ga::CoarseGroupAligner aligner{"fr", "fr", unused_scorer};
    sg::Similarity similarity{aligner};
    // The place of a key in these lists is its row or column in the matrix. scores names pairs by
    // key, and each key used there must also be listed here, since fill() would turn a failed
    // search into an index past the end.
    std::vector<GroupKey> source_keys, target_keys;
    std::map<std::pair<GroupKey, GroupKey>, double> scores;

    sg::Region region(std::vector<CoarseUnit> a, std::vector<CoarseUnit> b, sg::SpeechPolicy policy = {}) {
        sg::Region r(aligner, similarity, policy, std::move(a), std::move(b));
        fill(r);
        return r;
    }
    // Call this again after changing scores, because the region keeps its own copy. Pairs missing
    // from scores read 0.0, which is not the same as absent; for an absent score the key has to be
    // erased from rows or cols.
    void fill(sg::Region& r) const {
        r.rows.clear();
        r.cols.clear();
        for (std::size_t k = 0; k < source_keys.size(); ++k) r.rows[source_keys[k]] = {"X", k};
        for (std::size_t k = 0; k < target_keys.size(); ++k) r.cols[target_keys[k]] = {"X", k};
        ga::Matrix m(source_keys.size(), target_keys.size(), 0.0);
        for (const auto& [pair, value] : scores) {
            auto row = std::find(source_keys.begin(), source_keys.end(), pair.first) - source_keys.begin();
            auto col = std::find(target_keys.begin(), target_keys.end(), pair.second) - target_keys.begin();
            m.at(static_cast<std::size_t>(row), static_cast<std::size_t>(col)) = value;
        }
        r.matrices["X"] = m;
    }
};

sg::Beads beads_of(const std::vector<CoarseUnit>& units, const std::vector<GroupKey>& keys) {
    sg::Beads out;
    for (const auto& key : keys) {
        std::string joined;
        for (std::size_t k = key.first; k < key.first + key.second; ++k) joined += (joined.empty() ? "" : "\n") + units[k].text;
        out[key] = joined;
    }
    return out;
}

// One entry per source unit, each an inclusive range of how many target units may be used up by
// then; {0, m} leaves every cell open.
sg::Band full_band(std::size_t n, std::int64_t m) { return sg::Band(n, {0, m}); }

}  // namespace

TEST(BilingualSpeechGroups, PolicyDefaultsAndCrossable) {
    sg::SpeechPolicy plain;
    EXPECT_EQ(plain.max_side, 2);
    EXPECT_TRUE(plain.crossable().empty());
    EXPECT_FALSE(plain.ratio || plain.threshold || plain.position);
    EXPECT_EQ(sg::DEFAULT_POLICY.crossable(), (std::set<std::string>{"blank", "interleave", "stage"}));
    EXPECT_EQ(sg::DEFAULT_POLICY.max_side, 4);
    EXPECT_TRUE(sg::DEFAULT_POLICY.position);
    EXPECT_FALSE(sg::DEFAULT_POLICY.ratio || sg::DEFAULT_POLICY.threshold);
    sg::SpeechPolicy no_stage = sg::DEFAULT_POLICY;
    no_stage.stage = false;
    EXPECT_NE(no_stage, sg::DEFAULT_POLICY);
    EXPECT_EQ(no_stage.crossable(), (std::set<std::string>{"blank", "interleave"}));
    EXPECT_TRUE(sg::DEFAULT_POLICY.stage);
    // This pins the field order too: three flags for what a bead may cross, the side limit, then
    // the other switches with position last.
    sg::SpeechPolicy same{true, true, true, 4, false, false, true};
    EXPECT_EQ(same, sg::DEFAULT_POLICY);
    // Equal policies must hash alike, or a hashed lookup would miss an equal key.
    EXPECT_EQ(sg::SpeechPolicyHash{}(same), sg::SpeechPolicyHash{}(sg::DEFAULT_POLICY));
}

TEST(BilingualSpeechGroups, RegionRecordStartsFromTheAligner) {
    Fixture f;
    f.aligner.mass_ratio = 0.75;
    auto r = f.region({unit("a", "X", 5)}, {unit("b", "X", 5)});
    EXPECT_TRUE(r.source_first);  // equal smallest positions
    EXPECT_EQ(r.ratio, 0.75);
    EXPECT_EQ(r.threshold, 0.65);
    EXPECT_FALSE(r.floor);
    EXPECT_FALSE(r.expected);
    // An empty source with targets present gives false. With no targets, or with nothing on either
    // side, the source counts as first.
    EXPECT_FALSE(sg::Region(f.aligner, f.similarity, {}, {}, {unit("b", "X", 1)}).source_first);
    EXPECT_TRUE(sg::Region(f.aligner, f.similarity, {}, {}, {}).source_first);
    EXPECT_TRUE(sg::Region(f.aligner, f.similarity, {}, {unit("a", "X", 9)}, {}).source_first);
}

TEST(BilingualSpeechGroups, BandCases) {
    Fixture f;
    auto speeches = [](std::size_t count, std::size_t size) {
        sg::Speeches out;
        for (std::size_t k = 0; k < count; ++k) {
            std::vector<std::size_t> units;
            for (std::size_t t = 0; t < size; ++t) units.push_back(k * size + t);
            out.push_back(units);
        }
        return out;
    };
    auto units = [](std::size_t count) { return std::vector<CoarseUnit>(count, unit("t", "X", 0)); };
    struct Case {
        const char* name;
        std::size_t n, m;
        sg::Speeches sa, sb;
        sg::SpeechPairs pairs;
        sg::Band band;
    };
    sg::SpeechPairs one_to_one;
    for (std::size_t k = 0; k < 10; ++k) one_to_one.push_back({{k}, {k}});
    // Source speech 4 covers target speeches 3 and 4: six units used before and ten after give the
    // range 0 to 16. Speech 2 has no partner and takes its limits from what lies around it: four
    // units are used, so 4 - 6 is cut to 0 and 4 + 6 = 10.
    sg::SpeechPairs skewed{{{0}, {0}}, {{1}, {1}}, {{2}, {}},  {{3}, {2}},  {{4}, {3, 4}},
                           {{5}, {5}}, {{6}, {6}}, {{7}, {7}}, {{8}, {8}}, {{}, {9}}};
    // A matched speech gives its units the target range of its pair, widened by six units on both
    // sides and cut to 0..m. In the first case source speech 4 meets target units 8 and 9: eight
    // used before and ten after, so 8 - 6 = 2 and 10 + 6 = 16. The last unit's upper bound must be
    // m, or the end could not be reached: with two units and m = 10 the second one is raised from
    // 8 to 10.
    std::vector<Case> cases{
        {"one to one", 20, 20, speeches(10, 2), speeches(10, 2), one_to_one,
         {{0, 8}, {0, 8}, {0, 10}, {0, 10}, {0, 12}, {0, 12}, {0, 14}, {0, 14}, {2, 16}, {2, 16},
          {4, 18}, {4, 18}, {6, 20}, {6, 20}, {8, 20}, {8, 20}, {10, 20}, {10, 20}, {12, 20}, {12, 20}}},
        {"unmatched on both sides", 18, 20, speeches(9, 2), speeches(10, 2), skewed,
         {{0, 8}, {0, 8}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 12}, {0, 12}, {0, 16}, {0, 16},
          {4, 18}, {4, 18}, {6, 20}, {6, 20}, {8, 20}, {8, 20}, {10, 20}, {10, 20}}},
        {"last ceiling raised", 2, 10, {{0, 1}}, {{0, 1}, {2, 3, 4, 5, 6, 7, 8, 9}},
         {{{0}, {0}}, {{}, {1}}}, {{0, 8}, {0, 10}}},
        {"small region", 3, 3, {{0}, {1}, {2}}, {{0}, {1}, {2}}, {{{0}, {0}}, {{1}, {1}}, {{2}, {2}}},
         {{0, 3}, {0, 3}, {0, 3}}},
        // Their lower bound is what the matched pair consumed; their upper
        // bound stays m.
        {"trailing unmatched source", 12, 12, speeches(6, 2), speeches(1, 12),
         {{{0}, {0}}, {{1}, {}}, {{2}, {}}, {{3}, {}}, {{4}, {}}, {{5}, {}}},
         {{0, 12}, {0, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}, {6, 12}}},
        // A target-only pair before an unmatched source speech lifts its lower
        // bound above the upper bound the next matched pair gives it: the
        // floor is cut to the ceiling.
        {"floor clipped", 2, 20, {{0}, {1}}, speeches(20, 1), {{{}, {18}}, {{0}, {}}, {{1}, {0}}},
         {{6, 6}, {6, 20}}},
    };
    // In the last case the second unit's own pair would allow a lower bound of 0, yet 6 is
    // expected: the lower bound does not fall back from the unit before.
    for (const auto& c : cases) {
        sg::Region r(f.aligner, f.similarity, {}, units(c.n), units(c.m));
        EXPECT_EQ(r.band(c.sa, c.sb, c.pairs), c.band) << c.name;
    }
}

TEST(BilingualSpeechGroups, PositionHelpers) {
    Fixture f;
    auto r = f.region({unit("a", "X", 0)}, {unit("b", "X", 1)});
    EXPECT_EQ(r.deviation({0, 3}, {7, 8}), 0.0);  // no curve yet
    // Source positions 0 and 10 expect targets 0 and 20, two targets per source unit. The
    // arguments of deviation() are a first unit and an end, and the middle counts: {4, 7} covers
    // units 4 to 6, hence x = 5. At x = 12 the curve runs on from its last point as 20 + 2 = 22.
    r.expected = sg::PositionCurve{{0.0, 10.0}, {0.0, 20.0}};
    EXPECT_EQ(r.deviation({4, 7}, {10, 11}), 0.0);   // x = 5, expected 10
    EXPECT_EQ(r.deviation({4, 7}, {12, 13}), 2.0);
    EXPECT_EQ(r.deviation({0, 1}, {0, 1}), 0.0);     // at the first point
    EXPECT_EQ(r.deviation({12, 13}, {22, 23}), 0.0); // beyond the last point: slope 1
    EXPECT_EQ(r.bar(1.0), 0.65);
    // The lower bar holds up to and including deviation 3.0; beyond that the normal threshold
    // returns.
    r.floor = 0.55;
    EXPECT_EQ(r.bar(3.0), 0.55);
    EXPECT_EQ(r.bar(3.0000001), 0.65);
    // Deviation beyond 3.0 costs 0.15 per unit, capped at 1.5; without the cap 100.0 would cost
    // 14.55.
    EXPECT_EQ(sg::Region::position_penalty(3.0), 0.0);
    EXPECT_EQ(sg::Region::position_penalty(5.0), 0.15 * 2.0);
    EXPECT_EQ(sg::Region::position_penalty(100.0), 1.5);
}

TEST(BilingualSpeechGroups, PairGainIsExact) {
    // 1:1, similarity 0.8, masses 12 and 6, adjacent, deviation 5.0.
    Fixture f;
    f.source_keys = {{0, 1}};
    f.target_keys = {{0, 1}};
    f.scores[{{0, 1}, {0, 1}}] = 0.8;
    auto r = f.region({unit("a b c d e f g h i j k l", "X", 0)}, {unit("m n o p q r", "X", 1)});
    // The first list holds source positions, the second the targets expected there: source 0
    // expects 5 and the target is at 0, so the deviation is 5.0.
    r.expected = sg::PositionCurve{{0.0, 1.0}, {5.0, 6.0}};
    std::map<GroupKey, std::int64_t> mass_a{{{0, 1}, 12}}, mass_b{{{0, 1}, 6}};
    auto gain = r.pair_gain({0, 1}, {0, 1}, mass_a, mass_b);
    ASSERT_TRUE(gain);
    // The terms are added in a fixed order because sums of doubles depend on it and the check is
    // exact. Similarity gives 2 * 0.15 = 0.3, the 2:1 mass -0.1386, adjacency +0.04 and position
    // -0.3: about -0.0986. A negative gain is still a result; having none is kept for pairs that
    // are not admissible.
    double expected = 2.0 * (0.8 - 0.65) - 0.06 * 0.0;
    expected -= 0.2 * std::fabs(std::log(2.0));
    expected += 0.04;
    expected += 0.0;
    expected -= std::min(1.5, 0.15 * (5.0 - 3.0));
    EXPECT_EQ(*gain, expected);
    EXPECT_NEAR(*gain, -0.0986, 5e-5);
    // Half as heavy costs the same as twice as heavy.
    std::map<GroupKey, std::int64_t> light_a{{{0, 1}, 3}};
    EXPECT_EQ(*r.pair_gain({0, 1}, {0, 1}, light_a, mass_b), expected);
    // Below the bar: refused; anchored: kept with the bonus.
    f.scores[{{0, 1}, {0, 1}}] = 0.5;
    f.fill(r);
    // Without a curve there is no position penalty, so the anchored value below is -0.3 - 0.1386 +
    // 0.04 + 1.0, about 0.601.
    r.expected.reset();
    EXPECT_FALSE(r.pair_gain({0, 1}, {0, 1}, mass_a, mass_b));
    r.anchors.insert({0, 0});
    double anchored = 2.0 * (0.5 - 0.65) - 0.0;
    anchored -= 0.2 * std::fabs(std::log(2.0));
    anchored += 0.04;
    anchored += 1.0;
    anchored -= 0.0;
    EXPECT_EQ(*r.pair_gain({0, 1}, {0, 1}, mass_a, mass_b), anchored);
    // Equal to the bar is admissible.
    f.scores[{{0, 1}, {0, 1}}] = 0.65;
    f.fill(r);
    r.anchors.clear();
    EXPECT_TRUE(r.pair_gain({0, 1}, {0, 1}, mass_a, mass_b));
}

TEST(BilingualSpeechGroups, AdjacentNeedsContiguityAndOrientation) {
    Fixture f;
    struct Case {
        const char* name;
        std::vector<std::int64_t> a, b;
        bool source_first;
        double bonus;
    } cases[] = {
        {"source then target", {1, 2}, {3}, true, 0.04},
        {"hole", {1, 2}, {4}, true, 0.0},
        {"target first when source expected first", {2, 3}, {1}, true, 0.0},
        {"target first as expected", {2, 3}, {1}, false, 0.04},
    };
    for (const auto& c : cases) {
        std::vector<CoarseUnit> a, b;
        for (auto p : c.a) a.push_back(unit("s", "X", p));
        for (auto p : c.b) b.push_back(unit("t", "X", p));
        sg::Region r(f.aligner, f.similarity, {}, a, b);
        // Overrides the value the constructor took from the smallest positions, so that order and
        // orientation can be tested apart: {2, 3} against {1} would otherwise come out as target
        // first.
        r.source_first = c.source_first;
        EXPECT_EQ(r.adjacent({0, a.size()}, {0, b.size()}), c.bonus) << c.name;
    }
}

TEST(BilingualSpeechGroups, SupportedMerge) {
    Fixture f;
    f.source_keys = {{0, 1}, {0, 2}, {1, 1}};
    f.target_keys = {{0, 1}};
    // Each unit of the merged side needs support of its own: unit 1 reaches 0.6, which fails the
    // bar of 0.65 although the merged bead has 0.9.
    f.scores = {{{{0, 2}, {0, 1}}, 0.9}, {{{0, 1}, {0, 1}}, 0.7}, {{{1, 1}, {0, 1}}, 0.6}};
    auto r = f.region({unit("a", "X", 0), unit("b", "X", 1)}, {unit("t", "X", 2)});
    EXPECT_FALSE(r.supported({0, 2}, {0, 1}, 0.65));
    EXPECT_TRUE(r.supported({0, 2}, {0, 1}, 0.6));  // equal to the bar passes
    // A part whose similarities are all absent counts 0.0.
    r.rows.erase({1, 1});
    EXPECT_TRUE(r.supported({0, 2}, {0, 1}, 0.0));
    EXPECT_FALSE(r.supported({0, 2}, {0, 1}, 0.01));

    // Only single units support each other: a high score of the whole
    // target bead does not stand in for its units.
    Fixture g;
    g.source_keys = {{0, 1}, {0, 2}, {1, 1}};
    g.target_keys = {{0, 1}, {0, 2}, {1, 1}};
    // Source unit 1 has 0.5 against each single target; its 0.9 is against the two-unit bead {0,
    // 2} and does not count, so its best support is 0.5.
    g.scores = {{{{0, 1}, {0, 1}}, 0.9}, {{{0, 1}, {1, 1}}, 0.5}, {{{1, 1}, {0, 1}}, 0.5},
                {{{1, 1}, {1, 1}}, 0.5}, {{{1, 1}, {0, 2}}, 0.9}, {{{0, 2}, {1, 1}}, 0.9}};
    auto q = g.region({unit("a", "X", 0), unit("b", "X", 1)}, {unit("t", "X", 2), unit("u", "X", 3)});
    EXPECT_FALSE(q.supported({0, 2}, {0, 2}, 0.65));
    EXPECT_TRUE(q.supported({0, 2}, {0, 2}, 0.5));
}

TEST(BilingualSpeechGroups, DpShapesFollowMaxSide) {
    // Two source and two target units that only score as a 2:2 pair.
    Fixture f;
    f.source_keys = {{0, 1}, {0, 2}, {1, 1}};
    f.target_keys = {{0, 1}, {0, 2}, {1, 1}};
    f.scores = {{{{0, 2}, {0, 2}}, 0.95}, {{{0, 1}, {0, 1}}, 0.7}, {{{1, 1}, {1, 1}}, 0.7}};
    std::vector<CoarseUnit> a{unit("a", "X", 0), unit("b", "X", 1)};
    std::vector<CoarseUnit> b{unit("c", "X", 10), unit("d", "X", 11)};
    auto ba = beads_of(a, f.source_keys), bb = beads_of(b, f.target_keys);
    // The default limit of two units per side offers no 2:2 step, so two pairs at 0.7 are the best
    // available. With a limit of three the step exists and 0.95 wins.
    sg::SpeechPolicy two;
    auto r2 = f.region(a, b, two);
    EXPECT_EQ(*r2.dp(ba, bb, full_band(2, 2)), (std::vector<CoarseGroup>{{{0}, {0}}, {{1}, {1}}}));
    sg::SpeechPolicy three;
    three.max_side = 3;
    auto r3 = f.region(a, b, three);
    EXPECT_EQ(*r3.dp(ba, bb, full_band(2, 2)), (std::vector<CoarseGroup>{{{0, 1}, {0, 1}}}));
}

TEST(BilingualSpeechGroups, DpGapsAndTies) {
    Fixture f;
    f.source_keys = {{0, 1}};
    f.target_keys = {{0, 1}, {1, 1}};
    std::vector<CoarseUnit> a{unit("a", "X", 0)};
    std::vector<CoarseUnit> b{unit("b", "X", 10), unit("c", "X", 20)};
    auto r = f.region(a, b);
    // Nothing scores: all gaps; the source gap wins its ties, so on tracing
    // back from the end it is taken first, and the target gaps come first.
    EXPECT_EQ(*r.dp(beads_of(a, f.source_keys), beads_of(b, f.target_keys), full_band(1, 2)),
              (std::vector<CoarseGroup>{{{}, {0}}, {{}, {1}}, {{0}, {}}}));
    // A band whose last row misses m gives no result, not an empty one.
    EXPECT_FALSE(r.dp(beads_of(a, f.source_keys), beads_of(b, f.target_keys), sg::Band{{0, 1}}));
    // A band whose last row starts above what row 0 can reach through gaps.
    f.scores[{{0, 1}, {1, 1}}] = 0.9;
    // The pair earns 2 * (0.9 - 0.65) = 0.5 and the gap for target 0 costs 0.25, so pairing beats
    // three gaps.
    f.fill(r);
    auto groups = r.dp(beads_of(a, f.source_keys), beads_of(b, f.target_keys), full_band(1, 2));
    EXPECT_EQ(*groups, (std::vector<CoarseGroup>{{{}, {0}}, {{0}, {1}}}));
}

TEST(BilingualSpeechGroups, DpUnreachableEndIsAbsent) {
    // Row 0 holds j = 0 only and row 1 too; row 2 allows j = 2 only, which no
    // admissible step reaches.
    Fixture f;
    f.source_keys = {{0, 1}, {1, 1}};
    f.target_keys = {{0, 1}, {1, 1}};
    std::vector<CoarseUnit> a{unit("a", "X", 0), unit("b", "X", 1)};
    std::vector<CoarseUnit> b{unit("c", "X", 10), unit("d", "X", 20)};
    auto r = f.region(a, b);
    auto ba = beads_of(a, f.source_keys), bb = beads_of(b, f.target_keys);
    // To get from no targets used to two, unit 1 would need a bead of both targets, which has no
    // key here, and the range of its row leaves no room to walk there through gaps. The result is
    // absent rather than partial.
    EXPECT_FALSE(r.dp(ba, bb, sg::Band{{0, 0}, {2, 2}}));
    // Row 0 of the programme holds only target gaps: -0.25 per unit.
    EXPECT_EQ(*r.dp(ba, bb, sg::Band{{2, 2}, {2, 2}}),
              (std::vector<CoarseGroup>{{{}, {0}}, {{}, {1}}, {{0}, {}}, {{1}, {}}}));
}

TEST(BilingualSpeechGroups, SimilarityReadsTheEmbedderOnlyForTheDefaultScorer) {
    leafmill::bilingual::testing::FakeSentenceModel model({{"x", {1, 0, 0, 0}}, {"y", {0, 1, 0, 0}}});
    ga::CoarseGroupAligner aligner;  // the default scorer
    sg::Similarity similarity(aligner);
    ASSERT_TRUE(similarity.encoder);
    EXPECT_TRUE(similarity.semantic());
    const int before = model.session().runs;
    auto [matrix, semantic] = similarity.matrix({"x", "y"}, {"x"});
    EXPECT_TRUE(semantic);
    EXPECT_EQ(matrix.rows, 2u);
    EXPECT_EQ(matrix.at(0, 0), 1.0);
    EXPECT_EQ(matrix.at(1, 0), 0.5);
    EXPECT_EQ(model.session().runs - before, 2);  // "x" is encoded once for both sides
    similarity.matrix({"y"}, {"x", "y"});
    EXPECT_EQ(model.session().runs - before, 2);  // cached by input key
    // Any other scorer is only called, even one that forwards to the default.
    int calls = 0;
    ga::CoarseGroupAligner custom("fr", "zh", [&](const auto& a, const auto& b) {
        ++calls;
        return ga::ScorerResult{ga::Matrix(a.size(), b.size(), 0.25), false};
    });
    sg::Similarity own(custom);
    EXPECT_FALSE(own.encoder);
    // The single call counted below comes from matrix(), so neither the constructor nor semantic()
    // runs the scorer.
    EXPECT_TRUE(own.semantic());
    EXPECT_EQ(own.matrix({"a"}, {"b"}).first.at(0, 0), 0.25);
    EXPECT_EQ(calls, 1);
}
