// The import host seen from outside: the program is started on a free port,
// answers real requests over loopback and stops on SIGTERM.
#include "host_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

// Reads in binary mode, so that the bytes of the package arrive unchanged. A file that cannot be
// opened gives an empty string.
std::string fixture(const std::string& name, const std::string& folder = "tests/app/leafmill/ppt/fixtures/") {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/" + folder + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using host_test::Host;

TEST(ImportHostProgram, ImportsAPresentationAndAnswersFailuresWithEnvelopes) {
    Host host;
    ASSERT_GT(host.port, 0) << "the host prints its port";
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(30, 0);
    const std::string pptx = fixture("three_scenes.pptx");
    const std::string type = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

    auto res = client.Post("/ppt/import?filename=Three%20Scenes.pptx&sourceLanguage=en", pptx, type.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json result = Json::parse(res->body);
    EXPECT_EQ(result["document"]["title"], "Three Scenes");
    EXPECT_EQ(result["document"]["blocks"].size(), 3u);
    EXPECT_EQ(result["document"]["blocks"][0]["source_text"], "MARIA: Good evening.\nJOHN: Caf\xC3\xA9 au lait?");
    // The hidden page is one of the three and is imported like the others: it counts in `pages`
    // and `text_pages`, and there are three blocks.
    EXPECT_EQ(result["summary"], (Json{{"pages", 3}, {"text_pages", 3}, {"hidden_pages", 1}}));

    struct Case {
        std::string target;
        std::string body;
        int status;
        Json error;
    };
    // Three of these send the good presentation, so the query alone causes the refusal. A missing
    // filename gets the same answer as the wrong extension, and only "not a zip" reaches the error
    // about the package itself.
    const std::vector<Case> cases = {
        {"/ppt/import?filename=a.pptx&sourceLanguage=english!", pptx, 400,
         Json{{"code", "INVALID_REQUEST"}, {"message", "Choose a valid source language."}}},
        {"/ppt/import?filename=a.ppt&sourceLanguage=en", pptx, 400,
         Json{{"code", "UNSUPPORTED_FORMAT"},
              {"message", "Save legacy or encrypted presentations as an unencrypted .pptx file."}}},
        {"/ppt/import?filename=a.pptx&sourceLanguage=en", "not a zip", 400,
         Json{{"code", "INVALID_PACKAGE"}, {"message", "The PPTX package is malformed or unreadable."}}},
        {"/ppt/import?sourceLanguage=en", pptx, 400,
         Json{{"code", "UNSUPPORTED_FORMAT"},
              {"message", "Save legacy or encrypted presentations as an unencrypted .pptx file."}}},
        {"/no/such/route", "{}", 404, Json{{"code", "NOT_FOUND"}}},
    };
    // curl --data-binary sends a file as a form unless told otherwise; the
    // presentation (30 KB) is far above the library's 8 KB form limit.
    auto as_form = client.Post("/ppt/import?filename=Three%20Scenes.pptx&sourceLanguage=en", pptx,
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(as_form);
    EXPECT_EQ(as_form->status, 200) << as_form->body;
    const Json form_result = Json::parse(as_form->body);
    // Equal summary and diagnostics, and the text of the last block, show that the form content
    // type changed nothing and the body arrived whole.
    EXPECT_EQ(form_result["summary"], result["summary"]);
    EXPECT_EQ(form_result["diagnostics"], result["diagnostics"]);
    // An ASSERT, because the next line reads the third block.
    ASSERT_EQ(form_result["document"]["blocks"].size(), 3u);
    EXPECT_EQ(form_result["document"]["blocks"][2]["source_text"], "First line\nsecond line");
    auto as_multipart = client.Post("/ppt/import?filename=a.pptx&sourceLanguage=en",
                                    httplib::MultipartFormDataItems{{"file", pptx, "a.pptx", type}});
    ASSERT_TRUE(as_multipart);
    EXPECT_EQ(as_multipart->status, 400) << "a multipart body is not an upload these routes take";
    EXPECT_EQ(Json::parse(as_multipart->body)["error"]["code"], "INVALID_PACKAGE");
    for (const auto& c : cases) {
        auto r = client.Post(c.target, c.body, type.c_str());
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target;
        EXPECT_EQ(Json::parse(r->body)["error"], c.error) << c.target;
    }
    EXPECT_EQ(host.stop(), 0) << "SIGTERM stops the server cleanly";
}

TEST(ImportHostProgram, RefusesOversizedBodiesBeforeAnyRoute) {
    Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    // One byte past 32 MiB plus 64 KiB. The content is no package either, so 413 instead of 400
    // shows that the size was judged first.
    const std::string big(33554432 + 65536 + 1, 'x');
    auto res = client.Post("/ppt/import?filename=a.pptx&sourceLanguage=en", big, "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(Json::parse(res->body)["error"]["code"], "RESOURCE_LIMIT");
}

// Made by: libreoffice -env:UserInstallation=file:///<tmp> --headless --convert-to docx two_voices.txt
TEST(ImportHostProgram, AWordImportFromUploadToAuthoringDocument) {
    // Walks one session through the whole import: upload, language, profile, roster, apply. The id
    // from the upload names the session in each later step, and several steps send back part of
    // the answer before them, so neither the order nor the ASSERTs between them can be dropped.
    Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(60, 0);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // returns one. Without an answer the caller gets status 0 and a null Json, and its own status
    // check fails.
    auto post = [&](const std::string& route, const Json& body) {
        auto r = client.Post(route, body.dump(), "application/json");
        EXPECT_TRUE(r) << route;
        return r ? std::make_pair(r->status, Json::parse(r->body)) : std::make_pair(0, Json());
    };
    const std::string docx = fixture("two_voices.docx", "tests/app/leafmill/fixtures/");
    auto created = client.Post("/docx/sessions?filename=two_voices.docx&schemaVersion=2", docx, "application/octet-stream");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200) << created->body;
    const std::string id = Json::parse(created->body)["importSessionId"];
    // The same upload without schemaVersion; the path in the error names the missing query
    // parameter. The session created above is left as it was.
    auto wrong = client.Post("/docx/sessions?filename=two_voices.docx", docx, "application/octet-stream");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
    EXPECT_EQ(Json::parse(wrong->body)["error"], (Json{{"code", "UNSUPPORTED_TRANSPORT_VERSION"}, {"path", "/schemaVersion"}}));

    // The envelope of the docx steps that carry a payload, with version 2. The roster routes take
    // version 3 and no such wrapper, so their requests are written out below.
    auto req = [&](const std::string& member, const Json& payload) {
        return Json{{"schemaVersion", "2"}, {"importSessionId", id}, {member, payload}};
    };
    auto [s1, configured] =
        post("/docx/configure-language", req("languageConfiguration", {{"sourceLanguage", "en"}, {"task", "monolingual"}}));
    ASSERT_EQ(s1, 200) << configured.dump();
    // The detected proposal is confirmed unchanged, which moves the session on to the roster
    // review.
    auto [s2, confirmed] = post("/docx/confirm-profile", req("profile", configured["detection"]["proposal"]));
    ASSERT_EQ(s2, 200) << confirmed.dump();
    EXPECT_EQ(confirmed["currentStep"], "roster_review");
    auto [s3, prepared] = post("/roster/prepare", Json{{"schemaVersion", "3"}, {"importSessionId", id}});
    ASSERT_EQ(s3, 200) << prepared.dump();
    Json characters = Json::array();
    Json dispositions = Json::array();
    // Every candidate of the first group becomes a character of its own, with its label as both
    // key and display name, so no candidate is left undecided or merged.
    for (const auto& c : prepared["groups"][0]["candidates"]) {
        characters.push_back({{"key", c["labelKey"]},
                              {"displayName", c["labelKey"]},
                              {"aliases", Json::array()},
                              {"origin", {{"kind", "candidate"}, {"candidateId", c["candidateId"]}}}});
        // characterKey has to repeat the key given to the character just above, as it is what
        // links the candidate to it.
        dispositions.push_back({{"candidateId", c["candidateId"]}, {"kind", "character"}, {"characterKey", c["labelKey"]}});
    }
    // The context from the prepare step goes back exactly as received, next to the decisions made
    // on it.
    auto [s4, roster] = post("/roster/confirm", Json{{"schemaVersion", "3"},
                                                     {"action", "CONFIRM_ROSTER"},
                                                     {"context", prepared["context"]},
                                                     {"characters", characters},
                                                     {"dispositions", dispositions}});
    ASSERT_EQ(s4, 200) << roster.dump();
    EXPECT_EQ(roster["status"], "confirmed");
    // The acceptedContext comes from the confirmed roster, so this step cannot be built before
    // that answer is there.
    auto [s5, applied] = post("/docx/apply", req("acceptedContext", roster["acceptedContext"]));
    ASSERT_EQ(s5, 200) << applied.dump();
    EXPECT_EQ(applied["status"], "complete");
    EXPECT_EQ(applied["document"]["blocks"][0]["source_text"], "Good evening, John.");
    auto [s6, state] = post("/docx/state", Json{{"importSessionId", id}});
    EXPECT_EQ(state["currentStep"], "complete");
    auto [s8, desktop] = post("/docx/desktop-locations", Json{{"importSessionId", id}});
    EXPECT_EQ(s8, 200);
    // The two routes spell the member differently, documentId and document_id, but must name the
    // same document.
    EXPECT_EQ(desktop["blockFacts"]["documentId"], applied["document"]["document_id"]);
    auto [s9, hash] = post("/docx/source-hash", Json{{"importSessionId", id}});
    EXPECT_EQ(hash["sourceHash"].get<std::string>().size(), 64u);
    // Sent with the client directly, because `post` parses each answer as JSON and this one is the
    // bytes of a file.
    auto view = client.Post("/docx/source-view", Json{{"importSessionId", id}}.dump(), "application/json");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status, 200);
    // A docx is a zip package, and its first entry starts with the letters PK.
    EXPECT_EQ(view->body.substr(0, 2), "PK");

    auto [s7, missing] = post("/docx/state", Json{{"importSessionId", "nobody"}});
    EXPECT_EQ(s7, 404);
    EXPECT_EQ(missing["error"]["code"], "SESSION_UNAVAILABLE");
    // A hundred arrays opened and none closed: the text is both nested and incomplete, and must
    // give an ordinary 400 envelope while the host keeps running.
    auto bad = client.Post("/docx/configure-language", std::string(100, '['), "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(Json::parse(bad->body)["error"]["code"], "MALFORMED_REQUEST");
    EXPECT_EQ(host.stop(), 0);
}

TEST(ImportHostProgram, StartupChecks) {
    // A program that exits without a port line closes its end of the pipe, so the constructor's
    // read loop ends and `port` keeps its 0.
    Host missing({"--backend-root", "/nonexistent/backend"});
    EXPECT_EQ(missing.port, 0) << "no port without a backend root";
    // The process has ended by itself but is not yet reaped, so the signal changes nothing and
    // `stop` returns the program's own exit code.
    EXPECT_EQ(missing.stop(), 1);
    // Above 65535, the highest port there is. A bad argument ends with 2, which sets it apart from
    // the 1 for a missing backend root.
    Host bad_port({"--port", "70000"});
    EXPECT_EQ(bad_port.stop(), 2);
}

}  // namespace
