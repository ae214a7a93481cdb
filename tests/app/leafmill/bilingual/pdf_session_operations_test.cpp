// The operations of a one-file PDF bilingual session over a small tagged
// document loaded in process: format previews and their cache, the prepare
// step with its review locations, and the route report lines.
#include "app/leafmill/bilingual/pdf_session.h"

#include <gtest/gtest.h>

#include "tests/app/leafmill/pdf/analysis_fixture.h"
#include "tests/app/leafmill/pdf/structure_view_fixture.h"

#include <functional>
#include <set>

namespace {

namespace ps = leafmill::bilingual::pdf_session;
using ps::Json;
using leafmill::testing::HandOver;
using leafmill::testing::TaggedPage;

// French and Chinese speech by three speakers, one line each.
std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> bilingual_scene(int lines = 12) {
    const char* speakers[] = {"MARIE", "JEAN", "PAUL"};
    const char* french[] = {"Bonjour a tous les amis.", "Le bateau est en retard.", "Allons au moulin ce soir."};
    const char* chinese[] = {"大家好朋友们。", "船又晚了。", "今晚我们去磨坊。"};
    TaggedPage page;
    for (int i = 0; i < lines; ++i) {
        const std::string text = std::string(speakers[i % 3]) + ": " + french[i % 3] + " " + chinese[i % 3];
        page.push_back({{text, 72, 500, i + 1}});
    }
    return leafmill::testing::tagged_document({page}).document;
}

class PdfSessionInProcess : public ::testing::Test {
protected:
    HandOver hand_over;
    std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> document = bilingual_scene();
    int loads = 0;
    ps::SessionOptions options(std::string version = "11") {
        ps::SessionOptions out;
        out.profile_version = std::move(version);
        out.load = [this](const std::string&, const std::string&, bool, ps::Slot*, bool structure,
                          std::optional<std::string> geometric) -> ps::Loaded {
            ++loads;
            return {document, std::make_shared<leafmill::pdf::PdfSourceAnalysis>(document, structure, geometric)};
        };
        return out;
    }
};

std::string code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ps::BilingualError& error) {
        return error.code;
    }
    return "ok";
}

Json request_of(const ps::PdfBilingualSession& session, Json extra) {
    Json out{{"schemaVersion", "2"}, {"importSessionId", session.session_id}};
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

Json prepare_request(const ps::PdfBilingualSession& session, const Json& profile) {
    return request_of(session, {{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", profile}});
}

// An inline profile whose stage directions begin with "SD<n>:", so every n
// is a distinct canonical profile.
Json profile_of(int n) {
    return Json{{"version", "11"},
                {"sourceFormat", "pdf"},
                {"speaker", {{"kind", "inline"}, {"continuation", "none"}}},
                {"stageDirection", Json::array({{{"kind", "prefix"}, {"values", {"SD" + std::to_string(n)}},
                                                 {"separator", "COLON"}}})},
                {"sceneHeading", Json::array()},
                {"cue", Json::array()}};
}

std::set<std::string> places_of(const Json& rows) {
    std::set<std::string> out;
    for (const auto& row : rows)
        for (const auto& place : row.at("occurrenceBlockIds")) out.insert(place.get<std::string>());
    return out;
}

std::set<std::string> keys_of(const Json& mapping) {
    std::set<std::string> out;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) out.insert(it.key());
    return out;
}

TEST_F(PdfSessionInProcess, PrepareCommitsThePlacesItsReviewLocates) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    const Json profile = session.detection.at("proposal");
    const Json answer = session.prepare(prepare_request(session, profile));
    ASSERT_FALSE(answer.at("candidates").empty()) << answer.dump();
    std::vector<std::string> order;
    for (auto it = answer.begin(); it != answer.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"schemaVersion", "importSessionId", "prepareRevision", "side",
                                               "candidates", "locations", "profile"}));
    const Json& locations = answer.at("locations");
    EXPECT_EQ(keys_of(locations), places_of(answer.at("candidates"))) << "one location per place the rows name";
    for (const auto& [place, rects] : locations.items()) {
        ASSERT_FALSE(rects.empty()) << place;
        for (const auto& rect : rects) EXPECT_EQ(rect.at("pageIndex"), 0) << place;
    }
    // Each line holds one speech whose label and text share the line: one place per speech.
    for (const auto& place : keys_of(locations)) EXPECT_EQ(place.rfind("pdu:", 0), 0u) << place;
    const auto committed = session._places_by_file.at("source");
    EXPECT_EQ(committed, session._latest_places);
    EXPECT_TRUE(session._pending_places.empty());

    // A refused profile stages nothing and leaves the committed places in force.
    Json bad = profile;
    bad["speaker"] = "nobody";
    EXPECT_EQ(code_of([&] { session.prepare(prepare_request(session, bad)); }), "INVALID_PROFILE");
    EXPECT_EQ(session.revision, 1);
    EXPECT_EQ(session._places_by_file.at("source"), committed);
    EXPECT_TRUE(session._pending_places.empty());
    const Json reviewed =
        session.review_roles(request_of(session, {{"prepareRevision", 1}, {"side", "source"}}));
    EXPECT_EQ(reviewed.at("locations"), locations);
    EXPECT_FALSE(reviewed.contains("units")) << "version 11 has no unit choice";

    // The next success commits places of its own.
    const Json again = session.prepare(prepare_request(session, profile));
    EXPECT_EQ(again.at("prepareRevision"), 3);
    EXPECT_NE(session._places_by_file.at("source"), committed) << "a new preparation, new places";
}

TEST_F(PdfSessionInProcess, FormatPreviewChecksItsRequestAndCachesByCanonicalProfile) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options());
    const auto preview = [&](Json profiles) { return session.format_preview(request_of(session, {{"profiles", profiles}})); };
    EXPECT_EQ(code_of([&] { preview(Json::array()); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { preview(Json::array({1, 2, 3, 4, 5, 6, 7, 8, 9})); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { preview(Json::object()); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] { preview("profiles"); }), "MALFORMED_REQUEST");
    Json numbered = request_of(session, {{"profiles", Json::array({profile_of(1)})}});
    numbered["schemaVersion"] = 2;
    EXPECT_EQ(code_of([&] { session.format_preview(numbered); }), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of([&] {
                  session.format_preview(request_of(session, {{"profiles", Json::array({profile_of(1)})}, {"file", "source"}}));
              }),
              "MALFORMED_REQUEST")
        << "a one-file session takes no file key";
    EXPECT_TRUE(session._previews.empty());

    // The same profile twice, once with its keys in another order, and a refused one.
    Json reordered = Json::object();
    const Json first = profile_of(1);
    for (auto it = first.rbegin(); it != first.rend(); ++it) reordered[it.key()] = it.value();
    Json refused = profile_of(2);
    refused["speaker"] = Json{{"kind", "nobody"}};
    const Json answer = preview(Json::array({first, refused, reordered}));
    EXPECT_EQ(answer.begin().key(), "schemaVersion");
    const Json& previews = answer.at("previews");
    ASSERT_EQ(previews.size(), 3u);
    EXPECT_EQ(previews[0].at("ok"), true);
    EXPECT_EQ(previews[0].begin().key(), "ok");
    EXPECT_EQ(std::next(previews[0].begin()).key(), "profile");
    EXPECT_TRUE(previews[0].contains("facets"));
    EXPECT_TRUE(previews[0].contains("locations")) << "a PDF preview names its locations";
    EXPECT_EQ(previews[2], previews[0]);
    EXPECT_EQ(previews[1].at("ok"), false);
    EXPECT_EQ(previews[1].at("error").begin().key(), "code");
    EXPECT_EQ(previews[1].at("error").at("code"), "INVALID_PROFILE");
    ASSERT_FALSE(previews[1].at("error").at("issues").empty());
    for (const auto& issue : previews[1].at("error").at("issues"))
        EXPECT_EQ(issue.at("path").get<std::string>().rfind("/profiles/1", 0), 0u) << issue.dump();
    EXPECT_EQ(session._previews.size(), 1u) << "one computation for equal profiles, none for a refused one";

    // Eight profiles are allowed; the 33rd stored preview evicts the first one stored.
    Json eight = Json::array();
    for (int n = 2; n <= 9; ++n) eight.push_back(profile_of(n));
    EXPECT_EQ(preview(eight).at("previews").size(), 8u);
    for (int n = 10; n <= 32; n += 8) {
        Json more = Json::array();
        for (int k = n; k < n + 8 && k <= 32; ++k) more.push_back(profile_of(k));
        preview(more);
    }
    ASSERT_EQ(session._previews.size(), 32u);
    const auto oldest = session._previews.front().first;
    preview(Json::array({profile_of(1)}));
    EXPECT_EQ(session._previews.size(), 32u) << "a hit does not store";
    preview(Json::array({profile_of(33)}));
    EXPECT_EQ(session._previews.size(), 32u);
    for (const auto& [key, value] : session._previews) EXPECT_NE(key, oldest) << "the first stored went first";
}

TEST_F(PdfSessionInProcess, VersionTwelvePreviewsLineUnitsOnly) {
    ps::PdfBilingualSession session("%PDF-1.7 test", "scene.pdf", options("12"));
    Json line = profile_of(1);
    line["version"] = "12";
    line["pdfUnits"] = "line";
    Json automatic = line;
    automatic["pdfUnits"] = "auto";
    Json paragraph = line;
    paragraph["pdfUnits"] = "paragraph";
    const Json previews =
        session.format_preview(request_of(session, {{"profiles", Json::array({automatic, line, paragraph, profile_of(1)})}}))
            .at("previews");
    ASSERT_EQ(previews.size(), 4u);
    const Json capability = Json::array({{{"path", "/profiles/0/pdfUnits"}, {"reason", "capability"}}});
    EXPECT_EQ(previews[0].at("error").at("issues"), capability);
    EXPECT_EQ(previews[1].at("ok"), true);
    EXPECT_EQ(previews[1].at("profile").at("version"), "12");
    EXPECT_EQ((--previews[1].at("profile").end()).key(), "pdfUnits");
    EXPECT_EQ(previews[1].at("profile").at("pdfUnits"), "line");
    EXPECT_EQ(previews[2].at("error").at("issues"),
              Json::array({{{"path", "/profiles/2/pdfUnits"}, {"reason", "capability"}}}));
    EXPECT_EQ(previews[3].at("error").at("issues"),
              Json::array({{{"path", "/profiles/3/version"}, {"reason", "version"}}}));
    ASSERT_EQ(session._previews.size(), 1u);
    const std::string& text = session._previews.front().first.second;
    EXPECT_EQ(text.substr(text.size() - 5), "+line") << "previewed by line units only";
}

}  // namespace
