/*
 * Exercises two steps that work on native spans: native_reason, which says why a span cannot take
 * part in rows, and collect_spacing, which measures the gaps between neighbouring glyphs of a
 * line. The first is tested with single spans that each differ from a plain upright one. The
 * second gets whole pages, where a defect may cost one pair, the whole line or the samples of the
 * whole page. Many cases therefore check a number of samples, which shows how far the loss
 * spreads.
 */
#include "app/leafmill/pdf/recognition_units.h"

#include <gtest/gtest.h>

#include <limits>

using namespace leafmill::pdf;
using namespace leafmill::pdf::recognition;

namespace {

// The V4 spans share this one font, so no case here depends on a change of font.
const auto FONT = std::make_shared<const FontResource>(std::vector<std::int64_t>{0}, "F", 4, 0, "F", 10.0);

PdfSpan base_span(const std::string& id, BBox box, std::u32string text = U"a", std::vector<std::int64_t> ordinals = {1},
                  std::optional<Matrix> matrix = std::nullopt, std::string provenance = "native_text") {
    // The default matrix depends on the box, so it cannot be a default argument and is filled in
    // here: upright, scaled by 10 and placed at the lower left corner.
    if (!matrix) matrix = Matrix{10, 0, 0, 10, box.x0, box.y0};
    return PdfSpan(id, PdfSourceLocator(0, 1), std::move(text), 0, 1, box, Point(box.x0, box.y0), matrix, "F", 10.0,
                   std::move(ordinals), std::move(provenance));
}

TEST(NativeReason, WhichSpansTakePartInRows) {
    const BBox box(0, 0, 5, 10);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        PdfSpan span;
        std::optional<std::string> reason;
    };
    // Each change is made to a fresh copy, so one case cannot affect another. It serves the fields
    // that base_span has no argument for or always fills in.
    auto with = [&](auto change) {
        PdfSpan s = base_span("s", box);
        change(s);
        return s;
    };
    // The sheared matrix passes because its baseline stays horizontal, while the turned one has a
    // baseline that rises by 1 for every 10 across. A left-to-right embedding is refused despite
    // its direction, but the plain left-to-right mark is accepted. Ordinals may skip numbers, as 3
    // and 5 do, but may not repeat.
    const std::vector<Case> cases = {
        {"upright glyph", base_span("s", box), std::nullopt},
        {"no box", with([](PdfSpan& s) { s.bbox.reset(); }), "unavailable_source"},
        {"no origin", with([](PdfSpan& s) { s.origin.reset(); }), "unavailable_source"},
        {"no glyphs", with([](PdfSpan& s) { s.glyph_ordinals.clear(); }), "unavailable_source"},
        {"replacement character", base_span("s", box, U"a\uFFFD"), "unavailable_source"},
        {"infinite translation", base_span("s", box, U"a", {1}, Matrix{10, 0, 0, 10, inf, 0}), "unsupported_direction"},
        {"mirrored", base_span("s", box, U"a", {1}, Matrix{-10, 0, 0, 10, 0, 0}), "unsupported_direction"},
        {"flipped", base_span("s", box, U"a", {1}, Matrix{10, 0, 0, -10, 0, 0}), "unsupported_direction"},
        {"turned", base_span("s", box, U"a", {1}, Matrix{10, 1, 0, 10, 0, 0}), "unsupported_direction"},
        {"sheared", base_span("s", box, U"a", {1}, Matrix{10, 0, 3, 10, 0, 0}), std::nullopt},
        {"Hebrew letter", base_span("s", box, U"\u05D0"), "unsupported_direction"},
        {"Arabic-Indic digit", base_span("s", box, U"\u0661"), "unsupported_direction"},
        {"left-to-right embedding", base_span("s", box, U"a\u202A"), "unsupported_direction"},
        {"left-to-right mark", base_span("s", box, U"a\u200E"), std::nullopt},
        {"flat box", base_span("s", BBox(0, 0, 5, 0)), "unavailable_source"},
        {"box without width", base_span("s", BBox(0, 0, 0, 10)), "unavailable_source"},
        {"ordinals repeating", base_span("s", box, U"ab", {3, 3}), "ambiguous_row"},
        {"ordinals with a gap", base_span("s", box, U"ab", {3, 5}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(native_reason(c.span), c.reason) << c.name;
    // The same upright span is refused with 1 as its last V4 argument and accepted with 0, so the
    // matrix alone does not settle the direction.
    EXPECT_EQ(native_reason(PdfSpanV4(base_span("s", box), FONT, 1)), "unsupported_direction");
    EXPECT_EQ(native_reason(PdfSpanV4(base_span("s", box), FONT, 0)), std::nullopt);
}

// A horizontal line of single glyphs 5 wide and 10 high at baseline y; gaps[k]
// lies between glyph k and k + 1.
std::shared_ptr<const PdfLine> line(const std::string& id, double y, std::vector<double> gaps,
                                    std::int64_t glyphs_per_span = 1, std::string mode = "horizontal") {
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    double x = 100;
    // The ordinals run on across the spans of a line, starting at 1, so neighbouring glyphs are
    // consecutive and no pair is lost for its drawing order.
    std::int64_t ordinal = 0;
    // There is one more span than there are gaps, so an empty list still gives a line of one span.
    for (std::size_t k = 0; k <= gaps.size(); ++k) {
        std::vector<std::int64_t> ordinals;
        for (std::int64_t g = 0; g < glyphs_per_span; ++g) ordinals.push_back(++ordinal);
        spans.push_back(std::make_shared<const PdfSpanV4>(
            base_span(id + ":" + std::to_string(k), BBox(x, y, x + 5, y + 10), U"a", ordinals), FONT, 0));
        // No step follows the last glyph, so x ends at its left edge and the line box can close at
        // x + 5. Gaps of 0, 0.5 and 0 place the glyphs at 100, 105, 110.5 and 115.5, and the line
        // ends at 120.5.
        if (k < gaps.size()) x += 5 + gaps[k];
    }
    BBox box = spans.front()->bbox.value();
    box.x1 = x + 5;
    return std::make_shared<const PdfLine>(id, PdfSourceLocator(0, 1), 0, box, mode, U"", spans);
}

PdfPageV4 page(std::vector<std::shared_ptr<const PdfLine>> lines, std::vector<BBox> images = {}) {
    std::vector<std::shared_ptr<const PdfImage>> placed;
    for (const BBox& b : images)
        placed.push_back(std::make_shared<const PdfImage>("img", PdfSourceLocator(0, 1), b, 1, 1, std::nullopt));
    // The lines share one block as large as the page, so the block box sets no limit on them.
    auto block = std::make_shared<const PdfTextBlock>("b", PdfSourceLocator(0, 1), 0, BBox(0, 0, 600, 800), lines);
    const BBox box(0, 0, 600, 800);
    return PdfPageV4("p", PdfSourceLocator(0, 1), 5, box, box, box, 0, {block}, placed,
                     PageProvenanceV4("text", 1, 0, "text_layer_only"), {});
}

std::size_t count(const PdfPageV4& p, const GeometryPolicy& policy = GEOMETRY_POLICY) {
    return collect_spacing(p, policy).size();
}

TEST(SpacingCollection, CleanLinesGiveTheirObservablePairs) {
    // Four glyphs make three neighbouring pairs. The ratio divides the gap by the height, so 0.5
    // over 10 gives 0.05.
    const auto samples = collect_spacing(page({line("L", 500, {0, 0.5, 0})}));
    ASSERT_EQ(samples.size(), 3u);
    // The sample carries the page index 5 and the matrix without its translation, which makes
    // glyphs at different places comparable.
    EXPECT_EQ(samples[0], (SpacingSample{5, "L", "L:0", "L:1", FONT, FONT, {10, 0, 0, 10}, 100, 500, 10, 0.0}));
    EXPECT_EQ(samples[1].gap_ratio, 0.05);

    struct Case {
        const char* name;
        std::vector<std::shared_ptr<const PdfLine>> lines;
        std::vector<BBox> images;
        std::size_t samples;
    };
    // A gap of 5 merely yields no sample, and the join beside it still counts. A gap of 7.6 or an
    // overlap of 2 discards the whole line, joins included. Lines at 500 and 505 cross and both
    // drop out, while at 500 and 510 they only touch and give 2 + 1 samples.
    const std::vector<Case> cases = {
        {"no lines", {}, {}, 0},
        {"vertical line", {line("L", 500, {0, 0}, 1, "vertical")}, {}, 0},
        {"one span", {line("L", 500, {})}, {}, 0},
        {"spans of two glyphs", {line("L", 500, {0, 0}, 2)}, {}, 0},
        {"a word space is no sample, the join beside it is", {line("L", 500, {0, 5})}, {}, 1},
        {"a gap of the native limit", {line("L", 500, {0, 7.5})}, {}, 1},
        {"a gap past the native limit drops the line", {line("L", 500, {0, 7.6})}, {}, 0},
        {"a touching overlap", {line("L", 500, {0, -touching_tolerance(10)})}, {}, 2},
        {"an observable overlap", {line("L", 500, {0, -1})}, {}, 2},
        {"an overlap too deep to observe drops the line", {line("L", 500, {0, -2})}, {}, 0},
        {"crossed by another line", {line("L", 500, {0, 0}), line("M", 505, {0})}, {}, 0},
        {"touching the line above", {line("L", 500, {0, 0}), line("M", 510, {0})}, {}, 3},
        {"image over the line", {line("L", 500, {0, 0})}, {BBox(102, 502, 104, 504)}, 0},
        {"image touching the line", {line("L", 500, {0, 0})}, {BBox(0, 510, 600, 520)}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(count(page(c.lines, c.images)), c.samples) << c.name;
}

TEST(SpacingCollection, LimitsOfLinesAndPages) {
    const auto four = page({line("L", 500, {0, 0, 0})});
    // Fields not named here keep the defaults of the policy, so each test moves one limit alone.
    constexpr GeometryPolicy line_of_four{.max_native_spans_per_line = 4};
    constexpr GeometryPolicy line_of_three{.max_native_spans_per_line = 3};
    EXPECT_EQ(count(four, line_of_four), 3u);
    EXPECT_EQ(count(four, line_of_three), 0u);
    // All or nothing: one sample past the page cap leaves the page none.
    constexpr GeometryPolicy page_of_three{.max_spacing_samples_per_page = 3};
    // The four glyphs give three samples. A cap of two must return none, not the first two, so a
    // page never contributes a partial set.
    constexpr GeometryPolicy page_of_two{.max_spacing_samples_per_page = 2};
    EXPECT_EQ(count(four, page_of_three), 3u);
    EXPECT_EQ(count(four, page_of_two), 0u);
    // One unusable span drops its line.
    auto broken = line("L", 500, {0, 0});
    // This copies the list of pointers, so replacing an entry leaves the original line as it was.
    auto spans = broken->spans;
    // Box and ordinal stay those of the glyph it replaces; the replacement character is the one
    // thing that makes the span unusable.
    spans[1] = std::make_shared<const PdfSpanV4>(base_span("L:1", *spans[1]->bbox, U"\uFFFD", {2}), FONT, 0);
    auto damaged = std::make_shared<const PdfLine>("L", PdfSourceLocator(0, 1), 0, broken->bbox, "horizontal", U"", spans);
    EXPECT_EQ(count(page({damaged})), 0u);
    // Separators are not native text.
    spans[1] = std::make_shared<const PdfSpanV4>(
        base_span("L:1", *spans[1]->bbox, U"\n", {}, std::nullopt, "layout_separator"), FONT, 0);
    // The line is marked horizontal and has a valid box, but its one span is a separator without
    // ordinals, so it offers no glyph to measure from.
    auto only_separators = std::make_shared<const PdfLine>(
        "S", PdfSourceLocator(0, 1), 0, broken->bbox, "horizontal", U"",
        std::vector<std::shared_ptr<const PdfSpan>>{spans[1]});
    EXPECT_EQ(count(page({only_separators})), 0u);
}

}  // namespace
