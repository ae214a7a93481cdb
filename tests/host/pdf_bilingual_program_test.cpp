// The PDF bilingual routes of the import host program, driven over HTTP
// from the upload of a PDF that LibreOffice writes, holding a scene in
// French and Chinese, to its bilingual authoring document.
#include "host_process.h"
#include "pdf_backend.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using Json = nlohmann::ordered_json;

// Thirty lines, each holding a speaker, a French sentence and its Chinese counterpart. The five
// sentences repeat, so the "tour" number is what keeps lines such as 0 and 5 from carrying the
// same French text.
std::string scene() {
    const char* speakers[] = {"MARIE", "JEAN", "HÉLÈNE"};
    const char* french[] = {"J'attends au bord de la rivière depuis ce matin", "Les bateaux sont encore en retard",
                            "Alors marchons jusqu'au moulin avant la pluie",
                            "Personne ne m'a dit que le pont était tombé", "Apporte la lanterne et le vieux manteau bleu"};
    const char* chinese[] = {"我从早上就在河边等着。", "船又晚了。", "那我们趁下雨前走到磨坊去。", "没有人告诉我桥塌了。",
                             "把灯笼和那件旧蓝外套拿来。"};
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += std::string(speakers[(i % 7 == 3 ? i + 1 : i) % 3]) + ": " + french[i % 5] + ", tour " +
                std::to_string(i) + ". " + chinese[i % 5] + "\n";
    return text;
}

// Shares one converted PDF among the tests of the suite. The pointer is filled before the first
// test and freed after the last, so a test that wants to alter the bytes must work on a copy.
class PdfBilingualProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { converted = new leafmill::testing::LibreOfficePdf(leafmill::testing::libreoffice_pdf_of(scene())); }
    static void TearDownTestSuite() {
        delete converted;
        converted = nullptr;
    }
    void SetUp() override {
        // An empty PDF means the conversion gave nothing to upload. Skipping here in SetUp keeps
        // the test body from running, and the converter's own message becomes the reason shown.
        if (converted->pdf.empty()) GTEST_SKIP() << converted->error;
    }
    static leafmill::testing::LibreOfficePdf* converted;
};
leafmill::testing::LibreOfficePdf* PdfBilingualProgram::converted = nullptr;

// Reduces an answer to its error code so that refusals compare in one line. A failed request gives
// "no answer"; a body that is not a JSON object, such as a returned PDF, or one without "error"
// gives an empty string, so an unexpected success shows up as a mismatch. Parsing is told not to
// throw, but an "error" that is not an object would still make value() throw.
std::string code_of(const httplib::Result& res) {
    if (!res) return "no answer";
    const Json body = Json::parse(res->body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
}

// Walks one session through its whole life: upload, prepare, confirm the source roles, confirm the
// target roles, apply, read back the locations, file and geometry, then delete. Each step sends
// the prepareRevision taken from the answer before it, so the steps cannot be reordered or run
// from an older answer.
TEST_F(PdfBilingualProgram, APdfInBothLanguagesBecomesOneBilingualDocument) {
    host_test::PdfBackend backend;
    host_test::Host host({"--backend-root", backend.root.string()});
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    // Allows up to 120 seconds of waiting on a read. Past that the client returns an empty result,
    // which code_of reports as "no answer".
    client.set_read_timeout(120, 0);
    const std::string base = "/api/import/pdf/bilingual";
    const std::string& pdf = converted->pdf;

    // The file name is percent-encoded UTF-8: %C3%A8 is "è", so a name outside ASCII passes
    // through the query string as well.
    auto res = client.Post((base + "/session?filename=Sc%C3%A8ne.pdf&schemaVersion=2").c_str(), pdf, "application/pdf");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    const Json created = Json::parse(res->body);
    EXPECT_EQ(created["importProfileVersion"], "11");
    // Asserted because the detected proposal is sent back below as the session's profile; without
    // a match the later steps would have nothing sound to work from.
    ASSERT_EQ(created["detection"]["status"], "matched") << res->body;
    const std::string id = created["importSessionId"];

    // Puts the transport version and session id in front of the step's own fields, and a field of
    // the same name in extra would replace them. The checks inside are EXPECT with a plain return,
    // since ASSERT returns void and cannot be used in a lambda that returns a value. A request
    // with no answer yields a null Json; a status other than 200 is recorded and its body is still
    // parsed.
    const auto post = [&](const std::string& route, Json extra) {
        Json request{{"schemaVersion", "2"}, {"importSessionId", id}};
        for (auto& [k, v] : extra.items()) request[k] = v;
        auto answer = client.Post((base + "/session/" + route).c_str(), request.dump(), "application/json");
        EXPECT_TRUE(answer);
        if (!answer) return Json();
        EXPECT_EQ(answer->status, 200) << route << " " << answer->body;
        return Json::parse(answer->body);
    };
    // Accepts each candidate row under its own label, so the roster goes through without renaming
    // or leaving out anyone.
    const auto include_all = [](const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows) roles.push_back({{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
        return roles;
    };
    // Locations exist only once the session has been applied.
    EXPECT_EQ(code_of(client.Get((base + "/desktop/" + id + "/locations").c_str())), "ROLES_NOT_PREPARED");

    const Json profile = created["detection"]["proposal"];
    const Json prepared = post("prepare", {{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", profile}});
    // Collected into a set so that the order in which the candidates are listed does not matter.
    std::set<std::string> labels;
    for (const auto& row : prepared["candidates"]) labels.insert(row["labelKey"]);
    EXPECT_EQ(labels, (std::set<std::string>{"HÉLÈNE", "JEAN", "MARIE"}));
    // Confirming the source side answers with a fresh revision and the candidates of the target
    // side, and both feed the next call.
    const Json target = post("confirm-roles", {{"prepareRevision", prepared["prepareRevision"]},
                                               {"side", "source"},
                                               {"roles", include_all(prepared["candidates"])}});
    const Json pairing = post("confirm-roles", {{"prepareRevision", target["prepareRevision"]},
                                                {"side", "target"},
                                                {"roles", include_all(target["candidates"])}});
    // Accepts the pairs as proposed, copying just the three fields that apply is sent instead of
    // echoing whole rows.
    Json roles = Json::array();
    for (const auto& role : pairing["roles"])
        roles.push_back({{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
    const Json applied = post("apply", {{"prepareRevision", pairing["prepareRevision"]}, {"roles", roles}});
    const Json& document = applied["document"];
    EXPECT_EQ(document["source_language"], "fr");
    EXPECT_EQ(document["target_language"], "zh");
    // One character for each of the three speakers in scene(), although each name occurs in both
    // languages' roles.
    EXPECT_EQ(document["characters"].size(), 3u) << applied.dump();
    ASSERT_FALSE(document["blocks"].empty());

    auto located = client.Get((base + "/desktop/" + id + "/locations").c_str());
    ASSERT_EQ(located->status, 200) << located->body;
    const Json locations = Json::parse(located->body);
    // ordered_json keeps keys in the order they were sent, so begin() really is the first key of
    // the body. The default nlohmann::json would sort them and make this check meaningless.
    EXPECT_EQ(locations.begin().key(), "sourceSha256");
    // A SHA-256 digest is 32 bytes, hence 64 characters in hexadecimal.
    EXPECT_EQ(locations["sourceSha256"].get<std::string>().size(), 64u);
    EXPECT_FALSE(locations.contains("translationSha256")) << "a one-file session";
    EXPECT_FALSE(locations["blocks"].empty());

    auto source = client.Get((base + "/session/" + id + "/source").c_str());
    ASSERT_EQ(source->status, 200);
    // The source comes back byte for byte as uploaded, not as a rewritten PDF.
    EXPECT_EQ(source->body, pdf);
    EXPECT_EQ(source->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(source->get_header_value("Cache-Control"), "no-store");
    auto geometry = client.Get((base + "/session/" + id + "/source/geometry").c_str());
    ASSERT_EQ(geometry->status, 200) << geometry->body;
    const Json pages = Json::parse(geometry->body);
    EXPECT_EQ(pages["schemaVersion"], "1");
    ASSERT_FALSE(pages["pages"].empty());
    EXPECT_EQ(pages["pages"][0]["pageIndex"], 0);
    // A PDF media box is a rectangle given by four numbers.
    EXPECT_EQ(pages["pages"][0]["mediaBox"].size(), 4u);
    // A one-file session has no translation: the file is a request it cannot take, its geometry a step not reached.
    EXPECT_EQ(code_of(client.Get((base + "/session/" + id + "/translation").c_str())), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of(client.Get((base + "/session/" + id + "/translation/geometry").c_str())), "INVALID_STEP");

    // Deleting is repeatable: the second call answers 204 as well, even though the source request
    // in between shows that the session is already gone.
    EXPECT_EQ(client.Delete((base + "/session/" + id).c_str())->status, 204);
    EXPECT_EQ(code_of(client.Get((base + "/session/" + id + "/source").c_str())), "SESSION_UNAVAILABLE");
    EXPECT_EQ(client.Delete((base + "/session/" + id).c_str())->status, 204);
}

// Runs a table of refused uploads against one host, then makes a valid session on the same host to
// show that the refusals did not disturb it.
TEST_F(PdfBilingualProgram, UploadsTheLoaderRefusesLeaveNoSession) {
    host_test::PdfBackend backend;
    host_test::Host host({"--backend-root", backend.root.string()});
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const std::string create = "/api/import/pdf/bilingual/session?filename=a.pdf&schemaVersion=2";
    // The target is the whole path with its query, so a case can change the file name or a version
    // as easily as the body or media type. The name serves to identify the case in failure
    // messages.
    struct Case {
        const char* name;
        std::string target;
        std::string body;
        std::string type;
        std::string code;
    };
    // Each case departs in one respect from a good upload, so the code can be put down to that one
    // change. Bad bytes give INVALID_SOURCE, while a wrong media type, file extension or profile
    // version gives MALFORMED_REQUEST. Version 12 is refused here because this test does not set
    // the switch that the comparison test turns on.
    const std::vector<Case> cases = {
        {"empty body, refused by the loader", create, "", "application/pdf", "INVALID_SOURCE"},
        {"no PDF signature", create, "plain text", "application/pdf", "INVALID_SOURCE"},
        {"a Word media type", create, converted->pdf, "application/msword", "MALFORMED_REQUEST"},
        {"a Word file name", "/api/import/pdf/bilingual/session?filename=a.docx&schemaVersion=2", converted->pdf,
         "application/pdf", "MALFORMED_REQUEST"},
        {"version twelve not offered", create + "&importProfileVersion=12", converted->pdf, "application/pdf",
         "MALFORMED_REQUEST"},
        {"no transport version", "/api/import/pdf/bilingual/session?filename=a.pdf", converted->pdf,
         "application/pdf", "UNSUPPORTED_TRANSPORT_VERSION"},
    };
    for (const auto& c : cases) {
        auto res = client.Post(c.target.c_str(), c.body, c.type.c_str());
        // Asserted because the lines below read res->body, which needs an answer to exist.
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(code_of(res), c.code) << c.name << ": " << res->body;
        // Refusals carry the transport version too, including the one for a request that named
        // none.
        EXPECT_EQ(Json::parse(res->body)["schemaVersion"], "2") << c.name;
    }
    // The PDF routes keep their sessions apart from the Word routes'.
    auto made = client.Post(create.c_str(), converted->pdf, "application/pdf");
    ASSERT_EQ(made->status, 200) << made->body;
    const std::string id = Json::parse(made->body)["importSessionId"];
    // The id is live, as the next request proves by finding it under the PDF route, so this
    // refusal comes from the separation of the routes and not from a lost session.
    EXPECT_EQ(code_of(client.Get(("/api/import/docx/bilingual/session/" + id + "/source").c_str())),
              "SESSION_UNAVAILABLE");
    EXPECT_EQ(client.Get(("/api/import/pdf/bilingual/session/" + id + "/source").c_str())->status, 200);
}

// Reads a fixture in binary so that its bytes stay as stored. A file that cannot be opened gives
// an empty string and no error here.
std::string text_of(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/fixtures/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Follows the two-file road: the source upload opens the session, the translation is attached to
// it, and from prepare onwards the steps match those of a one-file session. Requests made too
// early, twice or against the wrong kind of session are checked along the way.
TEST_F(PdfBilingualProgram, TwoPdfFilesBecomeOneBilingualDocument) {
    const auto french = leafmill::testing::libreoffice_pdf_of(text_of("pair_scene_fr.txt"));
    const auto chinese = leafmill::testing::libreoffice_pdf_of(text_of("pair_scene_zh.txt"));
    // Both files are converted for this test alone, so the fixture's check in SetUp does not cover
    // them.
    if (french.pdf.empty() || chinese.pdf.empty()) GTEST_SKIP() << french.error << chinese.error;
    host_test::PdfBackend backend;
    host_test::Host host({"--backend-root", backend.root.string()});
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const std::string base = "/api/import/pdf/bilingual";

    auto res = client.Post((base + "/pair/session?filename=pair_scene_fr.pdf&schemaVersion=2").c_str(), french.pdf,
                           "application/pdf");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Json::parse(res->body)["file"], "source");
    const std::string id = Json::parse(res->body)["importSessionId"];
    // Left without schemaVersion on purpose, unlike the upload that opens the session; adding it
    // is refused further down.
    const std::string attach = base + "/pair/session/" + id + "/translation?filename=pair_scene_zh.pdf";
    // In a pair session a missing translation is a step not yet reached, so both routes answer
    // INVALID_STEP. A one-file session answers MALFORMED_REQUEST for the file itself.
    EXPECT_EQ(code_of(client.Get((base + "/session/" + id + "/translation").c_str())), "INVALID_STEP");
    EXPECT_EQ(code_of(client.Get((base + "/session/" + id + "/translation/geometry").c_str())), "INVALID_STEP");
    // Locations before the translation is attached are an internal fault, answered as an incident.
    EXPECT_EQ(code_of(client.Get((base + "/desktop/" + id + "/locations").c_str())), "IMPORT_FAILED");
    EXPECT_EQ(code_of(client.Post((attach + "&schemaVersion=2").c_str(), chinese.pdf, "application/pdf")),
              "MALFORMED_REQUEST")
        << "the attach route takes no transport version";
    // The same bytes are accepted now, so the refused attempt above left the session waiting for
    // its translation.
    auto attached = client.Post(attach.c_str(), chinese.pdf, "application/pdf");
    ASSERT_EQ(attached->status, 200) << attached->body;
    EXPECT_EQ(Json::parse(attached->body)["file"], "translation");
    // A translation is attached once; a second attempt is refused instead of replacing the first.
    EXPECT_EQ(code_of(client.Post(attach.c_str(), chinese.pdf, "application/pdf")), "INVALID_STEP");
    EXPECT_EQ(client.Get((base + "/session/" + id + "/translation").c_str())->body, chinese.pdf);
    auto geometry = client.Get((base + "/session/" + id + "/translation/geometry").c_str());
    ASSERT_EQ(geometry->status, 200) << geometry->body;
    EXPECT_FALSE(Json::parse(geometry->body)["pages"].empty());

    const auto post = [&](const std::string& route, Json extra) {
        Json request{{"schemaVersion", "2"}, {"importSessionId", id}};
        for (auto& [k, v] : extra.items()) request[k] = v;
        auto answer = client.Post((base + "/session/" + route).c_str(), request.dump(), "application/json");
        EXPECT_TRUE(answer);
        if (!answer) return Json();
        EXPECT_EQ(answer->status, 200) << route << " " << answer->body;
        return Json::parse(answer->body);
    };
    const auto include_all = [](const Json& rows) {
        Json roles = Json::array();
        for (const auto& row : rows) roles.push_back({{"rowId", row["rowId"]}, {"name", row["labelKey"]}, {"include", true}});
        return roles;
    };
    // One speaker name a line, in both files.
    const Json profile{{"version", "11"}, {"sourceFormat", "pdf"}, {"speaker", {{"kind", "separate"}}},
                       {"stageDirection", Json::array()}, {"sceneHeading", Json::array()}, {"cue", Json::array()}};
    // A pair session takes a profile for each file where a one-file session takes a single
    // "profile". The two scenes share a layout, so one value serves both.
    const Json prepared = post("prepare", {{"sourceLanguage", "fr"},
                                           {"targetLanguage", "zh"},
                                           {"sourceProfile", profile},
                                           {"translationProfile", profile}});
    // Asserted before the roles are confirmed, since a wrong count would mean that the speaker
    // lines were not recognised and the rest would fail for that reason.
    ASSERT_EQ(prepared["candidates"].size(), 2u) << prepared.dump();
    const Json target = post("confirm-roles", {{"prepareRevision", prepared["prepareRevision"]},
                                               {"side", "source"},
                                               {"roles", include_all(prepared["candidates"])}});
    const Json pairing = post("confirm-roles", {{"prepareRevision", target["prepareRevision"]},
                                                {"side", "target"},
                                                {"roles", include_all(target["candidates"])}});
    Json roles = Json::array();
    for (const auto& role : pairing["roles"])
        roles.push_back({{"rowId", role["rowId"]}, {"sourceName", role["sourceName"]}, {"targetName", role["targetName"]}});
    const Json applied = post("apply", {{"prepareRevision", pairing["prepareRevision"]}, {"roles", roles}});
    EXPECT_EQ(applied["summary"]["alignedPairCount"], 4) << applied.dump();
    EXPECT_EQ(applied["document"]["target_language"], "zh");
    auto located = client.Get((base + "/desktop/" + id + "/locations").c_str());
    ASSERT_EQ(located->status, 200) << located->body;
    const Json locations = Json::parse(located->body);
    // The last key of the body, again relying on ordered_json keeping the order sent. One-file
    // sessions leave this key out altogether.
    EXPECT_EQ((--locations.end()).key(), "translationSha256");
    EXPECT_EQ(locations["translationSha256"].get<std::string>().size(), 64u);

    // A one-file session takes no translation.
    auto single = client.Post((base + "/session?filename=pair_scene_fr.pdf&schemaVersion=2").c_str(), french.pdf,
                              "application/pdf");
    ASSERT_EQ(single->status, 200) << single->body;
    const std::string one = Json::parse(single->body)["importSessionId"];
    EXPECT_EQ(code_of(client.Post((base + "/pair/session/" + one + "/translation?filename=t.pdf").c_str(), chinese.pdf,
                                  "application/pdf")),
              "MALFORMED_REQUEST");
    // An unknown id gives a different code from a known session of the wrong kind, so a client can
    // tell the two apart.
    EXPECT_EQ(code_of(client.Post((base + "/pair/session/nobody/translation?filename=t.pdf").c_str(), chinese.pdf,
                                  "application/pdf")),
              "SESSION_UNAVAILABLE");
}

// The comparison of recognition routes, offered only with version-12 profiles.
TEST_F(PdfBilingualProgram, ComparisonsOfAVersionTwelveSession) {
    host_test::PdfBackend backend;
    // Set before the host is constructed so that it is in the environment when the program starts,
    // and removed straight after so that hosts started by later tests do not inherit it.
    setenv("ZYL_PDF_BILINGUAL_V12", "1", 1);
    host_test::Host host({"--backend-root", backend.root.string()});
    unsetenv("ZYL_PDF_BILINGUAL_V12");
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const std::string base = "/api/import/pdf/bilingual";
    const std::string create = base + "/session?filename=scene.pdf&schemaVersion=2";

    // With the switch on, an upload that names no profile version is still accepted and becomes a
    // version-11 session; version 12 has to be asked for in the query.
    auto eleven = client.Post(create.c_str(), converted->pdf, "application/pdf");
    ASSERT_EQ(eleven->status, 200) << eleven->body;
    auto twelve = client.Post((create + "&importProfileVersion=12").c_str(), converted->pdf, "application/pdf");
    ASSERT_EQ(twelve->status, 200) << twelve->body;
    const Json created = Json::parse(twelve->body);
    EXPECT_EQ(created["importProfileVersion"], "12");
    const std::string id = created["importSessionId"];
    const Json profile = created["detection"]["proposal"];
    // Unlike the helpers of the other tests, this one takes the session id and returns the raw
    // result, because most calls here expect a refusal and need its status and body.
    const auto post = [&](const std::string& route, const std::string& session, Json extra) {
        Json request{{"schemaVersion", "2"}, {"importSessionId", session}};
        for (auto& [k, v] : extra.items()) request[k] = v;
        return client.Post((base + "/session/" + route).c_str(), request.dump(), "application/json");
    };
    const Json languages{{"sourceLanguage", "fr"}, {"targetLanguage", "zh"}, {"profile", profile}};
    EXPECT_EQ(code_of(post("compare", Json::parse(eleven->body)["importSessionId"], languages)), "INVALID_STEP")
        << "a version-11 session compares nothing";
    EXPECT_EQ(code_of(post("compare", "nobody", Json{{"sourceLanguage", "fr"}, {"extra", 1}})), "MALFORMED_REQUEST")
        << "the shape is checked before the session is looked up";

    auto compared = post("compare", id, languages);
    ASSERT_EQ(compared->status, 200) << compared->body;
    const Json comparison = Json::parse(compared->body);
    ASSERT_TRUE(comparison["comparisonRevision"].is_string()) << compared->body;
    // The groups are read under the revision that compare returned, which ties them to that one
    // comparison.
    auto groups = post("compare-groups", id, {{"comparisonRevision", comparison["comparisonRevision"]}, {"offset", 0}});
    const std::string state = comparison["state"];
    // Either outcome is accepted because the state the comparison has reached decides whether
    // groups can be read. A 200 must carry an array, and any other status must be INVALID_STEP;
    // the state goes into the failure message.
    if (groups->status == 200) {
        EXPECT_TRUE(Json::parse(groups->body)["groups"].is_array()) << groups->body;
    } else {
        EXPECT_EQ(code_of(groups), "INVALID_STEP") << "a comparison in state " << state << ": " << groups->body;
    }
    EXPECT_EQ(code_of(post("compare-groups", id, {{"comparisonRevision", "stale"}, {"offset", 0}})), "COMPARISON_STALE");
    // Neither the revision nor the offset is valid here. The answer is MALFORMED_REQUEST and not
    // COMPARISON_STALE, so the offset's range is checked before the revision is compared.
    EXPECT_EQ(code_of(post("compare-groups", id, {{"comparisonRevision", "x"}, {"offset", -1}})), "MALFORMED_REQUEST");
    // Cancelling needs no fields beyond the version and session id, hence the empty object.
    auto cancelled = post("compare-cancel", id, Json::object());
    ASSERT_EQ(cancelled->status, 200) << cancelled->body;
    EXPECT_EQ(Json::parse(cancelled->body)["importSessionId"], id);
    EXPECT_EQ(client.Delete((base + "/session/" + id).c_str())->status, 204);
    EXPECT_EQ(code_of(post("compare-cancel", id, Json::object())), "SESSION_UNAVAILABLE");
}

// A PDF made large by a comment between its trailer and "startxref" asks for
// the user's confirmation of its cost before it is loaded.
TEST_F(PdfBilingualProgram, ACostlyPdfIsLoadedOnlyOnceConfirmed) {
    // A copy, because the converted PDF is shared with the other tests of the suite.
    std::string pdf = converted->pdf;
    // Searches from the end, as the closing "startxref" is the one that a reader follows.
    const auto at = pdf.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    // A "%" opens a PDF comment that runs to the end of the line, so the newline is needed to keep
    // "startxref" outside it. The insertion adds 10,485,762 bytes: the sign, 10 MiB of filler and
    // the newline. It sits after the objects and the cross-reference table, so the byte offsets
    // recorded in the file still hold.
    pdf.insert(at, "%" + std::string(10 * 1024 * 1024, 'x') + "\n");
    host_test::PdfBackend backend;
    host_test::Host host({"--backend-root", backend.root.string()});
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const std::string create = "/api/import/pdf/bilingual/session?filename=scene.pdf&schemaVersion=2";
    EXPECT_EQ(code_of(client.Post(create.c_str(), pdf, "application/pdf")), "COST_CONFIRMATION_REQUIRED");
    // The first attempt left nothing to resume, as far as the client is concerned: the whole file
    // is sent again with confirmed=1.
    auto confirmed = client.Post((create + "&confirmed=1").c_str(), pdf, "application/pdf");
    ASSERT_TRUE(confirmed);
    EXPECT_EQ(confirmed->status, 200) << confirmed->body;
    const std::string id = Json::parse(confirmed->body)["importSessionId"];
    // The stored source keeps the filler, so confirming the cost does not trim or rewrite the
    // upload.
    EXPECT_EQ(client.Get(("/api/import/pdf/bilingual/session/" + id + "/source").c_str())->body, pdf);
}

}  // namespace
