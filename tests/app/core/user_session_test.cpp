/*
 * Drives a UserSession against a scripted worker and checks the local account mirror, the Qt
 * signals and the callbacks that result. Tests first put the worker's answers, the stored snapshot
 * or a sign-out marker in place, since construction, host start and later calls consume them.
 * Worker answers come back through the event loop, so tests spin until a flag or count changes,
 * and spin a little longer where they must show that nothing more happens. Handlers capture test
 * locals by reference, and many tests build the session with make(false) to look at it before the
 * host starts.
 */
#include "app/core/user_session.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/snapshot.h"
#include "support/log_capture.h"
#include "tests/app/core/user_session_test_support.h"

namespace tarvo::core {
namespace {

using testing::spin_for;
using testing::spin_until;
using utils::Json;

// Rows carry only the keys under test, so the remaining columns pin the defaults: a missing status
// reads as "active" and a missing method as "wechat". An id of 42 becomes the text "42", while 0
// and false count as no id. Method matching is exact, so "Email" and " apple" both fall back to
// "wechat".
TEST(UserProfileFromResponse, ReadsEveryFieldByItsRule) {
    struct Case {
        const char* name;
        Json payload;
        QString user_id;
        QString status;
        QString login_method;
        // Optional, because an unusable hint must stay distinguishable from text: the number 7
        // yields no value here, although a numeric user_id is converted.
        std::optional<QString> login_hint;
    } cases[] = {
        {"number id", {{"user_id", 42}}, "42", "active", "wechat", std::nullopt},
        {"absent id", Json::object(), "", "active", "wechat", std::nullopt},
        {"zero id", {{"user_id", 0}}, "", "active", "wechat", std::nullopt},
        {"false id", {{"user_id", false}}, "", "active", "wechat", std::nullopt},
        {"empty status", {{"user_id", "u"}, {"status", ""}}, "u", "active", "wechat", std::nullopt},
        {"given status", {{"user_id", "u"}, {"status", "frozen"}}, "u", "frozen", "wechat", std::nullopt},
        {"email method", {{"login_method", "email"}}, "", "active", "email", std::nullopt},
        {"capitalised method", {{"login_method", "Email"}}, "", "active", "wechat", std::nullopt},
        {"padded method", {{"login_method", " apple"}}, "", "active", "wechat", std::nullopt},
        {"text hint", {{"login_hint", "a@b.c"}}, "", "active", "wechat", QString("a@b.c")},
        {"number hint", {{"login_hint", 7}}, "", "active", "wechat", std::nullopt},
    };
    for (const Case& c : cases) {
        const UserProfile profile = UserProfile::from_response(c.payload);
        EXPECT_EQ(profile.user_id, c.user_id) << c.name;
        EXPECT_EQ(profile.status, c.status) << c.name;
        EXPECT_EQ(profile.login_method, c.login_method) << c.name;
        EXPECT_EQ(profile.login_hint, c.login_hint) << c.name;
    }
    // A JSON null must leave the optional field without a value, not turn it into an empty string.
    const UserProfile full = UserProfile::from_response({{"user_id", "u"}, {"nickname", "Ann"}, {"email", nullptr}});
    EXPECT_EQ(full.nickname, QString("Ann"));
    EXPECT_FALSE(full.email.has_value());
}

// The host is not started in these tests, so the account state they see comes from construction
// and direct calls, not from a worker answer.
class SessionConstruction : public testing::SessionFixture {};

TEST_F(SessionConstruction, SnapshotMirrorsTheAccountWithoutSignals) {
    // The signed-in flag and the profile are judged separately: this snapshot makes the session
    // authenticated even though its profile lacks an id and is left out.
    online_service::write_auth_snapshot(base_url, true, Json{{"nickname", "no id"}});
    UserSession* s = make(/*start=*/false);
    EXPECT_TRUE(s->is_authenticated());
    EXPECT_FALSE(s->current_profile().has_value()) << "a profile without user_id is not mirrored";
    // Destroying the first session before the snapshot is rewritten means the next make() builds
    // its state from the new payload alone.
    session.reset();
    online_service::write_auth_snapshot(base_url, true, Json{{"user_id", "u-9"}, {"nickname", "Bo"}});
    s = make(false);
    ASSERT_TRUE(s->current_profile().has_value());
    EXPECT_EQ(s->current_profile()->user_id, "u-9");
    EXPECT_EQ(host->generation(), 0) << "a supplied supervisor is not started";
}

TEST_F(SessionConstruction, PendingSignOutIgnoresTheSnapshot) {
    online_service::write_auth_snapshot(base_url, true, Json{{"user_id", "u-9"}});
    const comm::userbackend::FrontendConfig cfg = config();
    // The marker path is derived from the base address and token store path, so it has to come
    // from the same configuration the session will use. It must exist before make(), where it
    // outweighs a snapshot that says authenticated.
    comm::userbackend::record_logout_intent(comm::userbackend::logout_marker_path(cfg.api_base_url, cfg.token_store_path));
    UserSession* s = make(false);
    EXPECT_FALSE(s->is_authenticated());
    EXPECT_FALSE(s->current_profile().has_value());
}

TEST_F(SessionConstruction, NoSnapshotMeansSignedOutAndTheSecretIsDropped) {
    comm::userbackend::FrontendConfig cfg = config();
    cfg.wechat_app_secret = QStringLiteral("s3cret");
    // Built by hand because the secret must be in the configuration before the constructor runs.
    // The lambda copies cfg, so the worker fields do not depend on this local staying alive.
    host = worker.make_host([cfg] { return cfg.to_worker_fields(); });
    session = std::make_unique<UserSession>(cfg, host);
    // Parenting hands the host to the session, so Qt deletes it together with the session.
    host->setParent(session.get());
    EXPECT_FALSE(session->is_authenticated());
    EXPECT_FALSE(session->current_profile().has_value());
    EXPECT_FALSE(session->config().wechat_app_secret.has_value());
}

TEST_F(SessionConstruction, EndRecoveryTimerTicksEveryFiveSecondsAndOutlivesShutdown) {
    UserSession* s = make(false);
    // findChild searches all descendants by type and returns null if there is none, hence the
    // assertion before use. The interval check then ties the result to the recovery timer.
    auto* timer = s->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), UserSession::END_RECOVERY_INTERVAL_MS);
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_TRUE(timer->isActive());
    s->shutdown_online_service();
    s->shutdown_online_service();  // a second shutdown does nothing
    EXPECT_TRUE(timer->isActive());
}

TEST_F(SessionConstruction, LaterInstanceCallsReturnTheFirstFacade) {
    UserSession* s = make(false);
    // Swaps the process-wide instance and hands back the old one, which the last line restores.
    // Otherwise the global would outlive the session owned by this fixture. The checks in between
    // are EXPECT, not ASSERT, so a failing one cannot skip the restore.
    UserSession* previous = UserSession::_replace_instance_for_tests(s);
    comm::userbackend::FrontendConfig other = config();
    other.api_base_url = QStringLiteral("https://elsewhere.example");
    EXPECT_EQ(UserSession::instance(other), s);
    EXPECT_EQ(get_user_session(), s);
    EXPECT_EQ(s->config().api_base_url, base_url) << "a later configuration is ignored";
    UserSession::_replace_instance_for_tests(previous);
}

class SessionRouting : public testing::SessionFixture {};

TEST_F(SessionRouting, WorkerAuthRequiredClearsTheLocalAccount) {
    // Checks the precondition first: the sign-out below depends on the exception type, so an error
    // rebuilt from JSON must still be recognised as AuthRequiredError.
    const std::exception_ptr rebuilt = online_service::deserialize_exception(
        Json{{"type", "AuthRequiredError"}, {"message", "m"}, {"status_code", 401}, {"code", "AUTH_REQUIRED"}});
    ASSERT_TRUE(online_service::error_as<comm::userbackend::AuthRequiredError>(rebuilt))
        << "account errors of the worker must keep their type";
    UserSession* s = make();
    sign_in();
    worker.set_error("refresh_profile", {{"type", "AuthRequiredError"}, {"status", 401}, {"code", "AUTH_REQUIRED"},
                                         {"message", "token expired"}});
    QSignalSpy out(s, &UserSession::logged_out);
    bool failed = false;
    // The signal count is read inside the handler because a check after the wait could not tell
    // which came first, the sign-out or the error report.
    s->refresh_profile({}, [&](std::exception_ptr e) {
        EXPECT_EQ(out.count(), 1) << "the account is cleared before the error is reported";
        failed = true;
    });
    ASSERT_TRUE(spin_until([&] { return failed; }));
    EXPECT_FALSE(s->is_authenticated());
}

TEST_F(SessionRouting, StaleAccountScopedAnswersAreDropped) {
    UserSession* s = make();
    sign_in();
    // Both answers are delayed so that the account can change while the two requests are still in
    // flight.
    worker.set_result("refresh_profile", {{"user_id", "u-1"}}, 300);
    worker.set_result("live_push", {{"ok", true}}, 300);
    // Success and error handlers share a counter for each request, so 0 means neither ran and 1
    // means exactly one did.
    int profile_answers = 0;
    int push_answers = 0;
    s->refresh_profile([&](const UserProfile&) { ++profile_answers; }, [&](std::exception_ptr) { ++profile_answers; });
    LiveDisplayPush push;
    push.session_handle = QStringLiteral("h");
    // The push serves as the contrast: its answer is still delivered after the account change,
    // while the profile answer is dropped.
    s->push_live_display_state([&](const Json&) { ++push_answers; }, [&](std::exception_ptr) { ++push_answers; }, push);
    s->_clear_local_session(false);  // the account changes before the answers arrive
    ASSERT_TRUE(spin_until([&] { return push_answers == 1; }));
    // The push answer only shows that the worker has begun to reply. The extra wait gives the
    // profile answer time to arrive and be discarded before its counter is checked.
    spin_for(400);
    EXPECT_EQ(profile_answers, 0) << "neither handler of a stale scoped answer runs";
    EXPECT_FALSE(s->is_authenticated()) << "the late profile did not sign the account back in";
}

TEST_F(SessionRouting, EveryCallbackRunsOnceOnTheGuiThread) {
    UserSession* s = make();
    worker.set_result("get_account_settings", {{"theme", "dark"}});
    int calls = 0;
    Qt::HANDLE thread = nullptr;
    s->get_account_settings(
        [&](const Json& value) {
            ++calls;
            thread = QThread::currentThreadId();
            // The inner parentheses are needed because braces do not stop the preprocessor from
            // splitting macro arguments at commas.
            EXPECT_EQ(value, (Json{{"theme", "dark"}}));
        },
        [&](std::exception_ptr) { ++calls; });
    ASSERT_TRUE(spin_until([&] { return calls > 0; }));
    // Keeps the event loop running after the first callback so that a duplicate would be counted.
    spin_for(100);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(thread, QThread::currentThreadId());
}

TEST_F(SessionRouting, RefusalsArriveBeforeSubmitReturns) {
    UserSession* s = make();
    s->shutdown_online_service();
    bool refused = false;
    s->get_account_settings([](const Json&) {},
                            [&](std::exception_ptr error) {
                                refused = online_service::error_as<online_service::OnlineServiceUnavailable>(error);
                            });
    // There is no spin before this check, so the flag can only be true if the handler ran inside
    // the call itself.
    EXPECT_TRUE(refused) << "the supervisor's refusal reached the handler synchronously";
}

TEST_F(SessionRouting, ReadyPayloadReplacesTheMirrorAndAppliesPublicConfig) {
    worker.set_ready({{"authenticated", true},
                      {"profile", {{"user_id", "u-5"}}},
                      {"public_config", {{"cloudbase_auth_region", "eu-west"}, {"editor_download_url", "https://e.example/x"}}}});
    UserSession* s = make(false);
    QSignalSpy applied(s, &UserSession::public_config_applied);
    QSignalSpy signed_in(s, &UserSession::logged_in);
    // Started only after the spies are attached, so no signal caused by the ready payload can be
    // missed.
    host->start();
    ASSERT_TRUE(spin_until([&] { return applied.count() == 1; }));
    EXPECT_TRUE(s->is_authenticated());
    EXPECT_EQ(s->current_profile()->user_id, "u-5");
    EXPECT_EQ(s->config().cloudbase_auth_region, "eu-west");
    EXPECT_EQ(s->config().editor_download_url, QString("https://e.example/x"));
    EXPECT_EQ(signed_in.count(), 0) << "the ready mirror update emits no account signal";
    EXPECT_TRUE(worker.calls_of("bootstrap").empty()) << "no start-up refresh was asked for yet";
}

TEST_F(SessionRouting, ReadyKeepsTheProfileWhenTheWorkerSendsNoUserId) {
    // An empty user_id means no usable profile. The authenticated flag still holds, so the account
    // mirrored earlier must survive instead of being blanked.
    worker.set_ready({{"authenticated", true}, {"profile", {{"user_id", ""}}}});
    UserSession* s = make(false);
    sign_in("u-old");
    host->start();
    ASSERT_TRUE(spin_until([&] { return host->is_available(); }));
    // Availability may be visible before the ready payload has been handled, so the loop runs on
    // briefly before the profile is checked.
    spin_for(50);
    EXPECT_TRUE(s->is_authenticated());
    EXPECT_EQ(s->current_profile()->user_id, "u-old");
}

TEST_F(SessionRouting, ReadyWithPendingSignOutCompensatesInsteadOfMirroring) {
    worker.set_ready({{"authenticated", true}, {"profile", {{"user_id", "u-5"}}}});
    worker.set_result("logout", {{"logged_out", true}});
    const comm::userbackend::FrontendConfig cfg = config();
    // With a sign-out pending, the ready payload for "u-5" must not sign the user back in. The
    // session sends the worker a logout instead and announces it through a single logged_out.
    comm::userbackend::record_logout_intent(comm::userbackend::logout_marker_path(cfg.api_base_url, cfg.token_store_path));
    UserSession* s = make(false);
    QSignalSpy out(s, &UserSession::logged_out);
    host->start();
    ASSERT_TRUE(ran("logout"));
    ASSERT_TRUE(spin_until([&] { return out.count() == 1; }));
    EXPECT_FALSE(s->is_authenticated());
    EXPECT_TRUE(worker.calls_of("bootstrap").empty());
}

TEST_F(SessionRouting, AccountRefreshRunsOncePerGenerationAndScope) {
    // A "no_token" answer leaves the local account signed in, so the later stale checks are
    // decided by generation and scope rather than by a missing account.
    worker.set_result("bootstrap", {{"status", "login_required"}, {"reason", "no_token"}});
    UserSession* s = make();
    // The count of worker calls runs 0 here, 1 after bootstrap(), still 1 for the same scope, 2
    // once "u-2" signs in, and stays 2 for the repeat and after the sign-out.
    s->_refresh_account_if_stale();  // before any bootstrap: nothing
    sign_in();
    s->bootstrap();
    ASSERT_TRUE(ran("bootstrap", 1));
    s->_refresh_account_if_stale();  // same generation and scope: nothing
    sign_in("u-2");                  // another account: the scope changed
    s->_refresh_account_if_stale();
    ASSERT_TRUE(ran("bootstrap", 2));
    s->_refresh_account_if_stale();
    s->_clear_local_session(false);
    s->_refresh_account_if_stale();  // signed out: nothing
    // Gives a wrongly submitted refresh time to reach the worker before the final count.
    spin_for(200);
    EXPECT_EQ(worker.calls_of("bootstrap").size(), 2u);
}

TEST_F(SessionRouting, DirectPublicConfigFieldsTakeOnlyNonEmptyText) {
    UserSession* s = make(false);
    QSignalSpy applied(s, &UserSession::public_config_applied);
    // The configuration carries over from row to row, so the rejected values come first and must
    // all leave this starting region. A single blank is accepted as it stands, since only empty
    // text is refused and nothing is trimmed.
    const QString region = s->config().cloudbase_auth_region;
    struct Case {
        const char* name;
        Json value;
        QString expected;
    } cases[] = {
        {"empty", "", region}, {"number", 5, region}, {"null", nullptr, region}, {"blank", " ", " "}, {"text", "r2", "r2"},
    };
    for (const Case& c : cases) {
        s->_apply_public_config({{"cloudbase_auth_region", c.value}});
        EXPECT_EQ(s->config().cloudbase_auth_region, c.expected) << c.name;
    }
    s->_apply_public_config(Json::array());  // not a mapping: nothing, no signal
    // One signal for each of the five mappings, including the three whose value was rejected; the
    // array adds none.
    EXPECT_EQ(applied.count(), 5);
}

TEST_F(SessionRouting, AuthRequiredErrorClearsTheSessionBeforeTheDefaultHandler) {
    UserSession* s = make(false);
    sign_in();
    // Attached after sign_in() so that only signals caused by the clearing are counted.
    QSignalSpy entitlements(s, &UserSession::entitlements_changed);
    QSignalSpy out(s, &UserSession::logged_out);
    testing::LogCapture log;
    // An empty handler selects the default one, which writes the log line checked below with
    // status, code and message.
    s->_authenticated_error(UserSession::_auth_required(), {});
    EXPECT_FALSE(s->is_authenticated());
    ASSERT_EQ(entitlements.count(), 1);
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(log.count_containing("Online operation failed: [401] AUTH_REQUIRED: Not logged in."), 1);
    // The first half cleared the account, so it has to be signed in again to show that an
    // unrelated error leaves it in place.
    sign_in();
    s->_authenticated_error(std::make_exception_ptr(std::runtime_error("other")), [](std::exception_ptr) {});
    EXPECT_TRUE(s->is_authenticated()) << "other errors leave the account alone";
}

class SessionScope : public testing::SessionFixture {};

TEST_F(SessionScope, BaseAddressIsTrimmedOfBlanksAndTrailingSlashes) {
    const QString bare = base_url;
    // Blanks follow the slashes, so they have to be trimmed first: "  X//  " becomes "X//" and
    // then "X".
    base_url = QStringLiteral("  ") + bare + QStringLiteral("//  ");
    UserSession* s = make(false);
    EXPECT_EQ(s->account_scope().origin, bare);
    EXPECT_EQ(s->account_scope().user_id, "");
    // The epoch rises by one on a clear even though nobody was signed in, so scopes taken before
    // and after differ despite the same origin and empty user id.
    const qint64 epoch = s->account_scope().epoch;
    s->_clear_local_session(false);
    EXPECT_EQ(s->account_scope().epoch, epoch + 1);
}

TEST_F(SessionScope, GuardsBlockWhileAShowRunsAndExpireWithTheirOwner) {
    UserSession* s = make(false);
    EXPECT_FALSE(s->account_change_blocked());
    int second_calls = 0;
    auto owner = std::make_unique<QObject>();
    // Binding a guard to a QObject ties its registration to that object's lifetime, whereas the
    // overload without an owner keeps the guard registered.
    s->add_account_change_guard(owner.get(), [] { return true; });
    s->add_account_change_guard([&] {
        ++second_calls;
        return false;
    });
    EXPECT_TRUE(s->account_change_blocked());
    EXPECT_EQ(second_calls, 0) << "guards after a blocking one are kept but not called";
    owner.reset();
    EXPECT_FALSE(s->account_change_blocked()) << "the owner's guard went with it";
    EXPECT_EQ(second_calls, 1);
    EXPECT_FALSE(s->account_change_blocked());
    EXPECT_EQ(second_calls, 2) << "a plain guard stays registered";

    testing::LogCapture log;
    // A guard that throws counts as blocking, so a broken check cannot let an account change
    // through during a show. The counting guard before it returns false, which is why evaluation
    // gets this far.
    s->add_account_change_guard([]() -> bool { throw std::runtime_error("broken"); });
    EXPECT_TRUE(s->account_change_blocked());
    EXPECT_EQ(log.count_containing("Account change guard failed; treating the show as active"), 1);
}

TEST_F(SessionScope, RefusalGoesToTheHandlerOrTheAuthErrorSignal) {
    UserSession* s = make(false);
    s->add_account_change_guard([] { return true; });
    QSignalSpy auth_error(s, &UserSession::auth_error);
    QString handled;
    // The return value is true whether or not a handler is given. With a handler the error goes
    // there and auth_error stays silent; without one the same text is emitted through the signal.
    EXPECT_TRUE(s->_refuse_account_change([&](std::exception_ptr e) {
        EXPECT_TRUE(online_service::error_as<AccountChangeBlockedError>(e));
        handled = error_text(e);
    }));
    EXPECT_EQ(handled, "A show is in progress; sign-out and account switching are disabled.");
    EXPECT_EQ(auth_error.count(), 0);
    EXPECT_TRUE(s->_refuse_account_change({}));
    ASSERT_EQ(auth_error.count(), 1);
    EXPECT_EQ(auth_error.at(0).at(0).toString(), handled);
}

TEST_F(SessionScope, SetProfileAcceptsOnlyMappings) {
    UserSession* s = make(false);
    // A non-mapping gives no profile and leaves the session signed out, while the mapping below
    // both stores the profile and signs in.
    EXPECT_FALSE(s->_set_profile(Json::array()).has_value());
    EXPECT_FALSE(s->is_authenticated());
    EXPECT_TRUE(s->_set_profile(Json{{"user_id", "u"}}).has_value());
    EXPECT_TRUE(s->is_authenticated());
}

// Only "token_invalid" ends the local account, with one logged_out. An answer that is no mapping,
// or has an empty reason, is reported as "no_token" and keeps the signed-in state.
TEST_F(SessionScope, StartUpRestoreOutcomes) {
    struct Case {
        const char* name;
        Json result;
        const char* reason;  // null: signed in
        int logged_out;
        bool authenticated_after;
    } cases[] = {
        {"not a mapping", Json::array(), "no_token", 0, true},
        {"empty reason", {{"status", "login_required"}, {"reason", ""}}, "no_token", 0, true},
        {"token invalid", {{"status", "login_required"}, {"reason", "token_invalid"}}, "token_invalid", 1, false},
        {"restored", {{"status", "authenticated"}, {"profile", {{"user_id", "u-3"}}}}, nullptr, 0, true},
    };
    // Needed by the restored row, where a successful restore goes on to refresh the entitlements.
    worker.set_result("refresh_entitlements", {{"live_subtitle", true}});
    for (const Case& c : cases) {
        // A new session for each row keeps the mirror and signal counts of one outcome out of the
        // next.
        session.reset();
        UserSession* s = make();
        sign_in();
        worker.set_result("bootstrap", c.result);
        // The spies follow sign_in(), so its own signals do not disturb the expected counts.
        QSignalSpy out(s, &UserSession::logged_out);
        QSignalSpy in(s, &UserSession::logged_in);
        QSignalSpy profile(s, &UserSession::profile_changed);
        std::optional<QString> reason;
        std::optional<UserProfile> restored;
        s->bootstrap([&](const UserProfile& p) { restored = p; }, [&](const QString& r) { reason = r; },
                     [&](std::exception_ptr) { ADD_FAILURE() << c.name; });
        ASSERT_TRUE(spin_until([&] { return reason || restored; })) << c.name;
        EXPECT_EQ(out.count(), c.logged_out) << c.name;
        EXPECT_EQ(s->is_authenticated(), c.authenticated_after) << c.name;
        if (c.reason) {
            EXPECT_EQ(*reason, c.reason) << c.name;
            EXPECT_EQ(in.count(), 0) << c.name;
        } else {
            EXPECT_EQ(restored->user_id, "u-3");
            EXPECT_EQ(profile.count(), 1);
            EXPECT_EQ(in.count(), 1);
            // Entitlements come from a separate worker call, so they may still be on the way when
            // the restore handler runs.
            ASSERT_TRUE(spin_until([&] { return s->can_use_live_subtitle(); })) << "entitlements were refreshed";
        }
    }
}

TEST_F(SessionScope, RestoreWithoutProfileRunsNoHandler) {
    UserSession* s = make();
    worker.set_result("bootstrap", {{"status", "authenticated"}, {"profile", nullptr}});
    // One counter serves all three handlers, so 0 shows that none ran. With no callback to wait
    // for, a fixed wait has to stand in.
    int handlers = 0;
    s->bootstrap([&](const UserProfile&) { ++handlers; }, [&](const QString&) { ++handlers; },
                 [&](std::exception_ptr) { ++handlers; });
    ASSERT_TRUE(ran("bootstrap"));
    spin_for(200);
    EXPECT_EQ(handlers, 0);
    EXPECT_FALSE(s->is_authenticated());
}

TEST_F(SessionScope, RefusedRestoreReportsBeforeReturningAndStillRecordsTheRefresh) {
    UserSession* s = make();
    s->shutdown_online_service();
    QSignalSpy auth_error(s, &UserSession::auth_error);
    bool network_error = false;
    // The refusal is reported twice, to the network handler and through auth_error, both before
    // bootstrap() returns.
    s->bootstrap({}, {}, [&](std::exception_ptr) { network_error = true; });
    EXPECT_TRUE(network_error);
    EXPECT_EQ(auth_error.count(), 1);
    // The stale check does nothing when signed out or when no refresh was ever recorded. Signing
    // in removes the first reason, so a second auth_error proves the refused bootstrap was
    // recorded.
    sign_in("u-7");  // a new scope: the recorded refresh is now stale
    s->_refresh_account_if_stale();
    EXPECT_EQ(auth_error.count(), 2) << "the recorded refresh made the stale check submit again";
}

}  // namespace
}  // namespace tarvo::core
