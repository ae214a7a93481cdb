// Row checks, boundary records and the guarded merge groups of one
// candidate group.
#include "app/leafmill/pdf/same_line_merge.h"

#include "geometric_rows_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::same_line_merge;
namespace gr = leafmill::pdf::geometric_rows;
using leafmill::pdf::testing::doc_page;
using leafmill::pdf::testing::make_line;
using leafmill::pdf::testing::v4span;

namespace {

using SpanPtr = std::shared_ptr<const PdfSpan>;
using LinePtr = std::shared_ptr<const PdfLine>;

// Both ends are included. When `first` is greater than `last` the loop never runs and the result
// is empty, which is how the row checks below get a span without glyph numbers from 1 and 0.
std::vector<std::int64_t> glyphs(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t g = first; g <= last; ++g) out.push_back(g);
    return out;
}

// The box is fixed at y 0 to 10, so two spans built here can differ in position along x alone. A
// test that needs another height on the page builds its span with v4span or moves a copy.
SpanPtr sp(const std::string& id, double x0, double x1, std::int64_t first, std::int64_t last,
           std::u32string text = U"word", std::string provenance = "native_text") {
    return v4span({.id = id, .text = std::move(text), .box = BBox(x0, 0, x1, 10), .ordinals = glyphs(first, last),
                   .provenance = std::move(provenance)});
}

// The single span takes the line's id with "-s" appended. Expectations further down rely on this,
// for example "l0-s" as the left span of a record.
LinePtr line(const std::string& id, double x0, double x1, std::int64_t first, std::int64_t last,
             std::u32string text = U"word") {
    return make_line(id, {sp(id + "-s", x0, x1, first, last, std::move(text))});
}

// --- row checks ---------------------------------------------------------------

TEST(MergeRowChecks, DrawingOrderRunsFromEachLineToTheNext) {
    // With no line or one line there is no step between neighbours to fail.
    EXPECT_TRUE(row_checks({}));
    EXPECT_TRUE(row_checks({line("a", 0, 20, 10, 14)}));
    // Line a ends with glyph 14 and b begins with 15, so the numbers run on. Starting b at 16 in
    // the next check leaves glyph 15 belonging to neither line, and that alone turns the answer.
    EXPECT_TRUE(row_checks({line("a", 0, 20, 10, 14), line("b", 22, 40, 15, 20)}));
    EXPECT_FALSE(row_checks({line("a", 0, 20, 10, 14), line("b", 22, 40, 16, 20)})) << "a glyph drawn between";
    // The boxes are in order, but the step from the left line to the right one goes from glyph 10
    // to glyph 1 instead of 11.
    EXPECT_FALSE(row_checks({line("a", 0, 20, 6, 10), line("b", 22, 40, 1, 5)})) << "drawn right to left";
    EXPECT_TRUE(row_checks({line("b", 22, 40, 15, 20), line("a", 0, 20, 10, 14)})) << "sorted by left edge";
}

TEST(MergeRowChecks, EqualLeftEdgesKeepTheirInputOrder) {
    // Both lines start at x 0; the first given must come first in glyph order.
    const auto a = line("a", 0, 20, 10, 14);
    // b is narrower than a and has a later id, so ordering ties by width or id would give both
    // calls below the same answer. Keeping the input order makes the reversed call step from glyph
    // 20 back to 10, which must fail.
    const auto b = line("b", 0, 5, 15, 20);
    EXPECT_TRUE(row_checks({a, b}));
    EXPECT_FALSE(row_checks({b, a}));
}

TEST(MergeRowChecks, SpansAndLimits) {
    // Builds n spans, 1 wide and with one glyph apiece, that touch and count upwards. Passing
    // `first` and `x` as the previous line's end continues both sequences, so the span count is
    // what decides the checks below.
    auto many = [](const std::string& id, std::int64_t n, std::int64_t first, double x) {
        std::vector<SpanPtr> spans;
        for (std::int64_t i = 0; i < n; ++i)
            spans.push_back(sp(id + std::to_string(i), x + static_cast<double>(i), x + static_cast<double>(i + 1),
                               first + i, first + i, U"x"));
        return make_line(id, spans);
    };
    // One line may hold 256 spans, and the 257th refuses the row.
    EXPECT_TRUE(row_checks({many("a", 256, 0, 0)}));
    EXPECT_FALSE(row_checks({many("a", 257, 0, 0)}));
    // The row as a whole has its own limit: 256 and 256 make 512 and pass, while one more span in
    // a third line makes 513 and fails although no line exceeds 256.
    EXPECT_TRUE(row_checks({many("a", 256, 0, 0), many("b", 256, 256, 256)}));
    EXPECT_FALSE(row_checks({many("a", 256, 0, 0), many("b", 256, 256, 256), many("c", 1, 512, 512)}));

    // Glyph 5 follows a's last glyph 4 and the box starts where a ends, so order and position are
    // in place. What differs is a blank span whose provenance is "layout_separator" instead of
    // "native_text".
    const auto separators = make_line("s", {sp("s0", 20, 22, 5, 5, U" ", "layout_separator")});
    EXPECT_FALSE(row_checks({line("a", 0, 20, 0, 4), separators}));
    // The line itself has a box that would fit the row. The missing box of its span is enough to
    // refuse it.
    const auto unboxed = make_line("u", {v4span({.id = "u0", .box = std::nullopt, .ordinals = {5}})}, "horizontal",
                                   BBox(20, 0, 30, 10));
    EXPECT_FALSE(row_checks({line("a", 0, 20, 0, 4), unboxed}));
    // The range from 1 to 0 is empty, so this span has a box but no glyph number to compare with
    // its neighbour.
    const auto unnumbered = make_line("n", {sp("n0", 20, 30, 1, 0)});
    EXPECT_FALSE(row_checks({line("a", 0, 20, 0, 4), unnumbered}));
    // Another row, and pieces reaching past their neighbours.
    const auto high = make_line("h", {v4span({.id = "h0", .box = BBox(22, 20, 40, 30), .ordinals = glyphs(5, 8)})});
    EXPECT_FALSE(row_checks({line("a", 0, 20, 0, 4), high}));
    // Glyphs 0 to 4, 5 and 6 to 8 run on and the left edges 0, 10 and 15 ascend, so the boxes
    // cause the refusal: a reaches x 20, beyond b's end at 12 and over c's start at 15.
    EXPECT_FALSE(row_checks({line("a", 0, 20, 0, 4), line("b", 10, 12, 5, 5), line("c", 15, 30, 6, 8)}));
}

// --- records and groups ---------------------------------------------------------

// Content lines on the baseline y 2, boxes 0 to 10, em 10; a page-wide row
// above at baseline 16 crosses every gap unless `channel` is false.
struct Fixture {
    std::vector<LinePtr> lines;
    std::vector<BBox> images;
    std::vector<ColumnGutter> gutters;
    bool channel = true;
    // Goes up when the code under test asks for the geometric rows, so a test can tell whether and
    // how often they were requested.
    int raw_calls = 0;
    std::shared_ptr<const GeometricRows> rows = std::make_shared<const GeometricRows>(
        GeometricRows{{}, 0, gr::AllowanceCounts{0, 0, 0}, {}, {}, 0, {}});
    // The supplier hands out whatever `rows` holds at the moment of the call. A test may therefore
    // replace it or set it to null after building the fixture.
    Raw raw{[this] {
        ++raw_calls;
        return rows;
    }};

    // The page is built from the current fields on each call, so lines, images, gutters and
    // `channel` must be set before it.
    Page state() {
        // The row above is appended behind the content lines. Their indexes therefore count from 0
        // with or without it, as the candidates and member lists expect.
        std::vector<LinePtr> all = lines;
        if (channel)
            all.push_back(make_line("above", {v4span({.id = "above-s", .text = U"text above", .box = BBox(0, 14, 400, 24),
                                                      .ordinals = {900}})}));
        return page_state(doc_page(0, {all}, images), {}, gutters);
    }
};

// Lines left to right: the first starting at 0, each `gaps[i]` after the
// previous one's right edge, 20 wide, glyphs consecutive.
Fixture row_of(const std::vector<double>& gaps, std::u32string first_text = U"word") {
    // With gaps {3} the result is l0 at x 0 to 20 with glyphs 0 to 3, and l1 at 23 to 43 with
    // glyphs 4 to 7. `first_text` goes to l0 alone, since the label rule looks at the start of a
    // run.
    Fixture f;
    double x = 0;
    std::int64_t g = 0;
    f.lines.push_back(line("l0", x, x + 20, g, g + 3, first_text));
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        // The step goes from left edge to left edge, hence the width of 20 plus the gap. Gaps {7,
        // 7, 8} put the lines at 0, 27, 54 and 82.
        x += 20 + gaps[i];
        g += 4;
        f.lines.push_back(line("l" + std::to_string(i + 1), x, x + 20, g, g + 3));
    }
    return f;
}

// Builds a candidate by hand from two line indexes, so the guards can be tried without the search
// that would propose it. `whitespace` holds the indexes of blank lines lying between the two.
// Giving `negative` also fills the keys with the two span ids.
Candidate candidate(const Page& st, std::int64_t left, std::int64_t right, std::vector<std::int64_t> whitespace = {},
                    std::optional<std::string> negative = std::nullopt) {
    // The boundary lies between the last span of the left line and the first span of the right
    // one. Both need a box, because the gap is read from their edges and comes out negative when
    // they overlap.
    const auto& a = st.lines[static_cast<std::size_t>(left)]->spans.back();
    const auto& b = st.lines[static_cast<std::size_t>(right)]->spans.front();
    std::vector<std::string> keys;
    if (negative) keys = {a->id, b->id};
    return Candidate{left,           right, std::move(whitespace), a, b, b->bbox->x0 - a->bbox->x1, 10, 10, 10,
                     "same_resource", negative, keys};
}

// Pairs direct neighbours, so n lines give n - 1 candidates and fewer than two lines give none.
// Rows with a blank line in between need candidates written out by hand, because the pair has to
// skip it.
std::vector<Candidate> chain(const Page& st, std::int64_t n) {
    std::vector<Candidate> out;
    for (std::int64_t i = 0; i + 1 < n; ++i) out.push_back(candidate(st, i, i + 1));
    return out;
}

// Offers all content lines of the fixture as one candidate group. The row above is part of the
// page but not of the members, since the count comes from `f.lines`.
std::vector<MergeGroup> guard(Fixture& f) {
    Page st = f.state();
    const auto n = static_cast<std::int64_t>(f.lines.size());
    std::vector<std::int64_t> members;
    for (std::int64_t i = 0; i < n; ++i) members.push_back(i);
    return guarded_groups(st, f.raw, members, chain(st, n));
}

// Reduces a group to its guard names in boundary order, so that a whole run can be compared at
// once.
std::vector<std::string> guards(const MergeGroup& g) {
    std::vector<std::string> out;
    for (const auto& r : g.boundaries) out.push_back(r.guard);
    return out;
}

TEST(MergeRecords, ReplacedRejections) {
    struct Case {
        const char* name;
        double gap_height;  // gap in candidate heights (10)
        std::optional<std::string> negative;
        std::vector<std::string> replaced;
    };
    // The limits are inclusive: a gap of 0.1 heights replaces nothing and 0.75 does not yet add
    // the gutter rejection. An overlap counts only when a branch is named, and among the overlaps
    // of 0.2 heights it is "allowance" that adds the overprint rejection.
    const std::vector<Case> cases = {
        {"small gap", 0.05, std::nullopt, {}},
        {"exactly the join gap", 0.1, std::nullopt, {}},
        {"beyond the join gap", 0.2, std::nullopt, {"line:cross_line_gap", "geometric:row_seam"}},
        {"exactly the native gap", 0.75, std::nullopt, {"line:cross_line_gap", "geometric:row_seam"}},
        {"beyond the native gap", 0.8, std::nullopt,
         {"line:cross_line_gap", "geometric:row_seam", "geometric:gutter"}},
        {"tolerated overlap", -0.05, "tolerance", {"line:negative_gap"}},
        {"overprint by allowance", -0.2, "allowance", {"line:negative_gap", "geometric:overprint"}},
        {"a mark overlapping", -0.2, "mark", {"line:negative_gap"}},
        {"exactly the overlap limit", -0.1, "numeric_touch", {"line:negative_gap"}},
        {"zero with a branch", 0, "mark", {}},
        {"overlap without a branch", -0.2, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        Fixture f = row_of({10});
        Page st = f.state();
        Candidate cand = candidate(st, 0, 1, {}, c.negative);
        // The lines stay 10 apart on the page while the candidate's gap is overwritten, so 0.2
        // heights becomes 2. The expected lists hold only if record() goes by the candidate's gap
        // and does not measure the boxes again.
        cand.gap = c.gap_height * 10;
        // The guard is the same for every case, even for a gap of 8, so the list of replaced
        // rejections has to follow from the gap and the branch.
        const auto r = record(st, {"l0", "l1"}, cand, GUARD_BELOW, std::nullopt, false, 0, {});
        EXPECT_EQ(r.replaced, c.replaced) << c.name;
    }
}

TEST(MergeRecords, Fields) {
    Fixture f = row_of({3});
    // The blank line lies inside the gap from 20 to 23. Inserting it moves l1 to index 2, which is
    // why the candidate joins 0 and 2 and names 1 as whitespace.
    f.lines.insert(f.lines.begin() + 1, make_line("ws", {sp("ws-s", 20.5, 21, 4, 4, U" ")}));
    Page st = f.state();
    Candidate c = candidate(st, 0, 2, {1});
    // Moved away from the common 10 so that a mix-up with the heights would show: em and size must
    // read 12 below while both heights stay 10.
    c.em = 12;
    const std::vector<std::pair<std::string, std::string>> words = {{"x", "y"}};
    // Written by hand and not searched for on the page. record() is expected to hand it on
    // unchanged.
    const Channel ch{16.0, std::nullopt, {"above-s"}};
    const auto channelled = record(st, {"l0", "ws", "l1"}, c, GUARD_CHANNEL, ch, false, 2, words);
    EXPECT_EQ(channelled.revision, "pdf-same-line-merge-v1");
    EXPECT_EQ(channelled.page_index, 0);
    EXPECT_EQ(channelled.left_line, "l0");
    EXPECT_EQ(channelled.right_line, "l1");
    EXPECT_EQ(channelled.whitespace_lines, (std::vector<std::string>{"ws"}));
    EXPECT_EQ(channelled.chain(), (std::vector<std::string>{"l0", "ws", "l1"}));
    EXPECT_EQ(channelled.left_span, "l0-s");
    EXPECT_EQ(channelled.right_span, "l1-s");
    // The two glyphs facing each other across the boundary: the last of l0's 0 to 3 and the first
    // of l1's 4 to 7.
    EXPECT_EQ(channelled.left_glyph, 3);
    EXPECT_EQ(channelled.right_glyph, 4);
    EXPECT_EQ(channelled.em, 12);
    EXPECT_EQ(channelled.size, 12);
    EXPECT_EQ(channelled.baselines, (std::pair<double, double>{2, 2}));
    EXPECT_EQ(channelled.heights, (std::pair<double, double>{10, 10}));
    ASSERT_TRUE(channelled.fonts.first.has_value());
    EXPECT_EQ(channelled.fonts.first, (gr::FontResourceId{std::pair<std::int64_t, std::int64_t>{7, 0}}));
    EXPECT_EQ(channelled.font_name, "Serif");
    EXPECT_EQ(channelled.shears, (std::pair<double, double>{0, 0}));
    EXPECT_EQ(channelled.channel, ch);
    EXPECT_EQ(channelled.gutters_checked, 2);
    EXPECT_TRUE(channelled.justified.empty()) << "only a justified channel keeps the word gaps";
    // Same arguments except for the guard, so the guard alone decides whether the word gaps are
    // stored.
    EXPECT_EQ(record(st, {"l0", "ws", "l1"}, c, GUARD_JUSTIFIED_CHANNEL, ch, false, 2, words).justified, words);
}

TEST(MergeGroups, BelowTheGuardGapNeedsNoChannel) {
    Fixture f = row_of({3}, U"Name:");
    // Without the row above nothing crosses the gap. A gap of 3, or 0.3 em, must pass all the
    // same.
    f.channel = false;
    const auto groups = guard(f);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].lines, (std::vector<std::string>{"l0", "l1"}));
    ASSERT_EQ(groups[0].boundaries.size(), 1u);
    const auto& r = groups[0].boundaries[0];
    EXPECT_EQ(r.guard, "below_guard");
    EXPECT_FALSE(r.channel.has_value());
    EXPECT_FALSE(r.label) << "even when the first line reads as a label";
    EXPECT_EQ(r.group, groups[0].lines);
    EXPECT_TRUE(groups[0].recovered);
}

TEST(MergeGroups, ChannelGuards) {
    struct Case {
        const char* name;
        std::vector<double> gaps;
        std::u32string first;
        bool channel;
        std::vector<std::vector<std::string>> guards;
    };
    // An outer list entry stands for one group, so {} means that no two lines stayed joined. With
    // an em of 10, a gap of 5 needs a channel, and beyond 7.5 the boundary must also follow a
    // label or match the word gaps. For {7, 7, 8} the median is 7 and the limit 1.15 * 7 = 8.05,
    // so 8 passes and 8.1 is cut off, leaving the first two boundaries.
    const std::vector<Case> cases = {
        {"half an em needs a channel", {5}, U"word", false, {}},
        {"half an em with a channel", {5}, U"word", true, {{"channel"}}},
        {"exactly the native gap", {7.5}, U"word", true, {{"channel"}}},
        {"wider, without word gaps enough", {7.6}, U"word", true, {}},
        {"a label's first boundary", {12}, U"Name:", true, {{"label_channel"}}},
        {"a label without a channel", {12}, U"Name:", false, {}},
        {"a label boundary only at position 0", {3, 12}, U"Name:", true, {{"below_guard"}}},
        {"justified with three word gaps", {7, 7, 8}, U"word", true, {{"channel", "channel", "justified_channel"}}},
        {"beyond 1.15 times the median", {7, 7, 8.1}, U"word", true, {{"channel", "channel"}}},
        {"two word gaps are not enough", {2, 8}, U"word", true, {{"below_guard"}}},
    };
    for (const Case& c : cases) {
        Fixture f = row_of(c.gaps, c.first);
        f.channel = c.channel;
        const auto groups = guard(f);
        std::vector<std::vector<std::string>> got;
        for (const auto& g : groups) got.push_back(guards(g));
        EXPECT_EQ(got, c.guards) << c.name;
    }
    Fixture f = row_of({7, 7, 8});
    const auto groups = guard(f);
    ASSERT_EQ(groups.size(), 1u);
    // The third pair is the tested boundary itself, so it counts towards the three word gaps
    // required.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"l0-s", "l1-s"}, {"l1-s", "l2-s"}, {"l2-s", "l3-s"}};
    EXPECT_EQ(groups[0].boundaries[2].justified, words);
    EXPECT_TRUE(groups[0].boundaries[0].justified.empty());
}

TEST(MergeGroups, AnUnprovenBoundaryCutsTheRun) {
    // The lines stand at 0, 23, 53 and 76. The middle gap of 10 is over 7.5, l1 is no label, and
    // the median of 3, 10 and 3 allows no more than 3.45.
    Fixture f = row_of({3, 10, 3});  // the middle one is wide and unjustified
    // This blank line sits in the gap from 43 to 53 and shifts l2 and l3 to indexes 3 and 4. It
    // belongs to the boundary that is cut, so neither group may list it.
    f.lines.insert(f.lines.begin() + 2, make_line("ws", {sp("ws-s", 46, 47, 900, 900, U" ")}));
    Page st = f.state();
    std::vector<Candidate> cs = {candidate(st, 0, 1), candidate(st, 1, 3, {2}), candidate(st, 3, 4)};
    const auto groups = guarded_groups(st, f.raw, {0, 1, 2, 3, 4}, cs);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].lines, (std::vector<std::string>{"l0", "l1"}));
    EXPECT_EQ(groups[1].lines, (std::vector<std::string>{"l2", "l3"}));
}

TEST(MergeGroups, ImagesAndRowChecks) {
    Fixture touching = row_of({3});
    // l1 ends at x 43, exactly where the image begins. A shared edge is not an overlap.
    touching.images = {BBox(43, 0, 60, 10)};
    EXPECT_EQ(guard(touching).size(), 1u) << "an image touching the group's edge";
    Fixture overlapping = row_of({3});
    // The image covers just the corner of l1 from x 42 to 43 and y 9 to 10. That is enough to drop
    // the group entirely, unlike the failed row check below, which keeps it.
    overlapping.images = {BBox(42, 9, 60, 20)};
    EXPECT_TRUE(guard(overlapping).empty());

    Fixture broken = row_of({3});
    // The position is unchanged, but l0 ends with glyph 3 and this line starts with 9 instead of
    // 4. The boundary guard still passes and the row check fails afterwards.
    broken.lines[1] = line("l1", 23, 43, 9, 12);
    const auto groups = guard(broken);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].recovered) << "kept as evidence, not applied";
    EXPECT_EQ(groups[0].boundaries.size(), 1u);
}

TEST(MergeGroups, AVetoedFirstBoundaryLeavesNoLabel) {
    Fixture f = row_of({12, 12}, U"Name:");
    // The values 20 and 32 are the edges of the first gap, so the gutter vetoes the label's own
    // boundary. The right to a wide gap does not pass on to l1, and two gaps are too few for the
    // justified test.
    f.gutters = {ColumnGutter{0, 20, 32, 0, 10}};
    const auto groups = guard(f);
    EXPECT_TRUE(groups.empty()) << "the second boundary would need the justified test";
    // No geometric rows at all: every positive gap is vetoed.
    Fixture none = row_of({3});
    // A gap of 3 would pass below the guard gap, so the null result is what refuses it. The count
    // of 1 shows that the rows were really asked for.
    none.rows = nullptr;
    EXPECT_TRUE(guard(none).empty());
    EXPECT_EQ(none.raw_calls, 1);
}

}  // namespace

namespace {

// A speaker label and its speech drawn as two lines of one visual row: the
// base rows leave the row ambiguous, the merge proves the join and the
// repair clears the reason.
TEST(MergeRepairChain, ALabelAndItsSpeechBecomeOneRow) {
    // The label ends at x 30 with glyph 5 and the speech starts at 33 with glyph 6, so the gap is
    // 0.3 of the height and no glyph lies between. A channel is not needed, and the page offers
    // none.
    const auto label_line = make_line("l0", {sp("a", 0, 30, 0, 5, U"Name: ")});
    const auto speech = make_line("l1", {sp("b", 33, 200, 6, 30, U"speaks at length")});
    const auto page = doc_page(0, {{label_line, speech}});
    const auto document = std::make_shared<const PdfDocumentIRV4>(
        PdfSource("play.pdf", 1), std::vector<std::shared_ptr<const PdfPageV4>>{page}, "text_based",
        "text_layer_only", std::vector<std::shared_ptr<const PdfDiagnostic>>{});
    const auto rows = std::make_shared<const GeometricRows>(
        GeometricRows{{}, 0, gr::AllowanceCounts{0, 0, 0}, {}, {}, 0, {}});
    // The supplied rows are empty but present. A null pointer here would veto the positive gap and
    // leave nothing to recover.
    const MergeEvidence evidence = collect(document, GeometryAssessment{"pdf-geometry-9", {}}, [&] { return rows; });
    ASSERT_EQ(evidence.recovered().size(), 1u);
    EXPECT_EQ(evidence.recovered()[0].lines, (std::vector<std::string>{"l0", "l1"}));
    EXPECT_EQ(evidence.recovered()[0].boundaries[0].guard, "below_guard");

    std::vector<recognition::Fragment> fragments;
    // The fragments carry the ids of the same two lines, which is how the repair finds the proven
    // boundary between them.
    for (const auto& l : {label_line, speech})
        fragments.push_back(recognition::Fragment{{}, l->bbox, 2.0, natives(*l), {l->id}});
    const auto prepared = recognition::prepare_page_rows(*page, fragments, {}, {});
    ASSERT_EQ(prepared.rows.size(), 1u);
    // The repair acts on this reason, so the rest of the test would prove nothing if the row
    // started out differently.
    ASSERT_EQ(prepared.rows[0].reason, "ambiguous_row");

    // Filled by the hook while it runs, not by row_repair() itself, so it can be read only after
    // the call to `hook`.
    RecoveredLines recovered;
    const auto hook = row_repair(evidence, GeometryAssessment{"pdf-geometry-9", {}}, recovered);
    const auto repaired = hook(*page, prepared);
    EXPECT_FALSE(repaired.rows[0].reason.has_value());
    EXPECT_EQ(recovered, (RecoveredLines{{0, "l0"}, {0, "l1"}}));
}

}  // namespace

namespace {

// The whole road: the plain assessment leaves the row ambiguous, the
// repaired one makes it one unit, and finishing stamps it.
TEST(MergeRepairChain, TheAssessmentIsRepairedAndFinished) {
    const auto label_line = make_line("l0", {sp("a", 0, 30, 0, 5, U"Name: ")});
    const auto speech = make_line("l1", {sp("b", 33, 200, 6, 30, U"speaks at length")});
    const auto other = make_line("l2", {sp("c", 0, 100, 31, 40, U"later line")});
    // The helper places lines at y 0 to 10, so a copy is moved down by 40. Line box, span box,
    // origin and matrix have to move together, or the third line would still have data on the
    // first row.
    auto lowered = std::make_shared<PdfLine>(*other);
    lowered->bbox = BBox(0, -40, 100, -30);
    // The line stores its spans through the base type. Casting to PdfSpanV4 before copying keeps
    // the fields that a copy of the base would lose.
    auto span = std::make_shared<PdfSpanV4>(*std::dynamic_pointer_cast<const PdfSpanV4>(other->spans[0]));
    span->bbox = BBox(0, -40, 100, -30);
    span->origin = Point(0, -38);
    span->matrix = Matrix{10, 0, 0, 10, 0, -38};
    lowered->spans = {span};
    const auto page = doc_page(0, {{label_line, speech, lowered}});
    const auto document = std::make_shared<const PdfDocumentIRV4>(
        PdfSource("play.pdf", 1), std::vector<std::shared_ptr<const PdfPageV4>>{page}, "text_based",
        "text_layer_only", std::vector<std::shared_ptr<const PdfDiagnostic>>{});
    const GeometryAssessment base = assess_geometry(*document);
    bool ambiguous = false;
    // Gathers over all issues, because the position of the wanted one in the list does not matter.
    for (const auto& issue : base.issues) ambiguous = ambiguous || issue.reason == "ambiguous_row";
    ASSERT_TRUE(ambiguous);

    const auto rows = std::make_shared<const GeometricRows>(
        GeometricRows{{}, 0, gr::AllowanceCounts{0, 0, 0}, {}, {}, 0, {}});
    const MergeEvidence evidence = collect(document, base, [&] { return rows; });
    ASSERT_EQ(evidence.recovered().size(), 1u);
    RecoveredLines recovered;
    // Assesses the same document again, this time with the hook, which fills `recovered` on the
    // way. finish() needs that set complete and so must come after this call.
    const GeometryAssessment result = assess_geometry(*document, row_repair(evidence, base, recovered));
    EXPECT_EQ(recovered, (RecoveredLines{{0, "l0"}, {0, "l1"}}));
    // The supplier gives 1000 as the first fresh location index, and the joined unit is expected
    // to receive it below.
    const GeometryAssessment final = finish(result, evidence, recovered, base, [] { return 1000; });
    EXPECT_EQ(final.policy_revision, base.policy_revision + "+pdf-same-line-merge-v1");
    const PdfRecognitionUnit* joined = nullptr;
    // Label and speech have one span each, so the unit with two source slices is the joined one.
    // The pointer aims into `final.units` and is compared by address further down.
    for (const auto& u : final.units)
        if (u.source_slices.size() == 2) joined = &u;
    ASSERT_NE(joined, nullptr) << "the label and the speech are one unit";
    EXPECT_FALSE(joined->independent_witness);
    EXPECT_EQ(joined->location_index, 1000);
    ASSERT_FALSE(joined->gap_evidence.empty());
    EXPECT_EQ(joined->gap_evidence.back().kind, "proven_boundary");
    // Gap evidence names spans, not lines, hence "a" instead of "l0".
    EXPECT_EQ(joined->gap_evidence.back().left_id, "a");
    for (const auto& u : final.units) {
        if (&u != joined) {
            EXPECT_TRUE(u.location_index.has_value());
        }
    }
}

}  // namespace
