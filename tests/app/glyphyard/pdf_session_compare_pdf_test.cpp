// A French/Chinese scene that LibreOffice writes, compared under its line
// and paragraph units by the version-12 PDF session through the real
// worker, paged, and prepared with the units the comparison chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/pdf/mupdf_process.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

namespace glyphyard {
namespace {

namespace ps = leafmill::bilingual::pdf_session;
using Json = ps::Json;

std::string scene() {
    const char* speakers[] = {"MARIE", "JEAN", "HÉLÈNE"};
    const char* french[] = {"J'attends au bord de la rivière depuis ce matin", "Les bateaux sont encore en retard",
                            "Alors marchons jusqu'au moulin avant la pluie", "Personne ne m'a dit que le pont était tombé",
                            "Apporte la lanterne et le vieux manteau bleu"};
    const char* chinese[] = {"我从早上就在河边等着。", "船又晚了。", "那我们趁下雨前走到磨坊去。",
                             "没有人告诉我桥塌了。", "把灯笼和那件旧蓝外套拿来。"};
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + french[i % 5] + ", tour " +
                std::to_string(i) + ". " + chinese[i % 5] + "\n";
    return text;
}

// Converts the scene once for the suite and sets the process up for the worker before a test. A
// missing conversion skips the test, while a missing backend folder fails it.
class PdfSessionComparesThroughTheRealWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(scene()));
    }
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
        leafmill::pdf::set_pdf_worker_program(PDF_WORKER);
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* PdfSessionComparesThroughTheRealWorker::converted = nullptr;

// Answers "ok" when the action finishes and the error's code when the session refuses it.
// Exceptions of another type are not caught here and fail the test.
std::string code_of(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const ps::BilingualError& e) {
        return e.code;
    }
}

// The comparison may end in several states, and the test does not fix which one. It reads the
// state from the answer and checks the behaviour that belongs to it, so its branches must stay in
// step with the session's rules.
TEST_F(PdfSessionComparesThroughTheRealWorker, ComparesPagesAndPreparesTheChosenUnits) {
    ps::SessionOptions options;
    options.profile_version = "12";
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf", options);
    const Json created = session.created();
    // Fatal because the proposal read on the next line is the profile for all the requests below.
    ASSERT_EQ(created.at("detection").at("status"), "matched") << created.dump();
    const Json profile = created.at("detection").at("proposal");
    Json compare{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", "fr"},
                 {"targetLanguage", "zh"}, {"profile", profile}};
    const Json out = session.compare(compare);
    const std::string revision = out.at("comparisonRevision");
    // The revision is 32 lowercase hexadecimal digits.
    EXPECT_TRUE(std::regex_match(revision, std::regex("^[0-9a-f]{32}$")));
    // The answer names no file, as this session holds just one.
    EXPECT_FALSE(out.contains("file"));
    // Repeating an equal request gives the same revision, so a client that asks twice can keep
    // using the one it has.
    EXPECT_EQ(session.compare(compare).at("comparisonRevision"), revision) << "the same comparison again";
    const std::string state = out.at("state");
    const bool comparable = std::find(ps::COMPARABLE.begin(), ps::COMPARABLE.end(), state) != ps::COMPARABLE.end();
    const Json groups{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"comparisonRevision", revision},
                      {"offset", 0}};
    if (comparable) {
        // The page at offset 0 equals the groups already sent with the comparison, so a client can
        // go on from there without a gap.
        EXPECT_EQ(session.compare_groups(groups).at("groups"), out.at("groups"));
    } else {
        // Outside the comparable states there are no groups to page: the field is null and asking
        // for a page is refused as a wrong step.
        EXPECT_TRUE(out.at("groups").is_null()) << state;
        EXPECT_EQ(code_of([&] { session.compare_groups(groups); }), "INVALID_STEP");
    }

    Json prepare{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", "fr"},
                 {"targetLanguage", "zh"}, {"profile", profile}, {"comparisonRevision", revision}};
    if (state == "divergent") {
        // When line and paragraph units diverge, the session does not choose for the user. The
        // same request passes once its profile names the units; the change is made in the
        // request's copy, and the profile above stays as proposed.
        EXPECT_EQ(code_of([&] { session.prepare(prepare); }), "UNIT_SELECTION_REQUIRED");
        prepare["profile"]["pdfUnits"] = "line";
    }
    const Json review = session.prepare(prepare);
    EXPECT_EQ(review.at("units").at("state"), state);
    // A selection that is not a string, such as null, counts as line units. In the divergent state
    // the expected value is also "line", because the request asked for it.
    const std::string selection = out.at("selection").is_string() ? out.at("selection").get<std::string>() : "line";
    EXPECT_EQ(review.at("units").at("selection"), state == "divergent" ? "line" : selection);
    EXPECT_FALSE(review.at("candidates").empty());
    EXPECT_EQ(review.at("profile").at("version"), "12");
}

}  // namespace
}  // namespace glyphyard
