// A play that LibreOffice writes, parsed by the real worker with our
// interpreter, analysed by the import engine's per-document analysis with
// the certificates the parse retained, and its speaker layout detected.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/format_preview.h"
#include "app/leafmill/pdf/parser.h"
#include "app/leafmill/v11/source.h"
#include "tests/app/glyphyard/real_worker_fixture.h"

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;

class AnalysisThroughTheRealWorker : public testing::ConvertedScene<testing::english_play> {};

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
    // And previews through the same analysis.
    const auto preview = preview_pdf_profile(document, matched->proposal, analysis);
    EXPECT_TRUE(preview.contains("facets"));
    EXPECT_FALSE(preview.contains("profile"));
}

}  // namespace
}  // namespace glyphyard
