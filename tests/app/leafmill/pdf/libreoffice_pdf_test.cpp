// Real PDF files written by LibreOffice, read through the guarded parser and
// checked against qpdf as an oracle: the same pages, the same page objects
// and the same decoded content. qpdf also rewrites the file with object
// streams and a cross-reference stream, which must read the same.
#include "tests/app/leafmill/pdf/libreoffice_convert.h"
#include "app/leafmill/pdf/preflight.h"
#include "app/leafmill/pdf/reference_reader.h"

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "support/fuzz_seeds.h"

namespace leafmill::pdf {
namespace {

namespace fs = std::filesystem;

using Converted = leafmill::testing::LibreOfficePdf;
// Keeps the default filter and name, so the input is plain text and the output is not tagged.
Converted convert_with_libreoffice(const std::string& text) { return leafmill::testing::libreoffice_pdf_of(text); }

// The conversion runs once for the whole suite, since starting LibreOffice is slow, and the tests
// share its result read-only. Converted is an alias because this class has the same name as the
// result type in the testing namespace.
class LibreOfficePdf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string text;
        // 160 lines fill more than one page, which expect_same_as_oracle requires. The numbering
        // lets the text test look for the first and the last line, and the two bytes C3 A9 are an
        // e with acute accent in UTF-8.
        for (int i = 0; i < 160; ++i)
            text += "MARIA: Line " + std::to_string(i) + " of the scene, caf\xC3\xA9 au lait and some words.\n";
        converted = new Converted(convert_with_libreoffice(text));
        if (!converted->pdf.empty()) fuzz_seeds::keep("pdf_objects", converted->pdf);
    }
    static void TearDownTestSuite() {
        delete converted;
        // Under --gtest_repeat the suite is set up again, so no pointer to the deleted result may
        // stay behind.
        converted = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests can rely on a PDF that is
        // not empty. A failed conversion skips them too, with its error as the message.
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
    }
    static Converted* converted;
};
Converted* LibreOfficePdf::converted = nullptr;

// The content streams of a page stay separate, so a different split is noticed even where the
// joined bytes agree.
struct OraclePage {
    int objid;
    std::vector<std::string> contents;
};

std::vector<OraclePage> oracle_pages(const std::string& file) {
    QPDF q;
    // qpdf reads from the caller's buffer without copying it, so `file` must outlive `q`. The name
    // only labels qpdf's messages.
    q.processMemoryFile("oracle.pdf", file.data(), file.size());
    std::vector<OraclePage> out;
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
        OraclePage p{page.getObjectHandle().getObjectID(), {}};
        for (auto& s : page.getPageContents()) {
            auto buf = s.getStreamData(qpdf_dl_generalized);
            // The size is passed along because decoded content may contain zero bytes.
            p.contents.emplace_back(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::string rewritten_with_object_streams(const std::string& file) {
    QPDF q;
    q.processMemoryFile("oracle.pdf", file.data(), file.size());
    QPDFWriter w(q);
    w.setOutputMemory();
    // Packing objects into object streams also forces a cross-reference stream, as a classic table
    // cannot point into them. The writer may renumber objects, so expected ids must be read from
    // the rewritten file itself.
    w.setObjectStreamMode(qpdf_o_generate);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// The oracle and the guarded reader both get the same bytes. The size checks are ASSERTs because
// the loops index both lists with one counter; a failure leaves this helper, not the calling test.
void expect_same_as_oracle(const std::string& file) {
    const auto expected = oracle_pages(file);
    ASSERT_GE(expected.size(), 2u) << "the scene spans several pages";
    // One budget is handed to the parser, the document and the page walk, so the totals checked at
    // the end cover the whole reading.
    Budget budget{ParseOptions{}};
    GuardedParser parser(file, budget);
    GuardedDocument document(parser, budget);
    const auto pages = _pages(document, budget);
    ASSERT_EQ(pages.size(), expected.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].pageid, expected[i].objid) << i;
        ASSERT_EQ(pages[i].contents.size(), expected[i].contents.size()) << i;
        for (std::size_t k = 0; k < pages[i].contents.size(); ++k) {
            const Object s = document.resolve(pages[i].contents[k]);
            ASSERT_TRUE(s.is_stream());
            EXPECT_EQ(s.as_stream()->get_data(), expected[i].contents[k]) << "page " << i;
        }
    }
    EXPECT_GT(budget.decoded_bytes, 0);
    EXPECT_EQ(budget.warnings, 0);
}

TEST_F(LibreOfficePdf, ReadsLikeTheOracle) { expect_same_as_oracle(converted->pdf); }

TEST_F(LibreOfficePdf, ReadsLikeTheOracleWithObjectAndCrossReferenceStreams) {
    const std::string rewritten = rewritten_with_object_streams(converted->pdf);
    // The dictionaries of these streams stand uncompressed in the file, so a plain search finds
    // them. Without both checks the test could pass on a file that lacks the structures it is
    // about.
    ASSERT_NE(rewritten.find("/ObjStm"), std::string::npos);
    ASSERT_NE(rewritten.find("/XRef"), std::string::npos);
    fuzz_seeds::keep("pdf_objects", rewritten);
    expect_same_as_oracle(rewritten);
}

TEST_F(LibreOfficePdf, PreflightProceeds) {
    for (const auto& file : {converted->pdf, rewritten_with_object_streams(converted->pdf)}) {
        const auto r = preflight_pdf(file);
        EXPECT_EQ(r.decision, "proceed");
        EXPECT_EQ(r.inspection_status, "sampled");
        EXPECT_EQ(r.page_count, static_cast<std::int64_t>(oracle_pages(file).size()));
        EXPECT_GT(r.sampled_operators, 100);
    }
}

// Walks the tree depth first and joins the characters in child order, adding no separators; nodes
// that are neither characters nor containers contribute nothing.
std::string text_of(const LayoutContainer& c) {
    std::string out;
    for (const auto& child : c.children) {
        if (auto* ch = dynamic_cast<const LayoutChar*>(child.get())) out += ch->text;
        if (auto* inner = dynamic_cast<const LayoutContainer*>(child.get())) out += text_of(*inner);
    }
    return out;
}

TEST_F(LibreOfficePdf, TheGuardedInterpreterReadsItsText) {
    Budget budget{ParseOptions{}};
    ActiveBudgetScope active(budget);
    GuardedParser parser(converted->pdf, budget);
    GuardedDocument document(parser, budget);
    GuardedResources resources(budget);
    const auto pages = _pages(document, budget);
    std::string all;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The locator and the two per-page counters are set anew before each page, so earlier
        // pages do not count against this one, while totals such as warnings run on.
        budget.locator = PdfSourceLocator(static_cast<std::int64_t>(i), pages[i].pageid);
        budget.page_glyphs = 0;
        budget.layout_nodes = 0;
        // A new device for each page makes `unmapped` the count for that page alone.
        GuardedAggregator device(budget, resources);
        GuardedInterpreter interpreter(resources, device);
        interpreter.process_page(pages[i]);
        all += text_of(*device.end_page());
        EXPECT_EQ(device.unmapped, 0) << i;
    }
    EXPECT_NE(all.find("MARIA: Line 0 of the scene, caf\xC3\xA9 au lait and some words."), std::string::npos) << all.substr(0, 300);
    // Finding the last line shows that the pages after the first were read as well.
    EXPECT_NE(all.find("Line 159 of the scene"), std::string::npos);
    EXPECT_EQ(budget.warnings, 0);
}

TEST_F(LibreOfficePdf, DamagedCopiesAreRejectedNotCrashed) {
    const std::string& file = converted->pdf;
    // Cut at many places: every outcome is a result, never a crash.
    for (std::size_t cut = 16; cut < file.rfind("startxref"); cut += file.size() / 40) {
        // Each cut lies before the last startxref, so the pointer to the cross-reference data is
        // lost. The end marker is put back so that a missing %%EOF is not what causes the
        // rejection.
        std::string damaged = file.substr(0, cut) + "\n%%EOF\n";
        const auto r = preflight_pdf(damaged);
        EXPECT_EQ(r.decision, "reject") << cut;
    }
}

}  // namespace
}  // namespace leafmill::pdf
