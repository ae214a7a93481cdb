// The PDF upload route over HTTP on a guarded server on a free loopback port.
#include "host/guarded_server.h"
#include "host/import_routes.h"
#include "sheetgate/session_table.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Reads a PDF kept in the source tree, so this test needs no converter at run time. Binary mode
// keeps the bytes as they are; a file that cannot be opened gives an empty string, and the first
// upload then fails its status check.
std::string pdf_fixture() {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/fuzz/seeds/pdf_adapter/libreoffice_scene.pdf",
                     std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(PdfRoutes, UploadsAreFiledAndRefusalsComeBeforeTheBody) {
    importhost::GuardedServer server;
    sheetgate::SheetgatePolicy policy;
    // Small limits let a few requests reach both of them. The fixture itself must fit into the
    // 65536 bytes.
    policy.max_sessions = 2;
    policy.max_bytes = 65536;
    const auto table = importhost::mount_pdf_routes(server, "", sheetgate::SheetgateSessions::make(policy));
    // Binding comes before listening so that the port is known and handed to the server before the
    // thread takes its first request.
    const int port = server.bind_to_any_port("127.0.0.1");
    server.set_bound_port(port);
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
    httplib::Client client("127.0.0.1", port);
    const std::string pdf = pdf_fixture();
    const auto upload = [&](const std::string& body, const std::string& type, httplib::Headers headers = {}) {
        return client.Post("/api/import/pdf/upload", headers, body, type.c_str());
    };

    auto first = upload(pdf, "application/pdf", {{"X-Filename", "Sc%C3%A8ne.pdf"}});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;
    const Json answer = Json::parse(first->body);
    const auto entry = table->get(answer["uploadId"], true);
    // The escapes are the two UTF-8 bytes of one accented letter. The hex escape ends at the n,
    // which is no hex digit.
    EXPECT_EQ(entry->filename, "Sc\xC3\xA8ne.pdf");
    // Decoded once: an escaped per cent sign stays a per cent sign.
    auto escaped = upload(pdf, "application/pdf", {{"X-Filename", "100%2525.pdf"}});
    ASSERT_EQ(escaped->status, 201) << escaped->body;
    const auto once = table->get(Json::parse(escaped->body)["uploadId"], true);
    EXPECT_EQ(once->filename, "100%25.pdf");
    // Gives the place back: with room for two, the first upload and the one after the refusals
    // must be what fills the table.
    table->remove(once->sid);
    EXPECT_TRUE(std::filesystem::exists(entry->path));

    struct Case {
        std::string body;
        std::string type;
        httplib::Headers headers;
        int status;
        std::string code;
    };
    // Each refusal must also leave the table as it was, or the next valid upload would find no
    // room. The last body is one byte over the limit and has no PDF signature either, so its 413
    // shows that size is judged first.
    const std::vector<Case> cases = {
        {pdf, "text/plain", {}, 400, "INVALID_SOURCE"},
        {pdf, "application/pdf", {{"X-Filename", "a.txt"}}, 400, "INVALID_SOURCE"},
        {"no signature", "application/pdf", {}, 400, "INVALID_SOURCE"},
        {std::string(65537, 'x'), "application/pdf", {}, 413, "RESOURCE_LIMIT"},
    };
    for (const auto& c : cases) {
        auto res = upload(c.body, c.type, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.code;
        EXPECT_EQ(Json::parse(res->body)["error"]["code"], c.code);
    }
    EXPECT_EQ(upload(pdf, "application/pdf")->status, 201);
    auto full = upload(pdf, "application/pdf");
    EXPECT_EQ(Json::parse(full->body)["error"]["code"], "IMPORT_BUSY");
    {
        // The server's threads share this count, so it is read under the table's lock, and the
        // block releases the lock before the next request.
        std::lock_guard guard(table->lock);
        EXPECT_EQ(table->uploads, 0u) << "every reservation was given back";
    }
    // Cancelling the first makes room, and its file goes with it.
    auto cancelled = client.Delete(("/api/import/pdf/sessions/" + entry->sid).c_str());
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 204);
    EXPECT_FALSE(std::filesystem::exists(entry->path));
    // Cancelling an unknown session succeeds too, so a client may repeat a cancellation.
    EXPECT_EQ(client.Delete("/api/import/pdf/sessions/unknown")->status, 204);
    EXPECT_EQ(upload(pdf, "application/pdf")->status, 201);
    server.stop();
    serving.join();
    // Two uploads are still held, the one that filled the table and the one after the
    // cancellation; they are removed once the serving thread has ended.
    for (const auto& sid : table->ids()) table->remove(sid);
}

// Names match whole and in any letter case, blanks and tabs around a value are dropped, and
// percent escapes stay untouched, which leaves the single decoding to the caller. A last line
// without its line break still counts.
TEST(RawHeaders, ValuesAsSentInOrder) {
    const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nx-filename:\t 100%2525.pdf \r\nOther: 1\r\nX-FILENAME: b.pdf\r\n";
    EXPECT_EQ(importhost::header_values(head, "X-Filename"), (std::vector<std::string>{"100%2525.pdf", "b.pdf"}));
    EXPECT_TRUE(importhost::header_values(head, "Filename").empty());
    EXPECT_TRUE(importhost::header_values("X-Filename: a.pdf\r\n", "X-Filename").empty()) << "the first line is the request's";
    EXPECT_EQ(importhost::header_values("GET / HTTP/1.1\r\nX-Filename: cut", "X-Filename"), (std::vector<std::string>{"cut"}));
}

}  // namespace
