// The start and stop of online surtitles from the console, over a real live
// session controller and an account session on the scripted worker: sign-in,
// entitlement, takeover, the quota paths and the stop questions.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/core/live/beta_quota_monitor.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/live_subtitle_control_cell.h"
#include "support/scripted_online_worker.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::core::live::LiveSessionState;
using tarvo::utils::Json;
using tarvo::views::LiveSubtitleControlCell;

namespace {

// Sends start and stop requests to the console and watches how far they get, by counting the
// controller's moves into CONNECTING and by reading the cell's switch, texts and notices. A start
// first passes the service check; after it, sign-in, entitlement, a takeover question or the quota
// can still hold or end it. The worker's answers must be scripted before the request that uses
// them. One scripted session serves all consoles of a test, so the tests that loop over consoles
// clear the local session at the end of each round. This address, put in the environment, is what
// turns the quota monitor on.
const QByteArray METER = "https://meter.example/api/usage";

// The total is fixed at 60 minutes and the rest follows from it: quota(30) has 30 used and may
// start, quota(0) has 60 used and may not.
Json quota(int remaining) {
    return Json{{"quota_minutes", 60}, {"used_minutes", 60 - remaining}, {"remaining_minutes", remaining},
                {"can_start", remaining > 0}, {"warn_level", "none"}};
}

// The consoles are locals of the test bodies, so they are gone before TearDown releases the
// session they point to. The base fixture is set up before the session and torn down after it.
class ConsoleLiveStart : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        scripted = std::make_unique<tarvo::testing::ScriptedSession>(true);
    }
    void TearDown() override {
        scripted.reset();
        ConsoleFixture::TearDown();
    }
    tarvo::testing::ScriptedOnlineWorker& worker() { return scripted->worker; }
    tarvo::core::UserSession* session() { return scripted->session.get(); }
    // A console with a script, the service open under `authority`.
    void prepare(MainConsoleWindow& console, const char* authority) {
        wire(console);
        open(console, numbered_document(3));
        // The authority decides how the quota is treated later: "client_beta_quota" makes the
        // start wait for a quota check, "server" lets it go on at once.
        worker().set_result("fetch_public_config",
                            Json{{"public_config", {{"live_service_open", true}, {"live_admission_authority", authority}}},
                                 {"fresh", true}});
    }
    // Sets the profile, then loads the entitlements through the worker and waits for them. A null
    // value stops after the profile, which gives an account that is signed in but whose
    // entitlements are not loaded. A failed wait ends this helper alone, not the calling test.
    void sign_in(const Json& entitlements) {
        session()->_set_profile(Json{{"user_id", "u-1"}});
        if (entitlements.is_null()) return;
        worker().set_result("refresh_entitlements", entitlements);
        bool done = false;
        session()->refresh_entitlements([&](const Json&) { done = true; });
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
    }
    // The start request through the service check; true once it is decided.
    bool request_start(MainConsoleWindow& console) {
        // Calls the handler directly and leaves the switch alone. The end of the service check is
        // not yet a connection: a quota check may still hold the start when this returns.
        console._on_live_start_clicked();
        return tarvo::testing::wait_until([&] { return !console._live_beta_check_pending; }, 8000);
    }
    // Counts the recorded changes instead of reading the present state, so a start that has
    // already moved on from CONNECTING is still seen.
    static int connecting(const QSignalSpy& spy) {
        int n = 0;
        for (const QList<QVariant>& args : spy)
            if (args.at(0).value<LiveSessionState>() == LiveSessionState::CONNECTING) ++n;
        return n;
    }
    std::unique_ptr<tarvo::testing::ScriptedSession> scripted;
};

TEST_F(ConsoleLiveStart, SignInCancelledOrEntitlementMissingLeavesTheControllerIdle) {
    struct Row {
        const char* name;
        bool signed_in;
        Json entitlements;  // null: not loaded
        const char* status;  // added text, or empty for the re-applied state's own
    } rows[] = {
        {"sign-in cancelled", false, nullptr, ""},
        {"entitlements not loaded", true, nullptr, "当前账号未开通联机字幕权限"},
        {"not entitled", true, Json{{"live_subtitle", false}}, "当前账号未开通联机字幕权限"},
    };
    for (const Row& row : rows) {
        Console console;
        prepare(console, "server");
        if (row.signed_in) sign_in(row.entitlements);
        int windows = 0;
        // Returning false stands for a cancelled sign-in. The window must be asked for with the
        // console as parent and with the console's own session.
        console._live_login_window = [&](QWidget* parent, tarvo::core::UserSession* asked) {
            EXPECT_EQ(parent, &console);
            EXPECT_EQ(asked, session());
            ++windows;
            return false;
        };
        QSignalSpy states(console._live_controller.data(), &tarvo::core::live::LiveSessionController::stateChanged);
        LiveSubtitleControlCell* cell = console._live_subtitle_cell;
        // Goes through the switch itself and not the handler, so the connection from the switch to
        // the start request is covered too.
        cell->toggle->setChecked(true);  // the operator's switch
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._live_beta_check_pending; }, 8000)) << row.name;
        EXPECT_EQ(windows, row.signed_in ? 0 : 1) << row.name;
        // The operator has just put the switch on; a start that goes no further must put it back
        // off.
        EXPECT_FALSE(cell->toggle->isChecked()) << row.name;
        EXPECT_EQ(connecting(states), 0) << row.name;
        // The cancelled sign-in has no fixed text to compare, so the check is that it does not
        // pass for a missing entitlement.
        if (*row.status) EXPECT_EQ(cell->status_label->text(), QString::fromUtf8(row.status)) << row.name;
        else EXPECT_NE(cell->status_label->text(), QStringLiteral("当前账号未开通联机字幕权限")) << row.name;
        // The session outlives this row's console; without clearing, the next row would begin with
        // this account.
        session()->_clear_local_session(false);
    }
}

TEST_F(ConsoleLiveStart, TakeoverQuestionNamesTicketsOnlyWithATicketClient) {
    for (const bool with_tickets : {false, true}) {
        Console console;
        prepare(console, "server");
        sign_in(Json{{"live_subtitle", true}});
        // Attached after the console is built, so the wording must be chosen when the question is
        // asked. The console is the client's parent and deletes it.
        if (with_tickets) console._ticket_client = new tarvo::core::live::TicketSessionClient(session(), &console);
        // Marks control as taken by another device, which is what makes the next start ask first.
        console._live_controller->control_disposition = QStringLiteral("SUPERSEDED");
        QSignalSpy states(console._live_controller.data(), &tarvo::core::live::LiveSessionController::stateChanged);
        ModalAnswerer answerer;  // answers No
        ASSERT_TRUE(request_start(console));
        // The question is modal and is answered while request_start is still waiting, so it can be
        // counted at once.
        ASSERT_EQ(answerer.seen.size(), 1);
        const QString expected =
            with_tickets ? QStringLiteral("接管联机字幕？|其他设备已接管联机字幕。确认后将建立新的控制会话；票根和本地字幕不受影响。")
                         : QStringLiteral("接管联机字幕？|其他设备已接管联机字幕。确认后将建立新的控制会话；本地字幕不受影响。");
        EXPECT_EQ(answerer.seen[0], expected);
        EXPECT_FALSE(console._live_subtitle_cell->toggle->isChecked());
        EXPECT_EQ(connecting(states), 0);
        session()->_clear_local_session(false);
    }
}

TEST_F(ConsoleLiveStart, AcceptedTakeoverClearsLeftoversAndStartsAsProduction) {
    // An empty address turns metering off, whatever the machine's own environment says.
    tarvo::testing::ScopedEnv no_meter("TARVO_METER_BASE_URL", QByteArray(""));
    Console console;
    prepare(console, "server");
    sign_in(Json{{"live_subtitle", true}});
    console._live_controller->control_disposition = QStringLiteral("SUPERSEDED");
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // Two leftovers from an earlier run. The accepted start clears the server's notice, but leaves
    // the quota notice because metering is off.
    cell->set_server_notice(QStringLiteral("上次被拒绝"));
    cell->set_beta_quota_notice(QStringLiteral("上次因额度结束"));
    QSignalSpy states(console._live_controller.data(), &tarvo::core::live::LiveSessionController::stateChanged);
    ModalAnswerer answerer;
    answerer.button_text = QStringLiteral("&Yes");
    // Looks the button up in the open box, because its text differs between platforms and the
    // preset "&Yes" may not match.
    answerer.on_box = [&] {
        // Qt names the button by platform; answer whichever is the Yes button.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) answerer.button_text = yes->text();
    };
    ASSERT_TRUE(request_start(console));
    EXPECT_EQ(answerer.seen.size(), 1);
    EXPECT_EQ(connecting(states), 1);
    EXPECT_TRUE(cell->server_notice().isEmpty());
    // No metering configured: the quota notice is not touched.
    EXPECT_FALSE(console._beta_quota_monitor->enabled());
    ASSERT_TRUE(cell->beta_quota_notice().has_value());
}

TEST_F(ConsoleLiveStart, QuotaPreCheckHoldsTheStartAndAStopCancelsItWithoutAQuestion) {
    tarvo::testing::ScopedEnv meter("TARVO_METER_BASE_URL", METER);
    Console console;
    // The monitor is already enabled right after construction, so the address has to be in the
    // environment before the console is built.
    ASSERT_TRUE(console._beta_quota_monitor->enabled());
    prepare(console, "client_beta_quota");
    sign_in(Json{{"live_subtitle", true}});
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    QSignalSpy states(console._live_controller.data(), &tarvo::core::live::LiveSessionController::stateChanged);
    ModalAnswerer answerer;

    // The third argument holds the answer back, which leaves time for the stop to come first.
    worker().set_result("beta_quota", quota(30), 1500);
    cell->set_beta_quota_notice(QStringLiteral("上次因额度结束"));
    ASSERT_TRUE(request_start(console));
    EXPECT_TRUE(console._beta_quota_monitor->start_check_pending());
    EXPECT_TRUE(cell->beta_quota_start_checking());
    // A notice about the previous run must not stand beside a new check.
    EXPECT_FALSE(cell->beta_quota_notice().has_value());
    EXPECT_TRUE(cell->toggle->isChecked()) << "held on while the quota is checked";
    // The controller is still idle here, so the stop has just the check to cancel.
    console._on_live_stop_requested();
    EXPECT_FALSE(console._beta_quota_monitor->start_check_pending());
    EXPECT_FALSE(cell->beta_quota_start_checking());
    EXPECT_FALSE(cell->toggle->isChecked());
    // The condition is never true, so this runs the event loop for the full 2000. That outlasts
    // the 1500 of delay, and a late answer that still started the session would show up below.
    tarvo::testing::wait_until([&] { return false; }, 2000);  // the quota answer arrives meanwhile
    EXPECT_EQ(connecting(states), 0);
    EXPECT_TRUE(answerer.seen.isEmpty()) << "an idle stop never asks";

    // Runs on the same console, so it also shows that a cancelled check does not block later
    // starts. "minutes left" has to come last because it leaves the controller connecting.
    struct Row {
        const char* name;
        int remaining;
        int starts;
    } rows[] = {{"used up", 0, 0}, {"minutes left", 30, 1}};
    for (const Row& row : rows) {
        // Empties the spy so that the starts are counted per row.
        states.clear();
        worker().set_result("beta_quota", quota(row.remaining));
        ASSERT_TRUE(request_start(console)) << row.name;
        // request_start returns at the end of the service check; the quota check that follows
        // needs its own wait.
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._beta_quota_monitor->start_check_pending(); }, 8000))
            << row.name;
        EXPECT_FALSE(cell->beta_quota_start_checking()) << row.name;
        EXPECT_EQ(connecting(states), row.starts) << row.name;
        if (row.starts == 0) { EXPECT_FALSE(cell->toggle->isChecked()) << row.name; }
    }
}

TEST_F(ConsoleLiveStart, ServerAdmissionRefreshesTheQuotaWithoutWaitingForIt) {
    tarvo::testing::ScopedEnv meter("TARVO_METER_BASE_URL", METER);
    Console console;
    prepare(console, "server");
    sign_in(Json{{"live_subtitle", true}});
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    QSignalSpy states(console._live_controller.data(), &tarvo::core::live::LiveSessionController::stateChanged);
    // The long delay makes a start that waits for the quota visible: CONNECTING would then be
    // missing right after request_start.
    worker().set_result("beta_quota", quota(30), 3000);
    // The quota may have been asked for before the start, so the test looks for growth beyond this
    // count and not for a fixed number.
    const size_t before = worker().calls_of("beta_quota").size();
    cell->set_beta_quota_notice(QStringLiteral("上次因额度结束"));
    ASSERT_TRUE(request_start(console));
    EXPECT_EQ(connecting(states), 1) << "not delayed by the refresh";
    EXPECT_FALSE(console._beta_quota_monitor->start_check_pending());
    EXPECT_FALSE(cell->beta_quota_notice().has_value());
    // Waits for the request to be sent, not for its delayed answer.
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return worker().calls_of("beta_quota").size() > before; }, 4000));
}

TEST_F(ConsoleLiveStart, StoppingAConnectingStartAsksFirstWithTheEditionsWording) {
    tarvo::testing::ScopedEnv no_meter("TARVO_METER_BASE_URL", QByteArray(""));
    for (const bool with_tickets : {false, true}) {
        Console console;
        prepare(console, "server");
        sign_in(Json{{"live_subtitle", true}});
        if (with_tickets) console._ticket_client = new tarvo::core::live::TicketSessionClient(session(), &console);
        // With the channel call failing the start cannot get through, so the controller is still
        // CONNECTING when the stop arrives.
        worker().set_error("ensure_live_channel", Json{{"type", "LiveHTTPError"}, {"message", "down"}});
        ASSERT_TRUE(request_start(console));
        ASSERT_EQ(console._live_controller->state(), LiveSessionState::CONNECTING);
        ModalAnswerer answerer;  // No
        console._on_live_stop_requested();
        ASSERT_EQ(answerer.seen.size(), 1);
        EXPECT_EQ(answerer.seen[0],
                  with_tickets ? QStringLiteral("停止开启联机字幕？|停止开启后，观众将无法继续接收新的字幕。\n"
                                                "本地字幕屏和票根发放不会受到影响。")
                               : QStringLiteral("停止开启联机字幕？|停止开启后，观众将无法继续接收新的字幕。\n"
                                                "本地字幕屏不会受到影响。"));
        EXPECT_EQ(console._live_controller->state(), LiveSessionState::CONNECTING) << "No changes nothing";
        EXPECT_TRUE(console._live_subtitle_cell->toggle->isChecked());
        // Set only now, so that the first question gets the default No and the second one Yes.
        answerer.on_box = [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                answerer.button_text = box->button(QMessageBox::Yes)->text();
        };
        console._on_live_stop_requested();
        // The count covers both stops: an earlier No does not spare the operator the second
        // question.
        EXPECT_EQ(answerer.seen.size(), 2);
        // Requires just that CONNECTING is left, without fixing the state that follows.
        EXPECT_TRUE(tarvo::testing::wait_until(
            [&] { return console._live_controller->state() != LiveSessionState::CONNECTING; }, 8000))
            << "Yes ends the start";
        session()->_clear_local_session(false);
    }
}

}  // namespace
