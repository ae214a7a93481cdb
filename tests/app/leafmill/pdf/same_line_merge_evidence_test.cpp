// The merge evidence: lazy rows, exemptions, line classification, span
// evidence, mark proofs, boundary decisions, channels, labels and vetoes.
#include "app/leafmill/pdf/same_line_merge.h"

#include "app/leafmill/text.h"
#include "geometric_rows_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace leafmill::pdf;
using namespace leafmill::pdf::same_line_merge;
namespace gr = leafmill::pdf::geometric_rows;
using leafmill::pdf::testing::doc_page;
using leafmill::pdf::testing::make_line;
using leafmill::pdf::testing::SpanSpec;
using leafmill::pdf::testing::test_font;
using leafmill::pdf::testing::v4span;

namespace {

using SpanPtr = std::shared_ptr<const PdfSpan>;
using LinePtr = std::shared_ptr<const PdfLine>;

// The defaults put the span on y 0 to 10. Passing an empty ordinal list gives a span without
// glyphs, which several tests use to make it non-native or to place it last in drawing order.
SpanPtr sp(const std::string& id, std::u32string text, double x0, double x1, std::vector<std::int64_t> ordinals,
           double y0 = 0, double y1 = 10) {
    return v4span({.id = id, .text = std::move(text), .box = BBox(x0, y0, x1, y1), .ordinals = std::move(ordinals)});
}

// All lines go into one block of page 0, so a line's index in the state equals its position in the
// vector. Tests rely on this when they pass line indices to `boundary` or build a `Candidate` by
// hand.
Page state_of(std::vector<LinePtr> lines, std::vector<BBox> images = {}, std::vector<ColumnGutter> gutters = {}) {
    return page_state(doc_page(0, {std::move(lines)}, std::move(images)), {}, std::move(gutters));
}

// A rows holder whose computation is counted and gives `rows`.
struct CountedRaw {
    int calls = 0;
    std::shared_ptr<const GeometricRows> rows;
    // The lambda reads `rows` when it is called, so a test may assign `rows` after constructing
    // the holder. It captures `this`, so a copied or moved holder would still count in, and read
    // from, the old object.
    Raw raw{[this] {
        ++calls;
        return rows;
    }};
};

// Makes rows for page 0, where each inner vector holds the gutters of one row. `cause` is the
// reason recorded for the page and `admitted` lists the span pairs allowed to overlap. The row
// boxes are dummies; the tests look at the gutters, the cause and the pairs.
std::shared_ptr<const GeometricRows> rows_with_gutters(
    const std::vector<std::vector<std::pair<double, double>>>& per_row, std::string cause = "common_gutter",
    std::set<gr::SpanPair> admitted = {}) {
    std::vector<gr::RowPtr> rows;
    for (std::size_t i = 0; i < per_row.size(); ++i) {
        auto row = leafmill::pdf::testing::make_row(0, static_cast<std::int64_t>(i), BBox(0, 0, 1, 1));
        row->gutters = per_row[i];
        rows.push_back(row);
    }
    std::map<std::int64_t, std::string> kept;
    // An empty cause leaves page 0 out of the map altogether, which is different from storing an
    // empty string for it.
    if (!cause.empty()) kept[0] = cause;
    return std::make_shared<const GeometricRows>(GeometricRows{{leafmill::pdf::testing::make_page(0, rows)}, 0,
                                                               gr::AllowanceCounts{0, 0, 0}, kept, {}, 0,
                                                               std::move(admitted)});
}

// --- lazy rows and exemptions ------------------------------------------------

TEST(MergeRawRows, ABudgetOverrunIsAbsorbedOnceAndForAll) {
    int calls = 0;
    Raw raw([&]() -> std::shared_ptr<const GeometricRows> {
        ++calls;
        throw gr::GeometryBudgetExceeded("geometric work above 1 steps");
    });
    // The first `get` swallows the budget exception and yields null. The second returns null from
    // the stored state, and `common_gutters` goes through the same holder, so three requests cost
    // one computation.
    EXPECT_EQ(raw.get(), nullptr);
    EXPECT_EQ(raw.get(), nullptr);
    EXPECT_TRUE(raw.common_gutters(0).empty());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(raw.done);

    int other = 0;
    Raw failing([&]() -> std::shared_ptr<const GeometricRows> {
        ++other;
        throw std::runtime_error("broken");
    });
    // A different exception leaves the first `get`, yet the holder still counts as finished: the
    // second `get` gives null without running the callback again. Code that catches the error must
    // not expect a retry.
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(failing.get(), nullptr);
    EXPECT_EQ(other, 1);
}

TEST(MergeRawRows, CommonGuttersNeedAnotherRowAndPositiveOverlap) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<double, double>>> rows;
        std::vector<std::pair<double, double>> common;
    };
    // Gutters 10..20 and 20..30 share just an edge, so neither is common; 10..20 and 15..25 share
    // 15..20, so both are. Two overlapping gutters in one row do not support each other. With
    // three equal rows each gutter appears once per row, not once for each partner it overlaps.
    const std::vector<Case> cases = {
        {"touching", {{{10, 20}}, {{20, 30}}}, {}},
        {"overlapping rows", {{{10, 20}}, {{15, 25}}}, {{10, 20}, {15, 25}}},
        {"one row", {{{10, 20}, {15, 25}}}, {}},
        {"equal on three rows", {{{10, 20}}, {{10, 20}}, {{10, 20}}}, {{10, 20}, {10, 20}, {10, 20}}},
    };
    for (const auto& c : cases) {
        CountedRaw holder;
        holder.rows = rows_with_gutters(c.rows);
        EXPECT_EQ(holder.raw.common_gutters(0), c.common) << c.name;
        // Page 5 does not exist in the rows and gives an empty list rather than an error. Both
        // queries share the one computation.
        EXPECT_TRUE(holder.raw.common_gutters(5).empty()) << c.name;
        EXPECT_EQ(holder.calls, 1) << c.name;
    }
    // These gutters overlap just as in the accepted case above, but the page was kept for another
    // cause, so they are not reported.
    CountedRaw other;
    other.rows = rows_with_gutters({{{10, 20}}, {{15, 25}}}, "reading_order_conflict");
    EXPECT_TRUE(other.raw.common_gutters(0).empty());
}

// Fills just the four fields that the exemptions read here and value-initialises the rest.
// `negative` names the branch that admitted an overlap; nullopt means that the joint had no
// negative gap.
BoundaryRecord joint(std::string l, std::string r, std::vector<std::string> ws, std::optional<std::string> negative) {
    BoundaryRecord b{};
    b.left_span = std::move(l);
    b.right_span = std::move(r);
    b.whitespace_lines = std::move(ws);
    b.negative = std::move(negative);
    return b;
}

TEST(MergeExemptions, OnlyRecoveredGroupsAndTheirNegativeJoints) {
    MergeEvidence e{nullptr, POLICY.revision, {}};
    EXPECT_TRUE(e.exemptions().pairs.empty());
    e.groups.push_back(MergeGroup{0, {}, {joint("a", "b", {"w1"}, "mark"), joint("c", "d", {}, std::nullopt)}, true});
    e.groups.push_back(MergeGroup{0, {}, {joint("x", "y", {"w2"}, "tolerance")}, false});
    e.groups.push_back(MergeGroup{1, {}, {joint("c", "d", {"w3"}, "allowance")}, true});
    const gr::Exemptions ex = e.exemptions();
    // The pair a,b comes from the first group. The pair c,d has no negative there and gets in
    // through the third group, where it is an allowance. The pair x,y has a negative, but its
    // group is not recovered, so neither the pair nor its whitespace line w2 is exempt.
    EXPECT_EQ(ex.pairs, (std::map<gr::SpanPair, bool>{{{"a", "b"}, true}, {{"c", "d"}, true}}));
    EXPECT_EQ(ex.whitespace, (std::set<std::string>{"w1", "w3"}));
    // Unlike the exemptions, `records` covers the unrecovered group too: 2 + 1 + 1 joints.
    EXPECT_EQ(e.records().size(), 4u);
}

// --- page state and line classification ------------------------------------

TEST(MergeLines, KindsAndWhiteText) {
    // Empty text counts as white, but `kind` still puts a line with nothing but an empty span
    // under other, not whitespace. A zero-width space is not white, so it would count as content.
    EXPECT_TRUE(white(U""));
    EXPECT_FALSE(white(U"\u200B"));
    const auto sep = v4span({.id = "s", .text = U"x", .provenance = "layout_separator"});
    EXPECT_EQ(kind(*make_line("a", {sep})), LINE_OTHER);
    EXPECT_EQ(kind(*make_line("b", {sp("e", U"", 0, 1, {0})})), LINE_OTHER);
    // The ideographic space U+3000 counts as whitespace like an ordinary one. One non-white span
    // is enough to turn the line into content, and `content` then returns that span without the
    // blank beside it.
    EXPECT_EQ(kind(*make_line("c", {sp("s", U" ", 0, 1, {0}), sp("i", U"\u3000", 1, 2, {1})})), LINE_WHITESPACE);
    EXPECT_EQ(kind(*make_line("d", {sp("s", U" ", 0, 1, {0}), sp("x", U"x", 1, 2, {1})})), LINE_CONTENT);
    EXPECT_EQ(content(*make_line("d", {sp("s", U" ", 0, 1, {0}), sp("x", U"x", 1, 2, {1})})).size(), 1u);
}

TEST(MergeLines, NativeTextTests) {
    // With a = 1 the matrix entry b is the tangent of the baseline's rotation. Scaling the tangent
    // of one degree by 0.9999 and 1.0001 tests both sides of the limit without depending on how
    // the exact value rounds.
    const double tan_one = std::tan(std::numbers::pi / 180.0);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        SpanSpec span;
        bool native;
    };
    // Each refused row changes one thing about an otherwise acceptable span: the matrix, the
    // glyphs, the text, the writing mode or the box. The text rows show that an unmapped
    // character, a right-to-left letter, an Arabic-Indic digit and a directional isolate are each
    // enough to refuse, while plain digits pass.
    const std::vector<Case> cases = {
        {"upright", {.id = "a", .ordinals = {1}, .matrix = Matrix{1, 0, 0, 1, 100, 700}}, true},
        {"a negative", {.id = "a", .ordinals = {1}, .matrix = Matrix{-1, 0, 0, 1, 100, 700}}, false},
        {"mirrored", {.id = "a", .ordinals = {1}, .matrix = Matrix{1, 0, 0, -1, 100, 700}}, false},
        {"a zero", {.id = "a", .ordinals = {1}, .matrix = Matrix{0, 1, -1, 0, 100, 700}}, false},
        {"just under a degree", {.id = "a", .ordinals = {1}, .matrix = Matrix{1, tan_one * 0.9999, 0, 1, 0, 0}}, true},
        {"over a degree", {.id = "a", .ordinals = {1}, .matrix = Matrix{1, tan_one * 1.0001, 0, 1, 0, 0}}, false},
        {"infinite e", {.id = "a", .ordinals = {1}, .matrix = Matrix{1, 0, 0, 1, inf, 0}}, false},
        {"no glyphs", {.id = "a"}, false},
        {"unmapped", {.id = "a", .text = U"a\uFFFD", .ordinals = {1}}, false},
        {"hebrew", {.id = "a", .text = U"\u05D0", .ordinals = {1}}, false},
        {"arabic digit", {.id = "a", .text = U"\u0661", .ordinals = {1}}, false},
        {"isolate", {.id = "a", .text = U"\u2066", .ordinals = {1}}, false},
        {"digits", {.id = "a", .text = U"12", .ordinals = {1}}, true},
        {"vertical", {.id = "a", .ordinals = {1}, .writing_mode = 1}, false},
        {"no box", {.id = "a", .box = std::nullopt, .ordinals = {1}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(native_text(*v4span(c.span)), c.native) << c.name;
    PdfSpan old("o", PdfSourceLocator(0, 1), U"x", 0, 1, BBox(0, 0, 1, 1), Point(0, 0), Matrix{1, 0, 0, 1, 0, 0},
                std::nullopt, std::nullopt, {1}, "native_text");
    EXPECT_TRUE(native_text(old)) << "an older span has no writing-mode test";
}

// One bad span disqualifies the whole line, even when it is blank: a space without glyph ordinals
// and a line feed with one both do so. The other two refusals keep the good span and change only
// the line's third argument.
TEST(MergeLines, EligibilityTestsEveryNativeSpan) {
    const auto x = sp("x", U"x", 0, 5, {0});
    EXPECT_TRUE(eligible(*make_line("l", {x})));
    EXPECT_FALSE(eligible(*make_line("l", {x, sp("w", U" ", 5, 6, {})})));
    EXPECT_FALSE(eligible(*make_line("l", {x}, "vertical")));
    EXPECT_FALSE(eligible(*make_line("l", {x}, "ungrouped")));
    EXPECT_FALSE(eligible(*make_line("l", {x, sp("n", U"\n", 5, 6, {1})})));
}

TEST(MergeLines, PageState) {
    const auto empty = page_state(doc_page(0, {}), {}, {});
    EXPECT_TRUE(empty.lines.empty() && empty.kinds.empty() && empty.by_y0.empty());
    // A page without lines has a tallest height of 0, not an unset or negative value. The four
    // optional members start unset because they are filled in on first use by functions such as
    // `drawing_order` and `channel`.
    EXPECT_EQ(empty.tallest, 0.0);
    EXPECT_FALSE(empty.content_spans || empty.drawn || empty.order || empty.baselines);

    const auto st = page_state(doc_page(0, {{make_line("a", {sp("a", U"a", 0, 5, {0}, 50, 60)}),
                                             make_line("b", {sp("b", U" ", 0, 5, {1}, 10, 30)})},
                                            {make_line("c", {sp("c", U"c", 0, 5, {2}, 10, 15)})}}),
                               {}, {});
    // Lines from both blocks are flattened in block order, so c has index 2 although it opens the
    // second block. The vectors `kinds` and `eligible` run parallel to the lines.
    EXPECT_EQ(st.kinds, (std::vector<std::string>{"content", "whitespace", "content"}));
    EXPECT_EQ(st.eligible, (std::vector<bool>{true, false, true}));
    // Sorted by y0 and then by line index: b and c both start at 10, so index 1 comes before index
    // 2.
    EXPECT_EQ(st.by_y0, (std::vector<std::pair<double, std::int64_t>>{{10, 1}, {10, 2}, {50, 0}}));
    // The tallest line is b with 30 - 10 = 20. It is a whitespace line, so the maximum is taken
    // over more than the content lines.
    EXPECT_EQ(st.tallest, 20.0);
}

// --- span evidence -------------------------------------------------------------

TEST(MergeSpanEvidence, FontNames) {
    const auto name = [](std::optional<std::string> n) { return font_name(*v4span({.id = "a", .font_name = n})); };
    // A subset prefix is six capital letters and a plus sign. Lower case or five letters leave the
    // name whole, and only the first prefix is removed. When nothing is left after it, the result
    // is nullopt, the same as for an empty or absent name.
    EXPECT_EQ(name("ABCDEF+Serif-Bold"), "Serif-Bold");
    EXPECT_EQ(name("abcdef+Serif"), "abcdef+Serif");
    EXPECT_EQ(name("ABCDE+Serif"), "ABCDE+Serif");
    EXPECT_EQ(name("ABCDEF+GHIJKL+Serif"), "GHIJKL+Serif");
    EXPECT_EQ(name("ABCDEF+"), std::nullopt);
    EXPECT_EQ(name(""), std::nullopt);
    EXPECT_EQ(name(std::nullopt), std::nullopt);
}

SpanPtr styled(const std::string& name, std::optional<bool> bold, std::optional<bool> italic,
               std::string basis = "embedded_font_program", std::int64_t object = 0) {
    // A resource of its own on every call.
    static int next = 0;
    auto style = std::make_shared<const FontStyleEvidence>(bold, italic, basis);
    // The counter gives each font a different resource name, so two styled spans are not taken for
    // the same resource even when their object numbers match. That forces `font_class` to decide
    // from the name and the style evidence.
    auto font = std::make_shared<const FontResource>(std::vector<std::int64_t>{object + 1},
                                                     "F" + std::to_string(++next), object, 0, name, 10.0, style);
    return v4span({.id = "s", .font = font, .font_name = name});
}

TEST(MergeSpanEvidence, FontClasses) {
    // Turns "no class", meaning that the fonts do not match, into "-" so that the cases compare as
    // plain strings.
    const auto cls = [](const SpanPtr& a, const SpanPtr& b) { return font_class(*a, *b).value_or("-"); };
    // One resource: names are not looked at.
    EXPECT_EQ(cls(v4span({.id = "a", .font = test_font(9), .font_name = "A"}),
                  v4span({.id = "b", .font = test_font(9), .font_name = std::nullopt})),
              "same_resource");
    EXPECT_EQ(cls(styled("Serif", true, std::nullopt), styled("Serif", true, std::nullopt)), "known_equal");
    // Both styles come from a font program, so they have to agree field by field: italic false
    // against italic unset is a mismatch, while two unset values in the case above are equal.
    EXPECT_EQ(cls(styled("Serif", true, false), styled("Serif", true, std::nullopt)), "-");
    EXPECT_EQ(cls(styled("Serif", true, true), styled("Sans", true, true)), "-");
    // Here one side has the basis "unknown", so the names are compared and the known side is
    // checked against its own name. A known italic of false contradicts OBLIQUE, in capitals too;
    // the unset italic in the next case contradicts nothing.
    EXPECT_EQ(cls(styled("Serif-OBLIQUE", std::nullopt, false), styled("Serif-OBLIQUE", true, true, "unknown")), "-");
    EXPECT_EQ(cls(styled("Serif-Oblique", std::nullopt, std::nullopt), styled("Serif-Oblique", true, true, "unknown")),
              "name_with_unknown");
    EXPECT_EQ(cls(styled("SERIF-BOLD", false, std::nullopt), styled("SERIF-BOLD", true, true, "unknown")), "-");
    // The name holds no word for bold, so a known bold of false does not clash with it. The flags
    // on the unknown side say true, but they are not used as evidence.
    EXPECT_EQ(cls(styled("Serif", false, std::nullopt), styled("Serif", true, true, "unknown")), "name_with_unknown");
    // With both bases unknown, the opposite flags do not matter and the equal names decide.
    EXPECT_EQ(cls(styled("Serif-Bold", true, true, "unknown"), styled("Serif-Bold", false, false, "unknown")),
              "name_with_unknown");
    PdfSpan old("o", PdfSourceLocator(0, 1), U"x", 0, 1, BBox(0, 0, 1, 1), Point(0, 0), std::nullopt,
                std::string("Serif"), std::nullopt, {}, "native_text");
    // Spans without any font resource can still match by name. `style` gives null for them, so
    // callers must test the pointer.
    EXPECT_EQ(font_class(old, old), "name_with_unknown");
    EXPECT_EQ(style(old), nullptr);
}

TEST(MergeSpanEvidence, SizeShearAndLeadingMarks) {
    const auto with = [](Matrix m) { return v4span({.id = "a", .matrix = m}); };
    // The size is the magnitude of d, so a flipped matrix gives 12 and not -12. A zero, NaN or
    // infinite d gives no size at all.
    EXPECT_EQ(rendered_size(*with({1, 0, 0, -12, 0, 0})), 12.0);
    EXPECT_EQ(rendered_size(*with({1, 0, 0, 0, 0, 0})), std::nullopt);
    EXPECT_EQ(rendered_size(*with({1, 0, 0, std::nan(""), 0, 0})), std::nullopt);
    EXPECT_EQ(rendered_size(*with({1, 0, 0, std::numeric_limits<double>::infinity(), 0, 0})), std::nullopt);
    // The shear is c divided by d: 0.2 / 10 = 0.02. With d = 0 the answer is 0 instead of a
    // division by zero.
    EXPECT_DOUBLE_EQ(shear(*with({1, 0, 0.2, 10, 0, 0})), 0.02);
    EXPECT_EQ(shear(*with({1, 0, 0.2, 0, 0, 0})), 0.0);
    PdfSpan bare("o", PdfSourceLocator(0, 1), U"x", 0, 1, BBox(0, 0, 1, 1), Point(0, 0), std::nullopt, std::nullopt,
                 std::nullopt, {}, "native_text");
    EXPECT_EQ(rendered_size(bare), std::nullopt);
    // A missing matrix is treated differently by the two functions: the size is just absent, but
    // `shear` throws. A caller has to know that there is a matrix before asking for the shear.
    EXPECT_THROW(shear(bare), GeometryContractError);
    const auto mark = [](std::u32string t) { return starts_with_mark(*v4span({.id = "a", .text = std::move(t)})); };
    // Leading blanks are skipped before the first character is tested. Nonspacing U+0301 and
    // enclosing U+20DD count as marks; the spacing mark U+0903 does not, and text that is empty or
    // all blank has no first character to test.
    EXPECT_TRUE(mark(U" \u0301a"));
    EXPECT_TRUE(mark(U"\u20DD"));
    EXPECT_FALSE(mark(U""));
    EXPECT_FALSE(mark(U"  "));
    EXPECT_FALSE(mark(U"\u0903"));
}

// --- drawing order and mark proofs -------------------------------------------

TEST(MergeMarks, DrawingOrderIsComputedOncePerPage) {
    auto st = state_of({make_line("a", {sp("x", U"x", 0, 5, {4}), sp("y", U"y", 5, 9, {})}),
                        make_line("w", {sp("w", U" ", 9, 10, {0})}), make_line("b", {sp("z", U"z", 0, 5, {1})}),
                        make_line("c", {sp("n", U"n", 0, 5, {})})});
    const auto& [drawn, order] = drawing_order(st);
    std::vector<std::string> ids;
    for (const auto& s : drawn) ids.push_back(s->id);
    // z has ordinal 1 and x has 4, so z comes first although its line is later. y and n have no
    // ordinals and follow in page order. w is whitespace and is left out despite having the lowest
    // ordinal, so it cannot come between a base and its mark.
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "x", "y", "n"}));
    EXPECT_EQ(order.at("n"), 3);
    const auto& again = drawing_order(st);
    // Equal addresses show that the second call hands back the stored result. The references stay
    // tied to the page state, so the state must outlive them.
    EXPECT_EQ(&again.first, &drawn);
}

// A base "e" (one glyph, 10 wide, 20 high) drawn after `before`, and a mark
// drawn right after the base.
struct MarkPage {
    Page state;
    // These are the same span objects that sit in the state's lines, so looking them up by id in
    // the drawing order finds them.
    SpanPtr base, mark;
};
// Each earlier span gets a line of its own in front of the base and mark lines. Where it falls in
// drawing order is decided by its ordinals, not by that position. The defaults give a base at
// glyph 6 followed directly by a mark at 7 and 8.
MarkPage mark_page(std::vector<SpanPtr> earlier, BBox mark_box = BBox(2, 0, 8, 20),
                   std::vector<std::int64_t> base_ordinals = {6}, std::vector<std::int64_t> mark_ordinals = {7, 8}) {
    auto base = v4span({.id = "base", .text = U"e", .box = BBox(0, 0, 10, 20), .ordinals = base_ordinals});
    auto mark = v4span({.id = "mark", .text = U"\u0301", .box = mark_box, .ordinals = mark_ordinals});
    std::vector<LinePtr> lines;
    for (std::size_t i = 0; i < earlier.size(); ++i) lines.push_back(make_line("e" + std::to_string(i), {earlier[i]}));
    lines.push_back(make_line("L", {base}));
    lines.push_back(make_line("R", {mark}));
    return {state_of(lines), base, mark};
}

TEST(MergeMarks, TheMarkBranchProvesAMarkDrawnRightAfterItsBase) {
    {
        auto m = mark_page({});
        EXPECT_EQ(mark_branch(m.state, *m.base, *m.mark), (std::vector<std::string>{"base", "mark"}));
    }
    {
        auto m = mark_page({}, BBox(12, 0, 15, 20));
        // The base ends at 10 and the mark starts at 12, which still passes; a start at 12.01 does
        // not. The limit itself is therefore included.
        EXPECT_TRUE(mark_branch(m.state, *m.base, *m.mark)) << "exactly w to the right";
        auto far = mark_page({}, BBox(12.01, 0, 15, 20));
        EXPECT_FALSE(mark_branch(far.state, *far.base, *far.mark));
    }
    {
        auto gap = mark_page({}, BBox(2, 0, 8, 20), {6}, {8});
        // Glyph 7 is missing between base 6 and mark 8, so the mark does not follow directly. In
        // the next case the ordinals do follow on, but the base has two glyphs, 5 and 6, and it is
        // not clear which one the mark belongs to.
        EXPECT_FALSE(mark_branch(gap.state, *gap.base, *gap.mark));
        auto ligature = mark_page({}, BBox(2, 0, 8, 20), {5, 6}, {7});
        EXPECT_FALSE(mark_branch(ligature.state, *ligature.base, *ligature.mark));
    }
    {
        // Another span drawn between base and mark.
        auto between = mark_page({sp("q", U"q", 50, 60, {7})}, BBox(2, 0, 8, 20), {6}, {8});
        EXPECT_FALSE(mark_branch(between.state, *between.base, *between.mark));
    }
    {
        // A mark first on the page.
        auto alone = state_of({make_line("R", {sp("m", U"\u0301", 0, 5, {0})})});
        auto m = sp("m", U"\u0301", 0, 5, {0});
        // The mark has position 0 in drawing order, so there is no earlier span that could be its
        // base. The lookup has to give up here rather than step back before the start.
        EXPECT_FALSE(mark_branch(alone, *m, *m));
    }
    {
        // The span drawn before the base ends with the same letter.
        const auto over = [](double x0, double x1) {
            // The text "the " ends in a blank, so the letter compared with the base is the e
            // before it. Ordinal 5 puts this span directly before the base at 6.
            auto m = mark_page({sp("prev", U"the ", x0, x1, {5})});
            return mark_branch(m.state, *m.base, *m.mark);
        };
        // The earlier span spreads over x 0 to 6 of a base that runs from 0 to 10. More than half
        // covered means that the mark could belong to either e, so the proof fails. At exactly
        // half it holds, and the earlier span joins the proof keys because the result depended on
        // it.
        EXPECT_FALSE(over(0, 6)) << "covers 6 of the base's 10";
        EXPECT_EQ(over(0, 5), (std::vector<std::string>{"base", "mark", "prev"})) << "exactly half";
    }
}

// --- boundary decision and candidate groups ----------------------------------

// Left line "Hello" (0..50) and right line `right` starting `gap` after it,
// both 10 high on the baseline 2, size 10.
std::vector<LinePtr> pair_lines(double gap, std::u32string left = U"Hello", std::u32string right = U"world",
                                double right_height = 10, double right_origin = -1) {
    auto a = v4span({.id = "a", .text = left, .box = BBox(0, 0, 50, 10), .ordinals = {0}});
    // The right edge stays at 100, so changing the gap moves just the left edge and alters the
    // width. A negative gap makes the boxes overlap.
    SpanSpec bs{.id = "b", .text = right, .box = BBox(50 + gap, 0, 100, right_height), .ordinals = {1}};
    // The default of -1 stands for "leave the origin to the fixture"; 0 is a real position and has
    // to be set.
    if (right_origin >= 0) bs.origin = Point(right_origin, 2);
    return {make_line("L", {a}), make_line("R", {v4span(bs)})};
}

// Decides the joint between the first and the last line, so obstacles and whitespace lines must be
// passed in between. `ws` holds their indices. Without a `raw` the rows are null, which means that
// a joint needing them is refused.
std::optional<Candidate> decide(std::vector<LinePtr> lines, Raw* raw = nullptr, std::vector<std::int64_t> ws = {}) {
    Page st = state_of(std::move(lines));
    CountedRaw holder;
    return boundary(st, raw ? *raw : holder.raw, 0, static_cast<std::int64_t>(st.lines.size()) - 1, ws);
}

TEST(MergeBoundary, GeometryAndTypographyLimits) {
    EXPECT_TRUE(decide(pair_lines(0)));
    // Heights of 10 and 12.5 differ by a factor of 1.25 and still pair; 12.6 gives 1.26 and is
    // refused.
    EXPECT_TRUE(decide(pair_lines(0, U"Hello", U"world", 12.5)));
    EXPECT_FALSE(decide(pair_lines(0, U"Hello", U"world", 12.6)));
    EXPECT_FALSE(decide(pair_lines(0, U"Hello", U"world", 10, 0))) << "origin not right of the left one";
    // b drawn before a.
    auto lines = pair_lines(0);
    auto early = v4span({.id = "b", .text = U"world", .box = BBox(50, 0, 100, 10), .ordinals = {0}});
    EXPECT_FALSE(decide({lines[0], make_line("R", {early})}));
    // Sizes 0.01 apart pass, more do not.
    auto sized = [](double d) {
        auto lines = pair_lines(0);
        auto b = v4span({.id = "b", .text = U"w", .box = BBox(50, 0, 100, 10), .ordinals = {1},
                         .matrix = Matrix{10, 0, 0, d, 50, 2}});
        return decide({lines[0], make_line("R", {b})});
    };
    EXPECT_TRUE(sized(10.01));
    EXPECT_FALSE(sized(10.02));
}

TEST(MergeBoundary, NegativeGapBranches) {
    const auto tol = decide(pair_lines(-1));
    ASSERT_TRUE(tol);
    // An overlap of 1 at height 10 is small enough to pass as tolerance, without any rows. A gap
    // of exactly 0 is not negative, so no branch is recorded for it.
    EXPECT_EQ(tol->negative, "tolerance");
    EXPECT_EQ(tol->proof_keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(decide(pair_lines(0))->negative, std::nullopt);

    // A larger overlap without spacing evidence needs an admitted pair.
    CountedRaw none;
    // An overlap of 3 is beyond the tolerance, so the rows are asked once. Null rows admit
    // nothing, and the pair is refused.
    EXPECT_FALSE(decide(pair_lines(-3), &none.raw));
    EXPECT_EQ(none.calls, 1);
    CountedRaw other;
    other.rows = rows_with_gutters({}, "", {{"x", "y"}});
    // Having rows is not enough: they admit x,y, and the lookup is by the ids of the two spans at
    // the joint, a and b.
    EXPECT_FALSE(decide(pair_lines(-3), &other.raw));
    CountedRaw admitted;
    admitted.rows = rows_with_gutters({}, "", {{"a", "b"}});
    const auto allowed = decide(pair_lines(-3), &admitted.raw);
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->negative, "allowance");
    EXPECT_EQ(allowed->proof_keys, (std::vector<std::string>{"a", "b"}));
}

TEST(MergeBoundary, GapLimitAndSeparator) {
    // At size 10 a gap of 1.5 is 0.15 em, which is already too wide for two Latin words with no
    // blank between them, while 1.4 passes. A blank at the end of the left text or the start of
    // the right one lifts this limit, and so does an ideograph on either side.
    EXPECT_FALSE(decide(pair_lines(1.5)));
    EXPECT_TRUE(decide(pair_lines(1.4)));
    EXPECT_TRUE(decide(pair_lines(1.5, U"Hello ")));
    EXPECT_TRUE(decide(pair_lines(1.5, U"Hello", U" world")));
    EXPECT_TRUE(decide(pair_lines(1.5, U"\u4F60", U"world")));
    EXPECT_TRUE(decide(pair_lines(1.5, U"Hello", U"\u597D")));
    // Even with a blank there is an upper limit: 15 at size 10 is 1.5 em and is still accepted,
    // 15.01 is not.
    EXPECT_TRUE(decide(pair_lines(15, U"Hello ")));
    EXPECT_FALSE(decide(pair_lines(15.01, U"Hello ")));
    const auto c = decide(pair_lines(1.4));
    // The gap is given relative to the size: 1.4 / 10 = 0.14. It is compared with a margin because
    // 51.4 - 50 is not exact in floating point.
    EXPECT_NEAR(c->gap_em(), 0.14, 1e-12);
}

TEST(MergeBoundary, TheFreeStripAndWhitespaceLines) {
    auto lines = pair_lines(10, U"Hello ");
    auto blocker = make_line("X", {sp("x", U"x", 52, 58, {5}, -5, 5)});
    // The gap runs from 50 to 60. The blocker covers 52 to 58 and reaches from y -5 up to 5, so it
    // stands between the words. It is refused although its glyph is drawn after both of them.
    EXPECT_FALSE(decide({lines[0], blocker, lines[1]}));
    auto below = make_line("Y", {sp("y", U"y", 52, 58, {5}, 10, 20)});
    EXPECT_TRUE(decide({lines[0], below, lines[1]})) << "a box from the pair's y1 up lies outside the window";
    // A whitespace line in the gap is no obstacle; one with a line feed
    // refuses the pair.
    auto ws = make_line("W", {sp("w", U" ", 52, 58, {2})});
    // Index 1 names the line between the two words. A whitespace line has to be handed over this
    // way by the caller; `decide` does not look for it.
    EXPECT_TRUE(decide({lines[0], ws, lines[1]}, nullptr, {1}));
    auto lf = make_line("W", {sp("w", U"\n", 52, 58, {2})});
    EXPECT_FALSE(decide({lines[0], lf, lines[1]}, nullptr, {1}));
    auto wide = make_line("W", {sp("w", U" ", 40, 58, {2})});
    // The blank starts at 40, inside the left word that ends at 50, so it does not belong to this
    // gap alone.
    EXPECT_FALSE(decide({lines[0], wide, lines[1]}, nullptr, {1})) << "reaches beyond the gap";
}

TEST(MergeBoundary, ALeadingMarkGoesThroughTheMarkProofWhateverTheGap) {
    auto base = v4span({.id = "a", .text = U"e", .box = BBox(0, 0, 10, 10), .ordinals = {6}});
    auto mark = v4span({.id = "b", .text = U"\u0301", .box = BBox(8, 0, 12, 10), .ordinals = {7}});
    const auto c = decide({make_line("L", {base}), make_line("R", {mark})});
    ASSERT_TRUE(c);
    // The boxes overlap from 8 to 10, but the joint is recorded as a mark and not as tolerance or
    // allowance. The proof needs the glyphs to follow directly, here 6 and then 7.
    EXPECT_EQ(c->negative, "mark");
    EXPECT_EQ(c->proof_keys, (std::vector<std::string>{"a", "b"}));
    auto late = v4span({.id = "b", .text = U"\u0301", .box = BBox(8, 0, 12, 10), .ordinals = {8}});
    // With the mark at glyph 8 the proof fails, and the pair is refused as a whole.
    EXPECT_FALSE(decide({make_line("L", {base}), make_line("R", {late})}));
}

TEST(MergeCandidateGroups, RunsOfAdmittedPairs) {
    auto a = make_line("A", {v4span({.id = "a", .text = U"Enter", .box = BBox(0, 0, 50, 10), .ordinals = {0}})});
    auto w = make_line("W", {sp("w", U" ", 50, 52, {1})});
    auto b = make_line("B", {v4span({.id = "b", .text = U"Hamlet", .box = BBox(52, 0, 100, 10), .ordinals = {2}})});
    auto c = make_line("C", {v4span({.id = "c", .text = U"!", .box = BBox(100, 0, 110, 10), .ordinals = {3}})});
    auto far = make_line("D", {v4span({.id = "d", .text = U"x", .box = BBox(0, 100, 10, 110), .ordinals = {4}})});
    auto e = make_line("E", {v4span({.id = "e", .text = U"y", .box = BBox(10, 100, 20, 110), .ordinals = {5}})});
    Page st = state_of({a, w, b, c, far, e});
    CountedRaw holder;
    CandidateGroups groups(st, holder.raw);
    auto first = groups.next();
    ASSERT_TRUE(first);
    // The run includes the whitespace line's index, but there is no candidate for it: the joints
    // are A-B and B-C. A and B lie 2 apart, 0.2 em, which needs a separator, and the blank line W
    // between them provides it.
    EXPECT_EQ(first->members, (std::vector<std::int64_t>{0, 1, 2, 3}));
    ASSERT_EQ(first->candidates.size(), 2u);
    EXPECT_EQ(first->candidates[0].whitespace, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(first->candidates[1].whitespace.empty());
    // C and D are refused; D starts the next run.
    auto second = groups.next();
    ASSERT_TRUE(second);
    // The refused right line is not lost; it is tried again as the left side of a new pair.
    // Skipping it would miss the group D-E.
    EXPECT_EQ(second->members, (std::vector<std::int64_t>{4, 5}));
    EXPECT_FALSE(groups.next());
    // The gaps in these runs are 2, 0 and 0. None is negative, so grouping needs no geometric
    // rows.
    EXPECT_EQ(holder.calls, 0);
}

// --- labels, channels and vetoes -----------------------------------------------

TEST(MergeLabels, ShortTextsEndingInAColonOrFullStop) {
    // Together with the colon this makes 30 characters, the longest label accepted. They are
    // counted as code points: in UTF-8 the same text would be about three times as long.
    const std::u32string cjk29(29, U'\u4E00');
    struct Case {
        std::u32string text;
        bool label;
    };
    // Blanks at both ends are trimmed first. Three words pass and four do not. The last case has
    // four words joined by U+001F, which separates words just as a space does. 29 letters and a
    // colon pass, 30 letters and a colon do not.
    const std::vector<Case> cases = {
        {U"  HAMLET:  ", true},   {U"HAMLET\uFF1A", true},  {U"a b c.", true},
        {U"a b c d.", false},     {U"", false},             {U"   ", false},
        {U"HAMLET;", false},      {cjk29 + U"\uFF1A", true},
        {std::u32string(29, U'x') + U":", true},            {std::u32string(30, U'x') + U":", false},
        {U"a\u001Fb\u001Fc\u001Fd:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(label(c.text), c.label) << leafmill::text::to_utf8(c.text);
}

// The joint of a (0..50) and b (60..100) on the baseline 2, h 10: the core
// runs from 52 to 58.
Candidate gap_candidate(const Page& st) {
    const auto& a = st.lines[0]->spans[0];
    const auto& b = st.lines[1]->spans[0];
    return Candidate{0, 1, {}, a, b, 10, 10, 10, 10, "same_resource", std::nullopt, {}};
}

std::vector<LinePtr> joint_lines(std::vector<SpanPtr> neighbours) {
    std::vector<LinePtr> lines = {make_line("L", {sp("a", U"Hello", 0, 50, {0})}),
                                  make_line("R", {sp("b", U"world", 60, 100, {1})})};
    // Neighbours get lines of their own from index 2 on, leaving the joint at 0 and 1 whatever a
    // test adds.
    for (std::size_t i = 0; i < neighbours.size(); ++i) lines.push_back(make_line("n" + std::to_string(i), {neighbours[i]}));
    return lines;
}

// A neighbour span with its baseline `dy` from the joint's.
SpanPtr neighbour(const std::string& id, double dy, double x0, double x1) {
    // Box and origin move together, so the baseline is at 2 + dy: a dy of 25 gives 27 and a dy of
    // -12 gives -10.
    return v4span({.id = id, .box = BBox(x0, dy, x1, dy + 10), .ordinals = {9}, .origin = Point(x0, 2 + dy)});
}

TEST(MergeChannels, NearestRowsThatCrossTheCore) {
    {
        Page st = state_of(joint_lines({neighbour("u", 25, 40, 55), neighbour("d", -12, 57, 70)}));
        const Channel ch = channel(st, gap_candidate(st));
        EXPECT_EQ(ch.above, 27.0);
        EXPECT_EQ(ch.below, -10.0);
        // u covers 40 to 55 and so crosses the core from 52 on; d starts at 57 and crosses its
        // last unit. The span above is listed before the one below.
        EXPECT_EQ(ch.spans, (std::vector<std::string>{"u", "d"}));
        EXPECT_TRUE(ch.holds());
        EXPECT_TRUE(st.content_spans && st.baselines);
    }
    {
        Page st = state_of(joint_lines({neighbour("own", 5, 40, 55)}));
        const Channel ch = channel(st, gap_candidate(st));
        // The baseline is 5 away at height 10. The limit is strict, so a raised or lowered piece
        // of the joint's own row is not taken for a neighbouring row.
        EXPECT_FALSE(ch.above) << "half a height away is the joint's own row";
        EXPECT_FALSE(ch.holds());
    }
    {
        // The nearer row decides even when it does not cross.
        Page st = state_of(joint_lines({neighbour("near", 12, 0, 30), neighbour("far", 24, 40, 55)}));
        const Channel ch = channel(st, gap_candidate(st));
        // The near row, with its baseline at 14, ends at x 30 and misses the core. The far one at
        // 26 would cross it, but the search stops at the nearest row, so the span list stays
        // empty.
        EXPECT_EQ(ch.above, 14.0);
        EXPECT_TRUE(ch.spans.empty());
    }
    {
        Page st = state_of(joint_lines({neighbour("edge", 12, 40, 52), neighbour("start", 12.5, 58, 70)}));
        // One span ends at 52 and the other begins at 58, exactly where the core starts and stops.
        // A crossing needs some width inside the core.
        EXPECT_FALSE(channel(st, gap_candidate(st)).holds()) << "touching the core's ends does not cross it";
    }
}

TEST(MergeVetoes, BaseGuttersFirstThenTheRowsCommonGutters) {
    {
        Page st = state_of(joint_lines({}), {}, {ColumnGutter{0, 52, 58, 0, 2}});
        auto c = gap_candidate(st);
        c.gap = 0;
        CountedRaw holder;
        // The gutter covers the whole core, yet with a gap of 0 there is no space for a gutter to
        // run through, so the joint is neither vetoed nor are any tracks counted.
        EXPECT_EQ(vetoed(st, holder.raw, c), (std::pair<bool, std::int64_t>{false, 0}));
    }
    {
        // A gutter whose top is the baseline counts as a track.
        Page st = state_of(joint_lines({}), {}, {ColumnGutter{0, 53, 57, -50, 2}, ColumnGutter{0, 53, 57, 3, 50}});
        CountedRaw holder;
        // The baseline is at 2. The first gutter reaches from -50 up to 2 and counts; the second
        // starts at 3 and does not, hence one track. Since the page's own gutter lies in the core,
        // the veto stands without asking for rows.
        EXPECT_EQ(vetoed(st, holder.raw, gap_candidate(st)), (std::pair<bool, std::int64_t>{true, 1}));
        EXPECT_EQ(holder.calls, 0);
    }
    {
        // Touching the core at one x does not veto; the rows are then asked.
        Page st = state_of(joint_lines({}), {}, {ColumnGutter{0, 40, 52, 0, 10}});
        CountedRaw unavailable;
        // The gutter from 40 to 52 counts as a track but does not veto. The holder then gives null
        // rows, and the joint is vetoed: without the rows a common gutter cannot be ruled out.
        EXPECT_EQ(vetoed(st, unavailable.raw, gap_candidate(st)), (std::pair<bool, std::int64_t>{true, 1}));
        CountedRaw rows;
        rows.rows = rows_with_gutters({{{80, 90}}, {{85, 95}}});
        // The two row gutters overlap each other and are common, but lie right of the core at 52
        // to 58. They raise the count to 1 + 2 = 3 without a veto.
        EXPECT_EQ(vetoed(st, rows.raw, gap_candidate(st)), (std::pair<bool, std::int64_t>{false, 3}));
        CountedRaw common;
        common.rows = rows_with_gutters({{{50, 55}}, {{54, 60}}});
        // 50..55 and 54..60 share 54..55, so both are common, and both reach into the core. The
        // count is 3 again, this time with a veto.
        EXPECT_EQ(vetoed(st, common.raw, gap_candidate(st)), (std::pair<bool, std::int64_t>{true, 3}));
    }
}

}  // namespace
