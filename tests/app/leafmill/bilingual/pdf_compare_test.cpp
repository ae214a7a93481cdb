// The unit-route comparison's thresholds, page windows, pair mapping, group
// keys and verdict, on small hand-made inputs.
#include "app/leafmill/bilingual/pdf_compare.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pc = leafmill::bilingual::pdf_compare;
using pc::Check;
using pc::Comparison;
using pc::Counter;
using pc::GroupKey;
using pc::Segment;
using pc::State;
using pc::Verdict;

namespace {

// ---- records and thresholds ---------------------------------------------------------------

TEST(PdfCompareRecords, DefaultThresholdsInFieldOrder) {
    const pc::Parameters p;
    EXPECT_EQ(p, pc::PARAMETERS);
    const std::vector<std::int64_t> fields = {p.p1, p.p2,  p.p3,  p.p4,  p.p5,  p.p6,  p.p7,
                                              p.p8, p.p9, p.p10, p.p11, p.p12, p.p13, p.p14};
    // Compared as one list in declaration order, so a default that moves to another field fails
    // here unless both fields hold the same value.
    EXPECT_EQ(fields, (std::vector<std::int64_t>{200, 20, 20, 5, 200, 10, 50, 100, 400, 200, 200, 200, 10, 100}));
    pc::Parameters changed;
    // One field off by one must make the records unequal, and setting it back to 50 must make them
    // equal again, so the comparison goes by field values.
    changed.p7 = 51;
    EXPECT_NE(changed, pc::PARAMETERS);
    changed.p7 = 50;
    EXPECT_EQ(changed, pc::PARAMETERS);
}

TEST(PdfCompareRecords, SidesAndTheirOpposites) {
    EXPECT_EQ(pc::SIDES[0], "source");
    EXPECT_EQ(pc::SIDES[1], "target");
    // Going through OTHER once must give a different side and going through it twice must return
    // to the start, which makes the map its own inverse over both sides.
    for (std::string_view side : pc::SIDES) {
        const std::string& other = pc::OTHER.at(std::string(side));
        EXPECT_NE(other, side);
        EXPECT_EQ(pc::OTHER.at(other), side);
    }
    const pc::Work work;
    EXPECT_EQ(work.budget, 268'435'456);
    EXPECT_EQ(work.used, 0);
}

TEST(PdfCompareRecords, CountersReadZeroAndKeepInsertionOrder) {
    Counter<std::string> c;
    EXPECT_EQ(c.count("missing"), 0);
    EXPECT_FALSE(c.contains("missing"));
    // Adding zero still creates the key. That fixes "zeta" in first place, and the later add of 2
    // raises its count without moving it behind "alpha".
    c.add("zeta", 0);
    c.add("alpha", 3);
    c.add("zeta", 2);
    EXPECT_TRUE(c.contains("zeta"));
    std::vector<std::pair<std::string, std::int64_t>> walked(c.begin(), c.end());
    EXPECT_EQ(walked, (std::vector<std::pair<std::string, std::int64_t>>{{"zeta", 2}, {"alpha", 3}}));
    // The two ways to read differ on an absent key: count() gives 0, while at() throws. Code that
    // uses at() therefore needs the key to have been stored, even if only with a zero.
    EXPECT_THROW((void)c.at("missing"), std::out_of_range);
}

// ---- page windows ---------------------------------------------------------------------------

struct WindowCase {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> totals;  // in the order counted
    std::int64_t minimum;
    // Maps each counted page to the number of its window. Numbers start at 0 and rise in page
    // order.
    std::map<std::int64_t, std::int64_t> expected;
};

TEST(PdfCompareWindows, Table) {
    // Pages are taken in ascending order and summed until the sum reaches the minimum, which
    // closes the window. Leftover pages with some text join the last closed window, or form window
    // 0 if none closed. With a minimum of 200, page 1 (250) closes window 0, pages 2 and 3 (10 +
    // 260) close window 1, and page 4 (5) is too short and joins window 1. A leftover whose sum is
    // zero keeps a number of its own, as in the last row.
    const std::vector<WindowCase> cases = {
        {"empty", {}, 200, {}},
        {"short tail joins the window before", {{1, 150}, {2, 100}, {3, 30}}, 200, {{1, 0}, {2, 0}, {3, 0}}},
        {"exact close merges nothing", {{1, 200}, {2, 200}}, 200, {{1, 0}, {2, 1}}},
        {"tail of several pages", {{1, 250}, {2, 10}, {3, 260}, {4, 5}}, 200, {{1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {"all below the minimum", {{1, 10}, {2, 20}, {7, 5}}, 200, {{1, 0}, {2, 0}, {7, 0}}},
        {"minimum zero", {{3, 0}, {1, 5}, {2, 0}}, 0, {{1, 0}, {2, 1}, {3, 2}}},
        {"negative minimum", {{1, 5}, {2, 5}}, -1, {{1, 0}, {2, 1}}},
        {"page order, not counting order", {{5, 300}, {2, 300}}, 200, {{2, 0}, {5, 1}}},
        {"empty tail stays apart", {{1, 200}, {2, 0}}, 200, {{1, 0}, {2, 1}}},
    };
    for (const WindowCase& c : cases) {
        Counter<std::int64_t> totals;
        // Pages are added in the order the row lists them, since a Counter keeps insertion order.
        // The row that counts page 5 before page 2 shows that the windows follow page numbers
        // instead.
        for (const auto& [page, n] : c.totals) totals.add(page, n);
        int ticks = 0;
        EXPECT_EQ(pc::windows_of(totals, c.minimum, [&ticks] { ++ticks; }), c.expected) << c.name;
        // The callback runs once for each counted page, so an empty table gives no ticks.
        EXPECT_EQ(ticks, static_cast<int>(c.totals.size())) << c.name;
    }
}

TEST(PdfCompareWindows, TickFailurePassesThrough) {
    Counter<std::int64_t> totals{{1, 5}, {2, 5}};
    int ticks = 0;
    // The second page's tick throws. The exception must leave windows_of unchanged, so that a
    // caller can stop the work from inside its callback.
    auto tick = [&ticks] {
        if (++ticks == 2) throw std::logic_error("stop");
    };
    EXPECT_THROW(pc::windows_of(totals, 200, tick), std::logic_error);
}

// ---- pair mapping ---------------------------------------------------------------------------

TEST(PdfCompareMapping, MergedAndSplitPairs) {
    using P = pc::UnitPair;
    {
        // The first set holds the pairs whose right value is shared by several left values, the
        // second the pairs whose left value is shared by several right values. Without pairs both
        // are empty.
        const auto [merged, split] = pc::_mapping(std::set<P>{});
        EXPECT_TRUE(merged.empty());
        EXPECT_TRUE(split.empty());
    }
    {
        const auto [merged, split] = pc::_mapping(std::set<P>{{1, 7}, {2, 8}});
        EXPECT_TRUE(merged.empty());
        EXPECT_TRUE(split.empty());
    }
    {
        int ticks = 0;
        // 7 is reached from 1 and 2, so those two pairs are merged. 3 reaches 8 and 9, so those
        // two are split. The pair of 4 and 10 is one to one and appears in neither set.
        const std::set<P> pairs = {{1, 7}, {2, 7}, {3, 8}, {3, 9}, {4, 10}};
        const auto [merged, split] = pc::_mapping(pairs, [&ticks] { ++ticks; });
        EXPECT_EQ(merged, (std::set<P>{{1, 7}, {2, 7}}));
        EXPECT_EQ(split, (std::set<P>{{3, 8}, {3, 9}}));
        EXPECT_EQ(ticks, 10);  // once per pair in each pass
    }
    {
        // The results may overlap: the pair of 1 and 7 is merged because 2 also reaches 7, and
        // split because 1 also reaches 8.
        const auto [merged, split] = pc::_mapping(std::set<P>{{1, 7}, {2, 7}, {1, 8}});
        EXPECT_EQ(merged, (std::set<P>{{1, 7}, {2, 7}}));
        EXPECT_EQ(split, (std::set<P>{{1, 7}, {1, 8}}));
    }
    {
        // Turn pairs; an absent owner is a value of its own.
        using T = pc::TurnPair;
        // "a" and the absent owner both map to "p", which counts as a merge of two distinct left
        // values. If absent owners were skipped, no merge would be found here.
        const std::set<T> pairs = {{"a", "p"}, {std::nullopt, "p"}, {"b", "q"}};
        const auto [merged, split] = pc::_mapping(pairs);
        EXPECT_EQ(merged, (std::set<T>{{"a", "p"}, {std::nullopt, "p"}}));
        EXPECT_TRUE(split.empty());
    }
}

// ---- group keys -----------------------------------------------------------------------------

State dialogue(std::string role, std::string owner, std::string side, std::optional<std::string> hint = std::nullopt,
               std::int64_t unit = 1) {
    // The block name is built from the owner, so two dialogue states with different owners also
    // differ in block. The group key tests rely on this to vary both at once.
    return State{"dialogue", role, owner, "b-" + owner, side, hint, unit};
}
State plain(std::string kind, std::string side) {
    // Role, owner and unit are absent, so a segment with such a state on either end gets no turn
    // or unit pair from segment().
    return State{kind, std::nullopt, std::nullopt, "b", side, std::nullopt, std::nullopt};
}
State header(std::string role, std::string occurrence) {
    // The occurrence goes where dialogue() puts its owner. The kind is not "dialogue", so a header
    // gets no turn or unit pair even though that field is filled.
    return State{"header", role, occurrence, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

Segment segment(State x, State y, std::string primary, bool side_changed = false, std::int64_t letters = 3,
                bool hint = false) {
    Segment s{1, "L1", 0, 2, 3, letters, std::move(primary), std::move(x), std::move(y), side_changed, hint,
              std::nullopt, std::nullopt};
    // Reads the states through s, because the parameters x and y have already been moved from. The
    // turn and unit pairs are set only when both ends are dialogue and otherwise stay absent.
    if (s.x.kind == "dialogue" && s.y.kind == "dialogue") {
        s.turn = pc::TurnPair{s.x.owner, s.y.owner};
        s.unit = pc::UnitPair{s.x.unit, s.y.unit};
    }
    return s;
}

// Names the route that each kind of gain favours. A gain becomes "forward_gain" when that route is
// the lead and "reverse_gain" when it is not, so the same segment changes its group with the lead.
const std::map<std::string, std::string, std::less<>> TOWARD = {{"gain_para", "paragraph"}, {"gain_line", "line"}};

TEST(PdfCompareGroupKey, Table) {
    const State hamlet = dialogue("HAMLET", "o1", "source");
    const State hamlet_target = dialogue("HAMLET", "o1", "target");
    const State text_source = plain("text", "source");
    // With hamlet on the left (owner o1, unit 1), only a right end owned by o9 matches this turn
    // set, and only a right end with unit 9 matches the merged units below.
    const std::set<pc::TurnPair> turned = {{"o1", "o9"}};
    const std::set<pc::UnitPair> merged = {{1, 9}};
    struct Case {
        const char* name;
        Segment s;
        std::string lead;
        std::optional<std::string> group_kind;
    };
    // Only the owner differs from hamlet, so the turn pair is in the set while the unit pair, 1
    // and 1, is not in the merged set.
    Segment in_turn = segment(hamlet, dialogue("HAMLET", "o9", "source"), "equal");
    // The unit pair is 1 and 2, which is missing from the merged set. A unit that is merely split
    // must yield no key.
    Segment only_split_unit = segment(hamlet, dialogue("HAMLET", "o1", "source", std::nullopt, 2), "equal");
    Segment merged_unit = segment(hamlet, dialogue("HAMLET", "o1", "source", std::nullopt, 9), "equal");
    Segment hinted = segment(hamlet, dialogue("HAMLET", "o1", "source", "Prince"), "equal", false, 3, true);
    // Meets the turn and the hint condition together, to fix that the turn is tested first.
    Segment hinted_in_turn = segment(hamlet, dialogue("HAMLET", "o9", "source", "Prince"), "equal", false, 3, true);
    // Meets the side and the turn condition together, to fix that the side is tested first.
    Segment side_in_turn = segment(hamlet, dialogue("HAMLET", "o9", "target"), "equal", true);
    // The rows pin the order of the tests. Gains, conflicts and header changes come from the
    // primary kind and win over a side change; a side change wins over a turn, and a turn over a
    // hint. A side change counts only if the segment has letters: with 3 the key is "side", with 0
    // the segment falls through to no key, while a gain is keyed even with 0.
    const std::vector<Case> cases = {
        {"equal and nothing else", segment(hamlet, hamlet, "equal"), "paragraph", std::nullopt},
        {"gain towards the line lead", segment(hamlet, text_source, "gain_line"), "line", "forward_gain"},
        {"gain towards the line, paragraph lead", segment(hamlet, text_source, "gain_line"), "paragraph",
         "reverse_gain"},
        {"gain towards the paragraph lead", segment(text_source, hamlet, "gain_para"), "paragraph", "forward_gain"},
        {"gain towards the paragraph, line lead", segment(text_source, hamlet, "gain_para"), "line", "reverse_gain"},
        {"role conflict with a side change", segment(hamlet, dialogue("OPHELIA", "o2", "target"), "role_conflict",
                                                     true),
         "paragraph", "role_conflict"},
        {"type conflict with a side change",
         segment(hamlet, plain("stage_direction", "target"), "type_conflict", true), "paragraph", "type_conflict"},
        {"header change", segment(header("HAMLET", "o1"), hamlet, "header_change"), "paragraph", "header_change"},
        {"side change over letters", segment(hamlet, hamlet_target, "equal", true, 3), "paragraph", "side"},
        {"side change without letters", segment(hamlet, hamlet_target, "equal", true, 0), "paragraph",
         std::nullopt},
        {"side change without letters, gain still keyed", segment(text_source, hamlet_target, "gain_para", true, 0),
         "paragraph", "forward_gain"},
        {"side change within a turn", side_in_turn, "paragraph", "side"},
        {"merged or split turn", in_turn, "paragraph", "turn"},
        {"hint within a turn", hinted_in_turn, "paragraph", "turn"},
        {"unit only split", only_split_unit, "paragraph", std::nullopt},
        {"merged unit", merged_unit, "paragraph", "unit"},
        {"hint", hinted, "paragraph", "hint"},
    };
    for (const Case& c : cases) {
        const std::optional<GroupKey> key = pc::_group_key(c.s, c.lead, turned, merged, TOWARD);
        // An assertion that ends the test on failure, because the lines after it dereference both
        // optionals.
        ASSERT_EQ(key.has_value(), c.group_kind.has_value()) << c.name;
        if (!key) continue;
        EXPECT_EQ(key->group_kind, *c.group_kind) << c.name;
        // Besides the group kind, a key carries kind, role and side of both ends, so segments from
        // different places in the text fall into one group when these agree.
        const GroupKey expected{*c.group_kind, c.s.x.kind, c.s.x.role, c.s.x.side,
                                c.s.y.kind,    c.s.y.role, c.s.y.side};
        EXPECT_EQ(*key, expected) << c.name;
    }
}

TEST(PdfCompareGroupKey, AbsentTurnAndUnitNeverKey) {
    // Sets that hold the pairs of absent values must not match a segment
    // that has no turn or unit at all.
    const std::set<pc::TurnPair> turned = {{std::nullopt, std::nullopt}};
    const std::set<pc::UnitPair> merged = {{std::nullopt, std::nullopt}};
    const Segment s = segment(plain("stage_direction", "source"), plain("stage_direction", "source"), "equal");
    EXPECT_FALSE(pc::_group_key(s, "paragraph", turned, merged, TOWARD).has_value());
}

TEST(PdfCompareGroupKey, OwnersBlocksAndUnitsStayOutOfTheKey) {
    const Segment a = segment(dialogue("HAMLET", "o1", "source", std::nullopt, 1),
                              plain("text", "source"), "gain_line");
    // Differs from the first segment in owner, block, hint and unit, yet must give the same key.
    // The third segment below keeps the owner and changes the role, which must give another key.
    const Segment b = segment(dialogue("HAMLET", "o7", "source", "Prince", 4), plain("text", "source"), "gain_line");
    EXPECT_EQ(pc::_group_key(a, "line", {}, {}, TOWARD), pc::_group_key(b, "line", {}, {}, TOWARD));
    const Segment c = segment(dialogue("OPHELIA", "o1", "source"), plain("text", "source"), "gain_line");
    EXPECT_NE(pc::_group_key(a, "line", {}, {}, TOWARD), pc::_group_key(c, "line", {}, {}, TOWARD));
}

// ---- verdict ------------------------------------------------------------------------------

// A comparison of n code points led by the paragraph route, with the given
// gains and nothing at risk; each route attributes 60 % and each side holds half.
Comparison led(std::int64_t n, std::int64_t forward, std::int64_t reverse, std::string lead = "paragraph") {
    Comparison c;
    c.counts.add("total", n);
    c.counts.add(lead == "paragraph" ? "gain_para" : "gain_line", forward);
    c.counts.add(lead == "paragraph" ? "gain_line" : "gain_para", reverse);
    // 60 % lies above the 400 permille needed for "ok", so both routes grade "ok" unless a test
    // overwrites these values.
    c.attributed["line"] = n * 6 / 10;
    c.attributed["paragraph"] = n * 6 / 10;
    c.lead = lead;
    for (const char* side : {"source", "target"}) {
        Counter<std::string>& counted = c.sides[side];
        counted["total"] = n / 2;
        // Stores a real zero for each risk, which differs from leaving the key out: at() throws on
        // a missing key. Tests then overwrite the one risk they need.
        for (std::string_view risk : pc::RISKS) counted[std::string(risk)] = 0;
    }
    // Indexing alone creates the entry, so both routes have an empty counter in both maps.
    c.gain_roles["line"];
    c.gain_roles["paragraph"];
    c.role_cp["line"];
    c.role_cp["paragraph"];
    return c;
}

// An absent grade is allowed for a route, as in the verdict without a comparison, where only the
// line route has one.
pc::Coverage both(std::optional<std::string> line, std::optional<std::string> paragraph) {
    pc::Coverage coverage;
    coverage["line"] = std::move(line);
    coverage["paragraph"] = std::move(paragraph);
    return coverage;
}

// The first two counts belong to the paragraph route and the last two to the line route, each as
// source then target. This is the reverse of the order used in both().
pc::RouteSpeeches speeches(std::int64_t s, std::int64_t t, std::int64_t s_line, std::int64_t t_line) {
    pc::RouteSpeeches result;
    result["line"]["source"]["speeches"] = s_line;
    result["line"]["target"]["speeches"] = t_line;
    result["paragraph"]["source"]["speeches"] = s;
    result["paragraph"]["target"]["speeches"] = t;
    return result;
}

TEST(PdfCompareVerdict, ShareTestAndCoverageBoundaries) {
    // The arguments are value, permille and total, and the test is strict: 10 of 1000 is exactly
    // 10 permille and not over, 11 is. With a total of 0 the share becomes 0, so a value of 1 is
    // over and a value of 0 is not.
    EXPECT_FALSE(pc::over(10, 10, 1000));
    EXPECT_TRUE(pc::over(11, 10, 1000));
    EXPECT_TRUE(pc::over(1, 0, 0));
    EXPECT_FALSE(pc::over(0, 0, 0));
    // Below 200 permille is "not_good", from 200 up to 399 is "low", and from 400 on is "ok".
    // Nothing attributed out of nothing counts as "ok".
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> grades = {
        {199, 1000, "not_good"}, {200, 1000, "low"}, {399, 1000, "low"}, {400, 1000, "ok"}, {0, 0, "ok"},
        {1000, 1000, "ok"}};
    for (const auto& [attributed, total, grade] : grades)
        EXPECT_EQ(pc::_coverage(attributed, total, pc::PARAMETERS), grade) << attributed << " of " << total;
}

TEST(PdfCompareVerdict, WithoutAComparison) {
    // The numbers after the pointer are attributed and total. A total of 0 gives "empty" whatever
    // was attributed, and no coverage is graded.
    EXPECT_EQ(pc::classify(nullptr, 500, 0), (Verdict{"empty", std::nullopt, "line", std::nullopt, {}}));
    EXPECT_EQ(pc::classify(nullptr, 150, 1000),
              (Verdict{"line_only", std::nullopt, "line", both("not_good", std::nullopt), {}}));
    EXPECT_EQ(pc::classify(nullptr, 700, 1000).coverage, both("ok", std::nullopt));
    Comparison none = led(0, 0, 0);
    // Clearing the counts removes the total, which then reads as zero. The verdict is the same as
    // with no comparison, although attributed still has entries for both routes.
    none.counts = {};
    EXPECT_EQ(pc::classify(&none), (Verdict{"empty", std::nullopt, "line", std::nullopt, {}}));
}

TEST(PdfCompareVerdict, KeepLine) {
    Comparison line_lead = led(10'000, 9'000, 0, "line");
    // A conflict over half the text would fail the checks, but the expected list of failures is
    // empty: a line lead is decided before any check runs. Coverage is graded all the same.
    line_lead.counts.add("role_conflict", 5'000);
    EXPECT_EQ(pc::classify(&line_lead), (Verdict{"keep_line", "lead_line", "line", both("ok", "ok"), {}}));
    // Net gain of exactly 20 permille runs the checks; one code point less keeps line units.
    Comparison at = led(10'000, 700, 500);
    EXPECT_NE(pc::classify(&at).state, "keep_line");
    Comparison below = led(10'000, 700, 501);
    EXPECT_EQ(pc::classify(&below), (Verdict{"keep_line", "no_net_gain", "line", both("ok", "ok"), {}}));
}

TEST(PdfCompareVerdict, OneSidedWhenNothingFails) {
    // A net gain of 300 permille passes the keep-line test, so the verdict depends on the checks
    // alone.
    Comparison c = led(10'000, 3'000, 0);
    c.counts.add("hint_diff", 20);  // never fails: at the floor
    EXPECT_EQ(pc::classify(&c), (Verdict{"one_sided", std::nullopt, "paragraph", both("ok", "ok"), {}}));
}

TEST(PdfCompareVerdict, ChecksAtTheirBoundaries) {
    struct Case {
        const char* name;
        Comparison c;
        std::vector<Check> failed;
    };
    // Takes the comparison by value and returns the changed copy, so each row below is built on
    // its own and states only what differs from led().
    auto with = [](Comparison c, auto change) {
        change(c);
        return c;
    };
    // A file risk must exceed both a floor of 20 and 10 permille of n: 21 fails for n = 2,099,
    // where the share is 20.99, and passes for 2,100, where it is exactly 21. The reverse gain
    // needs just one of its limits, 5 permille of n or 200 code points: 21 of 4,000 fails by
    // share, and 201 of 1,000,000 by size.
    const std::vector<Case> cases = {
        {"risk of 21 fails for the file up to n 2099",
         with(led(2'099, 1'000, 0), [](Comparison& c) { c.counts.add("hint_diff", 21); }),
         {{"hint", "file"}}},
        {"risk of 21 passes for n 2100",
         with(led(2'100, 1'000, 0), [](Comparison& c) { c.counts.add("hint_diff", 21); }),
         {}},
        {"reverse fails by share", led(4'000, 1'000, 21), {{"reverse", "file"}}},
        {"reverse at its share passes", led(4'000, 1'000, 20), {}},
        {"reverse fails by its size alone", led(1'000'000, 30'000, 201), {{"reverse", "file"}}},
        {"reverse at its size passes", led(1'000'000, 30'000, 200), {}},
        {"a side of 199 is not tested",
         with(led(1'000'000, 300'000, 0),
              [](Comparison& c) {
                  // 30 of 199 is a large share, but a side with fewer than 200 code points is
                  // skipped. The huge n keeps the same 30 from failing the file check, so only the
                  // side check is under test.
                  c.sides["source"]["total"] = 199;
                  c.sides["source"]["conflict"] = 30;
                  c.counts.add("role_conflict", 30);
              }),
         {}},
        {"a side of 200 is tested",
         with(led(1'000'000, 300'000, 0),
              [](Comparison& c) {
                  // One code point more than in the row above, and now 30 of 200 fails for this
                  // side. The file total stays far below its limit.
                  c.sides["target"]["total"] = 200;
                  c.sides["target"]["conflict"] = 30;
                  c.counts.add("type_conflict", 30);
              }),
         {{"conflict", "target"}}},
        {"an empty window fails above the floor",
         with(led(1'000'000, 300'000, 0), [](Comparison& c) { c.peaks["turn"] = pc::Peak{21, 0, 3, 4}; }),
         {{"turn", "window"}}},
        {"an empty window at the floor passes",
         with(led(1'000'000, 300'000, 0), [](Comparison& c) { c.peaks["turn"] = pc::Peak{20, 0, 3, 4}; }),
         {}},
        {"letters that changed side are the side risk",
         with(led(1'000, 500, 0),
              [](Comparison& c) {
                  // The two counts differ so that the source shows: 25 alone is enough to fail,
                  // and 40 covers every changed code point, with letters or without.
                  c.counts.add("side_changed", 40);
                  c.counts.add("side_letter", 25);
              }),
         {{"side", "file"}}},
        {"merged units are the unit risk, splits are not",
         with(led(1'000, 500, 0),
              [](Comparison& c) {
                  // Both large counts would fail on their own if they were read. The next test
                  // shows that the unit risk takes the merged count alone.
                  c.counts.add("unit_split", 500);
                  c.counts.add("unit_union", 500);
                  c.counts.add("unit_merge", 25);
              }),
         {{"unit", "file"}}},
        {"order of the checks",
         with(led(1'000, 800, 30),
              [](Comparison& c) {
                  // Failures are listed by check first and by scope second: file, source, target,
                  // window. The reverse gain comes first and the new role last. The role's 100
                  // fails because it exceeds 100 permille of the forward gain of 800, which is 80.
                  c.counts.add("header_change", 30);
                  c.counts.add("turn_union", 40);
                  c.sides["source"]["header_change"] = 30;
                  c.sides["target"]["header_change"] = 30;
                  c.peaks["header_change"] = pc::Peak{30, 300, 1, 2};
                  c.gain_roles["paragraph"].add("GHOST", 100);
              }),
         {{"reverse", "file"},
          {"header_change", "file"},
          {"header_change", "source"},
          {"header_change", "target"},
          {"header_change", "window"},
          {"turn", "file"},
          {"new_role", "file"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::classify(&c.c).failed, c.failed) << c.name;
}

TEST(PdfCompareVerdict, NewRoleGainCountsOnlyRolesTheOtherRouteNeverHas) {
    Comparison c = led(10'000, 3'000, 0);
    // The sum runs over roles the lead route gained that have no entry among the other route's
    // roles. GHOST has none there and adds 400, while HAMLET's 900 is left out because an entry
    // exists, even at zero.
    c.gain_roles["paragraph"].add("GHOST", 400);
    c.gain_roles["paragraph"].add("HAMLET", 900);
    c.gain_roles["line"].add("OPHELIA", 50);
    c.role_cp["line"].add("HAMLET", 0);  // known, however little text it has
    c.role_cp["paragraph"].add("GHOST", 400);
    EXPECT_EQ(pc::new_role_gain(c), 400);
    // Changing the lead swaps both lookups: gains are now read from the line route and known roles
    // from the paragraph route. OPHELIA's 50 counts until the paragraph route has an entry for
    // her.
    c.lead = "line";
    EXPECT_EQ(pc::new_role_gain(c), 50);
    c.role_cp["paragraph"].add("OPHELIA", 1);
    EXPECT_EQ(pc::new_role_gain(c), 0);
}

TEST(PdfCompareVerdict, NewRoleFailureIsAlwaysDivergent) {
    Comparison c = led(10'000, 3'000, 0);
    c.gain_roles["paragraph"].add("GHOST", 301);  // above 100 permille of the forward gain
    const Verdict v = pc::classify(&c);
    EXPECT_EQ(v, (Verdict{"divergent", std::nullopt, std::nullopt, both("ok", "ok"), {{"new_role", "file"}}}));
    // Replaces the counter, since adding would raise the 301 already stored. 300 is exactly 100
    // permille of the forward gain of 3,000 and passes.
    c.gain_roles["paragraph"] = Counter<std::string>{{"GHOST", 300}};
    EXPECT_EQ(pc::classify(&c).state, "one_sided");
}

TEST(PdfCompareVerdict, WholeCase) {
    // Net gain is 2,460 of 10,000, or 246 permille, and the reverse gain of 40 stays within its
    // limits. The conflict of 150 fails for the file at 15 permille and for the source at 30,
    // while the window at 37.5 permille does not fail. This gives failed checks that a clear gain
    // can outweigh.
    Comparison c = led(10'000, 2'500, 40);
    c.counts.add("role_conflict", 150);
    c.sides["source"]["conflict"] = 150;
    c.peaks["conflict"] = pc::Peak{150, 4'000, 2, 3};
    const std::vector<Check> failed = {{"conflict", "file"}, {"conflict", "source"}};
    EXPECT_EQ(pc::classify(&c), (Verdict{"clear_gain", std::nullopt, "paragraph", both("ok", "ok"), failed}));
    // The paragraph route finds 120 against 100 speeches, a gap above 100 permille and wider than
    // the line route's 60 against 59. The same comparison then stops being a clear gain.
    const pc::RouteSpeeches unbalanced = speeches(120, 100, 60, 59);
    EXPECT_EQ(pc::classify(&c, 0, 0, &unbalanced),
              (Verdict{"divergent", std::nullopt, std::nullopt, both("ok", "ok"), failed}));
    // A paragraph coverage that is only "low" is no clear gain.
    c.attributed["paragraph"] = 3'999;
    EXPECT_EQ(pc::classify(&c).state, "divergent");
}

TEST(PdfCompareVerdict, ClearGainTests) {
    const std::vector<Check> failed = {{"conflict", "file"}};
    const pc::Coverage ok = both("ok", "ok");
    const auto& p = pc::PARAMETERS;
    struct Case {
        const char* name;
        std::int64_t forward, reverse, n;
        pc::Coverage coverage;
        std::optional<pc::RouteSpeeches> speech;
        bool expected;
    };
    // Net gain must reach 200 permille of n and the reverse gain may not exceed 10. If speeches
    // are given, the paragraph route must have some and be nearly balanced: 100 against 91 passes,
    // 100 against 89 does not. It must also be no worse balanced than the line route, so 100
    // against 95 loses to 50 against 49, but passes when the line route has no speeches to
    // compare.
    const std::vector<Case> cases = {
        {"no speeches", 2'000, 0, 10'000, ok, std::nullopt, true},
        {"net gain below 200 permille", 1'999, 0, 10'000, ok, std::nullopt, false},
        {"reverse above 10 permille", 2'200, 101, 10'000, ok, std::nullopt, false},
        {"reverse at 10 permille", 2'200, 100, 10'000, ok, std::nullopt, true},
        {"paragraph coverage low", 2'000, 0, 10'000, both("ok", "low"), std::nullopt, false},
        {"no paragraph speeches", 2'000, 0, 10'000, ok, speeches(0, 0, 5, 3), false},
        {"balance within 100 permille", 2'000, 0, 10'000, ok, speeches(100, 91, 100, 50), true},
        {"balance beyond 100 permille", 2'000, 0, 10'000, ok, speeches(100, 89, 100, 50), false},
        {"worse than the line route", 2'000, 0, 10'000, ok, speeches(100, 95, 50, 49), false},
        {"line route without speeches", 2'000, 0, 10'000, ok, speeches(100, 95, 0, 0), true},
        {"equal sides", 2'000, 0, 10'000, ok, speeches(40, 40, 30, 30), true},
    };
    for (const Case& c : cases) {
        // A null pointer means no speech counts were given, and the balance tests are then left
        // out. That differs from counts of zero, which fail for the paragraph route.
        const pc::RouteSpeeches* given = c.speech ? &*c.speech : nullptr;
        EXPECT_EQ(pc::_clear_gain(failed, c.forward, c.reverse, c.n, c.coverage, given, p), c.expected) << c.name;
    }
    // The gain is 500 permille with no reverse gain, so the new role failure alone must block the
    // result.
    const std::vector<Check> with_new_role = {{"conflict", "file"}, {"new_role", "file"}};
    EXPECT_FALSE(pc::_clear_gain(with_new_role, 5'000, 0, 10'000, ok, nullptr, p));
}

TEST(PdfCompareVerdict, RiskValuesReadTheirSources) {
    // Counts of 100 are decoys next to the small ones that should be read. Conflict adds role and
    // type conflicts, 1 + 2; side takes changed letters only; turn takes the union, while unit
    // takes the merged count.
    Comparison c = led(1'000, 0, 0);
    c.counts.add("role_conflict", 1);
    c.counts.add("type_conflict", 2);
    c.counts.add("side_letter", 3);
    c.counts.add("side_changed", 100);
    c.counts.add("header_change", 4);
    c.counts.add("turn_union", 5);
    c.counts.add("turn_merge", 100);
    c.counts.add("unit_merge", 6);
    c.counts.add("unit_union", 100);
    c.counts.add("hint_diff", 7);
    const Counter<std::string> values = pc::risk_values(c);
    // Copied into a vector so that the order is compared as well as the values. It is the order in
    // which the verdict lists its risk failures.
    std::vector<std::pair<std::string, std::int64_t>> walked(values.begin(), values.end());
    EXPECT_EQ(walked, (std::vector<std::pair<std::string, std::int64_t>>{
                          {"conflict", 3}, {"side", 3}, {"header_change", 4}, {"turn", 5}, {"unit", 6}, {"hint", 7}}));
}

}  // namespace
