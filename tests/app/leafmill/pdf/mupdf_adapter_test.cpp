// The native reader's glyph predicates, mapping validation, grouping and
// page coordinates, on built glyphs and on pages opened with MuPDF.
#include "tests/app/leafmill/pdf/native_glyph_fixture.h"
#include "app/leafmill/pdf/mupdf_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/leafmill/pdf/reference_reader.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

// A horizontal glyph of one byte: box height 100 from y 0, width 50, origin
// (x, y), all from one string operand.
NativeGlyph glyph(std::int64_t ordinal, double x, double y = 0, char32_t c = U'a') {
    // The ordinal is also passed as the first byte, so glyph i covers byte i of operand 0 and a
    // row built in order has no gaps. Tests that change an ordinal or a byte range break exactly
    // this agreement.
    NativeGlyph g = testing::native_glyph(ordinal, x, y, c, 0, ordinal);
    // The third argument is the basis of the evidence. With 2, a filled glyph's style counts as
    // usable, so plain test glyphs do not trip the style checks.
    g.style = _style_evidence(-1, -1, 2);
    return g;
}

// Boxes are 50 wide, so the default step makes neighbours touch. A step of 200 leaves a gap of
// 150, which is 1.5 times the height and too wide for one line.
std::vector<NativeGlyph> row(int n, double step = 50) {
    std::vector<NativeGlyph> out;
    for (int i = 0; i < n; ++i) out.push_back(glyph(i, i * step));
    return out;
}

// Turns only the matrix and keeps its translation. The box is left as it was, so a test that uses
// this changes the direction of the glyph without changing its extent.
NativeGlyph turned(NativeGlyph g, double degrees) {
    const double r = degrees * std::numbers::pi / 180.0;
    g.matrix = {100 * std::cos(r), 100 * std::sin(r), -100 * std::sin(r), 100 * std::cos(r), g.matrix[4], g.matrix[5]};
    return g;
}

TEST(NativeHorizontal, Cases) {
    const NativeGlyph g = glyph(0, 0);
    struct Case {
        const char* name;
        std::function<void(NativeGlyph&)> change;
        bool horizontal;
    };
    // The angle limit of one degree is inclusive and holds in both directions. The exact case
    // writes cosine and sine straight into the matrix, without the factor 100 of `turned`, to
    // avoid one more rounding at the limit. A mirrored matrix has a negative determinant and a
    // degenerate one has zero; neither counts as horizontal.
    const std::vector<Case> cases = {
        {"upright", [](NativeGlyph&) {}, true},
        {"vertical writing mode", [](NativeGlyph& x) { x.wmode = 1; }, false},
        {"a = 0", [](NativeGlyph& x) { x.matrix = {0, 100, -100, 0, 0, 0}; }, false},
        {"mirrored", [](NativeGlyph& x) { x.matrix = {100, 0, 0, -100, 0, 0}; }, false},
        {"degenerate", [](NativeGlyph& x) { x.matrix = {100, 0, 100, 0, 0, 0}; }, false},
        {"exactly one degree", [](NativeGlyph& x) { x.matrix = {std::cos(std::numbers::pi / 180), std::sin(std::numbers::pi / 180), 0, 1, 0, 0}; }, true},
        {"a little more", [](NativeGlyph& x) { x = turned(x, 1.0001); }, false},
        {"a little less, downward", [](NativeGlyph& x) { x = turned(x, -0.9999); }, true},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, as a change made in place would carry over into the
        // following rows.
        NativeGlyph x = g;
        c.change(x);
        EXPECT_EQ(_horizontal(x), c.horizontal) << c.name;
    }
}

// All distances scale with the height h = 100. Glyph a ends at 50, so b at 100 leaves a gap of 50,
// exactly 0.5 h, and b at 40 overlaps by 10, exactly 0.1 h. Baselines may differ by 1.0. An
// overlap is held to more than a gap: font, size, resource path, render mode and invocation must
// agree, and the origin must advance by at least half the width, so 24.9 of 50 fails.
TEST(NativeSameLine, Cases) {
    struct Case {
        const char* name;
        // Receives both glyphs, since some rows alter the first one. If either glyph is not
        // horizontal, geometry no longer counts: the same operand joins them even far apart and
        // with ordinals 0 and 5, and another operand parts them even when they touch.
        std::function<void(NativeGlyph&, NativeGlyph&)> change;
        bool same;
    };
    // a at x 0, b at x 50 (touching), box height 100: h = 100.
    const std::vector<Case> cases = {
        {"touching", [](NativeGlyph&, NativeGlyph&) {}, true},
        {"gap of exactly 0.5 h", [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 100); }, true},
        {"gap above 0.5 h", [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 100.001); }, false},
        {"ordinals 7 and 9", [](NativeGlyph& a, NativeGlyph& b) { a.ordinal = 7; b.ordinal = 9; }, false},
        {"zero-height box, same operand", [](NativeGlyph& a, NativeGlyph&) { a.bbox[3] = a.bbox[1]; }, false},
        {"baseline off by exactly 0.01 h", [](NativeGlyph&, NativeGlyph& b) { b.matrix[5] = 1.0; }, true},
        {"baseline off by more", [](NativeGlyph&, NativeGlyph& b) { b.matrix[5] = 1.0000001; }, false},
        {"origin x not advancing", [](NativeGlyph&, NativeGlyph& b) { b.matrix[4] = 0; }, false},
        {"box ends at the same x1", [](NativeGlyph& a, NativeGlyph& b) { b.bbox[2] = a.bbox[2]; }, false},
        {"touching with another font", [](NativeGlyph&, NativeGlyph& b) { b.resource_name = U"F2"; }, true},
        {"overlap of exactly 0.1 h",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); }, true},
        {"overlap of 0.1 h with another font",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); b.resource_name = U"F2"; }, false},
        {"overlap with another nominal size",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); b.nominal_size = 99; }, false},
        {"overlap with another resource path",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); b.resource_path = {1}; }, false},
        {"overlap with another render mode",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); b.render = 2; }, false},
        {"overlap with another invocation",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); b.invocation = {1}; }, false},
        {"overlap above 0.1 h", [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 39.99); }, false},
        {"overlap, advance short of half the width",
         [](NativeGlyph&, NativeGlyph& b) { b = glyph(1, 40); b.matrix[4] = 24.9; }, false},
        {"overlap with a zero-width glyph",
         [](NativeGlyph& a, NativeGlyph& b) { b = glyph(1, 40); a.bbox[0] = a.bbox[2] = 50; }, false},
        {"overlap with a narrow glyph", [](NativeGlyph& a, NativeGlyph& b) { b = glyph(1, 40); a.bbox[0] = 49; }, true},
        {"one vertical glyph, same operand, far apart",
         [](NativeGlyph& a, NativeGlyph& b) { a.wmode = 1; b = glyph(5, 900, 400); }, true},
        {"one vertical glyph, touching, other operand",
         [](NativeGlyph& a, NativeGlyph& b) { a.wmode = 1; b.operand = 1; }, false},
    };
    for (const auto& c : cases) {
        // Rebuilt for every row as the touching pair, the one arrangement known to pass. A row
        // that expects false therefore fails the line test through its own change.
        NativeGlyph a = glyph(0, 0), b = glyph(1, 50);
        c.change(a, b);
        EXPECT_EQ(_same_line(a, b), c.same) << c.name;
    }
}

TEST(NativeFontAndUnion, Values) {
    NativeGlyph a = glyph(0, 0), b = glyph(1, 50);
    // Compares the fonts, not the pointers to them. The resource name alone is enough to make two
    // fonts differ, even though the display name checked below comes from elsewhere.
    EXPECT_EQ(*_font(a), *_font(b));
    b.resource_name = U"F2";
    EXPECT_NE(*_font(a), *_font(b));
    EXPECT_EQ(_font(a)->display_name, "Helvetica");
    EXPECT_EQ(_union({BBox(1, 2, 3, 4)}), BBox(1, 2, 3, 4));
    // Takes the smallest lower corner and the largest upper corner separately: 0 and 2 come from
    // the first box, -1 and 3 from the second.
    EXPECT_EQ(_union({BBox(0, 0, 2, 2), BBox(1, -1, 3, 1)}), BBox(0, -1, 3, 2));
    // No glyphs means no box, and there is no neutral value to return, so this is an error of the
    // caller. Grouping has to keep empty lists away from it.
    EXPECT_THROW(_union({}), std::invalid_argument);
}

TEST(NativeStyleUsability, Table) {
    // Each pair is one glyph's text rendering mode and evidence basis. Ordinal and position stay
    // the same for all, because the result must not depend on them.
    const auto with = [](std::vector<std::pair<int, int>> render_and_basis) {
        std::vector<NativeGlyph> gs;
        for (auto [render, basis] : render_and_basis) {
            NativeGlyph g = glyph(0, 0);
            g.render = render;
            g.style = _style_evidence(1, 0, basis);
            gs.push_back(g);
        }
        // The pointers are collected in a second loop, once the vector is complete. Taken while it
        // is still growing, they could be left dangling by a reallocation.
        std::vector<const NativeGlyph*> ptrs;
        for (const auto& g : gs) ptrs.push_back(&g);
        return _font_style_usability(ptrs);
    };
    // A span without glyphs offers no evidence, so both flags are false rather than true by
    // default.
    EXPECT_EQ(with({}), font_style_usability(false, false));
    EXPECT_EQ(with({{0, 2}, {0, 1}}), font_style_usability(true, true));
    // One glyph that is filled and then stroked (mode 2) takes away the first flag for the whole
    // span and leaves the second. A basis of 0, in contrast, takes away both, as the row with {0,
    // 0} shows.
    EXPECT_EQ(with({{0, 2}, {2, 2}}), font_style_usability(false, true));
    EXPECT_EQ(with({{0, 2}, {1, 2}}), font_style_usability(false, false));
    EXPECT_EQ(with({{0, 2}, {3, 2}}), font_style_usability(false, false));
    EXPECT_EQ(with({{0, 2}, {0, 0}}), font_style_usability(false, false));
    // Only the rendering mode and the basis decide: every mode beyond fill
    // and fill-then-stroke spoils the whole span, whatever the basis.
    EXPECT_EQ(with({{0, 1}}), font_style_usability(true, true));
    // Stroke only, invisible and the four clipping modes each spoil both flags, although the other
    // glyph is plainly filled. The worst glyph decides for the span.
    for (int render : {1, 3, 4, 5, 6, 7}) EXPECT_EQ(with({{0, 1}, {render, 1}}), font_style_usability(false, false));
    EXPECT_EQ(with({{2, 1}, {2, 2}}), font_style_usability(false, true));
    // The result is one of the shared table values, equal on every call.
    EXPECT_EQ(with({{0, 2}}).get(), with({{0, 2}}).get());
}

TEST(NativeStyleUsability, BoldAndItalicEvidenceIsNotRead) {
    NativeGlyph g = glyph(0, 0);
    // The two runs have evidence and usability the opposite way round: here the first two values
    // are -1 and the flags are still true; below they are 1 with basis 0 and the flags are false.
    // Usability says whether the evidence may be relied on, not what it says.
    g.style = _style_evidence(-1, -1, 2);
    EXPECT_EQ(*_font_style_usability({&g}), FontStyleUsability(true, true));
    g.style = _style_evidence(1, 1, 0);
    EXPECT_EQ(*_font_style_usability({&g}), FontStyleUsability(false, false));
}

// ---- grouping ----

const PdfSourceLocator PAGE(2, 9);

TEST(NativeGrouping, EmptyAndOneGlyph) {
    // No glyphs give no blocks at all, rather than one empty block, which would have no box.
    EXPECT_TRUE(_group({}, PAGE).empty());
    const NativeGlyph g = glyph(0, 10, 5, U'x');
    const auto blocks = _group({g}, PAGE);
    ASSERT_EQ(blocks.size(), 1u);
    const PdfLine& line = *blocks[0]->lines[0];
    const auto& span = static_cast<const PdfSpanV4&>(*line.spans.at(0));
    EXPECT_EQ(blocks[0]->id, "pdf:block:2:0");
    EXPECT_EQ(line.id, "pdf:line:2:0.0");
    EXPECT_EQ(span.id, "pdf:span:2:0.0.0");
    // The glyph starts at (10, 5) and is 50 wide and 100 high, which gives (10, 5, 60, 105). With
    // a single child at each level, the unions for line and block must equal the span's box.
    EXPECT_EQ(blocks[0]->bbox, BBox(10, 5, 60, 105));
    EXPECT_EQ(line.bbox, blocks[0]->bbox);
    EXPECT_EQ(span.bbox, blocks[0]->bbox);
    EXPECT_EQ(span.origin, Point(10, 5));
    EXPECT_EQ(span.text_start, 0);
    EXPECT_EQ(span.text_end, 1);
    EXPECT_EQ(line.writing_mode, "horizontal");
    EXPECT_EQ(*span.font_style_usable, FontStyleUsability(true, true));
}

TEST(NativeGrouping, BaselineDriftIsMeasuredFromTheLinesFirstGlyph) {
    std::vector<NativeGlyph> gs = row(3);
    // The third glyph is 0.6 from its neighbour, within the tolerance of 1.0, but 1.2 from the
    // first. Testing neighbours alone would let a slowly climbing line go on without end, so the
    // first glyph serves as the anchor.
    gs[1].matrix[5] = 0.6;
    gs[2].matrix[5] = 1.2;
    EXPECT_EQ(_group(gs, PAGE).size(), 2u);
    gs[2].matrix[5] = 1.0;  // exactly 0.01 h from the first
    EXPECT_EQ(_group(gs, PAGE).size(), 1u);
}

TEST(NativeGrouping, TheAnchorTestIsForHorizontalGlyphsOnly) {
    // A vertical glyph of the same operand joins however far its origin.
    std::vector<NativeGlyph> gs = row(2);
    // The second glyph is vertical, so the pair is judged by its shared operand and the distance
    // to the anchor is not measured. With the test applied, 500 would far exceed the limit.
    gs[1].wmode = 1;
    gs[1].matrix[5] = 500;
    EXPECT_EQ(_group(gs, PAGE).size(), 1u);
    // A first glyph of zero height holds a horizontal glyph only at its own
    // baseline.
    std::vector<NativeGlyph> flat = row(2);
    // Making the first glyph vertical sends the pair to the operand rule, which passes. Only the
    // anchor test is left, and its tolerance is 0.01 of a height of zero, so even an offset of
    // 1e-9 starts a new block.
    flat[0].wmode = 1;
    flat[0].bbox[3] = flat[0].bbox[1];
    EXPECT_EQ(_group(flat, PAGE).size(), 1u);
    flat[1].matrix[5] = 1e-9;
    EXPECT_EQ(_group(flat, PAGE).size(), 2u);
}

TEST(NativeGrouping, SpansSplitAtFontMatrixAndWritingMode) {
    std::vector<NativeGlyph> gs = row(4);
    // The four glyphs stay on one line while the span changes twice: at glyph 2 by font, at glyph
    // 3 by matrix. The slant of 0.5 in 100 is about 0.3 degrees, so that glyph is still
    // horizontal.
    gs[2].resource_name = U"F2";
    gs[3].resource_name = U"F2";
    gs[3].matrix[1] = 0.5;  // slanted differently, still horizontal
    const auto blocks = _group(gs, PAGE);
    ASSERT_EQ(blocks.size(), 1u);
    const auto& spans = blocks[0]->lines[0]->spans;
    ASSERT_EQ(spans.size(), 3u);
    // Spans must tile their line: each begins where the one before it ends. The line's text stays
    // whole, whatever the number of spans.
    EXPECT_EQ(spans[1]->text_start, spans[0]->text_end);
    EXPECT_EQ(spans[2]->glyph_ordinals, std::vector<std::int64_t>{3});
    EXPECT_EQ(blocks[0]->lines[0]->text, U"aaaa");
}

TEST(NativeGrouping, LinesOnOneBaselineThatFailTheLineTestAreBlocksOfTheirOwn) {
    std::vector<NativeGlyph> gs = row(2, 200);  // gap of 1.5 h
    const auto blocks = _group(gs, PAGE);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1]->ordinal, 1);
    // Line ordinals count within their block and start again at 0, while block ordinals run
    // through the page.
    EXPECT_EQ(blocks[1]->lines[0]->ordinal, 0);
    // Equal font keys share one stored resource across blocks.
    const auto font = [&](int b) {
        // Returns the raw address on purpose. Equal contents would not show whether the second
        // block reuses the stored font or holds a copy.
        return static_cast<const PdfSpanV4&>(*blocks[b]->lines[0]->spans[0]).source_font.get();
    };
    EXPECT_EQ(font(0), font(1));
}

TEST(NativeGrouping, WritingModes) {
    auto mode = [](std::vector<NativeGlyph> gs) {
        for (auto& g : gs) g.operand = 0;  // one operand: joined whatever the geometry
        return _group(gs, PAGE).at(0)->lines[0]->writing_mode;
    };
    // Vertical can come from the font's writing mode, as here, or from horizontal glyphs turned by
    // 90 degrees, as in the next case. Glyphs that disagree, or that share a slant of 45 degrees,
    // have no common axis and are marked "ungrouped".
    std::vector<NativeGlyph> v = row(2);
    for (auto& g : v) g.wmode = 1;
    EXPECT_EQ(mode(v), "vertical");
    std::vector<NativeGlyph> quarter = {turned(glyph(0, 0), 90), turned(glyph(1, 0, 50), 90)};
    EXPECT_EQ(mode(quarter), "vertical");
    // Takes the second vertical glyph because it has ordinal 1. The first has ordinal 0, like the
    // horizontal one, and the sequence would be broken.
    std::vector<NativeGlyph> mixed = {glyph(0, 0), v[1]};
    EXPECT_EQ(mode(mixed), "ungrouped");
    std::vector<NativeGlyph> slanted = {turned(glyph(0, 0), 45), turned(glyph(1, 50), 45)};
    EXPECT_EQ(mode(slanted), "ungrouped");
}

TEST(NativeGrouping, FailuresOfTheMappingReachTheCaller) {
    struct Case {
        const char* name;
        std::function<void(std::vector<NativeGlyph>&)> change;
        const char* code;
    };
    // Glyphs with the same font key must agree in style, or one stored font would have to describe
    // both. Moving glyph 1 from byte 1 to byte 2 leaves byte 1 uncovered. An ordinal of 5 is
    // copied into the span and then fails as coverage.
    const std::vector<Case> cases = {
        {"empty glyph text", [](auto& gs) { gs[1].text.clear(); }, "GLYPH_SOURCE_MAPPING"},
        {"same key, other style", [](auto& gs) { gs[1].style = _style_evidence(1, -1, 2); }, "GLYPH_SOURCE_MAPPING"},
        {"a byte gap", [](auto& gs) { gs[1].byte_start = 2, gs[1].byte_end = 3; }, "GLYPH_SOURCE_MAPPING"},
        {"ordinal out of place", [](auto& gs) { gs[1].ordinal = 5; }, "GLYPH_COVERAGE"},
    };
    for (const auto& c : cases) {
        std::vector<NativeGlyph> gs = row(3);
        c.change(gs);
        try {
            _group(gs, PAGE);
            // Reached only if grouping accepted the broken glyphs. Without it, a case that throws
            // nothing would pass unnoticed.
            ADD_FAILURE() << c.name;
        } catch (const NativeExtractionError& e) {
            EXPECT_EQ(e.code, c.code) << c.name;
        }
    }
    // A ligature advances the offsets by its code points.
    std::vector<NativeGlyph> gs = row(2);
    // One glyph may stand for several code points. Here "fi" counts 2 and the second glyph 1, so
    // the span ends at 3 although it has two glyphs.
    gs[0].text = U"fi";
    const auto blocks = _group(gs, PAGE);
    EXPECT_EQ(blocks[0]->lines[0]->spans[0]->text_end, 3);
}

// ---- mapping validation on built blocks ----

struct Built {
    // Tests may change these directly. `blocks` groups them anew on every call, so blocks taken
    // before a change still describe the old glyphs, which is how a mismatch is produced.
    std::vector<NativeGlyph> glyphs = row(3);
    std::vector<std::shared_ptr<const PdfTextBlock>> blocks() const { return _group(glyphs, PAGE); }
};

// Makes a changed copy of a block, since the model's nodes are const. It keeps only the first line
// and applies the change to each span of it; the blocks used here have one line with one span, so
// exactly one element differs.
std::shared_ptr<const PdfTextBlock> with_span(const std::shared_ptr<const PdfTextBlock>& block,
                                              const std::function<void(PdfSpanV4&)>& change) {
    const auto& line = *block->lines[0];
    std::vector<std::shared_ptr<const PdfSpan>> spans;
    for (const auto& s : line.spans) {
        PdfSpanV4 copy = static_cast<const PdfSpanV4&>(*s);
        change(copy);
        spans.push_back(std::make_shared<const PdfSpanV4>(copy));
    }
    auto new_line = std::make_shared<const PdfLine>(line.id, line.source_locator, line.ordinal, line.bbox,
                                                    line.writing_mode, line.text, spans);
    return std::make_shared<const PdfTextBlock>(block->id, block->source_locator, block->ordinal, block->bbox,
                                                std::vector<std::shared_ptr<const PdfLine>>{new_line});
}

// Turns the outcome into a code, with an empty string for a pass, so that valid and invalid cases
// fit in one table. Other kinds of exceptions are not caught and fail the test.
std::string validation_code(const std::vector<NativeGlyph>& glyphs,
                            const std::vector<std::shared_ptr<const PdfTextBlock>>& blocks) {
    try {
        _validate_native_mapping(glyphs, blocks);
    } catch (const NativeExtractionError& e) {
        return e.code;
    }
    return "";
}

TEST(NativeMappingValidation, Cases) {
    const Built b;
    const auto good = b.blocks();
    EXPECT_EQ(validation_code({}, {}), "");
    EXPECT_EQ(validation_code(b.glyphs, good), "");
    // A glyph that appears in no block counts as lost text, so missing coverage is an error even
    // when there is no span to compare with.
    EXPECT_EQ(validation_code({glyph(0, 0)}, {}), "GLYPH_COVERAGE");
    struct Case {
        const char* name;
        std::function<void(PdfSpanV4&)> change;
        const char* code;
    };
    // Ordinals must run in page order, so {0, 2, 1} fails though it names all three glyphs. A text
    // end of 2 leaves the third glyph outside and is a glyph error; an end of 4 fits all glyphs
    // but does not match their sum, a span error. Boxes are compared exactly: one step of
    // `nextafter` is already a difference.
    const std::vector<Case> cases = {
        {"ordinals 0 then 2", [](PdfSpanV4& s) { s.glyph_ordinals = {0, 2, 1}; }, "GLYPH_COVERAGE"},
        {"ordinal past the glyphs", [](PdfSpanV4& s) { s.glyph_ordinals = {0, 1, 2, 3}; }, "GLYPH_COVERAGE"},
        {"origin not the first glyph's", [](PdfSpanV4& s) { s.origin = Point(1, 0); }, "GLYPH_SOURCE_MAPPING"},
        {"other scale", [](PdfSpanV4& s) { (*s.matrix)[0] = 99; }, "GLYPH_SOURCE_MAPPING"},
        {"other writing mode", [](PdfSpanV4& s) { s.native_writing_mode = 1; }, "GLYPH_SOURCE_MAPPING"},
        {"no matrix", [](PdfSpanV4& s) { s.matrix.reset(); }, "GLYPH_SOURCE_MAPPING"},
        {"text ends before the glyphs", [](PdfSpanV4& s) { s.text_end = 2; }, "GLYPH_SOURCE_MAPPING"},
        {"text ends past the glyphs", [](PdfSpanV4& s) { s.text_end = 4; }, "SPAN_SOURCE_MAPPING"},
        {"box off in the last bit",
         [](PdfSpanV4& s) { s.bbox->x1 = std::nextafter(s.bbox->x1, 1e9); }, "SPAN_SOURCE_MAPPING"},
        {"no glyphs", [](PdfSpanV4& s) { s.glyph_ordinals.clear(); }, "SPAN_SOURCE_MAPPING"},
        {"other style usability",
         [](PdfSpanV4& s) { s.font_style_usable = font_style_usability(false, true); }, "FONT_STYLE_MAPPING"},
    };
    for (const auto& c : cases) EXPECT_EQ(validation_code(b.glyphs, {with_span(good[0], c.change)}), c.code) << c.name;

    struct GlyphCase {
        const char* name;
        std::function<void(std::vector<NativeGlyph>&)> change;
        const char* code;
    };
    // These rows change the glyphs while the blocks stay as they were. An ordinal of 5 therefore
    // gives a mapping error here, whereas grouping the same glyphs gives a coverage error. Text of
    // an unmapped glyph has to be the replacement character; a question mark would look like real
    // text.
    const std::vector<GlyphCase> glyph_cases = {
        {"own ordinal 5 at position 1", [](auto& gs) { gs[1].ordinal = 5; }, "GLYPH_SOURCE_MAPPING"},
        {"occurrence starting at byte 1", [](auto& gs) { gs[0].byte_start = 1; }, "GLYPH_SOURCE_MAPPING"},
        {"empty byte range", [](auto& gs) { gs[1].byte_end = 1; }, "GLYPH_SOURCE_MAPPING"},
        {"three bytes for a range of one", [](auto& gs) { gs[1].encoded = "abc"; }, "GLYPH_SOURCE_MAPPING"},
        {"lone surrogate", [](auto& gs) { gs[1].text = U"\xD800"; }, "GLYPH_SOURCE_MAPPING"},
        {"unmapped question mark", [](auto& gs) { gs[1].mapping = "unmapped"; gs[1].text = U"?"; },
         "GLYPH_SOURCE_MAPPING"},
        {"another font on the span", [](auto& gs) { gs[2].font_object = 6; }, "GLYPH_SOURCE_MAPPING"},
        {"other text than the line's", [](auto& gs) { gs[2].text = U"b"; }, "GLYPH_SOURCE_MAPPING"},
        {"unmapped replacement character", [](auto& gs) { gs[1].mapping = "unmapped"; gs[1].text = U"\uFFFD"; }, ""},
        {"fallback replacement character", [](auto& gs) { gs[1].mapping = "font_fallback"; gs[1].text = U"\uFFFD"; },
         ""},
        {"other translation", [](auto& gs) { gs[1].matrix[5] = 0.5; }, ""},
    };
    for (const auto& c : glyph_cases) {
        // The blocks are built from the glyphs as they are, then checked
        // against the changed glyphs (or, for the passing rows, regrouped).
        Built changed;
        c.change(changed.glyphs);
        // Rows expected to pass need blocks built from the changed glyphs, because the replacement
        // character would otherwise disagree with the old text "aaa". Failing rows keep the old
        // blocks, so that the validator and not the grouping meets the fault.
        const bool regroup = std::string(c.code).empty();
        EXPECT_EQ(validation_code(changed.glyphs, regroup ? changed.blocks() : good), c.code) << c.name;
    }
}

TEST(NativeMappingValidation, OneOccurrenceContinuesAcrossBlocks) {
    std::vector<NativeGlyph> gs = row(2, 200);  // two blocks, one operand
    // The gap of 150 puts the glyphs in separate blocks, yet their bytes 0 to 2 and 2 to 4 belong
    // to one operand. Continuity of bytes must be followed over the page and not begun anew in
    // each block.
    gs[0].byte_end = 2, gs[0].encoded = "ab";
    gs[1].byte_start = 2, gs[1].byte_end = 4, gs[1].encoded = "cd";
    EXPECT_NO_THROW(_group(gs, PAGE));
    // Byte 2 now belongs to no glyph. The encoded text is shortened along with the range, so its
    // length still fits 3 to 4 and the gap is the only thing wrong.
    gs[1].byte_start = 3;
    gs[1].encoded = "d";
    EXPECT_THROW(_group(gs, PAGE), NativeExtractionError);
}

// ---- page coordinates ----

std::string one_page(const std::string& page_entries, const std::string& tree_entries = "") {
    // Objects are numbered in the order they are added, which the references 2 0 R and 3 0 R rely
    // on; reordering the calls would break the file. The tree entries go on the parent node, to
    // test values that a page inherits.
    testing::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 " + tree_entries + " >>");
    b.add("<< /Type /Page /Parent 2 0 R " + page_entries + " >>");
    return b.build(1);
}

TEST(NativePageCoordinates, BoxesRotationsAndTransforms) {
    struct Case {
        const char* name;
        std::string file;
        BBox page_box;
        Matrix transform;
        std::int64_t rotation;
    };
    // The corner is away from the origin and the sides differ, 100 by 200, so a missing shift or a
    // forgotten swap of the sides shows in the numbers.
    const std::string box = "/MediaBox [10 20 110 220]";
    // With rotation 90 a point (x, y) goes to (y - 20, 110 - x). The corner (10, 20) lands on (0,
    // 100) and (110, 220) on (200, 0), which gives a page box of 200 by 100. Rotations of 450 and
    // -90 are valid and are reported as written, although 450 has the same transform as 90.
    const std::vector<Case> cases = {
        {"plain letter", one_page("/MediaBox [0 0 612 792]"), BBox(0, 0, 612, 792), {1, 0, 0, 1, 0, 0}, 0},
        {"rotate 90", one_page(box + " /Rotate 90"), BBox(0, 0, 200, 100), {0, -1, 1, 0, -20, 110}, 90},
        {"rotate 180", one_page(box + " /Rotate 180"), BBox(0, 0, 100, 200), {-1, 0, 0, -1, 110, 220}, 180},
        {"rotate -90", one_page(box + " /Rotate -90"), BBox(0, 0, 200, 100), {0, 1, -1, 0, 220, -10}, -90},
        {"rotate 450", one_page(box + " /Rotate 450"), BBox(0, 0, 200, 100), {0, -1, 1, 0, -20, 110}, 450},
        {"rotate 360", one_page(box + " /Rotate 360"), BBox(0, 0, 100, 200), {1, 0, 0, 1, -10, -20}, 360},
        {"inherited box and rotation", one_page("", box + " /Rotate 90 /UserUnit 1.0"), BBox(0, 0, 200, 100),
         {0, -1, 1, 0, -20, 110}, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MuPdfDocument doc(c.file);
        const PageCoordinates pc = _page_coordinates(doc, 0);
        EXPECT_EQ(pc.page_box, c.page_box);
        EXPECT_EQ(pc.transform, c.transform);
        EXPECT_EQ(pc.rotation, c.rotation);
        // None of these files has a crop box, so the media box must stand in for it.
        EXPECT_EQ(pc.crop_box, pc.media_box);
    }
    // A crop box larger than the media box is passed on as it is, without being cut down to the
    // page.
    MuPdfDocument cropped(one_page("/MediaBox [0 0 100 100] /CropBox [-5 -5 200 200]"));
    EXPECT_EQ(_page_coordinates(cropped, 0).crop_box, BBox(-5, -5, 200, 200));
}

TEST(NativePageCoordinates, Refusals) {
    // Boxes are not repaired: swapped corners, a zero width and a wrong number of entries are all
    // refused. A rotation of 90.0 is refused because it is written as a real number. Where both
    // the user unit and the rotation are unsupported, the user unit is reported, so it is tested
    // first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/MediaBox [0 0 612 792] /Rotate 45", "PAGE_ROTATION_UNSUPPORTED"},
        {"/MediaBox [0 0 612 792] /Rotate 90.0", "PAGE_ROTATION_UNSUPPORTED"},
        {"/MediaBox [612 792 0 0]", "INVALID_PAGE_BOX"},
        {"/MediaBox [0 0 0 792]", "INVALID_PAGE_BOX"},
        {"/MediaBox [0 0 612]", "INVALID_PAGE_BOX"},
        {"/MediaBox [0 0 612 792 5]", "INVALID_PAGE_BOX"},
        {"/MediaBox [0 0 612 792] /CropBox [612 792 0 0]", "INVALID_PAGE_BOX"},
        {"/MediaBox [0 0 612 792] /UserUnit 2", "USER_UNIT_UNSUPPORTED"},
        {"/MediaBox [0 0 612 792] /UserUnit 2 /Rotate 45", "USER_UNIT_UNSUPPORTED"},
        {"", "MISSING_PAGE_BOX"},
    };
    for (const auto& [entries, code] : cases) {
        MuPdfDocument doc(one_page(entries));
        try {
            _page_coordinates(doc, 0);
            ADD_FAILURE() << entries;
        } catch (const NativeExtractionError& e) {
            EXPECT_EQ(e.code, code) << entries;
        }
    }
    MuPdfDocument doc(one_page("/MediaBox [0 0 612 792]"));
    // An index beyond the only page is an error from the MuPDF wrapper, not an extraction error.
    // Code that catches only NativeExtractionError will not catch this one.
    EXPECT_THROW(_page_coordinates(doc, 3), MuPdfError);
}

TEST(NativePageCoordinates, LibreOfficePagesAgreeWithTheReferenceReader) {
    std::string text;
    // Eighty lines are meant to fill more than one page, which the check on the page count below
    // insists on. With a single page, a mix-up of page indices could not be seen.
    for (int i = 0; i < 80; ++i) text += "HORATIO: Line " + std::to_string(i) + " of the scene.\n";
    const auto converted = testing::libreoffice_pdf_of(text);
    // The conversion depends on a program outside the test, so its absence skips the test and does
    // not fail it.
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const PdfDocumentIR reference = parse_pdf(converted.pdf, "scene.pdf");
    MuPdfDocument doc(converted.pdf);
    // A file that MuPDF had to repair could have other object numbers than the reference reader
    // sees, and the comparison below would mean little.
    EXPECT_FALSE(doc.was_repaired());
    EXPECT_FALSE(doc.has_encrypt_entry());
    // The loop uses one index for both readers, so a different number of pages must end the test
    // before any page is accessed.
    ASSERT_EQ(doc.page_count(), static_cast<int>(reference.pages.size()));
    ASSERT_GE(doc.page_count(), 2);
    for (int i = 0; i < doc.page_count(); ++i) {
        const PdfPage& page = *reference.pages[static_cast<std::size_t>(i)];
        EXPECT_EQ(doc.page_object_number(i), page.source_locator.page_object_id);
        const PageCoordinates pc = _page_coordinates(doc, i);
        // MuPDF reads PDF reals in single precision.
        const auto single = [](const BBox& b) {
            // Rounds the reference's values in the same way before the comparison. Without it, a
            // size with a fraction could differ in its last digits although both readers saw the
            // same number.
            return BBox(static_cast<float>(b.x0), static_cast<float>(b.y0), static_cast<float>(b.x1),
                        static_cast<float>(b.y1));
        };
        EXPECT_EQ(pc.media_box, single(page.media_box));
        EXPECT_EQ(pc.crop_box, single(page.crop_box));
        EXPECT_EQ(pc.rotation, page.rotation);
        // For an unrotated page the transform is just a shift that moves the lower left corner of
        // the media box to the origin. The page box in the next check is that box after the shift.
        EXPECT_EQ(pc.transform, (Matrix{1, 0, 0, 1, -pc.media_box.x0, -pc.media_box.y0}));
        EXPECT_EQ(pc.page_box, BBox(0, 0, pc.media_box.x1 - pc.media_box.x0, pc.media_box.y1 - pc.media_box.y0));
    }
    // Asked at the end, after all pages were read, because reading coordinates must leave the
    // opened document unmodified.
    EXPECT_FALSE(doc.has_unsaved_changes());
}

}  // namespace
}  // namespace leafmill::pdf
