// The PDF import routes of the import host program, driven over HTTP as a
// client drives them: a PDF that LibreOffice writes is uploaded, started,
// given its language, previewed, its profile and roster confirmed, and its
// result built, downloaded and located, then cancelled.
#include "host_process.h"
#include "pdf_backend.h"
#include "tests/app/leafmill/pdf/libreoffice_convert.h"

#include "app/leafmill/digest.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

// Builds twenty-four one-line speeches, eight for each of the three speakers, which is why the
// roster must later come to three characters. Speaker and sentence repeat together every fifteen
// turns (turns 1 and 16 are both JOHN with the boats), so the turn number is what keeps each line
// distinct.
std::string scene() {
    const char* speakers[] = {"MARY", "JOHN", "HELEN"};
    const char* lines[] = {"I have waited by the river since this morning", "The boats are late again",
                           "Then let us walk to the mill before the rain", "Nobody told me the bridge had fallen",
                           "Bring the lantern and the old blue coat"};
    std::string text;
    for (int i = 0; i < 24; ++i)
        text += std::string(speakers[i % 3]) + ": " + lines[i % 5] + ", turn " + std::to_string(i) + ".\n";
    return text;
}

// Counts by name prefix: rfind from position 0 can match at the start of the name alone. The whole
// temp directory is counted, so the 1 and 0 expected below assume that no other host stores
// uploads there during the test.
std::size_t stored_uploads() {
    std::size_t n = 0;
    for (const auto& item : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (item.path().filename().string().rfind("qiv-pdf-", 0) == 0) ++n;
    return n;
}

// A header of a GET answer as it is sent: the client library decodes
// percent-escapes in the header values it reads.
std::string raw_header(int port, const std::string& path, const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "no connection";
    }
    // Connection: close has the server end the connection after its answer, and that is what ends
    // the recv loop; on a connection kept alive the loop would go on waiting.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // Cuts off the body so that its text cannot pass for a header. The line break after the last
    // header goes too, so for that header the final find gives npos and substr runs to the end of
    // head.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    const auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the line break, the name, and the colon with its space: 2 + 19 + 2 = 23 characters for
    // Content-Disposition.
    const auto start = at + 4 + name.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

// Reduces an answer to one string that a test can compare. Parsing is told not to throw, so a body
// that is not JSON becomes a discarded value, which is no object and gives "". A success without
// an error member gives "" as well.
std::string code_of(const httplib::Result& res) {
    if (!res) return "no answer";
    const Json body = Json::parse(res->body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"].value("code", "") : "";
}

TEST(PdfImportProgram, AnUploadedPdfBecomesAnAuthoringDocument) {
    const auto converted = leafmill::testing::libreoffice_pdf_of(scene());
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    const std::string& pdf = converted.pdf;
    // Declared before the host and so destroyed after it: the object that owns the root passed on
    // the command line outlives the Host using it.
    host_test::PdfBackend backend;
    host_test::Host host({"--backend-root", backend.root.string()});
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const std::string api = "/api/import/pdf";
    // Hands back the unchecked result, so the same call serves steps that must succeed, through
    // ok, and refusals, through code_of.
    const auto post = [&](const std::string& operation, const Json& body) {
        return client.Post((api + "/" + operation).c_str(), body.dump(), "application/json");
    };
    // Uses EXPECT because a failing ASSERT returns without a value, which a lambda returning Json
    // cannot do. A wrong status is reported with its body and the body is still parsed; without an
    // answer the result is a null Json.
    const auto ok = [](const httplib::Result& res, const char* what) {
        EXPECT_TRUE(res) << what;
        if (!res) return Json();
        EXPECT_EQ(res->status, 200) << what << ": " << res->body;
        return Json::parse(res->body);
    };

    // The name travels percent-escaped but with bare parentheses; the source route's
    // Content-Disposition is later checked against this same name.
    auto uploaded = client.Post((api + "/upload").c_str(), {{"X-Filename", "act%20one%20(2).pdf"}}, pdf, "application/pdf");
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const Json upload = Json::parse(uploaded->body);
    EXPECT_EQ(upload["requiresConfirmation"], false);
    const std::string id = upload["uploadId"];
    EXPECT_EQ(stored_uploads(), 1u);

    // Before "start" the upload has no session.
    EXPECT_EQ(code_of(client.Get((api + "/sessions/" + id).c_str())), "SESSION_UNAVAILABLE");
    // The configuration is null and the revision made up, yet the answer is about the session: its
    // absence is what gets reported.
    EXPECT_EQ(code_of(post("language", {{"importSessionId", id}, {"revision", 0}, {"languageConfiguration", nullptr}})),
              "SESSION_UNAVAILABLE");
    // The number 1 does not pass for true. The refusal leaves the upload in place, since the next
    // request starts it under the same id.
    EXPECT_EQ(code_of(post("start", {{"confirmed", 1}, {"uploadId", id}})), "MALFORMED_REQUEST");

    // The session takes over the upload's id, so one id serves the session, source, result and
    // desktop routes from here on.
    const Json started = ok(post("start", {{"confirmed", false}, {"uploadId", id}}), "start");
    EXPECT_EQ(started["importSessionId"], id);
    EXPECT_EQ(started["currentStep"], "language_configuration");
    EXPECT_EQ(code_of(client.Get((api + "/source/" + id + "/geometry").c_str())), "INVALID_STEP") << "not parsed yet";

    // A request that changes the session carries the revision of the latest answer. Each step
    // below therefore takes its revision from the answer before it, and a number left over from an
    // earlier step would be refused.
    const Json configured = ok(post("language", {{"importSessionId", id},
                                                 {"revision", started["revision"]},
                                                 {"languageConfiguration", {{"sourceLanguage", "en"}, {"task", "monolingual"}}}}),
                               "language");
    EXPECT_EQ(configured["currentStep"], "format_confirmation");
    const Json proposal = configured["detection"]["proposal"];
    ASSERT_TRUE(proposal.is_object()) << configured.dump();
    // A preview sends no revision and does not move it on: the profile is confirmed afterwards
    // with the revision that the language step returned.
    const Json previews = ok(post("format-preview", {{"importSessionId", id}, {"profiles", {proposal}}}), "preview");
    ASSERT_EQ(previews["previews"].size(), 1u);
    EXPECT_EQ(previews["previews"][0]["ok"], true) << previews.dump();
    // Revision 0 is out of date by now. The refusal must change nothing, because the next request
    // confirms the same proposal with the current revision.
    EXPECT_EQ(code_of(post("profile", {{"importSessionId", id}, {"revision", 0}, {"profile", proposal}})),
              "STALE_SESSION");
    const Json confirmed =
        ok(post("profile", {{"importSessionId", id}, {"revision", configured["revision"]}, {"profile", proposal}}), "profile");
    EXPECT_EQ(confirmed["currentStep"], "roster_review");

    // The style advisory is reached through the session: open a review of the profile, then its blocked units.
    const Json opened = ok(post("advisory-open", {{"importSessionId", id}, {"revision", confirmed["revision"]}, {"profile", proposal}}),
                           "advisory-open");
    ASSERT_TRUE(opened["reviewId"].is_string()) << opened.dump();
    EXPECT_TRUE(opened["groups"].is_array());
    // Review and offset are passed as Json so that a case can send a value of the wrong type, such
    // as the string "0" for the number 0.
    const auto detail = [&](const Json& review, const Json& offset) {
        return post("advisory-detail", {{"importSessionId", id},
                                        {"revision", confirmed["revision"]},
                                        {"reviewId", review},
                                        {"groupId", "blocked"},
                                        {"offset", offset}});
    };
    EXPECT_EQ(code_of(detail(opened["reviewId"], "0")), "MALFORMED_REQUEST") << "an offset is an integer";
    EXPECT_EQ(code_of(detail("another", 0)), "STALE_SESSION") << "only the current review";
    EXPECT_EQ(code_of(post("advisory-rewind",
                           {{"importSessionId", id}, {"revision", confirmed["revision"]}, {"reviewId", opened["reviewId"]}})),
              "MALFORMED_REQUEST");

    // The roster steps use schema version 3 and no revision; the context in this answer is sent
    // back unchanged with the confirmation and takes its place.
    const Json prepared = ok(post("prepare", {{"schemaVersion", "3"}, {"importSessionId", id}}), "prepare");
    Json characters = Json::array();
    Json dispositions = Json::array();
    for (const auto& group : prepared["groups"]) {
        for (const auto& c : group["candidates"]) {
            // Each candidate becomes a character of its own. Its labelKey serves as the
            // character's key and again as characterKey in the disposition, which is what ties the
            // two lists together.
            characters.push_back({{"key", c["labelKey"]},
                                  {"displayName", c["labelKey"]},
                                  {"aliases", Json::array()},
                                  {"origin", {{"kind", "candidate"}, {"candidateId", c["candidateId"]}}}});
            dispositions.push_back({{"candidateId", c["candidateId"]}, {"kind", "character"}, {"characterKey", c["labelKey"]}});
        }
    }
    EXPECT_EQ(characters.size(), 3u) << prepared.dump();
    const Json roster = ok(post("confirm", {{"schemaVersion", "3"},
                                            {"action", "CONFIRM_ROSTER"},
                                            {"context", prepared["context"]},
                                            {"characters", characters},
                                            {"dispositions", dispositions}}),
                           "confirm");
    EXPECT_EQ(roster["status"], "confirmed") << roster.dump();

    // A confirmed roster is not yet a result: both routes refuse until the result request further
    // down has built one.
    EXPECT_EQ(code_of(client.Get((api + "/result/" + id + "/document").c_str())), "RESULT_NOT_READY");
    EXPECT_EQ(code_of(client.Get((api + "/desktop/" + id + "/locations").c_str())), "RESULT_NOT_READY");
    auto stated = client.Get((api + "/sessions/" + id).c_str());
    const Json state = ok(stated, "state");
    EXPECT_FALSE(stated->has_header("Cache-Control")) << "the state answer has no headers of its own";
    EXPECT_EQ(state["currentStep"], "roster_confirmed");
    // The confirmation is not read for a revision, so the current one comes from the state fetched
    // just before.
    const Json result = ok(post("result", {{"importSessionId", id}, {"revision", state["revision"]}}), "result");
    ASSERT_TRUE(result["document"].is_object()) << result.dump();
    EXPECT_FALSE(result["document"]["blocks"].empty());

    auto download = client.Get((api + "/result/" + id + "/document").c_str());
    ASSERT_EQ(download->status, 200) << download->body;
    EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=script.qiv");
    EXPECT_EQ(download->get_header_value("Content-Type"), "application/json");
    EXPECT_FALSE(download->has_header("Cache-Control"));
    EXPECT_EQ(Json::parse(download->body), result["document"]);
    // Looks for a quote, comma, space and quote in the raw text, since the parsed comparison above
    // cannot see spacing; compact JSON would have no space there.
    EXPECT_NE(download->body.find("\", \""), std::string::npos) << "spaced separators";

    auto located = client.Get((api + "/desktop/" + id + "/locations").c_str());
    const Json locations = ok(located, "locations");
    EXPECT_EQ(located->get_header_value("Cache-Control"), "no-store");
    // This works because Json is ordered_json, which keeps the members as sent. A sorting type
    // would put blockFacts first whatever the server wrote.
    EXPECT_EQ(locations.begin().key(), "sourceSha256");
    EXPECT_EQ(locations["sourceSha256"], leafmill::sha256_hex(pdf));
    EXPECT_FALSE(locations["blocks"].empty());
    EXPECT_TRUE(locations.contains("sides") && locations.contains("blockFacts"));

    auto source = client.Get((api + "/source/" + id).c_str());
    ASSERT_EQ(source->status, 200);
    EXPECT_EQ(source->body, pdf);
    EXPECT_EQ(source->get_header_value("Content-Type"), "application/pdf");
    // The name is decoded on upload and encoded afresh here, not echoed: the parentheses sent bare
    // come back as %28 and %29.
    EXPECT_EQ(raw_header(host.port, api + "/source/" + id, "Content-Disposition"),
              "inline; filename*=UTF-8''act%20one%20%282%29.pdf");
    EXPECT_EQ(source->get_header_value("Cache-Control"), "no-store");
    auto paged = client.Get((api + "/source/" + id + "/geometry").c_str());
    const Json geometry = ok(paged, "geometry");
    EXPECT_EQ(paged->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(geometry["schemaVersion"], "1");
    ASSERT_FALSE(geometry["pages"].empty());
    EXPECT_EQ(geometry["pages"][0]["pageIndex"], 0);

    // The two bodies differ in the id alone, so the session is looked up before the rest of the
    // body is judged: a known one gets as far as the missing members, an unknown one does not.
    EXPECT_EQ(code_of(post("rewind", {{"importSessionId", id}})), "MALFORMED_REQUEST");
    EXPECT_EQ(code_of(post("rewind", {{"importSessionId", "nobody"}})), "SESSION_UNAVAILABLE");
    // A body of exactly the JSON limit is read (and names no upload); one byte more is refused.
    std::string at_limit = Json{{"confirmed", true}, {"uploadId", ""}}.dump();
    // Position size - 2 lies between the two quotes of the empty uploadId. The text has 32
    // characters, so 1048544 letters bring it to exactly 1048576 and it stays valid JSON.
    at_limit.insert(at_limit.size() - 2, 1048576 - at_limit.size(), 'u');
    ASSERT_EQ(at_limit.size(), 1048576u);
    // Parsing and dumping again gives the same compact text, so the body sent still has exactly
    // the limit's length.
    EXPECT_EQ(code_of(post("start", Json::parse(at_limit))), "SESSION_UNAVAILABLE");
    // A trailing space is valid JSON, so size is the one reason to refuse. It is posted directly
    // because the post lambda would dump the body anew and lose the space.
    auto too_large = client.Post((api + "/start").c_str(), at_limit + " ", "application/json");
    EXPECT_EQ(code_of(too_large), "RESOURCE_LIMIT");
    EXPECT_EQ(code_of(client.Post((api + "/language").c_str(), "[1]", "application/json")), "MALFORMED_REQUEST");

    EXPECT_EQ(client.Delete((api + "/sessions/" + id).c_str())->status, 204);
    EXPECT_EQ(code_of(client.Get((api + "/sessions/" + id).c_str())), "SESSION_UNAVAILABLE");
    // Checked before the host stops, so it is the cancellation that removed the file and not the
    // shutdown.
    EXPECT_EQ(stored_uploads(), 0u) << "the upload's file goes with its entry";
    EXPECT_EQ(host.stop(), 0);
}

// A PDF made large by a comment between its trailer and "startxref", which
// moves no offset, asks for the user's confirmation of its cost.
TEST(PdfImportProgram, ACostlyUploadStartsOnlyOnceConfirmed) {
    const auto converted = leafmill::testing::libreoffice_pdf_of(scene());
    if (converted.pdf.empty()) GTEST_SKIP() << converted.error;
    std::string pdf = converted.pdf;
    // The last occurrence is the one a reader starts from; a file with appended updates can hold
    // several.
    const auto at = pdf.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    // The closing line break ends the comment; without it startxref would be part of the comment.
    // The insertion adds 10485762 bytes.
    pdf.insert(at, "%" + std::string(10 * 1024 * 1024, 'x') + "\n");
    host_test::PdfBackend backend;
    host_test::Host host({"--backend-root", backend.root.string()});
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(120, 0);
    const std::string api = "/api/import/pdf";
    auto uploaded = client.Post((api + "/upload").c_str(), pdf, "application/pdf");
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const Json upload = Json::parse(uploaded->body);
    EXPECT_EQ(upload["requiresConfirmation"], true);
    const std::string id = upload["uploadId"];
    const auto start = [&](bool confirmed) {
        return client.Post((api + "/start").c_str(), Json{{"confirmed", confirmed}, {"uploadId", id}}.dump(),
                           "application/json");
    };
    EXPECT_EQ(code_of(start(false)), "COST_CONFIRMATION_REQUIRED");
    EXPECT_EQ(code_of(client.Get((api + "/sessions/" + id).c_str())), "SESSION_UNAVAILABLE") << "nothing was started";
    // The refused start kept the upload, so the same id can be started once the cost is confirmed.
    auto started = start(true);
    ASSERT_EQ(started->status, 200) << started->body;
    EXPECT_EQ(Json::parse(started->body)["importSessionId"], id);
    EXPECT_EQ(Json::parse(started->body)["currentStep"], "language_configuration");
    // Stopping, the host removes what is left with its file.
    EXPECT_EQ(stored_uploads(), 1u);
    EXPECT_EQ(host.stop(), 0);
    EXPECT_EQ(stored_uploads(), 0u);
}

}  // namespace
