// The console's online side over a real live session controller and an
// account session on the scripted worker: placement and wiring of the
// set-up, the start request's checks, billing modes and refused starts.
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/core/billing_contract.h"
#include "app/core/live/beta_quota_monitor.h"
#include "app/core/live/billing_monitor.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/core/online_service/models.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/live_control_bar.h"
#include "app/views/live_subtitle_control_cell.h"
#include "support/scripted_online_worker.h"
#include "support/wait_until.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::core::live::LiveSessionState;
using tarvo::utils::Json;
using tarvo::views::LiveSubtitleControlCell;
using tarvo::views::TicketControlBar;

namespace {

// Follows the console's online side from its set-up through the service check, the sign-in,
// billing modes, refusals and purchase results. The requests are handled by the console's real
// methods, while the scripted worker answers what would go to the server, and many tests emit the
// controller's or the session's signals by hand to see what reaches the cell. Answers must be
// scripted before the click that fetches them, and a check counts as decided once
// _live_beta_check_pending is false. One scripted session lasts for the whole test, created after
// the base set-up and released before the base tear-down.
class ConsoleLive : public ConsoleFixture {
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
    // Sets what the service check will be told; call it before the click, since the request goes
    // out with the click.
    void answer_public_config(const Json& config) {
        worker().set_result("fetch_public_config", Json{{"public_config", config}, {"fresh", true}});
    }
    // A running total for the whole test, which is why the loop below compares it with a count
    // taken beforehand.
    int fetches() const { return static_cast<int>(scripted->worker.calls_of("fetch_public_config").size()); }
    std::unique_ptr<tarvo::testing::ScriptedSession> scripted;
};

// Gives -1 for a widget that is not in the layout, as QLayout::indexOf does, so a misplaced cell
// shows up as a wrong number and not as a crash.
int index_in_panel(MainConsoleWindow& console, QWidget* widget) {
    return console.ui->verticalLayoutLeftPanel->indexOf(widget);
}

TEST_F(ConsoleLive, SetUpPlacesBothCellsAndTheIndicator) {
    Console console;
    // These three are asserted because the lines below dereference them.
    ASSERT_TRUE(console._live_controller);
    ASSERT_TRUE(console._live_subtitle_cell);
    ASSERT_TRUE(console._ticket_control_bar);
    // The console was built without being handed a session, so it must have found the fixture's
    // own.
    EXPECT_EQ(console._live_session.data(), scripted->session.get());
    // The console owns the controller as its QObject parent; the same holds for the quota monitor
    // below.
    EXPECT_EQ(console._live_controller->parent(), &console);
    EXPECT_EQ(console._live_subtitle_cell->parentWidget(), console.ui->left_control_panel);
    // Live cell right below the blackout control; ticket cell right below the pre-show section.
    EXPECT_EQ(index_in_panel(console, console._live_subtitle_cell), 1);
    EXPECT_EQ(index_in_panel(console, console.ui->blackoutControlFrame), 0);
    // Compared with the section above it and not with a fixed index, so other panel sections can
    // be added without breaking the test.
    EXPECT_EQ(index_in_panel(console, console._ticket_control_bar),
              index_in_panel(console, console.ui->preShowConfigAccordion) + 1);
    // Release edition: no ticket client, the release tile, one indicator.
    EXPECT_FALSE(console._ticket_client);
    EXPECT_FALSE(console._ticket_control_bar->ticketing_enabled());
    ASSERT_TRUE(console._live_entitlement_label);
    EXPECT_EQ(console._live_entitlement_label->text(), QStringLiteral("联机字幕 —"));
    EXPECT_FALSE(console._ticket_entitlement_label);
    if (console.status_bar) { EXPECT_EQ(console._live_entitlement_label->parentWidget(), console.status_bar.data()); }
    ASSERT_TRUE(console._beta_quota_monitor);
    EXPECT_EQ(console._beta_quota_monitor->parent(), &console);
    ASSERT_TRUE(console._billing_monitor);
    // The capture's context record reads the live side.
    const Json context = console._cue_timing_context();
    EXPECT_EQ(context["live_state"], "idle");
    // The key is present with a null value while no session runs.
    EXPECT_TRUE(context["online_session_id"].is_null());
    // Signed out: the cell shows the sign-in line.
    EXPECT_EQ(console._live_subtitle_cell->status_label->text(),
              QStringLiteral("需要登录才能使用联机字幕，请点左下角账号按钮登录"));
}

// The set-up run again on a changed layout, as each case of the generated one would meet it.
TEST_F(ConsoleLive, PlacementFollowsTheLayoutThatIsThere) {
    Console console;
    QVBoxLayout* layout = console.ui->verticalLayoutLeftPanel;
    // Without the pre-show section the ticket cell goes just above the trailing spacer.
    layout->removeWidget(console.ui->preShowConfigAccordion);
    // The set-up can be repeated on a live console, which the test uses to try other layouts
    // without building a new window.
    console._setup_live_integration();
    // The spacer is the last item, so the place just above it is count - 2: in a layout of 8 items
    // the spacer is at 7 and the cell at 6.
    EXPECT_EQ(layout->indexOf(console._ticket_control_bar), layout->count() - 2);
    EXPECT_EQ(layout->itemAt(layout->count() - 1)->spacerItem(), console.ui->verticalSpacerLeft);
    EXPECT_EQ(layout->indexOf(console._live_subtitle_cell), 1);
    // Without the panel layout both cells exist on the panel but in no layout.
    console.ui->verticalLayoutLeftPanel = nullptr;
    console._setup_live_integration();
    console.ui->verticalLayoutLeftPanel = layout;
    EXPECT_EQ(console._live_subtitle_cell->parentWidget(), console.ui->left_control_panel);
    // The layout is intact, so -1 means the cell was left out of it, while the line above shows it
    // still belongs to the panel.
    EXPECT_EQ(layout->indexOf(console._live_subtitle_cell), -1);
    EXPECT_EQ(layout->indexOf(console._ticket_control_bar), -1);
    // Without the panel the set-up stops after the controller; the guard of the theatre-mode set-up logs it.
    QFrame* panel = console.ui->left_control_panel;
    console.ui->left_control_panel = nullptr;
    // Cleared by hand so that the last check can tell that the failed run created no new cell.
    console._live_subtitle_cell = nullptr;
    EXPECT_THROW(console._setup_live_integration(), std::runtime_error);
    // Put back before the console is used or destroyed.
    console.ui->left_control_panel = panel;
    EXPECT_TRUE(console._live_controller);
    EXPECT_FALSE(console._live_subtitle_cell);
}

TEST_F(ConsoleLive, ControllerStateReachesTheCellBeforeTheBillingReset) {
    Console console;
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // A billing mode set beforehand makes the reset visible: LIVE must keep it and IDLE must drop
    // it.
    cell->set_session_billing(QStringLiteral("enforced"));
    // Emitting the signal runs the connected handlers without moving the controller itself, so the
    // cell's state can only come from the signal's argument.
    emit console._live_controller->stateChanged(LiveSessionState::LIVE);
    EXPECT_EQ(cell->state(), LiveSessionState::LIVE);
    EXPECT_EQ(cell->session_billing(), std::optional<QString>(QStringLiteral("enforced")));
    emit console._live_controller->stateChanged(LiveSessionState::IDLE);
    EXPECT_EQ(cell->state(), LiveSessionState::IDLE);
    EXPECT_FALSE(cell->session_billing().has_value());
    // The end of a session must also leave the billing monitor without a session to follow.
    EXPECT_FALSE(console._billing_monitor->live_session_id().has_value());
    emit console._live_controller->lastCueReached();
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("已播放至末条；联机字幕仍在运行"));
    // The address arrives with blanks on both sides and must be stored trimmed.
    emit console._live_controller->entryReady(QStringLiteral("E1"), QStringLiteral(" https://e.example/x "));
    EXPECT_EQ(console._ticket_control_bar->entry_url(), QStringLiteral("https://e.example/x"));
}

TEST_F(ConsoleLive, StartWithoutCuesOrRefusedByTheGateSendsNoCheck) {
    Console console;
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // No script is open yet, so there are no cues to send and the request ends before the service
    // check.
    console._on_live_start_clicked();
    EXPECT_FALSE(cell->toggle->isChecked());
    EXPECT_EQ(fetches(), 0);

    wire(console);
    open(console, numbered_document(3));
    // A text returned by the gate is the refusal and is shown as it is.
    console._live_controller->set_start_gate([]() -> std::optional<QString> { return QStringLiteral("版本过低"); });
    console._on_live_start_clicked();
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("版本过低"));
    EXPECT_FALSE(cell->toggle->isChecked());
    // Still zero after both clicks: the cues and the gate are looked at before anything goes to
    // the worker.
    EXPECT_EQ(fetches(), 0);
}

TEST_F(ConsoleLive, ServiceCheckDecidesOnceAndDropsStaleAnswers) {
    Console console;
    wire(console);
    open(console, numbered_document(3));
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // An explicit live_service_open decides even against live_beta_open: the first row is closed
    // although the beta flag is true. Without it the beta flag counts, as in the second row. The
    // zh notice, if given, takes the place of the standard text.
    struct Row {
        const char* name;
        Json config;
        const char* status;
    } rows[] = {
        {"explicitly closed with notice", Json{{"live_service_open", false}, {"live_beta_open", true},
                                              {"live_service_notice", {{"zh", "今晚维护"}}}},
         "今晚维护"},
        {"beta not open yet", Json{{"live_beta_open", false}}, "联机字幕公测即将开始，敬请期待。"},
    };
    for (const Row& row : rows) {
        answer_public_config(row.config);
        const int before = fetches();
        console._on_live_start_clicked();
        // Shown at once, before the answer can arrive, so the operator sees that the click was
        // taken.
        EXPECT_EQ(cell->status_label->text(), QStringLiteral("正在确认联机字幕服务…")) << row.name;
        console._on_live_start_clicked();  // swallowed while pending
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._live_beta_check_pending; }, 8000)) << row.name;
        // Two clicks, one request: a second one sent while the first is pending would make this
        // before + 2.
        EXPECT_EQ(fetches(), before + 1) << row.name;
        EXPECT_EQ(cell->status_label->text(), QString::fromUtf8(row.status)) << row.name;
        EXPECT_FALSE(cell->toggle->isChecked()) << row.name;
    }
    // A cancelled check's answer changes nothing.
    answer_public_config(Json{{"live_beta_open", false}});
    console._on_live_start_clicked();
    // Returns true because a check was pending.
    EXPECT_TRUE(console._cancel_live_beta_check());
    // Written after the cancellation, so an answer that still got through would replace it with
    // the text for an unopened beta.
    cell->set_status_text(QStringLiteral("之后的状态"));
    // The condition is never true; the wait just keeps the event loop running long enough for the
    // cancelled answer to come in.
    tarvo::testing::wait_until([&] { return false; }, 600);
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("之后的状态"));
    EXPECT_FALSE(console._live_beta_check_pending);
}

TEST_F(ConsoleLive, SwitchingOffWhileIdleCancelsTheCheck) {
    Console console;
    wire(console);
    open(console, numbered_document(3));
    answer_public_config(Json{{"live_beta_open", false}});
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    console._on_live_start_clicked();
    ASSERT_TRUE(console._live_beta_check_pending);
    // Both a cancellation and a new request move this number on, which is how the answer to an old
    // check can be told from the current one. If it is 7 here, the stop makes it 8 and the next
    // click 9.
    const long long seq = console._live_beta_check_seq;
    console._on_live_stop_requested();
    EXPECT_FALSE(console._live_beta_check_pending);
    EXPECT_EQ(console._live_beta_check_seq, seq + 1);
    EXPECT_FALSE(cell->toggle->isChecked());
    EXPECT_FALSE(console._cancel_live_beta_check()) << "nothing left to cancel";
    // A new request after the cancellation sends the next check.
    console._on_live_start_clicked();
    EXPECT_EQ(console._live_beta_check_seq, seq + 2);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._live_beta_check_pending; }, 8000));
    // The answer to the second request is shown, so the earlier cancellation does not silence
    // later checks.
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("联机字幕公测即将开始，敬请期待。"));
}

TEST_F(ConsoleLive, OpenServiceContinuesToTheSignInCheck) {
    Console console;
    wire(console);
    open(console, numbered_document(3));
    // The reverse of the closed case: live_service_open is true and wins over a beta flag of
    // false.
    answer_public_config(Json{{"live_service_open", true}, {"live_beta_open", false},
                              {"live_admission_authority", "server"}});
    int windows = 0;
    console._live_login_window = [&](QWidget*, tarvo::core::UserSession*) {
        ++windows;
        return false;  // cancelled
    };
    console._on_live_start_clicked();
    // Waits for the window and not for the pending flag, because the sign-in comes after the check
    // is decided.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return windows > 0; }, 8000));
    EXPECT_EQ(windows, 1);
    // The authority from the public configuration has reached the cell although the sign-in was
    // then cancelled.
    EXPECT_EQ(console._live_subtitle_cell->admission_authority(), QStringLiteral("server"));
    EXPECT_FALSE(console._live_subtitle_cell->toggle->isChecked());
    EXPECT_EQ(console._live_controller->state(), LiveSessionState::IDLE);
}

TEST_F(ConsoleLive, BillingModeOfEachStartResult) {
    Console console;
    // Builds a start result for session ls-1; raw carries the part that the billing mode is read
    // from.
    const auto info = [](const Json& raw) {
        return tarvo::core::online_service::OnlineLiveSessionInfo::from_mapping(
            Json{{"session_handle", "h"}, {"live_session_id", "ls-1"}, {"entry_code", "E"}, {"raw", raw}});
    };
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // With no billing block in the start result the mode is beta_quota, and the billing monitor is
    // given no session to follow.
    emit console._live_controller->sessionStarted(info(Json::object()));
    EXPECT_FALSE(cell->session_billing().has_value()) << "beta_quota is stored as absent";
    EXPECT_FALSE(console._billing_monitor->live_session_id().has_value());
    // The billing block names session "other" while the start result is for ls-1. The two do not
    // match, so its "enforced" is not taken over and the mode becomes "unknown".
    emit console._live_controller->sessionStarted(
        info(Json{{"billing", {{"live_session_id", "other"}, {"mode", "enforced"}}}}));
    EXPECT_EQ(cell->session_billing(), std::optional<QString>(QStringLiteral("unknown")));
}

TEST_F(ConsoleLive, RefusedStartShowsTheReasonAndItsAction) {
    Console console;
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    tarvo::core::Rejection rejection;
    rejection.message = QStringLiteral("请先更新客户端");
    // The action code chooses the button's text: update_client gives 检查更新, and sign_in, in a later
    // test, gives 重新登录.
    rejection.action = QStringLiteral("update_client");
    emit console._live_controller->startRejected(rejection);
    EXPECT_EQ(cell->server_notice(), QStringLiteral("请先更新客户端"));
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("请先更新客户端"));
    // isHidden() reads the widget's own flag, so it works although the window is not on screen,
    // where isVisible() would be false.
    EXPECT_FALSE(cell->action_button->isHidden());
    EXPECT_EQ(cell->action_button->text(), QStringLiteral("检查更新"));
    // Neither notices nor message: the notice stays, the action goes.
    emit console._live_controller->startRejected(tarvo::core::Rejection{});
    EXPECT_EQ(cell->server_notice(), QStringLiteral("请先更新客户端"));
    EXPECT_TRUE(cell->action_button->isHidden());
}

// The overdraft stop leaves its idle notice while the quota feature is on,
// and nothing on the status line while it is off.
TEST_F(ConsoleLive, OverdraftStopNoticeFollowsTheQuotaFeature) {
    const QString notice = QStringLiteral("欠费已达上限，联机字幕已结束；本地字幕不受影响");
    for (const bool feature_on : {true, false}) {
        // Declared before the console, so it is in place when the quota monitor is built and is
        // restored only after the console is gone.
        tarvo::testing::ScopedEnv meter("TARVO_METER_BASE_URL",
                                        feature_on ? QByteArray("https://meter.example/api/usage") : QByteArray(""));
        Console console;
        ASSERT_EQ(console._beta_quota_monitor->enabled(), feature_on);
        // With a script open and the account entitled, nothing else keeps the cell from its
        // ordinary idle text, so a difference between the rounds comes from the quota feature.
        wire(console);
        open(console, numbered_document(2));
        console.update_theater_button_states();
        scripted->session->_set_profile(Json{{"user_id", "u-1"}});
        worker().set_result("refresh_entitlements", Json{{"live_subtitle", true}});
        bool done = false;
        scripted->session->refresh_entitlements([&](const Json&) { done = true; });
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
        emit console._live_controller->billingStopped();
        // One comparison covers both rounds: the text must be the notice with the feature on and
        // must differ from it with the feature off.
        EXPECT_EQ(console._live_subtitle_cell->status_label->text() == notice, feature_on) << feature_on;
        scripted->session->_clear_local_session(false);
    }
}

TEST_F(ConsoleLive, EntitlementsDriveTheIndicatorAndTheCell) {
    Console console;
    tarvo::core::UserSession* session = scripted->session.get();
    const auto profile = session->_set_profile(Json{{"user_id", "u-1"}, {"nickname", "Ann"}});
    ASSERT_TRUE(profile);
    // The profile was set directly on the session, so the test announces the sign-in itself.
    emit session->logged_in(*profile);
    // Signed in, entitlements not known yet: the cell waits, the label says nothing.
    EXPECT_EQ(console._live_entitlement_label->text(), QStringLiteral("联机字幕 —"));
    EXPECT_EQ(console._live_subtitle_cell->status_label->text(), QStringLiteral("正在确认账号权限…"));
    // No script is open, so even an entitled account is told to load one first; a missing
    // entitlement is reported ahead of that.
    struct Row {
        Json map;
        const char* label;
        const char* status;
    } rows[] = {
        {Json{{"live_subtitle", true}}, "联机字幕 ✓", "加载剧本后可开启"},
        {Json{{"live_subtitle", false}}, "联机字幕 ✗", "当前账号未开通联机字幕权限"},
    };
    for (const Row& row : rows) {
        worker().set_result("refresh_entitlements", row.map);
        bool done = false;
        session->refresh_entitlements([&](const Json&) { done = true; });
        ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
        EXPECT_EQ(console._live_entitlement_label->text(), QString::fromUtf8(row.label));
        EXPECT_EQ(console._live_subtitle_cell->status_label->text(), QString::fromUtf8(row.status));
    }
    // The signal is sent while the profile is still set; the refresh after clearing is what lets
    // the label read the signed-out session.
    emit session->logged_out();
    session->_clear_local_session(false);
    console._refresh_entitlement_indicators();
    EXPECT_EQ(console._live_entitlement_label->text(), QStringLiteral("联机字幕 —"));
}

TEST_F(ConsoleLive, SignInRefusalRevalidatesAndTheButtonSignsInAgain) {
    Console console;
    tarvo::core::UserSession* session = scripted->session.get();
    session->_set_profile(Json{{"user_id", "u-1"}});
    // Scripted before the refusal, because a refusal with the action sign_in makes the console
    // check the profile again with the worker.
    worker().set_result("refresh_profile", Json{{"user_id", "u-1"}});
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    tarvo::core::Rejection rejection;
    rejection.message = QStringLiteral("请重新登录");
    rejection.action = QStringLiteral("sign_in");
    emit console._live_controller->startRejected(rejection);
    EXPECT_EQ(cell->action_button->text(), QStringLiteral("重新登录"));
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !worker().calls_of("refresh_profile").empty(); }, 8000));

    bool accept = false;
    int windows = 0;
    // Captures accept by reference, so the same callback cancels the first click and accepts the
    // second.
    console._live_login_window = [&](QWidget* parent, tarvo::core::UserSession* asked) {
        EXPECT_EQ(parent, &console);
        EXPECT_EQ(asked, session);
        ++windows;
        return accept;
    };
    cell->action_button->click();  // cancelled: nothing changes
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(cell->server_notice(), QStringLiteral("请重新登录"));
    // Only a completed sign-in removes the refusal and its button; after the cancelled one both
    // were left for another try.
    accept = true;
    cell->action_button->click();
    EXPECT_EQ(windows, 2);
    EXPECT_TRUE(cell->server_notice().isEmpty());
    EXPECT_TRUE(cell->action_button->isHidden());
    // The empty action of a button without a stored action does nothing.
    console._on_live_rejection_action(QString());
    EXPECT_EQ(windows, 2);
}

TEST_F(ConsoleLive, PurchaseWithoutAnOpenEntryWritesNothing) {
    Console console;
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // A marker text: an unchanged line afterwards shows that the call wrote nothing.
    cell->set_status_text(QStringLiteral("之前的状态"));
    console._open_live_checkout();
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("之前的状态"));
    // The result has three values: false reports that the browser could not be opened, true that
    // the checkout page is open, and no value leaves the line alone.
    console._live_checkout_done(false);
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("无法打开浏览器，请稍后重试。"));
    console._live_checkout_done(true);
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("收银页已打开。完成后请返回此处刷新余额。"));
    // Puts the marker back, since the line now holds the text of the successful case.
    cell->set_status_text(QStringLiteral("之前的状态"));
    console._live_checkout_done(std::nullopt);
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("之前的状态"));
}

TEST_F(ConsoleLive, LoadedScriptEnablesTheSwitch) {
    Console console;
    tarvo::core::UserSession* session = scripted->session.get();
    session->_set_profile(Json{{"user_id", "u-1"}});
    worker().set_result("refresh_entitlements", Json{{"live_subtitle", true}});
    bool done = false;
    session->refresh_entitlements([&](const Json&) { done = true; });
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return done; }, 8000));
    LiveSubtitleControlCell* cell = console._live_subtitle_cell;
    // The entitlement alone is not enough: the switch stays disabled until a script is loaded.
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("加载剧本后可开启"));
    EXPECT_FALSE(cell->toggle->isEnabled());
    wire(console);
    open(console, numbered_document(2));
    // Has the console work out its buttons again after the load; the cell's text and switch are
    // read right after it.
    console.update_theater_button_states();
    EXPECT_EQ(cell->status_label->text(), QStringLiteral("当前未开启"));
    EXPECT_TRUE(cell->toggle->isEnabled());
    // The blackout command still works with the live side present, and an idle show is no show.
    console.hide_all_subtitles(true);
    EXPECT_TRUE(console.blackout_active);
    console.hide_all_subtitles(false);
    // Neither the loaded script nor the blackout just switched on and off may count as a running
    // show.
    EXPECT_FALSE(console._has_active_playback_for_external_open());
}

}  // namespace
