// The layout-candidate analysis over the glyph evidence of a real document:
// LibreOffice's PDF of a short scene, traced by the interpreter.
#include "app/glyphyard/adapter.h"
#include "app/glyphyard/layout_candidates.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

#include <gtest/gtest.h>

namespace glyphyard::layout_candidates {
namespace {

TEST(LayoutCandidatesLibreOffice, LinesOfARealScene) {
    const auto converted = leafmill::testing::libreoffice_pdf_of(
        "HAMLET. To be, or not to be, that is the question.\n"
        "OPHELIA. Good my lord, how does your honour for this many a day?\n"
        "HAMLET. I humbly thank you; well, well, well.\n");
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    std::vector<std::shared_ptr<const evidence::Page>> pages;
    adapter::Sinks sinks;
    sinks.evidence_sink = [&](const std::shared_ptr<const evidence::Page>& page,
                              const std::vector<evidence::LegacyLine>&, const std::function<void()>&) {
        pages.push_back(page);
    };
    adapter::parse_pdf(converted.pdf, "scene.pdf", 600, std::nullopt, sinks);
    ASSERT_EQ(pages.size(), 1u);
    const evidence::Page& page = *pages[0];

    int checks = 0;
    const Layout out = analyze(page, {.check = [&] { ++checks; }});
    EXPECT_EQ(out.status, "candidates_only");
    EXPECT_GT(out.operations, static_cast<std::int64_t>(3 * page.glyphs.size()) - 1);
    EXPECT_GE(checks, out.operations);
    EXPECT_NO_THROW(validate(page, out));
    // The three speeches stand on three baselines: one proposed line or more
    // each, bottom first, whose texts hold the speeches' words.
    std::string shown;
    for (const Line& line : out.lines)
        if (line.status == "proposed") shown += *line.text + "|";
    for (const char* words : {"HAMLET.", "question.", "OPHELIA.", "honour", "humbly"})
        EXPECT_NE(shown.find(words), std::string::npos) << words << " in " << shown;
    EXPECT_LT(shown.find("humbly"), shown.find("OPHELIA.")) << "the lowest band comes first";
    ASSERT_FALSE(out.regions.empty());
    // A budget far below the page's needs abstains with every glyph unresolved.
    const Layout starved = analyze(page, {.limits = Limits{30000, 10}});
    EXPECT_EQ(starved.status, "budget_abstained");
    EXPECT_EQ(starved.operations, 11);
    EXPECT_EQ(starved.unresolved_glyph_ids.size(), page.glyphs.size());
}

}  // namespace
}  // namespace glyphyard::layout_candidates
