/*
 * Builds one well-formed page record, changes a single fact at a time, and checks which message
 * the validators give, an empty string standing for acceptance. Table rows hold functions that
 * build a page or a document; the run helpers call them, validate the result and compare the
 * outcome. Rows with two defects pin down the order of the checks, since just the first finding is
 * reported. Document tests assemble such pages with a summary derived from them, and the closing
 * tests cover defaults, equality, hashing and copying of the records themselves.
 */
#include "app/leafmill/pdf/document_ir_v4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "tests/app/leafmill/pdf/model_fixture.h"

namespace leafmill::pdf {
namespace {

using testing::outcome;
using testing::with_block;
using testing::with_image;
using testing::with_line;
using testing::with_span;

// Each ordered comparison with NaN is false, so a test such as x0 > x1 would let a NaN edge
// through. The rows using it show that boxes and matrices are checked for finite numbers as well
// as for order.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// An infinite right or bottom edge is still in order, for example 0 <= INF, so it too is caught by
// the finiteness check and not by the comparison of edges.
constexpr double INF = std::numeric_limits<double>::infinity();

// Each call makes a new font object with equal contents. The equality test relies on this: spans
// built from two calls compare equal although their font pointers differ.
std::shared_ptr<const FontResource> times_bold() {
    return std::make_shared<const FontResource>(std::vector<std::int64_t>{7, 12}, "F1", 5, 0, "Times-Bold", 12.0,
                                                std::make_shared<const FontStyleEvidence>(true, std::nullopt,
                                                                                          "standard14"));
}

// Page `index` with three lines in two blocks, glyph ordinals 0 to 10, one
// image, and the diagnostics such a page needs.
PdfPageV4 valid_page(std::int64_t index = 2, std::optional<std::int64_t> object_id = 7,
                     const testing::Layout& layout = testing::sample_layout(), bool image = true) {
    // The root locator names the page and has no path. Ids and locators of blocks, lines, spans
    // and images are built from it, which is why a later change of index or object id has to be
    // made in several places to stay consistent.
    PdfSourceLocator root(index, object_id);
    auto font = times_bold();
    // make_blocks numbers the glyphs through this counter and leaves the total in it. The sample
    // layout ends at 11; an empty layout leaves 0, and the diagnostics, kind and status below all
    // depend on that value.
    std::int64_t glyphs = 0;
    // The callback turns each plain span into a V4 span with the one shared font, so the spans of
    // a page point to the same font object until a test replaces it.
    auto blocks = testing::make_blocks(
        root, layout, [&](PdfSpan base) { return std::make_shared<const PdfSpanV4>(std::move(base), font, 0); },
        glyphs);
    std::vector<std::shared_ptr<const PdfImage>> images;
    // Images take their numbers after the blocks: with two blocks the image sits at path {2}.
    // blocks.size() must be read here, before the vector is moved into the page.
    if (image) images.push_back(testing::make_image(root, blocks.size(), 0));
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // Reading order comes first and the image second. Tests that erase the first diagnostic or
    // swap entries by index depend on this order.
    if (glyphs) diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root));
    if (image)
        diagnostics.push_back(
            std::make_shared<const PdfDiagnostic>(Code::IMAGE_CONTENT_NOT_EXTRACTED, images[0]->source_locator));
    // Kind and status follow from the glyph count and the image alone: 11 glyphs with an image
    // give "text_and_images" and "partial", 0 glyphs with an image give "image_only" and
    // "no_extractable_text". White-space text still counts as glyphs here, so a test with such
    // text has to set the status itself.
    std::string kind = glyphs ? (image ? "text_and_images" : "text") : image ? "image_only" : "no_text";
    std::string status = !glyphs ? "no_extractable_text" : image ? "partial" : "text_layer_only";
    return PdfPageV4(root.identity("page"), root, index, BBox(0, 0, 595, 842), BBox(0, 0, 595, 842),
                     BBox(0, 0, 595, 842), 0, std::move(blocks), std::move(images),
                     PageProvenanceV4(kind, glyphs, 0, status), std::move(diagnostics));
}

// The indexes select block, line and span in that order. Naming PdfSpanV4 as the template argument
// gives the callback access to the fields a plain PdfSpan lacks, such as source_font and
// native_writing_mode.
PdfPageV4 with_span4(const PdfPageV4& page, std::size_t bi, std::size_t li, std::size_t si,
                     const std::function<void(PdfSpanV4&)>& change) {
    return with_span<PdfSpanV4>(page, bi, li, si, change);
}

// Changes the first span of the page only. Usability defaults to neither bold nor italic, so a row
// that passes just evidence is judged on the evidence.
PdfPageV4 with_style(const PdfPageV4& page, std::shared_ptr<const FontStyleEvidence> style,
                     std::shared_ptr<const FontStyleUsability> usable = font_style_usability(false, false)) {
    return with_span4(page, 0, 0, 0, [&](PdfSpanV4& s) {
        // Spans hold their font through a pointer to const, and the font may be shared with other
        // spans. It is therefore copied, changed and wrapped again; the other spans keep the old
        // font.
        FontResource font = *s.source_font;
        font.style = style;
        s.source_font = std::make_shared<const FontResource>(font);
        s.font_style_usable = usable;
    });
}

// Same copy and replace step as in with_style, but for any font field. The span's own font_name
// and font_size stay as they were, so changing the matching font field makes the two disagree.
PdfPageV4 with_font(const PdfPageV4& page, const std::function<void(FontResource&)>& change) {
    return with_span4(page, 0, 0, 0, [&](PdfSpanV4& s) {
        FontResource font = *s.source_font;
        change(font);
        s.source_font = std::make_shared<const FontResource>(font);
    });
}

// The page is taken by value, so the change is made to this function's own copy and the caller's
// page keeps its provenance.
PdfPageV4 with_provenance(PdfPageV4 page, const std::function<void(PageProvenanceV4&)>& change) {
    change(page.provenance);
    return page;
}

// An empty optional means that nothing is known, which differs from false. With the basis
// "unknown", an empty bold passes and bold false is refused, because false already claims a fact.
std::shared_ptr<const FontStyleEvidence> evidence(std::optional<bool> bold, std::optional<bool> italic,
                                                  std::string basis) {
    return std::make_shared<const FontStyleEvidence>(bold, italic, std::move(basis));
}

// The page is stored as a function and not as a value, so it is built when its row runs and no row
// sees the changes of another. Local helpers captured by reference are still alive then, because
// run is called in the same scope.
struct PageCase {
    const char* name;
    std::function<PdfPageV4()> page;
    std::string expected;  // "" when the page is valid
};

void run(const std::vector<PageCase>& cases) {
    for (const auto& c : cases) {
        // Building happens outside outcome, so the compared result comes from validate_page and
        // not from an error while the page was put together.
        PdfPageV4 page = c.page();
        EXPECT_EQ(outcome([&] { validate_page(page); }), c.expected) << c.name;
    }
}

// These rows are the baseline for the rest: if one of them fails, the refusals in the other tests
// prove little, because they start from the same pages. They cover index 0, an absent page object
// id, and pages without text, without images or without both.
TEST(PdfModelV4PageValidation, SamplePagesAreValid) {
    run({
        {"sample", [] { return valid_page(); }, ""},
        {"no page object id", [] { return valid_page(0, std::nullopt); }, ""},
        {"empty page", [] { return valid_page(0, 3, {}, false); }, ""},
        {"image-only page", [] { return valid_page(0, 3, {}, true); }, ""},
        {"text page without images", [] { return valid_page(1, 3, testing::sample_layout(), false); }, ""},
    });
}

TEST(PdfModelV4PageValidation, PageIdentity) {
    // Sets the rotation and leaves the rest valid. Whole multiples of 90 pass, including negative
    // ones and those beyond a full turn, such as -90 and 450; 45 and -45 leave a remainder and are
    // refused.
    auto rotated = [](std::int64_t r) {
        auto p = valid_page();
        p.rotation = r;
        return p;
    };
    run({
        {"other grouping first",
         [] {
             auto p = valid_page();
             // Both the grouping and the ordinal are wrong, and the grouping's message is
             // expected. This fixes the order: a page of an unsupported kind is turned away before
             // its identity is looked at.
             p.provenance.grouping = "mupdf_source_sequential_1";
             p.ordinal = -1;
             return p;
         },
         "unsupported PDF page"},
        {"negative ordinal",
         [] {
             auto p = valid_page();
             // Ordinal and page index are both set to -1, so the refusal cannot be put down to the
             // two disagreeing.
             p.ordinal = -1;
             p.source_locator.page_index = -1;
             return p;
         },
         "invalid PDF page identity"},
        {"page object id 0", [] { return valid_page(0, 0); }, "invalid PDF page identity"},
        {"page object id negative", [] { return valid_page(0, -4); }, "invalid PDF page identity"},
        {"page index differs from ordinal",
         [] {
             auto p = valid_page();
             // The locator still says page 2, so ordinal 3 is a valid number on its own but
             // contradicts it.
             p.ordinal = 3;
             return p;
         },
         "invalid PDF page identity"},
        {"page locator with a path",
         [] {
             auto p = valid_page();
             // A child locator adds a path, and a path names something inside the page. The page's
             // own locator has to end at the page.
             p.source_locator = p.source_locator.child(0);
             return p;
         },
         "invalid PDF page identity"},
        {"page id", [] {
             auto p = valid_page();
             p.id = "pdf:page:2:0";
             return p;
         },
         "invalid PDF page identity"},
        {"rotation 0", [&] { return rotated(0); }, ""},
        {"rotation 90", [&] { return rotated(90); }, ""},
        {"rotation 180", [&] { return rotated(180); }, ""},
        {"rotation 270", [&] { return rotated(270); }, ""},
        {"rotation 360", [&] { return rotated(360); }, ""},
        {"rotation -90", [&] { return rotated(-90); }, ""},
        {"rotation 450", [&] { return rotated(450); }, ""},
        {"rotation 45", [&] { return rotated(45); }, "invalid PDF page identity"},
        {"rotation -45", [&] { return rotated(-45); }, "invalid PDF page identity"},
        {"bad rotation before bad box",
         [] {
             auto p = valid_page();
             // Rotation and box are both bad; the identity message shows that rotation is checked
             // before geometry.
             p.rotation = 45;
             p.bbox = BBox(NaN, 0, 1, 1);
             return p;
         },
         "invalid PDF page identity"},
        {"page bbox reversed",
         [] {
             auto p = valid_page();
             // The right edge 9 lies left of the left edge 10. Equal edges would pass, as the
             // zero-size boxes further down show.
             p.bbox = BBox(10, 0, 9, 5);
             return p;
         },
         "invalid PDF geometry"},
        {"media box NaN",
         [] {
             auto p = valid_page();
             p.media_box = BBox(0, NaN, 1, 1);
             return p;
         },
         "invalid PDF geometry"},
        {"crop box infinite",
         [] {
             auto p = valid_page();
             p.crop_box = BBox(0, 0, INF, 1);
             return p;
         },
         "invalid PDF geometry"},
        {"zero-size page boxes pass",
         [] {
             auto p = valid_page();
             // The crop box is a single point and the media box has no width, 5 to 5, but both are
             // finite and in order. Area is not a condition for a page box.
             p.crop_box = BBox(0, 0, 0, 0);
             p.media_box = BBox(5, 5, 5, 9);
             return p;
         },
         ""},
        {"boxes need not contain each other",
         [] {
             auto p = valid_page();
             // The page box shrinks to one unit while the blocks and the other boxes keep their
             // size, and the page stays valid: the boxes are checked one by one and not against
             // each other.
             p.bbox = BBox(0, 0, 1, 1);
             return p;
         },
         ""},
    });
}

// Walks from block to line. A box must equal the union of the boxes below it, so rows that widen a
// line have to consider its block too, and rows that break a parent's identity leave its children
// untouched.
TEST(PdfModelV4PageValidation, BlocksAndLines) {
    run({
        {"block id", [] { return with_block(valid_page(), 1, [](PdfTextBlock& b) { b.id = "pdf:block:2:0"; }); },
         "invalid PDF block identity"},
        {"block locator differs only in page object id",
         [] {
             // Page index and path are right and just the object id differs, 8 against 7. Locators
             // are thus compared whole, including the part that does not describe a position.
             return with_block(valid_page(), 0, [](PdfTextBlock& b) { b.source_locator = PdfSourceLocator(2, 8, {0}); });
         },
         "invalid PDF block identity"},
        {"block ordinal", [] { return with_block(valid_page(), 1, [](PdfTextBlock& b) { b.ordinal = 0; }); },
         "invalid PDF block identity"},
        {"block box NaN", [] { return with_block(valid_page(), 0, [](PdfTextBlock& b) { b.bbox.x1 = NaN; }); },
         "invalid PDF geometry"},
        {"block without lines", [] { return with_block(valid_page(), 1, [](PdfTextBlock& b) { b.lines.clear(); }); },
         "empty native container"},
        {"block box wider than its lines",
         [] { return with_block(valid_page(), 0, [](PdfTextBlock& b) { b.bbox.x1 += 1; }); }, "invalid block bounds"},
        {"line id", [] { return with_line(valid_page(), 0, 1, [](PdfLine& l) { l.id = "pdf:line:2:1.0"; }); },
         "invalid PDF line identity"},
        {"line locator", [] {
             // Here the object id is dropped while the page has 7. An absent id does not act as a
             // wildcard that matches any page object.
             return with_line(valid_page(), 0, 1, [](PdfLine& l) { l.source_locator = PdfSourceLocator(2, std::nullopt, {0, 1}); });
         },
         "invalid PDF line identity"},
        {"line ordinal", [] { return with_line(valid_page(), 0, 1, [](PdfLine& l) { l.ordinal = 0; }); },
         "invalid PDF line identity"},
        {"writing mode", [] { return with_line(valid_page(), 0, 0, [](PdfLine& l) { l.writing_mode = "diagonal"; }); },
         "invalid PDF writing mode"},
        {"vertical and ungrouped lines",
         [] {
             // Both other writing modes are accepted on lines with unchanged geometry and text, so
             // the mode is checked as a name and not against the shape of the line.
             auto p = with_line(valid_page(), 0, 0, [](PdfLine& l) { l.writing_mode = "vertical"; });
             return with_line(p, 1, 0, [](PdfLine& l) { l.writing_mode = "ungrouped"; });
         },
         ""},
        {"lone surrogate in line text",
         [] {
             // The same code unit is put into the line and into its span, so that the two texts
             // still agree. The refusal then comes from the lone surrogate and not from a mismatch
             // between line and span.
             auto p = with_line(valid_page(), 1, 0, [](PdfLine& l) { l.text[1] = 0xDC00; });
             return with_span4(p, 1, 0, 0, [](PdfSpanV4& s) { s.text[1] = 0xDC00; });
         },
         "invalid PDF Unicode"},
        {"line box NaN", [] { return with_line(valid_page(), 0, 1, [](PdfLine& l) { l.bbox.y0 = NaN; }); },
         "invalid PDF geometry"},
        {"line box one unit wider",
         [] {
             // The line grows by one unit beyond its spans, and the block grows with it to stay in
             // step. Without the second change the block's box would also be open to question.
             auto p = with_line(valid_page(), 0, 0, [](PdfLine& l) { l.bbox.x1 += 1; });
             return with_block(p, 0, [](PdfTextBlock& b) { b.bbox.x1 += 1; });
         },
         "invalid line bounds"},
        {"line without spans or text",
         [] {
             return with_line(valid_page(), 1, 0, [](PdfLine& l) {
                 // With spans and text both gone, 0 of 0 characters are covered, so coverage holds
                 // and the lack of any span box is reported. The next row keeps the text, and then
                 // the uncovered characters are reported first.
                 l.spans.clear();
                 l.text.clear();
             });
         },
         "empty native container"},
        {"line without spans but with text", [] { return with_line(valid_page(), 1, 0, [](PdfLine& l) { l.spans.clear(); }); },
         "incomplete PDF line coverage"},
    });
}

// The spans of a line must cover its text from 0 to the end without gap or overlap, each carrying
// exactly its slice, and glyph ordinals must run on without a break through the whole page.
TEST(PdfModelV4PageValidation, SpanMapping) {
    // Line (0, 0) holds "abcdefg" as spans (0, 3) "abc" and (3, 7) "defg".
    auto second = [](std::int64_t start, std::int64_t end, std::u32string text) {
        return with_span4(valid_page(), 0, 0, 1, [=](PdfSpanV4& s) {
            s.text_start = start;
            s.text_end = end;
            s.text = text;
        });
    };
    run({
        {"plain base span",
         [] {
             return with_line(valid_page(), 0, 0, [](PdfLine& l) {
                 // The cast copies just the base part, giving a true PdfSpan with the same id,
                 // range and text. It is refused for its type: a V4 line accepts V4 spans.
                 l.spans[0] = std::make_shared<const PdfSpan>(static_cast<const PdfSpan&>(*l.spans[0]));
             });
         },
         "invalid PDF span mapping"},
        {"span id", [] { return with_span4(valid_page(), 0, 0, 1, [](PdfSpanV4& s) { s.id = "pdf:span:2:0.0.0"; }); },
         "invalid PDF span mapping"},
        {"span locator", [] {
             return with_span4(valid_page(), 0, 0, 1, [](PdfSpanV4& s) { s.source_locator = PdfSourceLocator(2, 7, {0, 0, 2}); });
         },
         "invalid PDF span mapping"},
        {"layout separator",
         [] { return with_span4(valid_page(), 0, 0, 1, [](PdfSpanV4& s) { s.provenance = "layout_separator"; }); },
         "invalid PDF span mapping"},
        {"gap", [&] { return second(4, 7, U"efg"); }, "invalid PDF span mapping"},
        {"overlap", [&] { return second(2, 7, U"cdefg"); }, "invalid PDF span mapping"},
        {"empty span", [&] { return second(3, 3, U""); }, "invalid PDF span mapping"},
        {"beyond the line", [&] { return second(3, 8, U"defg"); }, "invalid PDF span mapping"},
        {"other text", [&] { return second(3, 7, U"defh"); }, "invalid PDF span mapping"},
        {"last span short", [&] { return second(3, 6, U"def"); }, "incomplete PDF line coverage"},
        {"first span not at 0", [] {
             return with_span4(valid_page(), 0, 1, 0, [](PdfSpanV4& s) { s.text_start = 1; });
         },
         "invalid PDF span mapping"},
        {"no glyph ordinals", [] { return with_span4(valid_page(), 0, 0, 0, [](PdfSpanV4& s) { s.glyph_ordinals.clear(); }); },
         "invalid PDF span mapping"},
        {"glyph ordinal gap",
         [] { return with_span4(valid_page(), 0, 0, 1, [](PdfSpanV4& s) { s.glyph_ordinals = {4, 5, 6, 7}; }); },
         "invalid PDF glyph coverage"},
        {"glyph ordinals restart on a line",
         [] { return with_span4(valid_page(), 0, 1, 0, [](PdfSpanV4& s) { s.glyph_ordinals = {0, 1}; }); },
         "invalid PDF glyph coverage"},
        {"a span may hold fewer glyphs than code points",
         [] {
             // Glyphs need not match code points one to one: "defg" keeps a single glyph here. The
             // later spans and the count must move along: 0 to 2, then 3, then 4 and 5, then 6 and
             // 7, which makes 8. Leaving any later span as it was would break the sequence.
             auto p = with_span4(valid_page(), 0, 0, 1, [](PdfSpanV4& s) { s.glyph_ordinals = {3}; });
             p = with_span4(p, 0, 1, 0, [](PdfSpanV4& s) { s.glyph_ordinals = {4, 5}; });
             p = with_span4(p, 1, 0, 0, [](PdfSpanV4& s) { s.glyph_ordinals = {6, 7}; });
             p.provenance.native_glyph_count = 8;
             return p;
         },
         ""},
        {"no origin", [] { return with_span4(valid_page(), 0, 0, 0, [](PdfSpanV4& s) { s.origin.reset(); }); },
         "missing native span geometry"},
        {"no box", [] { return with_span4(valid_page(), 0, 0, 0, [](PdfSpanV4& s) { s.bbox.reset(); }); },
         "missing native span geometry"},
        {"no matrix", [] { return with_span4(valid_page(), 0, 0, 0, [](PdfSpanV4& s) { s.matrix.reset(); }); },
         "missing native span geometry"},
        {"span box reversed", [] { return with_span4(valid_page(), 0, 0, 0, [](PdfSpanV4& s) { s.bbox->y0 = 200; }); },
         "invalid PDF geometry"},
    });
}

// Evidence says what is known about a font's style and on what basis; usability is a separate pair
// on the span. Absent evidence or usability is reported as a finding here, unlike an absent font,
// which raises a different error.
TEST(PdfModelV4PageValidation, FontStyleEvidenceAndUsability) {
    run({
        {"unknown basis with bold false", [] { return with_style(valid_page(), evidence(false, std::nullopt, "unknown")); },
         "invalid PDF font-style evidence"},
        {"unknown basis with nothing known", [] { return with_style(valid_page(), evidence(std::nullopt, std::nullopt, "unknown")); },
         ""},
        {"other basis", [] { return with_style(valid_page(), evidence(true, true, "guessed")); },
         "invalid PDF font-style evidence"},
        {"no evidence", [] { return with_style(valid_page(), nullptr); }, "invalid PDF font-style evidence"},
        {"standard14 bold, italic unknown",
         [] { return with_style(valid_page(), evidence(true, std::nullopt, "standard14"), font_style_usability(true, true)); },
         ""},
        {"usability bold without italic",
         [] {
             // This pair is built by hand because font_style_usability(true, false) throws: bold
             // without italic is not in the table. The validator refuses it as well, even though
             // the evidence says both are true.
             return with_style(valid_page(), evidence(true, true, "standard14"),
                               std::make_shared<const FontStyleUsability>(true, false));
         },
         "invalid PDF font-style evidence"},
        {"usability italic on unknown basis",
         [] { return with_style(valid_page(), evidence(std::nullopt, std::nullopt, "unknown"), font_style_usability(false, true)); },
         "invalid PDF font-style evidence"},
        {"usability italic against italic false evidence",
         [] {
             // Evidence says not italic while usability says italic, and the span passes. The pair
             // is not compared with the values of the evidence; the row above shows that what
             // rules italic out is an unknown basis.
             return with_style(valid_page(), evidence(false, false, "embedded_font_program"),
                               font_style_usability(false, true));
         },
         ""},
        {"no usability", [] { return with_style(valid_page(), evidence(true, true, "standard14"), nullptr); },
         "invalid PDF font-style evidence"},
        {"evidence checked before font facts",
         [] {
             // The style evidence and the writing mode are both invalid, and the evidence is
             // reported. This fixes the order of the two groups of checks on a span.
             auto p = with_style(valid_page(), evidence(false, std::nullopt, "unknown"));
             return with_span4(p, 0, 0, 0, [](PdfSpanV4& s) { s.native_writing_mode = 2; });
         },
         "invalid PDF font-style evidence"},
    });
}

TEST(PdfModelV4PageValidation, NativeSpanFacts) {
    // Changes fields of the span itself, while with_font changes the font behind it. Name and size
    // are stored in both places and must agree, so changing either side alone is enough to be
    // refused.
    auto span = [](std::function<void(PdfSpanV4&)> change) { return with_span4(valid_page(), 0, 0, 0, change); };
    run({
        {"vertical writing mode", [&] { return span([](PdfSpanV4& s) { s.native_writing_mode = 1; }); }, ""},
        {"writing mode 2", [&] { return span([](PdfSpanV4& s) { s.native_writing_mode = 2; }); },
         "invalid native span facts"},
        {"scope -1", [] { return with_font(valid_page(), [](FontResource& f) { f.scope = {7, -1}; }); },
         "invalid native span facts"},
        {"empty scope", [] { return with_font(valid_page(), [](FontResource& f) { f.scope.clear(); }); }, ""},
        {"object number -1", [] { return with_font(valid_page(), [](FontResource& f) { f.object_number = -1; }); },
         "invalid native span facts"},
        {"object number 0", [] { return with_font(valid_page(), [](FontResource& f) { f.object_number = 0; }); }, ""},
        {"generation -1", [] { return with_font(valid_page(), [](FontResource& f) { f.generation = -1; }); },
         "invalid native span facts"},
        {"font name", [&] { return span([](PdfSpanV4& s) { s.font_name = "Times"; }); }, "invalid native span facts"},
        {"no font name", [&] { return span([](PdfSpanV4& s) { s.font_name.reset(); }); }, "invalid native span facts"},
        {"font size 12.0 against 12.5",
         [] { return with_font(valid_page(), [](FontResource& f) { f.nominal_size = 12.5; }); },
         "invalid native span facts"},
        {"matrix NaN", [&] { return span([](PdfSpanV4& s) { (*s.matrix)[1] = NaN; }); }, "invalid native span facts"},
        {"nominal size infinite",
         [] {
             // Font and span both get the infinite size, so they agree with each other, and the
             // refusal must come from the check for finite numbers.
             auto p = with_font(valid_page(), [](FontResource& f) { f.nominal_size = INF; });
             return with_span4(p, 0, 0, 0, [](PdfSpanV4& s) { s.font_size = INF; });
         },
         "invalid native span facts"},
        {"origin off the translation",
         [&] {
             return span([](PdfSpanV4& s) {
                 // Matrix entries 4 and 5 are the translation and must equal the origin. Here x
                 // agrees at 10, but y is 20 against 21.
                 s.origin = Point(10, 20);
                 (*s.matrix)[4] = 10;
                 (*s.matrix)[5] = 21;
             });
         },
         "invalid native span facts"},
        {"origin -0.0 against 0.0",
         [&] {
             return span([](PdfSpanV4& s) {
                 // Negative and positive zero have different bits but compare equal as numbers.
                 // The row passes, so origin and translation are compared by value; a comparison
                 // of bytes would refuse it.
                 s.origin = Point(-0.0, 102);
                 (*s.matrix)[4] = 0.0;
             });
         },
         ""},
        {"the font's resource name is not checked",
         [] { return with_font(valid_page(), [](FontResource& f) { f.name = ""; }); }, ""},
    });
}

// The sample page has 11 glyphs, one image and the status "partial". A count of 12 is therefore
// wrong as a total and too high as a number of unmapped glyphs. Setting 2 unmapped glyphs leaves
// the status correct, so the lack of the matching diagnostic is what gets reported.
TEST(PdfModelV4PageValidation, ImagesProvenanceAndDiagnostics) {
    auto provenance = [](std::function<void(PageProvenanceV4&)> change) {
        return with_provenance(valid_page(), change);
    };
    run({
        {"image numbered after the blocks",
         [] {
             return with_image(valid_page(), 0, [](PdfImage& i) {
                 // Locator and id are changed together and agree with each other, but path {0}
                 // belongs to the first block. With two blocks the image must be at {2}.
                 i.source_locator = PdfSourceLocator(2, 7, {0});
                 i.id = i.source_locator.identity("image");
             });
         },
         "invalid image identity"},
        {"image id", [] { return with_image(valid_page(), 0, [](PdfImage& i) { i.id = "pdf:image:2:3"; }); },
         "invalid image identity"},
        {"image box", [] { return with_image(valid_page(), 0, [](PdfImage& i) { i.bbox.x0 = INF; }); },
         "invalid PDF geometry"},
        {"image width 0", [] { return with_image(valid_page(), 0, [](PdfImage& i) { i.pixel_width = 0; }); },
         "invalid image dimensions"},
        {"image height negative", [] { return with_image(valid_page(), 0, [](PdfImage& i) { i.pixel_height = -1; }); },
         "invalid image dimensions"},
        {"image without source object", [] { return with_image(valid_page(), 0, [](PdfImage& i) { i.source_object_id.reset(); }); },
         ""},
        {"glyph count", [&] { return provenance([](PageProvenanceV4& p) { p.native_glyph_count = 12; }); },
         "invalid page provenance"},
        {"unmapped negative", [&] { return provenance([](PageProvenanceV4& p) { p.unmapped_glyph_count = -1; }); },
         "invalid page provenance"},
        {"unmapped above the glyphs", [&] { return provenance([](PageProvenanceV4& p) { p.unmapped_glyph_count = 12; }); },
         "invalid page provenance"},
        {"kind", [&] { return provenance([](PageProvenanceV4& p) { p.kind = "text"; }); }, "invalid page provenance"},
        {"method", [&] { return provenance([](PageProvenanceV4& p) { p.method = "ocr"; }); }, "invalid page provenance"},
        {"status", [&] { return provenance([](PageProvenanceV4& p) { p.extraction_status = "text_layer_only"; }); },
         "invalid page extraction status"},
        {"unmapped glyphs need their diagnostic",
         [&] { return provenance([](PageProvenanceV4& p) { p.unmapped_glyph_count = 2; }); },
         "missing unmapped diagnostic"},
        {"unmapped glyphs with their diagnostic",
         [] {
             // Uses a page without images, whose status would be "text_layer_only". Unmapped
             // glyphs turn it into "partial", and the page also needs the diagnostic; the
             // diagnostic may come without a locator.
             auto p = with_provenance(valid_page(1, 3, testing::sample_layout(), false),
                                      [](PageProvenanceV4& p) {
                                          p.unmapped_glyph_count = 2;
                                          p.extraction_status = "partial";
                                      });
             p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::UNMAPPED_GLYPH));
             return p;
         },
         ""},
        {"unmapped glyphs on a text page need partial",
         [] {
             // Same page with the diagnostic but with the status left at "text_layer_only", so the
             // status is the one thing out of line.
             auto p = with_provenance(valid_page(1, 3, testing::sample_layout(), false),
                                      [](PageProvenanceV4& p) { p.unmapped_glyph_count = 2; });
             p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::UNMAPPED_GLYPH));
             return p;
         },
         "invalid page extraction status"},
        {"glyphs need the reading-order diagnostic",
         [] {
             auto p = valid_page();
             // The first entry is the reading-order diagnostic, because valid_page adds it before
             // the one for the image.
             p.diagnostics.erase(p.diagnostics.begin());
             return p;
         },
         "missing reading-order diagnostic"},
        {"white-space text has glyphs but no text",
         [] {
             // A space, an ideographic space and a tab give glyphs, so the kind stays "text", but
             // nothing readable. The status must say so, and valid_page would have chosen
             // "text_layer_only" from the glyph count; the next row shows that choice being
             // refused.
             auto p = valid_page(0, 3, {{{U" \u3000", U"\t"}}}, false);
             p.provenance.extraction_status = "no_extractable_text";
             return p;
         },
         ""},
        {"white-space text is not text_layer_only",
         [] { return valid_page(0, 3, {{{U" \u3000", U"\t"}}}, false); },
         "invalid page extraction status"},
        {"diagnostic of another page",
         [] {
             auto p = valid_page();
             p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::UNGROUPED_TEXT, PdfSourceLocator(3, 7)));
             return p;
         },
         "invalid diagnostic locator"},
        {"diagnostic naming a span, a line and nothing",
         [] {
             auto p = valid_page();
             // A locator may point at any existing element or be left out. {0, 1, 0} is the one
             // span of the second line in block 0, and {1, 0} is the line in block 1.
             for (auto at : {std::optional<PdfSourceLocator>(PdfSourceLocator(2, 7, {0, 1, 0})),
                             std::optional<PdfSourceLocator>(PdfSourceLocator(2, 7, {1, 0})),
                             std::optional<PdfSourceLocator>()})
                 p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::PARSER_WARNING, at));
             return p;
         },
         ""},
        {"diagnostic naming a span that does not exist",
         [] {
             auto p = valid_page();
             // That line has a single span, so index 1 points past its end. Locators are looked up
             // among the page's elements and not just tested for the right page.
             p.diagnostics.push_back(
                 std::make_shared<const PdfDiagnostic>(Code::PARSER_WARNING, PdfSourceLocator(2, 7, {0, 1, 1})));
             return p;
         },
         "invalid diagnostic locator"},
        {"diagnostic locator with another page object id",
         [] {
             auto p = valid_page();
             p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::PARSER_WARNING, PdfSourceLocator(2, 8)));
             return p;
         },
         "invalid diagnostic locator"},
    });
}

// validate_page accepts any record and decides by its actual type. Both a box and the plain
// PdfPage are turned away with a finding, the second one although its fields describe an ordinary
// empty page.
TEST(PdfModelV4PageValidation, OtherRecordKindsAreRefused) {
    EXPECT_EQ(outcome([] { validate_page(BBox()); }), "unsupported PDF page");
    PdfPage first(PdfSourceLocator(0, 1).identity("page"), PdfSourceLocator(0, 1), 0, BBox(), BBox(), BBox(), 0, {},
                  {}, PageProvenance("no_text", 0, 0, "no_extractable_text"), {});
    EXPECT_EQ(outcome([&] { validate_page(first); }), "unsupported PDF page");
}

// A span without a font cannot be judged at all, so the validator raises std::invalid_argument
// itself and not a PdfValidationError. Callers can tell a badly built record from a page that
// breaks a rule.
TEST(PdfModelV4PageValidation, AMissingRecordIsNoValidationFinding) {
    auto page = with_span4(valid_page(), 0, 0, 0, [](PdfSpanV4& s) { s.source_font = nullptr; });
    EXPECT_THROW(validate_page(page), std::invalid_argument);
    // EXPECT_THROW also accepts types derived from the one it names, so it cannot rule out a
    // validation error. The call is repeated with the narrower handler first; in the other order
    // the wider handler would take a derived error and the test would say nothing.
    try {
        validate_page(page);
    } catch (const PdfValidationError&) {
        ADD_FAILURE() << "reported as a validation finding";
    } catch (const std::invalid_argument&) {
    }
}

TEST(PdfModelV4ElementChecks, BoxTextAndUnion) {
    EXPECT_EQ(outcome([] { _box(BBox(1, 1, 1, 1)); }), "");
    EXPECT_EQ(outcome([] { _box(BBox(2, 0, 1, 1)); }), "invalid PDF geometry");
    EXPECT_EQ(outcome([] { _box(BBox(0, 2, 1, 1)); }), "invalid PDF geometry");
    EXPECT_EQ(outcome([] { _box(BBox(0, 0, NaN, 1)); }), "invalid PDF geometry");
    EXPECT_EQ(outcome([] { _box(BBox(-INF, 0, 1, 1)); }), "invalid PDF geometry");
    // A point is a record but not a box. It gets the geometry finding and no error of its own
    // kind.
    EXPECT_EQ(outcome([] { _box(Point(0, 0)); }), "invalid PDF geometry");
    // These are the neighbours of the surrogate range, U+D7FF and U+E000, and the highest code
    // point, so a range that is off by one at either end shows up here.
    for (char32_t ok : {U'\uD7FF', U'\uE000', U'\U0010FFFF'})
        EXPECT_EQ(outcome([&] { _text(std::u32string(1, ok)); }), "") << static_cast<std::uint32_t>(ok);
    EXPECT_EQ(outcome([] { _text(U""); }), "");
    // First and last value of both surrogate halves. The "a" in front makes sure that the whole
    // string is scanned and not just its first element.
    for (std::uint32_t bad : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu})
        EXPECT_EQ(outcome([&] { _text(std::u32string{U'a', static_cast<char32_t>(bad)}); }), "invalid PDF Unicode")
            << bad;
    // A value above the last code point is no text.
    EXPECT_EQ(outcome([] { _text(std::u32string(1, char32_t(0x110000))); }), "invalid PDF Unicode");
    // A union of nothing has no value to return, so it is refused; lines without spans and blocks
    // without lines give the same message.
    EXPECT_EQ(outcome([] { _union({}); }), "empty native container");
    EXPECT_EQ(_union({BBox(1, 2, 3, 4)}), BBox(1, 2, 3, 4));
    // Each edge is taken separately: left from 0 and 4, top from 5 and 1, right from 10 and 6,
    // bottom from 8 and 12. The result 0, 1, 10, 12 equals neither input.
    EXPECT_EQ(_union({BBox(0, 5, 10, 8), BBox(4, 1, 6, 12)}), BBox(0, 1, 10, 12));
    // The boxes themselves are not checked.
    EXPECT_EQ(_union({BBox(5, 0, 1, 1)}), BBox(5, 0, 1, 1));
}

// ---- document validation ----------------------------------------------------

PdfDocumentIRV4 document_of(std::vector<PdfPageV4> pages) {
    std::vector<std::shared_ptr<const PdfPageV4>> shared;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // The flag none starts as true and is cleared by the first page with another status; the other
    // flags start as false and are set. An empty page list therefore ends as "no_text" with
    // "no_extractable_text".
    bool text = false, images = false, none = true, partial = false;
    for (auto& p : pages) {
        text = text || p.provenance.native_glyph_count != 0;
        images = images || !p.images.empty();
        none = none && p.provenance.extraction_status == "no_extractable_text";
        partial = partial || p.provenance.extraction_status != "text_layer_only";
        // Diagnostics are collected page by page, in the order the validator expects. This must
        // happen before the page is moved away on the next line.
        diagnostics.insert(diagnostics.end(), p.diagnostics.begin(), p.diagnostics.end());
        shared.push_back(std::make_shared<const PdfPageV4>(std::move(p)));
    }
    // For the status, none has to be asked before partial: a page without text also differs from
    // "text_layer_only" and sets partial. Two blank pages set both flags and must give
    // "no_extractable_text"; a text page with a blank one gives "partial".
    return PdfDocumentIRV4(PdfSource("script.pdf", 2048), std::move(shared),
                           text && images ? "mixed" : text ? "text_based" : images ? "image_only" : "no_text",
                           none ? "no_extractable_text" : partial ? "partial" : "text_layer_only",
                           std::move(diagnostics));
}

// Pages 0 and 1 have different object ids, 3 and 9, and two diagnostics each, so the document
// lists four: indexes 0 and 1 from the first page, 2 and 3 from the second.
PdfDocumentIRV4 two_pages() { return document_of({valid_page(0, 3), valid_page(1, 9)}); }

struct DocumentCase {
    const char* name;
    std::function<PdfDocumentIRV4()> document;
    std::string expected;
};

// Shares its name with the helper for pages. The return type of the functions in the table picks
// the overload, because a function returning a document cannot fill a PageCase.
void run(const std::vector<DocumentCase>& cases) {
    for (const auto& c : cases) {
        auto document = c.document();
        EXPECT_EQ(outcome([&] { validate_document(document); }), c.expected) << c.name;
    }
}

TEST(PdfModelV4DocumentValidation, Identity) {
    // Diagnostics are cleared with the pages, so none are left over from pages that are gone. Kind
    // and status keep their old values, and the expected message shows that having no pages is
    // reported before the summary.
    auto empty = [] {
        auto d = two_pages();
        d.pages.clear();
        d.diagnostics.clear();
        return d;
    };
    run({
        {"two pages", [] { return two_pages(); }, ""},
        {"revision 3 mark", [] {
             auto d = two_pages();
             d.ir_version = "3";
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"other parser without pages",
         [&] {
             auto d = empty();
             // The document has no pages and also a default parser descriptor. The fidelity
             // message wins, so version and parser are checked before the pages are counted.
             d.parser = ParserDescriptor();
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"parser differing in its dependency",
         [] {
             auto d = two_pages();
             // Name and version stay right and only the dependency text grows. The descriptor is
             // compared in full, so a small difference in one field is enough.
             d.parser.dependency += ";x==1";
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"one page of another grouping",
         [] {
             auto d = two_pages();
             // Pages are held through pointers to const, so the page is copied, changed and put
             // back as a new object. The message is the document's and not "unsupported PDF page",
             // so groupings are compared before the pages are validated.
             auto p = *d.pages[1];
             p.provenance.grouping = "other";
             d.pages[1] = std::make_shared<const PdfPageV4>(p);
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"no pages", [&] { return empty(); }, "empty PDF document"},
    });
    // The plain PdfDocumentIR is refused by its type, both by the full validation and by
    // validate_identity alone.
    PdfDocumentIR first(PdfSource("script.pdf", 2048), {}, "no_text", "no_extractable_text", {});
    EXPECT_EQ(outcome([&] { validate_document(first); }), "unsupported PDF IR/fidelity");
    EXPECT_EQ(outcome([&] { validate_identity(first); }), "unsupported PDF IR/fidelity");
}

// Bad source data gives the same message as a document without pages. The name must be a bare file
// name: separators, NUL, an empty name and "." are refused, while ".." and "CON" pass. A colon is
// refused after a single leading letter, as in "C:script.pdf", but not in "ab:c.pdf".
TEST(PdfModelV4DocumentValidation, Source) {
    struct SourceCase {
        std::string basename;
        std::int64_t length;
        std::string media_type;
        bool valid;
    };
    // The name with the NUL is built with an explicit length of 11. Without it the string would
    // end at the NUL, leave "scr", and count as a good name.
    const std::vector<SourceCase> cases = {
        {"script.pdf", 2048, "application/pdf", true},
        {"..", 1, "application/pdf", true},
        {"script.pdf. ", 1, "application/pdf", true},
        {"CON", 1, "application/pdf", true},
        {"ab:c.pdf", 1, "application/pdf", true},
        {"script.pdf", 0, "application/pdf", false},
        {"script.pdf", -5, "application/pdf", false},
        {"script.pdf", 1, "application/x-pdf", false},
        {"", 1, "application/pdf", false},
        {std::string("scr\0ipt.pdf", 11), 1, "application/pdf", false},
        {"plays/script.pdf", 1, "application/pdf", false},
        {"plays\\script.pdf", 1, "application/pdf", false},
        {"C:script.pdf", 1, "application/pdf", false},
        {".", 1, "application/pdf", false},
    };
    for (const auto& c : cases) {
        auto d = two_pages();
        d.source = PdfSource(c.basename, c.length, c.media_type);
        EXPECT_EQ(outcome([&] { validate_document(d); }), c.valid ? "" : "empty PDF document") << c.basename;
    }
}

// Pages are taken one after the other, and each is checked fully before the next one's ordinal.
TEST(PdfModelV4DocumentValidation, PagesInOrder) {
    run({
        {"ordinals 0 and 2", [] { return document_of({valid_page(0, 3), valid_page(2, 9)}); }, "invalid page enumeration"},
        {"broken first page before a later wrong ordinal",
         [] {
             // Page 0 has a bad span and the second page has ordinal 2 in place of 1. The span is
             // reported, so the numbering is not checked for the whole list up front.
             auto broken = with_span4(valid_page(0, 3), 0, 0, 0, [](PdfSpanV4& s) { s.text_start = 1; });
             return document_of({broken, valid_page(2, 9)});
         },
         "invalid PDF span mapping"},
        {"broken page message passes through",
         [] {
             auto broken = with_span4(valid_page(1, 9), 0, 0, 0, [](PdfSpanV4& s) { s.text_start = 1; });
             return document_of({valid_page(0, 3), broken});
         },
         "invalid PDF span mapping"},
    });
}

// Each combination is validated as derived, then with each known kind and each known status in
// turn. Exactly the derived value may pass, so a summary cannot be merely plausible.
TEST(PdfModelV4DocumentValidation, Summary) {
    auto text = [](std::int64_t i) { return valid_page(i, 3, testing::sample_layout(), false); };
    auto image_only = [](std::int64_t i) { return valid_page(i, 3, {}, true); };
    auto blank = [](std::int64_t i) { return valid_page(i, 3, {}, false); };
    struct SummaryCase {
        std::vector<PdfPageV4> pages;
        std::string kind, status;
    };
    const std::vector<SummaryCase> cases = {
        {{text(0)}, "text_based", "text_layer_only"},
        {{text(0), image_only(1)}, "mixed", "partial"},
        {{image_only(0), blank(1)}, "image_only", "no_extractable_text"},
        {{blank(0), blank(1)}, "no_text", "no_extractable_text"},
        {{text(0), blank(1)}, "text_based", "partial"},
        {{valid_page(0)}, "mixed", "partial"},
    };
    for (const auto& c : cases) {
        auto d = document_of(c.pages);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.extraction_status, c.status);
        EXPECT_EQ(outcome([&] { validate_document(d); }), "");
        // Changes the kind and keeps the status; the loop below does the reverse. Each field is
        // thus shown to be checked on its own.
        for (const auto& kind : DOCUMENT_KINDS) {
            auto other = d;
            other.kind = kind;
            EXPECT_EQ(outcome([&] { validate_document(other); }), kind == c.kind ? "" : "invalid document summary");
        }
        for (const auto& status : EXTRACTION_STATUSES) {
            auto other = d;
            other.extraction_status = status;
            EXPECT_EQ(outcome([&] { validate_document(other); }),
                      status == c.status ? "" : "invalid document summary");
        }
    }
}

TEST(PdfModelV4DocumentValidation, DiagnosticsAreThePagesInOrder) {
    auto reorder = [] {
        auto d = two_pages();
        // Indexes 0 and 2 are the reading-order diagnostics of the two pages. They have the same
        // code and differ in their locators, so a comparison by code alone would miss the swap.
        std::swap(d.diagnostics[0], d.diagnostics[2]);
        return d;
    };
    run({
        {"reordered", reorder, "invalid document summary"},
        {"one left out",
         [] {
             auto d = two_pages();
             d.diagnostics.pop_back();
             return d;
         },
         "invalid document summary"},
        {"one of the document's own",
         [] {
             auto d = two_pages();
             // The list must be exactly what the pages carry. Even a diagnostic without a locator,
             // which would be accepted on a page, may not be added at document level.
             d.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::PARSER_WARNING));
             return d;
         },
         "invalid document summary"},
        {"equal copies count as the same",
         [] {
             auto d = two_pages();
             // Each entry becomes a new object with the same fields. The document stays valid, so
             // the lists are compared by content and not by pointer.
             for (auto& diagnostic : d.diagnostics) diagnostic = std::make_shared<const PdfDiagnostic>(*diagnostic);
             return d;
         },
         ""},
        {"pages without diagnostics need none",
         [] {
             auto d = document_of({valid_page(0, 3, {}, false)});
             // A blank page carries no diagnostics, so the expected list is empty, and even an
             // entry that suits such a page is one too many.
             d.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::NO_TEXT_PAGE));
             return d;
         },
         "invalid document summary"},
    });
}

// ---- records -----------------------------------------------------------------

TEST(PdfModelV4Records, Defaults) {
    FontStyleEvidence none;
    EXPECT_EQ(none.bold, std::nullopt);
    EXPECT_EQ(none.italic, std::nullopt);
    EXPECT_EQ(none.basis, "unknown");
    FontResource font({7}, "F1", 5, 0, "Times", 12.0);
    // A font built without evidence points to a default record and not to null. This matters
    // because the validator refuses a null style.
    EXPECT_EQ(*font.style, none);
    PageProvenanceV4 provenance("text", 3, 0, "text_layer_only");
    EXPECT_EQ(provenance.method, "native_text");
    EXPECT_EQ(provenance.grouping, "mupdf_source_sequential_2");
    PdfDocumentIRV4 document(PdfSource("a.pdf", 1), {}, "no_text", "no_extractable_text", {});
    EXPECT_EQ(document.parser, mupdf_parser());
    EXPECT_EQ(document.ir_version, "4");
    EXPECT_EQ(document.source.media_type, "application/pdf");
    const auto& parser = mupdf_parser();
    EXPECT_EQ(parser.version, "0.5.0");
    EXPECT_EQ(parser.fidelity_profile, parser.name + "-ir4");
    EXPECT_EQ(parser.dependency, "pdf-object-parser==20260107;rustc==1.85.1");
    // The default descriptor differs from mupdf_parser() in all four fields. A document that
    // carries it by mistake can therefore not pass the identity check.
    ParserDescriptor reference;
    EXPECT_NE(reference.name, parser.name);
    EXPECT_NE(reference.version, parser.version);
    EXPECT_NE(reference.fidelity_profile, parser.fidelity_profile);
    EXPECT_NE(reference.dependency, parser.dependency);
}

// The table holds the three allowed pairs in a fixed order, and a lookup must return the very
// object in the table: shared pointers compare by address, so an equal copy would fail here.
TEST(PdfModelV4Records, UsabilityTable) {
    const auto& table = font_style_usabilities();
    ASSERT_EQ(table.size(), 3u);
    const std::vector<std::pair<bool, bool>> keys = {{false, false}, {false, true}, {true, true}};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(table[i].bold, keys[i].first);
        EXPECT_EQ(table[i].italic, keys[i].second);
        EXPECT_EQ(table[i].usability->bold, keys[i].first);
        EXPECT_EQ(table[i].usability->italic, keys[i].second);
        EXPECT_EQ(font_style_usability(keys[i].first, keys[i].second), table[i].usability);
    }
    // Bold without italic has no entry, and the lookup throws instead of falling back to a nearby
    // pair.
    EXPECT_THROW(font_style_usability(true, false), std::out_of_range);
    EXPECT_EQ(FontStyleUsability(), *table[0].usability);
    PdfSpanV4 span(PdfSpan("s", PdfSourceLocator(0, 1), U"a", 0, 1, BBox(), Point(), Matrix{}, "F", 1.0, {0},
                           "native_text"),
                   times_bold(), 0);
    // A span made without a usability argument gets the first table entry, neither bold nor
    // italic, and again the same object.
    EXPECT_EQ(span.font_style_usable, table[0].usability);
}

TEST(PdfModelV4Records, EqualityIsByKindAndFields) {
    PdfSpan base("pdf:span:0:0.0.0", PdfSourceLocator(0, 1, {0, 0, 0}), U"ab", 0, 2, BBox(0, 0, 5, 5), Point(0, 1),
                 Matrix{1, 0, 0, 1, 0, 1}, "Times", 12.0, {0, 1}, "native_text");
    PdfSpanV4 v4(base, times_bold(), 0);
    // The base fields are identical, but the types differ, so the records are unequal. The next
    // check reads the V4 span through a base reference and gets the same answer: the actual type
    // counts, not the declared one.
    EXPECT_FALSE(base == v4);
    EXPECT_FALSE(static_cast<const PdfSpan&>(v4) == base);
    // The two fonts come from separate calls and are different objects, so equality has to follow
    // the pointer and compare the contents. Equal records must also hash alike, or hashed
    // containers would keep both.
    EXPECT_TRUE(v4 == PdfSpanV4(base, times_bold(), 0));
    EXPECT_EQ(v4.hash(), PdfSpanV4(base, times_bold(), 0).hash());
    EXPECT_FALSE(v4 == PdfSpanV4(base, times_bold(), 1));

    FontResource plain({7}, "F1", 5, 0, "Times", 12.0);
    FontResource styled({7}, "F1", 5, 0, "Times", 12.0, std::make_shared<const FontStyleEvidence>(true, false, "standard14"));
    EXPECT_FALSE(plain == styled);
    EXPECT_TRUE(plain == FontResource({7}, "F1", 5, 0, "Times", 12.0));
    // Hash and equality look at the records behind the pointers. The third font equals the first
    // and is not added, which leaves 2 keys; the default pointer comparison would keep 3.
    std::unordered_set<std::shared_ptr<const Record>, RecordPtrHash, RecordPtrEqual> keys;
    keys.insert(std::make_shared<const FontResource>(plain));
    keys.insert(std::make_shared<const FontResource>(styled));
    keys.insert(std::make_shared<const FontResource>(FontResource({7}, "F1", 5, 0, "Times", 12.0)));
    EXPECT_EQ(keys.size(), 2u);

    // The zeros compare equal but differ in their bits, so the hash must not be taken from the raw
    // bytes, or equal boxes would land in different buckets.
    EXPECT_TRUE(BBox(0.0, 1, 2, 3) == BBox(-0.0, 1, 2, 3));
    EXPECT_EQ(BBox(0.0, 1, 2, 3).hash(), BBox(-0.0, 1, 2, 3).hash());
    EXPECT_FALSE(same_record(BBox(0, 0, 1, 1), Point(0, 0)));
}

// A record can hold text that validation would refuse. Equality works on the stored values without
// decoding them, so two different lone surrogates, 0xD800 and 0xDC00, stay distinct.
TEST(PdfModelV4Records, EqualityHoldsForTextWithLoneSurrogates) {
    PdfLine line("l", PdfSourceLocator(0, 1, {0, 0}), 0, BBox(), "horizontal", std::u32string{U'a', 0xD800}, {});
    PdfLine same = line;
    EXPECT_TRUE(line == same);
    same.text[1] = 0xDC00;
    EXPECT_FALSE(line == same);
}

// The local pointer is the one strong owner. The weak pointer yields the document while the block
// runs and null after it, so nothing else keeps the document alive.
TEST(PdfModelV4Records, OnlyTheDocumentIsHeldWeakly) {
    std::weak_ptr<const PdfDocumentIRV4> weak;
    {
        auto document = std::make_shared<const PdfDocumentIRV4>(two_pages());
        weak = document;
        EXPECT_EQ(weak.lock(), document);
    }
    EXPECT_EQ(weak.lock(), nullptr);
}

TEST(PdfModelV4Records, CopyWithReplacedFieldsLeavesTheSourceAlone) {
    auto page = std::make_shared<const PdfPageV4>(valid_page());
    // The copy has its own vectors, though their elements are shared with the source. Clearing
    // them drops references and leaves the original with its 2 blocks and 1 image; the change
    // helpers above depend on the same behaviour.
    PdfPageV4 emptied = *page;
    emptied.blocks.clear();
    emptied.images.clear();
    EXPECT_EQ(page->blocks.size(), 2u);
    EXPECT_EQ(page->images.size(), 1u);
    EXPECT_EQ(emptied.id, page->id);
    EXPECT_EQ(emptied.provenance, page->provenance);
    EXPECT_FALSE(emptied == *page);
}

}  // namespace
}  // namespace leafmill::pdf
