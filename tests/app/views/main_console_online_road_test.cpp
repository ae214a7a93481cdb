// The console's online road as the operator meets it: the process's account
// session runs the real worker program against the fake account and live
// backends, signed in by its saved login; the live-subtitle switch of the
// performance page takes the open script online, the cue steps and the
// blackout reach the audience, and closing the console with the show online
// ends it with "app_closing" and stops the worker.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/comm/userbackend/key_store.h"
#include "app/comm/userbackend/token_store.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/online_service/host.h"
#include "app/core/player.h"
#include "app/core/user_session.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/live_subtitle_control_cell.h"
#include "support/fake_online_backend.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"
#include "tests/app/views/console_window_test_support.h"

#ifdef TARVO_ONLINE_SERVICE_PROGRAM

namespace {

using namespace tarvo;
using core::live::LiveSessionState;
using tarvo::testing::FakeOnlineBackend;
using tarvo::testing::wait_until;
using utils::Json;

// Gives each test a signed-in, entitled session installed as the process's own, with a real worker
// process behind it. SetUp works in a fixed order: environment, fake account, saved login, worker,
// sign-in, entitlements, and last the swap of the global session. TearDown takes the session out
// again before destroying it. Tests create their console in the body, when all of this is in
// place.
class ConsoleOnlineRoad : public console_test::ConsoleFixture {
protected:
    // Parent and worker share the owner-only key store file; no desktop
    // secret service and no metering service are asked.
    tarvo::testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS"};
    tarvo::testing::ScopedEnv no_token_path{"TARVO_TOKEN_STORE_PATH"};
    // Starts without an address; SetUp puts in the fake meter's address when the fixture is
    // metered.
    tarvo::testing::ScopedEnv no_meter{"TARVO_METER_BASE_URL", QByteArray()};
    // These two are optional because their values, the test folder and the fake backend's address,
    // are only filled in during SetUp; resetting them in TearDown ends the override.
    std::optional<tarvo::testing::ScopedEnv> xdg;
    std::optional<tarvo::testing::ScopedEnv> live_base;
    FakeOnlineBackend backend;
    // Not an owning pointer: the session becomes the host's parent in SetUp, so it is valid only
    // until the session is reset.
    core::online_service::OnlineServiceHost* host = nullptr;
    std::unique_ptr<core::UserSession> session;
    core::UserSession* previous = nullptr;
    // Starts admitted by the console against the metering service's quota
    // instead of by the server.
    bool metered = false;

    void SetUp() override {
        ConsoleFixture::SetUp();
        // Must come before the worker is started, because a process gets its environment at
        // launch.
        if (metered) no_meter.set(backend.meter_base_url().toUtf8());
        xdg.emplace("XDG_DATA_HOME", path(QStringLiteral("xdg")).toLocal8Bit());
        live_base.emplace("TARVO_LIVE_BACKEND_BASE_URL", backend.live_base_url().toUtf8());
        // Drops any key store registered earlier, now that the data folder points into this test's
        // folder. TearDown does the same, so a store from one test does not serve the next.
        comm::userbackend::register_key_store(nullptr);
        // The id and both tokens have to match the login saved below, otherwise the sign-in at the
        // end of SetUp would not be accepted.
        backend.add_user("u-stage", "access-stage", "Stage Manager", "refresh-stage");
        backend.set_public_config(Json{{"wechat_app_id", "wx-test"},
                                       {"cloudbase_env_id", "env-test"},
                                       {"cloudbase_auth_access_key", "publishable-key"},
                                       {"live_service_open", true},
                                       {"live_admission_authority", metered ? "client_beta_quota" : "server"}});

        const auto cfg = comm::userbackend::FrontendConfig::from_env(
            {{"api_base_url", utils::to_utf8(backend.account_base_url())},
             {"token_store_path", utils::to_utf8(path(QStringLiteral("online/tokens.json")))}});
        comm::userbackend::StoredToken token;
        token.access_token = QStringLiteral("access-stage");
        token.refresh_token = QStringLiteral("refresh-stage");
        token.user_id = QStringLiteral("u-stage");
        // Saved before the worker starts, and with the address and path from the same
        // configuration the host and the session receive, so that all of them look at the same
        // login.
        comm::userbackend::TokenStore(cfg.api_base_url, cfg.token_store_path).save(token, true);

        // Created without starting, so that the session can be built on it and take ownership
        // first. The callback holds its own copy of the configuration and does not depend on this
        // function's local.
        host = new core::online_service::OnlineServiceHost(
            [cfg] { return cfg.to_worker_fields(); }, nullptr, /*autostart=*/false,
            core::online_service::WorkerTarget{QStringLiteral(TARVO_ONLINE_SERVICE_PROGRAM)});
        session = std::make_unique<core::UserSession>(cfg, host);
        host->setParent(session.get());
        host->start();
        ASSERT_TRUE(wait_until([&] { return host->is_available(); }, 15000)) << "the worker program became ready";
        bool signed_in = false;
        session->bootstrap([&](const core::UserProfile&) { signed_in = true; });
        ASSERT_TRUE(wait_until([&] { return signed_in; }, 12000)) << "the saved login was accepted";
        bool entitled = false;
        // Asked only after sign-in, because the entitlements belong to the account. The live
        // subtitle right checked next is what the console's switch relies on.
        session->refresh_entitlements([&](const Json&) { entitled = true; });
        ASSERT_TRUE(wait_until([&] { return entitled; }, 12000));
        ASSERT_TRUE(session->can_use_live_subtitle());
        // Comes last, so the global session changes only once it is signed in and entitled. The
        // former one is kept for TearDown.
        previous = core::UserSession::_replace_instance_for_tests(session.get());
    }
    void TearDown() override {
        // The former session goes back first, so nobody can reach this one through the global
        // access while it is being shut down. The worker is stopped next, while the session that
        // owns its host still exists.
        core::UserSession::_replace_instance_for_tests(previous);
        // SetUp may have ended before the session was made, so it can still be null here.
        if (session) session->shutdown_online_service();
        session.reset();
        comm::userbackend::register_key_store(nullptr);
        live_base.reset();
        xdg.reset();
        ConsoleFixture::TearDown();
    }
    // Returns a copy of what the first live session has received so far, and an empty list while
    // there is no session, so it can be polled before the show starts. Later sessions are not
    // looked at.
    std::vector<Json> display_states() const {
        const auto sessions = backend.sessions();
        return sessions.empty() ? std::vector<Json>{} : sessions.front().display_states;
    }
    // Joins all texts of one display state with "|". A value that is not a string becomes "<?>",
    // so it cannot pass for a blank: two empty texts give "|", which is empty once the bars are
    // removed, while a null would leave "<?>" behind.
    static QString joined_texts(const Json& state) {
        QStringList out;
        const Json texts = state.value("display_texts", Json::object());
        for (const auto& item : texts.items())
            out << (item.value().is_string() ? utils::from_utf8(item.value().get<std::string>()) : QStringLiteral("<?>"));
        return out.join(QLatin1Char('|'));
    }
};

TEST_F(ConsoleOnlineRoad, SwitchTakesTheScriptOnlineCuesFollowAndClosingEndsTheShow) {
    auto console = std::make_unique<console_test::Console>();
    wire(*console);
    ASSERT_TRUE(console->open_script_from_startup(write_script(QStringLiteral("show.qivs"), console_test::numbered_document(4))));
    ASSERT_TRUE(wait_until([&] { return console->player != nullptr; }, 10000));
    // Refreshes the controls now that the player exists, so that the switch can be checked as
    // enabled before it is clicked.
    console->update_theater_button_states();
    views::LiveSubtitleControlCell* cell = console->_live_subtitle_cell;
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->toggle->isEnabled()) << cell->status_label->text().toStdString();

    // The operator turns the switch on.
    cell->toggle->click();
    // The long limit covers the whole way from the switch through the worker process to the
    // backends. On failure the status text and the live requests show how far it came.
    ASSERT_TRUE(wait_until([&] { return console->_live_controller->state() == LiveSessionState::LIVE; }, 20000))
        << "status: " << cell->status_label->text().toStdString()
        << " requests: " << ::testing::PrintToString(backend.request_lines("live"));
    EXPECT_TRUE(cell->toggle->isChecked());
    ASSERT_EQ(backend.sessions().size(), 1u);
    // Kept because the session is looked up by this id after the console has closed.
    const std::string live_id = backend.sessions().front().live_session_id;

    // Three cue steps through the console's own command.
    QStringList reached;
    // Three steps stay within the four cues of the script, so each one has a cue to move to.
    for (int step = 0; step < 3; ++step) {
        console->next_subtitle();
        ASSERT_TRUE(console->player->current_cue());
        const std::string cue_id = std::to_string(console->player->current_cue()->id);
        ASSERT_TRUE(wait_until(
            [&] {
                // Only the newest state is compared, since more than one state may arrive for a
                // step. The empty check has to come first, as back() needs an element.
                const auto states = display_states();
                return !states.empty() && states.back().value("cue_id", "") == cue_id;
            },
            10000))
            << "step " << step;
        const Json last = display_states().back();
        // The state may carry several texts, so the cue's line has to be contained in them and
        // need not be the whole.
        EXPECT_TRUE(joined_texts(last).contains(console->player->current_cue()->line))
            << joined_texts(last).toStdString();
        reached << console->player->current_cue()->line;
    }
    EXPECT_EQ(reached.size(), 3);
    EXPECT_NE(reached.first(), reached.last());

    // The blackout reaches the audience as blank texts.
    const std::size_t before_blackout = display_states().size();
    // The blackout leaves the cue id as it is, so waiting for an id would succeed at once on the
    // old state. A grown number of states is the sign that something new has arrived.
    console->hide_all_subtitles(true);
    ASSERT_TRUE(wait_until([&] { return display_states().size() > before_blackout; }, 10000));
    EXPECT_EQ(joined_texts(display_states().back()).remove(QLatin1Char('|')), QString());
    console->hide_all_subtitles(false);

    // Closing the console with the show online.
    QCloseEvent close;
    // The handler is called directly. A QCloseEvent starts out accepted, so the check below shows
    // that the console did not refuse to close.
    console->closeEvent(&close);
    EXPECT_TRUE(close.isAccepted());
    // Checked without waiting: the worker has to be stopped by the time the handler returns. The
    // backend's record of the ended session is polled instead.
    EXPECT_FALSE(host->is_available()) << "the close stopped the worker";
    ASSERT_TRUE(wait_until([&] { return backend.session(live_id)->ended; }, 5000))
        << ::testing::PrintToString(backend.request_lines("live"));
    EXPECT_EQ(backend.session(live_id)->end_reason, "app_closing");
    EXPECT_EQ(console->_live_controller->state(), LiveSessionState::IDLE);
    console.reset();
}

TEST_F(ConsoleOnlineRoad, SwitchingOffAfterConfirmingEndsTheShowAndKeepsTheWorker) {
    auto console = std::make_unique<console_test::Console>();
    wire(*console);
    ASSERT_TRUE(console->open_script_from_startup(write_script(QStringLiteral("show.qivs"), console_test::numbered_document(2))));
    ASSERT_TRUE(wait_until([&] { return console->player != nullptr; }, 10000));
    console->update_theater_button_states();
    views::LiveSubtitleControlCell* cell = console->_live_subtitle_cell;
    cell->toggle->click();
    ASSERT_TRUE(wait_until([&] { return console->_live_controller->state() == LiveSessionState::LIVE; }, 20000))
        << cell->status_label->text().toStdString();
    const std::string live_id = backend.sessions().front().live_session_id;

    // The confirmation box is answered "Yes".
    QStringList asked;
    // The box is modal and would hold up the click on the switch, so the timer must already be
    // running to answer it from the box's own event loop.
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked << box->windowTitle();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answer.start();
    cell->toggle->click();
    ASSERT_TRUE(wait_until([&] { return console->_live_controller->state() == LiveSessionState::IDLE; }, 15000));
    answer.stop();
    // Comparing the whole list checks the count as well: one box with this title, and no second
    // question.
    EXPECT_EQ(asked, QStringList{QStringLiteral("结束联机字幕？")});
    ASSERT_TRUE(wait_until([&] { return backend.session(live_id)->ended; }, 5000));
    // The reason tells the two ways of ending apart: the switch gives "operator_ended", closing
    // the console gives "app_closing".
    EXPECT_EQ(backend.session(live_id)->end_reason, "operator_ended");
    EXPECT_FALSE(cell->toggle->isChecked());
    EXPECT_TRUE(host->is_available()) << "ending the show leaves the online service running";
    console.reset();
}

class ConsoleMeteredRoad : public ConsoleOnlineRoad {
protected:
    // Set in the constructor because SetUp reads it for the meter address and the public
    // configuration, and SetUp runs before the test body.
    ConsoleMeteredRoad() { metered = true; }
};

// The refused row comes first and the admitted one second, both against the same backend and
// session, so a refusal must not stand in the way of a later start.
TEST_F(ConsoleMeteredRoad, QuotaCheckBeforeTheStartAdmitsOrRefuses) {
    struct Row {
        bool can_start;
        LiveSessionState expected;
    } rows[] = {{false, LiveSessionState::IDLE}, {true, LiveSessionState::LIVE}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.can_start);
        // The figures of each row agree with one another: 600 minutes less 600 used leaves 0 and
        // refuses, 600 less 12 leaves 588 and admits.
        backend.set_beta_quota(Json{{"can_start", row.can_start},
                                    {"warn_level", row.can_start ? "none" : "exhausted"},
                                    {"quota_minutes", 600},
                                    {"used_minutes", row.can_start ? 12 : 600},
                                    {"remaining_minutes", row.can_start ? 588 : 0},
                                    {"hard_stop_enabled", true},
                                    {"start_block_enabled", true}});
        // Requests and sessions add up over both rows, so each row measures only the growth from
        // here.
        const int asked_before = backend.count("meter", "GET", "/me/beta-quota");
        const std::size_t sessions_before = backend.sessions().size();
        auto console = std::make_unique<console_test::Console>();
        wire(*console);
        ASSERT_TRUE(console->open_script_from_startup(
            write_script(QStringLiteral("show.qivs"), console_test::numbered_document(2))));
        ASSERT_TRUE(wait_until([&] { return console->player != nullptr; }, 10000));
        console->update_theater_button_states();
        views::LiveSubtitleControlCell* cell = console->_live_subtitle_cell;
        cell->toggle->click();
        ASSERT_TRUE(wait_until([&] { return backend.count("meter", "GET", "/me/beta-quota") > asked_before; }, 10000))
            << "the quota was asked before the start; " << cell->status_label->text().toStdString();
        // The quota must be asked in the name of the signed-in user, with the access token saved
        // in SetUp.
        for (const auto& r : backend.requests("meter")) EXPECT_EQ(r.authorization, "Bearer access-stage");
        if (row.expected == LiveSessionState::LIVE) {
            ASSERT_TRUE(wait_until([&] { return console->_live_controller->state() == LiveSessionState::LIVE; }, 20000))
                << cell->status_label->text().toStdString();
            EXPECT_EQ(backend.sessions().size(), sessions_before + 1);
            QCloseEvent close;
            console->closeEvent(&close);
            // The newest session is the one this row started, as the count above grew by exactly
            // one.
            EXPECT_TRUE(backend.sessions().back().ended);
        } else {
            // Nothing follows the refusal: the controller never leaves idle.
            EXPECT_FALSE(wait_until([&] { return console->_live_controller->state() != LiveSessionState::IDLE; }, 500));
            // The click had turned the switch on, so it must have been put back after the refusal.
            EXPECT_FALSE(cell->toggle->isChecked());
            EXPECT_EQ(backend.sessions().size(), sessions_before) << "a refused start reaches no live backend";
        }
        console.reset();
    }
}

}  // namespace

#endif
