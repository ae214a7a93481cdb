// The live backend client against a scripted loopback backend: base
// addresses, the request step, status mapping, retries and the session
// protocol's paths and bodies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>

#include "app/comm/live_backend_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::comm {
namespace {

using utils::Json;

// One recorded request, copied out of the server's own objects so that a test can read it after
// the handler has returned. An absent header and an empty one both read as "" through header();
// tests that must tell them apart count the entries in headers instead.
struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The tests fill this by position, as in {200, "{}", {}, 2500}, so the order of the fields
// matters.
struct Answer {
    int status = 200;
    std::string body = "{}";
    httplib::Headers headers;
    int delay_ms = 0;
};

// Answers from a queue per path (the last one repeats), else the default.
struct LiveBackend {
    tarvo::testing::ScriptedHttpServer http;
    std::mutex mutex;
    std::vector<Seen> seen;
    std::map<std::string, std::deque<Answer>> answers;
    // Tests assign this directly between requests, so change it only while no request is under
    // way.
    Answer fallback;

    LiveBackend() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                // The lock covers recording and choosing the answer, and is released before the
                // delay. A test can therefore call count() while a slow answer is still sleeping,
                // and the slow request is already in the list by then.
                std::lock_guard lock(mutex);
                // The raw target is stored, so percent escapes such as i%2F1 stay visible to the
                // tests, while the answer is looked up by req.path.
                seen.push_back({req.method, req.target, req.body, req.headers});
                auto it = answers.find(req.path);
                if (it != answers.end() && !it->second.empty()) {
                    answer = it->second.front();
                    // The last answer stays in the queue. A queue of {500} serves 500 to every
                    // attempt, and {503, 200} serves 503 once and 200 from then on.
                    if (it->second.size() > 1) it->second.pop_front();
                } else {
                    answer = fallback;
                }
            }
            if (answer.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
            res.status = answer.status;
            for (const auto& [name, value] : answer.headers) res.set_header(name, value);
            // With an empty body no content is set at all, which is how the tests produce a reply
            // with nothing to decode.
            if (!answer.body.empty()) res.set_content(answer.body, "application/json");
        };
        http.server().Get(".*", handler);
        http.server().Post(".*", handler);
        http.start();
    }
    // Replaces the whole queue for the path, so answers left over from an earlier step cannot leak
    // into the next one.
    void script(const std::string& path, std::deque<Answer> queue) {
        std::lock_guard lock(mutex);
        answers[path] = std::move(queue);
    }
    QString base() const { return http.url(QStringLiteral("/api/live")); }
    // Returns a copy taken under the lock, because handler threads may append to the list while
    // the caller reads it.
    std::vector<Seen> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    size_t count() { return requests().size(); }
    Seen last() {
        std::lock_guard lock(mutex);
        return seen.empty() ? Seen{} : seen.back();
    }
};

// A loopback port nobody listens on: bound once, then closed.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the system to pick a free one when binding; getsockname then reads back
    // which one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket address holds the port in network byte order, and the URL needs it in host order.
    return ntohs(address.sin_port);
}

Json body_of(const Seen& request) { return Json::parse(request.body); }

// Whitespace is removed inside the address as well as around it, and trailing slashes are reduced
// to exactly one, which lets request paths be appended directly.
TEST(LiveBackendClient, BaseAddressNormalisation) {
    EXPECT_EQ(LiveBackendClient::_normalize_base_url(QStringLiteral("  https://h.example/ api/live// ")),
              QStringLiteral("https://h.example/api/live/"));
    const struct {
        const char* value;
        const char* message;
    } refused[] = {{"   ", "base_url is empty"},
                   {"HTTPS://h/api", "base_url must start with http:// or https://"},
                   {"ftp://h/api", "base_url must start with http:// or https://"}};
    for (const auto& r : refused) {
        try {
            LiveBackendClient::_normalize_base_url(QString::fromLatin1(r.value));
            // Reached only when the call did not throw, which would otherwise pass unnoticed.
            ADD_FAILURE() << r.value;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), r.message);
        }
    }
    EXPECT_EQ(LiveBackendClient().base_url(), QString::fromLatin1(DEFAULT_LIVE_BACKEND_BASE_URL) + QLatin1Char('/'));
}

TEST(LiveBackendClient, RequestHeadersAndPaths) {
    LiveBackend backend;
    LiveBackendClient client(backend.base(), nullptr, LiveTimeout(2.0, 5.0));
    // Extra leading slashes on the path are dropped before it is joined to the base, giving
    // /api/live/healthz. The empty token means no Authorization header is sent.
    client._request("GET", QStringLiteral("///healthz"), QString());
    const Seen seen = backend.last();
    EXPECT_EQ(seen.path, "/api/live/healthz");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_NE(seen.header("User-Agent").find(") LiveBackendClient"), std::string::npos);
    EXPECT_FALSE(seen.header("X-Tarvo-Version").empty());
    // Counted, since header() would return "" for a header sent with an empty value too.
    EXPECT_EQ(seen.headers.count("Authorization"), 0u);
    client._request("GET", QStringLiteral("/readyz"), QStringLiteral("tok"));
    EXPECT_EQ(backend.last().header("Authorization"), "Bearer tok");
    // The new base replaces the old one whole, its /api/live path included, and the same client
    // uses it from the next request on.
    client.update_base_url(backend.http.url(QStringLiteral("/other")));
    client.healthz();
    EXPECT_EQ(backend.last().path, "/other/healthz");
}

// Message and code are read separately. For the message, "detail" comes before the error object,
// whose own message comes before its code; a plain text body is trimmed and used as it is. The
// code comes from the top level or from the error object, so the first case takes its message from
// "detail" and still reports code "C".
TEST(LiveBackendClient, StatusMapping) {
    LiveBackend backend;
    LiveBackendClient client(backend.base(), nullptr, LiveTimeout(), false);
    struct Case {
        const char* name;
        Answer answer;
        int status;
        const char* type;
        QString message;
        // No value means the body carried no code. An empty code in the body still counts as
        // present and yields an empty string.
        std::optional<QString> code;
    } cases[] = {
        {"detail wins", {401, R"({"detail":"expired token","error":{"message":"m"},"code":"C"})"}, 401, "auth",
         QStringLiteral("expired token"), QStringLiteral("C")},
        {"error object code only", {409, R"({"error":{"code":"STALE_REVISION"}})"}, 409, "conflict",
         QStringLiteral("STALE_REVISION"), QStringLiteral("STALE_REVISION")},
        {"gone with end reason", {410, R"({"error":{"code":"LIVE_SESSION_ENDED","message":"ended"}})"}, 410, "gone",
         QStringLiteral("ended"), QStringLiteral("LIVE_SESSION_ENDED")},
        {"error text", {403, R"({"error":"nope"})"}, 403, "permission", QStringLiteral("nope"), std::nullopt},
        {"empty code, no message", {400, R"({"code":"","detail":""})"}, 400, "http", QString(), QString()},
        {"code with message", {418, R"({"code":"X","message":"teapot"})"}, 418, "http", QStringLiteral("teapot"),
         QStringLiteral("X")},
        {"plain text body", {404, "  not here \n"}, 404, "http", QStringLiteral("not here"), std::nullopt},
    };
    for (const Case& c : cases) {
        backend.script("/api/live/x", {c.answer});
        try {
            // The last argument demands a JSON answer, yet the 404 with a plain text body must
            // still surface as an HTTP error: the status is judged before the body's form.
            client._request("POST", QStringLiteral("/x"), std::nullopt, Json::object(), true);
            ADD_FAILURE() << c.name;
        } catch (const LiveBackendHTTPError& error) {
            EXPECT_EQ(error.status_code(), c.status) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.code(), c.code) << c.name;
            // The error is caught by its base type, so the casts recover which subclass was
            // thrown. "http" is what remains when none matches, as for 400, 404 and 418.
            const std::string type = dynamic_cast<const LiveBackendAuthError*>(&error)         ? "auth"
                                     : dynamic_cast<const LiveBackendConflictError*>(&error)   ? "conflict"
                                     : dynamic_cast<const LiveBackendGoneError*>(&error)       ? "gone"
                                     : dynamic_cast<const LiveBackendPermissionError*>(&error) ? "permission"
                                     : dynamic_cast<const LiveBackendRateLimitError*>(&error)  ? "rate"
                                                                                               : "http";
            EXPECT_EQ(type, c.type) << c.name;
            // The brackets and the space are kept even when the message is empty, so the 400 case
            // reads "[400] " with a trailing space.
            EXPECT_EQ(std::string(error.what()), "[" + std::to_string(c.status) + "] " + c.message.toStdString()) << c.name;
        }
    }
}

TEST(LiveBackendClient, GetIsRetriedOnServerErrorsThenFails) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    // A single queued answer repeats, so all the attempts meet the same 500.
    backend.script("/api/live/healthz", {{500, "  broken  "}});
    const auto start = std::chrono::steady_clock::now();
    try {
        client.healthz();
        ADD_FAILURE() << "no error";
    } catch (const LiveBackendHTTPError& error) {
        EXPECT_EQ(error.status_code(), 500);
        EXPECT_EQ(error.message(), QStringLiteral("broken"));
        // The payload is optional, and the test must stop here if it is absent, before it is
        // dereferenced. A body that is not JSON is kept as a JSON string with its spaces, while
        // the message is trimmed.
        ASSERT_TRUE(error.payload());
        EXPECT_EQ(*error.payload(), Json("  broken  "));
    }
    // One first attempt and two retries.
    EXPECT_EQ(backend.count(), 3u);
    // No wait before the first retry, half a second before the second.
    const auto waits = client.session()->adapter_for("http://x")->waits_for_tests();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_DOUBLE_EQ(waits[0], 0.0);
    EXPECT_DOUBLE_EQ(waits[1], 0.5);
    // The limit sits 50 ms below the expected half second, to leave room for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST(LiveBackendClient, RetryAfterIsHonouredAndRecoveryReturnsTheAnswer) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    // The 503 asks for a wait of one second. That wait takes the place of the zero wait normally
    // used before the first retry, which is why the elapsed time is checked against 950 ms.
    backend.script("/api/live/readyz", {{503, "{}", {{"Retry-After", "1"}}}, {200, R"({"ready":true})"}});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readyz(), Json({{"ready", true}}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(backend.count(), 2u);
    // 413 is retried only with a Retry-After.
    backend.script("/api/live/big", {{413, "{}"}, {200, "{}"}});
    // A retry here would have met the queued 200 and returned normally, so the exception itself
    // shows that none was made. The count then rises by one only, from 2 to 3.
    EXPECT_THROW(client._request("GET", QStringLiteral("/big")), LiveBackendHTTPError);
    EXPECT_EQ(backend.count(), 3u);
    // Zero is a valid Retry-After: the request is repeated without delay and the caller sees only
    // the second answer.
    backend.script("/api/live/big2", {{413, "{}", {{"Retry-After", "0"}}}, {200, R"({"ok":1})"}});
    EXPECT_EQ(client._request("GET", QStringLiteral("/big2")), Json({{"ok", 1}}));
    // An unusable Retry-After fails the request as a transport failure.
    backend.script("/api/live/bad", {{503, "{}", {{"Retry-After", "soon"}}}});
    // The server did answer with 503, but the caller gets the network error and not the HTTP one,
    // so handlers for the two must not assume that a network error means no reply arrived.
    EXPECT_THROW(client._request("GET", QStringLiteral("/bad")), LiveBackendNetworkError);
}

// With POST retries off, a request that may have reached the backend is sent once, whether it then
// times out or gets a 500. A refused connection delivered nothing, so repeating it cannot run the
// operation twice, and it is still retried.
TEST(LiveBackendClient, PostRetriesOffStillRetriesRefusedConnections) {
    LiveBackend backend;
    LiveBackendClient no_post_retry(backend.base(), nullptr, LiveTimeout(2.0, 1.0), false);
    // The delay of 2500 ms outlasts both values in the client's LiveTimeout(2.0, 1.0), so the call
    // gives up before the answer comes.
    backend.script("/api/live/slow", {{200, "{}", {}, 2500}});
    const size_t before = backend.count();
    EXPECT_THROW(no_post_retry._request("POST", QStringLiteral("/slow"), std::nullopt, Json::object()),
                 LiveBackendNetworkError);
    // Exactly one request is recorded although the call failed: the timeout led to no second
    // attempt.
    EXPECT_EQ(backend.count(), before + 1);
    backend.script("/api/live/fail", {{500, "{}"}});
    EXPECT_THROW(no_post_retry._request("POST", QStringLiteral("/fail"), std::nullopt, Json::object()),
                 LiveBackendHTTPError);
    EXPECT_EQ(backend.count(), before + 2);

    const int port = closed_port();
    LiveBackendClient refused(QStringLiteral("http://127.0.0.1:%1/api/live").arg(port), nullptr, LiveTimeout(), false);
    // The capture has to exist before the call below, since it is this call's log output that is
    // checked.
    tarvo::testing::LogCapture log;
    EXPECT_THROW(refused._request("POST", QStringLiteral("/x"), QStringLiteral("tok-secret"), Json::object()),
                 LiveBackendNetworkError);
    // Two waits mean three connection attempts. They are read from the adapter because no server
    // was there to count them.
    EXPECT_EQ(refused.session()->adapter_for("http://x")->waits_for_tests().size(), 2u);
    // The failure is logged once for the whole request and not once per attempt.
    EXPECT_EQ(log.count_containing(QStringLiteral("LiveBackend POST /x failed: ")), 1);
    // The bearer token was passed in the call, and it must not reach the log through the error
    // text or the request details.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("tok-secret")));
}

TEST(LiveBackendClient, DecodingRules) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    backend.script("/api/live/empty", {{200, ""}});
    backend.script("/api/live/null", {{200, "null"}});
    backend.script("/api/live/text", {{200, "<html>"}});
    try {
        // The final true makes a JSON answer mandatory. Without it, as further down, an empty body
        // becomes a null value and an undecodable one comes back as a JSON string.
        client._request("GET", QStringLiteral("/empty"), std::nullopt, std::nullopt, true);
        ADD_FAILURE();
    } catch (const LiveBackendPayloadError& error) {
        EXPECT_STREQ(error.what(), "Empty JSON response from /empty");
    }
    // A literal null is valid JSON, but under the mandatory rule it is refused just like an empty
    // body.
    EXPECT_THROW(client._request("GET", QStringLiteral("/null"), std::nullopt, std::nullopt, true), LiveBackendPayloadError);
    EXPECT_TRUE(client._request("GET", QStringLiteral("/empty")).is_null());
    try {
        client._request("GET", QStringLiteral("/text"), std::nullopt, std::nullopt, true);
        ADD_FAILURE();
    } catch (const LiveBackendPayloadError& error) {
        EXPECT_STREQ(error.what(), "Cannot decode JSON from /text");
    }
    EXPECT_EQ(client._request("GET", QStringLiteral("/text")), Json("<html>"));
    // A body that is not strict JSON is a transport failure; nothing is sent.
    const size_t before = backend.count();
    // NaN has no JSON form, so the body is refused while it is being encoded, before a connection
    // is used. Callers see the same error type as for a failed connection.
    EXPECT_THROW(client._request("POST", QStringLiteral("/x"), std::nullopt, Json{{"v", std::nan("")}}),
                 LiveBackendNetworkError);
    EXPECT_EQ(backend.count(), before);
}

// A client closes only a session it created itself. One handed in belongs to the caller and stays
// open through close() and through the client's destruction at the end of the inner block. Calling
// close() twice is allowed in both cases.
TEST(LiveBackendClient, ClosingAnOutsideSessionLeavesItOpen) {
    auto session = LiveBackendClient::_create_session(false);
    {
        LiveBackendClient client(QStringLiteral("http://127.0.0.1:1/"), session);
        client.close();
        client.close();
    }
    EXPECT_FALSE(session->closed());
    LiveBackendClient owner(QStringLiteral("http://127.0.0.1:1/"));
    owner.close();
    owner.close();
    EXPECT_TRUE(owner.session()->closed());
}

TEST(LiveBackendProtocol, Capabilities) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    // "live" appears twice because the base address already ends in /api/live and the protocol's
    // own path begins with /live/v2.
    const std::string path = "/api/live/live/v2/capabilities";
    // A 404 on the capabilities path is reported as a protocol error, with the HTTP error kept as
    // its cause for callers that need the status.
    backend.script(path, {{404, "{}"}});
    try {
        client.start_capabilities(QStringLiteral("live"));
        ADD_FAILURE();
    } catch (const LiveBackendProtocolError& error) {
        EXPECT_NE(std::string(error.what()).find("/live/v2/capabilities"), std::string::npos);
        ASSERT_TRUE(error.cause());
        EXPECT_THROW(std::rethrow_exception(error.cause()), LiveBackendHTTPError);
    }
    backend.script(path, {{401, "{}"}});
    // A 401 is not turned into a protocol error: the caller must be able to tell a rejected token
    // from a server that lacks the protocol.
    EXPECT_THROW(client.start_capabilities(QStringLiteral("live")), LiveBackendAuthError);
    // An older protocol name, a missing one and a body that is not an object all end in the same
    // message. A matching end_protocol in the first body does not make up for the wrong start
    // protocol.
    for (const char* body : {R"({"protocol":"durable-start-v1","end_protocol":"durable-end-v2"})", R"({"end_protocol":"x"})", "[1]"}) {
        backend.script(path, {{200, body}});
        try {
            client.start_capabilities(QStringLiteral("live"));
            ADD_FAILURE() << body;
        } catch (const LiveBackendProtocolError& error) {
            EXPECT_STREQ(error.what(), "联机服务不支持 durable-start-v2，请更新后端服务后重新开启联机。");
        }
    }
    backend.script(path, {{200, R"({"protocol":"durable-start-v2"})"}});
    // Five requests so far: the 404, the 401 and the three unsuitable bodies.
    EXPECT_EQ(backend.count(), 5u);
    Json record = {{"intent_id", "i1"}, {"entry_code", "E1"}, {"owner_id", "u1"}, {"live_origin", "https://l"},
                   {"parameters", Json::object()}};
    try {
        // Ending an intent asks for the capabilities first. The server now offers the start
        // protocol but names no end_protocol, so the call stops there and the count rises only
        // from 5 to 6, by the capabilities request itself.
        client.end_start_intent(record, QStringLiteral("live"));
        ADD_FAILURE();
    } catch (const LiveBackendPayloadError& error) {
        EXPECT_STREQ(error.what(), "Server does not support durable end recovery");
    }
    EXPECT_EQ(backend.count(), 6u);
    EXPECT_EQ(backend.last().header("Authorization"), "Bearer live");
}

TEST(LiveBackendProtocol, StartIntents) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    // The slash in the id has to be escaped as i%2F1, or it would split into two path segments.
    // The stale entry_code and the old device_id inside the parameters are there to be overridden.
    Json record = {{"intent_id", "i/1"}, {"entry_code", "E1"}, {"owner_id", "u1"}, {"live_origin", "https://l"},
                   {"parameters", {{"mode", "auto"}, {"entry_code", "stale"}, {"device_id", "old"}}}};
    backend.fallback = {200, "[1,2]"};
    EXPECT_EQ(client.register_start_intent(record, QStringLiteral("live"), QStringLiteral("dev")), Json::array({1, 2}));
    EXPECT_EQ(backend.last().path, "/api/live/live/v2/start-intents/i%2F1");
    // The body starts from the parameters; the record's entry_code and the device_id passed in
    // replace the old values in place, and the two origin fields follow. The text is compared
    // whole, so the key order counts too.
    EXPECT_EQ(backend.last().body,
              R"({"mode":"auto","entry_code":"E1","device_id":"dev","original_user_id":"u1","service_origin":"https://l"})");
    // An empty token sends the request without an Authorization header.
    client.cancel_start_intent(record, QString());
    EXPECT_EQ(backend.last().path, "/api/live/live/v2/start-intents/i%2F1/cancel");
    EXPECT_EQ(backend.last().body, R"({"entry_code":"E1"})");
    EXPECT_EQ(backend.last().headers.count("Authorization"), 0u);
    client.recover_start_intent(QStringLiteral("i1"), QStringLiteral("live"));
    EXPECT_EQ(backend.last().method, "GET");
    Json lacking = record;
    lacking.erase("owner_id");
    const size_t before = backend.count();
    // A record without owner_id is refused before anything is sent, so the backend never sees a
    // half-filled intent.
    EXPECT_THROW(client.register_start_intent(lacking, QStringLiteral("live"), QStringLiteral("dev")), std::invalid_argument);
    EXPECT_EQ(backend.count(), before);

    // Both protocols are offered now, so the call goes on from the capabilities request to the end
    // request. The first is answered from this queue and the second from the fallback, which is
    // why the last path is the end one.
    backend.script("/api/live/live/v2/capabilities", {{200, R"({"protocol":"durable-start-v2","end_protocol":"durable-end-v2"})"}});
    backend.fallback = {200, R"({"state":"ended"})"};
    EXPECT_EQ(client.end_start_intent(record, QStringLiteral("live")), Json({{"state", "ended"}}));
    EXPECT_EQ(backend.last().path, "/api/live/live/v2/start-intents/i%2F1/end");
}

TEST(LiveBackendProtocol, StartSession) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    LiveBackendClient::StartSessionArgs args;
    args.entry_code = QStringLiteral("   ");
    args.device_id = QStringLiteral("d");
    args.live_access_token = QStringLiteral("t");
    try {
        client.start_session(args);
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "entry_code is empty");
    }
    EXPECT_EQ(backend.count(), 0u);

    backend.fallback = {200, R"({"live_session_id":"s1","entry_code":"E1","controller_token":"c","session_nonce":"n"})"};
    args.entry_code = QStringLiteral(" E1 ");
    // An empty session type and an unset one differ: empty is sent as "production", while unset
    // leaves the key out, as checked further down. An empty mode becomes "manual", and an empty
    // display_config is omitted.
    args.session_type = QString();
    args.display_config = Json::object();
    args.mode = QString();
    const StartLiveSessionResult result = client.start_session(args);
    EXPECT_EQ(result.controller_token, QStringLiteral("c"));
    EXPECT_EQ(backend.last().path, "/api/live/live/channels/E1/sessions/start");
    EXPECT_EQ(backend.last().body,
              R"({"device_id":"d","current_script_snapshot":{},"mode":"manual","replace_existing":true,"session_type":"production"})");
    args.session_type.reset();
    // From here the same args carry non-empty values: the claim mode is trimmed before sending,
    // and a display_config with content is included.
    args.ticket_claim_mode = QStringLiteral(" claim ");
    args.display_config = Json{{"k", 1}};
    client.start_session(args);
    EXPECT_EQ(body_of(backend.last()).contains("session_type"), false);
    EXPECT_EQ(body_of(backend.last())["ticket_claim_mode"], "claim");
    EXPECT_EQ(body_of(backend.last())["display_config"], Json({{"k", 1}}));

    // The array is valid JSON and passes decoding; it is the step that builds the result record
    // that requires an object.
    backend.fallback = {200, "[1]"};
    try {
        client.start_session(args);
        ADD_FAILURE();
    } catch (const LiveBackendPayloadError& error) {
        EXPECT_STREQ(error.what(), "start_session response is not a JSON object");
    }
}

TEST(LiveBackendProtocol, DisplayStatePush) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    backend.fallback = {200, R"({"accepted_revision":4})"};
    // The same args are reused through the whole test, so each later step inherits what earlier
    // ones set and changes only the fields it is about.
    LiveBackendClient::PushArgs args;
    args.live_session_id = QStringLiteral("s1");
    args.controller_token = QStringLiteral("ctl");
    args.revision = 4;
    args.cue_id = QStringLiteral(" c7 ");
    args.cue_index = 7;
    args.display_texts = Json::object();
    args.display_texts[" "] = 5;  // a blank code is skipped unexamined
    args.display_texts["zh"] = "  你好 ";
    // An empty text is a value in its own right: it stays in display_texts and gets its own entry
    // in states.
    args.display_texts["en"] = "";
    // A blank colour counts as not given, so no colour appears in the cue_meta checked below.
    args.text_color = QStringLiteral("   ");
    const PushDisplayStateResult result = client.push_display_state(args);
    EXPECT_EQ(result.accepted_revision, 4);
    const Json body = body_of(backend.last());
    EXPECT_EQ(backend.last().path, "/api/live/live/sessions/s1/display-state");
    EXPECT_EQ(backend.last().header("Authorization"), "Bearer ctl");
    EXPECT_EQ(body["display_texts"].dump(), R"({"zh":"你好","en":""})");
    EXPECT_EQ(body["states"].dump(),
              R"([{"lang":"zh","cue_text":"你好","cue_meta":{"cue_id":"c7","cue_index":7}},{"lang":"en","cue_text":"","cue_meta":{"cue_id":"c7","cue_index":7}}])");
    // No client time was set, so the client fills in its own clock. The bound also catches a wrong
    // unit, since a time in seconds would be about a thousand times too small.
    EXPECT_GT(body["client_time_ms"].get<std::int64_t>(), 1600000000000);
    EXPECT_FALSE(body.contains("display_state_mode"));

    // With a materialized state, the states list is built from it alone: "fr" with its own meta,
    // and neither the cue id nor the zh and en texts. The display_texts field is still sent as
    // before, and the mode marker is added.
    args.materialized_state = Json{{"states", {{"fr", {{"text", "salut"}, {"meta", {{"color", "#fff"}}}}}}}};
    args.client_time_ms = 123;
    client.push_display_state(args);
    const Json materialized = body_of(backend.last());
    EXPECT_EQ(materialized["display_state_mode"], "materialized-full-state-v1");
    EXPECT_EQ(materialized["states"].dump(), R"([{"lang":"fr","cue_text":"salut","cue_meta":{"color":"#fff"}}])");
    EXPECT_EQ(materialized["display_texts"].dump(), R"({"zh":"你好","en":""})");
    EXPECT_EQ(materialized["client_time_ms"], 123);

    const size_t before = backend.count();
    // An entry with a text but no meta is refused, not completed with a default.
    args.materialized_state = Json{{"states", {{"fr", {{"text", "x"}}}}}};
    EXPECT_THROW(client.push_display_state(args), std::invalid_argument);
    // The materialized state is cleared so that the next two refusals come from display_texts.
    args.materialized_state.reset();
    args.display_texts = Json{{"  ", "x"}};
    try {
        client.push_display_state(args);
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "display_texts must contain at least one language");
    }
    // Null is not taken as empty text; only a real string is accepted for a language that is not
    // blank.
    args.display_texts = Json{{"zh", nullptr}};
    try {
        client.push_display_state(args);
        ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "display text must be a concrete string");
    }
    // The three refusals all happened before sending.
    EXPECT_EQ(backend.count(), before);
}

TEST(LiveBackendProtocol, SessionEnds) {
    LiveBackend backend;
    LiveBackendClient client(backend.base());
    backend.fallback = {200, R"({"live_session_id":"s1","ended_at_ms":99})"};
    // The id is trimmed before it goes into the path, and an empty reason is replaced by
    // "operator_ended". The reply has no server_time_ms, so the result takes its 99 from
    // ended_at_ms.
    const EndLiveSessionResult ended = client.end_session(QStringLiteral(" s1 "), QStringLiteral("ctl"), QString());
    EXPECT_EQ(ended.server_time_ms, 99);
    EXPECT_EQ(backend.last().path, "/api/live/live/sessions/s1/end");
    EXPECT_EQ(body_of(backend.last())["reason"], "operator_ended");
    EXPECT_TRUE(body_of(backend.last())["client_time_ms"].is_number_integer());
    // This variant sends the reason exactly as given, even when empty, and adds no client time.
    client.end_session_v2(QStringLiteral("s1"), QStringLiteral("ctl"), QString());
    EXPECT_EQ(backend.last().path, "/api/live/live/v2/sessions/s1/end");
    EXPECT_EQ(backend.last().body, R"({"reason":""})");
    backend.fallback = {200, "[1]"};
    // Any JSON is handed back as it is here, whereas end_session below refuses the same array
    // because it has to build a record from it.
    EXPECT_EQ(client.end_session_v2(QStringLiteral("s1"), QStringLiteral("ctl"), QStringLiteral("r")), Json::array({1}));
    try {
        client.end_session(QStringLiteral("s1"), QStringLiteral("ctl"));
        ADD_FAILURE();
    } catch (const LiveBackendPayloadError& error) {
        EXPECT_STREQ(error.what(), "end response is not a JSON object");
    }
    // A blank controller token is refused as an argument error.
    EXPECT_THROW(client.end_session(QStringLiteral("s1"), QStringLiteral(" ")), std::invalid_argument);
}

}  // namespace
}  // namespace tarvo::comm
