/*
 * Checks how spans are sorted into kinds, judged to share a row, gathered into rows and collected
 * into the units of their paragraphs. The tests climb in that order, since rows rest on kinds and
 * on the pairwise row test, and units carry the rows of their spans. Spans and marked-content runs
 * are tied together by glyph ordinals, so a test has to give matching ordinals to both. The spans
 * built here share one id, which is why the unit tests compare the very pointers they put on the
 * page.
 */
#include "app/leafmill/pdf/structure_rows.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/document_ir_v4.h"

using namespace leafmill::pdf;
namespace rows = leafmill::pdf::structure_rows;

namespace {

using SpanPtr = std::shared_ptr<const PdfSpan>;

// A span of `text` with box y0..y1 and baseline `base`.
SpanPtr span(std::u32string text, double y0 = 0, double y1 = 10, std::optional<double> base = 0.0,
             std::vector<std::int64_t> ordinals = {}, std::string provenance = "native_text") {
    // The stored text range is 0..1 whatever the length of the text, and the x range is fixed, so
    // spans differ in height, vertical position and baseline. An empty `base` means no origin,
    // which is not the same input as a baseline at 0.
    return std::make_shared<const PdfSpanV4>(
        PdfSpan("s", PdfSourceLocator(0, 1), std::move(text), 0, 1, BBox(0, y0, 10, y1),
                base ? std::optional<Point>(Point(0, *base)) : std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                std::move(ordinals), std::move(provenance)),
        nullptr, 0);
}

TEST(StructureRows, SpanKindsAndMarks) {
    struct Case {
        std::u32string text;
        std::string_view kind;
    };
    // White characters do not decide the kind while something else is present: a space with U+0301
    // is still "marks". One character that is neither white nor a combining mark, such as the
    // letter after U+0301, makes the whole span "grouping".
    for (const auto& [text, kind] : std::vector<Case>{{U"", "whitespace"},
                                                      {U" \u0301", "marks"},
                                                      {U"\u20DD", "marks"},
                                                      {U"\u0903", "grouping"},
                                                      {U"\u200B", "grouping"},
                                                      {U"\u00AD", "grouping"},
                                                      {U"\u3000", "whitespace"},
                                                      {U"\u0301a", "grouping"}}) {
        EXPECT_EQ(rows::span_kind(text), kind) << static_cast<std::uint32_t>(text.empty() ? 0 : text[0]);
    }
    EXPECT_TRUE(rows::mark(U'\u0301'));
    EXPECT_TRUE(rows::mark(U'\u20DD'));
    EXPECT_FALSE(rows::mark(U'\u0903')) << "a spacing mark is no combining mark";
    EXPECT_FALSE(rows::mark(U'a'));
}

TEST(StructureRows, RunClassesAndWhiteSpace) {
    struct Case {
        std::vector<std::string> issues;
        std::optional<std::int64_t> paragraph;
        std::optional<std::string> kind;
    };
    // A run is owned by its paragraph when its issue list is empty: paragraph 7 with
    // "missing_structure_owner" has no class. "artifact" wins even over paragraph 7, but one issue
    // outside the neutral set, here "nested_mcid", takes the class away.
    const std::vector<Case> cases = {
        {{}, 7, "p_owned"},
        {{}, std::nullopt, std::nullopt},
        {{"artifact", "untagged"}, std::nullopt, "artifact"},
        {{"artifact", "untagged"}, 7, "artifact"},
        {{"artifact", "artifact"}, std::nullopt, "artifact"},
        {{"artifact", "missing_structure_owner", "untagged"}, std::nullopt, "artifact"},
        {{"untagged"}, std::nullopt, std::nullopt},
        {{"missing_structure_owner"}, 7, std::nullopt},
        {{"artifact", "nested_mcid"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rows::run_class(c.issues, c.paragraph), c.kind) << c.issues.size();
    EXPECT_EQ(rows::NEUTRAL_ARTIFACT, (std::set<std::string>{"artifact", "untagged", "missing_structure_owner"}));
    EXPECT_TRUE(rows::white(U""));
    EXPECT_TRUE(rows::white(U" \t\n\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000"));
    // Zero-width characters and the soft hyphen draw no gap but are not white, so a span holding
    // one takes part in row grouping.
    for (char32_t c : {U'\u200B', U'\uFEFF', U'\u00AD', U'a'}) EXPECT_FALSE(rows::white(std::u32string(1, c)));
}

TEST(StructureRows, SameRowBounds) {
    struct Case {
        const char* name;
        SpanPtr a, b;
        bool same;
    };
    // The cases move one quantity at a time. The taller box may be twice as high as the other, but
    // not 2.1 times. For overlap, 0..10 and 2..12 share 2..10, which is 8 of 10 and enough, while
    // 7.5 is not.
    const std::vector<Case> cases = {
        {"heights 10 and 20", span(U"a", 0, 10), span(U"b", -5, 15), true},
        {"heights 10 and 21", span(U"a", 0, 10), span(U"b", -5, 16), false},
        {"baseline 1 apart", span(U"a", 0, 10, 0), span(U"b", 0, 10, 1), true},
        {"baseline 1.5 apart", span(U"a", 0, 10, 0), span(U"b", 0, 10, 1.5), true},
        {"baseline 2 apart", span(U"a", 0, 10, 0), span(U"b", 0, 10, 2), false},
        {"overlap of 8", span(U"a", 0, 10), span(U"b", 2, 12), true},
        {"overlap of 7.5", span(U"a", 0, 10), span(U"b", 2.5, 12.5), false},
        {"no origin", span(U"a", 0, 10, std::nullopt), span(U"b"), false},
        {"zero height", span(U"a", 5, 5), span(U"b"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rows::same_row(*c.a, *c.b), c.same) << c.name;
        // Row building compares a new span with earlier ones, so the answer must not depend on
        // which comes first.
        EXPECT_EQ(rows::same_row(*c.b, *c.a), c.same) << c.name << " swapped";
    }
}

TEST(StructureRows, RowsAndTheirCharges) {
    std::vector<std::int64_t> charges;
    // Records the count passed at each call, so the vector shows how many spans were tested and
    // how many pair tests each one took.
    const auto charge = [&](std::int64_t n) { charges.push_back(n); };
    using Rows = std::vector<std::vector<std::int64_t>>;
    EXPECT_EQ(rows::rows({}, charge), Rows{});
    EXPECT_EQ(rows::rows({span(U" "), span(U""), span(U"\u0301")}, charge), (Rows{{0, 1, 2}}));
    EXPECT_TRUE(charges.empty());
    // The space and the first grouping span, A, cost no test. B is tested against A, which is the
    // single charge.
    EXPECT_EQ(rows::rows({span(U" "), span(U"A"), span(U"B")}, charge), (Rows{{0, 1, 2}}));
    EXPECT_EQ(charges, (std::vector<std::int64_t>{1}));
    // A-B and B-C pass, A-C fails: C opens a row after one test.
    const auto a = span(U"A", 0, 10), b = span(U"B", 1, 11, 1.4), c = span(U"C", 2, 12, 2.8);
    charges.clear();
    // Baselines are 0, 1.4 and 2.8. A span has to match the members already in the row and not
    // just its neighbour, or C would slip in through B and a row could drift down the page.
    EXPECT_EQ(rows::rows({a, b, c}, charge), (Rows{{0, 1}, {2}}));
    EXPECT_EQ(charges, (std::vector<std::int64_t>{1, 1}));
    // A-C pass, B-C fail: two tests for C.
    const auto b2 = span(U"B", 1, 11, 1.4), c2 = span(U"C", -1.4, 8.6, -1.4);
    charges.clear();
    // This C is 1.4 from A but 2.8 from B. Testing starts with the row's first member and stops at
    // the first failure, hence two tests here and one above.
    EXPECT_EQ(rows::rows({a, b2, c2}, charge), (Rows{{0, 1}, {2}}));
    EXPECT_EQ(charges, (std::vector<std::int64_t>{1, 2}));
    // A mark between two rows goes with the first.
    EXPECT_EQ(rows::rows({span(U"A", 0, 10), span(U"\u0301", 50, 60), span(U"D", 100, 110, 100)}),
              (Rows{{0, 1}, {2}}));
    // An exception from the callback passes through, so a caller can stop the work when its budget
    // is spent.
    EXPECT_THROW(rows::rows({a, b}, [](std::int64_t) { throw std::runtime_error("spent"); }), std::runtime_error);
}

// One page of one block; each line is a list of spans.
std::shared_ptr<const PdfPageV4> page_of(const std::vector<std::vector<SpanPtr>>& lines) {
    const PdfSourceLocator root(0, 3);
    std::vector<std::shared_ptr<const PdfLine>> built;
    // Line ids, boxes and texts are dummies. What counts for units is which spans a line holds,
    // their order and where the line ends.
    for (std::size_t l = 0; l < lines.size(); ++l)
        built.push_back(std::make_shared<const PdfLine>("l", root, static_cast<std::int64_t>(l), BBox(0, 0, 1, 1),
                                                        "horizontal", U"", lines[l]));
    return std::make_shared<const PdfPageV4>(
        "p", root, 0, BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), 0,
        std::vector<std::shared_ptr<const PdfTextBlock>>{
            std::make_shared<const PdfTextBlock>("b", root, 0, BBox(0, 0, 1, 1), built)},
        std::vector<std::shared_ptr<const PdfImage>>{}, PageProvenanceV4("text", 20, 0, "text_layer_only"),
        std::vector<std::shared_ptr<const PdfDiagnostic>>{});
}

// These spans share one box and baseline, so a unit made of them has a single row and the test can
// look at ownership and order alone.
SpanPtr glyphs(std::u32string text, std::vector<std::int64_t> ordinals) {
    return span(std::move(text), 0, 10, 0.0, std::move(ordinals));
}

// The range is half-open: owned(0, 2, ...) covers ordinals 0 and 1.
rows::Run owned(std::int64_t start, std::int64_t end, std::int64_t paragraph, std::int64_t mcid) {
    return {mcid, start, end, paragraph, {}};
}

TEST(StructureRows, Units) {
    // Line: "ab" (P10, MCID 1), " " (no owner), "cd" (P10, MCID 0), "ef" (P11, MCID 2).
    const auto ab = glyphs(U"ab", {0, 1}), gap = glyphs(U" ", {2}), cd = glyphs(U"cd", {3, 4}),
               ef = glyphs(U"ef", {5, 6}), tail = glyphs(U" ", {7});
    // Ordinal 2 has a run without an owner, while ordinal 7 of `tail` is in no run at all.
    const std::vector<rows::Run> runs = {owned(0, 2, 10, 1), {std::nullopt, 2, 3, std::nullopt, {"untagged"}},
                                         owned(3, 5, 10, 0), owned(5, 7, 11, 2)};
    // Keys are the page number handed to units(), here 3, and the MCID; a lower value comes
    // earlier. MCID 2 is left out without effect, as its paragraph has no second run to be sorted
    // against.
    const std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> orders = {{{3, 0}, 5}, {{3, 1}, 6}};
    const rows::ReferenceOrder references = [&](std::int64_t page, std::int64_t mcid) {
        const auto found = orders.find({page, mcid});
        return found == orders.end() ? std::optional<std::int64_t>() : found->second;
    };
    const std::map<std::int64_t, std::int64_t> node_order = {{11, 0}, {10, 1}};

    // The tree puts "cd" before "ab", so the space between them is not enclosed.
    auto units = rows::units(*page_of({{ab, gap, cd, ef, tail}}), 3, runs, references, node_order);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].paragraph, 11) << "node order decides";
    EXPECT_EQ(units[1].paragraph, 10);
    EXPECT_EQ(units[1].spans, (std::vector<SpanPtr>{cd, ab}));
    // Row entries index the reordered spans of the unit, so 0 is "cd" and not the first span on
    // the line.
    EXPECT_EQ(units[1].rows, (std::vector<std::vector<std::int64_t>>{{0, 1}}));

    // In tree order on the line, the space is adopted after its left neighbour.
    const std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> forward = {{{3, 0}, 6}, {{3, 1}, 5}};
    const rows::ReferenceOrder in_order = [&](std::int64_t page, std::int64_t mcid) {
        const auto found = forward.find({page, mcid});
        return found == forward.end() ? std::optional<std::int64_t>() : found->second;
    };
    units = rows::units(*page_of({{ab, gap, cd, ef, tail}}), 3, runs, in_order, node_order);
    EXPECT_EQ(units[1].spans, (std::vector<SpanPtr>{ab, gap, cd}));
    // A white span at the end of its line, or beside a span of no unit, stays out.
    units = rows::units(*page_of({{ab, gap}, {cd, ef}}), 3, runs, in_order, node_order);
    // `gap` closes its line and "cd" of the same paragraph opens the next one, so adoption does
    // not reach across a line end.
    EXPECT_EQ(units[1].spans, (std::vector<SpanPtr>{ab, cd}));
    units = rows::units(*page_of({{ab, gap, tail}, {cd}}), 3, runs, in_order, node_order);
    // P11 has no span on this page, so the unit of P10 moves to index 0.
    EXPECT_EQ(units[0].spans, (std::vector<SpanPtr>{ab, cd}));
    // A paragraph missing from the node order comes after those in it.
    units = rows::units(*page_of({{ab, cd, ef}}), 3, runs, in_order, {{11, 0}});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].paragraph, 11);
    EXPECT_EQ(units[1].paragraph, 10);
    // Unknown references sort last, by glyph ordinal; unknown paragraphs last too.
    units = rows::units(*page_of({{cd, ab}}), 3, runs, {}, {});
    // "cd" stands first on the line, but "ab" starts at ordinal 0 against 3. An empty reference
    // function is accepted and leaves the runs without a known order.
    EXPECT_EQ(units[0].spans, (std::vector<SpanPtr>{ab, cd}));
    // A span of two owners, or mixing owned and unowned glyphs, is in no unit.
    EXPECT_TRUE(rows::units(*page_of({{glyphs(U"bc", {1, 2}), glyphs(U"de", {4, 5})}}), 3,
                            {owned(0, 2, 10, 1), owned(4, 5, 10, 0), owned(5, 6, 11, 2)}, references, node_order)
                    .empty());
    // An owned run without an MCID breaks the structure record.
    EXPECT_THROW(rows::units(*page_of({{ab}}), 3, {{std::nullopt, 0, 2, 10, {}}}, references, node_order),
                 std::out_of_range);
}

}  // namespace
