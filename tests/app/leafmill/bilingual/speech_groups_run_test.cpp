/*
 * Exercises speech-level alignment from its small helpers up to complete results. Units are cut
 * into speeches, speeches into beads of neighbouring units, beads are scored role by role, and the
 * scores drive speech matching, calibration and the final groups. Many tests use a scorer that
 * compares texts for equality, or write rows, cols and matrices into a region by hand, so expected
 * values can be worked out on paper. A few go through align(), which splits units by region number
 * and returns indices into the caller's lists. Many values are compared exactly, so the order of
 * floating-point operations matters.
 */
#include "app/leafmill/bilingual/speech_groups_region.h"

#include "tests/app/leafmill/bilingual/fake_sentence_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ga = leafmill::bilingual::group_aligner;
namespace sg = leafmill::bilingual::speech_groups;
using ga::CoarseGroup;
using ga::CoarseUnit;
using ga::GroupKey;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

CoarseUnit unit(std::string text, std::string character, std::int64_t position = 0, std::int64_t region = 0,
                std::set<std::string> boundary = {}) {
    CoarseUnit u;
    u.text = std::move(text);
    u.character = std::move(character);
    u.position = position;
    u.region = region;
    u.boundary = std::move(boundary);
    return u;
}

// Units of one speaker cut into speeches of the given sizes by "text" boundaries.
std::vector<CoarseUnit> speeches_of(const std::vector<std::size_t>& sizes, const std::string& who = "A") {
    // speeches_of({2, 1}) gives u0 and u1 as one speech and u2, marked with a text boundary, as
    // the next. The first unit needs no mark because it opens a speech anyway.
    std::vector<CoarseUnit> out;
    for (auto size : sizes)
        for (std::size_t k = 0; k < size; ++k) {
            std::set<std::string> boundary;
            if (k == 0 && !out.empty()) boundary.insert("text");
            out.push_back(unit("u" + std::to_string(out.size()), who, static_cast<std::int64_t>(out.size()), 0, boundary));
        }
    return out;
}

// 1.0 for equal texts, 0.1 otherwise; not semantic when a text holds '!'.
ga::ScorerResult equal_scorer(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    ga::Matrix m(a.size(), b.size());
    bool semantic = true;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) m.at(i, j) = a[i] == b[j] ? 1.0 : 0.1;
    // A single '!' on either side withdraws the semantic flag for the whole call; tests use it to
    // make one role or region give up.
    for (const auto* side : {&a, &b})
        for (const auto& t : *side)
            if (t.find('!') != std::string::npos) semantic = false;
    return {m, semantic};
}

// Equal bits, or both NaN.
bool same(double x, double y) { return std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y); }

// Single-unit scores of one role "A" set directly.
void fill_units(sg::Region& r, const ga::Matrix& m) {
    // A score is looked up in two steps: rows and cols turn a bead key (first unit, number of
    // units) into a role and an index, and matrices holds the table of that role. m therefore
    // needs one row per source unit and one column per target unit, in unit order.
    for (std::size_t i = 0; i < r.a.size(); ++i) r.rows[{i, 1}] = {"A", i};
    for (std::size_t j = 0; j < r.b.size(); ++j) r.cols[{j, 1}] = {"A", j};
    r.matrices["A"] = m;
}

struct RegionBench {
    ga::CoarseGroupAligner aligner{"fr", "fr", equal_scorer};
    sg::Similarity similarity{aligner};
    sg::Region region(std::vector<CoarseUnit> a, std::vector<CoarseUnit> b, sg::SpeechPolicy policy = {}) {
        return sg::Region(aligner, similarity, policy, std::move(a), std::move(b));
    }
};

}  // namespace

// A speech ends when the speaker changes or a unit carries a "text" boundary; blank and stage
// boundaries leave it whole. Units without a speaker are not joined, so two of them make two
// speeches.
TEST(BilingualSpeechRegion, Speeches) {
    struct Case {
        std::vector<CoarseUnit> units;
        sg::Speeches want;
    };
    const std::vector<Case> cases = {
        {{unit("", "A"), unit("", "A"), unit("", "B"), unit("", "A")}, {{0, 1}, {2}, {3}}},
        {{unit("", "A"), unit("", "A", 0, 0, {"text"})}, {{0}, {1}}},
        {{unit("", "A"), unit("", "A", 0, 0, {"blank", "stage"})}, {{0, 1}}},
        {{unit("", ""), unit("", "")}, {{0}, {1}}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sg::speeches(c.units), c.want);
}

TEST(BilingualSpeechRegion, BeadsStopAtBoundariesAndHints) {
    RegionBench s;
    auto keys = [](const sg::Beads& beads) {
        std::vector<GroupKey> out;
        for (const auto& [key, text] : beads) out.push_back(key);
        return out;
    };
    // With five units and at most four per bead, start 1 reaches counts 1 to 4, but start 3 has
    // room for 1 and 2 only.
    auto five = speeches_of({5});
    sg::SpeechPolicy four{false, false, false, 4};
    auto r = s.region(five, {}, four);
    EXPECT_EQ(keys(r.beads(five, sg::speeches(five))),
              (std::vector<GroupKey>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 2},
                                     {2, 3}, {3, 1}, {3, 2}, {4, 1}}));
    auto blank = five;
    // The boundary sits before unit 2. Beads that would cross it, such as {1, 2}, disappear, while
    // those that start at unit 2 stay, since a bead does not cross the boundary of its own first
    // unit.
    blank[2].boundary = {"blank"};
    EXPECT_EQ(keys(r.beads(blank, sg::speeches(blank))),
              (std::vector<GroupKey>{{0, 1}, {0, 2}, {1, 1}, {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {4, 1}}));
    blank[2].boundary = {"blank", "stage"};
    // Allowing blank is not enough when the unit is also marked stage: one boundary that may not
    // be crossed blocks the bead.
    auto only_blank = s.region(five, {}, {false, true, false, 4});
    EXPECT_EQ(only_blank.beads(blank, sg::speeches(blank)).count({1, 2}), 0u);
    blank[2].boundary = {"blank"};
    EXPECT_EQ(only_blank.beads(blank, sg::speeches(blank)).count({1, 2}), 1u);

    auto hinted = speeches_of({3});
    hinted[0].hint = "h";
    hinted[1].hint = "h";
    auto beads = r.beads(hinted, sg::speeches(hinted));
    EXPECT_TRUE(beads.count({0, 2}));
    EXPECT_FALSE(beads.count({0, 3}));
    EXPECT_FALSE(beads.count({1, 2}));
    EXPECT_TRUE(beads.count({2, 1}));

    auto words = std::vector<CoarseUnit>{unit("yes", "A"), unit("no", "A"), unit("maybe", "A")};
    EXPECT_EQ(r.beads(words, sg::speeches(words)).at({0, 3}), "yes\nno\nmaybe");
    // The record's own default allows pairs at most; two speeches never share a bead.
    auto plain = s.region(five, {});
    auto two = speeches_of({2, 2});
    EXPECT_EQ(keys(plain.beads(two, sg::speeches(two))),
              (std::vector<GroupKey>{{0, 1}, {0, 2}, {1, 1}, {2, 1}, {2, 2}, {3, 1}}));
}

TEST(BilingualSpeechRegion, ScoreByRoleStopsAtTheFirstUnsemanticRole) {
    RegionBench s;
    std::vector<CoarseUnit> a{unit("hi", "Anna"), unit("yo!", "Bob"), unit("x", "")};
    std::vector<CoarseUnit> b{unit("hi", "Anna"), unit("yo", "Bob"), unit("x", "Cid")};
    auto r = s.region(a, b);
    // The '!' in Bob's text makes his scoring fail, so score() returns false. Anna's table was
    // stored before that and remains readable; callers must go by the return value, not by whether
    // matrices has entries.
    EXPECT_FALSE(r.score(r.beads(a, sg::speeches(a)), r.beads(b, sg::speeches(b))));
    EXPECT_EQ(r.matrices.count("Anna"), 1u);
    EXPECT_EQ(r.matrices.count("Bob"), 0u);
    EXPECT_EQ(r.sim({0, 1}, {0, 1}), 1.0);
    EXPECT_FALSE(r.sim({2, 1}, {2, 1}));  // speaker-less and unshared roles are never scored

    a[1].text = "yo";
    auto ok = s.region(a, b);
    ASSERT_TRUE(ok.score(ok.beads(a, sg::speeches(a)), ok.beads(b, sg::speeches(b))));
    EXPECT_EQ(ok.sim({1, 1}, {1, 1}), 1.0);
    EXPECT_FALSE(ok.sim({0, 1}, {1, 1}));  // different roles
    std::vector<CoarseUnit> c{unit("z", "Zed")};
    auto none = s.region(a, c);
    // Having no role in common is not a failure: score() returns true with no tables, and affinity
    // then falls to 0.0.
    EXPECT_TRUE(none.score(none.beads(a, sg::speeches(a)), none.beads(c, sg::speeches(c))));
    EXPECT_TRUE(none.matrices.empty());
    EXPECT_EQ(none.affinity({0, 1}, {0}), 0.0);
}

TEST(BilingualSpeechRegion, AffinityAveragesTheShorterSide) {
    RegionBench s;
    auto r = s.region(speeches_of({1, 1}), speeches_of({1, 1}));
    r.rows = {{{0, 1}, {"A", 0}}, {{1, 1}, {"A", 1}}};
    r.cols = {{{1, 1}, {"A", 0}}};
    ga::Matrix m(2, 1);
    m.at(0, 0) = 0.9;
    m.at(1, 0) = 0.8;
    r.matrices["A"] = m;
    EXPECT_EQ(r.affinity({0}, {0, 1}), 0.9);
    EXPECT_EQ(r.affinity({0, 1}, {1}), 0.9);  // ub is the small side: its unit's best
    // One small-side unit without a partner counts 0.0.
    r.rows.erase({1, 1});
    // (0.9 + 0.0) / 2 = 0.45. The sides are equally long and both give this value: source unit 1
    // has lost its row, and target unit 0 has no column.
    EXPECT_EQ(r.affinity({0, 1}, {0, 1}), 0.45);
    r.rows[{1, 1}] = {"A", 1};
    // Target unit 1 still reads column 0 and unit 0 now reads column 1, so the order of the target
    // list decides whether 0.8 or NaN is met first.
    r.cols[{0, 1}] = {"A", 1};
    ga::Matrix two(2, 2);
    two.at(0, 0) = 0.8;
    two.at(0, 1) = NaN;
    r.matrices["A"] = two;
    EXPECT_EQ(r.affinity({0}, {1, 0}), 0.8);      // a later NaN never replaces the running best
    EXPECT_TRUE(std::isnan(r.affinity({0}, {0, 1})));  // a first NaN wins
}

TEST(BilingualSpeechRegion, CompensatedMean) {
    auto column = [](std::vector<double> v) {
        std::vector<std::vector<double>> out;
        for (double x : v) out.push_back({x});
        return out;
    };
    // Adding 0.1 ten times plainly gives 0.9999999999999999; carrying the rounding error along
    // brings the sum back to 1.0 and the mean to 0.1.
    EXPECT_EQ(sg::compensated_mean(column(std::vector<double>(10, 0.1))).front(), 0.1);
    EXPECT_EQ(sg::compensated_mean(column({0.1, 0.2, 0.3})).front(), 0.19999999999999998);
    // Infinity has to come through as infinity: the error term of an infinite sum is infinity
    // minus infinity, which is NaN and must not reach the result. The same holds when finite
    // values overflow, as in the next case.
    EXPECT_EQ(sg::compensated_mean(column({INF, 1.0})).front(), INF);
    EXPECT_EQ(sg::compensated_mean(column({1e308, 1e308})).front(), INF);
    // Negative zeros average to positive zero; the sign is checked apart because 0.0 == -0.0.
    const double zero = sg::compensated_mean(column({-0.0, -0.0})).front();
    EXPECT_EQ(zero, 0.0);
    EXPECT_FALSE(std::signbit(zero));
    // Masked-out rows count neither in the sum nor in the divisor: (1.0 + 2.0) / 2 = 1.5.
    std::vector<std::vector<bool>> mask{{true}, {true}, {false}};
    EXPECT_EQ(sg::compensated_mean(column({1.0, 2.0, 100.0}), mask).front(), 1.5);
}

// The array path works from per-speech maxima, the plain path from unit lists. Both must agree for
// single speeches, for two neighbouring target speeches and for two neighbouring source speeches,
// with and without NaN, or the choice of path could change a result.
TEST(BilingualSpeechRegion, ArrayAffinitiesMatchUnitAffinitiesToTheBit) {
    RegionBench s;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    const std::vector<std::size_t> sizes_a{1, 3, 2, 4, 1};
    const std::vector<std::size_t> sizes_b{2, 1, 3, 5, 1, 2};
    for (bool with_nan : {false, true}) {
        auto r = s.region(speeches_of(sizes_a), speeches_of(sizes_b));
        ga::Matrix m(r.a.size(), r.b.size());
        for (auto& v : m.values) v = draw(random);
        if (with_nan) m.at(2, 3) = NaN;
        fill_units(r, m);
        const auto sa = sg::speeches(r.a), sb = sg::speeches(r.b);
        std::vector<std::string> role_b(sb.size(), "A");
        std::vector<std::int64_t> size_b;
        for (const auto& sp : sb) size_b.push_back(static_cast<std::int64_t>(sp.size()));
        const auto t = r.targets("A", role_b, sb, size_b);
        EXPECT_EQ(t.has_nan, with_nan);
        EXPECT_EQ(t.pairs, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
        for (std::size_t k = 0; k < sa.size(); ++k) {
            const auto current = r.maxima(sa[k], t);
            // With a NaN in the table maxima() keeps no rows: the outcome then depends on the
            // order in which scores are met, which a stored maximum cannot show.
            EXPECT_EQ(current.rows.empty(), with_nan);
            const auto single = r.affinities({&current}, t, false);
            const auto merged = r.affinities({&current}, t, true);
            ASSERT_EQ(single.size(), sb.size());
            ASSERT_EQ(merged.size(), t.pairs.size());
            for (std::size_t j = 0; j < sb.size(); ++j) EXPECT_TRUE(same(single[j], r.affinity(sa[k], sb[j]))) << k << j;
            for (std::size_t p = 0; p < t.pairs.size(); ++p) {
                auto ub = sb[p];
                ub.insert(ub.end(), sb[p + 1].begin(), sb[p + 1].end());
                EXPECT_TRUE(same(merged[p], r.affinity(sa[k], ub))) << k << p;
            }
            if (k == 0) continue;
            const auto earlier = r.maxima(sa[k - 1], t);
            // Two stored maxima are combined instead of rescanning both source speeches, and must
            // still give the affinity of the joined unit list.
            const auto both = r.affinities({&earlier, &current}, t, false);
            auto ua = sa[k - 1];
            ua.insert(ua.end(), sa[k].begin(), sa[k].end());
            for (std::size_t j = 0; j < sb.size(); ++j) EXPECT_TRUE(same(both[j], r.affinity(ua, sb[j]))) << k << j;
        }
    }
}

TEST(BilingualSpeechRegion, TargetsPairsOnlyForAdjacentSpeeches) {
    RegionBench s;
    auto r = s.region(speeches_of({1}), speeches_of({1, 1, 1, 1, 1, 1}));
    fill_units(r, ga::Matrix(1, 6, 0.5));
    const auto sb = sg::speeches(r.b);
    // Speeches 2, 3 and 5 belong to A. pairs holds indices into that filtered list, so 0 means
    // speeches 2 and 3; 3 and 5 form no pair because B speaks in between. starts tells where each
    // speech begins in columns, here one column apiece.
    const std::vector<std::string> role_b{"B", "B", "A", "A", "B", "A"};
    const auto t = r.targets("A", role_b, sb, std::vector<std::int64_t>(6, 1));
    EXPECT_EQ(t.speeches, (std::vector<std::int64_t>{2, 3, 5}));
    EXPECT_EQ(t.pairs, (std::vector<std::int64_t>{0}));
    EXPECT_EQ(t.starts, (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(t.columns, (std::vector<std::int64_t>{2, 3, 5}));
}

TEST(BilingualSpeechRegion, GainOfferAndLeftMoves) {
    // The first list weighs the gain: affinity 0.65 returns the weight itself (1.0 and 1.5), and
    // 0.15 returns zero even at weight 2.0. The flag on the third entry adds 3.0.
    auto gain = sg::speech_gain({1.0, 2.0, 1.0, 1.5}, {0.65, 0.15, 0.65, 0.65}, 0, {false, false, true, false});
    EXPECT_EQ(gain, (std::vector<double>{1.0, 0.0, 4.0, 1.5}));
    // A third argument of 1 takes 0.2 off the gain, which leaves the 1.3 that the merge earns in
    // MatchSpeeches.
    EXPECT_EQ(sg::speech_gain({1.5}, {0.65}, 1, {false}).front(), 1.5 - 0.2);

    std::vector<double> best{1.0, 1.0, 1.0, -INF};
    std::vector<std::uint8_t> move{1, 1, 1, 0};
    // An offer must beat the current best by a small margin: 1e-13 more is ignored and 1e-11 more
    // is taken, so rounding noise cannot flip a move. A NaN loses even against -INF and leaves
    // code 0 in place.
    sg::offer(best, move, {0, 1, 2, 3}, {1.0 + 1e-13, 1.0 + 1e-11, NaN, NaN}, 3);
    EXPECT_EQ(move, (std::vector<std::uint8_t>{1, 3, 1, 0}));
    EXPECT_EQ(best[1], 1.0 + 1e-11);

    std::vector<double> row{0.0, -INF, -INF, 5.0};
    std::vector<std::uint8_t> codes{0, 4, 4, 4};
    // The scan runs left to right and reuses what it has just written: cell 1 becomes 0 - 1 = -1
    // and cell 2 becomes -1 - 1 = -2. Cell 3 keeps 5.0 because -3 is worse. Only replaced cells
    // get code 5.
    auto out = sg::left_moves(row, {-1.0, -1.0, -1.0}, codes);
    EXPECT_EQ(out, (std::vector<double>{0.0, -1.0, -2.0, 5.0}));
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0, 5, 5, 4}));
    std::vector<double> flat{0.0, 0.0};
    std::vector<std::uint8_t> still{0, 4};
    EXPECT_EQ(sg::left_moves(flat, {-0.3}, still), flat);
    EXPECT_EQ(still, (std::vector<std::uint8_t>{0, 4}));
}

TEST(BilingualSpeechRegion, MatchSpeeches) {
    RegionBench s;
    using Pairs = sg::SpeechPairs;
    // Two one-unit source speeches against one target speech at affinity 0.65:
    // the merge gains 1.3 against 0.7 for one match and one speech alone.
    auto r = s.region(speeches_of({1, 1}), speeches_of({1}));
    fill_units(r, ga::Matrix(2, 1, 0.65));
    EXPECT_EQ(r.match_speeches(sg::speeches(r.a), sg::speeches(r.b)), (Pairs{{{0, 1}, {0}}}));
    // A different speaker between two speeches of A blocks the merge.
    auto mixed = s.region({unit("p", "A"), unit("q", "B"), unit("r", "A", 0, 0, {})}, speeches_of({1}));
    ga::Matrix three(3, 1, 0.65);
    three.at(2, 0) = 0.5;
    fill_units(mixed, three);
    // fill_units gave every unit the role A, but unit 1 is spoken by B and must have no score. Of
    // the two units of A, unit 0 wins the target with 0.65 against 0.5.
    mixed.rows.erase({1, 1});
    EXPECT_EQ(mixed.match_speeches(sg::speeches(mixed.a), sg::speeches(mixed.b)),
              (Pairs{{{0}, {0}}, {{1}, {}}, {{2}, {}}}));
    // Empty sides.
    EXPECT_TRUE(s.region({}, {}).match_speeches({}, {}).empty());
    EXPECT_EQ(s.region({}, speeches_of({1, 1})).match_speeches({}, {{0}, {1}}), (Pairs{{{}, {0}}, {{}, {1}}}));
    EXPECT_EQ(s.region(speeches_of({1, 1}), {}).match_speeches({{0}, {1}}, {}), (Pairs{{{0}, {}}, {{1}, {}}}));
    // An anchor outweighs a better unanchored match; B between the two
    // speeches of A keeps them from pairing up.
    auto anchored = s.region({unit("p", "A")}, {unit("p", "A"), unit("q", "B"), unit("r", "A")});
    ga::Matrix m(1, 2);
    m.at(0, 0) = 0.2;
    m.at(0, 1) = 0.9;
    anchored.rows = {{{0, 1}, {"A", 0}}};
    anchored.cols = {{{0, 1}, {"A", 0}}, {{2, 1}, {"A", 1}}};
    anchored.matrices["A"] = m;
    EXPECT_EQ(anchored.match_speeches(sg::speeches(anchored.a), sg::speeches(anchored.b)),
              (Pairs{{{}, {0}}, {{}, {1}}, {{0}, {2}}}));
    // Without the anchor the source speech goes to the 0.9 target. The bonus for an anchored pair
    // outweighs the 0.7 difference in affinity.
    anchored.anchors = {{0, 0}};
    EXPECT_EQ(anchored.match_speeches(sg::speeches(anchored.a), sg::speeches(anchored.b)),
              (Pairs{{{0}, {0}}, {{}, {1}}, {{}, {2}}}));
}

TEST(BilingualSpeechRegion, RoundingToThreePlaces) {
    EXPECT_EQ(sg::round3(0.6666666), 0.667);
    // The exact stored value decides: the double nearest to 2.0005 lies slightly above the half
    // and rounds up, the one nearest to 0.1235 lies slightly below it and rounds down. Scaling by
    // 1000 first could lose that difference.
    EXPECT_EQ(sg::round3(2.0005), 2.001);
    EXPECT_EQ(sg::round3(0.1235), 0.123);
    EXPECT_TRUE(std::isnan(sg::round3(NaN)));
}

TEST(BilingualSpeechRegion, Calibration) {
    RegionBench s;
    const std::size_t n = 10;
    auto make = [&](sg::SpeechPolicy policy, const std::string& text_a, const std::string& text_b) {
        std::vector<CoarseUnit> a, b;
        for (std::size_t k = 0; k < n; ++k) {
            a.push_back(unit(text_a, "A", static_cast<std::int64_t>(k)));
            b.push_back(unit(text_b, "A", static_cast<std::int64_t>(k)));
        }
        auto r = s.region(a, b, policy);
        ga::Matrix m(n, n, 0.3);
        for (std::size_t k = 0; k < n; ++k) m.at(k, k) = 0.9;
        fill_units(r, m);
        return r;
    };
    auto beads = [](const std::vector<CoarseUnit>& units) {
        sg::Beads out;
        for (std::size_t k = 0; k < units.size(); ++k) out[{k, 1}] = units[k].text;
        return out;
    };
    std::vector<CoarseGroup> diagonal;
    for (std::size_t k = 0; k < n; ++k) diagonal.push_back({{k}, {k}});

    auto position = make(sg::SpeechPolicy{.position = true}, "a", "b");
    // Seven one-to-one groups are too few: calibrate() returns false and leaves the calibration
    // and the curve unset.
    const std::vector<CoarseGroup> seven(diagonal.begin(), diagonal.begin() + 7);
    EXPECT_FALSE(position.calibrate(seven, beads(position.a), beads(position.b)));
    EXPECT_TRUE(position.calibration.empty());
    EXPECT_FALSE(position.expected);

    ASSERT_TRUE(position.calibrate(diagonal, beads(position.a), beads(position.b)));
    EXPECT_EQ(position.calibration, (std::map<std::string, double>{{"position_points", 10}, {"position_floor", 0.55}}));
    EXPECT_EQ(position.threshold, 0.65);
    ASSERT_TRUE(position.floor);
    EXPECT_EQ(*position.floor, 0.55);
    // Source unit 4 expects target 4 on this diagonal; the target bead sits at 6, hence 2.0.
    EXPECT_EQ(position.deviation({4, 5}, {6, 7}), 2.0);

    // Merged groups are ignored; the ratio is the clamped median mass ratio.
    auto ratio = make(sg::SpeechPolicy{.ratio = true}, "one two three four", "x");
    auto with_merge = diagonal;
    with_merge.push_back({{0, 1}, {2}});
    ASSERT_TRUE(ratio.calibrate(with_merge, beads(ratio.a), beads(ratio.b)));
    // Four words against one give 4.0, cut to the upper limit of 3.0; three against two in the
    // next case give 1.5, which passes unchanged.
    EXPECT_EQ(ratio.ratio, 3.0);
    EXPECT_EQ(ratio.calibration, (std::map<std::string, double>{{"ratio", 3.0}}));
    auto even = make(sg::SpeechPolicy{.ratio = true}, "one two three", "x y");
    ASSERT_TRUE(even.calibrate(diagonal, beads(even.a), beads(even.b)));
    EXPECT_EQ(even.calibration.at("ratio"), 1.5);

    // The 0.9 quantile of the negative samples, clamped into the range.
    auto threshold = make(sg::SpeechPolicy{.threshold = true}, "a", "b");
    ASSERT_TRUE(threshold.calibrate(diagonal, beads(threshold.a), beads(threshold.b)));
    // The scores off the diagonal are all 0.3, so their quantile is 0.3 and is raised to the lower
    // limit of 0.55.
    EXPECT_EQ(threshold.threshold, 0.55);
    EXPECT_FALSE(threshold.floor);
}

TEST(BilingualSpeechRegion, CalibrationDropsPositionOutliers) {
    RegionBench s;
    // Offsets 0,0,0,0,9,0,0,0,0,0: the fifth point leaves the model.
    std::vector<CoarseUnit> a, b;
    for (std::size_t k = 0; k < 10; ++k) a.push_back(unit("a", "A"));
    for (std::size_t k = 0; k < 14; ++k) b.push_back(unit("b", "A"));
    auto r = s.region(a, b, sg::SpeechPolicy{.position = true});
    ga::Matrix m(10, 14, 0.3);
    std::vector<CoarseGroup> groups;
    for (std::size_t k = 0; k < 10; ++k) {
        // The fifth unit is paired with target 13 instead of 4, an offset of 9, which is why side
        // b has fourteen units.
        const std::size_t j = k == 4 ? 13 : k;
        m.at(k, j) = 0.8;
        groups.push_back({{k}, {j}});
    }
    fill_units(r, m);
    sg::Beads ba, bb;
    for (std::size_t k = 0; k < 10; ++k) ba[{k, 1}] = "a";
    for (std::size_t k = 0; k < 14; ++k) bb[{k, 1}] = "b";
    ASSERT_TRUE(r.calibrate(groups, ba, bb));
    EXPECT_EQ(r.calibration.at("position_points"), 9.0);
    ASSERT_TRUE(r.expected);
    EXPECT_EQ(r.expected->first, (std::vector<double>{0, 1, 2, 3, 5, 6, 7, 8, 9}));
}

TEST(BilingualSpeechRegion, RunGapsAndGivingUp) {
    RegionBench s;
    auto only_a = s.region({unit("p", "A"), unit("q", "A"), unit("r", "A")}, {});
    EXPECT_EQ(*only_a.run(), (std::vector<CoarseGroup>{{{0}, {}}, {{1}, {}}, {{2}, {}}}));
    auto only_b = s.region({}, {unit("p", "A"), unit("q", "A")});
    EXPECT_EQ(*only_b.run(), (std::vector<CoarseGroup>{{{}, {0}}, {{}, {1}}}));
    EXPECT_TRUE(s.region({}, {}).run()->empty());
    // No value is not the same as an empty list: this region cannot be scored and gives up, while
    // the empty region above succeeded with zero groups.
    auto unsemantic = s.region({unit("p!", "A")}, {unit("p", "A")}, sg::DEFAULT_POLICY);
    EXPECT_FALSE(unsemantic.run());
    EXPECT_TRUE(unsemantic.calibration.empty());
    auto fine = s.region({unit("p", "A", 0), unit("q", "A", 2)}, {unit("p", "A", 1), unit("q", "A", 3)},
                         sg::DEFAULT_POLICY);
    EXPECT_EQ(*fine.run(), (std::vector<CoarseGroup>{{{0}, {0}}, {{1}, {1}}}));
}

TEST(BilingualSpeechRegion, AlignSpeechesMapsRegionsBack) {
    ga::CoarseGroupAligner aligner("fr", "fr", equal_scorer);
    // Regions 5, 2 and 9 are mixed in the input. The output follows the region number, so region 2
    // comes first with source 1 and target 2, then region 5, then region 9, whose single unit has
    // no counterpart. Inside each region the results are turned back into indices of a and b.
    const std::vector<CoarseUnit> a{unit("p", "A", 0, 5), unit("q", "A", 2, 2), unit("r", "A", 4, 5),
                                    unit("s", "A", 6, 9)};
    const std::vector<CoarseUnit> b{unit("p", "A", 1, 5), unit("r", "A", 5, 5), unit("q", "A", 3, 2)};
    aligner.calibration = {{{"stale", 1.0}}};
    const auto groups = aligner.align(a, b);
    EXPECT_EQ(groups, (std::vector<CoarseGroup>{{{1}, {2}}, {{0}, {0}}, {{2}, {1}}, {{3}, {}}}));
    // One entry per region; the stale entry set before the call is gone.
    EXPECT_EQ(aligner.calibration.size(), 3u);

    ga::CoarseGroupAligner empty_aligner("fr", "fr", equal_scorer);
    EXPECT_TRUE(empty_aligner.align({}, {}).empty());
    EXPECT_TRUE(empty_aligner.calibration.empty());
}

TEST(BilingualSpeechRegion, AlignSpeechesFallsBackWhenARegionGivesUp) {
    ga::CoarseGroupAligner aligner("fr", "fr", equal_scorer);
    const std::vector<CoarseUnit> a{unit("p", "A", 0, 1), unit("q!", "A", 2, 2), unit("r", "A", 4, 3)};
    const std::vector<CoarseUnit> b{unit("p", "A", 1, 1), unit("q", "A", 3, 2), unit("r", "A", 5, 3)};
    // Region 2 holds "q!" and gives up, so the result of region 1 is not kept either and the
    // entire input goes to legacy_align: one answer does not mix the two methods.
    const auto groups = aligner.align(a, b);
    EXPECT_EQ(aligner.calibration.size(), 2u);  // the third region never runs
    EXPECT_EQ(groups, aligner.legacy_align(a, b));
}

TEST(BilingualSpeechRegion, SimilarityEdgeCases) {
    int calls = 0;
    ga::CoarseGroupAligner custom("fr", "zh", [&](const auto& a, const auto& b) {
        ++calls;
        return ga::ScorerResult{ga::Matrix(a.size(), b.size(), 0.25), false};
    });
    sg::Similarity own(custom);
    // An empty side is settled without the scorer: the shape 0 x 3 is kept, and the flag is true
    // although this scorer would have said false.
    auto [empty, flag] = own.matrix({}, {"a", "b", "c"});
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.cols, 3u);
    EXPECT_TRUE(flag);
    EXPECT_EQ(calls, 0);

    leafmill::bilingual::testing::FakeSentenceModel model({{"x", {1, 0, 0, 0}}});
    ga::CoarseGroupAligner aligner;
    sg::Similarity similarity(aligner);
    const int before = model.session().runs;
    // A failed encoding gives zeros with a false flag and leaves the cache empty. Caching the
    // zeros would make the failure permanent; instead the next call runs the model again and gets
    // 1.0.
    model.session().failing = true;
    auto [zeros, semantic] = similarity.matrix({"x"}, {"x"});
    EXPECT_FALSE(semantic);
    EXPECT_EQ(zeros.at(0, 0), 0.0);
    EXPECT_TRUE(similarity.cache.empty());
    model.session().failing = false;
    const int after_failure = model.session().runs;
    auto [scores, ok] = similarity.matrix({"x"}, {"x"});
    EXPECT_TRUE(ok);
    EXPECT_EQ(scores.at(0, 0), 1.0);
    EXPECT_GT(model.session().runs, after_failure);
    (void)before;
}

TEST(BilingualSpeechRegion, DefaultScorerAlignsThroughTheSharedEmbedder) {
    leafmill::bilingual::testing::FakeSentenceModel model(
        {{"bonjour", {1, 0, 0, 0}}, {"hello", {1, 0, 0, 0}}, {"adieu", {0, 1, 0, 0}}, {"bye", {0, 1, 0, 0}}});
    ga::CoarseGroupAligner aligner("fr", "en");
    const std::vector<CoarseUnit> a{unit("bonjour", "A", 0), unit("adieu", "A", 2, 0, {"text"})};
    const std::vector<CoarseUnit> b{unit("hello", "A", 1), unit("bye", "A", 3, 0, {"text"})};
    EXPECT_EQ(aligner.align(a, b), (std::vector<CoarseGroup>{{{0}, {0}}, {{1}, {1}}}));
    ASSERT_EQ(aligner.calibration.size(), 1u);
    EXPECT_TRUE(aligner.calibration.front().empty());
    // Crossed texts give crossed scores: nothing pairs, every unit stands alone.
    const std::vector<CoarseUnit> crossed{unit("bye", "A", 1), unit("hello", "A", 3, 0, {"text"})};
    // bonjour and bye have orthogonal vectors, which score 0.5, below the starting threshold of
    // 0.65.
    const auto groups = aligner.align({a[0]}, {crossed[0]});
    EXPECT_EQ(groups, (std::vector<CoarseGroup>{{{}, {0}}, {{0}, {}}}));
}
