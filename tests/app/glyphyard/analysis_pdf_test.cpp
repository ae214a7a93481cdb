// A play that LibreOffice writes, parsed by the real worker with our
// interpreter, analysed by the import engine's per-document analysis with
// the certificates the parse retained, and its speaker layout detected.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "app/leafmill/pdf/parser.h"
#include "app/leafmill/v11/source.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;

std::string play() {
    const char* speakers[] = {"MARIA", "JOHN", "ELENA"};
    const char* speeches[] = {"I have waited by the river since the morning",
                              "The boats were late again, the fog was thick",
                              "Then we shall walk to the mill before it rains",
                              "Nobody told me the bridge had fallen down",
                              "Bring the lantern and the old blue coat"};
    std::string text;
    // Speakers out of a fixed cycle, which would read as key/value records.
    for (int i = 0; i < 36; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + speeches[i % 5] + ", turn " +
                std::to_string(i) + ".\n";
    return text;
}

class AnalysisThroughTheRealWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(play())); }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
        install_pdf_services();
        const auto backend = native_loader::backend_root();
        ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
        leafmill::set_backend_root(backend);
        set_pdf_worker_program(PDF_WORKER);
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* AnalysisThroughTheRealWorker::converted = nullptr;

TEST_F(AnalysisThroughTheRealWorker, TakesTheCertificatesAndDetectsTheInlineLayout) {
    const auto document = parse_pdf(converted->pdf, "play.pdf");
    ASSERT_TRUE(document);
    PdfSourceAnalysis analysis(document);
    ASSERT_TRUE(analysis.has_certificates()) << "the parse retained its collector for this document";
    // Only the first analysis of a document object takes them.
    PdfSourceAnalysis second(document);
    EXPECT_FALSE(second.has_certificates());
    EXPECT_EQ(&second.extended_geometry(), &second.geometry());
    EXPECT_NO_THROW(analysis.check(document));

    // The certificate-bound assessment is a new geometry over the same lines.
    const GeometryAssessment& extended = analysis.extended_geometry();
    EXPECT_NE(&extended, &analysis.geometry());
    EXPECT_NE(extended.policy_revision, analysis.geometry().policy_revision);
    EXPECT_EQ(extended.units.size(), analysis.geometry().units.size());

    const PdfDetectionAudit& audit = analysis.audit();
    EXPECT_EQ(&audit, &analysis.audit());
    EXPECT_EQ(audit.geometry.get(), &analysis.geometry());
    EXPECT_EQ(audit.policy_revision, "pdf-heuristic-2");
    ASSERT_EQ(audit.cores.size(), 2u);
    EXPECT_TRUE(audit.reasons.empty()) << (audit.reasons.empty() ? "" : audit.reasons.front());
    std::string why;
    for (const auto& r : audit.cores[0].reasons) why += r + " ";
    EXPECT_TRUE(audit.cores[0].supported) << why << audit.cores[0].observed_events << " events, "
                                          << audit.cores[0].covered_codepoints << " of "
                                          << audit.accounting.source_codepoints;
    EXPECT_FALSE(audit.cores[1].supported);
    EXPECT_GE(audit.cores[0].recurrent_labels, 3);
    const auto* matched = std::get_if<leafmill::MatchedProfile<v11::ImportProfile>>(&audit.result);
    ASSERT_TRUE(matched);
    const auto* speaker = std::get_if<v11::Inline>(&matched->proposal.speaker);
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->continuation, "none");
    EXPECT_TRUE(matched->proposal.stage_direction.empty());

    // The detected profile prepares on the line route of the merged geometry.
    const auto source = analysis.prepare(matched->proposal);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->units.empty());
    EXPECT_EQ(&analysis.merged_geometry(), &analysis.merged_geometry());
    EXPECT_TRUE(analysis.merged_geometry().policy_revision.ends_with("+pdf-same-line-merge-v1"));
}

}  // namespace
}  // namespace glyphyard
