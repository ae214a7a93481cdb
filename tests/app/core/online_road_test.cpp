// The whole online road of a show, as the console takes it: the account
// facade starts the real worker program, which restores the saved login
// against a fake account backend; a live session controller over a real cue
// player takes the show online on a fake live backend, steps three cues,
// blacks out and ends. Only what reached the fake backends is asserted, plus
// the controller's own states.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <QSignalSpy>

#include "app/comm/userbackend/key_store.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/online_service/beta_quota.h"
#include "app/core/online_service/host.h"
#include "app/core/player.h"
#include "app/core/user_session.h"
#include "app/core/user_session_test_support.h"
#include "support/fake_online_backend.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

#ifdef TARVO_ONLINE_SERVICE_PROGRAM

namespace {

using namespace tarvo;
using core::live::LiveSessionController;
using core::live::LiveSessionState;
using tarvo::testing::FakeOnlineBackend;
using tarvo::testing::spin_until;
using utils::Json;

// The cues are numbered 200, 201 and 202, with Chinese as the main text and English as a
// translation. The tests recognise a pushed state by this number: player.go(1) must show up at the
// backend as cue_id "201".
models::CueListPtr three_cues() {
    auto cues = std::make_shared<models::CueList>();
    const char* lines[] = {"第一句", "第二句", "第三句"};
    const char* english[] = {"first line", "second line", "third line"};
    for (int i = 0; i < 3; ++i) {
        auto cue = std::make_shared<models::Cue>(200 + i, std::nullopt, QString::fromUtf8(lines[i]));
        cue->translation.set(QStringLiteral("en"), QString::fromUtf8(english[i]));
        cues->push_back(cue);
    }
    return cues;
}

// The members depend on their order: C++ initialises them from top to bottom, and the environment
// has to be in place before the worker process is started, because a child inherits it at that
// moment.
class OnlineRoad : public ::testing::Test {
protected:
    // Parent and worker share HOME and the owner-only key store file; no
    // desktop secret service is asked.
    tarvo::testing::TempHome home;
    tarvo::testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS"};
    // This initialiser calls home.file(), so it has to stay below home.
    tarvo::testing::ScopedEnv xdg{"XDG_DATA_HOME", home.file(QStringLiteral("xdg")).toLocal8Bit()};
    tarvo::testing::ScopedEnv no_token_path{"TARVO_TOKEN_STORE_PATH"};
    FakeOnlineBackend backend;
    // A plain pointer without ownership. start_signed_in() makes the host a child of session, so
    // it is deleted along with the session and must not be used after session.reset().
    core::online_service::OnlineServiceHost* host = nullptr;
    std::unique_ptr<core::UserSession> session;

    void SetUp() override {
        // The key store registration is shared by the whole process. It is cleared before and
        // after each test, so one test's store does not reach the next.
        comm::userbackend::register_key_store(nullptr);
        // The user id and both tokens are the ones save_login() writes. If they drift apart, the
        // fake backend no longer knows the saved login and bootstrap fails.
        backend.add_user("u-road", "access-road", "Stage Manager", "refresh-road");
    }
    void TearDown() override {
        // The worker is stopped before the session that owns its host is destroyed. The pointer is
        // checked because a test can fail before start_signed_in() has created the session.
        if (session) session->shutdown_online_service();
        session.reset();
        comm::userbackend::register_key_store(nullptr);
    }

    // Built anew at each call from the same backend address and home. The saved login, the worker
    // and a later reload therefore all open the same token store.
    comm::userbackend::FrontendConfig config() const {
        return comm::userbackend::FrontendConfig::from_env(
            {{"api_base_url", utils::to_utf8(backend.account_base_url())},
             {"token_store_path", utils::to_utf8(home.file(QStringLiteral("online/tokens.json")))}});
    }
    // The login an earlier sign-in left in the key store.
    void save_login(std::optional<double> expires_at = std::nullopt) {
        const auto cfg = config();
        comm::userbackend::StoredToken token;
        token.access_token = QStringLiteral("access-road");
        token.refresh_token = QStringLiteral("refresh-road");
        // Without a value the login has no known expiry and is used as it is. A time in the past
        // makes the worker refresh it first.
        token.expires_at = expires_at;
        token.user_id = QStringLiteral("u-road");
        comm::userbackend::TokenStore(cfg.api_base_url, cfg.token_store_path).save(token, true);
    }
    // The facade over the worker program, signed in by its saved login.
    void start_signed_in(std::optional<double> expires_at = std::nullopt) {
        // The login must be on disk before the worker starts, since that is another process and
        // gets it from the store, not from this object.
        save_login(expires_at);
        const auto cfg = config();
        // The factory for the worker's fields copies cfg, because the host goes on using it after
        // this function has returned. Autostart is off so that the session is built and owns the
        // host before the process runs.
        host = new core::online_service::OnlineServiceHost(
            [cfg] { return cfg.to_worker_fields(); }, nullptr, /*autostart=*/false,
            core::online_service::WorkerTarget{QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
        session = std::make_unique<core::UserSession>(cfg, host);
        // From here Qt's parent and child rule deletes the host, so no test deletes it itself.
        host->setParent(session.get());
        host->start();
        ASSERT_TRUE(spin_until([&] { return host->is_available(); }, 15000)) << "the worker program became ready";
        std::optional<core::UserProfile> profile;
        QString refused;
        session->bootstrap([&](const core::UserProfile& p) { profile = p; },
                           [&](const QString& reason) { refused = reason.isEmpty() ? QStringLiteral("?") : reason; });
        // Either answer ends the wait. A refused login then fails on the next line with its
        // reason, instead of running into the timeout.
        ASSERT_TRUE(spin_until([&] { return profile || !refused.isEmpty(); }, 12000)) << "bootstrap answered";
        ASSERT_TRUE(profile) << "login required: " << refused.toStdString();
        EXPECT_EQ(profile->user_id, "u-road");
        EXPECT_TRUE(session->is_authenticated());
    }

    // Returns a copy of the states of the first session, or an empty list before one exists. It is
    // a snapshot, so the waits call it again on each turn rather than hold on to one result.
    std::vector<Json> display_states() const {
        const auto sessions = backend.sessions();
        return sessions.empty() ? std::vector<Json>{} : sessions.front().display_states;
    }
    static QString text_of(const Json& state, const char* lang) {
        const Json texts = state.value("display_texts", Json::object());
        return texts.contains(lang) ? utils::from_utf8(texts[lang].get<std::string>()) : QStringLiteral("<none>");
    }
};

TEST_F(OnlineRoad, SavedLoginTakesTheShowOnlineStepsCuesBlacksOutAndEnds) {
    start_signed_in();
    // The saved login was proved against the account backend.
    EXPECT_GE(backend.count("account", "GET", "/me"), 1);
    for (const auto& r : backend.requests("account"))
        if (r.path == "/me") { EXPECT_EQ(r.authorization, "Bearer access-road"); }

    // The player and the controller are locals, so they are destroyed before TearDown() frees the
    // session that the controller points to.
    core::SubtitlePlayer player(three_cues());
    LiveSessionController controller(
        core::live::ControllerOptions{.session = session.get(), .live_base_url = backend.live_base_url()});
    controller.set_script_info_provider([] {
        return core::live::LiveScriptInfo(QStringLiteral("script-road"), QStringLiteral("Road Test"),
                                          {QStringLiteral("zh-CN"), QStringLiteral("en")}, std::nullopt,
                                          QStringLiteral("fp-road"));
    });
    // The player is attached before the start, so the cue steps made once the show is live reach
    // the controller.
    controller.attach_player(&player);
    QStringList states;
    // Connected before start(), because the test later expects "connecting" to be the first state
    // recorded.
    QObject::connect(&controller, &LiveSessionController::stateChanged,
                     [&](LiveSessionState s) { states << core::live::state_value(s); });
    QStringList errors;
    QObject::connect(&controller, &LiveSessionController::errorOccurred, [&](const QString& e) { errors << e; });
    QStringList logs;
    QObject::connect(&controller, &LiveSessionController::log, [&](const QString& e) { logs << e; });

    controller.start();
    // start() returns long before the show is live. The collected errors and log lines are printed
    // on a timeout, as the state alone would not say which step got stuck.
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::LIVE; }, 20000))
        << "live; errors: " << errors.join(" | ").toStdString() << " log: " << logs.join(" | ").toStdString();
    ASSERT_EQ(backend.sessions().size(), 1u);
    const std::string live_id = backend.sessions().front().live_session_id;
    ASSERT_TRUE(controller.session_info());
    EXPECT_EQ(utils::to_utf8(controller.session_info()->live_session_id()), live_id);
    // The session's credentials stay in the worker.
    const std::string seen_by_console = controller.session_info()->raw().dump();
    EXPECT_EQ(seen_by_console.find(backend.sessions().front().controller_token), std::string::npos);
    // These two are searched by their prefix, since any value of that kind in the console's copy
    // would be a leak, whichever one the backend handed out.
    EXPECT_EQ(seen_by_console.find("nonce-"), std::string::npos);
    EXPECT_EQ(seen_by_console.find("live-token-"), std::string::npos);

    // Three cue steps, each reaching the audience before the next.
    for (int i = 0; i < 3; ++i) {
        player.go(i);
        ASSERT_TRUE(spin_until(
            [&] {
                const auto s = display_states();
                // A state without a cue_id reads as an empty text instead of throwing, so the wait
                // simply goes on.
                return !s.empty() && s.back().value("cue_id", "") == std::to_string(200 + i);
            },
            10000))
            << "cue " << i << " reached the live backend; log: " << logs.join(" | ").toStdString();
    }
    controller.set_blackout(true);
    ASSERT_TRUE(spin_until([&] { return display_states().size() >= 4; }, 10000)) << "the blackout was pushed";

    controller.end();
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::IDLE; }, 15000));
    // IDLE is the controller's own state and says nothing about the server, so the arrival of the
    // end is waited for separately.
    ASSERT_TRUE(spin_until([&] { return backend.session(live_id)->ended; }, 10000)) << "the end reached the backend";

    // The start: a live-control token, then the durable start intent.
    const std::vector<std::string> live_lines = backend.request_lines("live");
    ASSERT_FALSE(live_lines.empty());
    EXPECT_GE(backend.count("account", "POST", "/me/live-tokens"), 1);
    int registered = 0;
    for (const auto& r : backend.requests("live")) {
        // The prefix is 23 characters long, so the search for another slash begins right after it.
        // A path that ends with the intent's id is counted, while a request below that id, with
        // one more slash, is not.
        if (r.method == "POST" && r.path.rfind("/live/v2/start-intents/", 0) == 0 &&
            r.path.find('/', 23) == std::string::npos) {
            ++registered;
            EXPECT_EQ(r.body.value("original_user_id", ""), "u-road");
            EXPECT_EQ(r.body.value("service_origin", ""), utils::to_utf8(backend.live_base_url()));
            // rfind with position 0 tests for a prefix. The start runs under a live-control token,
            // not under the account's access token.
            EXPECT_EQ(r.authorization.rfind("Bearer live-token-", 0), 0u) << r.authorization;
        }
    }
    // Exactly one: the start must not register a second intent for the same show.
    EXPECT_EQ(registered, 1);

    // Display states: three cues in order with rising revisions, then the blackout.
    const std::vector<Json> pushed = display_states();
    ASSERT_GE(pushed.size(), 4u);
    // Taken from the end, because states may have been pushed before the first cue. Indexes 0 to 2
    // are then the cues and index 3 is the blackout.
    const std::vector<Json> last_four(pushed.end() - 4, pushed.end());
    const char* zh[] = {"第一句", "第二句", "第三句"};
    const char* en[] = {"first line", "second line", "third line"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(last_four[i].value("cue_id", ""), std::to_string(200 + i));
        EXPECT_EQ(text_of(last_four[i], "zh-CN"), QString::fromUtf8(zh[i]));
        EXPECT_EQ(text_of(last_four[i], "en"), QString::fromUtf8(en[i]));
    }
    // All pushes are compared, not just the last four. Equal revisions fail as well, and so does a
    // missing one, which reads as 0 and cannot be greater than its predecessor. The 0LL keeps the
    // value 64 bits wide.
    for (std::size_t i = 1; i < pushed.size(); ++i)
        EXPECT_GT(pushed[i].value("revision", 0LL), pushed[i - 1].value("revision", 0LL));
    // The session runs in the materialized mode its start asked for: every
    // state carries the full per-language presentation.
    for (const Json& p : pushed) {
        EXPECT_EQ(p.value("display_state_mode", ""), "materialized-full-state-v1");
        // The set ignores order, and comparing it as a whole catches a missing language as well as
        // an extra one.
        std::set<std::string> langs;
        for (const Json& state : p.value("states", Json::array())) langs.insert(state.value("lang", ""));
        EXPECT_EQ(langs, (std::set<std::string>{"zh-CN", "en"})) << p.dump();
    }
    // The blackout blanks every language.
    const Json& blackout = last_four[3];
    EXPECT_EQ(text_of(blackout, "zh-CN"), QString());
    EXPECT_EQ(text_of(blackout, "en"), QString());
    // The fallback "?" makes a state without cue_text fail, so blank has to be sent explicitly.
    for (const Json& state : blackout.value("states", Json::array())) EXPECT_EQ(state.value("cue_text", "?"), "");

    // The end, under the controller token, with the operator's reason.
    const auto ended = backend.session(live_id);
    EXPECT_EQ(ended->end_reason, "operator_ended");
    // Once the session exists, its display states and its end go out under the controller token,
    // unlike the start above. The path filter leaves out requests that are not about a session.
    for (const auto& r : backend.requests("live"))
        if (r.path.find("/display-state") != std::string::npos || r.path.rfind("/end") == r.path.size() - 4)
            if (r.path.find("/sessions/") != std::string::npos) {
                EXPECT_EQ(r.authorization, "Bearer " + ended->controller_token) << r.path;
            }

    EXPECT_EQ(states.first(), "connecting");
    EXPECT_TRUE(states.contains("live"));
    EXPECT_EQ(states.last(), "idle");
    // The ended session is forgotten, so the controller holds no details of a show that is over.
    EXPECT_FALSE(controller.session_info());
    // The show ran without an error reaching the operator.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
}

TEST_F(OnlineRoad, ExpiredSavedLoginIsRefreshedAndTheNewPairKept) {
    // An expiry of 1.0 lies far in the past, so the saved access token counts as expired before it
    // is first used.
    start_signed_in(/*expires_at=*/1.0);
    const std::vector<std::string> lines = backend.request_lines("account");
    const auto refresh = std::find(lines.begin(), lines.end(), "POST /auth/refresh");
    ASSERT_NE(refresh, lines.end()) << ::testing::PrintToString(lines);
    // The search starts at the refresh, not at the beginning, so a profile request made before it
    // cannot satisfy the check.
    const auto me = std::find(refresh, lines.end(), "GET /me");
    ASSERT_NE(me, lines.end()) << "the profile is read after the refresh";
    for (const auto& r : backend.requests("account")) {
        if (r.path == "/auth/refresh") {
            EXPECT_EQ(r.body.value("refresh_token", ""), "refresh-road");
            EXPECT_FALSE(r.body.value("device_id", "").empty());
        }
        // This holds for all profile requests: the expired token is not tried first and then
        // replaced after a refusal.
        if (r.path == "/me") { EXPECT_EQ(r.authorization, "Bearer access-refreshed-1"); }
    }
    // The rotated pair replaced the saved one.
    const auto cfg = config();
    // A new TokenStore reads what is really stored, so the check does not depend on anything the
    // session holds in memory.
    const auto saved = comm::userbackend::TokenStore(cfg.api_base_url, cfg.token_store_path).load();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->access_token, "access-refreshed-1");
    // The refresh token has to be replaced along with the access token. Keeping "refresh-road"
    // would leave the next start with a token that has already been exchanged.
    EXPECT_EQ(saved->refresh_token, "refresh-rotated-1");
}

TEST_F(OnlineRoad, WorkerCrashDuringTheShowRecoversTheSameSessionAndKeepsPublishing) {
    start_signed_in();
    core::SubtitlePlayer player(three_cues());
    LiveSessionController controller(
        core::live::ControllerOptions{.session = session.get(), .live_base_url = backend.live_base_url()});
    controller.set_script_info_provider([] {
        return core::live::LiveScriptInfo(QStringLiteral("script-road"), QStringLiteral("Road Test"),
                                          {QStringLiteral("zh-CN")});
    });
    controller.attach_player(&player);
    controller.start();
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::LIVE; }, 20000));
    player.go(0);
    ASSERT_TRUE(spin_until([&] { return !display_states().empty(); }, 10000));
    // Remembered so that the restarted worker can be shown to carry on from it. Starting the count
    // again would fall below this value.
    const long long before = display_states().back().value("revision", 0LL);

    host->force_terminate_for_test();
    // This wait has to come first. Right after the kill the host may still report the worker as
    // available, and the next wait would then pass without any restart.
    ASSERT_TRUE(spin_until([&] { return !host->is_available(); }, 5000)) << "the crash was noticed";
    ASSERT_TRUE(spin_until([&] { return host->is_available(); }, 20000)) << "the worker was restarted";
    // The step is made after the restart, so the new process has to take up the running session
    // before it can publish cue 201.
    player.go(1);
    ASSERT_TRUE(spin_until(
        [&] {
            const auto s = display_states();
            return !s.empty() && s.back().value("cue_id", "") == "201";
        },
        20000))
        << "the next cue reached the audience after the restart; live: "
        << ::testing::PrintToString(backend.request_lines("live"));
    // A restart that simply began a new show would also publish the cue, but the audience would be
    // left on the old session.
    EXPECT_EQ(backend.sessions().size(), 1u) << "no second live session was started";
    EXPECT_GT(display_states().back().value("revision", 0LL), before);
    EXPECT_EQ(controller.state(), LiveSessionState::LIVE);
    controller.end_live_subtitle();
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::IDLE; }, 15000));
    // The recovered session can still be ended properly: the new worker must have the right to
    // close what the old one opened.
    EXPECT_TRUE(backend.sessions().front().ended);
}

TEST_F(OnlineRoad, StaleRevisionAnswerIsRepairedAboveTheServerRevision) {
    start_signed_in();
    core::SubtitlePlayer player(three_cues());
    LiveSessionController controller(
        core::live::ControllerOptions{.session = session.get(), .live_base_url = backend.live_base_url()});
    controller.set_script_info_provider([] {
        return core::live::LiveScriptInfo(QStringLiteral("script-road"), QStringLiteral("Road Test"),
                                          {QStringLiteral("zh-CN")});
    });
    controller.attach_player(&player);
    controller.start();
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::LIVE; }, 20000));
    const std::string live_id = backend.sessions().front().live_session_id;
    // Armed once the session is live, because the path needs its id, and before the step that is
    // to meet it. One push is answered with 409 and revision 40; the repeated push then gets the
    // normal answer.
    backend.answer_once("POST", "/live/sessions/" + live_id + "/display-state", 409,
                        Json{{"error", {{"code", "STALE_REVISION"}, {"message", "stale revision"},
                                        {"current_revision", 40}}}});
    // The operator steps once. The second attempt after the refusal has to come from the program
    // itself, with the same cue 202.
    player.go(2);
    ASSERT_TRUE(spin_until(
        [&] {
            const auto s = display_states();
            return !s.empty() && s.back().value("cue_id", "") == "202";
        },
        10000))
        << ::testing::PrintToString(backend.request_lines("live"));
    // The repair must go past the server's number: 41 would pass, 40 would be stale again.
    EXPECT_GT(display_states().back().value("revision", 0LL), 40);
    // The controller learns the accepted revision after the backend has recorded the push, so it
    // needs its own wait. Without that value its later steps would build on an outdated number.
    EXPECT_TRUE(spin_until([&] { return controller.revision() > 40; }, 5000)) << "the accepted revision came back";
    // A stale revision is settled without leaving the show.
    EXPECT_EQ(controller.state(), LiveSessionState::LIVE);
}

TEST_F(OnlineRoad, SessionEndedByTheServerForSpentQuotaEndsTheShowLocally) {
    start_signed_in();
    core::SubtitlePlayer player(three_cues());
    LiveSessionController controller(
        core::live::ControllerOptions{.session = session.get(), .live_base_url = backend.live_base_url()});
    controller.set_script_info_provider([] {
        return core::live::LiveScriptInfo(QStringLiteral("script-road"), QStringLiteral("Road Test"),
                                          {QStringLiteral("zh-CN")});
    });
    controller.attach_player(&player);
    // The spy is attached before the start, so no early signal can be missed when the count is
    // checked.
    QSignalSpy exhausted(&controller, &LiveSessionController::betaQuotaExhausted);
    controller.start();
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::LIVE; }, 20000));
    const std::string live_id = backend.sessions().front().live_session_id;
    // The end reason marks this as spent quota, which is what the controller has to recognise in
    // order to announce it.
    backend.end_from_server(live_id, core::online_service::BETA_QUOTA_END_REASON);
    // The session is already over at the server when this cue is sent, so the step runs against an
    // ended show.
    player.go(1);
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::IDLE; }, 10000))
        << ::testing::PrintToString(backend.request_lines("live"));
    // Exactly one signal, even if both the refused push and a status answer report the same end.
    EXPECT_EQ(exhausted.count(), 1);
    EXPECT_FALSE(controller.session_info());
    EXPECT_EQ(backend.sessions().size(), 1u) << "no new session was started after the server's end";
    // A restart set off with a delay would not show at the moment IDLE is reached, so the state is
    // checked again after a while.
    tarvo::testing::spin_for(300);
    EXPECT_EQ(controller.state(), LiveSessionState::IDLE) << "no automatic restart";
}

TEST_F(OnlineRoad, ShutdownAtExitEndsTheShowWithAppClosingAndStopsTheWorker) {
    start_signed_in();
    core::SubtitlePlayer player(three_cues());
    LiveSessionController controller(
        core::live::ControllerOptions{.session = session.get(), .live_base_url = backend.live_base_url()});
    controller.set_script_info_provider([] {
        return core::live::LiveScriptInfo(QStringLiteral("script-road"), QStringLiteral("Road Test"),
                                          {QStringLiteral("zh-CN")});
    });
    controller.attach_player(&player);
    controller.start();
    ASSERT_TRUE(spin_until([&] { return controller.state() == LiveSessionState::LIVE; }, 20000));
    player.go(0);
    // A state has reached the audience before the exit begins, so the shutdown meets a show in
    // progress and not one that is still starting.
    ASSERT_TRUE(spin_until([&] { return !display_states().empty(); }, 10000));
    const std::string live_id = backend.sessions().front().live_session_id;

    // The exit sequence: the controller hands the end over, then the worker stops.
    controller.shutdown_blocking();
    // Checked without a wait: shutdown_blocking() may return only when the controller is done,
    // since no event loop can be counted on at exit.
    EXPECT_EQ(controller.state(), LiveSessionState::IDLE);
    // The end travels through the worker, so stopping that first would leave the session open at
    // the server. TearDown() calls this again, so a second call has to be harmless.
    session->shutdown_online_service();
    EXPECT_FALSE(host->is_available());
    // The worker is already down here, so an end that arrives now must have been sent before it
    // stopped.
    ASSERT_TRUE(spin_until([&] { return backend.session(live_id)->ended; }, 5000))
        << "the end reached the backend before the worker stopped; live requests: "
        << ::testing::PrintToString(backend.request_lines("live"));
    // The reason tells an exit of the program from an operator's end, which is sent as
    // "operator_ended".
    EXPECT_EQ(backend.session(live_id)->end_reason, "app_closing");
}

}  // namespace

#endif
