// The isolated parse from the calling side: a real worker process per parse,
// supervised under every limit, with real PDF files written by LibreOffice.
#include "app/leafmill/pdf/parser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/evidence.h"
#include "app/glyphyard/fragment_bridge.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "app/leafmill/pdf/mupdf_worker.h"
#include "app/leafmill/text.h"
#include "tests/app/glyphyard/pdf_worker_fixture.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"
#include "tests/app/leafmill/pdf/worker_fixture.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
using testing::leftover_worker_directories;
using testing::tiny_pdf;

// Turns a call into a string that a table can hold: empty on success, otherwise the code, with the
// limit after a colon if there is one, as in "RESOURCE_LIMIT:max_pages". Only MuPdfProcessError is
// caught. Any other exception passes through and fails the test, so the case of a throwing
// callback uses EXPECT_THROW instead.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
    } catch (const MuPdfProcessError& e) {
        return e.code() + (e.limit() ? ":" + *e.limit() : "");
    }
    return "";
}

// Starts from the default limits and lets the caller alter some. The change is applied to the
// plain values before MuPdfLimits is built from them.
MuPdfOptions limited(const std::function<void(MuPdfLimitValues&)>& change) {
    MuPdfLimitValues v;
    change(v);
    return MuPdfOptions{MuPdfLimits(v)};
}

// Runs each test against the scripted worker, which takes its behaviour from the file name: the
// same small PDF sent as pages-3.pdf gives three pages, as sleep.pdf runs into the time limit and
// as crash.pdf ends in a killed worker. The clean-up checks in TearDown apply to every test of the
// fixture.
class IsolatedParse : public ::testing::Test {
protected:
    void SetUp() override {
        install_pdf_services();
        leafmill::set_backend_root(std::filesystem::temp_directory_path());
        set_pdf_worker_program(SCRIPTED_PDF_WORKER);
    }
    void TearDown() override {
        // Whatever happened, nothing of the parse is left: no directory, no process.
        EXPECT_TRUE(leftover_worker_directories().empty());
        int status;
        // With WNOHANG, waitpid gives -1 when the process has no child at all. A result of 0 would
        // mean a worker still running, and a positive one a worker that ended without being
        // reaped.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
        // The worker program is a setting of the whole process, so it is put back for the tests
        // that run afterwards.
        set_pdf_worker_program(PDF_WORKER);
    }
};

TEST_F(IsolatedParse, ScriptedDocumentComesBackValidatedWithItsCertificates) {
    // The Windows directory part is dropped, and the name that remains asks the scripted worker
    // for three pages.
    auto doc = parse_pdf(tiny_pdf(), "C:\\plays\\pages-3.pdf");
    ASSERT_EQ(doc->pages.size(), 3u);
    EXPECT_EQ(doc->source.basename, "pages-3.pdf");
    EXPECT_EQ(doc->source.byte_length, static_cast<std::int64_t>(tiny_pdf().size()));
    EXPECT_NO_THROW(validate_document(*doc));
    auto evidence = take(doc);
    ASSERT_TRUE(evidence);
    EXPECT_EQ(evidence->source_pages.size(), 3u);
    EXPECT_EQ(evidence->fragments.size(), 9u);
    // The default options do not ask for structure acceptance, so the evidence carries none. The
    // next test turns it on.
    EXPECT_FALSE(evidence->acceptance);
    EXPECT_FALSE(take(doc));  // handed out once
}

// The option is set in the calling process and its effect is read from the evidence that comes
// back, with one entry per page: two for pages-2.pdf.
TEST_F(IsolatedParse, StructureAcceptanceTravelsThroughTheRequest) {
    MuPdfOptions options;
    options.structure_acceptance = true;
    auto doc = parse_pdf(tiny_pdf(), "pages-2.pdf", options);
    auto evidence = take(doc);
    ASSERT_TRUE(evidence && evidence->acceptance);
    EXPECT_EQ(evidence->acceptance->size(), 2u);
}

TEST_F(IsolatedParse, NonAsciiNameComesBackUnchanged) {
    // Holds a two-byte and a four-byte UTF-8 character as well as spaces, so a name cut or
    // re-encoded on the way to the worker and back would not match.
    const std::string name = "Sc\xC3\xA8ne \xF0\x9F\x8E\xAD pages-1.pdf";
    auto doc = parse_pdf(tiny_pdf(), "/home/x/" + name);
    EXPECT_EQ(doc->source.basename, name);
}

TEST_F(IsolatedParse, EveryLimitIsARefusalAndTheParentStaysUp) {
    const std::string pdf = tiny_pdf();
    const auto size = static_cast<std::int64_t>(pdf.size());
    struct Case {
        const char* name;
        std::string basename;
        MuPdfOptions options;
        std::string expected;
    };
    // Each row gives the worker's script by name, the options, and the expected string in the form
    // outcome() makes. A file is accepted at exactly its limit and refused one byte over. Three
    // pages with one image each exceed a total of two images. The names starting with basename-,
    // length- and parser- make the answer disagree with the request in one respect, which the
    // parent reports as WORKER_PROTOCOL.
    const std::vector<Case> cases = {
        {"file at its limit", "pages-1.pdf", limited([&](auto& l) { l.max_file_bytes = size; }), ""},
        {"file one byte over", "pages-1.pdf", limited([&](auto& l) { l.max_file_bytes = size - 1; }),
         "RESOURCE_LIMIT:max_file_bytes"},
        {"pages", "pages-3.pdf", limited([](auto& l) { l.max_pages = 2; }), "RESOURCE_LIMIT:max_pages"},
        {"page glyphs", "pages-1.pdf", limited([](auto& l) { l.max_page_glyphs = 10; }),
         "RESOURCE_LIMIT:max_page_glyphs"},
        {"total glyphs", "pages-2.pdf", limited([](auto& l) { l.max_total_glyphs = 21; }),
         "RESOURCE_LIMIT:max_total_glyphs"},
        {"code points", "pages-2.pdf", limited([](auto& l) { l.max_text_codepoints = 21; }),
         "RESOURCE_LIMIT:max_text_codepoints"},
        {"page images", "images-2-pages-1.pdf", limited([](auto& l) { l.max_page_images = 1; }),
         "RESOURCE_LIMIT:max_page_images"},
        {"total images", "images-1-pages-3.pdf", limited([](auto& l) { l.max_total_images = 2; }),
         "RESOURCE_LIMIT:max_total_images"},
        {"worker memory", "hog.pdf", limited([](auto& l) { l.max_worker_memory_bytes = 256 << 20; }),
         "RESOURCE_LIMIT:max_worker_memory_bytes"},
        {"result bytes", "pages-2.pdf", limited([](auto& l) { l.max_result_bytes = 100; }),
         "RESOURCE_LIMIT:max_result_bytes"},
        {"page result bytes", "pages-2.pdf", limited([](auto& l) { l.max_page_result_bytes = 100; }),
         "RESOURCE_LIMIT:max_page_result_bytes"},
        {"wire result bytes", "pages-2.pdf", limited([](auto& l) { l.max_wire_result_bytes = 20; }),
         "RESOURCE_LIMIT:max_wire_result_bytes"},
        {"wire page bytes", "pages-2.pdf", limited([](auto& l) { l.max_wire_page_bytes = 50; }),
         "RESOURCE_LIMIT:max_wire_page_bytes"},
        {"time", "sleep.pdf", limited([](auto& l) { l.timeout_seconds = 0.5; }), "TIMEOUT"},
        {"not a PDF", "pages-1.pdf", MuPdfOptions{}, "INVALID_INPUT"},
        {"native failure of the interface", "native.pdf", MuPdfOptions{}, "DEPENDENCY_UNAVAILABLE"},
        {"worker killed", "crash.pdf", MuPdfOptions{}, "WORKER_FAILED"},
        {"exit 0 without a result", "exit0.pdf", MuPdfOptions{}, "WORKER_PROTOCOL"},
        {"other basename", "basename-pages-1.pdf", MuPdfOptions{}, "WORKER_PROTOCOL"},
        {"byte length one off", "length-pages-1.pdf", MuPdfOptions{}, "WORKER_PROTOCOL"},
        {"other parser", "parser-pages-1.pdf", MuPdfOptions{}, "WORKER_PROTOCOL"},
    };
    for (const auto& c : cases) {
        // This row is picked by its name. Its file name is one that works with the real data, so
        // the refusal is due to the content alone.
        const std::string data = std::string(c.name) == "not a PDF" ? std::string("hello") : pdf;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome([&] { parse_pdf(data, c.basename, c.options); }), c.expected) << c.name;
        // A wide bound that tells a hanging parent from a slow machine; the sleeping worker is
        // limited to half a second.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.name;
        // Repeats the check from TearDown after each row, so that a leftover directory is reported
        // with the row that caused it.
        EXPECT_TRUE(leftover_worker_directories().empty()) << c.name;
    }
}

TEST_F(IsolatedParse, TheParentEndsAWorkerPastItsMemory) {
    // This worker sets no cap of its own; the parent's resident-size watch ends it.
    set_pdf_worker_program(MEMORY_GROWER_WORKER);
    auto started = std::chrono::steady_clock::now();
    // 64 << 20 is 64 MiB. The outcome is the same string as for hog.pdf in the table of limits, so
    // a caller can treat both alike.
    EXPECT_EQ(outcome([&] {
                  parse_pdf(tiny_pdf(), "pages-1.pdf", limited([](auto& l) { l.max_worker_memory_bytes = 64 << 20; }));
              }),
              "RESOURCE_LIMIT:max_worker_memory_bytes");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(IsolatedParse, CancellationStopsARunningWorker) {
    auto started = std::chrono::steady_clock::now();
    MuPdfOptions options;
    // Answers false for the first 300 milliseconds and true from then on. The parse must therefore
    // keep asking while the worker runs; a single question at the start would not stop it.
    options.is_cancelled = [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300); };
    EXPECT_EQ(outcome([&] { parse_pdf(tiny_pdf(), "sleep.pdf", options); }), "CANCELLED");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A callback that already answers true stops the parse before the input is looked at.
    MuPdfOptions now;
    now.is_cancelled = [] { return true; };
    // Empty data and an empty name are each refused as INVALID_INPUT in InputChecks, so getting
    // CANCELLED here proves which check comes first.
    EXPECT_EQ(outcome([&] { parse_pdf("", "", now); }), "CANCELLED");
    // An error of the callback itself reaches the caller as it was raised.
    MuPdfOptions raising;
    raising.is_cancelled = []() -> bool { throw std::domain_error("callback"); };
    // TearDown covers this path as well: the callback's exception must leave neither a worker nor
    // its directory behind.
    EXPECT_THROW(parse_pdf(tiny_pdf(), "pages-1.pdf", raising), std::domain_error);
}

TEST_F(IsolatedParse, InputChecks) {
    const std::string pdf = tiny_pdf();
    struct Case {
        const char* name;
        std::string data, basename;
        std::string expected;
    };
    // The directory has 4084 characters and "/pages-1.pdf" adds 12, which makes 4096, the longest
    // path accepted. The extra x in the next row makes it 4097.
    std::string long_dir(4096 - 12, 'd');
    // "pages-1" has 7 characters, so 248 more reach the accepted 255 and 249 go one over. The
    // names with a NUL are built with an explicit length, since the string would otherwise end at
    // the NUL. A NUL counts only in the part that is kept: in a dropped directory it does no harm,
    // in the name it is refused.
    const std::vector<Case> cases = {
        {"empty data", "", "pages-1.pdf", "INVALID_INPUT"},
        {"name not UTF-8", pdf, "pages-1\xFF.pdf", "INVALID_INPUT"},
        {"empty name", pdf, "", "INVALID_INPUT"},
        {"dot", pdf, ".", "INVALID_INPUT"},
        {"drive alone", pdf, "C:", "INVALID_INPUT"},
        {"share alone", pdf, "\\\\server\\share", "INVALID_INPUT"},
        {"4096 characters", pdf, long_dir + "/pages-1.pdf", ""},
        {"4097 characters", pdf, long_dir + "x/pages-1.pdf", "INVALID_INPUT"},
        {"255-character name", pdf, "pages-1" + std::string(248, 'n'), ""},
        {"256-character name", pdf, "pages-1" + std::string(249, 'n'), "INVALID_INPUT"},
        {"NUL in a dropped part", pdf, std::string("a\0b/pages-1.pdf", 15), ""},
        {"NUL in the name", pdf, std::string("dir/pages-1\0.pdf", 16), "INVALID_INPUT"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome([&] { parse_pdf(c.data, c.basename); }), c.expected) << c.name;
}

// Calls the function directly, without a worker. Both kinds of slash separate parts, a trailing
// slash or "." is dropped, and ".." is kept. A colon ends a drive only after a single letter here:
// "C:file.pdf" loses its drive, while "name:with:colons.pdf" stays whole. The four inputs that
// give an empty name are also refused as INVALID_INPUT in InputChecks.
TEST(SafeBasename, WindowsPathRules) {
    const std::vector<std::pair<std::u32string, std::string>> cases = {
        {U"C:\\scripts\\act one.pdf", "act one.pdf"},
        {U"/home/ana/my scene.pdf", "my scene.pdf"},
        {U"a/b\\c.pdf", "c.pdf"},
        {U"\\\\server\\share\\dir\\file.pdf", "file.pdf"},
        {U"C:file.pdf", "file.pdf"},
        {U"dir/name.pdf/", "name.pdf"},
        {U"dir/name.pdf/.", "name.pdf"},
        {U"dir/..", ".."},
        {U"name:with:colons.pdf", "name:with:colons.pdf"},
        {U"", ""},
        {U".", ""},
        {U"C:", ""},
        {U"\\\\server\\share", ""},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(safe_basename(in), expected) << expected;
}

// A relative path and a path to nothing must both end in the typed error, since outcome() lets any
// other exception through.
TEST_F(IsolatedParse, WorkerProgramProblemsAreTypedRefusals) {
    set_pdf_worker_program("leafmill_pdf_worker");  // not absolute
    EXPECT_EQ(outcome([&] { parse_pdf(tiny_pdf(), "pages-1.pdf"); }), "WORKER_FAILED");
    set_pdf_worker_program("/nonexistent/leafmill_pdf_worker");
    EXPECT_EQ(outcome([&] { parse_pdf(tiny_pdf(), "pages-1.pdf"); }), "WORKER_FAILED");
}

// Writes the worker's error file by hand and has the parent's reader raise from it, so no worker
// is started.
TEST_F(IsolatedParse, ErrorFiles) {
    testing::ScratchDir dir;
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string padded = "{\"code\": \"RESOURCE_LIMIT\", \"limit\": \"max_pages\"}";
    // The padding is spaces, which JSON ignores, so between 1024 and 1025 bytes the size alone
    // decides. The object must have exactly the members code and limit, with a known code and a
    // known limit name or null. Whatever breaks these rules becomes WORKER_FAILED, so the text of
    // a malformed file does not reach the caller as a code.
    const std::vector<Case> cases = {
        {"limit named", padded, "RESOURCE_LIMIT:max_pages"},
        {"exactly 1024 bytes", padded + std::string(1024 - padded.size(), ' '), "RESOURCE_LIMIT:max_pages"},
        {"1025 bytes", padded + std::string(1025 - padded.size(), ' '), "WORKER_FAILED"},
        {"third member", "{\"code\": \"TIMEOUT\", \"limit\": null, \"x\": 1}", "WORKER_FAILED"},
        {"no limit member", "{\"code\": \"TIMEOUT\"}", "WORKER_FAILED"},
        {"lower-case code", "{\"code\": \"timeout\", \"limit\": null}", "WORKER_FAILED"},
        {"unknown limit", "{\"code\": \"RESOURCE_LIMIT\", \"limit\": \"max_object_visits\"}", "WORKER_FAILED"},
        {"array code", "{\"code\": [\"TIMEOUT\"], \"limit\": null}", "WORKER_FAILED"},
        {"not JSON", "{", "WORKER_FAILED"},
        {"timeout with a limit is kept", "{\"code\": \"TIMEOUT\", \"limit\": \"max_pages\"}", "TIMEOUT:max_pages"},
    };
    for (const auto& c : cases) {
        testing::put(dir.path / WORKER_ERROR, c.text);
        EXPECT_EQ(outcome([&] { raise_worker_error(dir.path); }), c.expected) << c.name;
    }
    // No file at all gives the same refusal as a malformed one.
    std::filesystem::remove(dir.path / WORKER_ERROR);
    EXPECT_EQ(outcome([&] { raise_worker_error(dir.path); }), "WORKER_FAILED");
}

// Adds a real PDF to the scripted setup. The text is converted once and shared by the suite's
// tests, and its 120 lines are there to fill more than one page.
class LibreOfficeThroughTheWorker : public IsolatedParse {
protected:
    static void SetUpTestSuite() {
        std::string text;
        for (int i = 0; i < 120; ++i)
            text += "MARIA: Line " + std::to_string(i) + " of the scene, caf\xC3\xA9 au lait.\n";
        converted = new testing::Converted(testing::libreoffice_pdf(text));
    }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        // The base class comes first because its TearDown runs after a skip too.
        IsolatedParse::SetUp();
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
    }
    static testing::Converted* converted;
};
testing::Converted* LibreOfficeThroughTheWorker::converted = nullptr;

TEST_F(LibreOfficeThroughTheWorker, PagesOfTheRealPageTree) {
    // The scripted engine follows the real file's page tree through the guarded parser.
    auto doc = parse_pdf(converted->pdf, "scene.pdf");
    // Only a lower bound, as the exact page count depends on how LibreOffice lays out the text.
    EXPECT_GE(doc->pages.size(), 2u);
    EXPECT_EQ(doc->source.byte_length, static_cast<std::int64_t>(converted->pdf.size()));
    EXPECT_TRUE(take(doc));
    // The same file is known to have at least two pages from the check above, so a limit of one
    // must be exceeded.
    EXPECT_EQ(outcome([&] { parse_pdf(converted->pdf, "scene.pdf", limited([](auto& l) { l.max_pages = 1; })); }),
              "RESOURCE_LIMIT:max_pages");
}

TEST_F(LibreOfficeThroughTheWorker, TheProgramWithoutAnInterpreterRefuses) {
    // The backend root is still the temporary directory set by the base SetUp, not the folder with
    // the native libraries that the fixture further down selects, so the real program has nothing
    // to extract with.
    set_pdf_worker_program(PDF_WORKER);
    EXPECT_EQ(outcome([&] { parse_pdf(converted->pdf, "scene.pdf"); }), "DEPENDENCY_UNAVAILABLE");
    // Its limits hold before the extraction is reached.
    EXPECT_EQ(outcome([&] {
                  parse_pdf(converted->pdf, "scene.pdf", limited([](auto& l) { l.max_file_bytes = 1000; }));
              }),
              "RESOURCE_LIMIT:max_file_bytes");
    // The worker's own cap: reading a large input beyond it runs out of memory.
    const std::string padded = converted->pdf + std::string(std::size_t{8} << 20, ' ');
    // The 8 MiB of padding alone are twice the 4 MiB cap, so the outcome does not depend on the
    // size of the converted file.
    EXPECT_EQ(outcome([&] {
                  parse_pdf(padded, "scene.pdf", limited([](auto& l) { l.max_worker_memory_bytes = 4 << 20; }));
              }),
              "RESOURCE_LIMIT:max_worker_memory_bytes");
}


// The real worker program with our interpreter: the worker runs in the
// backend folder that holds the native libraries and font data (the one
// this test program's adapter tests set up), so it finds them as installed.
class LibreOfficeThroughTheRealWorker : public IsolatedParse {
protected:
    static void SetUpTestSuite() {
        std::string text;
        for (int i = 0; i < 80; ++i)
            text += "MARIA: Line " + std::to_string(i) + " of the scene, caf\xC3\xA9 au lait.\n";
        // Exported as a tagged PDF, because the test below needs the role map and the structure
        // that come with it.
        converted = new leafmill::testing::LibreOfficePdf(
            leafmill::testing::libreoffice_pdf_of(text, leafmill::testing::TAGGED_PDF_FILTER));
    }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        IsolatedParse::SetUp();
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
        const auto backend = native_loader::backend_root();
        ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
        // Must come after the base SetUp, which points the backend root at the temporary directory
        // and selects the scripted worker.
        leafmill::set_backend_root(backend);
        set_pdf_worker_program(PDF_WORKER);
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* LibreOfficeThroughTheRealWorker::converted = nullptr;

TEST_F(LibreOfficeThroughTheRealWorker, DocumentComesBackWithItsCollectorBoundAndRetained) {
    // LibreOffice's role map sends Document to itself, which the audit takes
    // for a cycle: its structure is "invalid" and no page is evaluated. The
    // same file with that entry renamed in place has a usable structure.
    std::string usable = converted->pdf;
    const auto at = usable.find("/Document/Document");
    ASSERT_NE(at, std::string::npos);
    // The new name has the same 9 characters as "/Document", so nothing in the file moves and its
    // byte offsets stay valid. Only the first of the two names changes, so the entry no longer
    // maps a name to itself.
    usable.replace(at, 9, "/Documenx");
    struct Case {
        const char* name;
        // A reference, so the converted file and the altered copy must outlive the table; both do.
        const std::string& pdf;
        bool acceptance;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"as written", converted->pdf, false, "invalid"},
        {"as written, acceptance asked", converted->pdf, true, "invalid"},
        {"usable structure", usable, false, "available"},
        {"usable structure, acceptance asked", usable, true, "available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The qualified name matters: this call runs the interpreter inside the test process and
        // gives the reference result, while the unqualified parse_pdf below goes through the
        // worker.
        const auto in_process = adapter::parse_pdf(c.pdf, "scene.pdf");
        MuPdfOptions options;
        options.structure_acceptance = c.acceptance;
        auto doc = parse_pdf(c.pdf, "/plays/scene.pdf", options);
        ASSERT_TRUE(doc);
        EXPECT_NO_THROW(validate_document(*doc));
        EXPECT_EQ(doc->parser, adapter::IDENTITY());
        EXPECT_EQ(doc->source.basename, "scene.pdf");
        // The worker's document is the one our interpreter makes in process.
        ASSERT_EQ(doc->pages.size(), in_process->pages.size());
        ASSERT_GE(doc->pages.size(), 2u);
        std::u32string text;
        for (std::size_t i = 0; i < doc->pages.size(); ++i) {
            // The two parses build separate page objects, so their content is compared through
            // canonical digests. The digest of each page is used again below to check what the
            // collector recorded.
            EXPECT_EQ(evidence::canonical_digest(leafmill::GraphValue(doc->pages[i])),
                      evidence::canonical_digest(leafmill::GraphValue(in_process->pages[i])))
                << "page " << i;
            for (const auto& block : doc->pages[i]->blocks)
                for (const auto& line : block->lines) text += line->text + U"\n";
        }
        EXPECT_NE(leafmill::text::to_utf8(text).find("MARIA: Line 79 of the scene, caf\xC3\xA9 au lait."),
                  std::string::npos);

        auto collector = take(doc);
        ASSERT_TRUE(collector);
        EXPECT_FALSE(take(doc));
        ASSERT_EQ(collector->source_pages.size(), doc->pages.size());
        ASSERT_EQ(collector->pages.size(), doc->pages.size());
        std::size_t lines = 0;
        for (std::size_t i = 0; i < doc->pages.size(); ++i) {
            EXPECT_EQ(collector->source_pages[i], evidence::canonical_digest(leafmill::GraphValue(doc->pages[i])));
            EXPECT_EQ(collector->pages[i].page, static_cast<std::int64_t>(i));
            // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
            EXPECT_EQ(collector->pages[i].evidence_sha256.size(), 64u);
            for (const auto& block : doc->pages[i]->blocks) lines += block->lines.size();
        }
        // Every line of a plain scene is one certified fragment, proven by a
        // layout-candidate line proof.
        EXPECT_EQ(collector->fragments.size(), lines);
        for (const auto& fragment : collector->fragments.values()) EXPECT_TRUE(fragment->certified) << fragment->line_id;
        EXPECT_FALSE(collector->proofs.empty());
        ASSERT_TRUE(collector->structure);
        EXPECT_EQ(collector->structure->status, c.status);
        // Acceptance needs both the request and a usable structure. The second row asks for it on
        // an invalid structure and the third has a usable one without asking, so only the fourth
        // gets an entry for each page.
        if (c.acceptance && collector->structure->status == "available") {
            ASSERT_TRUE(collector->acceptance);
            EXPECT_EQ(collector->acceptance->size(), doc->pages.size());
        } else {
            EXPECT_FALSE(collector->acceptance);
        }
        // Retained with a check that does nothing, and bound again by the
        // document's analysis.
        EXPECT_NO_THROW(collector->check());
        const auto bound = collector->bind_fragments(doc);
        // Binding must neither lose nor add a fragment: the number stays at one per line.
        EXPECT_EQ(bound.fragments->size(), lines);
    }
}

}  // namespace
}  // namespace glyphyard
