// One real bilingual PDF written by LibreOffice (tagged, so that it has a
// paragraph route), recognised under both unit routes and compared: the
// comparison's totals must agree with the attribution count of each route,
// and its counts must partition the text. The file is read through the real
// PDF worker.
#include "app/leafmill/bilingual/pdf_compare.h"

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "app/leafmill/bilingual/pdf_units.h"
#include "app/leafmill/v11/bilingual_pdf.h"
#include "app/leafmill/v11/validation.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace glyphyard {
namespace {

namespace pc = leafmill::bilingual::pdf_compare;
namespace ps = leafmill::bilingual::pdf_session;
namespace pu = leafmill::bilingual::pdf_units;
namespace v11 = leafmill::v11;

// French and Chinese speech of three speakers; the long speeches wrap over
// several lines, so that line units and paragraph units differ.
std::string bilingual_script() {
    const char* speakers[] = {"MARIE", "JEAN", "PAUL"};
    const char* french[] = {
        "Bonjour a tous les amis, nous sommes enfin arrives au village apres une longue route sous la pluie.",
        "Le bateau est en retard.",
        "Allons au moulin ce soir, le meunier nous attend avec du pain chaud et des histoires du vieux temps."};
    const char* chinese[] = {"大家好朋友们，我们终于在雨中走了很长的路以后到了村子。", "船又晚了。",
                             "今晚我们去磨坊吧，磨坊主人带着热面包和老故事在等我们。"};
    std::string text;
    for (int i = 0; i < 18; ++i) {
        text += std::string(speakers[i % 3]) + ": " + french[i % 3] + " " + chinese[i % 3] + "\n\n";
    }
    return text;
}

TEST(PdfCompareLibreOffice, BothRoutesOfARealScriptAddUp) {
    const auto converted = leafmill::testing::libreoffice_pdf_of(bilingual_script(), leafmill::testing::TAGGED_PDF_FILTER);
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    install_pdf_services();
    const auto backend = native_loader::backend_root();
    ASSERT_FALSE(backend.empty()) << "the adapter tests' backend folder is not set up";
    leafmill::set_backend_root(backend);
    leafmill::pdf::set_pdf_worker_program(PDF_WORKER);
    // As LibreOffice writes it, the self-mapped Document role (and, beside
    // CJK text, Span role) is a role-map cycle that leaves the structure
    // invalid; with the keys renamed the structure route accepts it.
    std::string tagged = converted.pdf;
    for (const auto& [self_map, renamed] : {std::pair<std::string, std::string>{"/Document/Document", "/Documenx"},
                                            std::pair<std::string, std::string>{"/Span/Span", "/Spax"}}) {
        const auto at = tagged.find(self_map);
        if (at != std::string::npos) tagged.replace(at, renamed.size(), renamed);
    }
    const ps::Loaded loaded = ps::load_pdf(tagged, "scene.pdf", true, nullptr, true);
    const auto& [document, analysis] = loaded;
    const leafmill::Json value = {{"version", "11"},
                                  {"sourceFormat", "pdf"},
                                  {"speaker", {{"kind", "inline"}, {"continuation", "none"}}},
                                  {"stageDirection", leafmill::Json::array()},
                                  {"sceneHeading", leafmill::Json::array()},
                                  {"cue", leafmill::Json::array()}};
    const auto validated = v11::validate_profile(value, v11::validation_context(*document));
    ASSERT_TRUE(validated.profile.has_value());
    const v11::ImportProfile& profile = *validated.profile;

    const leafmill::bilingual::ir_session::PreparedPtr line = ps::_unresolved(analysis->prepare(profile, true), true);
    const auto paragraph_source = analysis->prepare(profile);
    {
        const auto [route, reasons] = pu::_reasons(*analysis, profile);
        std::string why;
        for (const auto& reason : reasons) why += leafmill::Json(reason).dump() + " ";
        ASSERT_TRUE(paragraph_source->unit_route.has_value()) << "the tagged file has no paragraph route: " << why;
    }
    const leafmill::bilingual::ir_session::PreparedPtr para = ps::_unresolved(paragraph_source, true);

    pc::PageMap page_of;
    for (std::size_t number = 0; number < document->pages.size(); ++number)
        for (const auto& block : document->pages[number]->blocks)
            for (const auto& l : block->lines) page_of[l->id] = static_cast<std::int64_t>(number);
    pc::Lines lines;
    for (const auto& text : line->source->inventory->sources) {
        const auto page = page_of.find(text.id);
        lines.push_back({text.id, text.text(), page == page_of.end() ? -1 : page->second});
    }
    ASSERT_GT(lines.size(), 20u);
    const pc::SideScripts scripts{{"source", "alpha"}, {"target", "cjk"}};
    auto line_router = std::make_shared<v11::PdfLanguageRouter>(line->recognition, "fr", "zh");
    auto para_router = std::make_shared<v11::PdfLanguageRouter>(para->recognition, "fr", "zh", &line->recognition);

    int checks = 0;
    const pc::Checkpoint checkpoint = [&checks] { ++checks; };
    pc::Work work;
    const pc::Facts x = pc::facts(*line, pu::routed_by(line, line_router, std::nullopt), scripts, false, checkpoint,
                                  &page_of, &work);
    const pc::Facts y = pc::facts(*para, pu::routed_by(para, para_router, std::nullopt), scripts, false, checkpoint,
                                  &page_of, &work);
    const std::int64_t before = work.used;
    const pc::Comparison c = pc::compare(lines, x, y, pc::PARAMETERS, checkpoint, &work);
    EXPECT_GT(checks, 0);

    // Every non-white code point is counted once by each route.
    const auto [line_attributed, line_total] = pc::attributed_of(lines, x);
    const auto [para_attributed, para_total] = pc::attributed_of(lines, y);
    const std::int64_t n = c.counts.count("total");
    EXPECT_GT(n, 1000);
    EXPECT_EQ(line_total, n);
    EXPECT_EQ(para_total, n);
    EXPECT_EQ(c.attributed.at("line"), line_attributed);
    EXPECT_EQ(c.attributed.at("paragraph"), para_attributed);
    EXPECT_EQ(c.lead, para_attributed >= line_attributed ? "paragraph" : "line");
    // Both routes recognise most of the speech.
    EXPECT_GT(line_attributed * 2, n);
    EXPECT_GT(para_attributed * 2, n);

    std::int64_t primaries = 0;
    for (const char* primary : {"equal", "gain_para", "gain_line", "header_change", "type_conflict", "role_conflict"})
        primaries += c.counts.count(primary);
    EXPECT_EQ(primaries, n);
    for (const char* route : {"line", "paragraph"}) {
        std::int64_t kinds = 0;
        for (const char* kind : {"header", "dialogue", "stage_direction", "text"})
            kinds += c.counts.count(std::string(route) + ":" + kind);
        EXPECT_EQ(kinds, n) << route;
    }
    // Both languages are there, and each side holds text of its own script.
    EXPECT_GT(c.sides.at("source").at("total"), 0);
    EXPECT_GT(c.sides.at("target").at("total"), 0);
    std::set<std::string> roles;
    for (const auto& [role, count] : c.role_cp.at("line")) roles.insert(role);
    EXPECT_EQ(roles, (std::set<std::string>{"MARIE", "JEAN", "PAUL"}));

    // Groups: in severity order, on one page each, charged once each.
    std::int64_t previous = -1;
    for (const pc::Group& g : c.groups) {
        const auto rank = std::find(pc::SEVERITY.begin(), pc::SEVERITY.end(), g.key.group_kind) - pc::SEVERITY.begin();
        EXPECT_GE(rank, previous);
        previous = rank;
        EXPECT_GE(g.rank, g.start);
    }
    const std::int64_t segment_count = static_cast<std::int64_t>(pc::segments(lines, x, y).size());
    EXPECT_EQ(work.used - before, segment_count * pc::SEGMENT_BYTES +
                                      static_cast<std::int64_t>(c.groups.size()) * pc::GROUP_WORK_BYTES);

    // The speeches of each route and a verdict that says what to select.
    pc::RouteSpeeches speeches;
    speeches["line"] = pc::speech_counts(x, {"source", "target"});
    speeches["paragraph"] = pc::speech_counts(y, {"source", "target"});
    for (const char* route : {"line", "paragraph"})
        for (const char* side : {"source", "target"}) EXPECT_GT(speeches.at(route).at(side).at("speeches"), 0);
    // Each paragraph is one speech in both languages.
    EXPECT_EQ(speeches.at("paragraph").at("source").at("speeches"), 18);
    EXPECT_EQ(speeches.at("paragraph").at("target").at("speeches"), 18);

    // The wrapped lines of a speech carry no speaker label: line units leave
    // them as plain text, paragraph units keep them in the speech. That gain
    // is clean, so paragraph units are chosen without asking.
    EXPECT_GT(c.counts.count("gain_para"), 0);
    EXPECT_EQ(c.counts.count("gain_line"), 0);
    EXPECT_EQ(c.counts.count("paragraph:header") + c.counts.count("paragraph:dialogue"), n);
    EXPECT_EQ(c.lead, "paragraph");
    const pc::Verdict verdict = pc::classify(&c, 0, 0, &speeches);
    EXPECT_EQ(verdict.state, "one_sided");
    EXPECT_EQ(verdict.selection, std::optional<std::string>("paragraph"));
    EXPECT_TRUE(verdict.failed.empty());
    ASSERT_TRUE(verdict.coverage.has_value());
    EXPECT_EQ(verdict.coverage->at("paragraph"), std::optional<std::string>("ok"));
}

}  // namespace
}  // namespace glyphyard
