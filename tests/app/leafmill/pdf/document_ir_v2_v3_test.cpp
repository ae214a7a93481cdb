/*
 * Exercises the record types and validators of PDF revisions 2 and 3 against pages that start out
 * valid and are then altered. The templates build a page from a shared layout and derive a
 * document's summary from its pages; page2 and page3 supply the span and font types of their
 * revision. Each table case gives a builder and the message expected from validation, with an
 * empty string for acceptance. Records of a neighbouring revision are mixed in repeatedly, since
 * equal fields must not make up for the wrong kind.
 */
#include "app/leafmill/pdf/document_ir_v2.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/document_ir_v3.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "tests/app/leafmill/pdf/model_fixture.h"

namespace leafmill::pdf {
namespace {

using testing::outcome;
using testing::with_block;
using testing::with_image;
using testing::with_line;
using testing::with_span;

// A valid page of revision 2 or 3: Page, Provenance and the span maker
// differ, everything else is the shared sample.
template <class Page, class Provenance>
Page sample_page(std::int64_t index, const testing::SpanMaker& make_span, bool image = true,
                 const testing::Layout& layout = testing::sample_layout()) {
    PdfSourceLocator root(index, 4);
    // Filled in by make_blocks as it makes the spans, so kind, status and provenance can be worked
    // out only after that call.
    std::int64_t glyphs = 0;
    auto blocks = testing::make_blocks(root, layout, make_span, glyphs);
    std::vector<std::shared_ptr<const PdfImage>> images;
    if (image) images.push_back(testing::make_image(root, blocks.size(), 0));
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    // A page with glyphs must carry this diagnostic, or validation answers with the missing
    // reading-order message; an empty page needs none.
    if (glyphs) diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::READING_ORDER_UNVERIFIED, root));
    // With glyphs and an image the page is text_and_images and partial; the same page without the
    // image is text and text_layer_only. Without glyphs the status is no_extractable_text whether
    // or not there is an image.
    std::string kind = glyphs ? (image ? "text_and_images" : "text") : image ? "image_only" : "no_text";
    std::string status = !glyphs ? "no_extractable_text" : image ? "partial" : "text_layer_only";
    return Page(root.identity("page"), root, index, BBox(0, 0, 595, 842), BBox(0, 0, 595, 842), BBox(0, 0, 595, 842),
                0, std::move(blocks), std::move(images), Provenance(kind, glyphs, 0, status), std::move(diagnostics));
}

// Works out the summary that validation later compares with the pages. A first page with text and
// an image and a second with text alone give mixed and partial, since one page that is not
// text_layer_only is enough. With no pages the flags keep their start values and the result is
// no_text and no_extractable_text.
template <class Document, class Page>
Document document_of(std::vector<Page> pages) {
    std::vector<std::shared_ptr<const Page>> shared;
    std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
    bool text = false, images = false, none = true, partial = false;
    for (auto& p : pages) {
        text = text || p.provenance.native_glyph_count != 0;
        images = images || !p.images.empty();
        none = none && p.provenance.extraction_status == "no_extractable_text";
        partial = partial || p.provenance.extraction_status != "text_layer_only";
        // Joined in page order; the document validator rejects the same entries in another order.
        diagnostics.insert(diagnostics.end(), p.diagnostics.begin(), p.diagnostics.end());
        // Has to come last in the loop, as it empties the page that the lines above read.
        shared.push_back(std::make_shared<const Page>(std::move(p)));
    }
    return Document(PdfSource("script.pdf", 2048), std::move(shared),
                    text && images ? "mixed" : text ? "text_based" : images ? "image_only" : "no_text",
                    none ? "no_extractable_text" : partial ? "partial" : "text_layer_only", std::move(diagnostics));
}

// ---- revision 2 ---------------------------------------------------------------

std::shared_ptr<const v2::FontResource> font2() {
    // Holds no style record, unlike the fonts of revision 3; the revision 3 table relies on that
    // for its malformed case.
    return std::make_shared<const v2::FontResource>(std::vector<std::int64_t>{4}, "F1", 5, 0, "Times-Bold", 12.0);
}

v2::PdfPageV2 page2(std::int64_t index = 0, bool image = true, const testing::Layout& layout = testing::sample_layout()) {
    auto font = font2();
    // The maker captures font by reference, which holds because the spans are made before
    // sample_page returns; all spans of the page share the one font.
    return sample_page<v2::PdfPageV2, v2::PageProvenanceV2>(
        index, [&](PdfSpan base) { return std::make_shared<const v2::PdfSpanV2>(std::move(base), font, 0); }, image,
        layout);
}

v2::PdfPageV2 with_span2(const v2::PdfPageV2& page, const std::function<void(v2::PdfSpanV2&)>& change) {
    return with_span<v2::PdfSpanV2>(page, 0, 0, 0, change);
}

TEST(PdfModelV2, RecordsAndDescriptor) {
    v2::PdfDocumentIRV2 d(PdfSource("a.pdf", 1), {}, "no_text", "no_extractable_text", {});
    EXPECT_EQ(d.ir_version, "2");
    EXPECT_EQ(d.parser, v2::mupdf_parser());
    const auto& p2 = v2::mupdf_parser();
    const auto& p4 = pdf::mupdf_parser();
    EXPECT_EQ(p2.name, "zyl-mupdf");
    EXPECT_EQ(p2.version, "0.3.0");
    EXPECT_EQ(p2.fidelity_profile, "pdf-mupdf-recognition-v2");
    // Takes everything from the first semicolon on, so the part before it may change without
    // touching this check; with no semicolon, substr would throw std::out_of_range.
    EXPECT_EQ(p2.dependency.substr(p2.dependency.find(';')), ";MuPDF==1.28.2");
    EXPECT_NE(p2.name, p4.name);
    EXPECT_NE(p2.version, p4.version);
    EXPECT_NE(p2.fidelity_profile, p4.fidelity_profile);
    EXPECT_NE(p2.dependency, p4.dependency);
    v2::PageProvenanceV2 provenance("text", 1, 0, "text_layer_only");
    EXPECT_EQ(provenance.method, "native_text");
    EXPECT_EQ(provenance.grouping, "mupdf_source_sequential_2");
    EXPECT_EQ(v2::FontResource::TYPE.fields.size(), 6u);
    EXPECT_EQ(v2::PdfSpanV2::TYPE_V2.fields.size(), 14u);
}

TEST(PdfModelV2, PageValidation) {
    // Cases hold functions instead of pages, so each one starts from a new sample and no change
    // carries over.
    struct Case {
        const char* name;
        std::function<v2::PdfPageV2()> page;
        std::string expected;
    };
    // For the writing mode the stored type counts as well as the value: integer 1 passes, while
    // true and 1.0 are refused although C++ compares them equal to 1. The integer 2 is refused for
    // its value.
    const std::vector<Case> cases = {
        {"sample", [] { return page2(); }, ""},
        {"empty page", [] { return page2(0, false, {}); }, ""},
        {"revision-4 span",
         [] {
             // Copies the base facts unchanged and wraps them as a revision 4 span, so ids, ranges
             // and geometry still hold and the kind of span is what gets refused.
             return with_line(page2(), 0, 0, [](PdfLine& l) {
                 const PdfSpan& base = *l.spans[0];
                 l.spans[0] = std::make_shared<const PdfSpanV4>(PdfSpan(base), std::make_shared<const pdf::FontResource>(
                                                                                    std::vector<std::int64_t>{4}, "F1", 5, 0,
                                                                                    "Times-Bold", 12.0),
                                                                0);
             });
         },
         "invalid PDF span mapping"},
        {"revision-4 font", [] {
             return with_span2(page2(), [](v2::PdfSpanV2& s) {
                 // source_font can hold a font of another revision with the same values. The span
                 // itself is of the right kind here, so the check gets as far as the native facts
                 // and stops there.
                 s.source_font = std::make_shared<const pdf::FontResource>(std::vector<std::int64_t>{4}, "F1", 5, 0,
                                                                           "Times-Bold", 12.0);
             });
         },
         "invalid native span facts"},
        {"no font", [] { return with_span2(page2(), [](v2::PdfSpanV2& s) { s.source_font = nullptr; }); },
         "invalid native span facts"},
        {"writing mode 2", [] { return with_span2(page2(), [](v2::PdfSpanV2& s) { s.native_writing_mode = 2; }); },
         "invalid native span facts"},
        {"writing mode true", [] { return with_span2(page2(), [](v2::PdfSpanV2& s) { s.native_writing_mode = true; }); },
         "invalid native span facts"},
        {"writing mode 1.0", [] { return with_span2(page2(), [](v2::PdfSpanV2& s) { s.native_writing_mode = 1.0; }); },
         "invalid native span facts"},
        {"writing mode 1", [] { return with_span2(page2(), [](v2::PdfSpanV2& s) { s.native_writing_mode = 1; }); }, ""},
        {"font scope -1",
         [] {
             return with_span2(page2(), [](v2::PdfSpanV2& s) {
                 s.source_font = std::make_shared<const v2::FontResource>(std::vector<std::int64_t>{-1}, "F1", 5, 0,
                                                                          "Times-Bold", 12.0);
             });
         },
         "invalid native span facts"},
        {"origin off the matrix", [] { return with_span2(page2(), [](v2::PdfSpanV2& s) { (*s.matrix)[5] += 1; }); },
         "invalid native span facts"},
        {"page object id 0",
         [] {
             auto p = page2();
             p.source_locator.page_object_id = 0;
             return p;
         },
         "invalid PDF page identity"},
        {"rotation 45",
         [] {
             auto p = page2();
             p.rotation = 45;
             return p;
         },
         "invalid PDF page identity"},
        {"glyph ordinals (0, 1, 2) then (2)",
         [] { return with_span<v2::PdfSpanV2>(page2(), 0, 0, 1, [](v2::PdfSpanV2& s) { s.glyph_ordinals = {2, 3, 4, 5}; }); },
         "invalid PDF glyph coverage"},
        {"image child 0 of a two-block page",
         [] {
             // Locator and id change together, so the id still agrees with its locator. What is
             // refused is the position: child 0 belongs to the first block.
             return with_image(page2(), 0, [](PdfImage& i) {
                 i.source_locator = PdfSourceLocator(0, 4, {0});
                 i.id = i.source_locator.identity("image");
             });
         },
         "invalid image identity"},
        {"block without lines", [] { return with_block(page2(), 1, [](PdfTextBlock& b) { b.lines.clear(); }); },
         "empty native container"},
        {"missing reading-order diagnostic",
         [] {
             auto p = page2();
             p.diagnostics.clear();
             return p;
         },
         "missing reading-order diagnostic"},
        {"diagnostic of another page",
         [] {
             auto p = page2();
             // The locator names page ordinal 1 while the page is 0; the reading-order diagnostic
             // stays in place so that its own check is still met.
             p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::PARSER_WARNING, PdfSourceLocator(1, 4)));
             return p;
         },
         "invalid diagnostic locator"},
    };
    for (const auto& c : cases) {
        // Built outside the checked call, so an exception from building ends the test instead of
        // passing for a validation result.
        auto page = c.page();
        EXPECT_EQ(outcome([&] { v2::validate_page(page); }), c.expected) << c.name;
    }
    // The validator takes records of other kinds too and sorts out the type at run time, so a box
    // gets a message and not a compile error.
    EXPECT_EQ(outcome([] { v2::validate_page(BBox()); }), "unsupported PDF page");
    EXPECT_EQ(outcome([] { v2::_box(BBox(1, 0, 0, 0)); }), "invalid PDF geometry");
    EXPECT_EQ(outcome([] { v2::_text(std::u32string(1, char32_t(0xDBFF))); }), "invalid PDF Unicode");
    EXPECT_EQ(outcome([] { v2::_union({}); }), "empty native container");
}

TEST(PdfModelV2, DocumentValidation) {
    using Doc = v2::PdfDocumentIRV2;
    // Gives a new two-page document on each call, so a case may alter its copy freely. Both pages
    // carry a reading-order diagnostic, which the reordering case needs.
    auto valid = [] { return document_of<Doc>(std::vector<v2::PdfPageV2>{page2(0), page2(1, false)}); };
    struct Case {
        const char* name;
        std::function<Doc()> document;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"valid", valid, ""},
        {"revision-4 mark", [&] {
             auto d = valid();
             d.ir_version = "4";
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"revision-4 descriptor",
         [&] {
             auto d = valid();
             d.parser = pdf::mupdf_parser();
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"one page of another grouping",
         [&] {
             auto d = valid();
             // Pages are held as shared constant records, so the page is copied, changed and put
             // back under a new pointer.
             auto p = *d.pages[1];
             p.provenance.grouping = "other";
             d.pages[1] = std::make_shared<const v2::PdfPageV2>(p);
             return d;
         },
         "unsupported PDF IR/fidelity"},
        {"no pages",
         [&] {
             auto d = valid();
             // Kind and status still describe two pages here, yet the answer is the empty document
             // message, so that check comes before the summary.
             d.pages.clear();
             d.diagnostics.clear();
             return d;
         },
         "empty PDF document"},
        {"basename '.'",
         [&] {
             auto d = valid();
             d.source.basename = ".";
             return d;
         },
         "empty PDF document"},
        {"ordinals 0 and 2",
         [&] { return document_of<Doc>(std::vector<v2::PdfPageV2>{page2(0), page2(2)}); }, "invalid page enumeration"},
        {"diagnostics reordered",
         [&] {
             auto d = valid();
             // Turns the list from A, B into B, A: same entries, same count, but no longer in page
             // order.
             d.diagnostics.push_back(d.diagnostics.front());
             d.diagnostics.erase(d.diagnostics.begin());
             return d;
         },
         "invalid document summary"},
        {"status", [&] {
             auto d = valid();
             d.extraction_status = "text_layer_only";
             return d;
         },
         "invalid document summary"},
    };
    for (const auto& c : cases) {
        auto d = c.document();
        EXPECT_EQ(outcome([&] { v2::validate_document(d); }), c.expected) << c.name;
    }
    auto v4 = PdfDocumentIRV4(PdfSource("a.pdf", 1), {}, "no_text", "no_extractable_text", {});
    EXPECT_EQ(outcome([&] { v2::validate_identity(v4); }), "unsupported PDF IR/fidelity");
    EXPECT_EQ(outcome([&] { pdf::validate_identity(valid()); }), "unsupported PDF IR/fidelity");
}

// ---- revision 3 ---------------------------------------------------------------

std::shared_ptr<const v3::FontResource> font3(std::shared_ptr<const Record> style) {
    // The style is taken as a plain Record pointer, so tests can put evidence of another revision
    // into a revision 3 font.
    return std::make_shared<const v3::FontResource>(std::vector<std::int64_t>{4}, "F1", 5, 0, "Times-Bold", 12.0,
                                                    std::move(style));
}

std::shared_ptr<const v3::FontStyleEvidence> evidence3(std::optional<bool> bold, std::optional<bool> italic,
                                                       std::string basis) {
    return std::make_shared<const v3::FontStyleEvidence>(bold, italic, std::move(basis));
}

v3::PdfPageV3 page3(std::int64_t index = 0, bool image = true) {
    // Known style on the standard14 basis goes with a usable flag of true; the table shows that
    // the same flag on an unknown basis is refused.
    auto font = font3(evidence3(true, false, "standard14"));
    return sample_page<v3::PdfPageV3, v3::PageProvenanceV3>(
        index, [&](PdfSpan base) { return std::make_shared<const v3::PdfSpanV3>(std::move(base), font, 0, true); },
        image);
}

v3::PdfPageV3 with_span3(const std::function<void(v3::PdfSpanV3&)>& change) {
    return with_span<v3::PdfSpanV3>(page3(), 0, 0, 0, change);
}

TEST(PdfModelV3, RecordsAndDescriptor) {
    v3::PdfDocumentIRV3 d(PdfSource("a.pdf", 1), {}, "no_text", "no_extractable_text", {});
    EXPECT_EQ(d.ir_version, "3");
    EXPECT_EQ(d.parser, v3::mupdf_parser());
    EXPECT_EQ(v3::mupdf_parser().version, "0.4.1");
    EXPECT_EQ(v3::mupdf_parser().fidelity_profile, "pdf-mupdf-recognition-v3-font2");
    // Leaves out the last argument: the usable flag then defaults to a boolean false.
    v3::PdfSpanV3 span(PdfSpan("s", PdfSourceLocator(0, 1), U"a", 0, 1, BBox(), Point(), Matrix{}, "F", 1.0, {0},
                               "native_text"),
                       nullptr, 0);
    EXPECT_EQ(span.font_style_usable.kind(), ValueKind::boolean);
    EXPECT_FALSE(std::get<bool>(span.font_style_usable.value));
    v3::FontResource font({4}, "F1", 5, 0, "T", 1.0);
    // A font built without a style still holds an evidence record, equal to a default one, so code
    // can follow the pointer.
    ASSERT_NE(font.style, nullptr);
    EXPECT_TRUE(same_record(*font.style, v3::FontStyleEvidence()));
    // Same fields, other kind.
    EXPECT_FALSE(same_record(v3::FontStyleEvidence(), pdf::FontStyleEvidence()));
}

TEST(PdfModelV3, PageValidation) {
    struct Case {
        const char* name;
        std::function<v3::PdfPageV3()> page;
        std::string expected;
    };
    // Sets flag and basis together and leaves bold and italic unknown, so a case turns on those
    // two values alone. The flag is a GraphValue, which lets the table pass an integer or a record
    // where a boolean belongs.
    auto usable = [](GraphValue flag, std::string basis) {
        return with_span3([=](v3::PdfSpanV3& s) {
            s.font_style_usable = flag;
            s.source_font = font3(evidence3(std::nullopt, std::nullopt, basis));
        });
    };
    // True needs a basis other than unknown, false passes on an unknown one, and neither needs
    // bold or italic to be known. 1 and 0 are refused on standard14, where true passes, so an
    // integer does not stand in for a boolean.
    const std::vector<Case> cases = {
        {"sample", [] { return page3(); }, ""},
        {"usable on standard14 with nothing known", [&] { return usable(true, "standard14"); }, ""},
        {"usable on embedded program", [&] { return usable(true, "embedded_font_program"); }, ""},
        {"usable on unknown basis", [&] { return usable(true, "unknown"); }, "invalid PDF font-style evidence"},
        {"not usable on unknown basis", [&] { return usable(false, "unknown"); }, ""},
        {"usability 1", [&] { return usable(1, "standard14"); }, "invalid PDF font-style evidence"},
        {"usability 0", [&] { return usable(0, "standard14"); }, "invalid PDF font-style evidence"},
        {"usability record",
         [&] { return usable(GraphValue(font_style_usability(true, true)), "standard14"); },
         "invalid PDF font-style evidence"},
        {"unknown basis with bold false",
         [] { return with_span3([](v3::PdfSpanV3& s) { s.source_font = font3(evidence3(false, std::nullopt, "unknown")); }); },
         "invalid PDF font-style evidence"},
        {"other basis",
         [] { return with_span3([](v3::PdfSpanV3& s) { s.source_font = font3(evidence3(true, true, "afm")); }); },
         "invalid PDF font-style evidence"},
        {"revision-4 evidence in a revision-3 font",
         [] {
             return with_span3([](v3::PdfSpanV3& s) {
                 // The evidence has the same values as the sample's but is the revision 4 kind,
                 // and it is refused inside a font that otherwise fits.
                 s.source_font = font3(std::make_shared<const pdf::FontStyleEvidence>(true, false, "standard14"));
             });
         },
         "invalid PDF font-style evidence"},
        {"revision-4 font with revision-4 evidence",
         [] {
             return with_span3([](v3::PdfSpanV3& s) {
                 s.source_font = std::make_shared<const pdf::FontResource>(
                     std::vector<std::int64_t>{4}, "F1", 5, 0, "Times-Bold", 12.0,
                     std::make_shared<const pdf::FontStyleEvidence>(true, false, "standard14"));
             });
         },
         "invalid PDF font-style evidence"},
        {"a font kind without style is a malformed record",
         [] { return with_span3([](v3::PdfSpanV3& s) { s.source_font = font2(); }); }, "malformed"},
        {"writing mode true", [] { return with_span3([](v3::PdfSpanV3& s) { s.native_writing_mode = true; }); },
         "invalid native span facts"},
        {"writing mode 2", [] { return with_span3([](v3::PdfSpanV3& s) { s.native_writing_mode = 2; }); },
         "invalid native span facts"},
        {"font size 12.0 against 12.5",
         [] {
             return with_span3([](v3::PdfSpanV3& s) {
                 // The span keeps 12.0 from the sample, so the two records disagree on size while
                 // the style evidence is still accepted.
                 s.source_font = std::make_shared<const v3::FontResource>(
                     std::vector<std::int64_t>{4}, "F1", 5, 0, "Times-Bold", 12.5, evidence3(true, false, "standard14"));
             });
         },
         "invalid native span facts"},
        {"revision-4 span",
         [] {
             return with_line(page3(), 0, 0, [](PdfLine& l) {
                 l.spans[0] = std::make_shared<const PdfSpanV4>(
                     PdfSpan(*l.spans[0]),
                     std::make_shared<const pdf::FontResource>(std::vector<std::int64_t>{4}, "F1", 5, 0, "Times-Bold",
                                                               12.0),
                     0);
             });
         },
         "invalid PDF span mapping"},
        {"line without spans but with text", [] { return with_line(page3(), 1, 0, [](PdfLine& l) { l.spans.clear(); }); },
         "incomplete PDF line coverage"},
        {"diagnostic without locator",
         [] {
             auto p = page3();
             // With no locator there is no page to compare, so the added diagnostic is accepted.
             p.diagnostics.push_back(std::make_shared<const PdfDiagnostic>(Code::PARSER_WARNING));
             return p;
         },
         ""},
    };
    for (const auto& c : cases) {
        auto page = c.page();
        std::string got;
        // A font record without a style makes validation throw std::invalid_argument, which
        // outcome does not turn into a message; it is caught here so that the table can name it
        // malformed.
        try {
            got = outcome([&] { v3::validate_page(page); });
        } catch (const std::invalid_argument&) {
            got = "malformed";
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // Another revision's page.
    auto other = page2();
    EXPECT_EQ(outcome([&] { v3::validate_page(other); }), "unsupported PDF page");
}

TEST(PdfModelV3, DocumentValidation) {
    using Doc = v3::PdfDocumentIRV3;
    auto valid = [] { return document_of<Doc>(std::vector<v3::PdfPageV3>{page3(0), page3(1, false)}); };
    EXPECT_EQ(outcome([&] { v3::validate_document(valid()); }), "");
    auto v4_descriptor = valid();
    v4_descriptor.parser = pdf::mupdf_parser();
    EXPECT_EQ(outcome([&] { v3::validate_document(v4_descriptor); }), "unsupported PDF IR/fidelity");
    auto marked = valid();
    marked.ir_version = "4";
    EXPECT_EQ(outcome([&] { v3::validate_identity(marked); }), "unsupported PDF IR/fidelity");
    auto v2_doc = document_of<v2::PdfDocumentIRV2>(std::vector<v2::PdfPageV2>{page2(0)});
    EXPECT_EQ(outcome([&] { v3::validate_identity(v2_doc); }), "unsupported PDF IR/fidelity");
    auto zero = valid();
    zero.source.byte_length = 0;
    EXPECT_EQ(outcome([&] { v3::validate_document(zero); }), "empty PDF document");
    auto extra = valid();
    // The repeated entry makes the list longer than the diagnostics of the pages joined together.
    extra.diagnostics.push_back(extra.diagnostics.front());
    EXPECT_EQ(outcome([&] { v3::validate_document(extra); }), "invalid document summary");
    auto kind = valid();
    kind.kind = "text_based";
    EXPECT_EQ(outcome([&] { v3::validate_document(kind); }), "invalid document summary");
    // Each page is valid by itself, but the second stands in slot 1 and has ordinal 2.
    auto order = document_of<Doc>(std::vector<v3::PdfPageV3>{page3(0), page3(2)});
    EXPECT_EQ(outcome([&] { v3::validate_document(order); }), "invalid page enumeration");
}

}  // namespace
}  // namespace leafmill::pdf
