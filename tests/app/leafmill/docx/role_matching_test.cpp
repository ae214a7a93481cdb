#include "app/leafmill/docx/role_matching.h"

#include "app/leafmill/linear_sum_assignment.h"
#include "app/leafmill/text.h"

#include "tests/app/leafmill/docx/assignment_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace leafmill::docx::role_matching;
using leafmill::text::to_utf8;

namespace {

std::vector<std::string> describe(const std::vector<RolePair>& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) {
        char score[32];
        std::snprintf(score, sizeof score, "%.4f", p.score);
        out.push_back(to_utf8(p.source) + ">" + to_utf8(p.target) + " " + std::to_string(p.aligned) + " " + score);
    }
    return out;
}

std::vector<Unit> units(const std::vector<std::tuple<const char*, const char32_t*, std::int64_t>>& list) {
    std::vector<Unit> out;
    for (const auto& [side, label, mass] : list) out.emplace_back(side, label, mass);
    return out;
}

// The worked example: five isolated exchanges.
const std::vector<Unit> EXAMPLE = units({{"source", U"A", 10}, {"target", U"X", 12}, {"source", U"B", 5},
                                         {"target", U"Y", 6},  {"source", U"A", 8},  {"target", U"X", 9},
                                         {"source", U"C", 4},  {"target", U"Z", 5},  {"source", U"B", 7},
                                         {"target", U"Y", 8}});

class RoleMatchingSingleFile : public ::testing::Test {
protected:
    assignment_fixture::BruteForceAssignment solver;
};

}  // namespace

TEST(RoleMatchingRecords, Defaults) {
    EXPECT_EQ(MatchingPolicy{}, POLICY);
    EXPECT_NE(MatchingPolicy{.revision = "other"}, POLICY);
    EXPECT_EQ(POLICY.revision, "docx-role-matching-1");
    const InterleavedPolicy i{};
    EXPECT_EQ(i, INTERLEAVED);
    EXPECT_EQ(i.revision, "docx-role-matching-2");
    EXPECT_EQ(i.interleaved, 0.5);
    EXPECT_EQ(i.length_pairs, 3);
    EXPECT_EQ(i.length_r, 0.5);
    EXPECT_EQ(i.length_gap, 0.25);
    EXPECT_EQ(i.order_factor, 1.5);
    EXPECT_EQ(i.order_slack, 2);
    EXPECT_EQ(i.share, 0.5);
    const RoleMatching m{{}, {}, {}, {}, {}};
    EXPECT_EQ(m.policy, "docx-role-matching-1");
}

TEST(RoleMatchingIdentity, PairsAndBlocks) {
    using P = std::pair<Label, Label>;
    struct Case {
        const char* name;
        std::set<Label> source, target;
        std::set<P> explicit_;
        std::vector<std::string> pairs;
        std::set<Label> blocked;
    } cases[] = {
        {"nothing", {U"a"}, {U"c"}, {}, {}, {}},
        {"common label", {U"a", U"b"}, {U"b", U"c"}, {}, {"b>b 0 2.0000"}, {}},
        {"case differs", {U"Anna"}, {U"ANNA"}, {}, {}, {}},
        {"explicit after identity", {U"b"}, {U"b"}, {{U"x", U"y"}}, {"b>b 0 2.0000", "x>y 0 2.0000"}, {}},
        {"one source, two targets", {}, {}, {{U"x", U"y"}, {U"x", U"z"}}, {}, {U"x", U"y", U"z"}},
        {"two sources, one target", {}, {}, {{U"x", U"z"}, {U"y", U"z"}}, {}, {U"x", U"y", U"z"}},
        {"self pair of a common label", {U"a"}, {U"a"}, {{U"a", U"a"}}, {"a>a 0 2.0000"}, {}},
        {"self pair of a one-sided label", {U"c"}, {}, {{U"c", U"c"}}, {"c>c 0 2.0000"}, {}},
        {"explicit against a common label", {U"a"}, {U"a"}, {{U"a", U"y"}}, {"a>a 0 2.0000"}, {U"y"}},
        {"both labels common", {U"a", U"b"}, {U"a", U"b"}, {{U"a", U"b"}}, {"a>a 0 2.0000", "b>b 0 2.0000"}, {}},
        {"chained sides", {}, {}, {{U"x", U"y"}, {U"z", U"x"}}, {"x>y 0 2.0000", "z>x 0 2.0000"}, {}},
        {"blocked by a target conflict", {}, {}, {{U"a", U"b"}, {U"c", U"a"}, {U"c", U"e"}}, {"a>b 0 2.0000"},
         {U"a", U"c", U"e"}},
    };
    for (const auto& c : cases) {
        const auto [pairs, blocked] = identity_pairs(c.source, c.target, c.explicit_);
        EXPECT_EQ(describe(pairs), c.pairs) << c.name;
        EXPECT_EQ(blocked, c.blocked) << c.name;
    }
}

TEST(RoleMatchingTurns, RunsAndIsolation) {
    const auto t = _turns(units({{"source", U"A", 2}, {"source", U"A", 3}, {"source", U"B", 1}, {"target", U"X", 4},
                                 {"source", U"C", 1}}));
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], (Turn{"source", U"A", 5}));
    EXPECT_EQ(_alone(t), (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(_turns({}).empty());
    EXPECT_TRUE(_alone({}).empty());
}

TEST(RoleMatchingTurns, LengthAgreement) {
    using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_FALSE(_length_agreement({{1, 2}, {2, 3}}, 3).has_value());
    EXPECT_FALSE(_length_agreement({{4, 2}, {4, 3}, {4, 5}}, 3).has_value());  // source masses all equal
    EXPECT_FALSE(_length_agreement({{1, 2}, {2, 2}, {3, 2}}, 3).has_value());  // target masses all equal
    const auto r = _length_agreement(Pairs{{10, 12}, {5, 6}, {8, 9}, {4, 5}, {7, 8}}, 3);
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(*r, 0.9951, 5e-5);
    const auto perfect = _length_agreement(Pairs{{1, 2}, {2, 4}, {4, 8}}, 3);
    EXPECT_NEAR(*perfect, 1.0, 1e-12);
    const auto zero = _length_agreement(Pairs{{0, 2}, {2, 4}, {4, 8}}, 3);
    ASSERT_TRUE(zero.has_value());
    EXPECT_TRUE(std::isnan(*zero));
}

TEST_F(RoleMatchingSingleFile, AssignmentCoversTheMostCounts) {
    const Cells counts = {{{U"A", U"X"}, 3}, {{U"A", U"Y"}, 2}, {{U"B", U"X"}, 2}, {{U"Q", U"X"}, 9}};
    const auto [mapping, total] = _assignment(counts, {U"A", U"B"}, {U"X", U"Y"});
    EXPECT_EQ(total, 4);  // A-Y and B-X beat A-X alone
    EXPECT_EQ(mapping, (std::map<Label, Label>{{U"A", U"Y"}, {U"B", U"X"}}));
    const auto none = _assignment(counts, {U"Z"}, {U"X"});
    EXPECT_TRUE(none.first.empty());
    EXPECT_EQ(none.second, 0);
}

TEST(RoleMatchingAssignment, WithoutAHostRoutineTheCallFails) {
    const auto earlier = leafmill::register_linear_sum_assignment(nullptr);
    EXPECT_THROW(_assignment({{{U"A", U"X"}, 1}}, {U"A"}, {U"X"}), std::logic_error);
    leafmill::register_linear_sum_assignment(earlier);
}

TEST_F(RoleMatchingSingleFile, WorkedExampleReadsTheNextDirection) {
    int calls = 0;
    const auto pairs = match_single_file({U"A", U"B", U"C"}, {U"X", U"Y", U"Z"}, {}, EXAMPLE, [&] {
        ++calls;
        return std::vector<RolePair>{};
    });
    EXPECT_EQ(describe(pairs), (std::vector<std::string>{"A>X 2 1.0000", "B>Y 2 1.0000", "C>Z 1 1.0000"}));
    EXPECT_EQ(calls, 0);
}

TEST_F(RoleMatchingSingleFile, SettledAndBlockedLabelsStayOutOfTheReadings) {
    // A is settled by the same spelling on both sides; B is blocked by two explicit targets.
    const auto pairs = match_single_file({U"A", U"B", U"C"}, {U"A", U"X", U"Y", U"Z"}, {{U"B", U"P"}, {U"B", U"Q"}},
                                         EXAMPLE, [] { return std::vector<RolePair>{}; });
    EXPECT_EQ(describe(pairs), (std::vector<std::string>{"A>A 0 2.0000", "C>Z 1 1.0000"}));
}

TEST_F(RoleMatchingSingleFile, FallbackAndNoUnits) {
    int calls = 0;
    const AlignedPairs fallback = [&] {
        ++calls;
        return std::vector<RolePair>{{U"B", U"Y", 3, 0.9}, {U"A", U"X", 2, 0.5}, {U"S", U"X", 1, 0.4},
                                     {U"C", U"Q", 1, 0.4}};
    };
    // Absent units: the settled pairs only, never the fallback.
    EXPECT_EQ(describe(match_single_file({U"A", U"S"}, {U"S", U"X"}, {}, std::nullopt, fallback)),
              (std::vector<std::string>{"S>S 0 2.0000"}));
    EXPECT_EQ(calls, 0);

    struct Case {
        const char* name;
        std::vector<Unit> units;
        bool falls_back;
    } cases[] = {
        {"empty", {}, true},
        {"no source unit", units({{"target", U"X", 1}}), true},
        // Four source turns, two isolated: read (2 is not below 0.5 x 4).
        {"half isolated",
         units({{"source", U"A", 1}, {"source", U"B", 1}, {"target", U"X", 1}, {"source", U"A", 1},
                {"target", U"X", 1}, {"source", U"B", 1}, {"target", U"Y", 1}}),
         false},
        // Four source turns, one isolated: fall back.
        {"one isolated",
         units({{"source", U"A", 1}, {"source", U"B", 1}, {"target", U"X", 1}, {"source", U"A", 1},
                {"source", U"B", 1}, {"target", U"Y", 1}, {"source", U"A", 1}}),
         true},
    };
    for (const auto& c : cases) {
        calls = 0;
        const auto pairs = match_single_file({U"A", U"B", U"S"}, {U"S", U"X", U"Y"}, {}, c.units, fallback);
        EXPECT_EQ(calls, c.falls_back ? 1 : 0) << c.name;
        if (c.falls_back) {
            // Settled, blocked and unknown labels of the fallback are dropped.
            EXPECT_EQ(describe(pairs), (std::vector<std::string>{"A>X 2 0.5000", "B>Y 3 0.9000", "S>S 0 2.0000"}))
                << c.name;
        }
    }
}

TEST_F(RoleMatchingSingleFile, ScoreIsTheShareOfTheRowRounded) {
    // "next" reads A -> X on 2 of A's 3 adjacencies, "prev" on 2 of 2; they agree and
    // the union keeps the "next" reading, so the score is 2/3.
    const auto u = units({{"source", U"A", 1}, {"target", U"X", 1}, {"source", U"A", 1}, {"target", U"X", 1},
                          {"source", U"A", 1}, {"target", U"Y", 1}});
    const auto pairs = match_single_file({U"A"}, {U"X", U"Y"}, {}, u, [] { return std::vector<RolePair>{}; });
    EXPECT_EQ(describe(pairs), (std::vector<std::string>{"A>X 2 0.6667"}));
}

TEST_F(RoleMatchingSingleFile, BothReadingsEmptyAddNothing) {
    // A meets X and Y equally often in both directions: no cell passes the share test.
    const auto u = units({{"target", U"Y", 1}, {"source", U"A", 1}, {"target", U"X", 1}, {"source", U"A", 2},
                          {"target", U"Y", 1}, {"source", U"A", 3}, {"target", U"X", 2}, {"source", U"A", 4},
                          {"target", U"Y", 2}});
    int calls = 0;
    const auto pairs = match_single_file({U"A"}, {U"X", U"Y"}, {}, u, [&] {
        ++calls;
        return std::vector<RolePair>{};
    });
    EXPECT_TRUE(pairs.empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(RoleMatchingSingleFile, OrderRuleDecidesWithoutLengthEvidence) {
    // Every speech is followed by its translation; equal masses give no length evidence.
    // Read backwards the neighbours contradict the forward reading and leave `unexplained`
    // counts: 4 (>= 1.5 x 0 + 2) chooses "next"; 1 chooses nothing.
    const auto interleave = [](const std::u32string& order) {
        std::vector<Unit> out;
        for (const char32_t s : order) {
            out.emplace_back("source", std::u32string(1, s), 1);
            out.emplace_back("target", std::u32string(1, s == U'A' ? U'X' : s == U'B' ? U'Y' : U'Z'), 1);
        }
        return out;
    };
    const auto none = [] { return std::vector<RolePair>{}; };
    EXPECT_EQ(describe(match_single_file({U"A", U"B", U"C"}, {U"X", U"Y", U"Z"}, {}, interleave(U"ABCBACBCA"), none)),
              (std::vector<std::string>{"A>X 3 1.0000", "B>Y 3 1.0000", "C>Z 3 1.0000"}));
    EXPECT_TRUE(match_single_file({U"A", U"B", U"C"}, {U"X", U"Y", U"Z"}, {}, interleave(U"ABABABAC"), none).empty());
}

TEST(RoleMatchingTurns, LengthAgreementValues) {
    using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_NEAR(*_length_agreement(Pairs{{3, 5}, {10, 12}, {4, 9}}, 3), 0.8832, 5e-5);
    EXPECT_NEAR(*_length_agreement(Pairs{{1, 8}, {2, 4}, {4, 2}}, 3), -1.0, 1e-12);
    EXPECT_FALSE(_length_agreement(Pairs{{5, 3}, {5, 4}, {5, 9}}, 3).has_value());
}
