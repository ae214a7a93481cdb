// A French/Chinese scene that LibreOffice writes, compared under its line
// and paragraph units by the version-12 PDF session through the real
// worker, paged, and prepared with the units the comparison chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>

#include "app/leafmill/bilingual/pdf_session.h"
#include "tests/app/glyphyard/real_worker_fixture.h"
#include "tests/app/leafmill/bilingual/session_fixture.h"

namespace glyphyard {
namespace {

namespace ps = leafmill::bilingual::pdf_session;
using Json = ps::Json;

class PdfSessionComparesThroughTheRealWorker : public testing::ConvertedScene<testing::french_chinese_scene> {};

using leafmill::testing::code_of;

TEST_F(PdfSessionComparesThroughTheRealWorker, ComparesPagesAndPreparesTheChosenUnits) {
    ps::SessionOptions options;
    options.profile_version = "12";
    ps::PdfBilingualSession session(converted->pdf, "scene.pdf", options);
    const Json created = session.created();
    ASSERT_EQ(created.at("detection").at("status"), "matched") << created.dump();
    const Json profile = created.at("detection").at("proposal");
    Json compare{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", "fr"},
                 {"targetLanguage", "zh"}, {"profile", profile}};
    const Json out = session.compare(compare);
    const std::string revision = out.at("comparisonRevision");
    EXPECT_TRUE(std::regex_match(revision, std::regex("^[0-9a-f]{32}$")));
    EXPECT_FALSE(out.contains("file"));
    EXPECT_EQ(session.compare(compare).at("comparisonRevision"), revision) << "the same comparison again";
    const std::string state = out.at("state");
    const bool comparable = std::find(ps::COMPARABLE.begin(), ps::COMPARABLE.end(), state) != ps::COMPARABLE.end();
    const Json groups{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"comparisonRevision", revision},
                      {"offset", 0}};
    if (comparable) {
        EXPECT_EQ(session.compare_groups(groups).at("groups"), out.at("groups"));
    } else {
        EXPECT_TRUE(out.at("groups").is_null()) << state;
        EXPECT_EQ(code_of([&] { session.compare_groups(groups); }), "INVALID_STEP");
    }

    Json prepare{{"schemaVersion", "2"}, {"importSessionId", session.session_id}, {"sourceLanguage", "fr"},
                 {"targetLanguage", "zh"}, {"profile", profile}, {"comparisonRevision", revision}};
    if (state == "divergent") {
        EXPECT_EQ(code_of([&] { session.prepare(prepare); }), "UNIT_SELECTION_REQUIRED");
        prepare["profile"]["pdfUnits"] = "line";
    }
    const Json review = session.prepare(prepare);
    EXPECT_EQ(review.at("units").at("state"), state);
    const std::string selection = out.at("selection").is_string() ? out.at("selection").get<std::string>() : "line";
    EXPECT_EQ(review.at("units").at("selection"), state == "divergent" ? "line" : selection);
    EXPECT_FALSE(review.at("candidates").empty());
    EXPECT_EQ(review.at("profile").at("version"), "12");
}

}  // namespace
}  // namespace glyphyard
