// Wallet requests: outcome classes, Retry-After, routes, error payloads, the
// wallet snapshot, and the billing lane action against a loopback backend.
#include <gtest/gtest.h>

#include <mutex>

#include "app/core/billing_purchase_routes.h"
#include "app/core/online_service/billing.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core::online_service {
namespace {

// Checks the wallet side of the online service in two layers. The first tests call the pure
// helpers directly: error classes, Retry-After parsing, action routing, error payloads and the
// wallet snapshot. The later ones send whole requests through `run_billing` to Backend, an HTTP
// server on loopback that records what arrives and replies as scripted. The runtime double here
// supplies the sign-in and the base address; its lock covers the token, which some tests replace
// from the server's handler while a request is waiting.
struct FakeRuntime {
    mutable std::mutex mutex;
    std::optional<LaneToken> token = LaneToken{"tok", false};
    std::string api_base;
    void set(std::optional<LaneToken> t) {
        std::lock_guard lock(mutex);
        token = std::move(t);
    }
    // Both functions read the live members through `this`, so a token changed during a request is
    // seen by the lane's second look. The runtime must outlive the view.
    LaneRuntime view() {
        return LaneRuntime{[this] {
                               std::lock_guard lock(mutex);
                               return token;
                           },
                           [this] { return api_base; }};
    }
};

// A known code decides alone, even with status 200. An unlisted code falls through to the status,
// so 403 with SOMETHING_ELSE is still forbidden. Codes are compared with their case: the
// lower-case spelling is not recognised, and its 404 has no class of its own.
TEST(BillingClassify, CodeWinsOverStatusThenStatusTable) {
    struct Row {
        int status;
        std::optional<std::string> code;
        const char* outcome;
    } rows[] = {
        {404, "BILLING_ACCOUNT_NOT_PROVISIONED", WALLET_NONE},
        {401, "BILLING_READ_DISABLED", WALLET_UNAVAILABLE},
        {200, "BILLING_TRIAL_NOT_ENROLLED", WALLET_FORBIDDEN},
        {403, "SOMETHING_ELSE", WALLET_FORBIDDEN},
        {401, "unauthorized", WALLET_AUTH},
        {429, std::nullopt, WALLET_RATE_LIMITED},
        {503, std::nullopt, WALLET_UNAVAILABLE},
        {500, std::nullopt, WALLET_UNKNOWN},
        {404, "billing_account_not_provisioned", WALLET_UNKNOWN},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(classify_wallet_error(BillingHTTPError(row.status, "m", row.code)), row.outcome);
    }
    // A 401 counts as an auth failure only when it is a BillingHTTPError. The quota lane's error
    // type and any other exception give the unknown class.
    EXPECT_EQ(classify_wallet_error(BetaQuotaHTTPError(401, "m")), WALLET_UNKNOWN);
    EXPECT_EQ(classify_wallet_error(std::runtime_error("x")), WALLET_UNKNOWN);
}

TEST(BillingRetryAfter, SecondsAndHttpDates) {
    // 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT.
    const char* date = "Tue, 14 Nov 2023 22:13:20 GMT";
    // Plain ASCII digits are taken as seconds, and a number too large for 64 bits becomes the
    // maximum. A date gives the time left, rounded up and never below 0: 1700000000 - 1699999989.5
    // is 10.5, so 11. With +0100 the same clock time is 3600 seconds earlier, 1699996400, which
    // leaves 10. Dates with no zone, with -0000 or with an unknown zone are refused because their
    // instant is not certain.
    struct Row {
        std::optional<std::string> value;
        // The current time is passed in, so the date rows do not depend on the clock.
        double now;
        std::optional<std::int64_t> seconds;
    } rows[] = {
        {" 120 ", 0, 120},
        {"0", 0, 0},
        {"007", 0, 7},
        {"-5", 0, std::nullopt},
        {"+5", 0, std::nullopt},
        {"1.5", 0, std::nullopt},
        {"\xd9\xa3", 0, std::nullopt},  // ARABIC-INDIC DIGIT THREE
        {"   ", 0, std::nullopt},
        {std::nullopt, 0, std::nullopt},
        {"99999999999999999999999", 0, std::numeric_limits<std::int64_t>::max()},
        {date, 1699999989.5, 11},
        {date, 1699999990.0, 10},
        {date, 1700003600.0, 0},
        {"14 Nov 2023 22:13:20 +0100", 1699996390.0, 10},
        {"Tue, 14 Nov 2023 22:13:20", 1699999990.0, std::nullopt},
        {"Tue, 14 Nov 2023 22:13:20 -0000", 1699999990.0, std::nullopt},
        {"Tue, 14 Nov 2023 22:13:20 XYZ", 1699999990.0, std::nullopt},
        {"Tue, 31 Feb 2023 22:13:20 GMT", 0, std::nullopt},
        {"soon", 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.value_or("<absent>"));
        EXPECT_EQ(parse_retry_after(row.value, row.now), row.seconds);
    }
    // Only text is parsed; a JSON number gives nothing, even though 30 would be a valid delay.
    EXPECT_EQ(parse_retry_after(Json(30)), std::nullopt);
}

TEST(BillingRoute, ActionsAndAllowedFields) {
    const BillingRoute statements = route("billing_statements", Json::object());
    EXPECT_EQ(statements.method, "GET");
    EXPECT_EQ(statements.path, "/me/billing/live-statements");
    EXPECT_EQ(statements.fields, Json::object());
    const Json both{{"cursor", 5}, {"live_session_id", "s1"}};
    // Allowed fields are handed on as they came, here a number and a text.
    EXPECT_EQ(route("billing_statements", both).fields, both);
    const BillingRoute handoff = route("billing_checkout_handoff", Json::object());
    EXPECT_EQ(handoff.method, "POST");
    EXPECT_EQ(handoff.path, "/me/billing/checkout-handoffs");
    EXPECT_EQ(route("billing_summary", Json::object()).path, "/me/billing/summary");

    // One field that is not allowed refuses the whole command; it is not silently dropped. Unknown
    // actions fail with the same message.
    struct Row {
        const char* action;
        Json payload;
    } bad[] = {{"billing_statements", {{"cursor", 1}, {"extra", 2}}},
               {"billing_summary", {{"cursor", 1}}},
               {"billing_checkout_handoff", {{"cursor", 1}}},
               {"billing_refund", Json::object()}};
    for (const Row& row : bad) {
        SCOPED_TRACE(row.action);
        try {
            route(row.action, row.payload);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid billing command");
        }
    }
    EXPECT_EQ(BILLING_ACTIONS().size(), 3u);
    // The handoff is a POST and must stay out of the read actions.
    EXPECT_EQ(BILLING_READ_ACTIONS().count(HANDOFF_ACTION), 0u);
}

// Whatever the body holds, the result has an `error` object, and a body that is not JSON or not an
// object leaves it empty without throwing. Inside it a `code` survives only as text and `notices`
// only as an array. The server's message is dropped, and so is Retry-After unless the status is
// 429.
TEST(BillingErrorPayload, KeepsOnlyCodeNoticesAndRetryAfterFor429) {
    struct Row {
        long status;
        std::optional<std::string> retry_after;
        const char* body;
        const char* expected;
    } rows[] = {
        {429, std::nullopt, "", R"({"error":{}})"},
        {429, "30", "", R"({"error":{},"retry_after":30})"},
        {503, "30", "", R"({"error":{}})"},
        {400, std::nullopt, R"({"error":{"code":7,"notices":{"a":1}}})", R"({"error":{}})"},
        {400, std::nullopt, R"({"error":{"message":"m","retryable":true,"action":"x"}})", R"({"error":{}})"},
        {400, std::nullopt, R"([1])", R"({"error":{}})"},
        {400, std::nullopt, R"({"error":{"notices":[{"z":1},2],"code":"C","message":"m"},"x":1})",
         R"({"error":{"code":"C","notices":[{"z":1},2]}})"},
        {500, std::nullopt, "not json", R"({"error":{}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        // Comparing the dumped text also fixes the key order: `code` comes before `notices`
        // although the body had them the other way round.
        EXPECT_EQ(_error_payload(row.status, row.retry_after, row.body).dump(), row.expected);
    }
}

TEST(BillingHTTPErrorTest, PayloadAndRetryAfter) {
    EXPECT_EQ(BillingHTTPError(429, "m").payload(), Json::object());
    EXPECT_EQ(BillingHTTPError(429, "m", std::nullopt, Json::object()).retry_after(), std::nullopt);
    // Only a non-negative integer counts as a delay. A boolean, 5.0, a negative number or text
    // reads as absent.
    for (const Json& bad : {Json(true), Json(5.0), Json(-1), Json("5")})
        EXPECT_EQ(BillingHTTPError(429, "m", std::nullopt, Json{{"retry_after", bad}}).retry_after(), std::nullopt);
    // Zero is a real value, meaning no wait, and must not be confused with no value.
    EXPECT_EQ(BillingHTTPError(429, "m", std::nullopt, Json{{"retry_after", 0}}).retry_after(), 0);
    const BillingHTTPError e(402, "Billing request failed", std::string("C"));
    EXPECT_STREQ(e.what(), "[402] Billing request failed");
    // The billing error derives from the quota error, so a handler for the base type catches both.
    // Code that tells them apart has to test for the billing type first.
    const BetaQuotaHTTPError& base = e;
    EXPECT_EQ(base.status_code(), 402);
}

// A summary that passes every check. The refusal rows each spoil one part of a fresh copy.
Json wallet() {
    return Json{{"unit", "LIVE_MIN"},      {"available", 120},          {"frozen", 0},
                {"debt", 0},               {"admission_min_minutes", 5}, {"can_start", true},
                {"low_balance", false},    {"admission_enforced", true}, {"org_status", "active"},
                {"active_sessions", Json::array()}};
}

// The message tells which group of fields failed. Amounts must be integers, so 5.0 is refused
// although it is whole, and so is an unsigned value that does not fit in a signed 64-bit integer.
// The status text is compared with its case, and one bad stop estimate in the session list refuses
// the whole summary.
TEST(BillingSnapshotTest, RefusesBadSummaries) {
    struct Row {
        const char* name;
        std::function<void(Json&)> change;
        const char* message;
    } rows[] = {
        {"unit MIN", [](Json& j) { j["unit"] = "MIN"; }, "invalid wallet"},
        {"array", [](Json& j) { j = Json::array(); }, "invalid wallet"},
        {"frozen -1", [](Json& j) { j["frozen"] = -1; }, "invalid wallet amount"},
        {"debt true", [](Json& j) { j["debt"] = true; }, "invalid wallet amount"},
        {"admission 5.0", [](Json& j) { j["admission_min_minutes"] = 5.0; }, "invalid wallet amount"},
        {"available missing", [](Json& j) { j.erase("available"); }, "invalid wallet amount"},
        {"available too wide", [](Json& j) { j["available"] = std::numeric_limits<std::uint64_t>::max(); },
         "invalid wallet amount"},
        {"can_start 1", [](Json& j) { j["can_start"] = 1; }, "invalid wallet state"},
        {"org Active", [](Json& j) { j["org_status"] = "Active"; }, "invalid organization"},
        {"sessions missing", [](Json& j) { j.erase("active_sessions"); }, "invalid sessions"},
        {"stop -1", [](Json& j) { j["active_sessions"] = {{{"minutes_until_stop", -1}}}; }, "invalid stop estimate"},
        {"stop 2.5", [](Json& j) { j["active_sessions"] = {{{"minutes_until_stop", 2.5}}}; }, "invalid stop estimate"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json data = wallet();
        row.change(data);
        try {
            BillingSnapshot::from_payload(data);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

TEST(BillingSnapshotTest, SelectsTheFirstMatchingSessionEntry) {
    Json data = wallet();
    // `available` may be negative, unlike `frozen`; the remaining minutes are then reported as 0.
    data["available"] = -30;
    // The number 5 is skipped because it is not an object, and "s2" because its id differs. The
    // first "s1" entry wins, so the estimate is 7 and the later 50 is never used.
    data["active_sessions"] = Json::array({5, {{"live_session_id", "s2"}, {"minutes_until_stop", 99}},
                                           {{"live_session_id", "s1"}, {"minutes_until_stop", 7}, {"overdraft_warning", true}},
                                           {{"live_session_id", "s1"}, {"minutes_until_stop", 50}}});
    const BillingSnapshot s = BillingSnapshot::from_payload(data, std::string("s1"));
    EXPECT_EQ(s.remaining_minutes(), 0);
    EXPECT_EQ(s.minutes_until_stop, 7);
    EXPECT_TRUE(s.overdraft_warning);
    // The matching entry has the overdraft warning and 7 minutes left, which is within the
    // critical range.
    EXPECT_EQ(s.warn_level(), "critical");
    EXPECT_TRUE(s.formal);
    // Although an entry matched, only its estimate and warning are taken over; the session itself
    // is not exposed.
    EXPECT_TRUE(s.session.is_null());
    EXPECT_EQ(s.quota_tier, "formal");
    EXPECT_EQ(s.quota_minutes, 0);

    // Without an id, only an entry without one matches.
    const BillingSnapshot none = BillingSnapshot::from_payload(data);
    EXPECT_EQ(none.minutes_until_stop, std::nullopt);
    EXPECT_FALSE(none.overdraft_warning);

    // Neither the text "true" nor the number 1 is a boolean, so the warning stays off, and a null
    // estimate reads as no estimate.
    data["active_sessions"] = Json::array({{{"live_session_id", 42}, {"overdraft_warning", "true"}},
                                           {{"live_session_id", "42"}, {"overdraft_warning", 1},
                                            {"minutes_until_stop", nullptr}}});
    const BillingSnapshot text_id = BillingSnapshot::from_payload(data, std::string("42"));
    EXPECT_FALSE(text_id.overdraft_warning);
    EXPECT_EQ(text_id.minutes_until_stop, std::nullopt);
    EXPECT_EQ(BillingSnapshot::from_payload(data, std::string("42")), text_id);
    // Equal snapshots must have equal hashes, or hashed containers would treat them as different
    // keys.
    EXPECT_EQ(BillingSnapshot::from_payload(data, std::string("42")).hash_value(), text_id.hash_value());
}

// Critical needs the overdraft warning together with an estimate of 10 minutes or less: 10 is
// critical, 11 only a warning, as is an unknown estimate. Without overdraft even 3 minutes gives
// no more than the low-balance warning.
TEST(BillingSnapshotTest, WarnLevel) {
    struct Row {
        bool overdraft;
        std::optional<std::int64_t> minutes;
        bool low;
        const char* level;
    } rows[] = {{true, 10, false, "critical"}, {true, 11, false, "warn"}, {true, std::nullopt, false, "warn"},
                {true, 0, false, "critical"},  {false, 3, true, "warn"},  {false, std::nullopt, false, "none"},
                {true, 20, false, "warn"}};
    for (const Row& row : rows) {
        BillingSnapshot s;
        s.overdraft_warning = row.overdraft;
        s.minutes_until_stop = row.minutes;
        s.low_balance = row.low;
        EXPECT_EQ(s.warn_level(), row.level);
    }
}

// The test sets the reply fields before a run and reads the recorded request fields after it.
// Recorded values are those of the latest request, while the counters add up over the life of the
// object.
struct Backend {
    testing::ScriptedHttpServer http;
    FakeRuntime runtime;
    int status = 200;
    std::string body = "{}";
    std::string retry_after;
    int hits = 0;
    int redirect_hits = 0;
    httplib::Headers headers;
    std::string target;
    std::string method;
    std::string request_body;
    std::function<void()> during;

    // The handlers capture `this`, so a Backend must stay where it was built. The base address is
    // filled in last, once the server has started.
    Backend() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            headers = req.headers;
            target = req.target;
            method = req.method;
            request_body = req.body;
            // Runs while the client is still waiting for its reply, which is when the superseded
            // tests change the token.
            if (during) during();
            res.status = status;
            // The target is a route that exists and counts its hits, so a client that followed the
            // redirect would be noticed.
            if (status == 302) res.set_header("Location", "/elsewhere");
            if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
            res.set_content(body, "application/json");
        };
        // GET and POST share one handler, and `method` records which of them the lane used.
        http.server().Get(R"(/api/user/me/billing/.*)", handler);
        http.server().Post(R"(/api/user/me/billing/.*)", handler);
        http.server().Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            ++redirect_hits;
            res.set_content("{}", "application/json");
        });
        http.start();
        // The address ends in a slash; the targets expected below contain a single slash, so the
        // lane has to trim it.
        runtime.api_base = http.url(QStringLiteral("/api/user/")).toStdString();
    }
    Json run(const std::string& action, const Json& payload = Json::object()) {
        return run_billing(runtime.view(), action, payload);
    }
    std::string header(const char* name) const {
        auto it = headers.find(name);
        // The marker separates a header that was not sent from one sent with an empty value.
        return it == headers.end() ? std::string("<none>") : it->second;
    }
};

TEST(BillingLane, SummaryCarriesIdentityHeadersAndBearer) {
    Backend backend;
    backend.body = wallet().dump();
    const Json result = backend.run("billing_summary");
    // A summary is returned as the server sent it. Checking its fields is left to BillingSnapshot.
    EXPECT_EQ(result, wallet());
    EXPECT_EQ(backend.target, "/api/user/me/billing/summary");
    EXPECT_EQ(backend.header("Authorization"), "Bearer tok");
    EXPECT_NE(backend.header("User-Agent").find("BillingClient"), std::string::npos);
    EXPECT_NE(backend.header("X-Tarvo-Version"), "<none>");
    EXPECT_NE(backend.header("X-Tarvo-Edition"), "<none>");
}

TEST(BillingLane, StatementsQueryAndHandoffBody) {
    Backend backend;
    backend.run("billing_statements", Json{{"cursor", "c 1"}, {"live_session_id", "s1"}});
    EXPECT_EQ(backend.method, "GET");
    // The space in the cursor is sent as %20, not as a plus sign.
    EXPECT_EQ(backend.target, "/api/user/me/billing/live-statements?cursor=c%201&live_session_id=s1");
    backend.body = R"({"handoff_code":"one-time"})";
    EXPECT_EQ(backend.run(HANDOFF_ACTION)["handoff_code"], "one-time");
    EXPECT_EQ(backend.method, "POST");
    // A handoff without fields still sends an empty JSON object and its content type, not an empty
    // body.
    EXPECT_EQ(backend.request_body, "{}");
    EXPECT_EQ(backend.header("Content-Type"), "application/json");
}

// The first two rows are signed out and still fail as bad commands, so the command is checked
// before the sign-in. A missing, empty or expired token gives one and the same 401, built locally.
// Addresses with user info, a query, a fragment, another scheme, no host or plain http to a remote
// host are refused.
TEST(BillingLane, RefusalsBeforeAnyRequest) {
    struct Row {
        const char* name;
        std::string action;
        Json payload;
        std::optional<LaneToken> token;
        std::string base;  // empty: the backend's own
        const char* kind;  // "command", "signin", "unsafe"
    } rows[] = {
        {"unknown action signed out", "billing_x", Json::object(), std::nullopt, "", "command"},
        {"summary with cursor", "billing_summary", {{"cursor", 1}}, std::nullopt, "", "command"},
        {"signed out", "billing_summary", Json::object(), std::nullopt, "", "signin"},
        {"empty token", "billing_summary", Json::object(), LaneToken{"", false}, "", "signin"},
        {"expired", "billing_summary", Json::object(), LaneToken{"t", true}, "", "signin"},
        {"user info", "billing_summary", Json::object(), LaneToken{"t", false}, "https://u:p@b.example/api", "unsafe"},
        {"query", "billing_summary", Json::object(), LaneToken{"t", false}, "https://b.example/api?x=1", "unsafe"},
        {"fragment", "billing_summary", Json::object(), LaneToken{"t", false}, "https://b.example/api#f", "unsafe"},
        {"ftp", "billing_summary", Json::object(), LaneToken{"t", false}, "ftp://b.example/api", "unsafe"},
        {"plain http", "billing_summary", Json::object(), LaneToken{"t", false}, "http://b.example/api", "unsafe"},
        {"no host", "billing_summary", Json::object(), LaneToken{"t", false}, "https:///api", "unsafe"},
        {"empty", "billing_summary", Json::object(), LaneToken{"t", false}, "/", "unsafe"},
    };
    Backend backend;
    const std::string own = backend.runtime.api_base;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend.runtime.set(row.token);
        // Set anew for each row, so an address from an earlier row does not carry over. An empty
        // `base` stands for the server's own address, which is why the row named "empty" uses "/".
        backend.runtime.api_base = row.base.empty() ? own : row.base;
        try {
            backend.run(row.action, row.payload);
            ADD_FAILURE() << "sent";
        } catch (const BillingHTTPError& e) {
            EXPECT_STREQ(row.kind, "signin");
            EXPECT_EQ(e.status_code(), 401);
            EXPECT_EQ(e.message(), "Sign-in required");
            EXPECT_EQ(e.code(), "unauthorized");
            EXPECT_EQ(e.payload(), Json::object());
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), std::string(row.kind) == "command" ? "invalid billing command"
                                                                       : "unsafe billing endpoint");
        }
    }
    // Counted over all rows: not one of them reached the server.
    EXPECT_EQ(backend.hits, 0);
}

TEST(BillingLane, LoopbackAddressesAndOverride) {
    Backend backend;
    const std::string port = std::to_string(backend.http.port());
    backend.runtime.api_base = "http://localhost:" + port + "/api/user";
    backend.run("billing_summary");
    EXPECT_EQ(backend.hits, 1);
    // The override replaces the configured address; a blank one does not.
    backend.runtime.api_base = "https://unreachable.invalid/api/user";
    // The reader also checks which variable the lane asks for. The configured address does not
    // resolve, so the second hit can only come from this override, whose two trailing slashes are
    // trimmed.
    const EnvOverride to_loopback = [&](const std::string& name) -> std::optional<std::string> {
        EXPECT_EQ(name, API_BASE_URL_ENV);
        return "http://127.0.0.1:" + port + "/api/user//";
    };
    run_billing(backend.runtime.view(), "billing_summary", Json::object(), {}, to_loopback);
    EXPECT_EQ(backend.hits, 2);
    EXPECT_EQ(billing_api_base_url(backend.runtime.view(), [](const std::string&) { return std::string(); }),
              "https://unreachable.invalid/api/user");
    // Without a reader of its own the policy's reader decides: blanks never count.
    testing::ScopedEnv blank(API_BASE_URL_ENV, QByteArray("   "));
    EXPECT_EQ(billing_api_base_url(backend.runtime.view()), "https://unreachable.invalid/api/user");
    // The policy can forbid environment overrides altogether, so the positive case is checked only
    // where they are allowed. The value is then used without its surrounding spaces.
    if (env_overrides_allowed()) {
        testing::ScopedEnv set(API_BASE_URL_ENV, QByteArray(" https://other.example/api "));
        EXPECT_EQ(billing_api_base_url(backend.runtime.view()), "https://other.example/api");
    }
}

TEST(BillingLane, BodySizeLimitComesBeforeTheStatus) {
    Backend backend;
    // The JSON around the letters takes 8 bytes, six before and two after, so the body is exactly
    // at the limit and must still be accepted.
    backend.body = "{\"x\":\"" + std::string(BILLING_MAX_RESPONSE_BYTES - 8, 'a') + "\"}";
    ASSERT_EQ(backend.body.size(), BILLING_MAX_RESPONSE_BYTES);
    EXPECT_EQ(backend.run("billing_summary").size(), 1u);
    // A trailing space keeps the JSON valid, so only the one extra byte can cause the refusal.
    backend.body += " ";
    // With status 500 the size error still appears in place of a BillingHTTPError, because the
    // size is judged first.
    for (int status : {200, 500}) {
        backend.status = status;
        try {
            backend.run("billing_summary");
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "billing response too large");
        }
    }
}

// One Backend goes through all the cases, so each step resets what the previous one left behind.
TEST(BillingLane, FailedRepliesAndBadBodies) {
    Backend backend;
    backend.status = 302;
    try {
        backend.run("billing_summary");
        ADD_FAILURE();
    } catch (const BillingHTTPError& e) {
        EXPECT_EQ(e.status_code(), 302);
        // The message is a fixed text and does not repeat anything from the reply.
        EXPECT_EQ(e.message(), "Billing request failed");
    }
    // The redirect is reported as a failure and not followed, so the bearer token is not sent on
    // to another address.
    EXPECT_EQ(backend.redirect_hits, 0);

    backend.status = 429;
    backend.retry_after = "30";
    backend.body = R"({"error":{"code":"X","message":"slow down"}})";
    try {
        backend.run("billing_summary");
        ADD_FAILURE();
    } catch (const BillingHTTPError& e) {
        EXPECT_EQ(e.code(), "X");
        EXPECT_EQ(e.retry_after(), 30);
        // The server's "slow down" is gone; the code and the delay from the header remain.
        EXPECT_EQ(e.payload().dump(), R"({"error":{"code":"X"},"retry_after":30})");
        EXPECT_EQ(classify_wallet_error(e), WALLET_RATE_LIMITED);
    }

    backend.status = 200;
    backend.retry_after.clear();
    backend.body = "";
    // An empty body is an error even with status 200; it is not read as an empty object.
    EXPECT_THROW(backend.run("billing_summary"), std::invalid_argument);
    // Valid JSON, but a reply has to be an object.
    backend.body = "[]";
    try {
        backend.run("billing_summary");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid billing response");
    }
    // A UTF-8 byte order mark before the JSON is skipped.
    backend.body = "\xEF\xBB\xBF{}";
    EXPECT_EQ(backend.run("billing_summary"), Json::object());
}

// The token is checked again after the reply, so both a good wallet and a 500 are replaced by the
// superseded marker when the sign-in has changed meanwhile.
TEST(BillingLane, TokenReplacedInFlightGivesSuperseded) {
    Backend backend;
    backend.during = [&backend] { backend.runtime.set(LaneToken{"other", false}); };
    backend.body = wallet().dump();
    EXPECT_EQ(backend.run("billing_summary"), Json({{"superseded", true}}));
    // The first run left "other" behind; this puts the original sign-in back before the failing
    // case, in which the user signs out during the request.
    backend.runtime.set(LaneToken{"tok", false});
    backend.status = 500;
    backend.during = [&backend] { backend.runtime.set(std::nullopt); };
    EXPECT_EQ(backend.run("billing_summary"), Json({{"superseded", true}}));
}

}  // namespace
}  // namespace tarvo::core::online_service
