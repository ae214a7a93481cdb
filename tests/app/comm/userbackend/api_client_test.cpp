// The account backend client against a scripted loopback backend: headers,
// bearer token, error mapping, and the operations' paths and bodies.
#include <QRegularExpression>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "app/comm/userbackend/api_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::comm::userbackend {
namespace {

using utils::Json;

// A copy of one request as the server received it. The path is the raw target, with escapes such
// as %2F intact and any query string included, so tests can check the exact quoting.
struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
    // A missing header and an empty one both give an empty string; use has() where the difference
    // matters.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

// The case tables fill this by position, as in {204, ""}, so the order of the members matters and
// those left out keep their defaults.
struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    httplib::Headers headers;
};

// One scripted account backend: answers by path (the default otherwise)
// and records every request.
struct Backend {
    tarvo::testing::ScriptedHttpServer http;
    // Guards the request list and the answer lookup inside the handler, which runs on a server
    // thread while the test thread reads the list.
    std::mutex mutex;
    std::vector<Seen> seen;
    // Looked up by the request's path without its query, while Seen keeps the full target.
    std::map<std::string, Answer> answers;
    Answer fallback;

    Backend() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // The answer is copied under the lock, so the response below is built after the lock
            // has been released.
            Answer answer;
            {
                std::lock_guard lock(mutex);
                seen.push_back({req.method, req.target, req.body, req.headers});
                auto it = answers.find(req.path);
                answer = it == answers.end() ? fallback : it->second;
            }
            res.status = answer.status;
            // Used for extras such as the Location header of the 302 case.
            for (const auto& [name, value] : answer.headers) res.set_header(name, value);
            if (!answer.body.empty()) res.set_content(answer.body, answer.content_type);
        };
        // The pattern matches every path, so a request to an unexpected address is recorded and
        // gets the default answer instead of a 404.
        http.server().Get(".*", handler);
        http.server().Post(".*", handler);
        http.server().Put(".*", handler);
        http.server().Delete(".*", handler);
        http.start();
    }
    FrontendConfig config() const {
        // Only the callback port is given here; the address and timeout are then replaced so that
        // the client talks to this server.
        FrontendConfig record = FrontendConfig::from_fields(Json{{"wechat_callback_port", 80}});
        record.api_base_url = http.url(QStringLiteral("/api/user"));
        record.request_timeout_seconds = 5.0;
        return record;
    }
    // Returns a copy, so the caller can loop over it without holding the lock.
    std::vector<Seen> requests() {
        std::lock_guard lock(mutex);
        return seen;
    }
    // With no request so far this gives an empty Seen, so a comparison fails plainly instead of
    // reading past an empty list.
    Seen last() {
        std::lock_guard lock(mutex);
        return seen.empty() ? Seen{} : seen.back();
    }
};

// A loopback port nobody listens on: bound once, then closed.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 from the zeroed struct lets the system choose a free port, which getsockname()
    // reports before the socket is closed.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

Json body_of(const Seen& request) { return Json::parse(request.body); }

TEST(ApiClient, AuthenticatedCallWithoutTokenSendsNothing) {
    Backend backend;
    // An absent token and an empty one must be refused alike.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        ApiClient client(backend.config(), token);
        try {
            // The error is made locally but has the shape of a server's 401, so callers can handle
            // both in one place. Its payload is empty because no answer was received.
            client.get_me();
            ADD_FAILURE() << "no error";
        } catch (const AuthRequiredError& error) {
            EXPECT_EQ(error.status_code(), 401);
            EXPECT_EQ(error.code(), QStringLiteral("AUTH_REQUIRED"));
            EXPECT_EQ(error.message(), QStringLiteral("Local access_token is missing."));
            EXPECT_FALSE(error.payload());
            EXPECT_STREQ(error.what(), "[401] AUTH_REQUIRED: Local access_token is missing.");
        }
        EXPECT_THROW(client.logout(), AuthRequiredError);
    }
    // Checked after both tokens and both operations: the refusal has to come before anything is
    // sent.
    EXPECT_TRUE(backend.requests().empty());
}

TEST(ApiClient, HeadersTokenAndRequestIds) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("tok-1"));
    client.get_public_config();  // no bearer required, still sent
    const Seen first = backend.last();
    EXPECT_EQ(first.path, "/api/user/public-config");
    EXPECT_EQ(first.header("Authorization"), "Bearer tok-1");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The
    // version after the slash is left open.
    EXPECT_EQ(first.header("User-Agent").rfind("Tarvo-Desktop/", 0), 0u);
    EXPECT_NE(first.header("User-Agent").find(") UserBackendClient"), std::string::npos);
    EXPECT_FALSE(first.header("X-Tarvo-Version").empty());
    EXPECT_FALSE(first.header("X-Tarvo-Edition").empty());
    // A second call on the same client shows that the request id is made per request and not per
    // client.
    client.get_health();
    const Seen second = backend.last();
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(hex32.match(QString::fromStdString(first.header("X-Request-ID"))).hasMatch());
    EXPECT_TRUE(hex32.match(QString::fromStdString(second.header("X-Request-ID"))).hasMatch());
    EXPECT_NE(first.header("X-Request-ID"), second.header("X-Request-ID"));

    // Dropping the token affects the next call of the same client. The health check needs no
    // token, so it is sent without the header instead of being refused.
    client.set_access_token(std::nullopt);
    client.get_health();
    EXPECT_FALSE(backend.last().has("Authorization"));
}

TEST(ApiClient, SuccessfulAnswers) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("t"));
    struct Case {
        const char* name;
        Answer answer;
        // Json() is a null result and differs from an empty optional: 204 and an empty 200 succeed
        // with null, while an undecodable body must throw.
        std::optional<Json> result;  // none: ApiError expected
    } cases[] = {
        {"204", {204, ""}, Json()},
        {"200 empty", {200, ""}, Json()},
        {"200 list", {200, "[]"}, Json::array()},
        {"200 object", {200, "{\"a\": 1}"}, Json{{"a", 1}}},
        {"200 html", {200, "<html>", "text/html"}, std::nullopt},
    };
    for (const Case& c : cases) {
        backend.answers["/api/user/me"] = c.answer;
        if (c.result) {
            EXPECT_EQ(client.get_me(), *c.result) << c.name;
        } else {
            // Handlers are tried in order, so BackendError stands first: a decode failure reported
            // as one would fail the test instead of passing as a plain ApiError.
            try {
                client.get_me();
                ADD_FAILURE() << c.name;
            } catch (const BackendError&) {
                ADD_FAILURE() << c.name << ": a decode failure is not a backend error";
            } catch (const ApiError& error) {
                EXPECT_STREQ(error.what(), "Cannot decode JSON from /me") << c.name;
            }
        }
    }
}

TEST(ApiClient, ErrorMapping) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("t"));
    // Code and message come from the error object, or from the top level when "error" is not an
    // object; failing that, the message is the reason phrase. The payload is rebuilt from code,
    // message, retryable and notices, so "secret" and "other" in the 409 row are dropped. A body
    // that is no JSON object leaves no payload.
    struct Case {
        const char* name;
        Answer answer;
        int status;
        // Only the 401 row expects the AuthRequiredError type, so callers can tell a rejected
        // token from other failures by type.
        bool auth;
        std::optional<QString> code;
        QString message;
        std::optional<Json> payload;
        // The full text of what(); "unknown" takes the place of a missing code. An empty code
        // counts as missing here, though the payload still holds it as "".
        const char* text;
    } cases[] = {
        {"500 empty body", {500, ""}, 500, false, std::nullopt, QStringLiteral("Internal Server Error"), std::nullopt,
         "[500] unknown: Internal Server Error"},
        {"401 with error object", {401, R"({"error": {"code": "TOKEN_EXPIRED", "message": "expired"}})"}, 401, true,
         QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("expired"),
         Json{{"error", {{"code", "TOKEN_EXPIRED"}, {"message", "expired"}}}}, "[401] TOKEN_EXPIRED: expired"},
        {"409 keeps only known keys",
         {409, R"({"error": {"secret": "x", "notices": {"zh": "n"}, "retryable": true, "message": "M", "code": "C"}, "other": 1})"},
         409, false, QStringLiteral("C"), QStringLiteral("M"),
         Json{{"error", {{"code", "C"}, {"message", "M"}, {"retryable", true}, {"notices", {{"zh", "n"}}}}}}, "[409] C: M"},
        {"400 error member is text", {400, R"({"error": "bad", "code": "TOP", "message": "top message"})"}, 400, false,
         QStringLiteral("TOP"), QStringLiteral("top message"), Json{{"error", {{"code", "TOP"}, {"message", "top message"}}}},
         "[400] TOP: top message"},
        {"empty code", {403, R"({"error": {"code": "", "message": "no"}})"}, 403, false, std::nullopt, QStringLiteral("no"),
         Json{{"error", {{"code", ""}, {"message", "no"}}}}, "[403] unknown: no"},
        {"500 object without members", {500, R"({"detail": "x"})"}, 500, false, std::nullopt,
         QStringLiteral("Internal Server Error"), Json{{"error", Json::object()}}, "[500] unknown: Internal Server Error"},
        {"502 list body", {502, "[1]"}, 502, false, std::nullopt, QStringLiteral("Bad Gateway"), std::nullopt,
         "[502] unknown: Bad Gateway"},
        {"302 is not followed", {302, "", "", {{"Location", "/elsewhere"}}}, 302, false, std::nullopt,
         QStringLiteral("Found"), std::nullopt, "[302] unknown: Found"},
    };
    for (const Case& c : cases) {
        backend.answers["/api/user/me/entitlements"] = c.answer;
        try {
            client.get_entitlements();
            ADD_FAILURE() << c.name;
        } catch (const BackendError& error) {
            EXPECT_EQ(error.status_code(), c.status) << c.name;
            // A pointer cast gives null for another type instead of throwing, so one line checks
            // both the rows that expect the type and those that do not.
            EXPECT_EQ(dynamic_cast<const AuthRequiredError*>(&error) != nullptr, c.auth) << c.name;
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_EQ(error.message(), c.message) << c.name;
            EXPECT_EQ(error.payload().has_value(), c.payload.has_value()) << c.name;
            // Comparing dumped text also checks the key order: the 409 row sends its members
            // shuffled, and they come out as code, message, retryable, notices.
            if (error.payload() && c.payload) { EXPECT_EQ(error.payload()->dump(), c.payload->dump()) << c.name; }
            EXPECT_STREQ(error.what(), c.text) << c.name;
        }
    }
    const auto requests = backend.requests();
    // The catch-all route would have recorded a followed redirect under this path.
    for (const Seen& request : requests) EXPECT_NE(request.path, "/elsewhere");
}

TEST(ApiClient, RefusedConnectionIsANetworkErrorWithOneWarning) {
    const int port = closed_port();
    // Built by hand since there is no Backend to supply an address; the port is one that was just
    // closed.
    FrontendConfig config = FrontendConfig::from_fields(Json{{"wechat_callback_port", 80}});
    config.api_base_url = QStringLiteral("http://127.0.0.1:%1/api/user").arg(port);
    ApiClient client(config, QStringLiteral("secret-token"));
    // Placed before the call so that its warning is caught, and kept until the checks below have
    // read the lines.
    tarvo::testing::LogCapture log;
    try {
        client.get_me();
        ADD_FAILURE() << "no error";
    } catch (const BackendError&) {
        ADD_FAILURE() << "not a backend error";
    } catch (const ApiError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Network error: ", 0), 0u);
        // The underlying transport error stays attached, so a caller can still get at the reason.
        EXPECT_TRUE(error.cause());
    }
    // Exactly one line per failed call, naming the method and the path below the base address.
    EXPECT_EQ(log.count_containing(QStringLiteral("HTTP GET /me failed: ")), 1);
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("secret-token")));
}

TEST(ApiClient, PlainHttpToAnOutsideHostIsRefusedBeforeSending) {
    FrontendConfig config = FrontendConfig::from_fields(Json{{"wechat_callback_port", 80}});
    // The .invalid ending is reserved and never resolves. The check for "non-loopback" in the text
    // therefore tells this refusal from a failed name lookup, which would also be an ApiError.
    config.api_base_url = QStringLiteral("http://example.invalid/api/user");
    ApiClient client(config, QStringLiteral("t"));
    try {
        client.get_me();
        ADD_FAILURE() << "no error";
    } catch (const ApiError& error) {
        EXPECT_NE(std::string(error.what()).find("non-loopback"), std::string::npos) << error.what();
    }
}

TEST(ApiClient, OutsideSessionStaysOpenAfterClose) {
    Backend backend;
    auto session = std::make_shared<HttpSession>();
    session->mount("http://", std::make_shared<SystemTrustAdapter>());
    {
        // The scope ends before the checks, so both close() and the destructor have run by then
        // and neither may close the shared session.
        ApiClient client(backend.config(), QStringLiteral("t"), session);
        client.get_me();
        client.close();
    }
    EXPECT_FALSE(session->closed());
    HttpRequest request;
    request.url = backend.http.url(QStringLiteral("/api/user/healthz")).toStdString();
    // A real request through the session shows that it still works, beyond what its closed flag
    // says.
    EXPECT_EQ(session->send(request).status, 200);
    // The counterpart: a client that made its own session closes it, and later calls fail with
    // ApiError instead of opening a new one.
    ApiClient owner(backend.config(), QStringLiteral("t"));
    owner.close();
    EXPECT_THROW(owner.get_me(), ApiError);
}

TEST(ApiClientOperations, ProfileAndSettings) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("t"));
    // With no field given there is nothing to change, so the call is refused before any request;
    // an empty settings object is treated the same way.
    EXPECT_THROW(client.update_profile(), std::invalid_argument);
    EXPECT_THROW(client.update_account_settings(Json::object()), std::invalid_argument);
    EXPECT_TRUE(backend.requests().empty());
    // An empty avatar address is a value and is sent, which lets a caller clear it; the absent
    // first argument is left out of the body.
    client.update_profile(std::nullopt, QString());
    EXPECT_EQ(backend.last().method, "PUT");
    EXPECT_EQ(backend.last().path, "/api/user/me");
    EXPECT_EQ(backend.last().header("Content-Type"), "application/json");
    EXPECT_EQ(backend.last().body, R"({"avatar_url":""})");
    // Null is sent as a setting's value, not dropped, and the keys keep the order in which the
    // caller gave them.
    client.update_account_settings(Json{{"theme", nullptr}, {"lang", "fr"}});
    EXPECT_EQ(backend.last().body, R"({"theme":null,"lang":"fr"})");
    // Not-a-number is refused, not sent as null.
    const size_t before = backend.requests().size();
    EXPECT_THROW(client.update_account_settings(Json{{"volume", std::nan("")}}), std::invalid_argument);
    EXPECT_EQ(backend.requests().size(), before);
}

TEST(ApiClientOperations, LiveChannelBodies) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("t"));
    ApiClient::LiveChannelArgs blank;
    // Blanks alone count as no device id, so the check works on the trimmed text.
    blank.device_id = QStringLiteral("   ");
    EXPECT_THROW(client.ensure_live_channel(blank), std::invalid_argument);
    EXPECT_TRUE(backend.requests().empty());

    // With " en ", "" and "fr" and no default, the list becomes en, fr and its first entry is the
    // default. With no list, zh-CN is used, and a default of "en" missing from it goes in front:
    // en, zh-CN. Repeated entries are kept.
    struct Case {
        const char* name;
        std::optional<QStringList> languages;
        std::optional<QString> default_language;
        QString expected_default;
        QStringList expected_list;
    } cases[] = {
        {"trimmed, blanks dropped", QStringList{QStringLiteral(" en "), QString(), QStringLiteral("fr")}, std::nullopt,
         QStringLiteral("en"), {QStringLiteral("en"), QStringLiteral("fr")}},
        {"default put in front", std::nullopt, QStringLiteral("en"), QStringLiteral("en"),
         {QStringLiteral("en"), QStringLiteral("zh-CN")}},
        {"nothing given", std::nullopt, std::nullopt, QStringLiteral("zh-CN"), {QStringLiteral("zh-CN")}},
        {"duplicates kept", QStringList{QStringLiteral("fr"), QStringLiteral("fr")}, QStringLiteral("fr"),
         QStringLiteral("fr"), {QStringLiteral("fr"), QStringLiteral("fr")}},
    };
    for (const Case& c : cases) {
        ApiClient::LiveChannelArgs args;
        args.device_id = QStringLiteral(" dev-1 ");
        args.available_languages = c.languages;
        args.default_language = c.default_language;
        client.ensure_live_channel(args);
        // Both fields are read from the body that was sent, so the check covers what the server
        // receives.
        const Json body = body_of(backend.last());
        EXPECT_EQ(body["channel_hint"]["default_language"], c.expected_default.toStdString()) << c.name;
        EXPECT_EQ(utils::json_text_list(body["channel_hint"]["available_languages"]), c.expected_list) << c.name;
    }
    ApiClient::LiveChannelArgs defaults;
    defaults.device_id = QStringLiteral("dev-1");
    // An empty name is replaced by the built-in label, as the expected body shows.
    defaults.channel_name = QString();
    client.ensure_live_channel(defaults);
    EXPECT_EQ(backend.last().path, "/api/user/desktop/live-channels/ensure");
    // The expected text is parsed and dumped again, which removes its line breaks and spaces but
    // keeps its key order, so order is compared too.
    EXPECT_EQ(body_of(backend.last()).dump(),
              Json::parse(R"({"device_id":"dev-1","channel_hint":{"channel_name":"默认观众入口","default_language":"zh-CN",
                  "available_languages":["zh-CN"]},"current_script_snapshot":{"title":"未命名剧本","script_fingerprint":"",
                  "script_id":""},"qr":{"source":"default","generate_asset":false}})")
                  .dump());

    // The id is trimmed, and an empty scope list is replaced by the single live:control scope
    // instead of being sent empty.
    client.create_live_token(QStringLiteral(" dev "), QStringList());
    EXPECT_EQ(backend.last().body, R"({"device_id":"dev","scope":["live:control"]})");
    EXPECT_THROW(client.create_live_token(QString()), std::invalid_argument);
}

TEST(ApiClientOperations, TicketSessions) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("t"));
    // The code is trimmed before it goes into the path. A linked session that was not given is
    // written as null, while a missing summary leaves its key out.
    client.open_toc_session(QStringLiteral("  AB12 "));
    EXPECT_EQ(backend.last().path, "/api/user/me/live-channels/AB12/toc-session/open");
    EXPECT_EQ(backend.last().body, R"({"conflict_policy":"reuse_active","linked_live_session_id":null})");
    // Given but empty values differ from missing ones: the linked id is now "" instead of null and
    // the empty summary is sent. The conflict policy still falls back to reuse_active.
    client.open_toc_session(QStringLiteral("AB12"), QString(), QStringLiteral("   "), Json::object());
    EXPECT_EQ(backend.last().body, R"({"conflict_policy":"reuse_active","linked_live_session_id":"","toc_stub_summary":{}})");
    EXPECT_THROW(client.get_active_toc_session(QStringLiteral(" ")), std::invalid_argument);
    // The slash in the code is escaped as %2F, so it stays within one path segment. The empty
    // reason is replaced by operator_revoked.
    client.revoke_active_toc_session(QStringLiteral("E/1"), QString());
    EXPECT_EQ(backend.last().path, "/api/user/me/live-channels/E%2F1/toc-session/revoke");
    EXPECT_EQ(backend.last().body, R"({"reason":"operator_revoked"})");

    // Counted before the call to show that the 409 is raised locally and no request goes out.
    const size_t before = backend.requests().size();
    try {
        client.close_active_toc_session(QStringLiteral("AB12"));
    } catch (const BackendError& error) {
        EXPECT_EQ(error.status_code(), 409);
        EXPECT_EQ(error.code(), QStringLiteral("TOC_EXACT_CLOSE_REQUIRED"));
        EXPECT_EQ(error.message(), QStringLiteral("请确认具体票根批次后结束发放。"));
        EXPECT_FALSE(error.payload());
    }
    EXPECT_EQ(backend.requests().size(), before);
}

TEST(ApiClientOperations, ExactTicketTarget) {
    Backend backend;
    ApiClient client(backend.config(), QStringLiteral("t"));
    const std::string base = "/api/user/me/live-channels/E1/toc-session";
    EXPECT_THROW(client.exact_toc_target(QStringLiteral("E1"), QString()), std::invalid_argument);

    // 404 and 405 mean the service lacks the capability route, so they become a 409 that keeps the
    // original error as its cause. A 200 with the wrong protocol or no object gives the same 409
    // without a cause, as no error came before it. A 500 passes through unchanged.
    struct Refusal {
        const char* name;
        Answer capabilities;
        int status;
        bool cause;
    } refusals[] = {
        {"405", {405, ""}, 409, true},
        {"404", {404, "{}"}, 409, true},
        {"500 unchanged", {500, ""}, 500, false},
        {"other protocol", {200, R"({"protocol":"v0"})"}, 409, false},
        {"not an object", {200, "[]"}, 409, false},
    };
    for (const Refusal& r : refusals) {
        backend.answers[base + "/capabilities"] = r.capabilities;
        const size_t before = backend.requests().size();
        try {
            // The third argument asks for the close itself, the step that must not happen until
            // the protocol is confirmed.
            client.exact_toc_target(QStringLiteral("E1"), QStringLiteral("s1"), true);
            ADD_FAILURE() << r.name;
        } catch (const BackendError& error) {
            EXPECT_EQ(error.status_code(), r.status) << r.name;
            if (r.status == 409) {
                EXPECT_EQ(error.code(), QStringLiteral("TOC_EXACT_CLOSE_REQUIRED")) << r.name;
                EXPECT_EQ(error.message(), QStringLiteral("票根服务尚不支持精确结束，请更新服务。")) << r.name;
            }
            EXPECT_EQ(static_cast<bool>(error.cause()), r.cause) << r.name;
        }
        // Just the capability query was sent; no close request may follow a refusal.
        EXPECT_EQ(backend.requests().size(), before + 1) << r.name;
    }
    // Stays in place for both calls below, so each finds the expected protocol.
    backend.answers[base + "/capabilities"] = {200, R"({"protocol":"toc-exact-close-v1"})"};
    // Without the close argument the target is only read, with a GET, and the slash in the session
    // id is escaped.
    client.exact_toc_target(QStringLiteral("E1"), QStringLiteral("a/b"));
    EXPECT_EQ(backend.last().method, "GET");
    EXPECT_EQ(backend.last().path, base + "/targets/a%2Fb");
    // The close repeats the protocol name and the expected session id in its body, so the server
    // can check which session is meant.
    client.exact_toc_target(QStringLiteral("E1"), QStringLiteral("s1"), true, QStringLiteral("done"));
    EXPECT_EQ(backend.last().path, base + "/close-exact");
    EXPECT_EQ(backend.last().body, R"({"protocol":"toc-exact-close-v1","expected_toc_session_id":"s1","reason":"done"})");
}

TEST(ApiClientOperations, RefreshLogoutDelete) {
    Backend backend;
    // No token at all: a refresh must work when there is no access token to send.
    ApiClient anonymous(backend.config());
    EXPECT_THROW(anonymous.refresh_access_token(QString()), std::invalid_argument);
    anonymous.refresh_access_token(QStringLiteral("r1"));
    EXPECT_EQ(backend.last().path, "/api/user/auth/refresh");
    EXPECT_FALSE(backend.last().has("Authorization"));
    // The device id was not passed in; the client fills in this default.
    EXPECT_EQ(backend.last().body, R"({"refresh_token":"r1","device_id":"tarvo-desktop"})");
    ApiClient client(backend.config(), QStringLiteral("t"));
    client.logout();
    EXPECT_EQ(backend.last().method, "POST");
    EXPECT_EQ(backend.last().path, "/api/user/me/logout");
    client.delete_account();
    // Same path as reading or updating the profile, so the method alone makes it a deletion.
    EXPECT_EQ(backend.last().method, "DELETE");
    EXPECT_EQ(backend.last().path, "/api/user/me");
}

TEST(ApiClient, PathSegmentQuoting) {
    EXPECT_EQ(ApiClient::quote_path_segment(QStringLiteral("aZ09_.-~")), QStringLiteral("aZ09_.-~"));
    // Escaping works on UTF-8 bytes, so é becomes two escapes, C3 and A9. A space is %20, not a
    // plus sign, and the slash is escaped so that a value cannot split the path.
    EXPECT_EQ(ApiClient::quote_path_segment(QStringLiteral("a b/é")), QStringLiteral("a%20b%2F%C3%A9"));
}

}  // namespace
}  // namespace tarvo::comm::userbackend
