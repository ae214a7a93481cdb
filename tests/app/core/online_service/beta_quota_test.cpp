// The quota lane: which metering addresses switch the feature on, how the
// server's answer is checked and normalised, and the lane action's local
// refusals, supersession and client handling.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "app/comm/meter_client.h"
#include "app/core/online_service/beta_quota.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_http_server.h"

namespace tarvo::core::online_service {
namespace {

// The runtime's sign-in as the lanes read it, changeable from another thread.
struct FakeRuntime {
    // The lock covers `token` alone. `api_base` is read without it, so a test sets the address
    // before a request starts and leaves it alone until the request ends.
    mutable std::mutex mutex;
    std::optional<LaneToken> token;
    std::string api_base = "https://backend.example/api/user";

    void set(std::optional<LaneToken> t) {
        std::lock_guard lock(mutex);
        token = std::move(t);
    }
    // Both functions capture `this` and read the current value at each call instead of copying it
    // now. A token set while a request is in flight is therefore visible to the lane's next look.
    // The FakeRuntime has to outlive the view.
    LaneRuntime view() {
        return LaneRuntime{[this] {
                               std::lock_guard lock(mutex);
                               return token;
                           },
                           [this] { return api_base; }};
    }
};

// Plays the network side of the lane. The lane receives the client as a unique_ptr, so it may be
// destroyed before the test looks at anything; what it saw is written through pointers into the
// owning Lane. Those three pointers have no default, so whoever builds a client must set them all.
struct ScriptedClient : QuotaClient {
    std::function<Json()> answer;
    std::function<void()> during;  // runs while the "request" is in flight
    int* closes;
    std::string* sent_token;
    std::optional<std::string>* sent_session;
    Json get_beta_quota(const std::string& token, const std::optional<std::string>& session) override {
        *sent_token = token;
        *sent_session = session;
        // Runs before the answer is produced, so a token change made here is already in place when
        // the answer returns or throws.
        if (during) during();
        return answer();
    }
    void close() override { ++*closes; }
};

// Bundles everything one lane run needs, with defaults that let `run()` succeed: signed-in token,
// https metering address and valid answer. A test then changes just the part it is about.
struct Lane {
    FakeRuntime runtime;
    int closes = 0;
    int created = 0;
    std::string sent_token;
    std::optional<std::string> sent_session;
    std::pair<double, double> timeout;
    // `used_minutes` is left out on purpose of the parser's rule that a missing value reads as 0;
    // the other two numbers and `can_start` are required.
    std::function<Json()> answer = [] { return Json{{"quota_minutes", 30}, {"remaining_minutes", 10}, {"can_start", true}}; };
    std::function<void()> during;
    // Without an acceptable address here the lane would refuse the run before it asked the factory
    // for a client.
    testing::ScopedEnv env{METER_BASE_URL_ENV, QByteArray("https://meter.example/api/usage")};

    Lane() { runtime.set(LaneToken{"tok", false}); }
    // The returned function copies `answer` and `during` into each client when that client is
    // created, so a test must assign them before `run()`. `created` stays 0 when the lane refuses
    // locally, which is how the refusal test proves that no request was attempted.
    QuotaClientFactory factory() {
        return [this](const std::string&, std::pair<double, double> t) -> std::unique_ptr<QuotaClient> {
            ++created;
            timeout = t;
            auto c = std::make_unique<ScriptedClient>();
            c->answer = answer;
            c->during = during;
            c->closes = &closes;
            c->sent_token = &sent_token;
            c->sent_session = &sent_session;
            return c;
        };
    }
    Json run(const Json& payload = Json::object()) { return run_beta_quota(runtime.view(), payload, factory()); }
};

// Slashes are trimmed only at the very end of the text: `/usage///` loses all three, while
// `/usage///?q=1#f` keeps them because the query follows. The case of host and path is preserved,
// and the loopback comparison ignores case, as the LOCALHOST row shows.
TEST(BetaQuotaBaseUrl, OnlyHttpsOrLoopbackHttpIsKept) {
    struct Row {
        const char* input;
        const char* result;
        const char* warning;  // nullptr: no warning
    } rows[] = {
        {"", "", nullptr},
        {"   ", "", nullptr},
        {"https://Meter.Example:8443/API/usage///?q=1#f", "https://Meter.Example:8443/API/usage///?q=1#f", nullptr},
        {"https://meter.example/api/usage///", "https://meter.example/api/usage", nullptr},
        {"http://LOCALHOST:9000/x/", "http://LOCALHOST:9000/x", nullptr},
        {"http://127.0.0.1:1", "http://127.0.0.1:1", nullptr},
        {"http://[::1]:8080/m", "http://[::1]:8080/m", nullptr},
        {"http://meter.example/api", "", "Ignoring meter base URL that is not https: http"},
        {"ftp://meter.example", "", "Ignoring meter base URL that is not https: ftp"},
        {"https:///nohost", "", "Ignoring meter base URL without host"},
        {"https://[::1/x", "", "Ignoring malformed meter base URL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        // A new capture for each row keeps the warning of one address from being counted for the
        // next.
        testing::LogCapture log;
        EXPECT_EQ(normalize_meter_base_url(std::string(row.input)), row.result);
        if (row.warning) {
            EXPECT_EQ(log.count_containing(QString::fromUtf8(row.warning)), 1);
        } else {
            // An empty or blank address is the ordinary way to switch the feature off, so it must
            // not produce a warning.
            EXPECT_EQ(log.count_containing(QStringLiteral("Ignoring")), 0);
        }
    }
    // Null, false and 0 are not text, yet they give the same empty result as a blank address
    // instead of throwing.
    EXPECT_EQ(normalize_meter_base_url(Json()), "");
    EXPECT_EQ(normalize_meter_base_url(Json(false)), "");
    EXPECT_EQ(normalize_meter_base_url(Json(0)), "");
}

TEST(BetaQuotaBaseUrl, EnvironmentVariableDecidesEvenWhenEmpty) {
    using Env = std::map<std::string, std::string>;
    // The default address applies only when the variable is absent from the map. A variable that
    // is present but empty, or holds a refused address, ends in "" and leaves the feature off; it
    // never falls back to the default.
    EXPECT_EQ(resolve_meter_base_url(Env{{METER_BASE_URL_ENV, ""}}), "");
    EXPECT_FALSE(beta_quota_enabled(Env{{METER_BASE_URL_ENV, ""}}));
    EXPECT_EQ(resolve_meter_base_url(Env{{METER_BASE_URL_ENV, "http://meter.example"}}), "");
    EXPECT_EQ(resolve_meter_base_url(Env{{METER_BASE_URL_ENV, "https://m.example/u/"}}), "https://m.example/u");
    EXPECT_EQ(resolve_meter_base_url(Env{}), DEFAULT_METER_BASE_URL);
    EXPECT_TRUE(beta_quota_enabled(Env{}));
    // The call without a map reads the process environment, so this needs a real variable and not
    // an Env.
    testing::ScopedEnv env(METER_BASE_URL_ENV, QByteArray(""));
    EXPECT_FALSE(beta_quota_enabled());
}

TEST(BetaQuotaText, EndReasonAndRequestedSessionId) {
    EXPECT_EQ(coerce_end_reason(Json("  over  ")), "over");
    // An overlong reason is shortened, 200 characters to 128, because it is only descriptive text.
    // Blank or non-text values count as no reason.
    EXPECT_EQ(coerce_end_reason(Json(std::string(200, 'r'))), std::string(128, 'r'));
    EXPECT_EQ(coerce_end_reason(Json("   ")), std::nullopt);
    EXPECT_EQ(coerce_end_reason(Json(5)), std::nullopt);

    // Trimming comes before the length check: 130 characters arrive, the two spaces go, and the
    // remaining 128 are just within the limit.
    EXPECT_EQ(requested_live_session_id(Json{{"live_session_id", " " + std::string(128, 's') + " "}}),
              std::string(128, 's'));
    // Unlike the end reason, an id of 129 characters is dropped and not cut, since a shortened id
    // would no longer name the same session.
    EXPECT_EQ(requested_live_session_id(Json{{"live_session_id", std::string(129, 's')}}), std::nullopt);
    EXPECT_EQ(requested_live_session_id(Json{{"live_session_id", 7}}), std::nullopt);
    EXPECT_EQ(requested_live_session_id(Json{{"live_session_id", "  "}}), std::nullopt);
    EXPECT_EQ(requested_live_session_id(Json::object()), std::nullopt);
}

// The smallest complete answer plus `used_minutes`. It carries no tier, warn level, flags or
// session, so tests built on it also exercise the defaults for those fields.
Json good_answer() {
    return Json{{"quota_minutes", 30}, {"used_minutes", 5}, {"remaining_minutes", 25}, {"can_start", true}};
}

// Each row breaks a valid answer and expects the exact message, which also pins the order of the
// checks. NaN gets past the number check and fails as not non-negative, whereas infinity already
// fails as not a number. A boolean is not accepted as a number, nor 1 as a boolean.
TEST(BetaQuotaSnapshotTest, MalformedAnswersAreRefusedWithTheFirstFailingCheck) {
    struct Row {
        const char* name;
        std::function<void(Json&)> change;
        const char* message;
    } rows[] = {
        {"can_start missing", [](Json& j) { j.erase("can_start"); }, "beta quota field can_start must be a boolean"},
        {"can_start null", [](Json& j) { j["can_start"] = nullptr; }, "beta quota field can_start must be a boolean"},
        {"can_start 1", [](Json& j) { j["can_start"] = 1; }, "beta quota field can_start must be a boolean"},
        {"can_start text", [](Json& j) { j["can_start"] = "true"; }, "beta quota field can_start must be a boolean"},
        {"can_start wins over quota",
         [](Json& j) {
             // Two faults at once: the message names `can_start`, which shows that it is checked
             // before the minutes.
             j["can_start"] = 1;
             j.erase("quota_minutes");
         },
         "beta quota field can_start must be a boolean"},
        {"quota missing", [](Json& j) { j.erase("quota_minutes"); }, "beta quota field quota_minutes must be a number"},
        {"quota null", [](Json& j) { j["quota_minutes"] = nullptr; }, "beta quota field quota_minutes must be a number"},
        {"remaining true", [](Json& j) { j["remaining_minutes"] = true; },
         "beta quota field remaining_minutes must be a number"},
        {"quota as text", [](Json& j) { j["quota_minutes"] = "30"; }, "beta quota field quota_minutes must be a number"},
        {"used negative", [](Json& j) { j["used_minutes"] = -1; }, "beta quota field used_minutes must be non-negative"},
        {"quota NaN", [](Json& j) { j["quota_minutes"] = std::nan(""); },
         "beta quota field quota_minutes must be non-negative"},
        {"quota infinite", [](Json& j) { j["quota_minutes"] = std::numeric_limits<double>::infinity(); },
         "beta quota field quota_minutes must be a number"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a fresh valid answer, so the changes do not add up.
        Json answer = good_answer();
        row.change(answer);
        try {
            BetaQuotaSnapshot::from_payload(answer);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    for (const Json& not_object : {Json::array(), Json("x"), Json()}) {
        try {
            BetaQuotaSnapshot::from_payload(not_object);
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "beta quota response is not an object");
        }
    }
}

TEST(BetaQuotaSnapshotTest, FieldsAreNormalisedAsReceived) {
    Json answer{{"quota_minutes", 30.0}, {"remaining_minutes", 2.9}, {"used_minutes", 50}, {"can_start", false},
                {"warn_level", "  WARN "}, {"quota_tier", "  " + std::string(40, 't') + " "},
                {"hard_stop_enabled", "false"}, {"start_block_enabled", false}};
    const BetaQuotaSnapshot s = BetaQuotaSnapshot::from_payload(answer);
    EXPECT_EQ(s.quota_minutes, 30);
    // Fractions are cut towards zero, not rounded: 2.9 minutes left counts as 2.
    EXPECT_EQ(s.remaining_minutes, 2);
    EXPECT_EQ(s.used_minutes, 50);  // above the quota: taken as received
    EXPECT_FALSE(s.can_start);
    EXPECT_EQ(s.warn_level, "warn");
    // Trimmed first and then limited: 40 letters between spaces become 32.
    EXPECT_EQ(s.quota_tier, std::string(32, 't'));
    // The text "false" is not a boolean, so the flag keeps its default of true. Only a real false,
    // as given for `start_block_enabled`, turns such a flag off.
    EXPECT_TRUE(s.hard_stop_enabled);
    EXPECT_FALSE(s.start_block_enabled);
    EXPECT_FALSE(s.session.has_value());

    Json minimal = good_answer();
    minimal.erase("used_minutes");
    // Negative zero is not less than zero, so it passes the non-negative check and comes out as
    // plain 0.
    minimal["remaining_minutes"] = -0.0;
    // A tier of the wrong type is treated as absent; unlike the minutes, it does not cause the
    // answer to be refused.
    minimal["quota_tier"] = 5;
    const BetaQuotaSnapshot m = BetaQuotaSnapshot::from_payload(minimal);
    EXPECT_EQ(m.used_minutes, 0);
    EXPECT_EQ(m.remaining_minutes, 0);
    EXPECT_EQ(m.quota_tier, std::nullopt);
    EXPECT_EQ(m.warn_level, "none");
    EXPECT_TRUE(m.hard_stop_enabled);
}

// Levels are compared without regard to case. Null and empty text mean no level and stay silent,
// while a non-empty unknown word such as "loud" becomes "none" and leaves one log line.
TEST(BetaQuotaSnapshotTest, WarnLevelLogsOnlyUnknownLevels) {
    struct Row {
        Json value;
        const char* level;
        int lines;
    } rows[] = {{Json("critical"), "critical", 0}, {Json("loud"), "none", 1}, {Json(), "none", 0},
                {Json(""), "none", 0},             {Json("EXHAUSTED"), "exhausted", 0}};
    for (const Row& row : rows) {
        testing::LogCapture log;
        Json answer = good_answer();
        answer["warn_level"] = row.value;
        EXPECT_EQ(BetaQuotaSnapshot::from_payload(answer).warn_level, row.level);
        EXPECT_EQ(log.count_containing(QStringLiteral("Unknown beta quota warn_level")), row.lines);
    }
    // The line is written even when a later check refuses the answer.
    testing::LogCapture log;
    Json bad = good_answer();
    bad["warn_level"] = "loud";
    bad.erase("quota_minutes");
    EXPECT_THROW(BetaQuotaSnapshot::from_payload(bad), std::invalid_argument);
    EXPECT_EQ(log.count_containing(QStringLiteral("Unknown beta quota warn_level: loud")), 1);
}

TEST(BetaQuotaSnapshotTest, SessionIsReadLeniently) {
    Json answer = good_answer();
    // An empty object still counts as a session, with an empty id and every flag false. That
    // differs from having no session at all.
    answer["session"] = Json::object();
    auto s = BetaQuotaSnapshot::from_payload(answer).session;
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, (BetaQuotaSession{"", false, false, false, std::nullopt}));

    answer["session"] = {{"live_session_id", std::string(200, 'x')}, {"known", true}, {"ended", "yes"},
                         {"end_requested", true}, {"end_reason", " quota "}};
    s = BetaQuotaSnapshot::from_payload(answer).session;
    ASSERT_TRUE(s.has_value());
    // Here an overlong id is cut to 128 characters, whereas an id requested by the caller is
    // dropped when it is too long.
    EXPECT_EQ(s->live_session_id, std::string(128, 'x'));
    EXPECT_TRUE(s->known);
    // "yes" is not a boolean, so it reads as false.
    EXPECT_FALSE(s->ended);
    EXPECT_TRUE(s->end_requested);
    EXPECT_EQ(s->end_reason, "quota");

    // A session that is not an object is ignored, and the rest of the answer is still accepted.
    answer["session"] = "s1";
    EXPECT_FALSE(BetaQuotaSnapshot::from_payload(answer).session.has_value());
}

// The payload form has to be readable by the same parser that reads server answers, including the
// nulls it writes for absent parts.
TEST(BetaQuotaSnapshotTest, PayloadFormReadsBackEqual) {
    Json with_session = good_answer();
    with_session["quota_tier"] = "beta";
    with_session["warn_level"] = "critical";
    with_session["session"] = {{"live_session_id", "s1"}, {"known", true}, {"end_reason", "done"}};
    for (const Json& answer : {good_answer(), with_session}) {
        const BetaQuotaSnapshot first = BetaQuotaSnapshot::from_payload(answer);
        const Json form = first.to_payload();
        // The number of keys is the same with and without a session, so a reader can rely on each
        // key being present.
        EXPECT_EQ(form.size(), 9u);
        // The first key shows that the fields keep the order in which they were written; sorted
        // keys would put `can_start` first.
        EXPECT_EQ(form.begin().key(), "quota_minutes");
        EXPECT_EQ(BetaQuotaSnapshot::from_payload(form), first);
    }
    EXPECT_TRUE(BetaQuotaSnapshot::from_payload(good_answer()).to_payload()["quota_tier"].is_null());
}

// The checks run in the order address, sign-in, expiry, and all end in BetaQuotaUnavailable. A
// refused address gives the same message as an empty one because normalising has already reduced
// it to "".
TEST(BetaQuotaLane, LocalRefusalsComeBeforeAnyRequest) {
    struct Row {
        const char* name;
        std::optional<QByteArray> meter;
        std::optional<LaneToken> token;
        const char* message;
    } rows[] = {
        {"feature off", QByteArray(""), LaneToken{"tok", false}, "beta quota is disabled: meter base URL is empty"},
        {"refused address", QByteArray("http://meter.example"), LaneToken{"tok", false},
         "beta quota is disabled: meter base URL is empty"},
        {"signed out", QByteArray("https://m.example"), std::nullopt, "beta quota requires a signed-in account"},
        {"empty token", QByteArray("https://m.example"), LaneToken{"", false}, "beta quota requires a signed-in account"},
        {"expired", QByteArray("https://m.example"), LaneToken{"tok", true},
         "access token expired; waiting for the control lane to refresh it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Lane lane;
        lane.env.set(row.meter);
        lane.runtime.set(row.token);
        try {
            lane.run();
            ADD_FAILURE() << "ran";
        } catch (const BetaQuotaUnavailable& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_EQ(lane.created, 0);
    }
}

TEST(BetaQuotaLane, ReturnsSnapshotAndClosesClient) {
    Lane lane;
    const Json result = lane.run(Json{{"live_session_id", " s1 "}});
    // The caller gets the normalised form, not the raw answer: defaults such as `used_minutes` 0
    // and `warn_level` "none" are filled in.
    EXPECT_EQ(result, BetaQuotaSnapshot::from_payload(lane.answer()).to_payload());
    EXPECT_EQ(lane.sent_token, "tok");
    // The id was passed as " s1 " and goes out trimmed.
    EXPECT_EQ(lane.sent_session, "s1");
    EXPECT_EQ(lane.timeout, std::make_pair(2.0, 3.0));
    EXPECT_EQ(lane.closes, 1);
}

// The token is compared again once the request has ended, whether it failed, returned rubbish or
// succeeded. An outcome that belongs to a replaced or removed sign-in is reported as superseded,
// so the caller neither shows it nor treats it as an error of the new account.
TEST(BetaQuotaLane, TokenChangedInFlightGivesSupersededInsteadOfErrorOrAnswer) {
    struct Row {
        const char* name;
        std::function<Json()> answer;
        std::optional<LaneToken> replacement;
    } rows[] = {
        {"failed request", []() -> Json { throw comm::MeterHTTPError(401, "bad"); }, LaneToken{"tok2", false}},
        {"malformed answer", [] { return Json::array(); }, LaneToken{"tok2", false}},
        {"signed out meanwhile", [] { return good_answer(); }, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Lane lane;
        lane.answer = row.answer;
        // Swaps the token while the client is working, between the lane's first read and its check
        // afterwards.
        lane.during = [&lane, &row] { lane.runtime.set(row.replacement); };
        EXPECT_EQ(lane.run(), Json({{"superseded", true}}));
        EXPECT_EQ(lane.closes, 1);
    }
}

// With the token unchanged, the client's MeterHTTPError reaches the caller as a BetaQuotaHTTPError
// carrying the same status and code.
TEST(BetaQuotaLane, UnchangedTokenPassesHttpErrorOn) {
    Lane lane;
    lane.answer = []() -> Json { throw comm::MeterHTTPError(401, "invalid", std::string("INVALID_TOKEN")); };
    try {
        lane.run();
        ADD_FAILURE();
    } catch (const BetaQuotaHTTPError& e) {
        EXPECT_EQ(e.status_code(), 401);
        EXPECT_EQ(e.code(), "INVALID_TOKEN");
    }
    // The client is closed on the throwing path too, and just once.
    EXPECT_EQ(lane.closes, 1);
}

TEST(BetaQuotaLane, RealMeterClientAgainstLoopbackServer) {
    testing::ScriptedHttpServer http;
    std::string auth, target;
    http.server().Get("/api/usage/me/beta-quota", [&](const httplib::Request& req, httplib::Response& res) {
        auth = req.get_header_value("Authorization");
        target = req.target;
        res.set_content(R"({"quota_minutes":60,"remaining_minutes":12,"can_start":true,"warn_level":"warn",)"
                        R"("session":{"live_session_id":"s1","known":true}})",
                        "application/json");
    });
    http.start();
    // The trailing slash has to be trimmed, or the request path would contain `//me`. Plain http
    // is accepted here only because the server is on loopback.
    testing::ScopedEnv env(METER_BASE_URL_ENV, http.url(QStringLiteral("/api/usage/")).toUtf8());
    FakeRuntime runtime;
    runtime.set(LaneToken{"tok", false});
    // No factory is passed, so the lane builds its real client.
    const Json result = run_beta_quota(runtime.view(), Json{{"live_session_id", "s1"}});
    EXPECT_EQ(auth, "Bearer tok");
    EXPECT_EQ(target, "/api/usage/me/beta-quota?live_session_id=s1");
    EXPECT_EQ(result["remaining_minutes"], 12);
    EXPECT_EQ(result["warn_level"], "warn");
    EXPECT_EQ(result["session"]["known"], true);
}

TEST(BetaQuotaHTTPErrorTest, TextAndFields) {
    const BetaQuotaHTTPError a(401, "Sign-in required");
    EXPECT_FALSE(a.code().has_value());
    EXPECT_STREQ(a.what(), "[401] Sign-in required");
    const BetaQuotaHTTPError b(503, "", std::string("X"));
    EXPECT_EQ(b.message(), "");
    EXPECT_EQ(b.code(), "X");
    // The space after the bracket stays even when the message is empty.
    EXPECT_STREQ(b.what(), "[503] ");
}

}  // namespace
}  // namespace tarvo::core::online_service
