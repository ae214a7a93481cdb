#include "app/leafmill/pdf/stage_suggestion.h"

#include "app/leafmill/pdf/synthetic_italic.h"
#include "tests/app/leafmill/pdf/font_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace leafmill::pdf {
namespace {

using namespace font_fixture;
using nlohmann::ordered_json;

// Lines 10 high, baselines 12 apart, left edges at 72: the track the role
// observations compare. Each unit but the last is followed by the next.
Doc script(const std::vector<std::pair<std::string, bool>>& lines) {
    std::vector<std::vector<SpanSpec>> specs;
    for (const auto& [text, italic] : lines)
        specs.push_back({SpanSpec{text, {10, 0, 0, 10, 0, 0}, 10, font(false, italic)}});
    Doc doc = build(specs);
    for (std::size_t i = 0; i < doc.units.size(); ++i) {
        auto& u = doc.units[i];
        u.baseline = 700.0 - 12.0 * static_cast<double>(i);
        u.bbox = BBox(72, u.baseline - 2, 300, u.baseline + 8);
        if (i + 1 < doc.units.size()) u.following = static_cast<std::int64_t>(i + 1);
    }
    return doc;
}

struct Audit {
    std::shared_ptr<const GeometryAssessment> geometry;
};

// What the suggestion asks of a source analysis, over a prepared geometry.
struct Analysis {
    const PdfDocumentIRV4* made_from;
    Audit made;
    std::vector<std::pair<std::string, SyntheticItalicProof>> proofs = {};
    bool outdated = false;
    int audits = 0;

    void check(const std::shared_ptr<const PdfDocumentIRV4>& document) const {
        if (document.get() != made_from || outdated) throw std::invalid_argument("PDF analysis source/policy mismatch");
    }
    const Audit& audit() {
        ++audits;
        return made;
    }
    const auto& synthetic_italics() const { return proofs; }
};

Analysis analysis_of(const Doc& doc) {
    auto geometry = std::make_shared<GeometryAssessment>(GeometryAssessment{"g", doc.units});
    return Analysis{doc.document.get(), Audit{std::move(geometry)}};
}

const ordered_json RULE = {{"kind", "text_style"}, {"style", "italic"}};

TEST(PdfStageSuggestionTest, ThreeWhollyItalicUnitsWithoutConflictsProposeTheRule) {
    Doc doc = script({{"(He enters.)", true},
                      {"Good day to you all.", false},
                      {"(He sits down.)", true},
                      {"Thank you kindly.", false},
                      {"(Exit.)", true}});
    auto analysis = analysis_of(doc);
    auto first = pdf_stage_suggestion(doc.document, analysis, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dump(), R"({"rule":{"kind":"text_style","style":"italic"},"lineCount":3})");
    // No supported match, or a layout other than inline, reads the same way.
    PdfProfileDetectionResult none = NoSupportedMatch{};
    EXPECT_EQ(pdf_stage_suggestion(doc.document, analysis, &none), first);
    PdfProfileDetectionResult separate = MatchedProfile<v11::ImportProfile>{v11::ImportProfile{"pdf", v11::Separate{}}};
    EXPECT_EQ(pdf_stage_suggestion(doc.document, analysis, &separate), first);

    // Two wholly italic units are too few.
    Doc two = script({{"(He enters.)", true}, {"Good day.", false}, {"(Exit.)", true}, {"Bye.", false}});
    auto two_analysis = analysis_of(two);
    EXPECT_EQ(pdf_stage_suggestion(two.document, two_analysis, nullptr), std::nullopt);
}

TEST(PdfStageSuggestionTest, SyntheticItalicsCountAndUnknownStylesNeitherCountNorVeto) {
    std::vector<std::vector<SpanSpec>> lines{
        {SpanSpec{"(He enters.)", {}, 10, font(false, true)}},
        {SpanSpec{"(He sits.)", {}, 10, font(false, true)}},
        {SpanSpec{"(Aside)", {}, 10, font(false, false)}},                        // proved below
        {SpanSpec{"HAMLET", {}, 10, font(false, std::nullopt, "unknown"), false}},  // indeterminate
        {SpanSpec{"To be.", {}, 10, font(false, false)}}};
    Doc doc = build(lines);
    auto analysis = analysis_of(doc);
    EXPECT_EQ(pdf_stage_suggestion(doc.document, analysis, nullptr), std::nullopt);
    analysis.proofs.emplace_back(v4(doc, 2).id, SyntheticItalicProof{"pdf-synthetic-italic-1", v4(doc, 2).id, 0.2, {}});
    auto proved = pdf_stage_suggestion(doc.document, analysis, nullptr);
    ASSERT_TRUE(proved);
    EXPECT_EQ((*proved)["lineCount"], 3);
    EXPECT_EQ((*proved)["rule"], RULE);
}

TEST(PdfStageSuggestionTest, SpeakerEvidenceVetoesTheRule) {
    // Recurring italic speaker labels on one track compete with the font reading.
    Doc labels = script({{"HAMLET", true},
                         {"To be or not to be.", false},
                         {"HAMLET", true},
                         {"That is the question.", false},
                         {"HAMLET", true},
                         {"Whether tis nobler.", false}});
    auto label_analysis = analysis_of(labels);
    EXPECT_EQ(pdf_stage_suggestion(labels.document, label_analysis, nullptr), std::nullopt);

    // Under an inline layout an italic line opening with a label and a colon
    // vetoes; the same script without the inline layout is proposed.
    Doc colon = script({{"(He enters.)", true},
                        {"Good day.", false},
                        {"HAMLET: (aside) Away.", true},
                        {"Thanks.", false},
                        {"(Exit.)", true}});
    auto colon_analysis = analysis_of(colon);
    PdfProfileDetectionResult inline_layout =
        MatchedProfile<v11::ImportProfile>{v11::ImportProfile{"pdf", v11::Inline{"none"}}};
    EXPECT_EQ(pdf_stage_suggestion(colon.document, colon_analysis, &inline_layout), std::nullopt);
    auto separate = pdf_stage_suggestion(colon.document, colon_analysis, nullptr);
    ASSERT_TRUE(separate);
    EXPECT_EQ((*separate)["lineCount"], 3);
}

TEST(PdfStageSuggestionTest, AnAnalysisOfAnotherDocumentOrPolicyAnswersNone) {
    const std::vector<std::pair<std::string, bool>> lines{
        {"(He enters.)", true}, {"Hi.", false}, {"(He sits.)", true}, {"Ho.", false}, {"(Exit.)", true}};
    Doc doc = script(lines);
    Doc other = script(lines);
    auto analysis = analysis_of(other);
    EXPECT_EQ(pdf_stage_suggestion(doc.document, analysis, nullptr), std::nullopt);
    EXPECT_EQ(analysis.audits, 0);  // refused before the audit is asked for
    auto outdated = analysis_of(doc);
    outdated.outdated = true;
    EXPECT_EQ(pdf_stage_suggestion(doc.document, outdated, nullptr), std::nullopt);
    // A failure inside the computation answers none as well: a unit naming a
    // span the document lacks.
    auto broken = analysis_of(doc);
    auto units = doc.units;
    units[0].mapping[0].source.span_id = "pdf:span:missing";
    broken.made.geometry = std::make_shared<GeometryAssessment>(GeometryAssessment{"g", units});
    EXPECT_EQ(pdf_stage_suggestion(doc.document, broken, nullptr), std::nullopt);
    auto own = analysis_of(doc);
    EXPECT_TRUE(pdf_stage_suggestion(doc.document, own, nullptr));
}

}  // namespace
}  // namespace leafmill::pdf
