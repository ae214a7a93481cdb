// The live-subtitle cell: switch without echo, state projection, quota rows,
// billing rows, notices and the rejection action.
#include "app/views/live_subtitle_control_cell.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/core/live/beta_quota_monitor.h"
#include "app/core/live/live_session_controller.h"
#include "app/ui/theme.h"
#include "support/scripted_online_worker.h"
#include "app/ui/ui_main_console_full.h"
#include "tests/support/chinese_interface.h"

namespace tarvo::views {
namespace {

using core::live::LiveSessionState;
using core::online_service::BetaQuotaSession;
using core::online_service::BetaQuotaSnapshot;
using utils::Json;

class LiveCellTest : public testing::ChineseInterfaceTest {};

// The palette token of a label whose sheet starts "color: <value>;".
QString colour_token_of(const QLabel* label) {
    const QString sheet = label->styleSheet();
    // Tried in this order, so if a theme gives two tokens the same value, the earlier name is
    // returned.
    for (const char* token : {"success", "warning", "danger", "text_secondary"}) {
        // The closing semicolon makes the match exact; without it a short value could match the
        // start of a longer one.
        if (sheet.startsWith(QStringLiteral("color: ") + ui::palette().value(QString::fromLatin1(token)) + QLatin1Char(';')))
            return QString::fromLatin1(token);
    }
    // The sheet itself is returned, so a failed comparison prints the colour that was really set.
    return QStringLiteral("? ") + sheet;
}

// Signed in, entitled, with a script: the idle cell whose switch works.
void make_ready(LiveSubtitleControlCell& cell) {
    // Call this before setting a notice: going from signed out to signed in clears one, as the
    // sign-in test below shows.
    cell.set_access_state(true, true);
    cell.set_script_available(true);
}

// Used minutes are derived from a fixed quota of 120, so quota(49, true) has 71 used. The level
// and can_start are not derived from the remaining minutes; callers must pass a matching pair, or
// a deliberately odd one.
BetaQuotaSnapshot quota(std::int64_t remaining, bool can_start, const char* warn = "none") {
    BetaQuotaSnapshot snapshot;
    snapshot.quota_minutes = 120;
    snapshot.used_minutes = 120 - remaining;
    snapshot.remaining_minutes = remaining;
    snapshot.can_start = can_start;
    snapshot.warn_level = warn;
    return snapshot;
}

// The flags are independent of the amounts, so a row can combine any balance with or without
// low_balance. The field can_start stays true throughout, which means no test using this payload
// covers a wallet that refuses a start.
Json wallet_payload(std::int64_t available, std::int64_t debt, bool low_balance, const Json& sessions = Json::array()) {
    return Json{{"unit", "LIVE_MIN"}, {"available", available}, {"frozen", 0}, {"debt", debt},
                {"admission_min_minutes", 0}, {"can_start", true}, {"low_balance", low_balance},
                {"admission_enforced", true}, {"org_status", "active"}, {"active_sessions", sessions}};
}

// The defaults describe a fresh read. fetched_at is in seconds since the epoch; the wallet line
// shows it only for a balance kept from an earlier read, so the default does not appear in the
// expected texts.
core::WalletView wallet(const Json& payload, const char* state = "present", std::optional<double> fetched_at = 1.0e9) {
    core::WalletView view;
    view.state = QString::fromLatin1(state);
    view.payload = payload;
    view.fetched_at = fetched_at;
    return view;
}

TEST_F(LiveCellTest, FreshCellIsSignedOutAndOff) {
    LiveSubtitleControlCell cell;
    EXPECT_EQ(cell.objectName(), QStringLiteral("liveSubtitleControlCell"));
    EXPECT_EQ(cell.minimumHeight(), 66);
    EXPECT_EQ(cell.title_label->text(), QStringLiteral("联机字幕"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("需要登录才能使用联机字幕，请点左下角账号按钮登录"));
    EXPECT_EQ(colour_token_of(cell.status_label), QStringLiteral("warning"));
    EXPECT_FALSE(cell.toggle->isChecked());
    EXPECT_FALSE(cell.toggle->isEnabled());
    EXPECT_EQ(cell.toggle->objectName(), QStringLiteral("liveSubtitleToggle"));
    EXPECT_EQ(cell.toggle->toolTip(), QStringLiteral("开启或结束联机字幕；结束前会再次确认"));
    // isHidden() tells whether a child was hidden explicitly. The cell is never shown here, so
    // isVisible() would be false for all children and prove nothing.
    EXPECT_TRUE(cell.quota_banner->isHidden());
    EXPECT_TRUE(cell.quota_label->isHidden());
    EXPECT_TRUE(cell.purchase_button->isHidden());
    EXPECT_TRUE(cell.action_button->isHidden());
    EXPECT_FALSE(cell.property("liveActive").toBool());
}

// Every state against access: status text, level, switch position and use.
TEST_F(LiveCellTest, StateProjection) {
    // The idle rows also fix the order of the reasons: sign-in comes first, then entitlement, then
    // the script. An entitlement of nullopt means not confirmed yet and disables an idle switch
    // just as false does. Once a session is connecting or live, lost access changes only the text
    // and colour: the switch stays usable so the operator can still stop. ENDING keeps it on but
    // disabled.
    struct Row {
        LiveSessionState state;
        bool signed_in;
        std::optional<bool> entitled;
        bool script;
        const char* status;
        const char* colour;
        bool on, enabled, active;
    } rows[] = {
        {LiveSessionState::IDLE, false, true, true, "需要登录才能使用联机字幕，请点左下角账号按钮登录", "warning", false, false, false},
        {LiveSessionState::IDLE, true, std::nullopt, true, "正在确认账号权限…", "warning", false, false, false},
        {LiveSessionState::IDLE, true, false, true, "当前账号未开通联机字幕权限", "warning", false, false, false},
        {LiveSessionState::IDLE, true, true, false, "加载剧本后可开启", "text_secondary", false, false, false},
        {LiveSessionState::IDLE, true, true, true, "当前未开启", "text_secondary", false, true, false},
        {LiveSessionState::CONNECTING, true, true, true, "正在开启；关闭开关可停止重试", "warning", true, true, true},
        {LiveSessionState::CONNECTING, true, std::nullopt, true, "正在开启；账号权限已变化，可关闭停止", "warning", true, true, true},
        {LiveSessionState::LIVE, true, true, true, "观众正在接收字幕", "success", true, true, true},
        {LiveSessionState::LIVE, false, true, true, "仍在运行；账号权限不可用，可关闭结束", "warning", true, true, true},
        {LiveSessionState::ENDING, true, true, true, "正在结束联机字幕…", "warning", true, false, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        ++n;
        // A new cell for each row, so no state, notice or access value carries over from the row
        // before.
        LiveSubtitleControlCell cell;
        QSignalSpy starts(&cell, &LiveSubtitleControlCell::startRequested);
        QSignalSpy stops(&cell, &LiveSubtitleControlCell::stopRequested);
        // The script is set before the access here and after it in make_ready(), so the projection
        // may not depend on the order of these two calls.
        cell.set_script_available(row.script);
        cell.set_access_state(row.signed_in, row.entitled);
        cell.apply_state(row.state);
        EXPECT_EQ(cell.state(), row.state) << n;
        EXPECT_EQ(cell.status_label->text(), QString::fromUtf8(row.status)) << n;
        EXPECT_EQ(colour_token_of(cell.status_label), QString::fromLatin1(row.colour)) << n;
        EXPECT_EQ(cell.toggle->isChecked(), row.on) << n;
        EXPECT_EQ(cell.toggle->isEnabled(), row.enabled) << n;
        EXPECT_EQ(cell.property("liveActive").toBool(), row.active) << n;
        // Moving the switch to mirror a state is never a request.
        cell.apply_state(LiveSessionState::IDLE);
        // For an active row this pair moves the switch off and on again. The spies were attached
        // before the first apply_state(), so the zero below covers that move too.
        cell.apply_state(row.state);
        EXPECT_EQ(starts.count() + stops.count(), 0) << n;
        // The tile takes the success colours while a session runs.
        cell.resize(320, 90);
        // grab() paints the cell without showing it. The sampled pixel lies near the left edge at
        // half height, where the tile background is expected, so a layout change that puts
        // something there would break this check.
        const QImage image = cell.grab().toImage();
        EXPECT_EQ(image.pixelColor(6, image.height() / 2),
                  ui::color(row.active ? QStringLiteral("success_soft") : QStringLiteral("chrome_tile")))
            << n;
    }
}

TEST_F(LiveCellTest, OperatorFlipIsOneRequestAndTheConsoleUndoesIt) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    QSignalSpy starts(&cell, &LiveSubtitleControlCell::startRequested);
    QSignalSpy stops(&cell, &LiveSubtitleControlCell::stopRequested);
    // A click only asks. The cell stays IDLE until the console answers with apply_state(), so the
    // switch can be ahead of the state for a while.
    cell.toggle->click();
    EXPECT_EQ(starts.count(), 1);
    EXPECT_EQ(cell.state(), LiveSessionState::IDLE);
    // The state is IDLE before and after, yet the switch must go back to off. Skipping the
    // projection because the state has not changed would leave it on after a refused start.
    cell.apply_state(LiveSessionState::IDLE);  // start refused
    EXPECT_FALSE(cell.toggle->isChecked());
    EXPECT_EQ(stops.count(), 0);
    cell.apply_state(LiveSessionState::LIVE);
    // The same click means stop now, because the applied state is LIVE. The start count stays at
    // 1, so one flip never sends both requests.
    cell.toggle->click();
    EXPECT_EQ(stops.count(), 1);
    EXPECT_EQ(starts.count(), 1);
}

TEST_F(LiveCellTest, ForeignSignalBlockingSurvivesTheProjection) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    // Somebody else's block is already in place when the cell moves its switch. The projection has
    // to restore the earlier blocking state; simply unblocking afterwards would end a block it
    // does not own.
    cell.toggle->blockSignals(true);
    cell.apply_state(LiveSessionState::LIVE);
    EXPECT_TRUE(cell.toggle->signalsBlocked());
    EXPECT_TRUE(cell.toggle->isChecked());
    cell.toggle->blockSignals(false);
    cell.apply_state(LiveSessionState::IDLE);
    // The opposite case: with no block beforehand, none may be left behind, or later clicks would
    // send no request.
    EXPECT_FALSE(cell.toggle->signalsBlocked());
}

TEST_F(LiveCellTest, SignInClearsTheServerNoticeAndTheNoticeHoldsTheIdleLine) {
    LiveSubtitleControlCell cell;
    // The cell is still signed out, and the notice takes the status line even from the sign-in
    // prompt. It does not change access, so the switch remains disabled.
    cell.set_server_notice(QStringLiteral("服务器说：暂停"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("服务器说：暂停"));
    EXPECT_FALSE(cell.toggle->isEnabled());
    cell.set_access_state(true, true);  // a sign-in
    EXPECT_TRUE(cell.server_notice().isEmpty());
    cell.set_script_available(true);
    cell.set_server_notice(QStringLiteral("余额不足"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("余额不足"));
    EXPECT_EQ(colour_token_of(cell.status_label), QStringLiteral("warning"));
    // A server notice explains but does not block: the operator may try again while it is on
    // display.
    EXPECT_TRUE(cell.toggle->isEnabled());
    // Only the change from signed out to signed in clears the notice. Repeating the same access
    // values must not, or a periodic refresh would wipe the reason before it is read.
    cell.set_access_state(true, true);  // still signed in: kept
    EXPECT_EQ(cell.server_notice(), QStringLiteral("余额不足"));
    // The controller's status text does not hide the reason while idle, but does in a session.
    cell.show_status(QStringLiteral("重试中"), QStringLiteral("pending"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("余额不足"));
    // Leaving IDLE ends the notice's hold on the line, so the same show_status() call that had no
    // visible effect above now does.
    cell.apply_state(LiveSessionState::CONNECTING);
    cell.show_status(QStringLiteral("重试中"), QStringLiteral("pending"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("重试中"));
}

TEST_F(LiveCellTest, RejectionActionButton) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    QSignalSpy actions(&cell, &LiveSubtitleControlCell::actionRequested);
    // click() works on a hidden button, so this reaches the handler with no action stored and
    // shows that it then sends an empty string.
    cell.action_button->click();
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(actions.takeFirst().at(0).toString(), QString());
    // Only the first two actions have a button; the others count as no action at all, so
    // rejection_action() is empty for them. They follow a shown row, which also proves that the
    // button is hidden again.
    struct Row {
        const char* action;
        bool shown;
        const char* label;
    } rows[] = {{"update_client", true, "检查更新"}, {"sign_in", true, "重新登录"}, {"none", false, ""},
                {"contact_support", false, ""}};
    for (const Row& row : rows) {
        cell.set_rejection_action(QString::fromLatin1(row.action));
        EXPECT_EQ(!cell.action_button->isHidden(), row.shown) << row.action;
        EXPECT_EQ(cell.rejection_action().has_value(), row.shown) << row.action;
        if (row.shown) {
            EXPECT_EQ(cell.action_button->text(), QString::fromUtf8(row.label));
            cell.action_button->click();
            // takeFirst() empties the spy, so each turn reads the signal of its own click.
            EXPECT_EQ(actions.takeFirst().at(0).toString(), QString::fromLatin1(row.action));
        }
    }
    cell.apply_state(LiveSessionState::LIVE);
    // An action that arrives during a session does not show the button. Applying LIVE again then
    // drops the stored value, so nothing is left to reappear once the session is over.
    cell.set_rejection_action(QStringLiteral("update_client"));
    EXPECT_TRUE(cell.action_button->isHidden());
    cell.apply_state(LiveSessionState::LIVE);
    EXPECT_FALSE(cell.rejection_action().has_value());
}

TEST_F(LiveCellTest, PanelShownOncePerShow) {
    LiveSubtitleControlCell cell;
    QSignalSpy shown(&cell, &LiveSubtitleControlCell::panelShown);
    cell.show();
    EXPECT_EQ(shown.count(), 1);
    cell.show();  // already visible: no new show event
    EXPECT_EQ(shown.count(), 1);
    // Hiding first is what makes the next show() count again, since only a real show event sends
    // the signal.
    cell.hide();
    cell.show();
    EXPECT_EQ(shown.count(), 2);
}

// ---- quota rows ----

TEST_F(LiveCellTest, QuotaLineWithoutAnswerIsUnavailableAndNeverBlocks) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    // The feature is on but has no answer yet. A missing answer must not stop the operator, so the
    // row says so in a neutral colour and the switch stays usable.
    cell.set_beta_quota(true, std::nullopt);
    EXPECT_FALSE(cell.quota_label->isHidden());
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("公测剩余：未获取"));
    EXPECT_TRUE(cell.quota_label->toolTip().isEmpty());
    EXPECT_EQ(colour_token_of(cell.quota_label), QStringLiteral("text_secondary"));
    EXPECT_FALSE(cell.beta_quota_blocks_start());
    EXPECT_TRUE(cell.toggle->isEnabled());
    // Feature off: nothing shown whatever the state.
    LiveSubtitleControlCell off;
    make_ready(off);
    // This snapshot would block a start and LIVE would show the banner if the feature were on, so
    // the checks below cannot pass by accident.
    off.set_beta_quota(false, quota(0, false, "exhausted"));
    off.apply_state(LiveSessionState::LIVE);
    EXPECT_TRUE(off.quota_label->isHidden());
    EXPECT_TRUE(off.quota_banner->isHidden());
    EXPECT_FALSE(off.beta_quota_blocks_start());
}

TEST_F(LiveCellTest, ExhaustedQuotaBlocksUntilTheServerAdmits) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    cell.set_beta_quota(true, quota(0, false, "exhausted"));
    // can_start is false, the feature is on and the client decides admission: together these block
    // the start. The tooltip figures come from quota(): 120 - 0 = 120 used.
    EXPECT_TRUE(cell.beta_quota_blocks_start());
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("公测时长已用完，暂不能开启联机字幕"));
    EXPECT_FALSE(cell.toggle->isEnabled());
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("公测剩余 0 分钟"));
    EXPECT_EQ(cell.quota_label->toolTip(), QStringLiteral("公测额度 120 分钟，已用 120 分钟"));
    EXPECT_EQ(colour_token_of(cell.quota_label), QStringLiteral("danger"));
    // A better answer lifts the block by itself and puts the normal idle text back; no other call
    // is needed.
    cell.set_beta_quota(true, quota(30, true));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("当前未开启"));
    EXPECT_TRUE(cell.toggle->isEnabled());
    // The same block under server admission never blocks.
    cell.set_admission_authority(QStringLiteral("server"));
    // The label still receives the exhausted answer; the authority changes only whether it may
    // block and what the status line says.
    cell.set_beta_quota(true, quota(0, false, "exhausted"));
    EXPECT_FALSE(cell.beta_quota_blocks_start());
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("当前未开启"));
    // An absent value and one in other letter case both fall back to the client rule, so the
    // comparison with "server" is exact. An unrecognised value therefore blocks rather than
    // admits.
    for (const std::optional<QString>& other : {std::optional<QString>(), std::optional<QString>(QStringLiteral("SERVER"))}) {
        cell.set_admission_authority(other);
        EXPECT_EQ(cell.admission_authority(), QStringLiteral("client_beta_quota"));
    }
    // The exhausted snapshot from above is still stored, so changing the authority back is enough
    // to block again without a new answer.
    EXPECT_TRUE(cell.beta_quota_blocks_start());
}

TEST_F(LiveCellTest, PeriodicQuotaLeavesTheStatusLineAlone) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    cell.set_beta_quota(true, quota(50, true));
    cell.set_status_text(QStringLiteral("控制器的状态"), QStringLiteral("pending"));
    // Neither answer blocks a start, so the status line has no reason to change and the
    // controller's text must survive. Compare the exhausted test, where a change in blocking does
    // rewrite the line. The quota row itself follows each answer.
    cell.set_beta_quota(true, quota(49, true, "warn"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("控制器的状态"));
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("公测剩余 49 分钟"));
    EXPECT_EQ(colour_token_of(cell.quota_label), QStringLiteral("warning"));
}

TEST_F(LiveCellTest, BannerByStateAndAnswer) {
    // The level is "none" and can_start is true, so the critical banner in its row can come only
    // from the session attached on the next line.
    BetaQuotaSnapshot ending = quota(3, true, "none");
    ending.session = BetaQuotaSession{"ls-1", true, true, false, std::nullopt};
    // The banner belongs to CONNECTING and LIVE; the same critical answer is hidden in IDLE and
    // ENDING. The level "exhausted" is shown as "critical", so quotaLevel does not simply repeat
    // warn_level.
    struct Row {
        const char* name;
        LiveSessionState state;
        BetaQuotaSnapshot snapshot;
        const char* level;  // nullptr: hidden
        const char* text;
    } rows[] = {
        {"warn while live", LiveSessionState::LIVE, quota(8, true, "warn"), "warn", "公测剩余约 8 分钟，用完将结束联机字幕"},
        {"critical while connecting", LiveSessionState::CONNECTING, quota(2, true, "critical"), "critical",
         "公测剩余约 2 分钟，用完将结束联机字幕"},
        {"exhausted while live", LiveSessionState::LIVE, quota(0, false, "exhausted"), "critical",
         "公测剩余约 0 分钟，用完将结束联机字幕"},
        {"end requested", LiveSessionState::LIVE, ending, "critical", "公测时长已用完，联机字幕即将结束"},
        {"none while live", LiveSessionState::LIVE, quota(80, true), nullptr, ""},
        {"critical while ending", LiveSessionState::ENDING, quota(2, true, "critical"), nullptr, ""},
        {"critical while idle", LiveSessionState::IDLE, quota(2, true, "critical"), nullptr, ""},
    };
    for (const Row& row : rows) {
        LiveSubtitleControlCell cell;
        make_ready(cell);
        // The answer comes first, while the cell is idle, so the banner appears only if
        // apply_state() works it out again from the stored snapshot.
        cell.set_beta_quota(true, row.snapshot);
        cell.apply_state(row.state);
        EXPECT_FALSE(cell.quota_label->isHidden()) << row.name;
        if (!row.level) {
            EXPECT_TRUE(cell.quota_banner->isHidden()) << row.name;
            // The level has to be cleared along with hiding the banner, or a stale value would
            // stay on a hidden widget.
            EXPECT_EQ(cell.quota_banner->property("quotaLevel").toString(), QString()) << row.name;
            continue;
        }
        EXPECT_FALSE(cell.quota_banner->isHidden()) << row.name;
        EXPECT_EQ(cell.quota_banner->text(), QString::fromUtf8(row.text)) << row.name;
        EXPECT_EQ(cell.quota_banner->property("quotaLevel").toString(), QString::fromLatin1(row.level)) << row.name;
        // QByteArray makes this compare text; comparing two const char pointers would compare
        // addresses.
        const QString colour = ui::palette().value(
            QString::fromLatin1(QByteArray(row.level) == "warn" ? "warning" : "danger"));
        EXPECT_TRUE(cell.quota_banner->styleSheet().contains(QStringLiteral("color: ") + colour)) << row.name;
    }
}

TEST_F(LiveCellTest, QuotaNoticeAndStartCheck) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    cell.set_beta_quota(true, quota(0, false, "exhausted"));
    const QString exhausted = QStringLiteral("公测时长已用完，联机字幕已结束；本地字幕不受影响");
    cell.set_beta_quota_notice(i18n::tr("公测时长已用完，联机字幕已结束；本地字幕不受影响"));
    EXPECT_EQ(cell.status_label->text(), exhausted);
    EXPECT_FALSE(cell.toggle->isEnabled());  // the answer still blocks
    // The new answer ends the block, but the notice stays on the line: it tells why the last
    // session ended, which more minutes do not change.
    cell.set_beta_quota(true, quota(10, true));
    EXPECT_EQ(cell.status_label->text(), exhausted);
    EXPECT_TRUE(cell.toggle->isEnabled());
    // The check before a start keeps the switch on and replaces the notice.
    cell.set_beta_quota_start_checking(true);
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("正在确认公测剩余时长…"));
    EXPECT_TRUE(cell.toggle->isChecked());
    QSignalSpy stops(&cell, &LiveSubtitleControlCell::stopRequested);
    // A click during the check is a cancel: it sends a stop request even though no session exists
    // yet.
    cell.toggle->click();
    EXPECT_EQ(stops.count(), 1);
    // With the check over and no session applied, the switch returns to what IDLE calls for.
    cell.set_beta_quota_start_checking(false);
    EXPECT_FALSE(cell.toggle->isChecked());
    // Signing out forgets the notice for good.
    cell.set_access_state(false, true);
    cell.set_access_state(true, true);
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("当前未开启"));
}

TEST_F(LiveCellTest, NoticeIsIgnoredWhileTheQuotaFeatureIsOff) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    // set_beta_quota() was never called with true, so a late notice has no quota feature to belong
    // to and the idle text stays.
    cell.set_beta_quota_notice(i18n::tr("欠费已达上限，联机字幕已结束；本地字幕不受影响"));
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("当前未开启"));
}

// ---- billing rows ----

TEST_F(LiveCellTest, BetaQuotaModeIsStoredAsAbsent) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    cell.set_beta_quota(true, quota(40, true));
    cell.apply_state(LiveSessionState::LIVE);
    // "beta_quota" means no wallet billing, so the mode reads back as empty and the row keeps the
    // quota text instead of a wallet line.
    cell.set_session_billing(QStringLiteral("beta_quota"));
    EXPECT_FALSE(cell.session_billing().has_value());
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("公测剩余 40 分钟"));
}

TEST_F(LiveCellTest, WalletLine) {
    const Json overdraft_session = Json::array({{{"live_session_id", "ls-1"}, {"overdraft_warning", true},
                                                 {"minutes_until_stop", 12}}});
    // Shadow mode adds the trial-run suffix with or without a view. A session in overdraft drops
    // the low-balance remark, although low_balance is true. A payload that cannot be read is
    // treated like no view at all, not as a zero balance.
    struct Row {
        const char* name;
        const char* mode;
        std::optional<core::WalletView> view;
        const char* line;
    } rows[] = {
        {"no view, shadow", "shadow", std::nullopt, "余额：未获取 · 试算，不扣费"},
        {"no view, enforced", "enforced", std::nullopt, "余额：未获取"},
        {"plain", "enforced", wallet(wallet_payload(30, 0, false)), "可用 30 分钟 · 欠费 0 分钟"},
        {"low balance", "enforced", wallet(wallet_payload(3, 0, true)), "可用 3 分钟 · 欠费 0 分钟 · 余额较低"},
        {"low balance in overdraft", "enforced", wallet(wallet_payload(0, 7, true, overdraft_session)),
         "可用 0 分钟 · 欠费 7 分钟"},
        {"stale without time", "enforced", wallet(wallet_payload(5, 0, false), "unavailable", std::nullopt),
         "可用 5 分钟 · 欠费 0 分钟"},
        {"shadow", "shadow", wallet(wallet_payload(5, 0, false)), "可用 5 分钟 · 欠费 0 分钟 · 试算，不扣费"},
        {"unreadable payload", "enforced", wallet(Json{{"unit", "OTHER"}}), "余额：未获取"},
    };
    for (const Row& row : rows) {
        LiveSubtitleControlCell cell;
        make_ready(cell);
        // The quota feature stays on with 40 minutes, so each row also proves that a billing mode
        // replaces the quota text in the shared label.
        cell.set_beta_quota(true, quota(40, true));
        cell.apply_state(LiveSessionState::LIVE);
        cell.set_session_billing(QString::fromLatin1(row.mode));
        // The id must match live_session_id in the payload for the overdraft entry to be taken as
        // this session's own.
        cell.set_wallet(row.view, QStringLiteral("ls-1"));
        EXPECT_FALSE(cell.quota_label->isHidden()) << row.name;
        EXPECT_EQ(cell.quota_label->text(), QString::fromUtf8(row.line)) << row.name;
        EXPECT_EQ(colour_token_of(cell.quota_label), QStringLiteral("text_secondary")) << row.name;
    }
    // A kept balance carries the local time of its read.
    LiveSubtitleControlCell cell;
    make_ready(cell);
    cell.apply_state(LiveSessionState::LIVE);
    cell.set_session_billing(QStringLiteral("enforced"));
    // Seconds, turned into milliseconds below: 1.7e9 * 1000 = 1.7e12. The expected time is
    // formatted in the local zone as well, so the test passes wherever it runs.
    const double at = 1.7e9;
    // Both an "unavailable" state and a read time are needed for the suffix. The row "stale
    // without time" above lacks the time, and the present wallets have a time but show no suffix.
    cell.set_wallet(wallet(wallet_payload(5, 0, false), "unavailable", at), QStringLiteral("ls-1"));
    const QString hhmm = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000)).toLocalTime().toString("HH:mm");
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("可用 5 分钟 · 欠费 0 分钟 · 更新于 ") + hhmm);
}

TEST_F(LiveCellTest, OverdraftBannerAndNotices) {
    const auto session = [](std::optional<int> stop) {
        Json entry = {{"live_session_id", "ls-1"}, {"overdraft_warning", true}};
        // Without an estimate the key stays in the entry with a JSON null, which the cell must
        // accept as unknown and not read as zero minutes.
        entry["minutes_until_stop"] = stop ? Json(*stop) : Json();
        return Json::array({entry});
    };
    core::Notice notice{QStringLiteral("warning"), {{QStringLiteral("zh"), QStringLiteral("请尽快充值")}}};
    // Ten minutes is still critical and eleven is only a warning. Without an estimate the level is
    // a warning and the text names no time; a notice is then added on a second line. Shadow mode
    // ignores the overdraft even with 3 minutes left, so only the notice can open the banner
    // there.
    struct Row {
        const char* name;
        const char* mode;
        Json sessions;
        bool with_notice;
        const char* level;
        const char* text;
    } rows[] = {
        {"stop in 10", "enforced", session(10), false, "critical", "约 10 分钟后将结束联机字幕"},
        {"stop in 11", "enforced", session(11), false, "warn", "约 11 分钟后将结束联机字幕"},
        {"no estimate", "enforced", session(std::nullopt), true, "warn", "已进入透支\n请尽快充值"},
        {"shadow overdraft", "shadow", session(3), true, "warn", "请尽快充值"},
        {"shadow without notice", "shadow", session(3), false, nullptr, ""},
        {"no warning, notice", "enforced", Json::array(), true, "warn", "请尽快充值"},
    };
    for (const Row& row : rows) {
        LiveSubtitleControlCell cell;
        make_ready(cell);
        // The quota feature is never enabled in this test, so the banner here depends on the
        // billing mode and the wallet alone.
        cell.apply_state(LiveSessionState::LIVE);
        cell.set_session_billing(QString::fromLatin1(row.mode));
        core::WalletView view = wallet(wallet_payload(0, 4, false, row.sessions));
        // The notice travels inside the view and needs no overdraft: with an empty session list it
        // still opens the banner.
        if (row.with_notice) view.notices = {notice};
        cell.set_wallet(view, QStringLiteral("ls-1"));
        if (!row.level) {
            EXPECT_TRUE(cell.quota_banner->isHidden()) << row.name;
            continue;
        }
        EXPECT_FALSE(cell.quota_banner->isHidden()) << row.name;
        EXPECT_EQ(cell.quota_banner->text(), QString::fromUtf8(row.text)) << row.name;
        EXPECT_EQ(cell.quota_banner->property("quotaLevel").toString(), QString::fromLatin1(row.level)) << row.name;
    }
}

TEST_F(LiveCellTest, PurchaseButtonAndBillingVisibility) {
    LiveSubtitleControlCell cell;
    make_ready(cell);
    cell.set_purchase_available(true);
    // The mode and the purchase flag are stored while idle but have no visible effect until a
    // session state is applied.
    cell.set_session_billing(QStringLiteral("enforced"));
    // Idle before the console resets the mode: nothing billing-related is shown.
    EXPECT_TRUE(cell.quota_label->isHidden());
    EXPECT_TRUE(cell.purchase_button->isHidden());
    EXPECT_TRUE(cell.quota_banner->isHidden());
    // No billing setter is called again, so the button appears from the values stored above.
    cell.apply_state(LiveSessionState::LIVE);
    EXPECT_FALSE(cell.purchase_button->isHidden());
    QSignalSpy purchases(&cell, &LiveSubtitleControlCell::purchaseRequested);
    cell.purchase_button->click();
    EXPECT_EQ(purchases.count(), 1);
    // Pending disables the button but leaves it visible, and it is held apart from the wallet
    // data, so a refresh in between cannot allow a second click.
    cell.set_purchase_pending(true);
    EXPECT_FALSE(cell.purchase_button->isEnabled());
    cell.set_wallet(std::nullopt, QStringLiteral("ls-1"));  // a refresh keeps it disabled
    EXPECT_FALSE(cell.purchase_button->isHidden());
    EXPECT_FALSE(cell.purchase_button->isEnabled());
    cell.set_purchase_pending(false);
    EXPECT_TRUE(cell.purchase_button->isEnabled());
    // Nothing is charged in shadow mode, so the purchase button disappears although purchase is
    // still marked as available.
    cell.set_session_billing(QStringLiteral("shadow"));
    EXPECT_TRUE(cell.purchase_button->isHidden());
    // An unknown mode gets a warning text of its own instead of a balance, and no banner.
    cell.set_session_billing(QStringLiteral("unknown"));
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("计费状态未知"));
    EXPECT_EQ(colour_token_of(cell.quota_label), QStringLiteral("warning"));
    EXPECT_TRUE(cell.quota_banner->isHidden());
    // The billing row stays through ENDING, unlike the quota banner, which is hidden in that
    // state.
    cell.apply_state(LiveSessionState::ENDING);
    EXPECT_FALSE(cell.quota_label->isHidden());
    // The state is still ENDING, so it is the sign-out alone that removes the billing row.
    cell.set_access_state(false, true);
    EXPECT_TRUE(cell.quota_label->isHidden());
}

// ---- binding to the monitor and the controller ----

core::live::BetaQuotaMonitor* quota_monitor(const QString& base_url, QObject* parent) {
    // The tests never delete the returned monitor; they pass a local QObject as its parent and
    // rely on that for the clean-up.
    core::live::BetaQuotaMonitor::Options options;
    options.base_url = base_url;
    options.parent = parent;
    return new core::live::BetaQuotaMonitor(std::move(options));
}

TEST_F(LiveCellTest, DisabledMonitorConnectsNothing) {
    // Declared before the cell, so it is destroyed after it, and the monitor outlives the cell.
    QObject owner;
    LiveSubtitleControlCell cell;
    make_ready(cell);
    core::live::BetaQuotaMonitor* monitor = quota_monitor(QString(), &owner);
    ASSERT_FALSE(monitor->enabled());
    bind_beta_quota(&cell, monitor, nullptr);
    // Sent by hand to a monitor that is disabled for lack of an address. The exhausted answer
    // followed by LIVE would show both label and banner if anything had been connected.
    emit monitor->snapshotChanged(quota(0, false, "exhausted"));
    cell.apply_state(LiveSessionState::LIVE);
    EXPECT_FALSE(cell.quota_enabled());
    EXPECT_TRUE(cell.quota_label->isHidden());
    EXPECT_TRUE(cell.quota_banner->isHidden());
}

TEST_F(LiveCellTest, EnabledMonitorFeedsTheCellAndTheControllerEndsWithANotice) {
    // The controller gets a raw pointer to this session, so it is declared first and destroyed
    // last, after the owner of the controller.
    testing::ScriptedSession scripted;
    QObject owner;
    core::live::ControllerOptions options;
    options.session = scripted.session.get();
    options.parent = &owner;
    auto* controller = new core::live::LiveSessionController(options);
    LiveSubtitleControlCell cell;
    make_ready(cell);
    core::live::BetaQuotaMonitor* monitor = quota_monitor(QStringLiteral("https://meter.example/api/usage"), &owner);
    ASSERT_TRUE(monitor->enabled());
    // Binding alone turns the quota row on, before any answer has come; the row then reads as not
    // fetched.
    bind_beta_quota(&cell, monitor, controller);
    EXPECT_TRUE(cell.quota_enabled());
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("公测剩余：未获取"));
    // Signals are emitted by hand, so no network reply is needed. The cell reacts within the emit,
    // which is why the checks follow without running an event loop.
    emit monitor->snapshotChanged(quota(17, true));
    EXPECT_EQ(cell.quota_label->text(), QStringLiteral("公测剩余 17 分钟"));
    // The cell was never put into a session here, so the text can come only from the notice that
    // the binding sets, not from a state change.
    emit controller->betaQuotaExhausted();
    EXPECT_EQ(cell.status_label->text(), QStringLiteral("公测时长已用完，联机字幕已结束；本地字幕不受影响"));
    EXPECT_EQ(colour_token_of(cell.status_label), QStringLiteral("warning"));
}

}  // namespace
}  // namespace tarvo::views
