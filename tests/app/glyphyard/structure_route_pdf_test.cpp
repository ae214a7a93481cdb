// A tagged PDF that LibreOffice writes, parsed with its structure audit and
// page acceptance, handed to the import engine's route decision as the
// parent hands it over.
#include <gtest/gtest.h>

#include <map>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/structure_facts.h"
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/v11/validation.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard::testing {
// Declared by hand, since the services file keeps the headers it needs apart from the adapter's.
// The declarations must match the definitions there, or the test program does not link.
std::shared_ptr<void> use_geometry_line_services();
std::shared_ptr<void> use_structure_handover(
    std::map<const leafmill::pdf::PdfDocumentIRV4*, leafmill::pdf::StructureCertificates>& retained);
}

namespace glyphyard {
namespace {

using namespace leafmill::pdf;
namespace v11 = leafmill::v11;

// The address of the document is also the key under which its structure facts are handed over, so
// the two are kept together.
struct Parsed {
    std::shared_ptr<const PdfDocumentIRV4> document;
    CertificateEvidence evidence;
};

// The sinks write into out through references while parse_pdf runs. Structure and acceptance are
// kept for the route decision; the evidence sink is set but drops what it receives.
Parsed parse(const std::string& pdf) {
    Parsed out;
    adapter::Sinks sinks;
    sinks.evidence_sink = [](const auto&, const auto&, const auto&) {};
    sinks.structure_sink = [&](const std::shared_ptr<const StructureDocument>& d) { out.evidence.structure = d; };
    sinks.acceptance_sink = [&](const auto& r) { out.evidence.acceptance = r; };
    out.document = adapter::parse_pdf(pdf, "scene.pdf", 600, std::nullopt, sinks);
    return out;
}

TEST(StructureRoutePdf, LibreOfficeSceneTakesTheStructureRoute) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += (i % 2 ? "JOHN" : "MARIA") + std::string(": Line ") + std::to_string(i) + ".\n\n";
    const auto converted = leafmill::testing::libreoffice_pdf_of(text, leafmill::testing::TAGGED_PDF_FILTER);
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    // The handle has to be kept in a variable: once it is destroyed, the previous line services
    // are registered again.
    const auto services = testing::use_geometry_line_services();  // the parent's line route
    // Takes the profile through its dictionary form and the validator; value() throws if the
    // validator yields no profile.
    const auto profile = v11::validate_profile(v11::to_dict(v11::ImportProfile{"pdf", v11::Inline{"none"}}),
                                               v11::ValidationContext{"pdf"})
                             .profile.value();

    // As written, the self-mapped Document role leaves the structure invalid.
    const Parsed raw = parse(converted.pdf);
    ASSERT_TRUE(raw.evidence.structure);
    // Must be declared before the handle, because the registered callback refers to this map.
    // Destruction runs in reverse, so the callback is replaced before the map goes away.
    std::map<const PdfDocumentIRV4*, StructureCertificates> retained;
    const auto hand_over = testing::use_structure_handover(retained);
    // The hand-over looks documents up by address, so the entry has to carry the pointer of the
    // very document that the analysis is given.
    retained[raw.document.get()] = structure_certificates(raw.evidence);
    PdfSourceAnalysis invalid(raw.document, true);
    EXPECT_EQ(structure_route::resolve(invalid, profile).first,
              (structure_route::RouteDecision{"line", "structure_invalid"}));

    std::string patched = converted.pdf;
    const auto at = patched.find("/Document/Document");
    ASSERT_NE(at, std::string::npos);
    patched.replace(at, 9, "/Documenx");
    const Parsed parsed = parse(patched);
    ASSERT_TRUE(parsed.evidence.structure);
    ASSERT_EQ(parsed.evidence.structure->status, "available");
    ASSERT_TRUE(parsed.evidence.acceptance);
    retained[parsed.document.get()] = structure_certificates(parsed.evidence);
    PdfSourceAnalysis analysis(parsed.document, true);
    ASSERT_TRUE(analysis.certificates());
    // Comes after the first analysis has taken the facts. Taking them erases the map entry, so a
    // second analysis of the same document gets none.
    EXPECT_FALSE(PdfSourceAnalysis(parsed.document, true).certificates()) << "handed out once";
    const auto [decision, source] = structure_route::resolve(analysis, profile);
    EXPECT_EQ(decision.route, "structure") << decision.reason.value_or("") << " " << decision.view.value_or("");
    ASSERT_TRUE(source);
    const StructureView& view = analysis.structure_view();
    std::vector<std::u32string> speeches;
    // Blank units are passed over, leaving one text for each of the twelve lines of the scene.
    for (const auto& unit : view.units)
        if (!unit.blank()) speeches.push_back(unit.text);
    ASSERT_EQ(speeches.size(), 12u);
    EXPECT_EQ(speeches[0], U"MARIA: Line 0.");
    EXPECT_EQ(speeches[11], U"JOHN: Line 11.");
    EXPECT_EQ(decision.units, 12);
    // As many rows as units: each of these short lines fits on one row.
    EXPECT_EQ(decision.rows, 12);
    EXPECT_TRUE(decision.unresolved.empty()) << "every speaker is anchored by a unit further down the page";
}

// A speech long enough to wrap: its rows join at the spaces LibreOffice
// keeps at each line end, and the wraps reach the text's right margin.
TEST(StructureRoutePdf, WrappedSpeechJoinsSoftly) {
    // Builds "MARIA: word0 word1" and so on up to word59 as one paragraph.
    std::string speech = "MARIA:";
    for (int i = 0; i < 60; ++i) speech += " word" + std::to_string(i);
    const auto converted = leafmill::testing::libreoffice_pdf_of("JOHN: Hello.\n\n" + speech + "\n\nJOHN: Bye.\n",
                                                                 leafmill::testing::TAGGED_PDF_FILTER);
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const auto services = testing::use_geometry_line_services();
    std::string patched = converted.pdf;
    const auto at = patched.find("/Document/Document");
    ASSERT_NE(at, std::string::npos);
    patched.replace(at, 9, "/Documenx");
    const Parsed parsed = parse(patched);
    std::map<const PdfDocumentIRV4*, StructureCertificates> retained;
    const auto hand_over = testing::use_structure_handover(retained);
    retained[parsed.document.get()] = structure_certificates(parsed.evidence);
    PdfSourceAnalysis analysis(parsed.document, true);
    const auto profile = v11::validate_profile(v11::to_dict(v11::ImportProfile{"pdf", v11::Inline{"none"}}),
                                               v11::ValidationContext{"pdf"})
                             .profile.value();
    const auto [decision, source] = structure_route::resolve(analysis, profile);
    EXPECT_EQ(decision.route, "structure") << decision.reason.value_or("") << " " << decision.view.value_or("");
    EXPECT_EQ(decision.units, 3);
    // The two short speeches take one row each, so more than four rows in all means that the long
    // one has at least three.
    EXPECT_GT(decision.rows, 4);
    // Each of the three units has one first row and any further row is a wrap. With 8 rows, for
    // example, 5 would have to be soft.
    EXPECT_EQ(decision.soft, decision.rows - 3) << "every wrap runs on";
    EXPECT_EQ(decision.hard, 0);
}

}  // namespace
}  // namespace glyphyard
