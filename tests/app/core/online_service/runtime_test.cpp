/*
 * Drives OnlineServiceRuntime inside the test process, mostly through execute() with an action
 * name and a JSON payload, while the account and live backends answer from scripted replies and
 * record the requests they get. Checks look at the returned JSON or typed error, at those
 * requests, and at what outlives a runtime: the key store, the sign-in snapshot, the start journal
 * and the public-configuration cache. A worker restart is played by building a second runtime,
 * which restores whatever the first one left. Order matters: save_login() comes before
 * make_runtime(), since the login is restored while the runtime is built, and a reply is scripted
 * before the action that needs it.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <future>

#include "app/comm/userbackend/public_config_cache.h"
#include "app/core/online_service/protocol.h"
#include "app/core/online_service/snapshot.h"
#include "runtime_fixture.h"

namespace tarvo::core::online_service::testing {
namespace {

using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;
using comm::userbackend::BackendError;
using comm::userbackend::StoredToken;

// Seconds since the epoch with a fractional part, the unit that the token's expires_at uses in
// these tests.
double now() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Enough for sign-in: an answer with wechat_app_id alone is refused for lacking the two cloudbase
// fields, and without email_login_enabled the e-mail flow counts as disabled.
const Json PUBLIC_CONFIG{{"wechat_app_id", "wx1"},
                         {"cloudbase_env_id", "env1"},
                         {"cloudbase_auth_access_key", "key1"},
                         {"email_login_enabled", true}};

// Every allowed lane action reaches an operation of its own name, and
// nothing else (cancellations and lifecycle calls included) does.
TEST_F(RuntimeTest, DispatchTableMatchesTheLaneActionsAndRefusesOthers) {
    // A set of the row names, so the size below counts distinct actions. Adding or dropping an
    // action in the table means changing that number as well.
    std::set<std::string> table;
    for (const auto& row : OnlineServiceRuntime::action_table()) table.insert(row.first);
    EXPECT_EQ(table.size(), 25u);
    for (const auto* set : {&CONTROL_ACTIONS(), &DISPLAY_ACTIONS(), &QUOTA_ACTIONS(), &CAPTURE_ACTIONS()})
        for (const std::string& action : *set) EXPECT_TRUE(table.count(action)) << action;
    auto runtime = make_runtime();
    // The two cancellations and ready_payload are methods called directly on the runtime, so
    // execute() refuses their names just as it refuses the made-up one.
    for (const char* action : {"cancel_wechat_login", "cancel_oauth_login", "shutdown", "ready_payload", "nope"}) {
        EXPECT_EQ(message_of<std::invalid_argument>([&] { runtime->execute(action, Json::object()); }),
                  std::string("unsupported Online Service action: ") + action);
    }
    // The refusals happen before any request goes to the account backend.
    EXPECT_TRUE(account.seen().empty());
}

// The payload carries three kinds of key: a secret that must not be kept, a name the configuration
// does not know, which must not make construction fail, and an ordinary field that must survive.
TEST_F(RuntimeTest, ConstructionDropsTheSecretAndUnknownKeys) {
    Json payload = config_payload();
    payload["wechat_app_secret"] = "s3cret";
    payload["not_a_field"] = 1;
    payload["wechat_app_id"] = "wx-env";
    OnlineServiceRuntime runtime(payload);
    EXPECT_FALSE(runtime.config.wechat_app_secret);
    EXPECT_FALSE(runtime._is_authenticated());
    const Json ready = runtime.ready_payload();
    EXPECT_EQ(ready["authenticated"], false);
    EXPECT_TRUE(ready["profile"].is_null());
    ASSERT_EQ(ready["public_config"].size(), 20u);
    EXPECT_EQ(ready["public_config"]["wechat_app_id"], "wx-env");
    // The whole payload is searched as text, so the secret would be found under any key and at any
    // depth, not just in its own field.
    EXPECT_EQ(ready.dump().find("s3cret"), std::string::npos);
    EXPECT_EQ(runtime.stability_snapshot()["live_records"], 0);
}

// The refresh starts 300 s before expiry, only with a refresh token.
TEST_F(RuntimeTest, TokenRefreshWindowTable) {
    // expires_in is an offset from the current time, and no value means a token without expiry.
    // The offsets leave room for the clock moving during the test: 301.5 s may shrink by up to 1.5
    // s and still lie outside the 300 s window, while 299.5 s is inside it from the start.
    struct Row {
        const char* name;
        std::optional<double> expires_in;
        bool has_refresh;
        bool refreshed;
    } rows[] = {{"never expires", std::nullopt, true, false},
                {"300 s ahead", 299.5, true, true},
                {"301 s ahead", 301.5, true, false},
                {"expired", -10.0, true, true},
                {"expired without refresh token", -10.0, false, false}};
    // The answer has no refresh_token, which is why the old one is expected to stay in use below.
    account.reply("POST", "/auth/refresh", 200, Json{{"access_token", "access-2"}, {"expires_in", 3600}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        save_login(QStringLiteral("u1"), row.expires_in ? std::optional<double>(now() + *row.expires_in) : std::nullopt,
                   row.has_refresh ? std::optional<QString>(QStringLiteral("refresh-1")) : std::nullopt);
        auto runtime = make_runtime();
        // Drops the requests recorded for earlier rows so that the counts and seen.front() speak
        // of this row alone. Scripted replies survive forget(), so the refresh answer set before
        // the loop still serves.
        account.forget();
        runtime->execute("refresh_profile", Json::object());
        EXPECT_EQ(account.count("POST", "/auth/refresh"), row.refreshed ? 1 : 0);
        const auto seen = account.seen();
        ASSERT_FALSE(seen.empty());
        // The last request is the profile fetch. Its bearer token shows that a refresh takes
        // effect before the action's own request, not just for later ones.
        EXPECT_EQ(seen.back().authorization, row.refreshed ? "Bearer access-2" : "Bearer access-1");
        if (row.refreshed) {
            EXPECT_EQ(seen.front().body["refresh_token"], "refresh-1");
            EXPECT_EQ(seen.front().path, "/auth/refresh");
            EXPECT_EQ(runtime->token->refresh_token, QStringLiteral("refresh-1"));  // kept: none in the answer
            // expires_in 3600 is counted from the moment of the answer; the 5 s tolerance covers
            // the time the test itself takes.
            EXPECT_NEAR(*runtime->token->expires_at, now() + 3600, 5);
            // The key store holds the refreshed token for the next worker.
            EXPECT_EQ(make_runtime()->token->access_token, QStringLiteral("access-2"));
        }
    }
}

// An answer without a usable access token (not an object, the key missing, or an empty string)
// returns false and leaves the current token as it was.
TEST_F(RuntimeTest, RefreshAnswersThatChangeNothing) {
    save_login(QStringLiteral("u1"), now() + 10);
    auto runtime = make_runtime();
    for (const Json& answer : {Json::array(), Json{{"token_type", "bearer"}}, Json{{"access_token", ""}}}) {
        EXPECT_FALSE(runtime->_apply_refresh_payload(answer));
        EXPECT_EQ(runtime->token->access_token, QStringLiteral("access-1"));
    }
    EXPECT_TRUE(runtime->_apply_refresh_payload(Json{{"access_token", "a3"}, {"refresh_token", "r3"}, {"expires_in", "x"}}));
    EXPECT_EQ(runtime->token->refresh_token, QStringLiteral("r3"));
    EXPECT_NEAR(*runtime->token->expires_at, now() + 10, 5);  // non-numeric expiry leaves it alone
    // The HTTP client has its own copy of the access token, so applying a refresh must update
    // both; otherwise requests would go on with the old one.
    EXPECT_EQ(runtime->client->access_token(), QStringLiteral("a3"));
}

// The blocks share one key store and one set of scripted replies, so their order counts: the first
// needs a store without a login, and the last relies on a reply set in the second.
TEST_F(RuntimeTest, BootstrapOutcomes) {
    {
        auto runtime = make_runtime();
        EXPECT_EQ(runtime->execute("bootstrap", Json::object()),
                  (Json{{"status", "login_required"}, {"reason", "no_token"}}));
        // Without a token there is nothing to verify, so bootstrap answers without asking the
        // backend.
        EXPECT_TRUE(account.seen().empty());
    }
    {
        // Refused token and no refresh token: cleared, snapshot says signed out.
        save_login(QStringLiteral("u1"), std::nullopt, std::nullopt);
        account.reply("GET", "/me", 401, Json{{"error", {{"code", "AUTH"}, {"message", "expired"}}}});
        auto runtime = make_runtime();
        // The snapshot says signed in before the token has been tried, so the false read
        // afterwards is the work of bootstrap clearing the login.
        EXPECT_EQ(read_auth_snapshot(config().api_base_url)->authenticated, true);
        EXPECT_EQ(runtime->execute("bootstrap", Json::object())["reason"], "token_invalid");
        EXPECT_EQ(read_auth_snapshot(config().api_base_url)->authenticated, false);
        EXPECT_FALSE(make_runtime()->_is_authenticated());
    }
    {
        // Refreshed, then refused again.
        save_login();
        // The 401 scripted for /me in the block above still holds. The first GET is refused, the
        // refresh yields access-2, and the second GET is refused too, which makes the two counted
        // below; the runtime then gives up instead of refreshing again.
        account.reply("POST", "/auth/refresh", 200, Json{{"access_token", "access-2"}});
        account.forget();
        auto runtime = make_runtime();
        EXPECT_EQ(runtime->execute("bootstrap", Json::object())["reason"], "token_invalid");
        EXPECT_EQ(account.count("GET", "/me"), 2);
        EXPECT_FALSE(runtime->_is_authenticated());
    }
}

// Three stopped starts; the second fails to cancel: the walk stops there.
TEST_F(RuntimeTest, BootstrapCancelsStoppedStartsUntilOneFails) {
    save_login();
    std::vector<std::string> ids;
    // A different path prefix per record gives each start its own backend origin, so the three
    // cancel requests can be answered and counted separately.
    for (const char* origin : {"/a", "/b", "/c"}) {
        const auto rec = journal().begin(QStringLiteral("u1"), live.url() + QString::fromLatin1(origin),
                                         QStringLiteral("E"), Json::object());
        ids.push_back((*rec)["intent_id"]);
        // begin() alone does not leave a record in this state; it is set by hand because stopped
        // starts are the ones bootstrap tries to cancel.
        journal().update(utils::from_utf8(ids.back()), {.state = QStringLiteral("stopped")});
    }
    for (const char* prefix : {"/a", "/b", "/c"})
        live.reply("GET", std::string(prefix) + "/live/v2/capabilities", 200, Json{{"protocol", "durable-start-v2"}});
    // The answer repeats the intent id, reports it cancelled and leaves no cleanup pending; with
    // it the journal record moves from stopped to cancelled.
    live.reply("POST", "/a/live/v2/start-intents/" + ids[0] + "/cancel", 200,
               Json{{"protocol", "durable-start-v2"}, {"intent_id", ids[0]}, {"disposition", "cancelled"}, {"cleanup_pending", false}});
    live.reply("POST", "/b/live/v2/start-intents/" + ids[1] + "/cancel", 500, Json{{"error", {{"code", "X"}}}});
    auto runtime = make_runtime();
    const Json boot = runtime->execute("bootstrap", Json::object());
    // A failed cancel does not spoil the sign-in: bootstrap still reports authenticated and
    // returns the profile.
    EXPECT_EQ(boot["status"], "authenticated");
    EXPECT_EQ(boot["profile"]["nickname"], "Host");
    EXPECT_EQ((*journal().get(utils::from_utf8(ids[0])))["state"], "cancelled");
    // The refused start stays stopped in the journal, so its cancellation is not lost, and the
    // third start is not asked about in this run.
    EXPECT_EQ((*journal().get(utils::from_utf8(ids[1])))["state"], "stopped");
    EXPECT_EQ(live.count("POST", "/c/live/v2/start-intents/" + ids[2] + "/cancel"), 0);
}

TEST_F(RuntimeTest, PublicConfigCacheFirstAndForced) {
    auto runtime = make_runtime();
    account.reply("GET", "/public-config", 200, PUBLIC_CONFIG);
    Json answer = runtime->execute("fetch_public_config", Json::object());
    EXPECT_EQ(answer["fresh"], true);
    EXPECT_EQ(answer["public_config"]["cloudbase_env_id"], "env1");
    // A complete cached copy answers without a request.
    account.forget();
    // A new runtime shows that the copy outlives the one that fetched it.
    auto second = make_runtime();
    answer = second->execute("fetch_public_config", Json::object());
    EXPECT_EQ(answer["fresh"], false);
    EXPECT_EQ(answer["public_config"]["wechat_app_id"], "wx1");
    EXPECT_TRUE(account.seen().empty());
    // Forced with the backend down: the cached values, not fresh.
    account.reply("GET", "/public-config", 503, Json{{"error", {{"code", "DOWN"}}}});
    // force_refresh goes to the backend even though a complete copy is cached. When that fails,
    // the copy is still returned, and fresh set to false tells the caller that the values were not
    // confirmed.
    answer = second->execute("fetch_public_config", Json{{"force_refresh", true}});
    EXPECT_EQ(answer["fresh"], false);
    EXPECT_EQ(answer["public_config"]["wechat_app_id"], "wx1");
    // Forced, down, and no cache: the fetch is tried again and fails typed.
    comm::userbackend::clear_public_config_cache();
    account.forget();
    const std::string message = message_of<WeChatLoginError>([&] {
        make_runtime()->execute("fetch_public_config", Json{{"force_refresh", true}});
    });
    // rfind with position 0 is a starts-with test; the text after the colon depends on the cause
    // and is not pinned.
    EXPECT_EQ(message.rfind("无法从后端获取登录配置 (/public-config)：", 0), 0u) << message;
    // One request comes from the forced refresh and one from the ordinary fetch that follows when
    // no cached copy can answer.
    EXPECT_EQ(account.count("GET", "/public-config"), 2);
    // A 200 answer is not enough by itself: missing required fields are refused, and the message
    // lists them by name.
    account.reply("GET", "/public-config", 200, Json{{"wechat_app_id", "wx1"}});
    EXPECT_EQ(message_of<WeChatLoginError>([&] { make_runtime()->execute("fetch_public_config", Json::object()); }),
              "后端 /public-config 缺少必需字段：cloudbase_env_id, cloudbase_auth_access_key");
}

// A 401 or 403 means that the credentials are rejected and ends the login, in this runtime and for
// the next one. A 500 says nothing about the credentials, so the login stays.
TEST_F(RuntimeTest, RefreshProfileRejectionsTable) {
    struct Row {
        int status;
        bool signed_out;
    } rows[] = {{401, true}, {403, true}, {500, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        // Saved anew for each row, because the rows before may have erased the login.
        save_login();
        auto runtime = make_runtime();
        account.reply("GET", "/me", row.status, Json{{"error", {{"code", "C"}, {"message", "m"}}}});
        try {
            runtime->execute("refresh_profile", Json::object());
            FAIL();
        } catch (const BackendError& e) {
            EXPECT_EQ(e.status_code(), row.status);
            // AuthRequiredError is a kind of BackendError, so the one handler catches both and the
            // cast tells them apart.
            EXPECT_EQ(dynamic_cast<const AuthRequiredError*>(&e) != nullptr, row.signed_out);
        }
        EXPECT_EQ(runtime->_is_authenticated(), !row.signed_out);
        EXPECT_EQ(make_runtime()->_is_authenticated(), !row.signed_out);
    }
}

TEST_F(RuntimeTest, ProfileAndEntitlements) {
    save_login();
    auto runtime = make_runtime();
    // Shows the clean-up of a raw profile: the numeric id 42 becomes the string "42", the empty
    // status becomes "active", and absent fields come out as null instead of being left out.
    account.reply("GET", "/me", 200, Json{{"user_id", 42}, {"status", ""}, {"nickname", "N"}});
    const Json profile = runtime->execute("refresh_profile", Json::object());
    EXPECT_EQ(profile, (Json{{"user_id", "42"}, {"nickname", "N"}, {"avatar_url", nullptr}, {"email", nullptr},
                             {"status", "active"}, {"login_method", "wechat"}, {"login_hint", nullptr}}));
    // The id from the profile is written back into the token, replacing the one the login was
    // saved with.
    EXPECT_EQ(runtime->token->user_id, QStringLiteral("42"));
    account.reply("PUT", "/me", 200, Json{{"user_id", "42"}, {"nickname", "New"}});
    EXPECT_EQ(runtime->execute("update_profile", Json{{"nickname", "New"}})["nickname"], "New");
    EXPECT_EQ(account.seen().back().body, (Json{{"nickname", "New"}}));
    EXPECT_THROW(runtime->execute("update_profile", Json::object()), std::invalid_argument);
    // One usable entry and two bad ones: the key is trimmed to "live_subtitle" and enabled 1
    // becomes true, while the entry with an empty key and the bare 7 are skipped without an error.
    account.reply("GET", "/me/entitlements", 200,
                  Json{{"features", {{{"key", " live_subtitle "}, {"enabled", 1}}, {{"key", ""}, {"enabled", true}}, 7}}});
    EXPECT_EQ(runtime->execute("refresh_entitlements", Json::object()), (Json{{"live_subtitle", true}}));
    account.reply("GET", "/me/entitlements", 200, Json::array({1}));
    // get_entitlements hands back the backend's answer untouched, even an array.
    // refresh_entitlements reduces the same answer to a key-to-flag map, which is empty when the
    // answer is not an object.
    EXPECT_EQ(runtime->execute("get_entitlements", Json::object()), Json::array({1}));
    EXPECT_EQ(runtime->execute("refresh_entitlements", Json::object()), Json::object());
}

// Sign-out is durable even when the backend cannot be told.
TEST_F(RuntimeTest, LogoutWithBackendDownStaysSignedOutAfterRestart) {
    save_login();
    auto runtime = make_runtime();
    // The backend refuses the sign-out call, yet logout still reports success and the local login
    // is gone, both here and after a restart.
    account.reply("POST", "/me/logout", 503, Json{{"error", {{"code", "DOWN"}}}});
    EXPECT_EQ(runtime->execute("logout", Json::object()), (Json{{"logged_out", true}}));
    EXPECT_FALSE(runtime->_is_authenticated());
    EXPECT_FALSE(make_runtime()->_is_authenticated());
    EXPECT_EQ(read_auth_snapshot(config().api_base_url)->authenticated, false);
    // Deletion refused by the backend keeps the login.
    save_login();
    auto again = make_runtime();
    account.reply("DELETE", "/me", 409, Json{{"error", {{"code", "BUSY"}}}});
    // Unlike logout, deletion depends on the backend: its error reaches the caller and the local
    // login is left alone.
    EXPECT_THROW(again->execute("delete_account", Json::object()), BackendError);
    EXPECT_TRUE(again->_is_authenticated());
}

TEST_F(RuntimeTest, ExactTocTargetAccountCheck) {
    save_login();
    auto runtime = make_runtime();
    const std::string origin = utils::to_utf8(account.url());
    // Each row breaks one condition. The owner must equal the signed-in user u1, and the origin is
    // compared as exact text, so a trailing slash alone makes it a different account.
    struct Row {
        const char* name;
        Json owner;
        std::string origin;
    } rows[] = {{"empty owner", "", origin}, {"other owner", "u9", origin}, {"origin with slash", "u1", origin + "/"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(message_of<ApiError>([&] {
                      runtime->execute("exact_toc_target", Json{{"owner_id", row.owner},
                                                                {"api_origin", row.origin},
                                                                {"entry_code", "E"},
                                                                {"expected_toc_session_id", "t"}});
                  }),
                  "Original ToC close account is no longer current");
    }
    // The account check comes before any request, so a stale target never reaches the backend.
    EXPECT_TRUE(account.seen().empty());
    // Missing keys are a malformed payload and give out_of_range, whereas an owner that is present
    // but empty is treated as an account mismatch.
    EXPECT_THROW(runtime->execute("exact_toc_target", Json{{"owner_id", "u1"}}), std::out_of_range);
    account.reply("GET", "/me/live-channels/E/toc-session/capabilities", 200, Json{{"protocol", "toc-exact-close-v1"}});
    account.reply("GET", "/me/live-channels/E/toc-session/targets/t", 200, Json{{"target", "t"}});
    EXPECT_EQ(runtime->execute("exact_toc_target", Json{{"owner_id", "u1"}, {"api_origin", origin}, {"entry_code", "E"},
                                                        {"expected_toc_session_id", "t"}}),
              (Json{{"target", "t"}}));
    try {
        // An entry code alone does not say which session is meant, so this action ends in a 409
        // whose code asks for the exact close.
        runtime->execute("close_active_toc_session", Json{{"entry_code", "E"}});
        FAIL();
    } catch (const BackendError& e) {
        EXPECT_EQ(e.status_code(), 409);
        EXPECT_EQ(e.code(), QStringLiteral("TOC_EXACT_CLOSE_REQUIRED"));
    }
    EXPECT_THROW(runtime->execute("ensure_live_channel", Json{{"device_id", "x"}}), std::invalid_argument);
}

// A cancel that comes before its attempt is remembered (at most 16) and
// makes the attempt start cancelled.
TEST_F(RuntimeTest, SignInCancellationsBeforeAndDuringTheAttempt) {
    account.reply("GET", "/public-config", 200, PUBLIC_CONFIG);
    int browser_calls = 0;
    SignInFlows flows;
    flows.wechat_webview = [](const FrontendConfig&, const QString&, const CancelEventPtr& event) -> std::optional<StoredToken> {
        if (event->is_set()) throw WeChatLoginCancelled("用户取消了微信扫码登录");
        StoredToken t;
        t.access_token = QStringLiteral("wx-access");
        return t;
    };
    flows.oauth_browser = [&](const FrontendConfig&, const QString& provider, const QString&, const CancelEventPtr& event) {
        // Counted before the event is looked at, so the total also shows whether the runtime
        // called the flow for an attempt that was already cancelled.
        ++browser_calls;
        if (event->is_set()) throw OAuthLoginCancelled();
        StoredToken t;
        t.access_token = QStringLiteral("oauth-access");
        t.login_method = provider;
        return t;
    };
    auto runtime = make_runtime(flows);
    // False means that no running attempt was stopped. The id a1 is remembered all the same, and
    // the next call runs into it.
    EXPECT_EQ(runtime->cancel_wechat_login(Json{{"attempt_id", "a1"}}), (Json{{"cancelled", false}}));
    EXPECT_THROW(runtime->execute("login_with_wechat", Json{{"attempt_id", "a1"}, {"logout_intents", Json::array()}}),
                 WeChatLoginCancelled);
    EXPECT_FALSE(runtime->_is_authenticated());
    // The id was consumed: the same attempt id now signs in.
    const Json signed_in = runtime->execute("login_with_wechat", Json{{"attempt_id", "a1"}});
    EXPECT_EQ(signed_in["profile"]["login_method"], "wechat");
    EXPECT_EQ(signed_in["public_config"]["wechat_app_id"], "wx1");
    EXPECT_TRUE(runtime->_is_authenticated());

    // Seventeen early cancels: the first sixteen are forgotten.
    for (int i = 0; i < 17; ++i) runtime->cancel_oauth_login(Json{{"attempt_id", "o" + std::to_string(i)}});
    // The cancel recorded for o0 has been pushed out by the later ones, so this attempt signs in
    // normally. The one for o16 came last, is still held, and refuses its attempt below.
    const Json o0 = runtime->execute("login_with_oauth", Json{{"attempt_id", "o0"}, {"provider", "google"}});
    EXPECT_EQ(o0["profile"]["login_method"], "google");
    EXPECT_THROW(runtime->execute("login_with_oauth", Json{{"attempt_id", "o16"}, {"provider", "google"}}),
                 OAuthLoginCancelled);
    EXPECT_EQ(browser_calls, 1);  // the early-cancelled attempt never opened the browser
    // Without an id, a browser cancel touches only an attempt registered without one.
    EXPECT_EQ(runtime->cancel_oauth_login(Json::object()), (Json{{"cancelled", false}}));
}

// The WeChat wait is cancelled from another thread while it blocks.
TEST_F(RuntimeTest, WeChatCancelReachesTheWaitingAttempt) {
    account.reply("GET", "/public-config", 200, PUBLIC_CONFIG);
    // Fulfilled from inside the flow, so the main thread cancels only once the attempt is
    // registered and waiting. A cancel sent earlier would be answered with false.
    std::promise<void> waiting;
    SignInFlows flows;
    flows.wechat_webview = [&](const FrontendConfig&, const QString&, const CancelEventPtr& event) -> std::optional<StoredToken> {
        waiting.set_value();
        while (!event->is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw WeChatLoginCancelled("用户取消了微信扫码登录");
    };
    auto runtime = make_runtime(flows);
    // Written beforehand so that there is a cache to lose; the last check then proves a deletion
    // and not mere absence.
    comm::userbackend::write_public_config_cache(PUBLIC_CONFIG);
    auto login = std::async(std::launch::async, [&] { return runtime->execute("login_with_wechat", Json{{"attempt_id", "w"}}); });
    ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // No id is given, yet the attempt registered as "w" is stopped: a WeChat cancel without an id
    // reaches the running attempt, whereas a browser cancel without one does not match an attempt
    // that has an id.
    EXPECT_EQ(runtime->cancel_wechat_login(Json::object()), (Json{{"cancelled", true}}));
    // get() waits for the worker thread to end and rethrows its exception here, so the cache is
    // read after the attempt has finished cleaning up.
    EXPECT_THROW(login.get(), WeChatLoginCancelled);
    // A failed sign-in deletes the public-configuration cache.
    EXPECT_FALSE(comm::userbackend::read_public_config_cache());
}

TEST_F(RuntimeTest, EmailSignInRefusals) {
    // email_login_enabled is left out on purpose: a missing flag counts as false, even though the
    // rest of the configuration is complete.
    account.reply("GET", "/public-config", 200, Json{{"wechat_app_id", "wx1"}, {"cloudbase_env_id", "e"},
                                                     {"cloudbase_auth_access_key", "k"}});
    auto runtime = make_runtime();
    try {
        runtime->execute("email_login_send_code", Json{{"email", "a@b.c"}});
        FAIL();
    } catch (const EmailLoginError& e) {
        EXPECT_EQ(e.code(), EMAIL_LOGIN_DISABLED);
        EXPECT_EQ(e.message(), "email_login_enabled is false in /public-config");
    }
    // Without this the copy cached by the first half would answer, and the failing backend would
    // not be noticed.
    comm::userbackend::clear_public_config_cache();
    account.reply("GET", "/public-config", 503, Json{{"error", {{"code", "DOWN"}}}});
    try {
        make_runtime()->execute("email_login_send_code", Json{{"email", "a@b.c"}});
        FAIL();
    } catch (const EmailLoginError& e) {
        EXPECT_EQ(e.code(), CONFIG_MISSING);
        EXPECT_EQ(e.message().rfind("无法从后端获取登录配置", 0), 0u);
        // Caused by the configuration failure, itself caused by the backend's answer.
        const auto* cause = error_as<WeChatLoginError>(e.cause());
        // The chain has three links, from the e-mail error to the configuration error to the
        // backend error, so a caller can still get at the backend's own answer.
        ASSERT_NE(cause, nullptr);
        EXPECT_NE(error_as<BackendError>(cause->cause()), nullptr);
    }
}

}  // namespace
}  // namespace tarvo::core::online_service::testing

namespace tarvo::core::online_service::testing {
namespace {

// The method falls back to wechat when it is absent or unknown, and the hint is kept for email but
// not for apple. Both keys are present in each result, with null where there is no hint.
TEST(RuntimeLoginFields, MethodsTable) {
    struct Row {
        const char* name;
        std::optional<QString> method;
        std::optional<QString> hint;
        Json expected;
    };
    const std::vector<Row> rows = {
        {"no method", std::nullopt, std::nullopt, Json{{"login_method", "wechat"}, {"login_hint", nullptr}}},
        {"apple drops its hint", QStringLiteral("apple"), QStringLiteral("h"), Json{{"login_method", "apple"}, {"login_hint", nullptr}}},
        {"unknown is wechat", QStringLiteral("fax"), std::nullopt, Json{{"login_method", "wechat"}, {"login_hint", nullptr}}},
        {"email keeps its hint", QStringLiteral("email"), QStringLiteral("a***@b.c"), Json{{"login_method", "email"}, {"login_hint", "a***@b.c"}}},
        {"email without hint", QStringLiteral("email"), std::nullopt, Json{{"login_method", "email"}, {"login_hint", nullptr}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoredToken t;
        t.access_token = QStringLiteral("a");
        t.login_method = row.method;
        t.login_hint = row.hint;
        EXPECT_EQ(login_fields(t), row.expected);
    }
    // No token at all gives the same fields as a token without a method, so callers need no
    // separate case for being signed out.
    EXPECT_EQ(login_fields(std::nullopt), (Json{{"login_method", "wechat"}, {"login_hint", nullptr}}));
}

// An e-mail flow without a network: it records what send_code was given, knows the single
// challenge ch1 and accepts any code for it. A wrong challenge id is therefore the one way to make
// verification fail.
class FakeEmailFlow : public EmailLoginFlow {
public:
    Json send_code(const FrontendConfig&, const QString& device, const Json& email) override {
        sent = email;
        device_seen = device;
        return Json{{"challenge_id", "ch1"}, {"email_masked", "a***@b.c"}, {"resend_after", 60}, {"expires_in", 600}};
    }
    StoredToken complete(const FrontendConfig&, const QString&, const Json& challenge, const Json& code) override {
        if (challenge != Json("ch1")) throw EmailLoginError("challenge_missing", "no pending verification for this request");
        StoredToken t;
        t.access_token = QStringLiteral("mail-access");
        t.login_method = QStringLiteral("email");
        t.login_hint = QStringLiteral("a***@b.c");
        (void)code;
        return t;
    }
    Json sent;
    QString device_seen;
};

// The code is sent through the runtime's one flow; verification installs the
// e-mail login with its masked hint, whatever the intents of a sign-out.
TEST_F(RuntimeTest, EmailSignInThroughTheRuntimesFlow) {
    account.reply("GET", "/public-config", 200, PUBLIC_CONFIG);
    auto flow = std::make_shared<FakeEmailFlow>();
    // Counts how often the runtime asks for a flow. One send and two verifications must share a
    // single instance, because a real challenge has to be known to the flow that later verifies
    // it.
    int made = 0;
    SignInFlows flows;
    flows.email_flow = [&] {
        ++made;
        return flow;
    };
    save_login();
    auto signed_out = make_runtime(flows);
    // Leaves a recorded sign-out behind, which the e-mail login must overcome to survive the
    // restart checked at the end.
    signed_out->execute("logout", Json::object());
    EXPECT_EQ(signed_out->execute("email_login_send_code", Json{{"email", "a@b.c"}})["challenge_id"], "ch1");
    EXPECT_EQ(flow->sent, "a@b.c");
    EXPECT_FALSE(flow->device_seen.isEmpty());
    // A failed verification leaves the flow usable: the right challenge succeeds right after it.
    EXPECT_THROW(signed_out->execute("email_login_verify", Json{{"challenge_id", "other"}, {"code", "1"}}), EmailLoginError);
    const Json answer = signed_out->execute("email_login_verify", Json{{"challenge_id", "ch1"}, {"code", "123456"}});
    EXPECT_EQ(answer["profile"]["login_method"], "email");
    EXPECT_EQ(answer["profile"]["login_hint"], "a***@b.c");
    EXPECT_EQ(answer["public_config"]["wechat_app_id"], "wx1");
    EXPECT_EQ(made, 1);
    // The explicit sign-in superseded the sign-out: a new worker restores it.
    const auto restarted = make_runtime();
    ASSERT_TRUE(restarted->_is_authenticated());
    EXPECT_EQ(restarted->token->access_token, QStringLiteral("mail-access"));
    EXPECT_EQ(read_auth_snapshot(config().api_base_url)->profile->value("login_method", ""), "email");
}

TEST_F(RuntimeTest, DeviceIdIsLookedUpOnce) {
    auto runtime = make_runtime();
    const QString first = runtime->_get_device_id();
    QDir(home.path()).removeRecursively();  // a second lookup would make a new one
    EXPECT_EQ(runtime->_get_device_id(), first);
    EXPECT_TRUE(first.startsWith(QStringLiteral("tarvo-desktop-v1-")));
}

}  // namespace
}  // namespace tarvo::core::online_service::testing

namespace tarvo::core::online_service::testing {
namespace {

// A runtime built without flows takes the registered ones; without any the
// sign-in is refused with the flow's own error kind.
TEST_F(RuntimeTest, RegisteredSignInFlowsServeRuntimesBuiltWithout) {
    account.reply("GET", "/public-config", 200, PUBLIC_CONFIG);
    // Constructed straight from the payload, with no flows argument and nothing registered yet.
    EXPECT_EQ(message_of<WeChatLoginError>([&] { OnlineServiceRuntime(config_payload()).execute("login_with_wechat", Json::object()); }),
              "WeChat sign-in is not available in this build");
    SignInFlows flows;
    // An empty result is not an error of the flow; the runtime turns it into WeChatLoginCancelled
    // with its own message.
    flows.wechat_webview = [](const FrontendConfig&, const QString&, const CancelEventPtr&) -> std::optional<StoredToken> {
        return std::nullopt;  // the user closed the web view
    };
    register_sign_in_flows(flows);
    const std::string message = message_of<WeChatLoginCancelled>(
        [&] { OnlineServiceRuntime(config_payload()).execute("login_with_wechat", Json::object()); });
    // The registration belongs to the process and outlives the runtime, so it is emptied again
    // here; otherwise later runtimes built without flows would pick up this one.
    register_sign_in_flows({});
    EXPECT_EQ(message, "用户取消登录");
}

}  // namespace
}  // namespace tarvo::core::online_service::testing

namespace tarvo::core::online_service::testing {
namespace {

// A sign-out recorded after the sign-in captured its intents stays in force:
// the login fails, the configuration cache goes, and no worker restores it.
TEST_F(RuntimeTest, SignOutAfterTheCaptureIsNotSuperseded) {
    account.reply("GET", "/public-config", 200, PUBLIC_CONFIG);
    save_login();
    make_runtime()->execute("logout", Json::object());
    SignInFlows flows;
    // The flow itself succeeds, so the failure expected below comes from installing the login, not
    // from obtaining it.
    flows.wechat_webview = [](const FrontendConfig&, const QString&, const CancelEventPtr&) -> std::optional<StoredToken> {
        StoredToken t;
        t.access_token = QStringLiteral("wx-access");
        return t;
    };
    auto runtime = make_runtime(flows);
    // The empty list says that the caller saw no sign-out when it began. The logout above is
    // recorded but not listed, so it counts as newer than the sign-in and wins.
    EXPECT_EQ(message_of<comm::userbackend::TokenStoreError>(
                  [&] { runtime->execute("login_with_wechat", Json{{"logout_intents", Json::array()}}); }),
              "Could not supersede local logout intent");
    EXPECT_FALSE(comm::userbackend::read_public_config_cache());
    EXPECT_FALSE(make_runtime()->_is_authenticated());
    // Captured by the worker itself, the same intents are retired.
    EXPECT_EQ(runtime->execute("login_with_wechat", Json::object())["profile"]["user_id"], "u1");
    EXPECT_TRUE(make_runtime()->_is_authenticated());
}

}  // namespace
}  // namespace tarvo::core::online_service::testing

namespace tarvo::core::online_service::testing {
namespace {

// A key store that keeps every item it is asked to remove.
class StickyKeyStore : public comm::userbackend::OwnerOnlyFileKeyStore {
public:
    using OwnerOnlyFileKeyStore::OwnerOnlyFileKeyStore;
    // Returns without an error, as a successful removal would. The TokenStoreError expected below
    // can therefore only come from noticing that the item is still there.
    void remove(const std::string&, const std::string&) override {}
};

// Rejected credentials that the key store will not let go: the worker is
// signed out in memory and in the snapshot, the caller still gets the 401,
// and the logout marker keeps a restarted worker from restoring them.
TEST_F(RuntimeTest, RejectedCredentialsThatCannotBeErasedStillSignOut) {
    // Registered before save_login() so that the credentials are written to the store that will
    // not release them.
    comm::userbackend::register_key_store(
        std::make_shared<StickyKeyStore>(utils::to_utf8(home.file(QStringLiteral("keys")))));
    save_login();
    auto runtime = make_runtime();
    account.reply("GET", "/me", 401, Json{{"error", {{"code", "AUTH"}, {"message", "expired"}}}});
    EXPECT_THROW(runtime->execute("refresh_profile", Json::object()), AuthRequiredError);
    EXPECT_FALSE(runtime->_is_authenticated());
    // The client's copy of the token must go as well, or later requests would still carry the
    // rejected credentials.
    EXPECT_FALSE(runtime->client->access_token());
    EXPECT_EQ(read_auth_snapshot(config().api_base_url)->authenticated, false);
    EXPECT_FALSE(make_runtime()->_is_authenticated());
    // The plain clear reports the failure after signing out locally.
    save_login();
    auto other = make_runtime();
    // Called directly, the clear lets its own error out. Within refresh_profile the same failure
    // gives way to the 401, which is what the caller needs to know. In both cases memory and
    // snapshot are signed out despite the error.
    EXPECT_THROW(other->_clear_auth(), comm::userbackend::TokenStoreError);
    EXPECT_FALSE(other->_is_authenticated());
    EXPECT_EQ(read_auth_snapshot(config().api_base_url)->authenticated, false);
}

}  // namespace
}  // namespace tarvo::core::online_service::testing
