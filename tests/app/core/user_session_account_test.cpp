// Sign-in, sign-out, deletion, profile and public configuration.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/comm/userbackend/api_client.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/online_service/errors.h"
#include "app/core/user_session.h"
#include "support/log_capture.h"
#include "tests/app/core/user_session_test_support.h"

namespace tarvo::core {
namespace {

using testing::spin_for;
using testing::spin_until;
using utils::Json;

// Each test scripts the worker's answer first, calls the session, spins until a callback has run
// and then reads back the payloads that the worker recorded. An answer scripted after the call
// could come too late for it. The sign-out and profile fixtures derive from this one to share the
// marker path and the login answer.
class SessionSignIn : public testing::SessionFixture {
protected:
    // Built from the API base URL and the token store path of the test's own configuration, so a
    // test can fill, read or block the very marker that the session uses.
    QString marker() const {
        const comm::userbackend::FrontendConfig cfg = config();
        return comm::userbackend::logout_marker_path(cfg.api_base_url, cfg.token_store_path);
    }
    // Carries one profile key and one public configuration key, enough for a single answer to show
    // that both halves are applied.
    static Json login_answer(const char* user_id) {
        return {{"profile", {{"user_id", user_id}}}, {"public_config", {{"editor_download_url", "https://e.example/d"}}}};
    }
};

TEST_F(SessionSignIn, CancelBeforeAnySignInSubmitsNothing) {
    UserSession* s = make();
    // With no sign-in started there is no attempt to cancel, so both answer false. After a sign-in
    // the same call answers true, even when that sign-in has already succeeded.
    EXPECT_FALSE(s->cancel_wechat_login());
    EXPECT_FALSE(s->cancel_oauth_login());
    // A call submitted by mistake needs time to reach the worker; without this wait the empty list
    // would prove nothing.
    spin_for(100);
    EXPECT_TRUE(worker.calls().empty());
}

TEST_F(SessionSignIn, SuccessfulSignInPublishesProfileAndCarriesTheLogoutIntents) {
    UserSession* s = make();
    comm::userbackend::record_logout_intent(marker());
    // Read back before the sign-in, so that the later comparison does not depend on what the
    // sign-in does to the marker.
    const QStringList intents = comm::userbackend::pending_logout_intents(marker());
    worker.set_result("login_with_wechat", login_answer("u-1"));
    // The test never asks for entitlements itself. This answer is for the request that the session
    // makes on its own after the sign-in.
    worker.set_result("refresh_entitlements", {{"live_subtitle", true}});
    QSignalSpy profile(s, &UserSession::profile_changed);
    QSignalSpy in(s, &UserSession::logged_in);
    QSignalSpy applied(s, &UserSession::public_config_applied);
    std::optional<UserProfile> signed_in;
    s->login_with_wechat([&](const UserProfile& p) { signed_in = p; }, [&](std::exception_ptr e) {
        ADD_FAILURE() << error_text(e).toStdString();
    });
    ASSERT_TRUE(spin_until([&] { return signed_in.has_value(); }));
    EXPECT_EQ(signed_in->user_id, "u-1");
    EXPECT_EQ(profile.count(), 1);
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(applied.count(), 1);
    EXPECT_EQ(s->config().editor_download_url, QString("https://e.example/d"));
    const std::vector<Json> sent = worker.calls_of("login_with_wechat");
    ASSERT_EQ(sent.size(), 1u);
    // The session makes up the attempt id, so only its length can be checked here. Its value
    // matters at the end of the test, where the cancel must name the same attempt.
    EXPECT_EQ(sent[0]["attempt_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(sent[0]["logout_intents"], utils::to_json(intents));
    EXPECT_EQ(std::vector<std::string>({"attempt_id", "logout_intents"}),
              (std::vector<std::string>{sent[0].begin().key(), std::next(sent[0].begin()).key()}));
    ASSERT_TRUE(spin_until([&] { return s->can_use_live_subtitle(); })) << "entitlements follow the sign-in";
    EXPECT_TRUE(s->cancel_wechat_login()) << "after a sign-in, a cancel still submits";
    ASSERT_TRUE(ran("cancel_wechat_login"));
    EXPECT_EQ(worker.calls_of("cancel_wechat_login")[0]["attempt_id"], sent[0]["attempt_id"]);
}

TEST_F(SessionSignIn, AnEarlierSignInIsSupersededByALaterOne) {
    UserSession* s = make();
    // The 200 ms delay is there to keep the first sign-in waiting while the second one starts.
    // Without it the first could finish early and emit logged_in itself.
    worker.set_result("login_with_oauth", login_answer("u-first"), 200);
    QString first_error;
    QSignalSpy in(s, &UserSession::logged_in);
    s->login_with_oauth("google", [&](const UserProfile&) { ADD_FAILURE(); },
                        [&](std::exception_ptr e) { first_error = error_text(e); });
    worker.set_result("login_with_oauth", login_answer("u-second"), 0);
    std::optional<UserProfile> second;
    s->login_with_oauth("apple", [&](const UserProfile& p) { second = p; }, [](std::exception_ptr) {});
    // The two outcomes can arrive in either order, so the wait covers both before the checks below
    // read them.
    ASSERT_TRUE(spin_until([&] { return second.has_value() && !first_error.isEmpty(); }));
    EXPECT_EQ(first_error, "Login was superseded by an account change");
    EXPECT_EQ(second->user_id, "u-second");
    // Two sign-ins were started but one signal is expected: the superseded one reports an error to
    // its caller and publishes no account.
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(s->current_profile()->user_id, "u-second");
    EXPECT_EQ(worker.calls_of("login_with_oauth")[1]["provider"], "apple");
}

TEST_F(SessionSignIn, AnswerWithoutProfileIsInvalidAndLeavesTheAccountAlone) {
    UserSession* s = make();
    // The answer has a public configuration but no profile. This shows that the configuration is
    // applied on its own and is not undone when the profile turns out to be unusable.
    worker.set_result("email_login_verify", {{"public_config", {{"cloudbase_auth_region", "r9"}}}});
    QString error;
    s->login_with_email("c-1", "123456", [](const UserProfile&) { ADD_FAILURE(); },
                        [&](std::exception_ptr e) { error = error_text(e); });
    ASSERT_TRUE(spin_until([&] { return !error.isEmpty(); }));
    EXPECT_EQ(error, "登录服务返回的用户资料无效");
    EXPECT_FALSE(s->is_authenticated());
    EXPECT_EQ(s->config().cloudbase_auth_region, "r9") << "the public configuration stays applied";
    const Json sent = worker.calls_of("email_login_verify").at(0);
    // The whole payload is compared. With no sign-out recorded, logout_intents is sent as an empty
    // array and is not left out.
    EXPECT_EQ(sent, (Json{{"challenge_id", "c-1"}, {"code", "123456"}, {"logout_intents", Json::array()}}));
}

TEST_F(SessionSignIn, SignInOfAnotherAccountIsRefusedDuringAShow) {
    UserSession* s = make();
    sign_in();
    // A guard that answers true blocks account changes for as long as it does so.
    s->add_account_change_guard([] { return true; });
    // A sign-in that really starts moves the epoch. An equal epoch afterwards shows that the
    // refusal came before any account state was touched.
    const qint64 epoch = s->account_scope().epoch;
    bool refused = false;
    s->login_with_wechat([](const UserProfile&) {},
                         [&](std::exception_ptr e) { refused = online_service::error_as<AccountChangeBlockedError>(e); });
    // Checked without spinning, because the refusal reaches the error handler before the call
    // returns. The flag is true only for the blocked-change error type, so another failure would
    // not pass.
    EXPECT_TRUE(refused);
    EXPECT_EQ(s->account_scope().epoch, epoch);
    bool code_refused = false;
    s->send_email_login_code("a@b.c", [](const Json&) {}, [&](std::exception_ptr) { code_refused = true; });
    EXPECT_TRUE(code_refused);
    spin_for(100);
    EXPECT_TRUE(worker.calls().empty());

    // The guard is still registered and still answers true, so the request below can be accepted
    // only because the account is gone.
    s->_clear_local_session(false);  // nobody signed in: a show does not stop a sign-in
    worker.set_result("email_login_send_code", Json::array());
    std::optional<Json> answer;
    s->send_email_login_code("a@b.c", [&](const Json& a) { answer = a; }, [](std::exception_ptr) {});
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, Json::object()) << "an answer that is not a mapping becomes an empty one";
}

TEST_F(SessionSignIn, FailedSignInHasTheCurrentAccountConfirmedAgain) {
    UserSession* s = make();
    sign_in();
    worker.set_result("bootstrap", {{"status", "login_required"}, {"reason", "no_token"}});
    s->bootstrap();
    // Waiting for the first bootstrap here means that a count of two later can come only from the
    // failed sign-in.
    ASSERT_TRUE(ran("bootstrap", 1));
    worker.set_error("login_with_wechat", {{"type", "RuntimeError"}, {"message", "QR expired"}});
    bool failed = false;
    s->login_with_wechat([](const UserProfile&) { ADD_FAILURE(); }, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(spin_until([&] { return failed; }));
    ASSERT_TRUE(ran("bootstrap", 2)) << "the sign-in moved the epoch: the account is refreshed again";
}

TEST_F(SessionSignIn, CancelWhoseSubmissionFailsStillAnswersTrue) {
    UserSession* s = make();
    // Shutting the service down makes both later submissions fail: the sign-in at once through its
    // handler, the cancel only in the log.
    s->shutdown_online_service();
    bool failed = false;
    s->login_with_oauth("google", [](const UserProfile&) {}, [&](std::exception_ptr) { failed = true; });
    EXPECT_TRUE(failed);
    // Created after the failed sign-in, so only messages from the cancel are counted.
    testing::LogCapture log;
    // True says that there was a sign-in to cancel, not that the cancel reached the worker. The
    // failed sign-in still counts as one.
    EXPECT_TRUE(s->cancel_oauth_login());
    EXPECT_EQ(log.count_containing("Cancelling browser login failed:"), 1);
}

// Adds nothing to its base; it only gives the sign-out and deletion tests a suite of their own.
class SessionSignOut : public SessionSignIn {};

TEST_F(SessionSignOut, SignOutIsLocalFirstAndDurable) {
    UserSession* s = make();
    sign_in();
    // The 100 ms delay separates the local effects, checked right after the call, from the
    // worker's confirmation.
    worker.set_result("logout", {{"logged_out", true}}, 100);
    QSignalSpy entitlements(s, &UserSession::entitlements_changed);
    QSignalSpy out(s, &UserSession::logged_out);
    bool done = false;
    s->logout([&] { done = true; }, [](std::exception_ptr) { ADD_FAILURE(); });
    EXPECT_EQ(out.count(), 1) << "the views know before logout returns";
    EXPECT_EQ(entitlements.count(), 1);
    EXPECT_FALSE(s->is_authenticated());
    // The intent must be on disk before the worker has confirmed anything, so that a sign-out cut
    // short at this point is not forgotten.
    EXPECT_EQ(comm::userbackend::pending_logout_intents(marker()).size(), 1);
    ASSERT_TRUE(spin_until([&] { return done; }));
    // Leaves time for a late second signal, which the count below would then show.
    spin_for(50);
    EXPECT_EQ(out.count(), 1) << "the confirmation emits nothing further";
}

TEST_F(SessionSignOut, SignOutWhileTheWorkerStartsCompletesOnce) {
    worker.set_result("logout", {{"logged_out", true}});
    UserSession* s = make(/*start=*/false);
    sign_in();
    QSignalSpy out(s, &UserSession::logged_out);
    int done = 0;
    s->logout([&] { ++done; });  // the submission starts the worker and waits for it
    ASSERT_TRUE(ran("logout", 2)) << "the user's sign-out and the compensating one";
    // The second sign-out may still be unanswered here. The wait lets its answer arrive, to show
    // that it neither calls on_done again nor emits another signal.
    spin_for(300);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(out.count(), 1);
}

TEST_F(SessionSignOut, SignOutDuringAShowChangesNothing) {
    UserSession* s = make();
    sign_in();
    s->add_account_change_guard([] { return true; });
    QSignalSpy out(s, &UserSession::logged_out);
    bool refused = false;
    s->logout({}, [&](std::exception_ptr) { refused = true; });
    EXPECT_TRUE(refused);
    EXPECT_EQ(out.count(), 0);
    EXPECT_TRUE(s->is_authenticated());
    // The marker is a folder. Its absence shows that the guard is asked before the intent is
    // written; otherwise a refused sign-out would be carried out later.
    EXPECT_FALSE(QDir(marker()).exists());
    spin_for(100);
    EXPECT_TRUE(worker.calls_of("logout").empty());
}

TEST_F(SessionSignOut, FailedSignOutIsCompletedByTheNextReadyWorker) {
    UserSession* s = make();
    sign_in();
    worker.set_error("logout", {{"type", "RuntimeError"}, {"message", "backend down"}});
    QSignalSpy out(s, &UserSession::logged_out);
    QSignalSpy auth_error(s, &UserSession::auth_error);
    s->logout();
    ASSERT_TRUE(spin_until([&] { return auth_error.count() == 1; })) << "without on_error the failure is signalled";
    // The local sign-out is not rolled back when the worker fails.
    EXPECT_EQ(out.count(), 1);
    // The answer is swapped before the worker is ended, so the restarted one finds success waiting
    // for the compensating sign-out.
    worker.set_result("logout", {{"logged_out", true}});
    host->force_terminate_for_test();  // the restarted worker gets the compensating sign-out
    // The longer limit allows for the worker's restart.
    ASSERT_TRUE(ran("logout", 2, 12000));
    spin_for(300);
    EXPECT_EQ(out.count(), 1) << "no second logged_out";
}

TEST_F(SessionSignOut, UnwritableMarkerIsLoggedAndTheWorkerStillAsked) {
    // A plain file where the marker folder must go: no intent can be written.
    const QString blocked = marker();
    // The parent folder has to exist first, or the file below could not be created and the marker
    // would not be blocked.
    QDir().mkpath(QFileInfo(blocked).absolutePath());
    // Opening for writing creates the file, and the temporary object closes it again at the end of
    // the statement.
    QFile(blocked).open(QIODevice::WriteOnly);
    UserSession* s = make();
    worker.set_result("logout", {{"logged_out", true}});
    testing::LogCapture log;
    bool done = false;
    s->logout([&] { done = true; });
    // Checked before any spinning: the attempt to write the marker happens inside logout, and its
    // failure is logged without ending the sign-out.
    EXPECT_EQ(log.count_containing("Could not persist GUI logout intent: Could not persist local logout intent"), 1);
    ASSERT_TRUE(spin_until([&] { return done; }));
}

TEST_F(SessionSignOut, DeletionChecksSignInBeforeTheShowGuard) {
    UserSession* s = make();
    // Both reasons to refuse apply here, a show and a missing sign-in. The type of the error tells
    // which check ran first.
    s->add_account_change_guard([] { return true; });
    bool auth_required = false;
    s->delete_account({}, [&](std::exception_ptr e) {
        auth_required = online_service::error_as<comm::userbackend::AuthRequiredError>(e);
    });
    EXPECT_TRUE(auth_required);
}

TEST_F(SessionSignOut, DeletionClearsTheAccountOnlyWhenConfirmed) {
    UserSession* s = make();
    sign_in();
    // Even an expired sign-in reported by the worker leaves the account alone in a deletion.
    // During a live start the same error clears it.
    worker.set_error("delete_account", {{"type", "AuthRequiredError"}, {"status", 401}, {"code", "AUTH_REQUIRED"},
                                        {"message", "expired"}});
    bool failed = false;
    s->delete_account([] { ADD_FAILURE(); }, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(spin_until([&] { return failed; }));
    EXPECT_TRUE(s->is_authenticated()) << "a failed deletion leaves the account";
    worker.set_result("delete_account", {{"deleted", true}});
    // Created after the failed attempt, so it counts only the signals of the successful one.
    QSignalSpy out(s, &UserSession::logged_out);
    bool done = false;
    s->delete_account([&] {
        EXPECT_EQ(out.count(), 1) << "logged_out comes before on_done";
        done = true;
    });
    ASSERT_TRUE(spin_until([&] { return done; }));
    EXPECT_FALSE(s->is_authenticated());
    EXPECT_FALSE(QDir(marker()).exists()) << "deletion records no logout intent";
}

// Like the sign-out fixture, this only names a separate suite.
class SessionProfile : public SessionSignIn {};

TEST_F(SessionProfile, ProfileOperationsNeedASignIn) {
    UserSession* s = make();
    int errors = 0;
    s->refresh_profile({}, [&](std::exception_ptr e) {
        ++errors;
        EXPECT_EQ(error_text(e), "[401] AUTH_REQUIRED: Not logged in.");
    });
    s->update_profile(QStringLiteral("n"), std::nullopt, std::nullopt, {}, [&](std::exception_ptr) { ++errors; });
    s->refresh_profile();  // no handler: nothing at all
    // Three calls but two errors: the last call has no handler and must stay silent. The count is
    // right without spinning, so these refusals arrive before the calls return.
    EXPECT_EQ(errors, 2);
    spin_for(100);
    EXPECT_TRUE(worker.calls().empty());
}

TEST_F(SessionProfile, UpdateSendsAllThreeKeysAndPublishesTheProfile) {
    UserSession* s = make();
    sign_in();
    worker.set_result("update_profile", {{"user_id", "u-1"}, {"nickname", "Cy"}});
    QSignalSpy changed(s, &UserSession::profile_changed);
    std::optional<UserProfile> updated;
    s->update_profile(QStringLiteral("Cy"), std::nullopt, std::nullopt, [&](const UserProfile& p) { updated = p; });
    ASSERT_TRUE(spin_until([&] { return updated.has_value(); }));
    EXPECT_EQ(updated->nickname, QString("Cy"));
    EXPECT_EQ(changed.count(), 1);
    // Fields without a value are sent as explicit nulls, not left out, so changing the nickname
    // alone still yields all three keys.
    EXPECT_EQ(worker.calls_of("update_profile").at(0), (Json{{"nickname", "Cy"}, {"avatar_url", nullptr}, {"email", nullptr}}));
}

TEST_F(SessionProfile, PublicConfigPayloadFollowsTheForceFlag) {
    UserSession* s = make();
    worker.set_result("fetch_public_config", {{"public_config", {{"privacy_policy_url", "https://p.example"}}}, {"fresh", 1}});
    int done = 0;
    s->fetch_public_config([&] { ++done; });
    s->fetch_public_config([&] { ++done; }, {}, true);
    ASSERT_TRUE(spin_until([&] { return done == 2; }));
    const std::vector<Json> sent = worker.calls_of("fetch_public_config");
    // Without the flag the payload is empty; it does not carry force_refresh as false.
    EXPECT_EQ(sent.at(0), Json::object());
    EXPECT_EQ(sent.at(1), (Json{{"force_refresh", true}}));
    EXPECT_EQ(s->config().privacy_policy_url, QString("https://p.example"));
    // The earlier configuration answer is replaced by an array, which holds nothing to apply. The
    // request must still end in on_done, taking the count from 2 to 3.
    worker.set_result("fetch_public_config", Json::array());
    s->fetch_public_config([&] { ++done; });
    ASSERT_TRUE(spin_until([&] { return done == 3; })) << "an answer that is not a mapping still succeeds";
}

TEST_F(SessionProfile, PublicConfigFailureWithoutHandlerIsLogged) {
    UserSession* s = make();
    worker.set_error("fetch_public_config", {{"type", "RuntimeError"}, {"message", "no config"}});
    // The capture has to exist before the request, since the log is the only place where this
    // failure shows.
    testing::LogCapture log;
    s->fetch_public_config();
    ASSERT_TRUE(spin_until([&] { return log.count_containing("public config failed:") == 1; }));
}

}  // namespace
}  // namespace tarvo::core
