// A play written by LibreOffice with its stage directions in italics, read by
// the PDF side and assessed for geometry: the whole-unit italic coverage finds
// the stage lines and the review is offered the italic stage-direction rule.
#include <gtest/gtest.h>

#include "app/leafmill/pdf/analysis.h"
#include "app/leafmill/pdf/font_evidence.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/pdf/stage_suggestion.h"
#include "app/leafmill/pdf/synthetic_italic.h"
#include "app/leafmill/text.h"
#include "tests/app/glyphyard/parsed_document.h"
#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace leafmill::pdf {
namespace {

TEST(StageSuggestionLibreOffice, ItalicStageDirectionsOfAWrittenPlayAreProposed) {
    const auto converted = leafmill::testing::libreoffice_pdf_of(
        "<html><body><p>HAMLET</p><p>To be, or not to be, that is the question.</p>"
        "<p><i>He sits down by the window.</i></p><p>OPHELIA</p><p>Good my lord, how does your honour?</p>"
        "<p><i>She crosses to the door.</i></p><p>HAMLET</p><p>I humbly thank you; well, well, well.</p>"
        "<p><i>Thunder, far away.</i></p><p>OPHELIA</p><p>My lord, I have remembrances of yours.</p>"
        "</body></html>",
        "pdf", "scene.html");
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const auto document = glyphyard::testing::parsed_document(converted.pdf);
    leafmill::testing::HandOver hand_over;
    auto analysis = hand_over.analysis(document, false, nullptr);
    const auto& units = analysis->audit().geometry->units;

    std::vector<std::string> italic;
    for (const auto& c : whole_unit_font_coverage(*document, units, "italic"))
        if (c.decision == "match")
            for (const auto& u : units)
                if (u.index == c.unit_index) italic.push_back(text::to_utf8(text::strip(u.matching_text)));
    EXPECT_EQ(italic, (std::vector<std::string>{"He sits down by the window.", "She crosses to the door.",
                                                "Thunder, far away."}));

    const auto suggestion = pdf_stage_suggestion(document, *analysis, nullptr);
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(suggestion->dump(), R"({"rule":{"kind":"text_style","style":"italic"},"lineCount":3})");
    // The analysis's own detection (speaker names on lines of their own) reads the same.
    EXPECT_EQ(pdf_stage_suggestion(document, *analysis, &analysis->audit().result), suggestion);
    // An analysis of another reading of the same bytes is refused quietly.
    auto other = hand_over.analysis(glyphyard::testing::parsed_document(converted.pdf), false, nullptr);
    EXPECT_EQ(pdf_stage_suggestion(document, *other, nullptr), std::nullopt);
}

}  // namespace
}  // namespace leafmill::pdf
