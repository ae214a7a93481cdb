/*
 * Drives extract() with a scripted engine registered in place of the real one, and checks each
 * outcome by what reaches the emit callback, what lands in the certificate file and which error
 * comes out. Tests go mostly through the fixture: run() performs one extraction and turns a
 * process error into text, emitted holds the page ordinals of the latest run, and frames() reads
 * the certificate file back. extract() will not write over an existing certificate file, so a test
 * that extracts more than once removes that file in between. Engines swapped in by a test stay
 * registered until the next registration or TearDown.
 */
#include "app/leafmill/pdf/experimental_bridge.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/glyphyard/adapter.h"
#include "tests/app/glyphyard/scripted_engine.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
namespace fs = std::filesystem;

// The bytes are the same in each test; the scripted engine takes its scenario from the basename,
// so "pages-3.pdf" yields three pages whatever is passed here.
const std::string PDF = "%PDF-1.4\n%%EOF\n";

// Gives each test a fresh temporary folder and the scripted engine, and undoes both afterwards.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        install_pdf_services();
        // Registration returns the engine it replaces. Keeping it lets TearDown restore it even
        // after a test has registered engines of its own.
        saved = register_pdf_extraction_engine(testing::scripted_engine());
        std::random_device rd;
        dir = fs::temp_directory_path() / ("bridge-" + std::to_string(rd()));
        fs::create_directories(dir);
        // Just the path is set. Creating the file here would make each extraction fail with
        // filesystem_error.
        certificates = dir / "certificates.bin";
    }
    void TearDown() override {
        register_pdf_extraction_engine(saved);
        fs::remove_all(dir);
    }
    // A process error becomes its code, with the limit name after a colon if there is one, such as
    // "RESOURCE_LIMIT:max_pages". Other exception types, filesystem_error among them, pass through
    // to the test. Pages emitted before a failure stay in emitted, which is how tests see how far
    // a run got.
    std::string run(const std::string& basename, MuPdfLimitValues limits = {}, bool acceptance = false,
                    MuPdfBudget* ipc = nullptr) {
        emitted.clear();
        try {
            extract(PDF, basename, MuPdfOptions{MuPdfLimits(limits)},
                    [&](const std::shared_ptr<const PdfPageV4>& p) { emitted.push_back(p->ordinal); }, certificates,
                    ipc, acceptance);
        } catch (const MuPdfProcessError& e) {
            return e.code() + (e.limit() ? ":" + *e.limit() : "");
        }
        return "";
    }
    // The frames of the certificate file: (kind, record).
    std::vector<std::pair<int, GraphValue>> frames() {
        // A budget of its own, so reading the file back charges nothing to a budget under test.
        MuPdfBudget budget(MuPdfOptions{});
        Frames reader(budget);
        std::FILE* f = std::fopen(certificates.c_str(), "rb");
        // The ten magic bytes come before the first frame and must be consumed first, or the
        // reader would take them for frame data.
        std::string magic(10, '\0');
        EXPECT_EQ(std::fread(magic.data(), 1, 10, f), 10u);
        EXPECT_EQ(magic, MAGIC);
        std::vector<std::pair<int, GraphValue>> out;
        while (auto frame = reader.read(f)) out.emplace_back(frame->kind, decode_record(frame->data));
        std::fclose(f);
        return out;
    }

    std::shared_ptr<const PdfExtractionEngine> saved;
    fs::path dir, certificates;
    std::vector<std::int64_t> emitted;
};

TEST_F(Bridge, StreamsPagesAndCertificates) {
    EXPECT_EQ(run("pages-3.pdf"), "");
    EXPECT_EQ(emitted, (std::vector<std::int64_t>{0, 1, 2}));
    auto f = frames();
    // Three page certificates of kind 1, then one structure document of kind 2.
    ASSERT_EQ(f.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(f[i].first, 1);
        auto page = std::dynamic_pointer_cast<const CertificatePage>(std::get<RecordPtr>(f[i].second.value));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->page, i);
        // The digest is computed again from the fixture page, not copied from the bridge. Odd
        // pages are built with a different second argument, so a certificate attached to the wrong
        // page would not match.
        EXPECT_EQ(page->digest,
                  evidence::canonical_digest(leafmill::GraphValue(leafmill::pdf::testing::worker_page(i, i % 2 == 1))));
        EXPECT_EQ(page->evidence_digest, testing::evidence_digest_of(i));
        // Each certificate carries its own page's material only.
        EXPECT_EQ(page->fragments.size(), 3u);
        for (const auto& fr : page->fragments) EXPECT_EQ(fr->page, i);
    }
    EXPECT_EQ(f[3].first, 2);  // the structure document, no acceptance asked
}

TEST_F(Bridge, AcceptanceRecordsCarryTheirPagesDigests) {
    EXPECT_EQ(run("pages-2.pdf", {}, true), "");
    auto f = frames();
    // Two certificates, one structure document and two acceptance records make five, so the
    // acceptance of page i sits at index 3 + i and its certificate at index i.
    ASSERT_EQ(f.size(), 5u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(f[3 + i].first, 3);
        auto r = std::dynamic_pointer_cast<const StructureAcceptancePage>(std::get<RecordPtr>(f[3 + i].second.value));
        ASSERT_TRUE(r);
        auto c = std::dynamic_pointer_cast<const CertificatePage>(std::get<RecordPtr>(f[i].second.value));
        EXPECT_EQ(r->source_digest, c->digest);
        EXPECT_EQ(r->evidence_digest, c->evidence_digest);
    }
    // Without this the second run would stop at the existing file.
    fs::remove(certificates);
    EXPECT_EQ(run("nostructure-pages-2.pdf", {}, true), "");
    EXPECT_EQ(frames().size(), 3u);  // no acceptance for a structure that is not available
}

TEST_F(Bridge, PageSinkCharges) {
    struct Case {
        const char* name;
        std::string basename;
        MuPdfLimitValues limits;
        std::string expected;
        // Ordinals delivered before the limit struck. The page that breaks a limit is not emitted
        // itself.
        std::vector<std::int64_t> emitted;
    };
    MuPdfLimitValues glyphs;
    glyphs.max_page_glyphs = 11;  // a fixture page declares 11 glyphs
    MuPdfLimitValues glyphs_over;
    glyphs_over.max_page_glyphs = 10;
    MuPdfLimitValues total;
    // One below two pages' worth: page 0 brings the total to 11 and is emitted, page 1 would bring
    // it to 22 and is refused.
    total.max_total_glyphs = 21;
    MuPdfLimitValues codepoints;
    codepoints.max_text_codepoints = 22;  // 11 line code points a page, spans not counted again
    MuPdfLimitValues images;
    // Serves two cases: three images on one page fail, while two images on each of two pages pass
    // because the count starts again with each page.
    images.max_page_images = 2;
    MuPdfLimitValues total_images;
    // The document count does not start again: 2 after page 0, then 4 on page 1, which is over 3.
    total_images.max_total_images = 3;
    const std::vector<Case> cases = {
        {"glyphs at the limit", "pages-2.pdf", glyphs, "", {0, 1}},
        {"one glyph over", "pages-2.pdf", glyphs_over, "RESOURCE_LIMIT:max_page_glyphs", {}},
        {"document glyphs", "pages-2.pdf", total, "RESOURCE_LIMIT:max_total_glyphs", {0}},
        {"code points at the limit", "pages-2.pdf", codepoints, "", {0, 1}},
        {"third image", "images-3-pages-2.pdf", images, "RESOURCE_LIMIT:max_page_images", {}},
        {"images per page reset", "images-2-pages-2.pdf", images, "", {0, 1}},
        {"document images", "images-2-pages-2.pdf", total_images, "RESOURCE_LIMIT:max_total_images", {0}},
    };
    for (const auto& c : cases) {
        fs::remove(certificates);
        EXPECT_EQ(run(c.basename, c.limits), c.expected) << c.name;
        EXPECT_EQ(emitted, c.emitted) << c.name;
    }
}

// Unlike the running totals, which let page 0 through, the page count is checked up front. The
// certificate file is already open by then, since its magic can be read back.
TEST_F(Bridge, PageTreeOverMaxPagesIsRefusedBeforeAnyPage) {
    MuPdfLimitValues l;
    l.max_pages = 2;
    EXPECT_EQ(run("pages-3.pdf", l), "RESOURCE_LIMIT:max_pages");
    EXPECT_TRUE(emitted.empty());
    EXPECT_TRUE(frames().empty());  // the magic alone
}

// Several ingestion codes fold into one process code: malformed and encrypted input both become
// INVALID_INPUT. A limit name is kept whatever the code, as ENCRYPTED_PDF with max_pages shows,
// but max_object_visits is dropped from the result.
TEST_F(Bridge, IngestionErrorsAreMapped) {
    struct Case {
        Code code;
        std::optional<LimitDetails> details;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Code::MALFORMED_PDF, std::nullopt, "INVALID_INPUT"},
        {Code::RESOURCE_LIMIT, LimitDetails("max_object_visits", std::int64_t{4}, std::int64_t{5}), "RESOURCE_LIMIT"},
        {Code::RESOURCE_LIMIT, LimitDetails("max_text_codepoints", std::int64_t{4}, std::int64_t{5}),
         "RESOURCE_LIMIT:max_text_codepoints"},
        {Code::TIMEOUT, std::nullopt, "TIMEOUT"},
        {Code::CANCELLED, std::nullopt, "CANCELLED"},
        {Code::ENCRYPTED_PDF, LimitDetails("max_pages", std::int64_t{1}, std::int64_t{2}), "INVALID_INPUT:max_pages"},
    };
    for (const auto& c : cases) {
        // Works on a copy, so the scripted engine keeps its own parse_pdf and the other steps stay
        // as scripted.
        auto engine = std::make_shared<PdfExtractionEngine>(*testing::scripted_engine());
        engine->parse_pdf = [&](std::string_view, const std::string&, const ParseOptions&,
                                const AdapterSinks&) -> std::shared_ptr<const PdfDocumentIRV4> {
            fail(c.code, std::nullopt, c.details);
        };
        register_pdf_extraction_engine(engine);
        fs::remove(certificates);
        EXPECT_EQ(run("x.pdf"), c.expected) << code_text(c.code);
    }
}

TEST_F(Bridge, BindingAndFiles) {
    // Registering null leaves no engine; extract() then reports the missing dependency before it
    // creates the certificate file.
    register_pdf_extraction_engine(nullptr);
    EXPECT_EQ(run("pages-1.pdf"), "DEPENDENCY_UNAVAILABLE");
    EXPECT_FALSE(fs::exists(certificates));
    // An engine whose libraries will not load refuses before any file or parse.
    auto unloadable = std::make_shared<PdfExtractionEngine>(*testing::scripted_engine());
    bool parsed = false;
    unloadable->bind = [] { throw MuPdfProcessError("DEPENDENCY_UNAVAILABLE"); };
    unloadable->parse_pdf = [&parsed](std::string_view, const std::string&, const ParseOptions&,
                                      const AdapterSinks&) -> std::shared_ptr<const PdfDocumentIRV4> {
        parsed = true;
        return nullptr;
    };
    register_pdf_extraction_engine(unloadable);
    EXPECT_EQ(run("pages-1.pdf"), "DEPENDENCY_UNAVAILABLE");
    EXPECT_FALSE(fs::exists(certificates));
    EXPECT_FALSE(parsed);
    // The adapter's engine is whole: a binding step, a parse, a collector and
    // the certificate parts.
    const auto adapter_engine = adapter::extraction_engine();
    EXPECT_TRUE(adapter_engine->bind && adapter_engine->parse_pdf && adapter_engine->make_collector &&
                adapter_engine->certificate_page && adapter_engine->with_digests && adapter_engine->acceptance_page);
    EXPECT_EQ(adapter_engine->certificate_magic, MAGIC);
    register_pdf_extraction_engine(testing::scripted_engine());
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the run starts.
        std::ofstream(certificates) << "keep";
    }
    // This is not a MuPdfProcessError, so run() does not turn it into text. The old content must
    // survive the refusal.
    EXPECT_THROW(run("pages-1.pdf"), fs::filesystem_error);
    std::ifstream in(certificates);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    // Called directly because run() always passes a certificate path, and this checks the call
    // without one.
    EXPECT_THROW(extract(PDF, "pages-1.pdf", MuPdfOptions{}, [](const auto&) {}, std::nullopt), std::logic_error);
}

TEST_F(Bridge, BothStreamsShareOneWireTotal) {
    MuPdfBudget budget(MuPdfOptions{});
    const fs::path result = dir / "result.bin";
    write_stream(
        result,
        [&](const EmitPage& emit) {
            // The same budget goes to extract() for the certificates and to write_stream() for the
            // result, so both add to one ipc_wire.
            return extract(PDF, "pages-2.pdf", MuPdfOptions{}, emit, certificates, &budget, false);
        },
        budget);
    // The magic at the head of the certificate file is not charged, hence the subtraction; the
    // rest of both files is.
    EXPECT_EQ(*budget.ipc_wire,
              static_cast<std::int64_t>(fs::file_size(result) + fs::file_size(certificates) - MAGIC.size()));
}

TEST_F(Bridge, ErrorsInsideTheExtractionPassUnchanged) {
    EXPECT_THROW(extract(PDF, "pages-2.pdf", MuPdfOptions{},
                         [](const std::shared_ptr<const PdfPageV4>&) { throw MuPdfProcessError("WORKER_PROTOCOL"); },
                         certificates),
                 MuPdfProcessError);
    fs::remove(certificates);
    bool cancel = false;
    MuPdfOptions options{MuPdfLimits{}, [&] { return cancel; }};
    try {
        // The flag flips while the first page is being emitted, so the run has to notice it in the
        // middle of the document.
        extract(PDF, "pages-2.pdf", options, [&](const auto&) { cancel = true; }, certificates);
        FAIL();
    } catch (const MuPdfProcessError& e) {
        EXPECT_EQ(e.code(), "CANCELLED");  // seen by the collector's poll of the bridge budget
    }
}

}  // namespace
}  // namespace glyphyard
