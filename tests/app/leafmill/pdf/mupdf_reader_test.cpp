// The native reader's document parse over files opened with MuPDF, with the
// observation library's stand-in scripting each page's records; and the
// debug capture.
#include "app/leafmill/pdf/mupdf_adapter.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf/native_library_fake.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"

namespace leafmill::pdf {
namespace {

// Runs the MuPDF reader over small PDFs built in memory: MuPDF opens the bytes, while a scripted
// fake library supplies the glyph and image records of each page. A test fills `_script`, the
// fixture publishes it through the global `script` pointer, and `parse` passes the reader a bridge
// whose library answers from it. The script counts page calls across parses, so a test that
// scripts `pages` sets `calls` back to 0 before it parses again. The later tests take the debug
// capture through construction, JSON sizing, its byte budget and a failed parse.
const char F1[] = "F1";
const char HELV[] = "Helvetica";
// Static storage, like the two names above, so the bytes stay valid however long a record built
// from them is kept.
const char BYTES[] = "Hi there";

// Glyph `i` of one string operand, 10 units wide and 12 high on baseline 700,
// with its text and a byte of its own.
Observation glyph_at(int i, char32_t c = U'H', int operand = 0) {
    Observation r{};
    r.ordinal = i;
    r.operand = operand;
    // Operand 0 supplies one byte per glyph, so glyph 2 covers bytes 2 to 3. A glyph of another
    // operand starts again at byte 0.
    r.start = operand == 0 ? i : 0;
    r.end = r.start + 1;
    r.encoded = BYTES;
    r.code = static_cast<int>(c);
    r.count = 1;
    r.unicode[0] = static_cast<int>(c);
    r.depth = 1;
    r.font_depth = 0;
    r.font_resource = F1;
    r.font_name = HELV;
    r.size = 12;
    // Glyph 2 starts at x = 72 + 20 = 92 and its box ends at 102, where glyph 3 would start.
    // Neighbours touch, so a test that wants a gap must move both the matrix and the box.
    const float m[6] = {12, 0, 0, 12, 72.0f + 10 * i, 700};
    std::memcpy(r.matrix, m, sizeof m);
    const float box[4] = {72.0f + 10 * i, 698, 82.0f + 10 * i, 710};
    std::memcpy(r.bbox, box, sizeof box);
    std::memcpy(r.ink_bbox, box, sizeof box);
    r.advance = 10;
    r.style_bold = -1;
    r.style_italic = -1;
    r.style_basis = 2;
    return r;
}

// Kind 1 marks an image record; `glyph_at` leaves the kind at 0. Passing object 0 stands for an
// image without an object of its own, which the reader reports with no source object id.
Observation picture(int object) {
    Observation r{};
    r.kind = 1;
    r.width = 4;
    r.height = 2;
    r.image_object = object;
    const float box[4] = {0, 0, 100, 50};
    std::memcpy(r.bbox, box, sizeof box);
    return r;
}

// Object 1 is the catalog, object 2 the page tree root, and page i is object 3 + i. The locators
// expected below rest on this numbering. `page_extra` goes into each page's dictionary and
// `trailer` is handed on to the builder.
std::string pdf_of(int pages, const std::string& page_extra = "", const std::string& trailer = "") {
    testing::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    b.add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " >>");
    return b.build(1, trailer);
}

// The fake's functions reach their script through a raw global pointer, so it is set before each
// test and cleared before `_script` goes away. As a member, `_script` also starts each test with
// no records and a call count of 0.
class NativeReader : public ::testing::Test {
protected:
    void SetUp() override { script = &_script; }
    void TearDown() override { script = nullptr; }
    // Both reported versions match the one the fake library gives, and the loader ignores its
    // argument, so no shared library is needed. The function itself is passed to the reader, which
    // calls it for the bridge.
    static NativeBridge bridge() {
        return NativeBridge([] { return std::pair<std::string, std::string>{"1.28.2", "1.28.2"}; },
                            [](const std::string&) { return fake_library(); });
    }
    PdfDocumentIRV4 parse(const std::string& data, const std::string& basename = "scene.pdf",
                          const PageCallback& emit = {}, MuPdfDebugCapture* debug = nullptr,
                          const std::optional<MuPdfOptions>& options = std::nullopt) {
        return _parse_pdf_mupdf(data, basename, options, emit, debug, bridge);
    }
    // Turns the outcome of `f` into a string that can be compared: the code of a
    // NativeExtractionError, the message of another type E, or "no failure". An exception that is
    // not an E passes through and fails the test.
    template <class E>
    std::string failure(const std::function<void()>& f) {
        try {
            f();
        } catch (const E& e) {
            // The branch has to be chosen at compile time, since a type E without a `code` member
            // would not compile otherwise.
            if constexpr (std::is_same_v<E, NativeExtractionError>) return e.code;
            else return e.what();
        }
        return "no failure";
    }
    Script _script;
};

// Keeps the order of the list, so the comparisons below check the order of the diagnostics as well
// as which ones are there.
std::vector<Code> codes(const std::vector<std::shared_ptr<const PdfDiagnostic>>& list) {
    std::vector<Code> out;
    for (const auto& d : list) out.push_back(d->code);
    return out;
}

TEST_F(NativeReader, WithoutTheRightMuPdfTheDependencyIsUnavailable) {
    // This is the public entry without the fixture's bridge, so the matching version pair and the
    // fake library play no part in the result.
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse_pdf_mupdf(pdf_of(1), "a.pdf"); }), "DEPENDENCY_VERSION");
}

TEST_F(NativeReader, PagesOfEveryKind) {
    using C = Code;
    struct Case {
        const char* name;
        std::vector<Observation> records;
        std::string kind, status;
        std::vector<Code> codes;
        std::int64_t unmapped;
    };
    // The replacement character together with mapping 2 makes a glyph that counts as unmapped. Its
    // ordinal is 2 because it follows glyphs 0 and 1 in its case.
    Observation unmapped = glyph_at(2, U'\uFFFD');
    unmapped.mapping = 2;
    // Glyph records decide the kind even when their text is blank: a page of white space stays
    // "text" although its status says nothing can be extracted. An unmapped glyph or an image
    // beside text lowers the status from text_layer_only to partial.
    const std::vector<Case> cases = {
        {"text", {glyph_at(0), glyph_at(1, U'i')}, "text", "text_layer_only", {C::READING_ORDER_UNVERIFIED}, 0},
        {"white space only", {glyph_at(0, U' '), glyph_at(1, U'\u00a0')}, "text", "no_extractable_text",
         {C::READING_ORDER_UNVERIFIED}, 0},
        {"nothing", {}, "no_text", "no_extractable_text", {C::NO_TEXT_PAGE}, 0},
        {"images only", {picture(7), picture(0)}, "image_only", "no_extractable_text",
         {C::IMAGE_CONTENT_NOT_EXTRACTED, C::IMAGE_ONLY_PAGE}, 0},
        {"one unmapped glyph", {glyph_at(0), glyph_at(1, U'i'), unmapped}, "text", "partial",
         {C::READING_ORDER_UNVERIFIED, C::UNMAPPED_GLYPH}, 1},
        {"text and an image", {glyph_at(0), picture(7)}, "text_and_images", "partial",
         {C::READING_ORDER_UNVERIFIED, C::IMAGE_CONTENT_NOT_EXTRACTED}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With `pages` left empty the fake returns `records` for whichever call it gets, so the
        // call count need not be reset between cases.
        _script.records = c.records;
        const PdfDocumentIRV4 doc = parse(pdf_of(1));
        ASSERT_EQ(doc.pages.size(), 1u);
        const PdfPageV4& page = *doc.pages[0];
        EXPECT_EQ(page.provenance.kind, c.kind);
        EXPECT_EQ(page.provenance.extraction_status, c.status);
        EXPECT_EQ(page.provenance.unmapped_glyph_count, c.unmapped);
        EXPECT_EQ(page.provenance.grouping, "mupdf_source_sequential_2");
        EXPECT_EQ(codes(page.diagnostics), c.codes);
        for (const auto& d : page.diagnostics) {
            EXPECT_EQ(d->severity, "warning");
            // Page diagnostics point at the page itself, index 0 and object 3, even when an image
            // or a single glyph caused them.
            EXPECT_EQ(d->source_locator, PdfSourceLocator(0, 3));
        }
        // With one page, the document's list holds that page's codes in the same order.
        EXPECT_EQ(codes(doc.diagnostics), c.codes);
        EXPECT_EQ(doc.parser, reference_mupdf_parser());
    }
}

TEST_F(NativeReader, ImagesFollowTheBlocksInTheirLocators) {
    // Glyph 0 ends at x = 82, so moving this one to 300 leaves a gap of 218, and the third glyph
    // stands 190 beyond this one's right edge at 310. The byte offsets still run 0, 1, 2, so
    // position alone splits the blocks.
    Observation far = glyph_at(1);
    far.matrix[4] = far.bbox[0] = 300;  // a gap: a block of its own
    far.bbox[2] = 310;
    Observation third = glyph_at(2);
    third.matrix[4] = third.bbox[0] = 500;
    third.bbox[2] = 510;
    _script.records = {glyph_at(0), far, third, picture(7), picture(0)};
    const PdfDocumentIRV4 doc = parse(pdf_of(1));
    const PdfPageV4& page = *doc.pages[0];
    ASSERT_EQ(page.blocks.size(), 3u);
    ASSERT_EQ(page.images.size(), 2u);
    // Images continue the child numbering after the blocks. Three blocks take 0 to 2, so the first
    // image gets 3 and the second gets 4, which also ends its id.
    EXPECT_EQ(page.images[0]->source_locator, PdfSourceLocator(0, 3, {3}));
    EXPECT_EQ(page.images[1]->id, "pdf:image:0:4");
    EXPECT_EQ(page.images[0]->source_object_id, 7);
    EXPECT_EQ(page.images[1]->source_object_id, std::nullopt);
    EXPECT_EQ(page.bbox, BBox(0, 0, 612, 792));
}

TEST_F(NativeReader, DocumentKindsAndStatuses) {
    _script.pages = {{glyph_at(0)}, {picture(7)}};
    PdfDocumentIRV4 doc = parse(pdf_of(2));
    EXPECT_EQ(doc.kind, "mixed");
    EXPECT_EQ(doc.extraction_status, "partial");
    // The fake picks `pages[calls]`, and the parse above left the count at 2. Without the reset,
    // the next lookup in this list of two would throw.
    _script.calls = 0;
    // An empty page beside a text page leaves the kind text_based but lowers the status to
    // partial; an image page in its place makes the kind mixed.
    _script.pages = {{glyph_at(0)}, {}};
    doc = parse(pdf_of(2));
    EXPECT_EQ(doc.kind, "text_based");
    EXPECT_EQ(doc.extraction_status, "partial");
    _script.calls = 0;
    _script.pages = {{glyph_at(0)}, {glyph_at(0)}};
    doc = parse(pdf_of(2));
    EXPECT_EQ(doc.extraction_status, "text_layer_only");
    EXPECT_EQ(doc.pages[1]->source_locator, PdfSourceLocator(1, 4));
}

TEST_F(NativeReader, InputAndLimits) {
    MuPdfDebugCapture debug({std::int64_t{0}});
    // Set by hand, because a fresh capture could not show that a parse refused for its input still
    // resets the flag.
    debug.finished = true;
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse("", "a.pdf", {}, &debug); }), "INVALID_INPUT");
    EXPECT_FALSE(debug.finished);  // reset by begin before the checks
    // The byte 0xFF cannot occur in UTF-8, so the basename is refused although the file itself is
    // sound.
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(1), "a\xFF.pdf"); }), "INVALID_INPUT");
    const std::string file = pdf_of(2);
    MuPdfLimitValues v;
    // Both limits are set to exactly what the file has, which must still pass; one byte or one
    // page less must not.
    v.max_file_bytes = static_cast<std::int64_t>(file.size());
    v.max_pages = 2;
    MuPdfOptions options;
    options.limits = MuPdfLimits(v);
    EXPECT_NO_THROW(parse(file, "a.pdf", {}, nullptr, options));
    v.max_file_bytes -= 1;
    options.limits = MuPdfLimits(v);
    try {
        parse(file, "a.pdf", {}, nullptr, options);
        ADD_FAILURE() << "file limit passed";
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.code(), "RESOURCE_LIMIT");
        EXPECT_EQ(e.limit(), "max_file_bytes");
    }
    // Gives the file its full size again, so that only the page limit can stop the next parse.
    v.max_file_bytes += 1;
    v.max_pages = 1;
    options.limits = MuPdfLimits(v);
    // The parse that passed above has already counted its two page calls, so the check for 0 calls
    // needs a fresh count.
    _script.calls = 0;
    try {
        parse(file, "a.pdf", {}, nullptr, options);
        ADD_FAILURE() << "page limit passed";
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.limit(), "max_pages");
    }
    EXPECT_EQ(_script.calls, 0) << "no page observed before the page limit";
}

// A standard security handler with an empty user password: the file opens
// without one, and is still refused.
const std::string ENCRYPT = "/Encrypt << /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'a') + "> /U <" +
                            std::string(64, 'b') + "> >> /ID [<0123456789abcdef0123456789abcdef> "
                            "<0123456789abcdef0123456789abcdef>]";

TEST_F(NativeReader, RefusedFiles) {
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(1, "", ENCRYPT)); }),
              "ENCRYPTED");
    // In PDF a null entry means the same as an absent one, so this file counts as unencrypted.
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(1, "", "/Encrypt null")); }), "no failure");
    std::string broken = pdf_of(1);
    // The first "xref" is the table's keyword. With it spoiled, MuPDF can still open the file by
    // rebuilding the table, and the reader refuses the rebuilt file instead of reading it.
    broken.replace(broken.find("xref"), 4, "xxxx");
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(broken); }), "REPAIRED");
    // Nothing here can be rebuilt into a document, so the error is MuPDF's own and not a code of
    // the reader.
    EXPECT_THROW(parse("garbage, no PDF"), MuPdfError);
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(1, "/Rotate 45")); }), "PAGE_ROTATION_UNSUPPORTED");
    Observation infinite = glyph_at(0);
    infinite.advance = std::numeric_limits<float>::infinity();
    _script.records = {infinite};
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(1)); }), "NONFINITE_GEOMETRY");
    // Glyph 0 covers byte 0 and this one covers byte 3, so bytes 1 and 2 of the operand belong to
    // no glyph, and the reader refuses the page.
    Observation gap = glyph_at(1);
    gap.start = 3, gap.end = 4;
    _script.records = {glyph_at(0), gap};
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(1)); }), "GLYPH_SOURCE_MAPPING");
}

TEST_F(NativeReader, ARepairWhilePagesAreReadIsRefused) {
    // The media box lives in an object whose cross-reference offset is
    // wrong: MuPDF repairs the file only when the page's box is resolved.
    testing::PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /MediaBox 4 0 R >>");
    b.add("[0 0 612 792]");
    std::string file = b.build(1);
    // The search starts at the table so that it matches entries only. The head of the free list
    // ends in "f" and is skipped, so the first hit is object 1 and three more steps reach object
    // 4, the media box.
    const auto xref = file.find("xref\n");
    const auto entry = file.find(" 00000 n", xref);
    std::size_t fourth = entry;
    for (int i = 0; i < 3; ++i) fourth = file.find(" 00000 n", fourth + 1);
    // The ten digits before the match are the entry's byte offset. Writing ten digits back keeps
    // the file's length, so the other offsets and the table's own position stay right.
    file.replace(fourth - 10, 10, "0000000003");
    // The code differs from REPAIRED in the test above because the file opened cleanly and the
    // repair came only later.
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(file); }), "REPAIR_OR_MUTATION");
}

TEST_F(NativeReader, StreamedPages) {
    _script.pages = {{glyph_at(0)}, {picture(7)}, {}};
    std::vector<std::shared_ptr<const PdfPageV4>> seen;
    const PdfDocumentIRV4 doc = parse(pdf_of(3), "C:\\", [&](const auto& page) {
        EXPECT_EQ(static_cast<std::size_t>(page->ordinal), seen.size());
        EXPECT_EQ(_script.calls, page->ordinal + 1) << "each page goes out before the next is read";
        seen.push_back(page);
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]->blocks.size(), 1u);
    EXPECT_EQ(seen[1]->images.size(), 1u);
    // Pages given to the callback are not kept in the document, but its kind and diagnostics still
    // cover the whole file. The four diagnostics are one for the text page, two for the image page
    // and one for the empty page.
    EXPECT_TRUE(doc.pages.empty());
    EXPECT_EQ(doc.kind, "mixed");
    EXPECT_EQ(doc.diagnostics.size(), 4u);
    // An empty basename passes without the document check only.
    EXPECT_EQ(doc.source.basename, "");
    _script.calls = 0;
    // Without a callback the pages stay in the document, which is then checked as a whole, and the
    // empty basename makes that fail.
    EXPECT_THROW(parse(pdf_of(3), "C:\\"), std::exception);
    // An error on page 2 leaves pages 0 and 1 delivered.
    Observation infinite = glyph_at(0);
    infinite.matrix[0] = std::numeric_limits<float>::quiet_NaN();
    _script.pages = {{glyph_at(0)}, {glyph_at(0)}, {infinite}};
    _script.calls = 0;
    seen.clear();
    EXPECT_EQ(failure<NativeExtractionError>([&] { parse(pdf_of(3), "a.pdf", [&](const auto& p) { seen.push_back(p); }); }),
              "NONFINITE_GEOMETRY");
    EXPECT_EQ(seen.size(), 2u);
}

TEST(NativeReaderBasename, Reduction) {
    // Both slashes separate parts, and a drive or a server with its share is a root that never
    // becomes the name. Trailing separators and "." parts fall away, so "a/./." gives "a", but
    // ".." is kept as it stands.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\scripts\\play.pdf", "play.pdf"}, {"scripts/acts\\play.pdf", "play.pdf"}, {"acts/", "acts"},
        {"C:", ""},  {".", ""},  {"", ""},  {"a/..", ".."},  {"\\\\server\\share\\x.pdf", "x.pdf"},
        {"\\\\server\\share", ""}, {"play.pdf", "play.pdf"}, {"a/./.", "a"}};
    for (const auto& [given, kept] : cases) EXPECT_EQ(reduced_basename(given), kept) << given;
}

// ---- debug capture ----

TEST(NativeDebugCapture, Construction) {
    using V = LimitValue;
    // Reports whether construction succeeds, and checks the message on each refusal. Only
    // invalid_argument counts as a refusal; another exception would end the test. The default
    // maximum is 8 * 1024 * 1024, the largest value accepted.
    const auto ok = [](std::vector<V> pages, V max = V(std::int64_t{8388608})) {
        try {
            MuPdfDebugCapture c(pages, max);
            return true;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "debug capture requires 1-4 pages and at most 8 MiB");
            return false;
        }
    };
    const V zero{std::int64_t{0}}, one{std::int64_t{1}}, two{std::int64_t{2}}, three{std::int64_t{3}};
    EXPECT_TRUE(ok({zero, one, two, three}));
    EXPECT_FALSE(ok({zero, one, two, three, V(std::int64_t{4})}));
    EXPECT_FALSE(ok({}));
    EXPECT_FALSE(ok({one, one}));
    EXPECT_FALSE(ok({V(std::int64_t{-1})}));
    // A boolean is refused for its type, although true would pass as page 1 if it were converted
    // to a number.
    EXPECT_FALSE(ok({V(true)}));
    EXPECT_FALSE(ok({V(1.5)}));
    EXPECT_FALSE(ok({one}, V(std::int64_t{0})));
    EXPECT_FALSE(ok({one}, V(std::int64_t{8388609})));
    EXPECT_FALSE(ok({one}, V(true)));
    EXPECT_TRUE(ok({one}, V(std::int64_t{1})));
    // The requested pages compare equal in either order, so the order in which a caller lists them
    // does not matter.
    EXPECT_EQ(MuPdfDebugCapture({two, zero}).requested, MuPdfDebugCapture({zero, two}).requested);
}

// The capture charges its budget with the length of this text, so a change in number format,
// escaping or spacing also changes how many records fit.
TEST(NativeDebugCapture, EvidenceJsonSizes) {
    // The explicit length keeps the zero byte, which would otherwise end the string at once. The
    // odd coordinates and the negative zero are there for the number formats checked below.
    NativeGlyphEvidence r{0, {}, 0, 0, 0, 2, std::string("\x00\xff", 2), 0, 0, 0, U"\U0001F600", "to_unicode",
                          std::make_shared<const FontResource>(std::vector<std::int64_t>{0}, "F1", 5, 0, "Helvetica", 12.0),
                          {12, 0, 0, 12, 72, 700}, BBox(0, 0, 1e-5, 1.5e16), BBox(), -0.0, 0, 0, "pdf:span:0:0.0.0", 0, 1,
                          "\""};
    const std::string json = evidence_json(r);
    EXPECT_NE(json.find("\"encoded\": \"00ff\""), std::string::npos) << json;
    // U+1F600 lies above U+FFFF, so it is written as two surrogates: 0xF600 remains after taking
    // off 0x10000, its upper ten bits give d83d and its lower ten give de00.
    EXPECT_NE(json.find("\"text\": \"\\ud83d\\ude00\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"operator\": \"\\\"\"}"), std::string::npos) << json;
    EXPECT_NE(json.find("\"x1\": 1e-05, \"y1\": 1.5e+16"), std::string::npos) << json;
    EXPECT_NE(json.find("\"advance\": -0.0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"style\": {\"bold\": null, \"italic\": null, \"basis\": \"unknown\"}"), std::string::npos)
        << json;
    EXPECT_EQ(json.substr(0, 30), "{\"ordinal\": 0, \"invocation\": [");
}

// Adds nothing to the fixture; it only gives the capture tests a suite name of their own.
class NativeCapture : public NativeReader {};

TEST_F(NativeCapture, BudgetTruncationAndCompleteness) {
    _script.pages = {{glyph_at(0), glyph_at(1, U'i')}, {glyph_at(0)}, {glyph_at(0)}};
    // Page 1 is left out on purpose, to show that a page nobody asked for is parsed but gets no
    // entry.
    MuPdfDebugCapture all({std::int64_t{0}, std::int64_t{2}});
    parse(pdf_of(3), "a.pdf", {}, &all);
    ASSERT_EQ(all.pages.size(), 2u);
    EXPECT_FALSE(all.pages.count(1));
    const auto& first = all.pages.at(0);
    ASSERT_EQ(first.size(), 2u);
    // The offsets count characters in the line: "H" takes 0 to 1 and "i" takes 1 to 2, both in the
    // same span.
    EXPECT_EQ(first[1].line_start, 1);
    EXPECT_EQ(first[1].line_end, 2);
    EXPECT_EQ(first[1].span_id, "pdf:span:0:0.0.0");
    EXPECT_TRUE(all.finished);
    EXPECT_TRUE(all.complete());
    const std::int64_t sizes[3] = {static_cast<std::int64_t>(evidence_json(first[0]).size()),
                                   static_cast<std::int64_t>(evidence_json(first[1]).size()),
                                   static_cast<std::int64_t>(evidence_json(all.pages.at(2)[0]).size())};
    // The count is the plain sum of the records' JSON lengths, with nothing added for separators
    // or pages.
    EXPECT_EQ(all.bytes_used, sizes[0] + sizes[1] + sizes[2]);

    // A budget that the first two records fill exactly: the third truncates.
    MuPdfDebugCapture tight({std::int64_t{0}, std::int64_t{2}}, LimitValue(sizes[0] + sizes[1]));
    _script.calls = 0;
    parse(pdf_of(3), "a.pdf", {}, &tight);
    EXPECT_TRUE(tight.truncated);
    // The record that does not fit is not charged. Its page still gets an entry, but an empty one,
    // so a caller has to look at `truncated` to tell it from a page without glyphs.
    EXPECT_EQ(tight.bytes_used, sizes[0] + sizes[1]);
    EXPECT_EQ(tight.pages.at(0).size(), 2u);
    EXPECT_TRUE(tight.pages.at(2).empty());
    EXPECT_FALSE(tight.complete());

    // A page beyond the document never gets an entry.
    MuPdfDebugCapture beyond({std::int64_t{9}});
    _script.calls = 0;
    parse(pdf_of(3), "a.pdf", {}, &beyond);
    EXPECT_TRUE(beyond.pages.empty());
    EXPECT_FALSE(beyond.complete());

    // begin empties the very map a caller holds; a failed parse stays unfinished.
    auto& held = all.pages;
    _script.calls = 0;
    _script.pages = {{glyph_at(0)}, {glyph_at(0)}, {}};
    // Page 1 was not requested, yet its failure ends the parse, so page 2 is never captured.
    _script.pages[1][0].advance = std::numeric_limits<float>::infinity();
    EXPECT_THROW(parse(pdf_of(3), "a.pdf", {}, &all), NativeExtractionError);
    EXPECT_EQ(&held, &all.pages);
    EXPECT_EQ(held.size(), 1u);  // page 0 only, captured before page 1 failed
    EXPECT_FALSE(all.finished);
}

TEST_F(NativeCapture, CapturingAPageAgainReplacesItsEntryAndKeepsTheCount) {
    _script.records = {glyph_at(0)};
    MuPdfDebugCapture c({std::int64_t{0}});
    std::shared_ptr<const PdfPageV4> kept;
    // The callback is used to get hold of a finished page; the shared pointer keeps it alive after
    // the parse.
    parse(pdf_of(1), "a.pdf", [&](const auto& p) { kept = p; });
    std::vector<NativeGlyph> glyphs(1);
    // Reads the same scripted glyph through a second bridge, because `capture` needs the native
    // glyphs next to the page built from them.
    glyphs[0] = NativeBridge(right_versions, [](const std::string&) { return fake_library(); })
                    .page(MuPdfDocument(pdf_of(1)), 0, Matrix{1, 0, 0, 1, 0, 0})
                    .first.at(0);
    c.capture(*kept, glyphs);
    const auto once = c.bytes_used;
    c.capture(*kept, glyphs);
    // The second capture is charged in full although it replaces the first entry, so the count can
    // exceed the size of what the capture holds.
    EXPECT_EQ(c.bytes_used, 2 * once);
    EXPECT_EQ(c.pages.at(0).size(), 1u);
    EXPECT_EQ(c.pages.at(0)[0].text, U"H");
}

TEST(NativeDebugCaptureDirect, RefusesPagesThatDoNotBelongToTheGlyphs) {
    MuPdfDebugCapture c({std::int64_t{0}});
    const PdfSourceLocator loc(0, 3);
    // The page holds one span built over index 0, while the glyph list given to `capture` is
    // empty, so the two cannot be matched. The refused page must leave no entry behind.
    auto span = std::make_shared<const PdfSpan>("pdf:span:0:0.0.0", loc.child(0).child(0).child(0), U"a", 0, 1,
                                                BBox(0, 0, 1, 1), Point(0, 0), Matrix{1, 0, 0, 1, 0, 0}, "F", 1.0,
                                                std::vector<std::int64_t>{0}, "native_text");
    auto line = std::make_shared<const PdfLine>("l", loc, 0, BBox(0, 0, 1, 1), "horizontal", U"a",
                                                std::vector<std::shared_ptr<const PdfSpan>>{span});
    auto block = std::make_shared<const PdfTextBlock>("b", loc, 0, BBox(0, 0, 1, 1),
                                                      std::vector<std::shared_ptr<const PdfLine>>{line});
    const PdfPageV4 page("p", loc, 0, BBox(), BBox(), BBox(), 0, {block}, {},
                         PageProvenanceV4("text", 1, 0, "text_layer_only"), {});
    EXPECT_THROW(c.capture(page, {}), std::logic_error);
    EXPECT_FALSE(c.pages.count(0));
}

}  // namespace
}  // namespace leafmill::pdf
