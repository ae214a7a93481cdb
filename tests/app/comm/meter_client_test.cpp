// The metering client against a scripted loopback server: the base address
// rules, the request it sends, and how each kind of answer becomes a typed
// error or the answer object.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "app/comm/meter_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::comm {
namespace {

using utils::Json;

// The tests change status and body between calls, and the next request is answered from the new
// values. The handlers run off the test's thread, and the tests read what they recorded after the
// client call has returned.
struct MeterServer {
    testing::ScriptedHttpServer http;
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::atomic<int> hits{0};
    std::atomic<int> redirect_hits{0};
    httplib::Headers last_headers;
    std::string last_target;

    // Both handlers capture this and read the fields at request time, so the object must stay in
    // place while the server runs. The routes are registered before start().
    MeterServer() {
        http.server().Get("/api/usage/me/beta-quota", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            last_headers = req.headers;
            last_target = req.target;
            res.status = status;
            // Points a 302 at the second route, so a client that follows redirects would raise
            // redirect_hits and be noticed.
            if (status == 302) res.set_header("Location", "/elsewhere");
            if (!body.empty()) res.set_content(body, content_type.c_str());
        });
        // The body here differs from the scripted ones, so a followed redirect would also show up
        // as a wrong answer object.
        http.server().Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            ++redirect_hits;
            res.set_content(R"({"followed":true})", "application/json");
        });
        http.start();
    }
    std::string base() const { return http.url(QStringLiteral("/api/usage")).toStdString(); }
    std::string header(const char* name) const {
        auto it = last_headers.find(name);
        return it == last_headers.end() ? std::string("<none>") : it->second;
    }
};

// A session that records what it was asked and answers from a script.
struct FakeSession : MeterSession {
    // Returned for each request whatever its URL, so a test sets it before calling the client.
    Answer answer;
    // Stays false unless the client calls close() on the session, which is how the ownership test
    // sees who closed it.
    bool closed = false;
    std::string last_url;
    Answer get(const std::string& url, const side_lane_http::Headers&, std::pair<double, double>) override {
        last_url = url;
        return answer;
    }
    void close() override { closed = true; }
};

// A loopback port that nothing listens on: bound once, then released.
int unused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed struct leaves the port at 0, which asks the system to pick a free one;
    // getsockname() then reads back which port that was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Has to hold the buffer size before getsockname() runs, because the call reads it as a limit
    // and then overwrites it.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(MeterClient, BaseAddressIsTrimmedAndEndsInOneSlash) {
    struct Row {
        const char* input;
        const char* stored;  // nullptr: refused
    } rows[] = {
        {"  https://meter.example/api/usage///  ", "https://meter.example/api/usage/"},
        {"https://meter.example/api/usage/", "https://meter.example/api/usage/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"HTTPS://meter.example", nullptr},
        {"   ", nullptr},
        {"", nullptr},
        {"meter.example/api", nullptr},
    };
    auto session = std::make_shared<FakeSession>();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        if (row.stored) {
            MeterClient client(row.input, session);
            EXPECT_EQ(client.base_url(), row.stored);
        } else {
            // The refusal must come from the constructor itself. Blank input gets no message of
            // its own: it fails the same scheme check as an address without a scheme.
            try {
                MeterClient client(row.input, session);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "meter base_url must start with http:// or https://");
            }
        }
    }
}

TEST(MeterClient, SendsTrimmedBearerTokenAndOnlyItsOwnHeaders) {
    MeterServer server;
    MeterClient client(server.base());
    const Json answer = client.get_beta_quota("  tok-1  ");
    EXPECT_EQ(answer, Json::object());
    EXPECT_EQ(server.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(server.header("Accept"), "application/json");
    EXPECT_EQ(server.header("User-Agent"), "Tarvo-Desktop/1.0 MeterClient");
    // The account backend client does send this header; the metering client must not.
    EXPECT_EQ(server.header("X-Tarvo-Version"), "<none>");
    EXPECT_EQ(server.last_target, "/api/usage/me/beta-quota");
}

TEST(MeterClient, BlankTokenSendsNothing) {
    MeterServer server;
    MeterClient client(server.base());
    // Blanks alone count as empty, so the check has to look at the token after trimming.
    for (const char* token : {"", "   "}) {
        try {
            client.get_beta_quota(token);
            ADD_FAILURE() << "sent";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "access_token is empty");
        }
    }
    EXPECT_EQ(server.hits.load(), 0);
}

TEST(MeterClient, LiveSessionIdIsTheOnlyQueryParameterAndNotTrimmed) {
    MeterServer server;
    MeterClient client(server.base());
    client.get_beta_quota("t", std::nullopt);
    EXPECT_EQ(server.last_target, "/api/usage/me/beta-quota");
    client.get_beta_quota("t", std::string());
    EXPECT_EQ(server.last_target, "/api/usage/me/beta-quota");
    // Unlike the token, the id keeps its outer spaces: each becomes %20 and the slash %2F, so "
    // s/1 " arrives as %20s%2F1%20. An absent or empty id adds no query at all.
    client.get_beta_quota("t", std::string(" s/1 "));
    EXPECT_EQ(server.last_target, "/api/usage/me/beta-quota?live_session_id=%20s%2F1%20");
}

TEST(MeterClient, AnswersBecomeTypedErrorsOrTheObject) {
    // An error message comes from the error object if it has a non-empty one, otherwise from the
    // reason phrase; code and message beside a text "error" member are ignored. Code 42 turns into
    // "42", while 0 and "" count as absent. A 302 is no HTTP error here: its body decides, as with
    // a 200.
    struct Row {
        const char* name;
        int status;
        const char* body;
        // expected
        const char* kind;  // "http", "payload", "ok"
        // For "ok" rows this holds the expected answer as dumped JSON; for the others it is the
        // error text.
        const char* message;
        const char* code;  // nullptr: absent
    } rows[] = {
        {"401 with error object", 401, R"({"error":{"code":"INVALID_TOKEN","message":"bad token"}})", "http",
         "bad token", "INVALID_TOKEN"},
        {"503 empty body", 503, "", "http", "Service Unavailable", nullptr},
        {"error member is text", 403, R"({"error":"nope","code":"X","message":"top"})", "http", "Forbidden", nullptr},
        {"numeric code", 429, R"({"error":{"code":42,"message":"slow"}})", "http", "slow", "42"},
        {"zero code and empty message", 500, R"({"error":{"code":0,"message":""}})", "http",
         "Internal Server Error", nullptr},
        {"empty text code", 400, R"({"error":{"code":"","message":null}})", "http", "Bad Request", nullptr},
        {"200 empty body", 200, "", "payload", "beta quota response is not a JSON object", nullptr},
        {"200 not JSON", 200, "{oops", "payload", "beta quota response is not a JSON object", nullptr},
        {"200 array", 200, "[1,2]", "payload", "beta quota response is not a JSON object", nullptr},
        {"200 empty object", 200, "{}", "ok", "{}", nullptr},
        {"302 with object", 302, R"({"moved":1})", "ok", R"({"moved":1})", nullptr},
        {"302 empty body", 302, "", "payload", "beta quota response is not a JSON object", nullptr},
    };
    MeterServer server;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.status = row.status;
        server.body = row.body;
        MeterClient client(server.base());
        try {
            const Json answer = client.get_beta_quota("t");
            // Whichever branch runs compares its own kind with the row, so an answer that ends in
            // the wrong family fails here or in a handler below.
            EXPECT_STREQ(row.kind, "ok");
            EXPECT_EQ(answer.dump(), row.message);
        } catch (const MeterHTTPError& e) {
            EXPECT_STREQ(row.kind, "http");
            EXPECT_EQ(e.status_code(), row.status);
            EXPECT_EQ(e.message(), row.message);
            // Both sides use the same "<absent>" text, so a missing code and an expected missing
            // code compare equal.
            EXPECT_EQ(e.code().value_or("<absent>"), row.code ? row.code : "<absent>");
            EXPECT_EQ(std::string(e.what()), "[" + std::to_string(row.status) + "] " + row.message);
        } catch (const MeterPayloadError& e) {
            EXPECT_STREQ(row.kind, "payload");
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    EXPECT_EQ(server.redirect_hits.load(), 0);
}

TEST(MeterClient, HttpErrorIsCaughtAsBothFamilies) {
    MeterServer server;
    server.status = 401;
    server.body = R"({"error":{"code":"X","message":"m"}})";
    MeterClient client(server.base());
    // Two separate calls are needed because a thrown error enters just one handler of a try block;
    // each call tests one base class.
    bool as_quota = false, as_meter = false;
    try {
        client.get_beta_quota("t");
    } catch (const core::online_service::BetaQuotaHTTPError& e) {
        as_quota = e.status_code() == 401;
    }
    try {
        client.get_beta_quota("t");
    } catch (const MeterError&) {
        as_meter = true;
    }
    EXPECT_TRUE(as_quota);
    EXPECT_TRUE(as_meter);
}

TEST(MeterClient, NoReasonPhraseGivesRequestFailed) {
    auto session = std::make_shared<FakeSession>();
    // Both texts are empty, so neither a body nor a reason phrase can supply the message. The fake
    // session is used since the scripted server's answers do carry a phrase, as the 503 row above
    // shows.
    session->answer = {502, "", ""};
    MeterClient client("https://meter.example/api/usage", session);
    try {
        client.get_beta_quota("t");
        ADD_FAILURE();
    } catch (const MeterHTTPError& e) {
        EXPECT_EQ(e.message(), "Request failed");
        EXPECT_FALSE(e.code().has_value());
    }
    EXPECT_EQ(session->last_url, "https://meter.example/api/usage/me/beta-quota");
}

TEST(MeterClient, RefusedConnectionIsOneNetworkErrorAndOneLogLine) {
    const int port = unused_port();
    // The capture has to exist before the request, or the warning would be missed.
    testing::LogCapture log;
    MeterClient client("http://127.0.0.1:" + std::to_string(port) + "/api/usage");
    try {
        client.get_beta_quota("secret-token");
        ADD_FAILURE();
    } catch (const MeterNetworkError& e) {
        EXPECT_EQ(e.kind(), "ConnectionError");
    }
    EXPECT_EQ(log.count_containing(QStringLiteral("Meter GET /me/beta-quota failed: ConnectionError")), 1);
    // The bearer token must stay out of the log even when the request fails.
    EXPECT_EQ(log.count_containing(QStringLiteral("secret-token")), 0);
}

TEST(MeterClient, ClosesOnlyTheSessionItCreated) {
    auto session = std::make_shared<FakeSession>();
    {
        // The inner scope ends before the check, so neither close(), called twice, nor the
        // destructor may close a session that was passed in.
        MeterClient client("https://meter.example", session);
        EXPECT_FALSE(client.owns_session());
        client.close();
        client.close();
    }
    EXPECT_FALSE(session->closed);

    auto failing = std::make_shared<FakeSession>();
    failing->answer = {500, "x", ""};
    // The client is destroyed while the error unwinds, before the handler is entered, which covers
    // the destructor on the failure path.
    try {
        MeterClient client("https://meter.example", failing);
        client.get_beta_quota("t");
    } catch (const MeterHTTPError&) {
    }
    EXPECT_FALSE(failing->closed);

    MeterClient own("https://meter.example");
    EXPECT_TRUE(own.owns_session());
}

}  // namespace
}  // namespace tarvo::comm
