// Line states, segments, the route comparison and the attribution count of
// the unit-route comparison, on small hand-made route facts.
#include "app/leafmill/bilingual/pdf_compare.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pc = leafmill::bilingual::pdf_compare;
using pc::Comparison;
using pc::Entry;
using pc::Facts;
using pc::Lines;
using pc::Run;
using pc::Segment;
using pc::State;

namespace {

// Offsets in the facts count code points, not bytes: "ab, 中文" is 6 long here although it takes 10
// bytes in UTF-8. Ranges written for the narrow string would miss.
std::u32string u(const std::string& s) { return leafmill::text::to_u32(s); }

// Route facts built line by line; every speaker occurrence "oN" has the role
// given to it.
struct Route {
    Facts f;
    // A speech or header needs its occurrence registered here, or the comparison reports a fault.
    // Two occurrences may share one role, which is how the tests tell turns from roles.
    Route& role(const std::string& occurrence, const std::string& role) {
        f.roles[occurrence] = role;
        f.labels[occurrence] = role + ":";
        return *this;
    }
    // A header has an entry but no run, and so no side, unit or hint. That is why the code points
    // below it count for no side.
    Route& header(const std::string& line, std::int64_t start, std::int64_t end, const std::string& occurrence) {
        f.entries[line].push_back(Entry{start, end, "header", std::nullopt, occurrence});
        return *this;
    }
    // A payload entry with one run over the same stretch.
    Route& payload(const std::string& line, std::int64_t start, std::int64_t end, const std::string& kind,
                   const std::string& side, std::optional<std::string> owner = std::nullopt,
                   std::optional<std::int64_t> unit = std::nullopt, std::optional<std::string> hint = std::nullopt,
                   const std::string& block = "b") {
        // Entry and run get the same range, so a boundary in one never cuts the other, and the
        // segments a test expects follow from the entries alone.
        f.entries[line].push_back(Entry{start, end, kind, block, std::nullopt});
        f.runs[line].push_back(Run{start, end, side, owner, hint, unit});
        return *this;
    }
    Route& speech(const std::string& line, std::int64_t start, std::int64_t end, const std::string& side,
                  const std::string& owner, std::int64_t unit, std::optional<std::string> hint = std::nullopt) {
        // The block id is derived from the owner. Two speeches of one occurrence therefore share a
        // block, while the speech number is given separately by the caller.
        return payload(line, start, end, "dialogue", side, owner, unit, std::move(hint), "b-" + owner);
    }
    // Plain text has neither owner nor unit. It is payload that is attributed to no one, and so
    // the other side of each gain in the tests below.
    Route& text(const std::string& line, std::int64_t start, std::int64_t end, const std::string& side = "source") {
        return payload(line, start, end, "text", side);
    }
};

// ---- line states --------------------------------------------------------------------------

TEST(PdfCompareState, FaultsNameRouteAndPlace) {
    Facts res = Route().role("o1", "HAMLET").f;
    const Entry header_unknown{0, 3, "header", std::nullopt, "o9"};
    const Entry header_none{0, 3, "header", std::nullopt, std::nullopt};
    const Entry layout{0, 3, "layout", std::nullopt, std::nullopt};
    const Entry dialogue{0, 3, "dialogue", "b1", std::nullopt};
    const Entry text{0, 3, "text", "b1", std::nullopt};
    const pc::Run owned{0, 3, "source", "o1", std::nullopt, 1};
    const pc::Run no_unit{0, 3, "source", "o1", std::nullopt, std::nullopt};
    // The facts know only "o1", so this run has an owner without a role. It gets the same message
    // as a run without an owner or without a unit.
    const pc::Run stranger{0, 3, "source", "o9", std::nullopt, 1};
    const pc::Run ownerless{0, 3, "source", std::nullopt, std::nullopt, 1};
    struct Case {
        const Entry* entry;
        const pc::Run* run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {nullptr, &owned, "paragraph leaves L7:4 uncovered"},
        {&layout, &owned, "paragraph counts layout at L7:4"},
        {&header_unknown, nullptr, "paragraph has a header without an occurrence at L7:4"},
        {&header_none, nullptr, "paragraph has a header without an occurrence at L7:4"},
        {&text, nullptr, "paragraph has payload without a side at L7:4"},
        {&dialogue, &no_unit, "paragraph has dialogue without a role or unit at L7:4"},
        {&dialogue, &stranger, "paragraph has dialogue without a role or unit at L7:4"},
        {&dialogue, &ownerless, "paragraph has dialogue without a role or unit at L7:4"},
    };
    for (const Case& c : cases) {
        try {
            pc::_state(pc::PARA, res, c.entry, c.run, "L7:4");
            ADD_FAILURE() << "no fault for " << c.message;
        } catch (const pc::ComparatorFault& fault) {
            EXPECT_EQ(std::string(fault.what()), c.message);
        }
    }
    // A header needs no run; other kinds take side, and dialogue owner, hint and unit, from it.
    const Entry header{0, 3, "header", std::nullopt, "o1"};
    EXPECT_EQ(pc::_state(pc::LINE, res, &header, nullptr, "L7:4"),
              (State{"header", "HAMLET", "o1", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    const pc::Run hinted{0, 3, "target", "o1", "Prince", 4};
    EXPECT_EQ(pc::_state(pc::LINE, res, &dialogue, &hinted, "L7:4"),
              (State{"dialogue", "HAMLET", "o1", "b1", "target", "Prince", 4}));
    // The run carries an owner, a hint and a unit, but for plain text only its side is taken.
    // Otherwise two equal stretches of text could differ in fields that mean nothing for them.
    EXPECT_EQ(pc::_state(pc::LINE, res, &text, &hinted, "L7:4"),
              (State{"text", std::nullopt, std::nullopt, "b1", "target", std::nullopt, std::nullopt}));
}

// The first state is the line route's, the second the paragraph route's. A gain goes to the route
// that attributes what the other leaves as text. If both attribute it, a header against another
// kind is a header change, dialogue against a stage direction a type conflict, and equal kinds
// with different roles a role conflict. A missing role differs from a known one.
TEST(PdfCompareState, PrimaryDifference) {
    const State text{"text", std::nullopt, std::nullopt, "b", "source", std::nullopt, std::nullopt};
    const State stage{"stage_direction", std::nullopt, std::nullopt, "b", "source", std::nullopt, std::nullopt};
    // Another block and another side than the plain stage direction, yet the two compare as equal:
    // the primary difference looks at kind and role only. A change of side is reported separately
    // on the segment.
    const State stage_elsewhere{"stage_direction", std::nullopt, std::nullopt, "c", "target", std::nullopt,
                                std::nullopt};
    const State hamlet{"dialogue", "HAMLET", "o1", "b", "source", std::nullopt, 1};
    const State ophelia{"dialogue", "OPHELIA", "o2", "b", "source", std::nullopt, 1};
    const State no_role{"dialogue", std::nullopt, "o3", "b", "source", std::nullopt, 1};
    const State head{"header", "HAMLET", "o1", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const State other_head{"header", "OPHELIA", "o2", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    struct Case {
        const State& x;
        const State& y;
        const char* primary;
    };
    const std::vector<Case> cases = {
        {text, text, "equal"},
        {text, stage, "gain_para"},
        {text, head, "gain_para"},
        {hamlet, text, "gain_line"},
        {head, hamlet, "header_change"},
        {stage, head, "header_change"},
        {hamlet, stage, "type_conflict"},
        {hamlet, ophelia, "role_conflict"},
        {hamlet, no_role, "role_conflict"},
        {head, other_head, "role_conflict"},
        {stage, stage_elsewhere, "equal"},
        {hamlet, hamlet, "equal"},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::_primary(c.x, c.y), c.primary) << c.x.kind << " / " << c.y.kind;
}

// ---- segments -----------------------------------------------------------------------------

TEST(PdfCompareSegments, EmptyAndBlankLines) {
    int calls = 0;
    const pc::Checkpoint checkpoint = [&calls] { ++calls; };
    // The second line is all white space, with a tab and the ideographic space U+3000 among it.
    // Neither line has a visible code point, so the empty facts are no fault and no segment is
    // made.
    const Lines lines = {{"L1", U"", 1}, {"L2", U" \t\u3000 ", 2}};
    EXPECT_TRUE(pc::segments(lines, Facts{}, Facts{}, checkpoint).empty());
    EXPECT_EQ(calls, 2);  // first tick, then the page change
}

TEST(PdfCompareSegments, UncoveredTextNamesThePieceStart) {
    // The uncovered piece starts with the white space at offset 2.
    const Lines lines = {{"L1", U"ab cd", 1}};
    // The line route ends at 2 and the paragraph route at 5, which cuts the line into 0 to 2 and 2
    // to 5. In the second piece "cd" has no cover in the line route. The message gives the piece's
    // start, 2, rather than 3, where the first letter is.
    const Facts line = Route().text("L1", 0, 2).f;
    const Facts para = Route().text("L1", 0, 5).f;
    try {
        pc::segments(lines, line, para);
        ADD_FAILURE() << "no fault";
    } catch (const pc::ComparatorFault& fault) {
        EXPECT_EQ(std::string(fault.what()), "line leaves L1:2 uncovered");
    }
    // The paragraph route's fault, where only it is at fault; with both at
    // fault, the line route's.
    try {
        pc::segments(lines, line, Facts{});
        ADD_FAILURE() << "no fault";
    } catch (const pc::ComparatorFault& fault) {
        EXPECT_EQ(std::string(fault.what()), "paragraph leaves L1:0 uncovered");
    }
    try {
        pc::segments(lines, Facts{}, Facts{});
        ADD_FAILURE() << "no fault";
    } catch (const pc::ComparatorFault& fault) {
        EXPECT_EQ(std::string(fault.what()), "line leaves L1:0 uncovered");
    }
}

TEST(PdfCompareSegments, BoundariesOutsideTheTextAreNoCuts) {
    const Lines lines = {{"L1", U"abc", 4}};
    // The entry runs from -3 to 10 on a text of three code points. Its ends are not used as cuts,
    // so one segment covers the whole line. The last position is inclusive: 0 to 2 are three code
    // points.
    const Facts line = Route().text("L1", -3, 10).f;
    const Facts para = Route().text("L1", 0, 3).f;
    const std::vector<Segment> found = pc::segments(lines, line, para);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].page, 4);
    EXPECT_EQ(found[0].first, 0);
    EXPECT_EQ(found[0].last, 2);
    EXPECT_EQ(found[0].code_points, 3);
    EXPECT_EQ(found[0].primary, "equal");
}

TEST(PdfCompareSegments, SideChangeSplitsLettersFromTheRest) {
    // The offsets are a 0, b 1, comma 2, space 3, and the two Chinese characters 4 and 5. White
    // space is never counted, so the middle piece covers only the comma: one code point and no
    // letter.
    const Lines lines = {{"L1", u("ab, 中文"), 1}};
    const Facts line = Route().role("o1", "HAMLET").speech("L1", 0, 6, "source", "o1", 1).f;
    const Facts para = Route().role("o1", "HAMLET").speech("L1", 0, 6, "target", "o1", 1).f;
    const std::vector<Segment> found = pc::segments(lines, line, para);
    // When the sides differ the piece is split into stretches of letters and of other characters,
    // so a change under punctuation can be weighed apart from one under letters. The comparison
    // later counts the two separately.
    ASSERT_EQ(found.size(), 3u);
    const std::vector<std::array<std::int64_t, 4>> expected = {{0, 1, 2, 2}, {2, 2, 1, 0}, {4, 5, 2, 2}};
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ((std::array<std::int64_t, 4>{found[i].first, found[i].last, found[i].code_points, found[i].letters}),
                  expected[i])
            << i;
        EXPECT_TRUE(found[i].side_changed);
        EXPECT_EQ(found[i].primary, "equal");
    }
    // On one side the piece stays whole.
    const std::vector<Segment> same = pc::segments(lines, line, line);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ((std::array<std::int64_t, 4>{same[0].first, same[0].last, same[0].code_points, same[0].letters}),
              (std::array<std::int64_t, 4>{0, 5, 5, 4}));
    EXPECT_FALSE(same[0].side_changed);
    // Both speeches: the turn and unit pairs are there even when equal.
    EXPECT_EQ(same[0].turn, (pc::TurnPair{"o1", "o1"}));
    EXPECT_EQ(same[0].unit, (pc::UnitPair{1, 1}));
}

TEST(PdfCompareSegments, PairsAndHintsByKind) {
    const Lines lines = {{"L1", U"abcdef", 1}};
    // The shared roles are copied into a new Route for each case, so no case sees the entries of
    // another.
    const Route roles = Route().role("o1", "HAMLET").role("o2", "OPHELIA");
    struct Case {
        const char* name;
        Facts line;
        Facts para;
        const char* primary;
        bool hint;
        bool paired;
    };
    // Turn and unit pairs are set only where both routes have dialogue, even when the roles
    // conflict. The hint flag needs more: the same role and different hints, where a missing hint
    // counts as different from "Prince". With different roles the conflict already says it, so the
    // flag stays false. Unit 1 against 2 alone leaves the primary difference at "equal".
    const std::vector<Case> cases = {
        {"header against speech", Route(roles).header("L1", 0, 6, "o1").f,
         Route(roles).speech("L1", 0, 6, "source", "o1", 1).f, "header_change", false, false},
        {"same role, other hint", Route(roles).speech("L1", 0, 6, "source", "o1", 1, "Prince").f,
         Route(roles).speech("L1", 0, 6, "source", "o1", 1).f, "equal", true, true},
        {"same role, same hint", Route(roles).speech("L1", 0, 6, "source", "o1", 1, "Prince").f,
         Route(roles).speech("L1", 0, 6, "source", "o1", 2, "Prince").f, "equal", false, true},
        {"other role, other hint", Route(roles).speech("L1", 0, 6, "source", "o1", 1, "Prince").f,
         Route(roles).speech("L1", 0, 6, "source", "o2", 1).f, "role_conflict", false, true},
        {"plain text gained as stage direction", Route(roles).text("L1", 0, 6).f,
         Route(roles).payload("L1", 0, 6, "stage_direction", "source").f, "gain_para", false, false},
        {"speech left as plain text", Route(roles).speech("L1", 0, 6, "source", "o1", 1).f,
         Route(roles).text("L1", 0, 6).f, "gain_line", false, false},
        {"plain text in both", Route(roles).text("L1", 0, 6).f, Route(roles).text("L1", 0, 6, "target").f, "equal",
         false, false},
    };
    for (const Case& c : cases) {
        const std::vector<Segment> found = pc::segments(lines, c.line, c.para);
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].primary, c.primary) << c.name;
        EXPECT_EQ(found[0].hint, c.hint) << c.name;
        EXPECT_EQ(found[0].turn.has_value(), c.paired) << c.name;
        EXPECT_EQ(found[0].unit.has_value(), c.paired) << c.name;
    }
    // A header has no side, so no side change.
    const std::vector<Segment> header = pc::segments(lines, cases[0].line, cases[0].para);
    EXPECT_FALSE(header[0].side_changed);
}

// The tight budget holds two segments. The third is charged, then found to be too much, and the
// charge is not taken back, so used ends at three times SEGMENT_BYTES although the call threw.
TEST(PdfCompareSegments, EachSegmentIsChargedBeforeItIsKept) {
    const Lines lines = {{"L1", u("ab, 中文"), 1}};
    const Facts line = Route().role("o1", "HAMLET").speech("L1", 0, 6, "source", "o1", 1).f;
    const Facts para = Route().role("o1", "HAMLET").speech("L1", 0, 6, "target", "o1", 1).f;
    pc::Work roomy;
    EXPECT_EQ(pc::segments(lines, line, para, nullptr, &roomy).size(), 3u);
    EXPECT_EQ(roomy.used, 3 * pc::SEGMENT_BYTES);
    pc::Work tight{2 * pc::SEGMENT_BYTES};
    EXPECT_THROW(pc::segments(lines, line, para, nullptr, &tight), pc::WorkLimit);
    EXPECT_EQ(tight.used, 3 * pc::SEGMENT_BYTES);
}

TEST(PdfCompareSegments, CheckpointFailurePassesThrough) {
    // A local type that does not derive from std::exception. It reaches the caller only if the
    // code between neither swallows it nor turns it into a fault.
    struct Stop {};
    const Lines lines = {{"L1", U"a", 1}};
    const Facts f = Route().text("L1", 0, 1).f;
    EXPECT_THROW(pc::segments(lines, f, f, [] { throw Stop{}; }), Stop);
}

// ---- route comparison ---------------------------------------------------------------------

TEST(PdfCompareRoutes, NothingToCompare) {
    // Without lines there are still complete results: both sides carry all seven keys with zero,
    // in a fixed order, and with 0 against 0 the lead falls to the paragraph route. Readers can
    // use at() on these maps without testing for an empty comparison first.
    int calls = 0;
    const Comparison c = pc::compare({}, Facts{}, Facts{}, pc::PARAMETERS, [&calls] { ++calls; });
    EXPECT_TRUE(c.counts.empty());
    EXPECT_EQ(c.attributed.at("line"), 0);
    EXPECT_EQ(c.attributed.at("paragraph"), 0);
    EXPECT_EQ(c.lead, "paragraph");
    EXPECT_TRUE(c.groups.empty());
    EXPECT_EQ(c.windows, 0);
    EXPECT_TRUE(c.peaks.empty());
    EXPECT_EQ(c.longest.at("newRole"), 0);
    EXPECT_EQ(c.longest.at("existingRole"), 0);
    for (const char* side : {"source", "target"}) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : c.sides.at(side)) {
            keys.push_back(key);
            EXPECT_EQ(value, 0);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"total", "conflict", "side", "header_change", "turn", "unit",
                                                  "hint"}));
    }
    EXPECT_EQ(calls, 2);  // around the sorting of the groups
    EXPECT_EQ(pc::classify(&c).state, "empty");
}

TEST(PdfCompareRoutes, CountsOfOnePlainSegment) {
    const Lines lines = {{"L1", U"abc", 1}};
    const Facts f = Route().text("L1", 0, 3).f;
    const Comparison c = pc::compare(lines, f, f);
    // Copied into a vector so that the order of the keys is compared as well as their numbers. The
    // merge, split and unit union entries are there even when they are zero.
    std::vector<std::pair<std::string, std::int64_t>> counts(c.counts.begin(), c.counts.end());
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::int64_t>>{{"total", 3},
                                                                         {"equal", 3},
                                                                         {"line:text", 3},
                                                                         {"paragraph:text", 3},
                                                                         {"turn_merge", 0},
                                                                         {"turn_split", 0},
                                                                         {"unit_merge", 0},
                                                                         {"unit_split", 0},
                                                                         {"unit_union", 0}}));
    EXPECT_EQ(c.lead, "paragraph");  // equal attribution
    EXPECT_EQ(c.windows, 1);
    // count gives the number tallied under the key, here 3 code points, and not whether the key
    // exists, as it would on a standard map.
    EXPECT_EQ(c.sides.at("source").count("total"), 3);
    EXPECT_EQ(c.sides.at("target").count("total"), 0);
}

TEST(PdfCompareRoutes, AdjacentLikeSegmentsFormOneGroup) {
    // Two speech entries of the line route meet paragraph plain text: two
    // segments with one key, one group.
    const Lines lines = {{"L1", U"ab cd", 3}, {"L2", U"ef", 3}, {"L3", U"gh", 4}};
    const Facts line = Route()
                           .role("o1", "HAMLET")
                           .speech("L1", 0, 2, "source", "o1", 1)
                           .speech("L1", 2, 5, "source", "o1", 1)
                           .speech("L2", 0, 2, "source", "o1", 1)
                           .speech("L3", 0, 2, "source", "o1", 1)
                           .f;
    const Facts para = Route().text("L1", 0, 5).text("L2", 0, 2).text("L3", 0, 2).f;
    const Comparison c = pc::compare(lines, line, para);
    EXPECT_EQ(c.lead, "line");
    // The segments are "ab", " cd", "ef" and "gh", numbered 0 to 3 across all lines. The first
    // three have one key and lie on page 3, so they join over the line break into 2 + 2 + 2 = 6
    // code points. "gh" is on page 4 and opens a group whose start is 3.
    ASSERT_EQ(c.groups.size(), 2u);  // a page change starts another group
    const pc::Group& g = c.groups[0];
    EXPECT_EQ(g.key.group_kind, "forward_gain");
    EXPECT_EQ(g.page, 3);
    EXPECT_EQ(g.first, (pc::Place{"L1", 0}));
    EXPECT_EQ(g.last, (pc::Place{"L2", 1}));
    EXPECT_EQ(g.start, 0);
    EXPECT_EQ(g.rank, 2);
    EXPECT_EQ(g.code_points, 6);
    EXPECT_EQ(c.groups[1].page, 4);
    EXPECT_EQ(c.groups[1].start, 3);
    EXPECT_EQ(c.gain_roles.at("line").count("HAMLET"), 8);
    // All 8 code points are one stretch: the page change that splits the groups does not interrupt
    // the longest gain.
    EXPECT_EQ(c.longest.at("newRole"), 8);  // the paragraph route never has HAMLET
    EXPECT_EQ(c.longest.at("existingRole"), 0);
}

TEST(PdfCompareRoutes, ASegmentWithoutKeyEndsTheGroupRun) {
    const Lines lines = {{"L1", U"abcdef", 1}};
    const Facts line = Route()
                           .role("o1", "HAMLET")
                           .speech("L1", 0, 2, "source", "o1", 1)
                           .text("L1", 2, 4)
                           .speech("L1", 4, 6, "source", "o1", 1)
                           .f;
    const Facts para = Route().text("L1", 0, 6).f;
    const Comparison c = pc::compare(lines, line, para);
    // The middle piece is text on both routes, so it has no difference and no key, but it still
    // takes index 1. The pieces around it have equal keys and are kept apart, with starts 0 and 2.
    // Joining them would report "cd" as part of the difference.
    ASSERT_EQ(c.groups.size(), 2u);
    EXPECT_EQ(c.groups[0].start, 0);
    EXPECT_EQ(c.groups[1].start, 2);
    EXPECT_EQ(c.groups[0].key, c.groups[1].key);
}

TEST(PdfCompareRoutes, GroupsBySeverityThenSizeThenPosition) {
    // One line per page keeps the four differences apart, so each start equals the index of its
    // line. L1 is gained by the line route, L3 by the paragraph route, and L2 and L4 have
    // conflicting roles.
    const Lines lines = {{"L1", U"aaaa", 1}, {"L2", U"bb", 2}, {"L3", U"cccc", 3}, {"L4", U"ddd", 4}};
    const Facts line = Route()
                           .role("o1", "HAMLET")
                           .role("o2", "OPHELIA")
                           .speech("L1", 0, 4, "source", "o1", 1)
                           .speech("L2", 0, 2, "source", "o1", 1)
                           .text("L3", 0, 4)
                           .speech("L4", 0, 3, "source", "o1", 1)
                           .f;
    const Facts para = Route()
                           .role("o1", "HAMLET")
                           .role("o2", "OPHELIA")
                           .text("L1", 0, 4)
                           .speech("L2", 0, 2, "source", "o2", 5)
                           .speech("L3", 0, 4, "source", "o1", 6)
                           .speech("L4", 0, 3, "source", "o2", 7)
                           .f;
    const Comparison c = pc::compare(lines, line, para);
    std::vector<std::pair<std::string, std::int64_t>> order;
    for (const pc::Group& g : c.groups) order.emplace_back(g.key.group_kind, g.start);
    // The lead is the paragraph route (9 attributed against 9).
    EXPECT_EQ(c.lead, "paragraph");
    // Both role conflicts come first, although each is smaller than the gains; between them 3 code
    // points go before 2. The gains have 4 each. Since the lead is the paragraph route, its own
    // gain on L3 is the forward one and that of the line route on L1 the reverse one.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"role_conflict", 3}, {"role_conflict", 1}, {"reverse_gain", 0}, {"forward_gain", 2}}));
}

TEST(PdfCompareRoutes, SideTurnAndUnitRisks) {
    // L1: one line-route speech split into two paragraph speeches (a turn
    // split and a unit split); L2: a side change over punctuation only;
    // L3: two line-route units merged into one paragraph unit.
    const Lines lines = {{"L1", U"abcd", 1}, {"L2", U"!?", 1}, {"L3", U"efgh", 2}};
    const Facts line = Route()
                           .role("o1", "HAMLET")
                           .role("o2", "HAMLET")
                           .role("o3", "HAMLET")
                           .speech("L1", 0, 4, "source", "o1", 1)
                           .speech("L2", 0, 2, "source", "o1", 1)
                           .speech("L3", 0, 2, "target", "o3", 2)
                           .speech("L3", 2, 4, "target", "o3", 3)
                           .f;
    const Facts para = Route()
                           .role("o1", "HAMLET")
                           .role("o2", "HAMLET")
                           .role("o3", "HAMLET")
                           .speech("L1", 0, 2, "source", "o1", 1)
                           .speech("L1", 2, 4, "source", "o2", 2)
                           .speech("L2", 0, 2, "target", "o1", 1)
                           .speech("L3", 0, 4, "target", "o3", 4)
                           .f;
    const Comparison c = pc::compare(lines, line, para);
    const auto& k = c.counts;
    EXPECT_EQ(k.count("side_changed"), 2);
    EXPECT_EQ(k.count("side_letterless"), 2);
    // L2 is "!?" and changes from source to target. Its 2 code points count as changed, but as
    // letterless ones.
    EXPECT_EQ(k.count("side_letter"), 0);
    EXPECT_EQ(c.sides.at("source").at("side"), 0);  // punctuation is no side risk
    // The turn (o1, o1) meets o2 as well: split. Units: 1 meets 1 and 2
    // (split), 2 and 3 meet 4 (merged).
    EXPECT_EQ(k.count("turn_split"), 6);
    EXPECT_EQ(k.count("turn_merge"), 0);
    EXPECT_EQ(k.count("turn_union"), 6);
    EXPECT_EQ(k.count("unit_split"), 6);
    EXPECT_EQ(k.count("unit_merge"), 4);
    // The 6 split and 4 merged code points do not overlap, so the union is their sum. A segment
    // that is both would be counted once.
    EXPECT_EQ(k.count("unit_union"), 10);
    // A split turn is a risk, a split unit alone is not.
    EXPECT_EQ(c.sides.at("source").at("turn"), 6);
    EXPECT_EQ(c.sides.at("source").at("unit"), 0);
    EXPECT_EQ(c.sides.at("target").at("unit"), 4);
    EXPECT_EQ(c.sides.at("target").at("turn"), 2);  // the punctuation of L2 counted on both sides
    // Source has the 4 code points of L1 and the 2 of L2 as the line route sees it. Target has the
    // 4 of L3 and the same 2 of L2 as the paragraph route sees it. The two totals therefore add up
    // to 12 for a text of 10.
    EXPECT_EQ(c.sides.at("source").at("total"), 6);
    EXPECT_EQ(c.sides.at("target").at("total"), 6);
    ASSERT_TRUE(c.peaks.contains("unit"));
    // A peak holds the code points at risk, the size of the window and its first and last page.
    // The 4 merged code points of L3 are set against all 10 on pages 1 and 2.
    EXPECT_EQ(c.peaks.at("unit"), (pc::Peak{4, 10, 1, 2}));  // one window for the whole short file
}

TEST(PdfCompareRoutes, RisksWithoutSideCountForTheirPage) {
    const Lines lines = {{"L1", U"abc", 5}};
    // Both routes have a header with the same occurrence, but it stands for HAMLET in one and
    // OPHELIA in the other. Roles are compared by name, so the equal id does not hide the
    // conflict.
    const Facts line = Route().role("o1", "HAMLET").header("L1", 0, 3, "o1").f;
    const Facts para = Route().role("o1", "OPHELIA").header("L1", 0, 3, "o1").f;
    const Comparison c = pc::compare(lines, line, para);
    EXPECT_EQ(c.counts.count("role_conflict"), 3);
    EXPECT_EQ(c.sides.at("source").at("total"), 0);
    EXPECT_EQ(c.sides.at("source").at("conflict"), 0);
    // No side has any code points, yet the peak still finds 3 of 3 on page 5. The windows are
    // built from all code points of a page, not from the totals of the sides.
    EXPECT_EQ(c.peaks.at("conflict"), (pc::Peak{3, 3, 5, 5}));
    EXPECT_EQ(c.role_cp.at("line").count("HAMLET"), 3);
    EXPECT_EQ(c.role_cp.at("paragraph").count("OPHELIA"), 3);
}

TEST(PdfCompareRoutes, PeakIsTheDensestWindowAndTheLowerOnATie) {
    // Windows of at least 200 code points: pages 1-2, 3, 4. Hints differ on
    // 20 of 200 in the first window and 20 of 200 in the third.
    Lines lines;
    Route line;
    Route para;
    line.role("o1", "HAMLET");
    para.role("o1", "HAMLET");
    // Adds the same speech to both routes, with the same role, side and unit. Only the line route
    // can get a hint, so the hint is the sole difference there can be.
    auto add = [&](const std::string& id, std::int64_t page, std::int64_t n, bool hinted) {
        lines.push_back({id, std::u32string(static_cast<std::size_t>(n), U'x'), page});
        line.speech(id, 0, n, "source", "o1", 1, hinted ? std::optional<std::string>("Prince") : std::nullopt);
        para.speech(id, 0, n, "source", "o1", 1);
    };
    add("L1", 1, 180, false);
    add("L2", 2, 20, true);
    add("L3", 3, 200, false);
    add("L4", 4, 180, false);
    add("L5", 4, 20, true);
    const Comparison c = pc::compare(lines, line.f, para.f);
    EXPECT_EQ(c.windows, 3);
    // Pages 1 and 2 fill the first window with 180 + 20, page 3 is one by itself, and page 4 holds
    // 180 + 20 again. First and third both have 20 of 200, and the earlier pages win.
    EXPECT_EQ(c.peaks.at("hint"), (pc::Peak{20, 200, 1, 2}));
    EXPECT_EQ(c.counts.count("hint_diff"), 40);
}

TEST(PdfCompareRoutes, StageGainsStayOutOfRoleGains) {
    const Lines lines = {{"L1", U"abcd", 1}};
    const Facts line = Route().text("L1", 0, 4).f;
    const Facts para = Route().payload("L1", 0, 4, "stage_direction", "source").f;
    const Comparison c = pc::compare(lines, line, para);
    // The paragraph route gains 4 code points that belong to no role. They count as attributed,
    // and so help to decide the lead, but enter neither the gains by role nor the longest stretch.
    EXPECT_EQ(c.gain_stage.count("paragraph"), 4);
    EXPECT_TRUE(c.gain_roles.at("paragraph").empty());
    EXPECT_EQ(c.longest.at("newRole"), 0);
    EXPECT_EQ(c.attributed.at("paragraph"), 4);
    EXPECT_EQ(c.attributed.at("line"), 0);
}

TEST(PdfCompareRoutes, LongestGainSeparatesNewAndExistingRoles) {
    const Lines lines = {{"L1", U"aaaaa", 1}, {"L2", U"bbb", 1}, {"L3", U"cc", 1}};
    // HAMLET speaks on L3 in the line route, which makes him an existing role even though his gain
    // is on L2. GHOST never occurs in that route and is new.
    const Facts line = Route().role("o1", "HAMLET").text("L1", 0, 5).text("L2", 0, 3).speech("L3", 0, 2, "source",
                                                                                                  "o1", 1).f;
    const Facts para = Route()
                           .role("o1", "HAMLET")
                           .role("o2", "GHOST")
                           .speech("L1", 0, 5, "source", "o2", 1)
                           .speech("L2", 0, 3, "source", "o1", 2)
                           .speech("L3", 0, 2, "source", "o1", 2)
                           .f;
    const Comparison c = pc::compare(lines, line, para);
    EXPECT_EQ(c.lead, "paragraph");
    // The gains on L1 and L2 touch, but they are of different roles and are not added up to 8: 5
    // for GHOST and 3 for HAMLET. L3 has the same speaker on both routes and is no gain.
    EXPECT_EQ(c.longest.at("newRole"), 5);
    EXPECT_EQ(c.longest.at("existingRole"), 3);
    EXPECT_EQ(pc::new_role_gain(c), 5);
}

TEST(PdfCompareRoutes, GroupCapAndCharges) {
    // Every line on a page of its own makes a group of its own.
    const std::int64_t cap = pc::MAX_GROUPS;
    Lines lines;
    Route line;
    Route para;
    line.role("o1", "HAMLET");
    lines.reserve(static_cast<std::size_t>(cap + 2));
    // The loop includes cap, so there are cap + 1 lines on the pages 0 to cap - 1. That gives
    // exactly cap groups, the largest number still accepted, while one segment more than that is
    // charged.
    for (std::int64_t i = 0; i <= cap; ++i) {
        const std::string id = "L" + std::to_string(i);
        // The last line shares the page before it and extends that group.
        lines.push_back({id, U"a", i == cap ? cap - 1 : i});
        line.speech(id, 0, 1, "source", "o1", 1);
        para.text(id, 0, 1);
    }
    pc::Work work;
    const Comparison c = pc::compare(lines, line.f, para.f, pc::PARAMETERS, nullptr, &work);
    EXPECT_EQ(static_cast<std::int64_t>(c.groups.size()), cap);
    EXPECT_EQ(work.used, (cap + 1) * pc::SEGMENT_BYTES + cap * pc::GROUP_WORK_BYTES);
    // A page not used before opens group cap + 1. The fresh Work below keeps the charges of the
    // accepted run out of the second sum.
    lines.push_back({"extra", U"a", cap + 5});
    line.speech("extra", 0, 1, "source", "o1", 1);
    para.text("extra", 0, 1);
    pc::Work again;
    try {
        pc::compare(lines, line.f, para.f, pc::PARAMETERS, nullptr, &again);
        ADD_FAILURE() << "no limit";
    } catch (const pc::WorkLimit& limit) {
        EXPECT_EQ(std::string(limit.what()), "more than 200000 groups");
    }
    // The refused group was not charged.
    EXPECT_EQ(again.used, (cap + 2) * pc::SEGMENT_BYTES + cap * pc::GROUP_WORK_BYTES);
}

TEST(PdfCompareRoutes, GroupChargeBeyondTheBudget) {
    const Lines lines = {{"L1", U"a", 1}, {"L2", U"b", 2}};
    const Facts line = Route().role("o1", "HAMLET").speech("L1", 0, 1, "source", "o1", 1).speech("L2", 0, 1,
                                                                                                  "source", "o1", 1).f;
    const Facts para = Route().text("L1", 0, 1).text("L2", 0, 1).f;
    // Enough for both segments and one group. The pages differ, so a second group is needed. Its
    // charge is added before the limit is tested and stays in used after the throw.
    pc::Work work{2 * pc::SEGMENT_BYTES + pc::GROUP_WORK_BYTES};
    EXPECT_THROW(pc::compare(lines, line, para, pc::PARAMETERS, nullptr, &work), pc::WorkLimit);
    EXPECT_EQ(work.used, 2 * pc::SEGMENT_BYTES + 2 * pc::GROUP_WORK_BYTES);
}

// ---- attribution and speeches ---------------------------------------------------------------

TEST(PdfCompareAttribution, Table) {
    struct Case {
        const char* name;
        Lines lines;
        Facts result;
        std::pair<std::int64_t, std::int64_t> expected;
    };
    const std::vector<Case> cases = {
        {"no lines", {}, Facts{}, {0, 0}},
        {"empty and blank lines need no entries", {{"L1", U"", 1}, {"L2", U"  ", 1}}, Facts{}, {0, 0}},
        {"stage direction", {{"L1", U"ab cd", 1}}, Route().payload("L1", 0, 5, "stage_direction", "source").f,
         {4, 4}},
        {"plain text", {{"L1", U"ab cd", 1}}, Route().text("L1", 0, 5).f, {0, 4}},
        {"boundaries beyond the text", {{"L1", U"ab cd", 1}}, Route().text("L1", -2, 9).f, {0, 4}},
        {"header, speech and text",
         {{"L1", U"A: hi there", 1}, {"L2", U"(bows)", 2}},
         Route()
             .role("o1", "A")
             .header("L1", 0, 2, "o1")
             .speech("L1", 2, 11, "source", "o1", 1)
             .text("L2", 0, 6)
             .f,
         {9, 15}},
        {"white space inside layout is no fault",
         {{"L1", U"ab  ", 1}},
         [] {
             Facts f = Route().text("L1", 0, 2).f;
             // Route has no method for layout, so the entry is added by hand. It covers only the
             // two trailing spaces, which are not counted. Layout below a visible code point is a
             // fault, as the line states above show.
             f.entries["L1"].push_back(Entry{2, 4, "layout", std::nullopt, std::nullopt});
             return f;
         }(),
         {0, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(pc::attributed_of(c.lines, c.result), c.expected) << c.name;
}

TEST(PdfCompareAttribution, FaultsAreTheLineRoutes) {
    const Lines lines = {{"L1", U"ab", 1}};
    try {
        pc::attributed_of(lines, Facts{});
        ADD_FAILURE() << "no fault";
    } catch (const pc::ComparatorFault& fault) {
        // attributed_of receives one result and no route name, and reports its faults as those of
        // the line route. A caller that passes other facts gets the word "line" as well.
        EXPECT_EQ(std::string(fault.what()), "line leaves L1:0 uncovered");
    }
    int calls = 0;
    // None of these lines has text, so no entry is needed, but the pages are still followed. Line
    // L2 stays on page 1 and adds no call.
    const Lines pages = {{"L1", U"", 1}, {"L2", U"", 1}, {"L3", U"", 2}};
    EXPECT_EQ(pc::attributed_of(pages, Facts{}, [&calls] { ++calls; }), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(calls, 2);  // the first line and the change to page 2, empty lines included
}

TEST(PdfCompareSpeeches, DistinctOwnersAndRolesPerSide) {
    const std::vector<std::string> sides = {"source", "target"};
    // A side without any speech is not left out but has both numbers at zero, so callers can read
    // each side they asked for.
    const pc::SpeechCounts none = pc::speech_counts(Facts{}, sides);
    ASSERT_EQ(none.size(), 2u);
    for (const std::string& side : sides) {
        EXPECT_EQ(none.at(side).at("speeches"), 0);
        EXPECT_EQ(none.at(side).at("roles"), 0);
    }
    // Speeches are counted by owner, not by number: o1 speaks as 1 and as 3 and counts once, which
    // with o2 makes 2 for source. Both owners are HAMLET, so there is one role.
    const Facts f = Route()
                        .role("o1", "HAMLET")
                        .role("o2", "HAMLET")
                        .role("o3", "OPHELIA")
                        .speech("L1", 0, 2, "source", "o1", 1)
                        .speech("L2", 0, 2, "source", "o2", 2)
                        .speech("L3", 0, 2, "source", "o1", 3)
                        .speech("L3", 2, 4, "target", "o3", 4)
                        .speech("L4", 0, 2, "elsewhere", "o3", 5)
                        .text("L5", 0, 2, "target")
                        .f;
    // The repeated "target" is counted once, and the result keeps the order in which the sides
    // were first named. The run on "elsewhere" is dropped because nobody asked for that side, and
    // the target text on L5 has no owner to count.
    const pc::SpeechCounts counts = pc::speech_counts(f, {"target", "source", "target"});
    std::vector<std::string> order;
    for (const auto& [side, counted] : counts) order.push_back(side);
    EXPECT_EQ(order, (std::vector<std::string>{"target", "source"}));
    EXPECT_EQ(counts.at("source").at("speeches"), 2);
    EXPECT_EQ(counts.at("source").at("roles"), 1);
    EXPECT_EQ(counts.at("target").at("speeches"), 1);
    EXPECT_EQ(counts.at("target").at("roles"), 1);
}

}  // namespace
