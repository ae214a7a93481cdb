// The bilingual routes of the import host program, driven over HTTP from
// the upload of a Word file that holds both languages to its bilingual
// authoring document.
#include "bilingual_session_client.h"
#include "host_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

using host_test::fixture_bytes;

// Runs the one-file flow in the order the session needs: upload, prepare, confirm both sides'
// roles, apply. The stored file is read back afterwards and the session deleted last, since
// nothing can be read from it after that.
TEST(BilingualProgram, AWordFileInBothLanguagesBecomesOneBilingualDocument) {
    host_test::Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    // Leaves a minute for an answer, as the real import runs inside these requests.
    client.set_read_timeout(60, 0);
    const std::string base = "/api/import/docx/bilingual";
    const std::string docx = fixture_bytes("bilingual_scene.docx");
    const std::string type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

    // The body is the raw file, so the name and the transport version travel in the query. Later
    // JSON requests carry the version in their body.
    auto res = client.Post((base + "/session?filename=bilingual_scene.docx&schemaVersion=2").c_str(), docx,
                           type.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string id = Json::parse(res->body)["importSessionId"];
    const host_test::BilingualSession session(client, base, id);
    // A single profile covers both languages here, because they share one file. The empty arrays
    // are sent explicitly.
    const Json profile{{"version", "11"},       {"sourceFormat", "docx"},     {"speaker", {{"kind", "separate"}}},
                       {"stageDirection", Json::array()}, {"sceneHeading", Json::array()}, {"cue", Json::array()}};
    const Json prepared = session.post("prepare", {{"sourceLanguage", "fr"}, {"targetLanguage", "zh-Hans"}, {"profile", profile}});
    // Each step must send the prepareRevision of the answer before it; the helper passes it on
    // from prepare through both confirmations to apply.
    const Json applied = session.confirm_all_and_apply(prepared);
    const Json& document = applied["document"];
    EXPECT_EQ(document["source_language"], "fr");
    EXPECT_EQ(document["target_language"], "zh-Hans");
    ASSERT_EQ(document["characters"].size(), 2u);
    EXPECT_FALSE(document["blocks"].empty());

    auto locations = client.Get((base + "/desktop/" + id + "/locations").c_str());
    ASSERT_EQ(locations->status, 200) << locations->body;
    // A SHA-256 digest written in hexadecimal has 64 digits.
    EXPECT_EQ(Json::parse(locations->body)["sourceSha256"].get<std::string>().size(), 64u);
    auto source = client.Get((base + "/session/" + id + "/source").c_str());
    // The upload comes back byte for byte, under the media type it was sent with.
    EXPECT_EQ(source->body, docx);
    EXPECT_EQ(source->get_header_value("Content-Type"), type);
    // A Word session has neither pages nor a comparison of routes.
    EXPECT_EQ(client.Get((base + "/session/" + id + "/source/geometry").c_str())->status, 400);
    EXPECT_EQ(client.Delete((base + "/session/" + id).c_str())->status, 204);
    // Deletion also drops the stored file, so the address that answered above now gives 404.
    EXPECT_EQ(client.Get((base + "/session/" + id + "/source").c_str())->status, 404);

    // The host's guards stand before these routes too.
    httplib::Headers foreign{{"Origin", "http://example.org"}};
    // The same kind of upload was accepted above without an Origin header; a foreign origin alone
    // turns it into 403.
    auto refused = client.Post((base + "/session?filename=a.docx&schemaVersion=2").c_str(), foreign, docx, type.c_str());
    EXPECT_EQ(refused->status, 403);
    // The body names no session, but the media type is judged first, hence 415 and not an error
    // about the content.
    auto not_json = client.Post((base + "/session/prepare").c_str(), "{}", "text/plain");
    EXPECT_EQ(not_json->status, 415);
}

// Runs the two-file flow: the source creates the session and the translation is attached to it
// before prepare. From there on the session uses the same routes as a one-file session.
TEST(BilingualProgram, TwoWordFilesBecomeOneBilingualDocument) {
    host_test::Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(60, 0);
    const std::string base = "/api/import/docx/bilingual";
    const std::string type = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    const std::string source = fixture_bytes("pair_scene_fr.docx");
    const std::string translation = fixture_bytes("pair_scene_zh.docx");

    auto res = client.Post((base + "/pair/session?filename=pair_scene_fr.docx&schemaVersion=2").c_str(), source,
                           type.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    // The answer names the file it took, so a client can tell which half is still to come.
    EXPECT_EQ(Json::parse(res->body)["file"], "source");
    const std::string id = Json::parse(res->body)["importSessionId"];
    // The session id stands in the path, and unlike creation the query carries no schemaVersion.
    const std::string attach = base + "/pair/session/" + id + "/translation?filename=pair_scene_zh.docx";
    EXPECT_EQ(client.Get((base + "/session/" + id + "/translation").c_str())->status, 400) << "not attached yet";
    auto attached = client.Post(attach.c_str(), translation, type.c_str());
    ASSERT_EQ(attached->status, 200) << attached->body;
    EXPECT_EQ(Json::parse(attached->body)["file"], "translation");
    // A translation can be attached once. The second try is refused even though the bytes are the
    // same.
    EXPECT_EQ(Json::parse(client.Post(attach.c_str(), translation, type.c_str())->body)["error"]["code"],
              "INVALID_STEP");
    // The refused attempt has left the first translation in place.
    EXPECT_EQ(client.Get((base + "/session/" + id + "/translation").c_str())->body, translation);

    const host_test::BilingualSession session(client, base, id);
    const Json profile{{"version", "11"},       {"sourceFormat", "docx"},     {"speaker", {{"kind", "separate"}}},
                       {"stageDirection", Json::array()}, {"sceneHeading", Json::array()}, {"cue", Json::array()}};
    // Each file has its own profile under its own name, in place of the single `profile` of the
    // one-file flow. Here both happen to be equal.
    const Json prepared = session.post("prepare", {{"sourceLanguage", "fr"},
                                           {"targetLanguage", "zh-Hans"},
                                           {"sourceProfile", profile},
                                           {"translationProfile", profile}});
    const Json applied = session.confirm_all_and_apply(prepared);
    EXPECT_EQ(applied["document"]["target_language"], "zh-Hans");
    EXPECT_FALSE(applied["document"]["blocks"].empty());
    const Json located = Json::parse(client.Get((base + "/desktop/" + id + "/locations").c_str())->body);
    // A two-file session reports a digest for the translation as well.
    EXPECT_EQ(located["translationSha256"].get<std::string>().size(), 64u);
}

}  // namespace
