/*
 * Checks how proven boundaries change an assessment. recoverable() decides whether the fragments
 * of a row may be joined, asking a callback about each boundary; row_repair() uses it with the
 * merge evidence to clear the reason of an ambiguous row and notes the lines it recovered;
 * finish() then uses those lines to give units their locations and gap evidence. The helpers build
 * fragments, rows, records and units directly, so each stage runs without the ones before it.
 */
#include "app/leafmill/pdf/same_line_merge.h"

#include "tests/app/leafmill/pdf_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::pdf;
using namespace leafmill::pdf::same_line_merge;
using recognition::Fragment;
using recognition::PageRows;
using recognition::Row;
using leafmill::PdfSourceSegment;

namespace {

// A native span 10 high standing on the baseline y 2, glyphs first..last.
std::shared_ptr<const PdfSpan> span(const std::string& id, double x0, double x1, std::int64_t first,
                                    std::int64_t last) {
    std::vector<std::int64_t> ordinals;
    // The range includes both ends. The text stays "ab" however many glyphs are numbered, so the
    // tests rest on the ordinals and boxes and not on the characters.
    for (std::int64_t g = first; g <= last; ++g) ordinals.push_back(g);
    return std::make_shared<const PdfSpan>(id, PdfSourceLocator(0, 10), U"ab", 0, 2, BBox(x0, 0, x1, 10), Point(x0, 2),
                                           Matrix{10, 0, 0, 10, x0, 2}, std::string("Times"), 10.0, ordinals,
                                           "native_text");
}

Fragment fragment(const std::string& line, std::vector<std::shared_ptr<const PdfSpan>> spans) {
    std::vector<BBox> boxes;
    // The fragment's box is the union of its spans' boxes, so each span passed in must have one.
    for (const auto& s : spans) boxes.push_back(*s->bbox);
    return Fragment{{}, recognition::union_of(boxes), 2.0, std::move(spans), {line}};
}

// Line `line` spanning x0..x1 with glyphs first..last, one span.
Fragment piece(const std::string& line, double x0, double x1, std::int64_t first, std::int64_t last) {
    return fragment(line, {span(line + "-s", x0, x1, first, last)});
}

BBox row_box(const std::vector<Fragment>& members) {
    std::vector<BBox> boxes;
    for (const auto& m : members) boxes.push_back(m.box);
    return recognition::union_of(boxes);
}

std::shared_ptr<const PdfPageV4> page(std::vector<BBox> image_boxes = {}) {
    std::vector<std::shared_ptr<const PdfImage>> images;
    for (const BBox& b : image_boxes)
        images.push_back(std::make_shared<const PdfImage>("img", PdfSourceLocator(0, 10), b, 10, 10, std::nullopt));
    return leafmill::testing::make_page(0, {}, true, images);
}

PageRows page_rows(std::vector<Row> rows = {}, std::vector<BBox> footprints = {}) {
    return PageRows{std::move(rows), {}, std::move(footprints), {}, LayoutPage{0, BBox(0, 0, 600, 800), {}, {}}, {}};
}

// Stands in for the evidence lookup. `answer` is true for a proven boundary, false for a refused
// one and empty when the evidence knows nothing. `count` shows whether the lookup was reached at
// all.
struct Calls {
    int count = 0;
    std::optional<bool> answer;
    // The returned function counts into this object, so the object has to outlive it. check()
    // therefore takes its Calls by reference.
    CoveredFn fn() {
        return [this](std::int64_t, const Fragment&, const Fragment&) {
            ++count;
            return answer;
        };
    }
};

bool check(const std::vector<Fragment>& members, Calls& calls, std::vector<BBox> images = {},
           std::vector<BBox> footprints = {}) {
    return recoverable(*page(images), page_rows({}, footprints), row_box(members), members, {}, calls.fn());
}

TEST(RecoverableRows, InadmissibleFragmentsFailBeforeTheEvidence) {
    // Unchanged, this pair would pass: glyph 6 follows 5 and the evidence answers true. Each
    // variant below spoils one property, and the count of 0 shows that it is refused before any
    // boundary is looked up.
    const std::vector<Fragment> good = {piece("a", 0, 20, 1, 5), piece("b", 30, 50, 6, 9)};
    auto with_reason = good;
    with_reason[1].reason = "ambiguous_row";
    auto two_lines = good;
    two_lines[0].line_ids.push_back("x");
    auto no_native = good;
    no_native[1].native.clear();
    for (const auto& members : {with_reason, two_lines, no_native}) {
        Calls calls{0, true};
        EXPECT_FALSE(check(members, calls));
        EXPECT_EQ(calls.count, 0);
    }
    Calls calls{0, true};
    EXPECT_TRUE(check({piece("a", 0, 20, 1, 5)}, calls)) << "a single member has no boundary";
    EXPECT_EQ(calls.count, 0);
}

TEST(RecoverableRows, SpanLimit) {
    // Puts all spans into one fragment, so there is no boundary and the unset answer plays no
    // part. The total of 512 is still accepted and 513 is not.
    auto wide = [](std::int64_t n) {
        std::vector<std::shared_ptr<const PdfSpan>> spans;
        for (std::int64_t i = 0; i < n; ++i)
            spans.push_back(span("s" + std::to_string(i), static_cast<double>(i), static_cast<double>(i + 1), i, i));
        return std::vector<Fragment>{fragment("a", spans)};
    };
    Calls calls;
    EXPECT_TRUE(check(wide(512), calls));
    EXPECT_FALSE(check(wide(513), calls));
}

TEST(RecoverableRows, ImagesAndFootprintsOnlyCountWhenTheyOverlap) {
    // The gap of 0.5 is 0.05 of the height, small enough to pass with no answer from the evidence.
    // The results below therefore depend on the image or footprint alone.
    const std::vector<Fragment> row = {piece("a", 0, 20, 1, 5), piece("b", 20.5, 50, 6, 9)};
    Calls calls;
    // An image starting at x 50 shares the row's right edge and is harmless. Starting at 49 it
    // covers a strip 1 wide and refuses the row; footprints follow the same rule at the upper
    // edge, y 10.
    EXPECT_TRUE(check(row, calls, {BBox(50, 0, 60, 10)}));
    EXPECT_FALSE(check(row, calls, {BBox(49, 5, 60, 20)}));
    EXPECT_TRUE(check(row, calls, {}, {BBox(0, 10, 50, 20)}));
    EXPECT_FALSE(check(row, calls, {}, {BBox(10, 9, 12, 20)}));
}

TEST(RecoverableRows, Boundaries) {
    struct Case {
        const char* name;
        double right_x0;
        std::int64_t right_first;
        std::optional<bool> covered;
        bool expected;
        int calls;
    };
    // The left fragment ends at x 20 with glyph 41; heights are 10.
    const std::vector<Case> cases = {
        {"next glyph, evidence proves a wide gap", 35, 42, true, true, 1},
        {"a glyph between the fragments", 20.5, 43, true, false, 0},
        {"evidence refuses a gap of zero", 20, 42, false, false, 1},
        {"unknown, gap 0.05 h", 20.5, 42, std::nullopt, true, 1},
        {"unknown, gap exactly 0.1 h", 21, 42, std::nullopt, true, 1},
        {"unknown, gap 0.2 h", 22, 42, std::nullopt, false, 1},
        {"unknown, gap zero", 20, 42, std::nullopt, true, 1},
        {"unknown, an unproven overlap", 19, 42, std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        Calls calls{0, c.covered};
        const std::vector<Fragment> row = {piece("a", 0, 20, 30, 41),
                                           piece("b", c.right_x0, c.right_x0 + 20, c.right_first, c.right_first + 5)};
        EXPECT_EQ(check(row, calls), c.expected) << c.name;
        EXPECT_EQ(calls.count, c.calls) << c.name;
    }
}

// `gap` is the overlap or distance the record claims, which a test may set apart from the distance
// between the fragments. The default height matches the spans above.
BoundaryRecord record(std::int64_t page_index, std::string left, std::vector<std::string> whitespace,
                      std::string right, double gap, double height = 10) {
    BoundaryRecord r{};
    r.revision = POLICY.revision;
    r.page_index = page_index;
    r.left_line = std::move(left);
    r.whitespace_lines = std::move(whitespace);
    r.right_line = std::move(right);
    r.gap = gap;
    r.height = height;
    return r;
}

MergeEvidence evidence(std::vector<BoundaryRecord> records, bool recovered = true) {
    MergeEvidence e{nullptr, POLICY.revision, {}};
    // Wraps each record in a group of its own, on the record's page and with its chain as lines.
    // The flag applies to all of them.
    for (auto& r : records) e.groups.push_back(MergeGroup{r.page_index, r.chain(), {r}, recovered});
    return e;
}

Row ambiguous(std::vector<Fragment> members, std::optional<std::string> reason = "ambiguous_row") {
    // Taken before `members` is moved into the row, since the box could not be computed from it
    // afterwards.
    const BBox box = row_box(members);
    return Row{box, std::move(members), std::move(reason)};
}

// Repairs one row of page 0 and tells whether its reason was cleared.
bool repaired(const MergeEvidence& e, const Row& row, RecoveredLines* lines = nullptr) {
    RecoveredLines local;
    // Callers that do not care about the recovered lines get a local set, because the hook always
    // needs somewhere to write.
    RecoveredLines& sink = lines ? *lines : local;
    const auto hook = row_repair(e, GeometryAssessment{"pdf-geometry-9", {}}, sink);
    const PageRows input = page_rows({row});
    const PageRows out = hook(*page(), input);
    EXPECT_EQ(out.rows.size(), 1u);
    // The hook must return a changed copy. Box and members are compared as well, so the reason is
    // the one part of the row that may differ.
    EXPECT_EQ(input.rows[0], row) << "the input stays as it was";
    EXPECT_EQ(out.rows[0].box, row.box);
    EXPECT_EQ(out.rows[0].members, row.members);
    // An empty reason also counts as cleared when the row had none to begin with. The test for
    // accepted rows tells the two apart by the recovered lines.
    return !out.rows[0].reason.has_value();
}

TEST(RowRepair, OnlyLinkedAmbiguousRowsAreRepaired) {
    // The record links a to b across a gap of 10, too wide to pass without it. b and c touch at x
    // 50 and need no record, so one proven link is enough for the whole row.
    const std::vector<Fragment> members = {piece("a", 0, 20, 1, 5), piece("b", 30, 50, 6, 9), piece("c", 50, 60, 10, 12)};
    RecoveredLines lines;
    EXPECT_TRUE(repaired(evidence({record(0, "a", {}, "b", 10)}), ambiguous(members), &lines));
    EXPECT_EQ(lines, (RecoveredLines{{0, "a"}, {0, "b"}, {0, "c"}})) << "every member, linked or not";

    EXPECT_FALSE(repaired(evidence({record(0, "a", {}, "b", 10)}, false), ambiguous(members))) << "not recovered";
    EXPECT_FALSE(repaired(evidence({record(1, "a", {}, "b", 10)}), ambiguous(members))) << "another page";
    // The record joins a to c, but b stands between them in the row, so it proves no step that
    // occurs there.
    EXPECT_FALSE(repaired(evidence({record(0, "a", {}, "c", 10)}), ambiguous(members))) << "no neighbouring pair";
    // Another reason is not this repair's business, even though the same record would link the
    // row.
    EXPECT_FALSE(repaired(evidence({record(0, "a", {}, "b", 10)}), ambiguous(members, "unproven_adjacency")));
    EXPECT_FALSE(repaired(evidence({record(0, "a", {}, "b", 10)}), ambiguous({members[0]})));
    RecoveredLines untouched;
    // True here means that there was no reason to clear, and the empty set below confirms that
    // nothing was repaired.
    EXPECT_TRUE(repaired(evidence({record(0, "a", {}, "b", 10)}), ambiguous(members, std::nullopt), &untouched));
    EXPECT_TRUE(untouched.empty()) << "an accepted row is left alone";
    // A linked row that fails the recoverable test keeps its reason.
    auto broken = members;
    // b ends with glyph 9 and c now starts with 11. Glyph 10 lies between them, and the proven
    // link from a to b does not make up for it.
    broken[2] = piece("c", 50, 60, 11, 12);
    EXPECT_FALSE(repaired(evidence({record(0, "a", {}, "b", 10)}), ambiguous(broken)));
}

TEST(RowRepair, TheRecordsOwnBoundaryAcceptsOnlyItsOwnOverlap) {
    // The record states an overlap of 0.5. Gaps of zero or more pass, and an overlap passes when
    // it is that same 0.5. The smaller overlap of 0.4 is refused as well, so this is a match and
    // not an upper limit.
    for (const auto& [gap, accepted] : std::vector<std::pair<double, bool>>{
             {0, true}, {0.3, true}, {-0.5, true}, {-0.4, false}, {-0.6, false}}) {
        const std::vector<Fragment> members = {piece("a", 0, 20, 1, 5), piece("b", 20 + gap, 40, 6, 9)};
        EXPECT_EQ(repaired(evidence({record(0, "a", {}, "b", -0.5)}), ambiguous(members)), accepted) << gap;
    }
}

TEST(RowRepair, StepsThroughWhitespaceLinesAllowATenthOfTheHeight) {
    // The recorded gap of 5 runs from a to b, so the single steps by way of w cannot be compared
    // with it. They may overlap by 0.1 * 10 = 1: w starting at 19 passes and at 18.99 fails.
    for (const auto& [gap, accepted] : std::vector<std::pair<double, bool>>{{-1.0, true}, {-1.01, false}}) {
        const std::vector<Fragment> members = {piece("a", 0, 20, 1, 5), piece("w", 20 + gap, 22, 6, 6),
                                               piece("b", 22, 40, 7, 9)};
        EXPECT_EQ(repaired(evidence({record(0, "a", {"w"}, "b", 5, 10)}), ambiguous(members)), accepted) << gap;
    }
}

TEST(RowRepair, TheLaterRecordOfAKeyDecides) {
    // The fragments overlap by 0.5, which agrees with the record of -0.5 and not with that of -3.
    // Both records describe the step from a to b, so swapping them shows that the last one given
    // replaces the first.
    const std::vector<Fragment> members = {piece("a", 0, 20, 1, 5), piece("b", 19.5, 40, 6, 9)};
    EXPECT_TRUE(repaired(evidence({record(0, "a", {}, "b", -3), record(0, "a", {}, "b", -0.5)}), ambiguous(members)));
    EXPECT_FALSE(repaired(evidence({record(0, "a", {}, "b", -0.5), record(0, "a", {}, "b", -3)}), ambiguous(members)));
}

// Apart from page, line and span the fields are constant. Two segments with the same ids are
// therefore equal, which lets finish() find a unit's twin by its slices.
PdfSourceSegment segment(std::int64_t page_index, const std::string& line, const std::string& span_id) {
    return PdfSourceSegment(page_index, "p", std::nullopt, "b", 0, line, 0, span_id, PdfSourceLocator(page_index, 1),
                            0, 1, "x", std::nullopt, std::nullopt, std::nullopt, {}, "native_text", "span");
}

// The location index is left unset, since filling it is the task of finish().
PdfRecognitionUnit unit(std::int64_t index, std::vector<PdfSourceSegment> slices) {
    PdfRecognitionUnit u{index};
    u.policy_revision = "pdf-geometry-9";
    u.source_slices = std::move(slices);
    return u;
}

// The lines are always la and lb, while the span ids vary, because finish() places a boundary in a
// unit by its spans.
BoundaryRecord spans(std::string left_span, std::string right_span) {
    BoundaryRecord r = record(0, "la", {}, "lb", -0.25);
    r.left_span = std::move(left_span);
    r.right_span = std::move(right_span);
    r.left_glyph = 4;
    r.right_glyph = 5;
    return r;
}

TEST(FinishAssessment, UntouchedUnitsKeepTheirTwinsLocations) {
    // The twins are found by their slices and pass on their own index as the location: the first
    // unit takes 7. Two earlier units share the slice of l2, with indexes 8 and 9, and 9 wins.
    const GeometryAssessment pre{"pdf-geometry-9",
                                 {unit(7, {segment(0, "l1", "s1")}), unit(8, {segment(0, "l2", "s2")}),
                                  unit(9, {segment(0, "l2", "s2")})}};
    GeometryAssessment result{"pdf-geometry-9", {unit(0, {segment(0, "l1", "s1")}), unit(1, {segment(0, "l2", "s2")})}};
    result.source_line_count = 4;
    int calls = 0;
    const auto out = finish(result, evidence({}), {}, pre, [&] { return ++calls, 100; });
    // With a twin for both units no fresh location is needed, so the supplier must not be called.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(out.policy_revision, "pdf-geometry-9+pdf-same-line-merge-v1");
    EXPECT_EQ(out.source_line_count, 4);
    ASSERT_EQ(out.units.size(), 2u);
    EXPECT_EQ(out.units[0].location_index, 7);
    EXPECT_EQ(out.units[1].location_index, 9) << "the later twin wins";
    EXPECT_EQ(out.units[1].index, 1);
    EXPECT_EQ(out.units[1].policy_revision, out.policy_revision);
    // Undoing the revision and the location must give back the input unit, which proves that no
    // other field was touched.
    auto same = out.units[0];
    same.policy_revision = result.units[0].policy_revision;
    same.location_index = std::nullopt;
    EXPECT_EQ(same, result.units[0]);
}

TEST(FinishAssessment, MergedUnitsTakeFreshLocationsAndTheirProvenBoundaries) {
    // These slices equal those of the merged unit below, so index 3 would be its location if
    // merging did not take precedence.
    const GeometryAssessment pre{"pdf-geometry-9",
                                 {unit(3, {segment(0, "la", "sa"), segment(0, "lb", "sb"), segment(0, "la", "sa")})}};
    auto merged = unit(0, {segment(0, "la", "sa"), segment(0, "lb", "sb"), segment(0, "la", "sa")});
    auto lonely = unit(1, {segment(0, "lx", "sx")});
    // Its line is among the recovered ones, but the unit holds the span sc alone. The boundary
    // from sc to sd therefore cannot be shown inside it.
    auto split = unit(2, {segment(0, "ly", "sc")});
    split.independent_witness = false;
    const GeometryAssessment result{"pdf-geometry-9", {merged, lonely, split}};
    const RecoveredLines recovered = {{0, "la"}, {0, "lb"}, {0, "ly"}};
    MergeEvidence e = evidence({spans("sa", "sb"), spans("sc", "sd")});
    // The merged unit contains sb followed by sa, so this boundary would add a second piece of
    // evidence if groups that are not recovered were used.
    e.groups.push_back(MergeGroup{0, {"q"}, {spans("sb", "sa")}, false});
    int calls = 0;
    const auto out = finish(result, e, recovered, pre, [&] { return ++calls, 100; });
    // One call gives the first free number and finish() counts on from there, which yields 100,
    // 101 and 102.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.units[0].location_index, 100) << "merged, although its slices had a twin";
    EXPECT_EQ(out.units[1].location_index, 101) << "no twin";
    EXPECT_EQ(out.units[2].location_index, 102);
    EXPECT_FALSE(out.units[0].independent_witness);
    EXPECT_TRUE(out.units[1].independent_witness);
    EXPECT_FALSE(out.units[2].independent_witness);
    ASSERT_EQ(out.units[0].gap_evidence.size(), 1u) << "once, though a span is named twice";
    const GapEvidence& g = out.units[0].gap_evidence[0];
    EXPECT_EQ(g.kind, "proven_boundary");
    EXPECT_EQ(g.left_id, "sa");
    EXPECT_EQ(g.right_id, "sb");
    EXPECT_EQ(g.raw_gap, -0.25);
    EXPECT_EQ(g.tolerance, 0.0);
    EXPECT_EQ(g.glyph_ordinals, (std::pair<std::int64_t, std::int64_t>{4, 5}));
    EXPECT_TRUE(out.units[2].gap_evidence.empty()) << "the right span lies in another unit";
}

TEST(FinishAssessment, RecoveredLines) {
    EXPECT_TRUE(recovered_lines(evidence({record(0, "a", {}, "b", 1)}, false)).empty());
    // The blank line w is part of the chain and counts as recovered too. Lines are collected by
    // page, so the two records of page 0 share one set and page 1 gets no entry.
    auto e = evidence({record(0, "a", {}, "b", 1), record(0, "c", {"w"}, "d", 1), record(2, "e", {}, "f", 1)});
    const auto lines = recovered_lines(e);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.at(0), (std::set<std::string>{"a", "b", "c", "d", "w"}));
    EXPECT_EQ(lines.at(2), (std::set<std::string>{"e", "f"}));
}

}  // namespace
