// The reference reader: document parse over built and LibreOffice files, the
// page reader over built layout trees.
#include "app/leafmill/pdf/reference_reader.h"

#include <gtest/gtest.h>

#include "app/leafmill/pdf/reference_page_reader.h"
#include "app/leafmill/text.h"
#include "support/fuzz_seeds.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

using testing::PdfBuilder;

// Every printable code 500 units wide.
const std::string HELVETICA = [] {
    std::string widths;
    // Codes 32 to 126 make 95 widths, which must agree with FirstChar and LastChar below.
    for (int c = 32; c <= 126; ++c) widths += "500 ";
    return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths [" + widths + "] >>";
}();
// Codes without any text mapping.
const std::string UNMAPPED_FONT = "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                                  "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /W [0 [500]] "
                                  "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>";
// 4 by 2 samples of 8 bits are 8 bytes, the size of the "01234567" data in document(). The parser
// warning test finds this stream by that length, so the two must change together.
const std::string IMAGE = "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8";

// Both strings go into the file as they are. A /MediaBox in extra replaces the default page box.
struct PageSpec {
    std::string content;
    std::string extra;  // further page dictionary entries
};

// Catalog 1, page tree 2, font 3, image 4 ("/Im1"), unmapped font 5, then
// each page's content and dictionary.
std::string document(const std::vector<PageSpec>& pages, const std::string& catalog_extra = "",
                     const std::string& image = IMAGE) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    // Object 2 is reserved now and filled in at the end, because its Kids list needs page numbers
    // that do not exist yet.
    b.add("");
    b.add(HELVETICA);
    b.add_stream(image, "01234567");
    b.add(UNMAPPED_FONT);
    std::string kids;
    for (const auto& p : pages) {
        // Content comes before its page, so the first page has content 6 and dictionary 7, the
        // second 8 and 9. The locators expected in the tests below, such as (0, 7), rest on this
        // order.
        const int c = b.add_stream("", p.content);
        const std::string dict = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R /F2 5 0 R >> "
                                 "/XObject << /Im1 4 0 R >> >> /Contents " +
                                 std::to_string(c) + " 0 R " + p.extra + " >>";
        // The default box is inserted by cutting off the closing ">>" (two characters) and writing
        // it again after the new entry.
        kids += std::to_string(b.add(p.extra.find("/MediaBox") == std::string::npos
                                         ? dict.substr(0, dict.size() - 2) + " /MediaBox [0 0 612 792] >>"
                                         : dict)) +
                " 0 R ";
    }
    b.set(2, "<< /Type /Pages /Kids [" + kids + "] >>");
    return b.build(1);
}

const std::string TEXT = "BT /F1 12 Tf 72 700 Td (Hello world) Tj ET";
// The q and Q pair keeps the image matrix from affecting text that a test puts after the picture.
const std::string PICTURE = "q 100 0 0 50 72 72 cm /Im1 Do Q";

// After run() returns, one of the two is set: doc on success, error on a refused file.
struct Result {
    std::optional<PdfDocumentIR> doc;
    std::optional<PdfDiagnostic> error;
};

// The input is handed to fuzz_seeds::keep before parsing, so files that are refused are passed on
// too. Only PdfIngestionError becomes a result; another exception type leaves this function and
// fails the test. Of several diagnostics just the first is kept.
Result run(std::string_view data, std::string_view basename = "scene.pdf",
           const std::optional<ParseOptions>& options = std::nullopt) {
    fuzz_seeds::keep("reference_reader", std::string(data));
    Result r;
    try {
        r.doc = parse_pdf(data, basename, options);
    } catch (const PdfIngestionError& e) {
        r.error = e.diagnostics().front();
    }
    return r;
}

// Keeps the order of the list, so comparisons with the result also pin the order in which
// diagnostics are reported.
std::vector<Code> codes(const std::vector<std::shared_ptr<const PdfDiagnostic>>& list) {
    std::vector<Code> out;
    for (const auto& d : list) out.push_back(d->code);
    return out;
}

// An expected diagnostic with the fixed message "error" and no limit details; a limit failure has
// to be spelled out in full instead.
PdfDiagnostic error(Code code, std::optional<PdfSourceLocator> at = std::nullopt) {
    return PdfDiagnostic(code, std::move(at), "error");
}

TEST(ReferenceReaderParse, InputChecks) {
    const std::string good = document({{TEXT, ""}});
    struct Case {
        const char* name;
        std::string data;
        std::string basename;
        std::optional<PdfDiagnostic> error;
    };
    std::string noise_before = " " + good;
    // An empty error means that the file must parse. White space may follow the end marker, but a
    // NUL may not, and not even a space may precede the header. The last basename is split after
    // \xFF because a hex escape swallows the hex digits that follow it, and the "e" of "ene" is
    // one.
    std::vector<Case> cases = {
        {"plain file", good, "scene.pdf", std::nullopt},
        {"CR LF, spaces and tabs after the end marker", good + "\r\n \t", "scene.pdf", std::nullopt},
        {"a byte before the header", noise_before, "scene.pdf", error(Code::MALFORMED_PDF)},
        {"NUL after the end marker", good + std::string(1, '\0'), "scene.pdf", error(Code::MALFORMED_PDF)},
        {"no end marker", good.substr(0, good.rfind("%%EOF")), "scene.pdf", error(Code::MALFORMED_PDF)},
        {"empty", "", "scene.pdf", error(Code::MALFORMED_PDF)},
        {"basename not text", good, "sc\xFF" "ene.pdf", error(Code::INVALID_INPUT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.data, c.basename).error, c.error);
    }
}

TEST(ReferenceReaderParse, FileSizeLimitIsInclusive) {
    std::string data = document({{TEXT, ""}});
    // 33554432 is 32 * 1024 * 1024. Padding with spaces reaches the exact size without making the
    // file invalid.
    data.resize(33554432, ' ');  // white space after the end marker
    const Result at_limit = run(data);
    // The streamed message is evaluated only when the check fails, so the empty error is not
    // dereferenced on success. The same holds for the ASSERT_TRUE(r.doc) messages below.
    EXPECT_FALSE(at_limit.error) << static_cast<int>(at_limit.error->code);
    // One byte more is refused, and the details carry both the limit and the actual size,
    // 33554433.
    data.push_back(' ');
    EXPECT_EQ(run(data).error,
              PdfDiagnostic(Code::RESOURCE_LIMIT, std::nullopt, "error",
                            LimitDetails("max_file_bytes", std::int64_t{33554432}, std::int64_t{33554433})));
}

// Both the data and the basename are invalid here, so CANCELLED can be the answer only if
// cancellation is tested before either of them.
TEST(ReferenceReaderParse, CancellationComesBeforeTheInputTest) {
    ParseOptions options;
    options.is_cancelled = [] { return true; };
    EXPECT_EQ(run("not a pdf", "bad\xFF", options).error, error(Code::CANCELLED));
}

TEST(ReferenceReaderParse, SourceBasename) {
    const std::string data = document({{TEXT, ""}});
    // The name is what follows the last slash or backslash, whichever comes later: "/x/y\z.pdf"
    // gives "z.pdf". A path ending in a separator gives an empty name, which is accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\scripts\\play.pdf", "play.pdf"}, {"a/b/", ""}, {"play.pdf", "play.pdf"}, {"/x/y\\z.pdf", "z.pdf"}};
    for (const auto& [given, kept] : cases) {
        const Result r = run(data, given);
        ASSERT_TRUE(r.doc) << given;
        EXPECT_EQ(r.doc->source, PdfSource(kept, static_cast<std::int64_t>(data.size()))) << given;
    }
}

TEST(ReferenceReaderParse, KindsAndStatusesOfDocuments) {
    struct Case {
        const char* name;
        std::vector<PageSpec> pages;
        std::string catalog_extra;
        std::string kind;
        std::string status;
        std::vector<Code> diagnostics;
    };
    // A document is partial when it has a diagnostic of its own or when its pages differ in what
    // they yield, as with one text page and one image page. Without text on any page the status
    // stays no_extractable_text, even with a document diagnostic. The annotated page makes the
    // document partial while its diagnostic stays on the page, so the document list is empty.
    const std::vector<Case> cases = {
        {"text only", {{TEXT, ""}}, "", "text_based", "text_layer_only", {}},
        {"names entry alone", {{TEXT, ""}}, "/Names << >>", "text_based", "partial",
         {Code::INTERACTIVE_CONTENT_IGNORED}},
        {"open action and form: one diagnostic", {{TEXT, ""}}, "/OpenAction [] /AcroForm << >>", "text_based",
         "partial", {Code::INTERACTIVE_CONTENT_IGNORED}},
        {"text on one page, image on another", {{TEXT, ""}, {PICTURE, ""}}, "", "mixed", "partial", {}},
        {"images only", {{PICTURE, ""}}, "", "image_only", "no_extractable_text", {}},
        {"nothing, with a document diagnostic", {{"", ""}, {"", ""}}, "/Names << >>", "no_text",
         "no_extractable_text", {Code::INTERACTIVE_CONTENT_IGNORED}},
        {"text and an annotated page", {{TEXT, ""}, {TEXT, "/Annots [6 0 R]"}}, "", "text_based", "partial", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(document(c.pages, c.catalog_extra));
        ASSERT_TRUE(r.doc) << static_cast<int>(r.error->code);
        EXPECT_EQ(r.doc->kind, c.kind);
        EXPECT_EQ(r.doc->extraction_status, c.status);
        EXPECT_EQ(codes(r.doc->diagnostics), c.diagnostics);
        EXPECT_EQ(r.doc->pages.size(), c.pages.size());
        EXPECT_EQ(r.doc->ir_version, "0");
        EXPECT_EQ(*r.doc->parser, ParserDescriptor());
    }
}

TEST(ReferenceReaderParse, FailuresCarryThePageOfTheirPlace) {
    struct Case {
        const char* name;
        std::string data;
        PdfDiagnostic error;
    };
    // The third page has index 2 and is object 7, hence the locator (2, 7) below. The first two
    // pages share the empty stream 3 and read without error, which shows that the failure is tied
    // to the page being read and not to the first one.
    auto third_page = [](const std::string& content) {
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [4 0 R 5 0 R 7 0 R] /MediaBox [0 0 612 792] >>");
        b.add_stream("", "");
        b.add("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
        b.add("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
        // The stream claims to be deflated but holds the content as given, so plain text makes the
        // decoder fail.
        b.add_stream("/Filter /FlateDecode", content);
        b.add("<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
        return b.build(1);
    };
    // The single page is object 3, so a bad box is reported at (0, 3).
    auto with_box = [](const std::string& box) {
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [3 0 R] >>");
        b.add("<< /Type /Page /Parent 2 0 R /MediaBox " + box + " >>");
        return b.build(1);
    };
    std::string unsupported_filter;
    {
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [4 0 R 5 0 R 7 0 R] /MediaBox [0 0 612 792] >>");
        b.add_stream("", "");
        b.add("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
        b.add("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
        // Same layout as third_page, with a filter the reader refuses: the code is UNSUPPORTED_PDF
        // where broken data gives MALFORMED_PDF.
        b.add_stream("/Filter /LZWDecode", "abc");
        b.add("<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>");
        unsupported_filter = b.build(1);
    }
    // An empty page tree is the one case without a locator, since there is no page to point at.
    const std::vector<Case> cases = {
        {"zlib error on the third page", third_page("not deflated"), error(Code::MALFORMED_PDF, PdfSourceLocator(2, 7))},
        {"unsupported filter on the third page", unsupported_filter,
         error(Code::UNSUPPORTED_PDF, PdfSourceLocator(2, 7))},
        {"media box right edge left of its left edge", with_box("[10 0 5 792]"),
         error(Code::MALFORMED_PDF, PdfSourceLocator(0, 3))},
        {"media box with a name in it", with_box("[0 0 /x 792]"), error(Code::MALFORMED_PDF, PdfSourceLocator(0, 3))},
        {"empty page tree", [] {
             PdfBuilder b;
             b.add("<< /Type /Catalog /Pages 2 0 R >>");
             b.add("<< /Type /Pages /Kids [] >>");
             return b.build(1);
         }(),
         error(Code::MALFORMED_PDF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.data).error, c.error);
    }
    // A box of zero width is accepted and kept as it is; only a right edge left of the left edge,
    // as in [10 0 5 792], is refused.
    const Result equal_edges = run(with_box("[10 0 10 792]"));
    ASSERT_TRUE(equal_edges.doc);
    EXPECT_EQ(equal_edges.doc->pages[0]->media_box, BBox(10, 0, 10, 792));
}

TEST(ReferenceReaderParse, TheActiveBudgetIsRestoredOnEveryWayOut) {
    // The outer budget stands for a caller that already has one active. Each parse must put this
    // very object back, so the pointer is compared after a success, after a failure on a page (45
    // is not a multiple of 90) and after a failure on the file structure.
    Budget outer{ParseOptions{}};
    ActiveBudgetScope scope(outer);
    EXPECT_TRUE(run(document({{TEXT, ""}})).doc);
    EXPECT_EQ(ACTIVE_BUDGET.get(), &outer);
    EXPECT_TRUE(run(document({{"BT /F1 12 Tf (a) Tj ET", "/Rotate 45"}})).error);
    EXPECT_EQ(ACTIVE_BUDGET.get(), &outer);
    EXPECT_TRUE(run("%PDF-1.7 garbage %%EOF").error);
    EXPECT_EQ(ACTIVE_BUDGET.get(), &outer);
}

// A stream whose Length is short of its data makes the parser warn when the
// stream is read.
std::string with_short_length(std::string data, std::size_t length, std::size_t nth_from_end = 0) {
    // The trailing space is part of the match, so a search for length 8 does not hit 80 or 81.
    const std::string entry = "/Length " + std::to_string(length) + " ";
    auto at = data.rfind(entry);
    // Searching from at - 1 steps past the entry just found.
    for (std::size_t i = 0; i < nth_from_end && at != std::string::npos; ++i) at = data.rfind(entry, at - 1);
    // Without this an unchanged file would be parsed and the tests would look for a warning that
    // nothing causes.
    if (at == std::string::npos) throw std::logic_error("no such length entry");
    // The lengths used here keep their number of digits (8 becomes 6, 42 becomes 40), so later
    // objects stay at their byte offsets.
    data.replace(at, entry.size(), "/Length " + std::to_string(length - 2) + " ");
    return data;
}

TEST(ReferenceReaderParse, ParserWarningsGoToThePlaceWhereTheyArose) {
    // The image stream is read only while the second page is interpreted.
    const Result page_only = run(with_short_length(document({{TEXT, ""}, {PICTURE + " " + TEXT, ""}}), 8));
    ASSERT_TRUE(page_only.doc) << static_cast<int>(page_only.error->code);
    EXPECT_EQ(codes(page_only.doc->diagnostics), std::vector<Code>{});
    EXPECT_EQ(codes(page_only.doc->pages[0]->diagnostics), std::vector<Code>{Code::READING_ORDER_UNVERIFIED});
    // The parser warning comes last, after the diagnostics that the page's content gives rise to.
    EXPECT_EQ(codes(page_only.doc->pages[1]->diagnostics),
              (std::vector<Code>{Code::READING_ORDER_UNVERIFIED, Code::IMAGE_CONTENT_NOT_EXTRACTED,
                                 Code::PARSER_WARNING}));
    // Content streams are read with the page tree: two warnings there give
    // one document diagnostic and none on the pages.
    const std::string two = with_short_length(
        with_short_length(document({{TEXT, ""}, {TEXT, ""}}), TEXT.size()), TEXT.size());
    // The inner call turned one 42 into 40, so the outer call with the same length finds the other
    // page's stream.
    const Result opened = run(two);
    ASSERT_TRUE(opened.doc) << static_cast<int>(opened.error->code);
    EXPECT_EQ(codes(opened.doc->diagnostics), std::vector<Code>{Code::PARSER_WARNING});
    EXPECT_EQ(codes(opened.doc->pages[1]->diagnostics), std::vector<Code>{Code::READING_ORDER_UNVERIFIED});
    // Both pages hold plain text; the document's own warning is enough to make it partial.
    EXPECT_EQ(opened.doc->extraction_status, "partial");
}

TEST(ReferencePageRead, KindsStatusesAndDiagnosticsOfPages) {
    struct Case {
        const char* name;
        PageSpec page;
        std::string kind;
        std::string status;
        std::vector<Code> diagnostics;
    };
    using C = Code;
    // READING_ORDER_UNVERIFIED comes with every text page here and does not lower the status; a
    // further diagnostic does. The kind follows from the glyphs drawn, the status from the text
    // they give: unmapped glyphs alone make a "text" page with no_extractable_text. Codes of F2
    // take two bytes, so <00030004> is two glyphs. An empty /Annots array counts as no
    // annotations, while an empty /AA or /PresSteps dictionary still counts as interactive.
    const std::vector<Case> cases = {
        {"empty page", {"", ""}, "no_text", "no_extractable_text", {C::NO_TEXT_PAGE}},
        {"images only", {PICTURE, ""}, "image_only", "no_extractable_text",
         {C::IMAGE_CONTENT_NOT_EXTRACTED, C::IMAGE_ONLY_PAGE}},
        {"ordinary text", {TEXT, ""}, "text", "text_layer_only", {C::READING_ORDER_UNVERIFIED}},
        {"text and an image", {TEXT + " " + PICTURE, ""}, "text_and_images", "partial",
         {C::READING_ORDER_UNVERIFIED, C::IMAGE_CONTENT_NOT_EXTRACTED}},
        {"text with an unmapped glyph", {TEXT + " BT /F2 12 Tf 72 600 Td <0003> Tj ET", ""}, "text", "partial",
         {C::READING_ORDER_UNVERIFIED, C::UNMAPPED_GLYPH}},
        {"only unmapped glyphs", {"BT /F2 12 Tf 72 600 Td <00030004> Tj ET", ""}, "text", "no_extractable_text",
         {C::READING_ORDER_UNVERIFIED, C::NO_TEXT_PAGE, C::UNMAPPED_GLYPH}},
        {"annotations", {TEXT, "/Annots [3 0 R]"}, "text", "partial",
         {C::READING_ORDER_UNVERIFIED, C::INTERACTIVE_CONTENT_IGNORED}},
        {"empty annotations", {TEXT, "/Annots []"}, "text", "text_layer_only", {C::READING_ORDER_UNVERIFIED}},
        {"additional actions", {TEXT, "/AA << >>"}, "text", "partial",
         {C::READING_ORDER_UNVERIFIED, C::INTERACTIVE_CONTENT_IGNORED}},
        {"presentation steps", {TEXT, "/PresSteps << >>"}, "text", "partial",
         {C::READING_ORDER_UNVERIFIED, C::INTERACTIVE_CONTENT_IGNORED}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(document({c.page}));
        ASSERT_TRUE(r.doc) << static_cast<int>(r.error->code);
        const PdfPage& page = *r.doc->pages[0];
        EXPECT_EQ(page.provenance.kind, c.kind);
        EXPECT_EQ(page.provenance.extraction_status, c.status);
        EXPECT_EQ(codes(page.diagnostics), c.diagnostics);
        // Diagnostics are placed at the page itself, object 7 in a file with one page, not at the
        // glyph or image that caused them.
        for (const auto& d : page.diagnostics) EXPECT_EQ(d->source_locator, PdfSourceLocator(0, 7));
    }
}

TEST(ReferencePageRead, WhiteSpaceGlyphsAreTextWithoutUsableText) {
    const Result r = run(document({{"BT /F1 12 Tf 72 700 Td (   ) Tj ET", ""}}));
    ASSERT_TRUE(r.doc);
    const PdfPage& page = *r.doc->pages[0];
    EXPECT_EQ(page.provenance.kind, "text");
    // Three spaces are three native glyphs, so the page is not "no_text" although nothing readable
    // comes out of it.
    EXPECT_EQ(page.provenance.native_glyph_count, 3);
    EXPECT_EQ(page.provenance.extraction_status, "no_extractable_text");
    // A line of white space alone stays outside the text boxes.
    EXPECT_EQ(codes(page.diagnostics),
              (std::vector<Code>{Code::UNGROUPED_TEXT, Code::READING_ORDER_UNVERIFIED, Code::NO_TEXT_PAGE}));
}

TEST(ReferencePageRead, TextRecords) {
    // The second line starts 14 units below the first at font size 12, close enough for both to
    // land in one block.
    const Result r = run(document({{"BT /F1 12 Tf 72 700 Td (Hello world) Tj 0 -14 Td (again) Tj ET", ""}}));
    ASSERT_TRUE(r.doc);
    const PdfPage& page = *r.doc->pages[0];
    EXPECT_EQ(page.id, "pdf:page:0:root");
    EXPECT_EQ(page.media_box, BBox(0, 0, 612, 792));
    EXPECT_EQ(page.crop_box, page.media_box);
    EXPECT_EQ(page.bbox, page.media_box);
    ASSERT_EQ(page.blocks.size(), 1u);
    const PdfTextBlock& block = *page.blocks[0];
    EXPECT_EQ(block.id, "pdf:block:0:0");
    ASSERT_EQ(block.lines.size(), 2u);
    const PdfLine& first = *block.lines[0];
    EXPECT_EQ(first.id, "pdf:line:0:0.0");
    EXPECT_EQ(first.writing_mode, "horizontal");
    EXPECT_EQ(first.text, U"Hello world\n");
    EXPECT_EQ(block.lines[1]->text, U"again\n");
    EXPECT_EQ(block.lines[1]->ordinal, 1);
    // One native run, then the line-end separator.
    ASSERT_EQ(first.spans.size(), 2u);
    const PdfSpan& run0 = *first.spans[0];
    EXPECT_EQ(run0.id, "pdf:span:0:0.0.0");
    EXPECT_EQ(run0.provenance, "native_text");
    EXPECT_EQ(run0.text, U"Hello world");
    EXPECT_EQ(run0.font_name, "Helvetica");
    EXPECT_EQ(run0.font_size, 12);
    // The origin is the text position set by Td, not the lower left corner of the glyph box.
    EXPECT_EQ(run0.origin, Point(72, 700));
    EXPECT_EQ(run0.glyph_ordinals, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(first.spans[1]->provenance, "layout_separator");
    // Ranges are half open and count characters of the line: "Hello world" takes 0 to 11, so the
    // line end takes 11 to 12.
    EXPECT_EQ(first.spans[1]->text_start, 11);
    EXPECT_EQ(first.spans[1]->text_end, 12);
    // A separator is added by layout and was never drawn, so it has no box.
    EXPECT_FALSE(first.spans[1]->bbox);
    // 11 glyphs of "Hello world" and 5 of "again"; the two line ends are not counted.
    EXPECT_EQ(page.provenance.native_glyph_count, 16);
}

TEST(ReferencePageRead, Rotation) {
    // The rotation is kept as written, without reducing it to 0 to 359: -90 and 450 come back
    // unchanged. One case gives it as a reference to object 7.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"/Rotate -90", -90}, {"/Rotate 7 0 R", 180}, {"", 0}, {"/Rotate 450", 450}};
    for (const auto& [entry, rotation] : cases) {
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [3 0 R] >>");
        b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + entry + " >>");
        // Fillers for objects 4 to 6, so that the number 180 becomes object 7, the one the second
        // case refers to.
        for (int i = 4; i <= 6; ++i) b.add("null");
        b.add("180");
        const Result r = run(b.build(1));
        ASSERT_TRUE(r.doc) << entry;
        EXPECT_EQ(r.doc->pages[0]->rotation, rotation) << entry;
    }
    // The page has no rotation of its own here and takes it from the page tree.
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Rotate 90 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    EXPECT_EQ(run(b.build(1)).doc->pages[0]->rotation, 90);
}

TEST(ReferencePageRead, ImageSizes) {
    struct Case {
        const char* name;
        std::string image;
        bool passes;
    };
    // Width and height must be positive integers: a real is refused even when it is whole, and so
    // is a boolean. The plain case declares 10 by 10 samples over 8 bytes of data and passes, so
    // the data is not measured against the size.
    const std::vector<Case> cases = {
        {"zero width", "/Subtype /Image /Width 0 /Height 10", false},
        {"negative height", "/Subtype /Image /Width 10 /Height -1", false},
        {"real width", "/Subtype /Image /Width 10.0 /Height 10", false},
        {"boolean height", "/Subtype /Image /Width 10 /Height true", false},
        {"plain", "/Subtype /Image /Width 10 /Height 10", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(document({{PICTURE, ""}}, "", c.image));
        if (c.passes) {
            ASSERT_TRUE(r.doc);
            const PdfImage& image = *r.doc->pages[0]->images[0];
            EXPECT_EQ(image.pixel_width, 10);
            EXPECT_EQ(image.source_object_id, 4);
            EXPECT_EQ(image.id, "pdf:image:0:0");
        } else {
            // The path {0} names the first layout item on the page, so an image failure is placed
            // more exactly than a page failure.
            EXPECT_EQ(r.error, error(Code::MALFORMED_PDF, PdfSourceLocator(0, 7, {0})));
        }
    }
}

TEST(ReferencePageRead, TextInsideAFormIsReadInItsFigure) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [5 0 R] >>");
    b.add(HELVETICA);
    b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >>",
                 "BT /F1 12 Tf 10 10 Td (inside) Tj ET");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
          "/Resources << /Font << /F1 3 0 R >> /XObject << /Fm1 4 0 R >> >> >>");
    // The form is drawn last and becomes item 1 of the page, after the text block. Its text is
    // therefore block 0 inside item 1, which gives the id "1.0", while the ordinal simply counts
    // blocks across the page.
    b.add_stream("", "BT /F1 12 Tf 72 700 Td (page) Tj ET q 1 0 0 1 100 100 cm /Fm1 Do Q");
    const Result r = run(b.build(1));
    ASSERT_TRUE(r.doc) << static_cast<int>(r.error->code);
    const PdfPage& page = *r.doc->pages[0];
    ASSERT_EQ(page.blocks.size(), 2u);
    EXPECT_EQ(page.blocks[0]->lines[0]->text, U"page\n");
    EXPECT_EQ(page.blocks[1]->lines[0]->text, U"inside\n");
    EXPECT_EQ(page.blocks[1]->id, "pdf:block:0:1.0");
    EXPECT_EQ(page.blocks[1]->ordinal, 1);
    // 4 glyphs of "page" and 6 of "inside", so glyphs drawn by the form count for the page.
    EXPECT_EQ(page.provenance.native_glyph_count, 10);
    EXPECT_EQ(page.provenance.extraction_status, "text_layer_only");
}

// ---- the page reader over built layout trees ----

struct Fixture {
    Budget budget{ParseOptions{}};
    GuardedResources resources{budget};
    GuardedAggregator device{budget, resources};
    // Page index 3 is what the ids in the tests below begin with.
    PdfSourceLocator page{3, 40};
    // The device knows glyphs by raw address. Holding them here keeps an address from being freed
    // and used again for another glyph while its entry is still there.
    std::vector<std::shared_ptr<LayoutChar>> keep;

    // Makes a glyph as if it had been drawn: besides the item itself it enters the facts that the
    // reader needs. Its box is 5 wide and 10 high whatever the size, so boxes in the tests are
    // easy to add up.
    std::shared_ptr<LayoutChar> glyph(const std::string& text, double x, std::string font = "F", double size = 10) {
        auto c = std::make_shared<LayoutChar>();
        c->text = text;
        c->fontname = std::move(font);
        c->matrix = {size, 0, 0, size, x, 100};
        c->bbox = {x, 100, x + 5, 110};
        // The counter gives each glyph its ordinal, starting at 0, and at the same time counts the
        // glyphs drawn on the page.
        device.glyph_facts[c.get()] = {budget.page_glyphs++, size, false};
        keep.push_back(c);
        return c;
    }
    // Separators get no entry in glyph_facts and take no ordinal.
    static std::shared_ptr<LayoutAnno> sep(const char* text) {
        auto a = std::make_shared<LayoutAnno>();
        a->text = text;
        return a;
    }
    static std::shared_ptr<LayoutTextLine> line_of(std::vector<std::shared_ptr<LayoutItem>> children) {
        auto l = std::make_shared<LayoutTextLine>();
        l->children = std::move(children);
        l->bbox = {0, 100, 50, 110};
        return l;
    }
};

// Returns nothing when the call succeeds. Exceptions other than PdfIngestionError pass through.
std::optional<PdfDiagnostic> failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const PdfIngestionError& e) {
        return e.diagnostics().front();
    }
    return std::nullopt;
}

TEST(ReferencePageLine, SpansSplitAtKeyChangesAndSeparators) {
    Fixture f;
    PageReader reader(f.device, f.page);
    // Declarators are initialised from left to right, so a to e get the ordinals 0 to 4. The font
    // changes at c and the size at e, and each change starts a new span. The last glyph is two
    // bytes of UTF-8.
    auto a = f.glyph("a", 0), b = f.glyph("b", 5), c = f.glyph("c", 10, "G"), d = f.glyph("d", 15, "G"),
         e = f.glyph("\xC3\xA9", 20, "G", 12);
    // Child 1 of child 2 on page 3 gives the "3:2.1" in the ids.
    const PdfSourceLocator at = f.page.child(2).child(1);
    const auto line = reader.line(*Fixture::line_of({a, b, c, Fixture::sep(" "), d, e}), at, 1);
    EXPECT_EQ(line->id, "pdf:line:3:2.1");
    EXPECT_EQ(line->ordinal, 1);
    EXPECT_EQ(line->text, U"abc d\u00e9");
    std::vector<std::u32string> texts;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& s : line->spans) {
        texts.push_back(s->text);
        ranges.emplace_back(s->text_start, s->text_end);
    }
    // "c" and "d" share a key, yet the separator between them splits them.
    EXPECT_EQ(texts, (std::vector<std::u32string>{U"ab", U"c", U" ", U"d", U"\u00e9"}));
    // Ranges join without a gap and count characters, not bytes: the last glyph takes 5 to 6
    // although its text is two bytes long.
    EXPECT_EQ(ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}));
    // The union of the boxes of a (0 to 5) and b (5 to 10).
    EXPECT_EQ(line->spans[0]->bbox, BBox(0, 100, 10, 110));
    EXPECT_EQ(line->spans[0]->glyph_ordinals, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(line->spans[4]->id, "pdf:span:3:2.1.4");
    EXPECT_EQ(line->spans[4]->font_size, 12);
    // Five glyphs and one separator; line() does not count the line itself.
    EXPECT_EQ(f.budget.layout_nodes, 6);
    EXPECT_TRUE(reader.usable_text);
    // The separator is not entered, since this set records which drawn glyphs have been placed.
    EXPECT_EQ(reader.seen.size(), 5u);
}

TEST(ReferencePageLine, Refusals) {
    Fixture f;
    auto a = f.glyph("a", 0);
    auto curve = std::make_shared<LayoutCurve>();
    const PdfSourceLocator at = f.page.child(0);
    {
        // Each block makes a new reader because seen carries over from call to call: with a shared
        // one, the glyph "a" would already count as placed in the next block.
        PageReader reader(f.device, f.page);
        // A glyph may be placed once; the second "a" is refused at the line's locator.
        EXPECT_EQ(failure_of([&] { reader.line(*Fixture::line_of({a, a}), at, 0); }),
                  error(Code::MALFORMED_PDF, at));
    }
    {
        PageReader reader(f.device, f.page);
        EXPECT_EQ(failure_of([&] { reader.line(*Fixture::line_of({a, curve}), at, 0); }),
                  error(Code::UNSUPPORTED_PDF, at));
    }
    {
        PageReader reader(f.device, f.page);
        auto stranger = std::make_shared<LayoutChar>();
        // A glyph without facts breaks what the device guarantees and is not a property of the
        // file, so it surfaces as std::out_of_range, which failure_of would not catch.
        EXPECT_THROW(reader.line(*Fixture::line_of({stranger}), at, 0), std::out_of_range);
    }
    {
        // Blank and replacement glyphs are text, not usable text.
        PageReader reader(f.device, f.page);
        reader.line(*Fixture::line_of({f.glyph(" ", 0), f.glyph("\xEF\xBF\xBD", 5)}), at, 0);
        EXPECT_FALSE(reader.usable_text);
    }
}

TEST(ReferencePageWalk, UngroupedCharactersFiguresAndMissingGlyphs) {
    Fixture f;
    f.budget.locator = f.page;
    PageReader reader(f.device, f.page);
    auto layout = std::make_shared<LayoutPageRoot>();
    layout->bbox = {0, 0, 612, 792};
    auto figure = std::make_shared<LayoutFigure>();
    auto image = std::make_shared<LayoutImage>();
    auto attrs = std::make_shared<Dict>();
    (*attrs)["Width"] = 3;
    (*attrs)["Height"] = 2;
    // The stream was not given an object number, which is why source_object_id is empty below.
    image->stream = std::make_shared<Stream>(attrs, std::string());
    // The curve yields no record but still takes index 0 of the figure, so the image has the path
    // 1.1.
    figure->children = {std::make_shared<LayoutCurve>(), image};
    auto lone = f.glyph("x", 0);
    layout->children = {lone, figure};
    reader.walk(*layout, f.page);
    ASSERT_EQ(reader.blocks.size(), 1u);
    // A character directly on the page gets a line and a block of its own. Both carry the locator
    // of the character, as there is no text box to take one from.
    EXPECT_EQ(reader.blocks[0]->lines[0]->writing_mode, "ungrouped");
    EXPECT_EQ(reader.blocks[0]->lines[0]->source_locator, f.page.child(0));
    EXPECT_EQ(reader.blocks[0]->source_locator, f.page.child(0));
    ASSERT_EQ(reader.images.size(), 1u);
    EXPECT_EQ(reader.images[0]->id, "pdf:image:3:1.1");
    EXPECT_EQ(reader.images[0]->source_object_id, std::nullopt);
    EXPECT_EQ(codes(reader.diagnostics), std::vector<Code>{Code::UNGROUPED_TEXT});
    // page, char, its one child, figure, curve, image
    EXPECT_EQ(f.budget.layout_nodes, 6);

    // A fresh fixture, because the glyphs of the first one have been counted in its budget.
    Fixture g;
    g.glyph("y", 0);  // rendered, never placed
    PageReader missing(g.device, g.page);
    PdfPageObject page;
    // The device has one glyph while the layout tree is empty, so read() finds a glyph that was
    // never placed and refuses the page instead of losing text silently.
    EXPECT_EQ(failure_of([&] { missing.read(page, LayoutPageRoot(), false); }), error(Code::MALFORMED_PDF, g.page));
}

TEST(ReferencePageWalk, LayoutNodeLimit) {
    ParseOptions options;
    // The page root is counted as well, so three curves make four nodes and exceed a limit of 3.
    options.limits = ParserLimits().replaced({{"max_layout_nodes", std::int64_t{3}}});
    Budget budget(options);
    GuardedResources resources(budget);
    GuardedAggregator device(budget, resources);
    PageReader reader(device, PdfSourceLocator(0, 1));
    LayoutPageRoot layout;
    for (int i = 0; i < 3; ++i) layout.children.push_back(std::make_shared<LayoutCurve>());
    const auto e = failure_of([&] { reader.walk(layout, reader.locator); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, Code::RESOURCE_LIMIT);
    EXPECT_EQ(e->details->name, "max_layout_nodes");
}

// ---- real files ----

TEST(ReferenceReaderLibreOffice, ScenePagesReadWhole) {
    // 70 lines are enough to run over onto a second page, which the page count below requires. The
    // accented letter tests text outside ASCII.
    std::string text;
    for (int i = 0; i < 70; ++i) text += "MARIA: Line " + std::to_string(i) + " of the scene, caf\xC3\xA9 au lait.\n";
    const auto converted = testing::libreoffice_pdf_of(text);
    // Without a converted file there is nothing to test, so the test is skipped and gives the
    // reason instead of failing.
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    fuzz_seeds::keep("reference_reader", converted.pdf);
    const Result r = run(converted.pdf, "/tmp/scene.pdf");
    ASSERT_TRUE(r.doc) << static_cast<int>(r.error->code);
    EXPECT_EQ(r.doc->kind, "text_based");
    // LibreOffice writes an open action into the catalog.
    EXPECT_EQ(codes(r.doc->diagnostics), std::vector<Code>{Code::INTERACTIVE_CONTENT_IGNORED});
    // The open action alone makes the document partial; each page is checked below to be
    // text_layer_only.
    EXPECT_EQ(r.doc->extraction_status, "partial");
    ASSERT_GE(r.doc->pages.size(), 2u);
    std::u32string all;
    for (const auto& page : r.doc->pages) {
        EXPECT_EQ(page->provenance.unmapped_glyph_count, 0);
        EXPECT_EQ(page->provenance.extraction_status, "text_layer_only");
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) all += line->text;
    }
    EXPECT_NE(all.find(U"MARIA: Line 0 of the scene, caf\u00e9 au lait.\n"), std::u32string::npos);
    EXPECT_NE(all.find(U"MARIA: Line 69 of the scene"), std::u32string::npos);
}

}  // namespace
}  // namespace leafmill::pdf
