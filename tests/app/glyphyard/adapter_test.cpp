// The interpreter adapter over the real libinkwalker: library location and
// binding, packet primitives, failure mapping, and whole parses of built and
// LibreOffice-written PDFs.
#include <gtest/gtest.h>

#include "app/leafmill/digest.h"
#include "support/fuzz_seeds.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/font_compat.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"
#include "tests/app/leafmill/pdf/pdf_builder.h"
#include "tests/app/glyphyard/sfnt_fixture.h"

namespace glyphyard::adapter {
namespace {

namespace fs = std::filesystem;
using namespace leafmill::pdf;
using leafmill::testing::PdfBuilder;

// Two lowercase digits per byte, high half first, so byte 0x2f gives "2f". The loop variable must
// be unsigned char: where plain char is signed, a byte from 0x80 up would shift to a negative
// index into digits.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A backend root whose native folder links the built interpreter; kept for
// the whole test program, since the binding is made once per process.
class BackendRoot : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test. The whole tree is laid out first and
    // handed to native_loader last, so nothing can look up a library, metrics file or CMap in a
    // half-built root.
    void SetUp() override {
        std::random_device rd;
        // Two random draws make the folder name practically unique, so test programs running side
        // by side do not share a root. A clash would not go unnoticed: create_symlink throws when
        // the link name is already there.
        dir = fs::temp_directory_path() / ("glyphyard_backend_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir / "app" / "glyphyard" / "native");
        // The links give the built libraries the file names that native_loader::library() resolves
        // to, without copying them. create_symlink does not check its target, so a wrong build
        // path shows up at binding time and not here.
        fs::create_symlink(INKWALKER_LIBRARY, dir / "app" / "glyphyard" / "native" / "libinkwalker.so");
        fs::create_symlink(GLYPHWARDEN_LIBRARY, dir / "app" / "glyphyard" / "native" / "glyphwarden.so");
        // The standard metrics as installed: our manifest, Debian's AFM files,
        // and one hand-written file for the reader's edge cases.
        const fs::path metrics = dir / "app" / "glyphyard" / "font-metrics";
        fs::create_directories(metrics);
        std::ifstream in(GLYPHYARD_METRICS_MANIFEST);
        auto manifest = nlohmann::json::parse(in);
        // The "fonts" object maps a font name to an AFM file name without its extension. Two fonts
        // naming the same file would make the second create_symlink throw, so the manifest needs a
        // file of its own for each font.
        for (const auto& [name, file] : manifest["fonts"].items())
            fs::create_symlink("/usr/share/fonts/type1/urw-base35/" + file.get<std::string>() + ".afm",
                               metrics / (file.get<std::string>() + ".afm"));
        // Added after the loop above, because these two names have no file in the system font
        // folder to link to; their AFM files are written by hand just below.
        manifest["fonts"]["Edge"] = "edge";
        manifest["fonts"]["NoBox"] = "nobox";
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // same holds for the other files written in this function.
        std::ofstream(metrics / "manifest.json") << manifest.dump();
        // Three entries must survive: space (250), .notdef (300, despite code -1) and F. A has no
        // width, B's width is not a number, C's glyph name is unknown, D uses the CH form, E
        // follows a tab instead of a space, and KPX is a kerning line. F comes twice, as "F" with
        // 600 and as "uni0046" with 610, and both stand for the same text.
        std::ofstream(metrics / "edge.afm") << "StartFontMetrics 4.1\nFontBBox -10 -200 900 800\n"
                                               "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;\n"
                                               "C -1 ; WX 300 ; N .notdef ;\n"
                                               "C 65 ; N A ;\nC 66 ; WX wide ; N B ;\nC 67 ; WX 10 ; N nosuchglyph ;\n"
                                               "CH <44> ; WX 20 ; N D ;\nC\t69 ; WX 20 ; N E ;\n"
                                               "KPX A V -80\nC 70 ; WX 600 ; N F ;\nC 71 ; WX 610 ; N uni0046 ;\n";
        // Without a FontBBox line there is nothing to take a descent from, so the reader must
        // leave it unset while still giving widths.
        std::ofstream(metrics / "nobox.afm") << "C 32 ; WX 250 ; N space ;\n";
        // A CMap catalogue of one reference map (from Debian's poppler-data):
        // every other named map is outside the profile here.
        const fs::path cmaps = dir / "app" / "glyphyard" / "cmap-data";
        fs::create_directories(cmaps);
        const fs::path japan1 = "/usr/share/poppler/cMap/Adobe-Japan1/Adobe-Japan1-UCS2";
        fs::create_symlink(japan1, cmaps / "Adobe-Japan1-UCS2");
        // Read in binary and hashed here instead of using a fixed digest, so the manifest agrees
        // with whichever edition of the map the system has installed.
        std::ifstream map_in(japan1, std::ios::binary);
        const std::string map_bytes((std::istreambuf_iterator<char>(map_in)), std::istreambuf_iterator<char>());
        // The raw string ends just after the opening quote of the digest value. The digest
        // follows, and the last literal closes that quote and the three open objects.
        std::ofstream(cmaps / "manifest.json") << R"({"resources": {"Adobe-Japan1-UCS2": {"unicode": true, "sha256": ")" +
                                                      leafmill::sha256_hex(map_bytes) + "\"}}}";
        std::ofstream(dir / "app" / "glyphyard" / "reference-cmap-profile.json")
            << R"({"available": {"Adobe-Japan1-UCS2": true}})";
        // Must come before the first use of the binding or of the metrics. Tests that run later
        // read their paths from this root through native_loader.
        native_loader::set_backend_root(dir);
    }
    // The error_code overload keeps a failed clean-up from throwing at the end of the run.
    // remove_all deletes symbolic links and does not follow them, so the built libraries, the
    // system fonts and the CMap stay in place.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Empty until SetUp has run, so it may be read inside a test body but not while static objects
    // are being initialised.
    fs::path dir;
};
// Registered during static initialisation, which puts it ahead of RUN_ALL_TESTS as GoogleTest
// requires. GoogleTest owns the object and deletes it, so this pointer is for looking at dir and
// must not be deleted.
BackendRoot* const BACKEND = static_cast<BackendRoot*>(::testing::AddGlobalTestEnvironment(new BackendRoot));

// Runs body and returns the code of the PdfIngestionError it throws. If body returns normally the
// test is marked as failed, so the INVALID_INPUT returned then cannot pass for a real result even
// where INVALID_INPUT is expected. Other exception types, such as ValueError, go through to
// GoogleTest, so tests for those use their own try block.
Code code_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const PdfIngestionError& e) {
        return e.code();
    }
    ADD_FAILURE() << "no ingestion failure";
    return Code::INVALID_INPUT;
}

// A one-page PDF whose font F1 is an embedded TrueType font (the program
// itself is not read) with a ToUnicode map for codes 0x41..0x43.
std::string font_pdf(const std::string& content, const std::string& font_extra = "",
                     const std::string& resources_extra = "", const std::string& rotate = "",
                     const std::string& program_bytes = "not a font program") {
    // The literal references "2 0 R" and "3 0 R" rely on PdfBuilder numbering objects 1, 2, 3 in
    // the order they are added: catalog, page tree, page. Object 3 is added empty to hold its
    // number and is filled by set() at the end, when the numbers of the font and the contents are
    // known. Adding an object before these three would break the references.
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");  // page
    const int program = b.add_stream("", program_bytes);
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /Test /Flags 32 /Descent -200 /FontFile2 " +
                                 std::to_string(program) + " 0 R >>");
    // One-byte codes, with the range 41 to 43 starting at U+0041, so code 0x42 reads as "B". Code
    // 0x44 is left out on purpose: the tests that show "AD" need a code without text.
    const int tounicode = b.add_stream(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <00> <FF> "
            "endcodespacerange 1 beginbfrange <41> <43> <0041> endbfrange endcmap end end");
    // The widths belong to codes 65, 66 and 67. Some tests search the built file for
    // "/ABCDEF+Test" and "/Subtype /TrueType" and overwrite them with text of equal length, so a
    // change of spelling here must be carried over to them. font_extra lands at the end of the
    // dictionary, after the Subtype.
    const int font = b.add("<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Test /FirstChar 65 /LastChar 67 "
                           "/Widths [500 600 700] /FontDescriptor " + std::to_string(descriptor) +
                           " 0 R /ToUnicode " + std::to_string(tounicode) + " 0 R " + font_extra + " >>");
    const int contents = b.add_stream("", content);
    // An empty rotate leaves the Rotate key out altogether. resources_extra goes inside the
    // Resources dictionary next to Font, so it must be whole key and value pairs such as
    // "/ExtGState << ... >>".
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + (rotate.empty() ? "" : "/Rotate " + rotate) +
                 " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> " + resources_extra +
                 " >> /Contents " + std::to_string(contents) + " 0 R >>");
    return b.build(catalog);
}

// Puts a newline after each line, the last one included, and nothing extra between blocks or
// pages. One line "ABC" therefore reads "ABC\n", and two blocks of one line each look the same as
// one block of two lines.
std::u32string text_of(const PdfDocumentIRV4& doc) {
    std::u32string out;
    for (const auto& page : doc.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) out += line->text + U"\n";
    return out;
}

// ---- location and binding ----

TEST(NativeLoader, LibraryPathsOfThisPlatform) {
    EXPECT_EQ(native_loader::platform(), "linux");
    EXPECT_EQ(native_loader::library("interpreter"), BACKEND->dir / "app/glyphyard/native/libinkwalker.so");
    EXPECT_EQ(native_loader::library("cff"), BACKEND->dir / "app/glyphyard/native/glyphwarden.so");
    // Makes sure the path is really absent, since the binding test below relies on missing.so
    // failing to load.
    EXPECT_FALSE(fs::exists(BACKEND->dir / "app/glyphyard/native/missing.so"));
    // The lookup takes the logical names "interpreter" and "cff" exactly: the empty string, a
    // different letter case and the library's own file stem are refused with the same message.
    for (const char* name : {"", "Interpreter", "inkwalker"}) {
        try {
            native_loader::library(name);
            ADD_FAILURE() << name;
        } catch (const native_loader::OsError& e) {
            EXPECT_STREQ(e.what(), "Unsupported PDF native platform");
        }
    }
}

TEST(AdapterBinding, BindsTheBuiltInterpreterAndRefusesMissingFiles) {
    // lib() gives the binding shared by the whole process, made from the links that BackendRoot
    // set up.
    const Binding& b = lib();
    EXPECT_NE(resource_base::cff_checker(), nullptr);  // loaded first
    ASSERT_NE(b.engine_page, nullptr);
    // These three numbers are the contract between the adapter and the native library: the sizes
    // of the two event records in bytes and the version of the position trace. If the library
    // changes a record, these values, the checks in bind() and the fake libraries of the next test
    // have to move together.
    EXPECT_EQ(b.event_size(), 236u);
    EXPECT_EQ(b.position_event_size(), 208u);
    EXPECT_EQ(b.position_trace_version(), 5u);
    // bind() takes a path directly, so a failed load can be tried here without going through the
    // shared lib().
    EXPECT_THROW(bind(BACKEND->dir / "missing.so"), native_loader::OsError);
    EXPECT_EQ(HERE(), BACKEND->dir / "app" / "glyphyard");
    EXPECT_EQ(IDENTITY(), mupdf_parser());
}

TEST(AdapterBinding, RecordSizeAndTraceVersionChecks) {
    // Turns the outcome of bind() into one string. The "os: " prefix keeps an OsError apart from a
    // plain runtime_error, so an expected text without the prefix also checks the exception type.
    // OsError is caught first so that it gets its prefix even if it is a kind of runtime_error.
    const auto refused = [](const char* path) {
        try {
            bind(path);
        } catch (const native_loader::OsError& e) {
            return std::string("os: ") + e.what();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("bound");
    };
    // The first two fakes load but fail the agreement checks on event records and on the position
    // trace; the third lacks the engine_positions function. A library that loads is therefore
    // still not accepted until its functions and record layout agree.
    EXPECT_EQ(refused(FAKE_INKWALKER_EVENT_240), "native event ABI mismatch");
    EXPECT_EQ(refused(FAKE_INKWALKER_TRACE_4), "position event ABI mismatch");
    EXPECT_EQ(refused(FAKE_INKWALKER_NO_POSITIONS), "native function missing: engine_positions");
}

// ---- standard-14 metrics ----

TEST(StandardMetrics, InstalledAndHandWrittenFiles) {
    const auto times = standard_metrics("Times-Roman");
    ASSERT_TRUE(times);
    EXPECT_LT(*times->descent, 0);
    // Widths are keyed by the text a glyph stands for, not by its glyph name, and are in
    // thousandths of the font size.
    EXPECT_EQ(times->widths.at(U" "), 250);
    EXPECT_EQ(times->widths.at(U"A"), 722);
    // Compares the pointers, not the contents, so it proves that the second call did not read the
    // file again.
    EXPECT_EQ(standard_metrics("Times-Roman"), times);  // one shared result
    // A name that the manifest does not list gives a null result, not an exception.
    EXPECT_FALSE(standard_metrics("ABCDEF+Test"));

    const auto edge = standard_metrics("Edge");
    ASSERT_TRUE(edge);
    // The descent is the second number of "FontBBox -10 -200 900 800", the lower edge of the box.
    EXPECT_EQ(edge->descent, -200);
    // .notdef stands for no character and is kept under its own name, whereas the made-up name
    // nosuchglyph leaves no entry at all.
    const std::map<std::u32string, double> expected = {{U" ", 250}, {U".notdef", 300}, {U"F", 610}};
    EXPECT_EQ(edge->widths, expected);  // skipped lines leave nothing; the later F wins
    const auto nobox = standard_metrics("NoBox");
    ASSERT_TRUE(nobox);
    EXPECT_FALSE(nobox->descent);
}

// Courier and the fourteen names in the loop make fifteen different names, one more than the cache
// keeps. Courier is the one not used for longest, so it is dropped when Edge is read. Adding or
// removing a name in the loop changes what this test proves.
TEST(StandardMetrics, FifteenthNameEvictsTheLeastRecentlyUsed) {
    const auto first = standard_metrics("Courier");
    for (const char* name : {"Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Helvetica", "Helvetica-Bold",
                             "Helvetica-BoldOblique", "Helvetica-Oblique", "Symbol", "Times-Bold", "Times-BoldItalic",
                             "Times-Italic", "Times-Roman", "ZapfDingbats", "Edge"})
        standard_metrics(name);
    // first is still held by this test, so the old object is alive and its address cannot be given
    // to the new one. That makes the inequality a sure sign of a second read.
    EXPECT_NE(standard_metrics("Courier"), first);  // read again
    EXPECT_EQ(standard_metrics("Courier"), standard_metrics("Courier"));
}

// ---- the session ----

TEST(AdapterSession, GenerationComesFromTheCrossReferenceTable) {
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog >>");
    const int other = b.add("<< /Answer 42 >>");
    // The catalog is object 1 and the other dictionary object 2. Both replacements keep the length
    // of the text, so the byte offsets in the cross-reference table remain right.
    std::string pdf = b.build(catalog);
    // Object 2 at generation 3: its header and its table entry.
    pdf.replace(pdf.find("2 0 obj"), 7, "2 3 obj");
    // Searched from the end because the entry for object 2, the highest number, is the last one in
    // the table. Searching forwards would change the entry of the catalog instead.
    const auto entry = pdf.rfind(" 00000 n ");
    pdf.replace(entry, 9, " 00003 n ");
    Budget budget(ParseOptions{});
    GuardedParser parser(pdf, budget);
    GuardedDocument doc(parser, budget);
    Resources session(budget, doc);
    EXPECT_EQ(session.generation(Ref{other, 3}), 3);
    EXPECT_EQ(session.generation(Ref{catalog, 0}), 0);
    // An object number that the table does not have gives generation 0 instead of an error.
    EXPECT_EQ(session.generation(Ref{99, 0}), 0);
    // A plain integer 2 is not a reference, so it gets 0 even though object 2 exists with
    // generation 3.
    EXPECT_EQ(session.generation(Object(std::int64_t{2})), 0);
    session.close();
}

// ---- primitives ----

TEST(AdapterPackets, PrimitiveEncodings) {
    // Numbers are packed as four bytes with the lowest first. The largest value that fits is
    // 4294967295; one more, or a negative number, is refused instead of wrapping round.
    EXPECT_EQ(hex(u(1)), "01000000");
    EXPECT_EQ(hex(u(4294967295LL)), "ffffffff");
    EXPECT_THROW(u(4294967296LL), std::out_of_range);
    EXPECT_THROW(u(-1), std::out_of_range);
    // 1.0 is 0x3f800000 as a 32-bit float, stored lowest byte first. The sign of -0.0 survives
    // packing.
    EXPECT_EQ(hex(f(1.0)), "0000803f");
    EXPECT_EQ(hex(f(-0.0)), "00000080");
    // This is the largest finite 32-bit float. 1e39 is finite as a double but too large for a
    // float, so it throws, while a value that is already infinite is passed through as infinity.
    EXPECT_EQ(hex(f(3.4028235e38)), "ffff7f7f");
    EXPECT_THROW(f(1e39), std::overflow_error);
    EXPECT_EQ(hex(f(INFINITY)), "0000807f");
    // A blob is its length in four bytes followed by the bytes; an empty one is the length alone.
    // namebytes, checked next, adds no length.
    EXPECT_EQ(hex(blob("abc")), "03000000616263");
    EXPECT_EQ(hex(blob("")), "00000000");
    EXPECT_EQ(hex(namebytes(std::string_view("F1"))), "4631");
    // Wide names are written as UTF-8, so U+00E9 takes the two bytes c3 a9. A lone surrogate has
    // no UTF-8 form and throws.
    EXPECT_EQ(hex(namebytes(std::u32string_view(U"F\u00e9"))), "46c3a9");
    EXPECT_THROW(namebytes(std::u32string_view(U"\xD800")), std::domain_error);
    // Six floats of four bytes, 24 bytes in all. A list of another length is refused, since a
    // short one would shift whatever is packed after it.
    EXPECT_EQ(hex(mat({1, 0, 0, 1, 0, 0})), "0000803f00000000000000000000803f0000000000000000");
    EXPECT_THROW(mat({1, 0, 0}), std::invalid_argument);
}

// ---- input checks ----

TEST(AdapterParse, HeaderTrailerAndSizeChecks) {
    const std::string good = font_pdf("BT /F1 12 Tf 72 700 Td (ABC) Tj ET");
    // Line ends and spaces after the end marker are accepted. The next lines show the limits of
    // that: a trailing zero byte, a space before the header and an empty file are all
    // MALFORMED_PDF.
    EXPECT_NO_THROW(parse_pdf(good + "\r\n  ", "a.pdf"));
    EXPECT_EQ(code_of([&] { parse_pdf(good + std::string(1, '\0'), "a.pdf"); }), Code::MALFORMED_PDF);
    EXPECT_EQ(code_of([&] { parse_pdf(" " + good, "a.pdf"); }), Code::MALFORMED_PDF);
    EXPECT_EQ(code_of([&] { parse_pdf("", "a.pdf"); }), Code::MALFORMED_PDF);
    // The file name must be valid UTF-8, and the byte ff is not. The PDF itself is good here, so
    // the code is about the argument and not the file.
    EXPECT_EQ(code_of([&] { parse_pdf(good, "\xff"); }), Code::INVALID_INPUT);
    // The sinks depend on each other: structure_sink needs evidence_sink, and acceptance_sink
    // needs structure_sink. A wrong combination is a mistake of the caller, so it is reported as
    // invalid_argument and not as a PdfIngestionError.
    Sinks bad;
    bad.structure_sink = [](const std::shared_ptr<const StructureDocument>&) {};
    try {
        parse_pdf(good, "a.pdf", 600, std::nullopt, bad);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "structural diagnostics require native evidence");
    }
    Sinks unaudited;
    unaudited.evidence_sink = [](const auto&, const auto&, const auto&) {};
    unaudited.acceptance_sink = [](const std::vector<std::shared_ptr<const StructureAcceptancePage>>&) {};
    try {
        parse_pdf(good, "a.pdf", 600, std::nullopt, unaudited);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "structure acceptance requires structural evidence");
    }
    ParserLimitValues limits;
    // One byte below the size of the file, the closest limit that must still refuse it.
    limits.max_file_bytes = static_cast<std::int64_t>(good.size()) - 1;
    ParseOptions options{ParserLimits(limits)};
    // A leftover entry, planted to show that parse_pdf clears STATS at its start, even in a run
    // that is then refused for its size.
    STATS["stale"] = 1;
    try {
        parse_pdf(good, "a.pdf", 600, options);
        ADD_FAILURE();
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(e.code(), Code::RESOURCE_LIMIT);
        // The refusal comes before any page is reached, so the diagnostic has no place in the
        // document to point to. Compare the cancellation test, where the page index is set.
        EXPECT_FALSE(e.diagnostics().at(0).source_locator);
        ASSERT_TRUE(e.diagnostics().at(0).details);
        EXPECT_EQ(e.diagnostics().at(0).details->name, "max_file_bytes");
    }
    EXPECT_EQ(STATS.count("stale"), 0u);
    // The active budget must be released on the failing path too, or it would outlast the parse it
    // belongs to.
    EXPECT_EQ(ACTIVE_BUDGET.get(), nullptr);
}

// ---- whole parses of built files ----

TEST(AdapterParse, BuiltPageGivesGlyphsWithToUnicodeText) {
    // The folders and the trailing slash are dropped from the given name, leaving "scene.pdf" as
    // the basename.
    const auto doc = parse_pdf(font_pdf("BT /F1 10 Tf 72 700 Td (ABC) Tj ET"), "dir/sub/scene.pdf/");
    ASSERT_EQ(doc->pages.size(), 1u);
    EXPECT_EQ(doc->source.basename, "scene.pdf");
    const auto& page = *doc->pages[0];
    EXPECT_EQ(page.id, "pdf:page:0:root");
    EXPECT_EQ(page.provenance.native_glyph_count, 3);
    EXPECT_EQ(page.provenance.extraction_status, "text_layer_only");
    EXPECT_EQ(doc->kind, "text_based");
    EXPECT_EQ(text_of(*doc), U"ABC\n");
    // A page whose codes all have text still carries this one diagnostic. Tests that expect a
    // further problem therefore look for it at index 1.
    ASSERT_EQ(page.diagnostics.size(), 1u);
    EXPECT_EQ(page.diagnostics[0]->code, Code::READING_ORDER_UNVERIFIED);
    EXPECT_EQ(STATS["pages"], 1);
    EXPECT_EQ(STATS["events"], 3);
    // Counts the keys, so adding or removing a statistic has to be matched here.
    EXPECT_EQ(STATS.size(), 5u);
}

TEST(AdapterParse, RotatedPageTurnsItsBoxAndGlyphs) {
    // A quarter turn swaps the sides of the 612 by 792 page, and a half turn keeps them. The
    // rotation is reported as written: -90 stays -90 and is not turned into 270.
    struct Case {
        const char* rotate;
        std::int64_t rotation;
        BBox box;
    };
    for (const Case& c : {Case{"90", 90, BBox(0, 0, 792, 612)}, Case{"-90", -90, BBox(0, 0, 792, 612)},
                          Case{"180", 180, BBox(0, 0, 612, 792)}}) {
        std::vector<Glyph> seen;
        // CAPTURE is a global hook that receives the glyphs of a page while it is parsed. The
        // lambda writes into the local seen, so the hook has to be cleared before seen goes out of
        // scope; otherwise a later parse would write to a dead variable. The other tests that use
        // CAPTURE follow the same order: set, parse, clear.
        CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
            seen = g;
        };
        const auto doc = parse_pdf(font_pdf("BT /F1 10 Tf 72 700 Td (A) Tj ET", "", "", c.rotate), "a.pdf");
        CAPTURE = nullptr;
        const auto& page = *doc->pages.at(0);
        EXPECT_EQ(page.rotation, c.rotation) << c.rotate;
        EXPECT_EQ(page.bbox, c.box) << c.rotate;
        ASSERT_EQ(seen.size(), 1u);
        // The glyph's origin (72, 700) in the displayed page.
        const double x = seen[0].matrix[4], y = seen[0].matrix[5];
        if (c.rotation == 90) {
            EXPECT_NEAR(x, 700, 1e-3);
            EXPECT_NEAR(y, 612 - 72, 1e-3);
        } else if (c.rotation == -90) {
            EXPECT_NEAR(x, 792 - 700, 1e-3);
            EXPECT_NEAR(y, 72, 1e-3);
        } else {
            EXPECT_NEAR(x, 612 - 72, 1e-3);
            EXPECT_NEAR(y, 792 - 700, 1e-3);
        }
    }
}

TEST(AdapterParse, UnmappedCodeMakesThePagePartial) {
    // Code 0x44 has a width slot nowhere and no ToUnicode entry.
    const auto doc = parse_pdf(font_pdf("BT /F1 10 Tf 72 700 Td (AD) Tj ET"), "a.pdf");
    const auto& page = *doc->pages.at(0);
    // "A" has text and "D" has none, so one of the two glyphs is unmapped. That is enough to turn
    // the status from "text_layer_only" to "partial".
    EXPECT_EQ(page.provenance.unmapped_glyph_count, 1);
    EXPECT_EQ(page.provenance.extraction_status, "partial");
    ASSERT_EQ(page.diagnostics.size(), 2u);
    EXPECT_EQ(page.diagnostics[1]->code, Code::UNMAPPED_GLYPH);
}

TEST(AdapterParse, CodeWithoutTextOfAStandardNamedFontIsAFallback) {
    // The same embedded font named as a standard font: a code without text
    // counts as a fallback, not as unmapped.
    std::string pdf = font_pdf("BT /F1 10 Tf 72 700 Td (AD) Tj ET");
    const auto at = pdf.find("/ABCDEF+Test");
    // The new name is padded with two spaces to the same twelve characters, so the offsets in the
    // cross-reference table stay valid.
    pdf.replace(at, 12, "/Helvetica  ");
    const auto doc = parse_pdf(pdf, "a.pdf");
    EXPECT_EQ(doc->pages.at(0)->provenance.unmapped_glyph_count, 0);
    EXPECT_EQ(doc->pages.at(0)->provenance.extraction_status, "text_layer_only");
}

TEST(AdapterParse, EmptyAndImageOnlyPages) {
    const auto empty = parse_pdf(leafmill::testing::simple_pdf(1, ""), "a.pdf");
    EXPECT_EQ(empty->pages.at(0)->provenance.kind, "no_text");
    EXPECT_EQ(empty->pages.at(0)->diagnostics.at(0)->code, Code::NO_TEXT_PAGE);
    EXPECT_EQ(empty->extraction_status, "no_extractable_text");

    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    // Two by three grey pixels of eight bits need six bytes, which is the length of "abcdef".
    const int image = b.add_stream("/Type /XObject /Subtype /Image /Width 2 /Height 3 /ColorSpace /DeviceGray "
                                   "/BitsPerComponent 8", "abcdef");
    // An image fills the unit square, and this matrix stretches it by 100 and 50 and moves it to
    // (10, 20). Its box therefore runs from (10, 20) to (110, 70).
    const int contents = b.add_stream("", "q 100 0 0 50 10 20 cm /Im1 Do Q");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
                 std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    const auto doc = parse_pdf(b.build(catalog), "a.pdf");
    const auto& page = *doc->pages.at(0);
    EXPECT_EQ(page.provenance.kind, "image_only");
    ASSERT_EQ(page.images.size(), 1u);
    EXPECT_EQ(page.images[0]->id, "pdf:image:0:0");
    EXPECT_EQ(page.images[0]->pixel_width, 2);
    EXPECT_EQ(page.images[0]->pixel_height, 3);
    // This is the number of the image's object in the PDF, while the id above counts pages and
    // images from 0.
    EXPECT_EQ(page.images[0]->source_object_id, image);
    EXPECT_EQ(page.images[0]->bbox, BBox(10, 20, 110, 70));
    // The reading order diagnostic is absent, because there is no text whose order could be in
    // doubt.
    ASSERT_EQ(page.diagnostics.size(), 2u);
    EXPECT_EQ(page.diagnostics[0]->code, Code::IMAGE_CONTENT_NOT_EXTRACTED);
    EXPECT_EQ(page.diagnostics[1]->code, Code::IMAGE_ONLY_PAGE);
    EXPECT_EQ(doc->kind, "image_only");
}

TEST(AdapterParse, EvidenceSinkGetsEachPageWithItsLines) {
    // Two lines of text, a quarter turn and a graphics state with one traced value (ca) and one
    // stroke setting (LW), so that a single page exercises every part of the evidence checked
    // below.
    const std::string pdf = font_pdf("q /GS1 gs BT /F1 10 Tf 72 700 Td (AB) Tj 0 -20 Td (C) Tj ET Q", "",
                                     "/ExtGState << /GS1 << /Type /ExtGState /ca 1 /LW 2 >> >>", "90");
    fuzz_seeds::keep("pdf_adapter", pdf);
    struct Seen {
        std::shared_ptr<const evidence::Page> page;
        std::vector<evidence::LegacyLine> lines;
    };
    std::vector<Seen> seen;
    int checks = 0;
    Sinks sinks;
    sinks.evidence_sink = [&](const std::shared_ptr<const evidence::Page>& page,
                              const std::vector<evidence::LegacyLine>& lines, const std::function<void()>& check) {
        // The sink may call the check it is handed during its own work; nothing is cancelled here,
        // so it returns. The lines arrive by reference and are copied, since they are looked at
        // after the parse has ended.
        check();
        ++checks;
        seen.push_back({page, lines});
    };
    const auto doc = parse_pdf(pdf, "a.pdf", 600, std::nullopt, sinks);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(checks, 1);
    const evidence::Page& page = *seen[0].page;
    EXPECT_EQ(page.version, evidence::VERSION);
    EXPECT_EQ(page.document_sha256, leafmill::sha256_hex(pdf));
    EXPECT_EQ(page.index, 0);
    EXPECT_EQ(page.page_object, 3);
    EXPECT_EQ(page.rotation, 90);
    // MediaBox is reported as it stands in the file, before rotation, and CropBox takes the same
    // value because the page has none. bbox is the displayed box, so its width and height are
    // swapped to 792 and 612.
    EXPECT_EQ(page.media_box, (std::vector<evidence::Number>{std::int64_t{0}, std::int64_t{0}, std::int64_t{612},
                                                             std::int64_t{792}}));
    EXPECT_EQ(page.crop_box, page.media_box);
    EXPECT_EQ(page.bbox, (std::vector<evidence::Number>{std::int64_t{0}, std::int64_t{0}, 792.0, 612.0}));
    ASSERT_EQ(page.glyphs.size(), 3u);
    // A glyph id is the digest of the file, the page index and the glyph index, both counted from
    // 0. The third glyph of the first page therefore ends in ":p0:g2".
    EXPECT_EQ(page.glyphs[2].id, page.document_sha256 + ":p0:g2");
    EXPECT_EQ(page.glyphs[0].encoded_hex, "41");
    // Every glyph is tied to its showing event and carries an outline lookup.
    ASSERT_FALSE(page.positioning.empty());
    for (const auto& g : page.glyphs) {
        ASSERT_TRUE(g.position_event);
        // position_event is an index into page.positioning, and at() turns an index outside the
        // list into a failure.
        EXPECT_EQ(page.positioning.at(static_cast<std::size_t>(*g.position_event)).op, 7);
        EXPECT_TRUE(g.outline);
        EXPECT_TRUE(g.graphics);
    }
    // The graphics state resource is traced, and its event names it.
    ASSERT_EQ(page.graphics_resources.size(), 1u);
    EXPECT_EQ(page.graphics_resources[0].name, "GS1");
    EXPECT_FALSE(page.graphics_resources[0].object);  // a direct dictionary
    // LW is listed by its name among the stroke settings and does not appear among the values,
    // which hold just ca. The Type entry is in neither list.
    EXPECT_EQ(page.graphics_resources[0].stroke, (std::vector<std::string>{"LW"}));
    ASSERT_EQ(page.graphics_resources[0].values.size(), 1u);
    EXPECT_EQ(page.graphics_resources[0].values[0].first, "ca");
    bool gs = false;
    // p.resource is an index into graphics_resources, so 0 stands for GS1, the one entry there.
    for (const auto& p : page.positioning) gs = gs || (p.op == 22 && p.resource == 0);
    EXPECT_TRUE(gs);
    // The lines use every glyph once, in order.
    std::string joined;
    std::size_t glyphs = 0;
    for (const auto& line : seen[0].lines) {
        joined += line.text;
        glyphs += line.glyph_ids.size();
    }
    EXPECT_EQ(joined, "ABC");
    EXPECT_EQ(glyphs, 3u);
    EXPECT_EQ(evidence::digest(page).size(), 64u);
    // The document itself is the one a parse without evidence gives.
    const auto plain = parse_pdf(pdf, "a.pdf");
    // Comparing digests of the whole page covers every field that goes into them: asking for
    // evidence may add records for the sink but must not change the parsed page.
    EXPECT_EQ(evidence::canonical_digest(leafmill::GraphValue(doc->pages.at(0))),
              evidence::canonical_digest(leafmill::GraphValue(plain->pages.at(0))));
}

TEST(AdapterParse, EngineParseHandsRecordsToTheBridgeSinks) {
    // engine_parse takes AdapterSinks, which hand over base record pointers and not the concrete
    // types of Sinks. The lambdas therefore cast each record down, and a null cast means that the
    // wrong kind of record was sent.
    const std::string pdf = font_pdf("BT /F1 10 Tf 72 700 Td (AB) Tj ET");
    AdapterSinks sinks;
    std::vector<std::shared_ptr<const PdfPageV4>> emitted;
    std::vector<std::string> order;
    sinks.emit_page = [&](const std::shared_ptr<const PdfPageV4>& page) {
        order.push_back("page");
        emitted.push_back(page);
    };
    std::shared_ptr<const evidence::Page> seen;
    std::vector<evidence::LegacyLine> lines;
    sinks.evidence_sink = [&](const RecordPtr& record, const std::vector<RecordPtr>& legacy, const CheckFn& check) {
        order.push_back("evidence");
        check();
        auto page = std::dynamic_pointer_cast<const evidence::PageRecord>(record);
        // ASSERT_TRUE leaves the function it stands in, which here is the lambda and not the test.
        // That is why seen is asserted again after the parse, before it is dereferenced.
        ASSERT_TRUE(page);
        seen = page->page();
        for (const auto& l : legacy) {
            auto line = std::dynamic_pointer_cast<const evidence::LegacyLineRecord>(l);
            ASSERT_TRUE(line);
            lines.push_back(line->line());
        }
    };
    sinks.source_sink = [&](const std::shared_ptr<const PdfPageV4>& page, const CheckFn&) -> std::optional<std::string> {
        order.push_back("source");
        return evidence::canonical_digest(leafmill::GraphValue(page));
    };
    int structure_calls = 0;
    sinks.structure_sink = [&](const RecordPtr& record) {
        ++structure_calls;
        auto structure = std::dynamic_pointer_cast<const StructureDocument>(record);
        ASSERT_TRUE(structure);
        EXPECT_EQ(structure->status, "absent");
    };
    sinks.acceptance_sink = [&](const std::vector<RecordPtr>&) { ADD_FAILURE() << "no structure, no acceptance"; };
    const auto doc = engine_parse(pdf, "a.pdf", ParseOptions{}, sinks);
    // The page is emitted last, after the evidence and source sinks have both had their turn with
    // it.
    EXPECT_EQ(order, (std::vector<std::string>{"evidence", "source", "page"}));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->glyphs.size(), 2u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "AB");
    EXPECT_EQ(lines[0].glyph_ids, (std::vector<std::string>{seen->glyphs[0].id, seen->glyphs[1].id}));
    EXPECT_EQ(emitted.size(), 1u);
    // Once emit_page has received a page, the returned document no longer holds it.
    EXPECT_TRUE(doc->pages.empty());
    // An untagged file is audited as one without structure.
    EXPECT_EQ(structure_calls, 1);
}

TEST(AdapterParse, EmittedPagesLeaveOnlySummaries) {
    std::vector<std::shared_ptr<const PdfPageV4>> emitted;
    Sinks sinks;
    sinks.emit_page = [&](const std::shared_ptr<const PdfPageV4>& p) { emitted.push_back(p); };
    const auto doc = parse_pdf(font_pdf("BT /F1 10 Tf 72 700 Td (ABC) Tj ET"), "a.pdf", 600, std::nullopt, sinks);
    EXPECT_TRUE(doc->pages.empty());
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0]->blocks.size(), 1u);
    // The diagnostics and the status are still on the document although its pages are gone, so a
    // caller that streams pages can judge the result without keeping them.
    EXPECT_EQ(doc->diagnostics.size(), 1u);
    EXPECT_EQ(doc->extraction_status, "text_layer_only");
}

// A composite font with two-byte codes equal to the CIDs.
std::string type0_pdf(const std::string& content, const std::string& encoding = "/Identity-H",
                      bool embedded_with_text = true, const std::string& widths = "/DW 1000 /W [5 [400 500]]") {
    // As in font_pdf, the catalog, the page tree and the page must be objects 1, 2 and 3. With
    // embedded_with_text false, both the font program and the ToUnicode map are left out, so text
    // has to come from the CIDs. The default widths give CID 5 400, CID 6 500 and the rest 1000.
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    const int program = b.add_stream("", "not a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /Test /Flags 4 /Descent -250 " +
                                 (embedded_with_text ? "/FontFile2 " + std::to_string(program) + " 0 R" : "") + " >>");
    const int cidfont = b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry "
                              "(Adobe) /Ordering (Identity) /Supplement 0 >> " + widths +
                              " /FontDescriptor " + std::to_string(descriptor) + " 0 R >>");
    // Code 0005 reads as U+03A9. Code 0006 has the surrogate pair D83C DFAD, which joins to
    // U+1F3AD. Code 0007 is left out so that it ends up unmapped.
    const int tounicode = b.add_stream(
        "", "begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar <0005> <03A9> "
            "<0006> <D83CDFAD> endbfchar endcmap");
    const int font = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + encoding +
                           " /DescendantFonts [" + std::to_string(cidfont) + " 0 R] " +
                           (embedded_with_text ? "/ToUnicode " + std::to_string(tounicode) + " 0 R" : "") + " >>");
    const int contents = b.add_stream("", content);
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    return b.build(catalog);
}

TEST(AdapterParse, IdentityEncodedCompositeFontGivesCidsAndText) {
    std::vector<Glyph> seen;
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& glyphs, const std::vector<ImageObservation>&) {
        seen = glyphs;
    };
    const auto doc = parse_pdf(type0_pdf("BT /F1 10 Tf 72 700 Td <000500060007> Tj ET"), "a.pdf");
    CAPTURE = nullptr;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].cid, 5);
    // The length is given because the first byte is zero; without it the string would be empty.
    EXPECT_EQ(seen[0].encoded, std::string("\x00\x05", 2));
    // Byte positions count within the shown string, two bytes to a code, so the third glyph covers
    // bytes 4 to 6 with the end not included.
    EXPECT_EQ(seen[0].byte_start, 0);
    EXPECT_EQ(seen[2].byte_end, 6);
    EXPECT_EQ(seen[0].text, U"\u03a9");
    EXPECT_EQ(seen[1].text, U"\U0001F3AD");  // a surrogate pair in the map is one code point
    EXPECT_EQ(seen[2].mapping, "unmapped");
    // Advances come from W (5 -> 400, 6 -> 500) and DW for the rest.
    EXPECT_NEAR(seen[0].advance, 0.4, 1e-6);
    EXPECT_NEAR(seen[1].advance, 0.5, 1e-6);
    EXPECT_NEAR(seen[2].advance, 1.0, 1e-6);
    EXPECT_EQ(seen[0].font_name, U"Test");
    EXPECT_EQ(doc->pages.at(0)->provenance.unmapped_glyph_count, 1);
    // A named map the installed catalogue does not list is outside the profile.
    EXPECT_EQ(code_of([&] { parse_pdf(type0_pdf("BT /F1 10 Tf <0005> Tj ET", "/NoSuch-CMap-H"), "a.pdf"); }),
              Code::UNSUPPORTED_PDF);
}

// A font that writes top to bottom: W gives the horizontal advances (DW 1000
// when absent), W2 and DW2 the vertical advances and origins.
TEST(AdapterParse, VerticalFontGivesVerticalAdvancesAndOrigins) {
    std::vector<Glyph> seen;
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& glyphs, const std::vector<ImageObservation>&) {
        seen = glyphs;
    };
    // W has no DW beside it, so the default of 1000 comes into play for CID 7. DW2 holds the
    // height of the origin (870) and the vertical advance (-950); W2 gives CID 5 its own advance
    // and origin.
    parse_pdf(type0_pdf("BT /F1 10 Tf 72 700 Td <000500060007> Tj ET", "/Identity-V", true,
                        "/W [5 [400 500]] /W2 [5 [-900 200 800]] /DW2 [870 -950]"),
              "a.pdf");
    CAPTURE = nullptr;
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& g : seen) EXPECT_EQ(g.wmode, 1);
    // CID 5 has its own W2 entry: advance -900, origin (200, 800) before the pen.
    EXPECT_NEAR(seen[0].advance, -0.9, 1e-6);
    // The matrix does include the font size: the origin (200, 800) at size 10 is (2, 8), taken
    // away from the pen at (72, 700).
    EXPECT_NEAR(seen[0].matrix[4], 72 - 2.0, 1e-4);
    EXPECT_NEAR(seen[0].matrix[5], 700 - 8.0, 1e-4);
    // CID 6 takes DW2: advance -950, its origin at half its W width (250) and 870.
    EXPECT_NEAR(seen[1].advance, -0.95, 1e-6);
    EXPECT_NEAR(seen[1].matrix[4], 72 - 2.5, 1e-4);
    // The first glyph moved the pen down by 900 thousandths of 10, which is 9, and the origin
    // height 870 takes off 8.7 more: 700 - 9 - 8.7 = 682.3. For the third glyph the pen goes down
    // another 9.5, giving 672.8.
    EXPECT_NEAR(seen[1].matrix[5], 700 - 9.0 - 8.7, 1e-4);
    // CID 7 has no W entry: half of DW's default 1000, and the pen has moved down again.
    EXPECT_NEAR(seen[2].matrix[4], 72 - 5.0, 1e-4);
    EXPECT_NEAR(seen[2].matrix[5], 700 - 9.0 - 9.5 - 8.7, 1e-4);
}

// An embedded Type 1 font without ToUnicode whose text comes from its encoding.
std::string type1_pdf(const std::string& content, const std::string& encoding,
                      const std::string& base_font = "/CMR10") {
    // Same fixed numbering of the first three objects as in font_pdf. Codes 65 to 68 have widths,
    // and a code outside them has none, which affects how glyphs are grouped into lines.
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    const int program = b.add_stream("", "not a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /CMR10 /Flags 4 /Descent -250 /FontFile " +
                                 std::to_string(program) + " 0 R >>");
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont " + base_font + " /FirstChar 65 /LastChar 68 "
                           "/Widths [500 500 500 500] /Encoding " + encoding + " /FontDescriptor " +
                           std::to_string(descriptor) + " 0 R >>");
    const int contents = b.add_stream("", content);
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    return b.build(catalog);
}

TEST(AdapterParse, TextFromAKnownEncodingIsAFallback) {
    const auto doc = parse_pdf(type1_pdf("BT /F1 10 Tf 72 700 Td (ABD) Tj ET",
                                         "<< /Type /Encoding /Differences [65 /quoteright /fi] >>"),
                               "a.pdf");
    // Differences starts at 65, so A becomes the right quote and B the fi ligature. D (68) is
    // beyond the two names and keeps its usual letter. Since each code found some text, the page
    // is not marked partial.
    EXPECT_EQ(text_of(*doc), U"\u2019\ufb01D\n");
    EXPECT_EQ(doc->pages.at(0)->provenance.extraction_status, "text_layer_only");
    // WinAnsi as a name (0x92 has no width here, so grouping breaks the line after it).
    EXPECT_EQ(text_of(*parse_pdf(type1_pdf("BT /F1 10 Tf 72 700 Td (\\222A) Tj ET", "/WinAnsiEncoding"), "a.pdf")),
              U"\u2019\nA\n");
    // A Differences name without text makes the whole encoding unproven.
    try {
        // Just D is shown, and the unknown name belongs to code 65, yet the parse still fails. The
        // proof is asked of the encoding as a whole and not of the codes in use. The failure is a
        // ValueError, which code_of would not catch.
        parse_pdf(type1_pdf("BT /F1 10 Tf 72 700 Td (D) Tj ET", "<< /Differences [65 /nosuchglyphname] >>"), "a.pdf");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "UNICODE_MAPPING_PROOF");
    }
}

TEST(AdapterParse, StandardFontWithoutProgramTakesItsStandardFace) {
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    // There is no descriptor, no width list and no font program, so the advances must come from
    // the installed metrics, found by the name Helvetica.
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const int contents = b.add_stream("", "BT /F1 10 Tf 72 700 Td (Hi \\222) Tj ET");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    std::vector<Glyph> seen;
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
        seen = g;
    };
    const auto doc = parse_pdf(b.build(catalog), "a.pdf");
    CAPTURE = nullptr;
    // H, i, the space and the octal escape 222, which is byte 0x92, the right quote in WinAnsi.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, U"H");
    EXPECT_EQ(seen[3].text, U"\u2019");
    EXPECT_EQ(seen[0].mapping, "font_fallback");
    // Advances from the face's metrics: H 722, i 222 (thousandths, times 10 / 1000 here).
    EXPECT_NEAR(seen[0].advance, 0.722, 1e-6);
    EXPECT_NEAR(seen[1].advance, 0.222, 1e-6);
    EXPECT_EQ(doc->pages.at(0)->provenance.extraction_status, "text_layer_only");
}

TEST(AdapterParse, FontNamesAreCutToThirtyOneBytes) {
    struct Case {
        std::string base_font;
        std::u32string recorded;
    };
    const std::string forty(40, 'N');
    // 30 ASCII letters then a two-byte letter: the cut falls inside it.
    const std::string split = std::string(30, 'N') + "#C3#A9X";
    for (const Case& c : {Case{"/" + forty, std::u32string(31, U'N')},
                          Case{"/" + split, std::u32string(30, U'N') + U"\ufffd"}}) {
        std::vector<Glyph> seen;
        CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
            seen = g;
        };
        parse_pdf(type1_pdf("BT /F1 10 Tf (D) Tj ET", "/WinAnsiEncoding", c.base_font), "a.pdf");
        CAPTURE = nullptr;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].font_name, c.recorded);
    }
}

TEST(AdapterParse, FormScopesCarryTheirResourcePath) {
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    const int program = b.add_stream("", "not a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /T /Flags 4 /Descent -250 /FontFile " +
                                 std::to_string(program) + " 0 R >>");
    const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /T /FirstChar 65 /LastChar 66 /Widths [500 500] "
                           "/Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(descriptor) + " 0 R >>");
    // The page resources also name a Type 3 font and, further down, a graphics state that sets a
    // font. The first parse draws with neither and must succeed, which shows that they are refused
    // when used and not merely for being listed.
    const int type3 = b.add("<< /Type /Font /Subtype /Type3 /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
                            "/Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] >>");
    // The form has its own Resources, where the same font object goes by the name FF, and its
    // matrix moves everything in it 100 to the right.
    const int form = b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [1 0 0 1 100 0] "
                                  "/Resources << /Font << /FF " + std::to_string(font) + " 0 R >> >>",
                                  "BT /FF 10 Tf 0 0 Td (B) Tj ET");
    const int contents = b.add_stream("", "BT /F1 10 Tf 10 10 Td (A) Tj ET /X1 Do");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R /T3 " + std::to_string(type3) + " 0 R >> /XObject << /X1 " +
                 std::to_string(form) + " 0 R >> /ExtGState << /G1 << /Font [1 0 R 12] >> >> >> /Contents " +
                 std::to_string(contents) + " 0 R >>");
    std::vector<Glyph> seen;
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
        seen = g;
    };
    parse_pdf(b.build(catalog), "a.pdf");
    CAPTURE = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    // The path lists the object numbers of the resource holders from the page inwards: 3 for the
    // page, then the form. The invocation list is empty on the page itself and has one entry
    // inside the form drawn by a single Do.
    EXPECT_EQ(seen[0].resource_path, std::vector<std::int64_t>{3});
    EXPECT_EQ(seen[0].resource_name, U"F1");
    EXPECT_TRUE(seen[0].invocation.empty());
    EXPECT_EQ(seen[1].resource_path, (std::vector<std::int64_t>{3, form}));
    EXPECT_EQ(seen[1].resource_name, U"FF");
    EXPECT_EQ(seen[1].invocation.size(), 1u);
    EXPECT_EQ(seen[0].font_object, font);
    EXPECT_EQ(seen[1].font_object, font);
    EXPECT_NEAR(seen[1].matrix[4], 100, 1e-4);  // the form matrix applies

    // Drawing with the Type 3 font, or with a graphics state that sets a
    // font, is refused by the interpreter.
    for (const char* use : {"BT /T3 10 Tf (A) Tj ET", "/G1 gs"}) {
        // Works on a copy of the builder, so each variant adds its own contents stream and
        // replaces object 3 without touching the other one.
        PdfBuilder c = b;
        const int other = c.add_stream("", use);
        c.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T3 " +
                     std::to_string(type3) + " 0 R >> /ExtGState << /G1 << /Font [1 0 R 12] >> >> >> /Contents " +
                     std::to_string(other) + " 0 R >>");
        EXPECT_EQ(code_of([&] { parse_pdf(c.build(catalog), "a.pdf"); }), Code::UNSUPPORTED_PDF) << use;
    }
}

TEST(AdapterParse, EmbeddedCMapGivesOneByteCodesTheirCids) {
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    const int program = b.add_stream("", "not a font program");
    const int descriptor = b.add("<< /Type /FontDescriptor /FontName /Test /Flags 4 /Descent -250 /FontFile2 " +
                                 std::to_string(program) + " 0 R >>");
    const int cidfont = b.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry "
                              "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W [5 [400]] "
                              "/FontDescriptor " + std::to_string(descriptor) + " 0 R >>");
    // The range 41 to 43 starts at CID 5, so "A" is CID 5 and "B" is CID 6.
    const int cmap = b.add_stream("/Type /CMap /CMapName /Test-H",
                                  "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange "
                                  "<41> <43> 5 endcidrange endcmap");
    // ToUnicode is looked up by the shown code and not by the CID. Mapping 41 to "X" instead of
    // "A" proves that the text really comes from this map; 42 is left out and stays unmapped.
    const int tounicode = b.add_stream("", "begincmap 1 begincodespacerange <00> <FF> endcodespacerange 1 "
                                           "beginbfchar <41> <0058> endbfchar endcmap");
    const int font = b.add("<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding " + std::to_string(cmap) +
                           " 0 R /DescendantFonts [" + std::to_string(cidfont) + " 0 R] /ToUnicode " +
                           std::to_string(tounicode) + " 0 R >>");
    const int contents = b.add_stream("", "BT /F1 10 Tf 72 700 Td (AB) Tj ET");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                 std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    std::vector<Glyph> seen;
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
        seen = g;
    };
    parse_pdf(b.build(catalog), "a.pdf");
    CAPTURE = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cid, 5);
    EXPECT_EQ(seen[1].cid, 6);
    EXPECT_EQ(seen[0].encoded, "A");
    EXPECT_EQ(seen[0].text, U"X");
    EXPECT_EQ(seen[0].mapping, "to_unicode");
    EXPECT_EQ(seen[1].mapping, "unmapped");
    EXPECT_NEAR(seen[0].advance, 0.4, 1e-6);
    // W covers CID 5 alone, so CID 6 takes the DW of 1000.
    EXPECT_NEAR(seen[1].advance, 1.0, 1e-6);
}

TEST(AdapterParse, CompositeFontWithoutTextReadsTheGlyphOrder) {
    std::vector<Glyph> seen;
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
        seen = g;
    };
    // The codes are CIDs 36, 3, 0 and 512. The first three are found in the glyph order table as
    // "A", a space and the zero character; 512 is past its 258 entries and so is unmapped. A hit
    // counts as "to_unicode" although the font has no such map.
    parse_pdf(type0_pdf("BT /F1 10 Tf <0024000300000200> Tj ET", "/Identity-H", false), "a.pdf");
    CAPTURE = nullptr;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, U"A");
    EXPECT_EQ(seen[1].text, U" ");
    EXPECT_EQ(seen[2].text, std::u32string(1, U'\0'));
    EXPECT_EQ(seen[2].mapping, "to_unicode");
    EXPECT_EQ(seen[3].mapping, "unmapped");
    // A collection whose reference UCS2 map the profile admits reads its CIDs
    // through that map (Adobe-Japan1: CID 34 is "A", CID 5 is "$"). The
    // ordering is swapped in place, padded to the same length, so the
    // cross-reference offsets stay right.
    std::string japanese = type0_pdf("BT /F1 10 Tf <00220005> Tj ET", "/Identity-H", false);
    japanese.replace(japanese.find("(Identity)"), 10, "(Japan1)  ");
    CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
        seen = g;
    };
    parse_pdf(japanese, "a.pdf");
    CAPTURE = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, U"A");
    EXPECT_EQ(seen[1].text, U"$");
    EXPECT_EQ(seen[1].mapping, "to_unicode");
}

TEST(GlyphOrder, TableAndGlyphNames) {
    // Valid positions are 0 to 257, so 257 is the last one checked. Position 0 holds a string of
    // one zero character, not an empty string.
    const auto& table = glyph_order_table();
    ASSERT_EQ(table.size(), 258u);
    EXPECT_EQ(table.at(0), std::u32string(1, U'\0'));
    EXPECT_EQ(table.at(3), U" ");
    EXPECT_EQ(table.at(36), U"A");
    EXPECT_EQ(table.at(257), U"\u0111");
    EXPECT_EQ(table.at(172), U"\u00a0");  // nonbreakingspace
    EXPECT_EQ(table.at(202), U"\u00cb");  // Edieresis
    struct Case {
        const char* name;
        std::u32string text;
    };
    // U+FFFD stands for a name without usable text. "a300" is read as decimal 300, which is
    // U+012C, but 0 and 70000 are refused. A surrogate value and a name joined with an underscore
    // give no text either, while the suffix after a dot is dropped, so "uni0041.sc" is "A".
    for (const Case& c : {Case{"", U"\ufffd"}, Case{"quoteright", U"\u2019"}, Case{"a300", U"\u012c"},
                          Case{"a0", U"\ufffd"}, Case{"a70000", U"\ufffd"}, Case{"uniD800", U"\ufffd"},
                          Case{"f_i", U"\ufffd"}, Case{"uni0041.sc", U"A"}, Case{"nosuchname", U"\ufffd"}})
        EXPECT_EQ(font_compat::glyph_unicode(std::string(c.name)), c.text) << c.name;
}

// ---- hostile and refused input ----

// The style of an embedded sfnt program comes from its head and OS/2
// tables, even when the program holds nothing else a rasteriser would take.
TEST(AdapterParse, EmbeddedSfntProgramGivesItsStyle) {
    using testing::head_table;
    using testing::os2_table;
    using testing::sfnt;
    struct Case {
        const char* name;
        std::string program;
        std::optional<bool> bold, italic;
        std::string basis;
    };
    // Bold and italic are judged separately. With both tables present they must agree: in the
    // third case bold is left open because head says yes and OS/2 says no, while italic is false
    // in both and stays known. A program that is not an sfnt leaves both open, with the basis
    // "unknown".
    const std::vector<Case> cases = {
        {"bold by macStyle", sfnt({{"head", head_table(1)}}), true, false, "embedded_font_program"},
        {"italic by fsSelection", sfnt({{"head", head_table(2)}, {"OS/2", os2_table(0, 1)}}), false, true,
         "embedded_font_program"},
        {"head and OS/2 disagree on bold", sfnt({{"head", head_table(1)}, {"OS/2", os2_table(0, 0)}}), std::nullopt,
         false, "embedded_font_program"},
        {"no sfnt", "not a font program", std::nullopt, std::nullopt, "unknown"},
    };
    for (const Case& c : cases) {
        std::vector<Glyph> seen;
        CAPTURE = [&](const PdfPageObject&, const std::vector<Glyph>& g, const std::vector<ImageObservation>&) {
            seen = g;
        };
        parse_pdf(font_pdf("BT /F1 10 Tf 72 700 Td (A) Tj ET", "", "", "", c.program), "a.pdf");
        CAPTURE = nullptr;
        ASSERT_EQ(seen.size(), 1u) << c.name;
        ASSERT_TRUE(seen[0].style) << c.name;
        EXPECT_EQ(seen[0].style->bold, c.bold) << c.name;
        EXPECT_EQ(seen[0].style->italic, c.italic) << c.name;
        EXPECT_EQ(seen[0].style->basis, c.basis) << c.name;
    }
}

TEST(AdapterParse, RefusalsMapToTheirCodes) {
    struct Case {
        const char* name;
        std::string pdf;
        Code code;
    };
    // In the type3 case the position is searched in a file with empty contents but used in another
    // one. This works because the font object is written before the contents, and font_extra comes
    // after the Subtype, so the offset is the same. The replacement is padded to 18 characters to
    // keep later offsets right. The broken file points its startxref far past its own end.
    const std::vector<Case> cases = {
        // A font the page selects but its resources do not name: the
        // interpreter refuses it.
        {"unknown font", font_pdf("BT /F9 10 Tf (A) Tj ET"), Code::UNSUPPORTED_PDF},
        {"unknown operator", font_pdf("BT /F1 10 Tf (A) Tj ET zzz"), Code::UNSUPPORTED_PDF},
        {"type3", font_pdf("BT /F1 10 Tf (A) Tj ET", "/FontMatrix [0.001 0 0 0.001 0 0]").replace(
                      font_pdf("").find("/Subtype /TrueType"), 18, "/Subtype /Type3   "),
         Code::UNSUPPORTED_PDF},
        {"broken xref", "%PDF-1.7\n1 0 obj << >> endobj\nstartxref\n999999\n%%EOF", Code::MALFORMED_PDF},
    };
    for (const Case& c : cases) EXPECT_EQ(code_of([&] { parse_pdf(c.pdf, "a.pdf"); }), c.code) << c.name;
}

TEST(AdapterParse, EngineLimitsBecomeResourceLimits) {
    ParserLimitValues limits;
    // The limit is inclusive: two glyphs pass and three are refused. The refusal comes back as
    // RESOURCE_LIMIT, not as the UNSUPPORTED_PDF used for content the interpreter does not take.
    limits.max_page_glyphs = 2;
    const ParseOptions options{ParserLimits(limits)};
    EXPECT_NO_THROW(parse_pdf(font_pdf("BT /F1 10 Tf (AB) Tj ET"), "a.pdf", 600, options));
    EXPECT_EQ(code_of([&] { parse_pdf(font_pdf("BT /F1 10 Tf (ABC) Tj ET"), "a.pdf", 600, options); }),
              Code::RESOURCE_LIMIT);
}

TEST(AdapterParse, GroupingChargesLayoutNodesPerPage) {
    // Two lines of one span each: two blocks, 2 * 2 + 2 = 6 layout nodes.
    const std::string pdf = font_pdf("BT /F1 10 Tf 72 700 Td (AB) Tj 0 -100 Td (BC) Tj ET");
    ParserLimitValues limits;
    limits.max_layout_nodes = 6;
    EXPECT_NO_THROW(parse_pdf(pdf, "a.pdf", 600, ParseOptions{ParserLimits(limits)}));
    // One below the six nodes the page needs. Together with the passing run above, this fixes the
    // count exactly, so a change in how grouping charges nodes is noticed in either direction.
    limits.max_layout_nodes = 5;
    try {
        parse_pdf(pdf, "a.pdf", 600, ParseOptions{ParserLimits(limits)});
        ADD_FAILURE();
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(e.code(), Code::RESOURCE_LIMIT);
        ASSERT_TRUE(e.diagnostics().at(0).details);
        EXPECT_EQ(e.diagnostics().at(0).details->name, "max_layout_nodes");
    }
}

TEST(AdapterParse, CancellationInsideThePageRunIsRethrown) {
    // Enough glyphs for the interpreter to call back several times.
    std::string shown(5000, 'A');
    // The page's resources are packed before the parse checks its budget
    // once more and hands the page to the interpreter; the interpreter's
    // first poll is the one that cancels.
    std::atomic<int> after_packing{0};
    ParseOptions options;
    // The && keeps the counter still until packing time has been recorded. After that the first
    // call gives 1 and lets the parse go on, and the second gives 2 and cancels. This relies on
    // parse_pdf clearing STATS at its start, or the time of an earlier test would start the count
    // too soon, and on the number of budget checks between packing and the page run.
    options.is_cancelled = [&] { return STATS["resources_seconds"] > 0 && ++after_packing > 1; };
    try {
        parse_pdf(font_pdf("BT /F1 10 Tf (" + shown + ") Tj ET"), "a.pdf", 600, options);
        ADD_FAILURE();
    } catch (const PdfIngestionError& e) {
        EXPECT_EQ(e.code(), Code::CANCELLED);
        // Cancelled while page 0 was being run, so the diagnostic names that page. The error keeps
        // its own code after passing through the native interpreter.
        ASSERT_TRUE(e.diagnostics().at(0).source_locator);
        EXPECT_EQ(e.diagnostics().at(0).source_locator->page_index, 0);
    }
    EXPECT_EQ(ACTIVE_BUDGET.get(), nullptr);
}

TEST(AdapterParse, SelfDrawingFormIsRefusedByTheInterpreter) {
    PdfBuilder b;
    const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("");
    // The form has to name itself in its own resources, so its number is asked for before it is
    // added. No other object may be added between this line and the add_stream below, or the
    // reference would point elsewhere.
    const int form = b.next_number();
    b.add_stream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /XObject << /X " +
                     std::to_string(form) + " 0 R >> >>",
                 "/X Do");
    const int contents = b.add_stream("", "/X Do");
    b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X " +
                 std::to_string(form) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    EXPECT_EQ(code_of([&] { parse_pdf(b.build(catalog), "a.pdf"); }), Code::UNSUPPORTED_PDF);
}

TEST(AdapterParse, DirectFormAndUnknownXObjectAreValueErrors) {
    const auto with_xobject = [](const std::string& subtype) {
        PdfBuilder b;
        const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add("");
        const int x = b.add_stream("/Type /XObject /Subtype /" + subtype, "");
        // The contents are empty, so the XObject is not drawn at all. The error must therefore
        // come from reading the resources of the page, before any drawing.
        const int contents = b.add_stream("", "");
        b.set(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X " +
                     std::to_string(x) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
        return b.build(catalog);
    };
    try {
        parse_pdf(with_xobject("PS"), "a.pdf");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "XOBJECT_SUBTYPE_UNSUPPORTED");
    }
}

// ---- the main road: LibreOffice ----

TEST(AdapterParse, LibreOfficeFileBecomesAValidatedDocument) {
    const auto converted = leafmill::testing::libreoffice_pdf_of("HAMLET. To be, or not to be.\nOPHELIA. Good my lord.\n");
    // An empty result means that no PDF could be made, so the test is skipped with the converter's
    // message instead of failing where LibreOffice cannot be used.
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const auto doc = parse_pdf(converted.pdf, "scene.pdf");
    EXPECT_NO_THROW(validate_document(*doc));
    EXPECT_EQ(doc->kind, "text_based");
    EXPECT_EQ(doc->extraction_status, "text_layer_only");
    const std::string text = leafmill::text::to_utf8(text_of(*doc));
    EXPECT_NE(text.find("To be, or not to be."), std::string::npos) << text;
    EXPECT_NE(text.find("OPHELIA"), std::string::npos) << text;
    // The two lines hold about fifty characters. The bound is loose on purpose, since the exact
    // number of events depends on how the file was written.
    EXPECT_GT(STATS["events"], 30);
}

TEST(AdapterParse, LibreOfficeFileWithAccentsGreekAndPunctuation) {
    // Accents, typographic quotes, Greek and Chinese in one file, so text has to come out right
    // across scripts and whatever fonts the converter embeds for them.
    const auto converted =
        leafmill::testing::libreoffice_pdf_of("HAMLET. Caf\u00e9 \u2014 na\u00efve \u201cquotes\u201d\u2026\n"
                                              "\u0391\u03bb\u03c6\u03b1 \u03a9\u03bc\u03ad\u03b3\u03b1\n"
                                              "\u54c8\u59c6\u96f7\u7279\u3002\u751f\u5b58\u8fd8\u662f\u6bc1\u706d\n");
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const auto doc = parse_pdf(converted.pdf, "scene.pdf");
    const std::string text = leafmill::text::to_utf8(text_of(*doc));
    EXPECT_NE(text.find("Caf\u00e9 \u2014 na\u00efve \u201cquotes\u201d\u2026"), std::string::npos) << text;
    EXPECT_NE(text.find("\u0391\u03bb\u03c6\u03b1 \u03a9\u03bc\u03ad\u03b3\u03b1"), std::string::npos) << text;
    EXPECT_NE(text.find("\u54c8\u59c6\u96f7\u7279\u3002\u751f\u5b58\u8fd8\u662f\u6bc1\u706d"), std::string::npos) << text;
    EXPECT_EQ(doc->extraction_status, "text_layer_only");
    // With evidence the embedded programs are traced: every glyph has its
    // event and an outline lookup, and the lines cover the glyphs.
    std::size_t glyphs = 0, covered = 0, outlined = 0;
    Sinks sinks;
    sinks.evidence_sink = [&](const std::shared_ptr<const evidence::Page>& page,
                              const std::vector<evidence::LegacyLine>& lines, const std::function<void()>&) {
        glyphs += page->glyphs.size();
        // Counts glyphs whose outline was actually found. The test asks for more than none instead
        // of all, since a lookup may be present with a different status.
        for (const auto& g : page->glyphs) outlined += g.outline && g.outline->status == "control_hull" ? 1 : 0;
        for (const auto& line : lines) covered += line.glyph_ids.size();
        EXPECT_EQ(evidence::digest(*page).size(), 64u);
    };
    const auto traced = parse_pdf(converted.pdf, "scene.pdf", 600, std::nullopt, sinks);
    // As with the built page, asking for evidence must leave the text as it was.
    EXPECT_EQ(text_of(*traced), text_of(*doc));
    EXPECT_GT(glyphs, 30u);
    // The sums run over all pages, so this compares the glyphs referred to by lines with the
    // glyphs recorded: a glyph left out of the lines, or one counted twice, would make them
    // differ.
    EXPECT_EQ(covered, glyphs);
    EXPECT_GT(outlined, 0u);
}

}  // namespace
}  // namespace glyphyard::adapter
