// The start of online surtitles as the operator asks for it: the open
// script, the version gate and an asynchronous check of the live service
// (stale answers dropped by sequence number), then sign-in, entitlement,
// takeover, quota and the start; and the switch turned off again.
#include <QLoggingCategory>
#include <QMessageBox>
#include <exception>

#include "app/core/live/beta_quota_monitor.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/core/user_session.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/live_subtitle_control_cell.h"
#include "app/views/login_dialog.h"
#include "app/views/main_console_live_gate.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"



namespace tarvo::views {

using core::live::LiveSessionState;

namespace {

// Takes a start request through a chain of checks, and each refusal hands the controller's own
// state back to the cell so that its switch does not stay on. The click checks the cues and the
// controller's gate, then the service check runs asynchronously and continues with sign-in,
// entitlement and takeover, ending in a direct start or one that waits for the quota check.
// Conditions are tested again after waits and dialogs because they may have changed meanwhile. A
// pending flag and a sequence number tie the service check to the stop path, which can cancel it.
bool has_cues(data::ScriptData* script_data) {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    return cues && !cues->empty();
}

// Used by both the direct and the quota-checked start, so the two paths cannot drift apart in what
// they send.
core::live::StartArgs production_start() {
    core::live::StartArgs args;
    args.session_type = QStringLiteral("production");
    args.ticket_claim_mode = QStringLiteral("none");
    return args;
}

}  // namespace

void MainConsoleWindow::_on_live_start_clicked() {
    LiveSubtitleControlCell* cell = _live_subtitle_cell;
    if (!cell || !_live_controller) return;
    if (!has_cues(script_data.get())) {
        cell->apply_state(_live_controller->state());
        return;
    }
    // The controller's gate fails open: a failing gate is no refusal.
    const std::optional<QString> refusal = _live_controller->start_refusal();
    // An empty refusal text counts as no refusal. The text is set after apply_state so that it is
    // the last thing written to the cell.
    if (refusal && !refusal->isEmpty()) {
        cell->apply_state(_live_controller->state());
        cell->set_status_text(*refusal, QStringLiteral("error"));
        return;
    }
    _check_live_beta_open();
}

// One check at a time: a second click while one is pending is ignored. The pending flag has to be
// cleared on every way out, or no later start would get past this test.
void MainConsoleWindow::_check_live_beta_open() {
    if (_live_beta_check_pending) return;
    QPointer<core::UserSession> session = _live_session;
    QPointer<LiveSubtitleControlCell> cell = _live_subtitle_cell;
    // Example: this check takes number 4 and is cancelled, which raises the counter to 5. The late
    // answer compares 4 with 5 and stops before it touches the pending flag, which may by then
    // belong to a newer check.
    const long long seq = ++_live_beta_check_seq;
    _live_beta_check_pending = true;
    if (cell) cell->set_status_text(i18n::tr("正在确认联机字幕服务…"), QStringLiteral("muted"));

    QPointer<MainConsoleWindow> self = this;
    // Runs for success and failure alike. It holds guarded pointers by value, since window,
    // session and cell may each be gone when the answer comes.
    auto decide = [self, seq, session, cell](bool fetched) {
        if (!self || seq != self->_live_beta_check_seq) return;
        self->_live_beta_check_pending = false;
        // If the controller has left IDLE in the meantime, the answer no longer matters and the
        // cell is left alone.
        if (!self->_live_controller || self->_live_controller->state() != LiveSessionState::IDLE) return;
        if (cell) cell->set_admission_authority(_live_admission_authority_of(session));
        const comm::userbackend::FrontendConfig config =
            session ? session->config() : comm::userbackend::FrontendConfig{};
        // A failed fetch does not refuse by itself: the gate judges the configuration the session
        // holds, and an open gate continues the start even when fetched is false. The null pointer
        // stands for having no session.
        const auto [open, explicit_flag] = _live_service_gate_of(session ? &config : nullptr);
        if (open) {
            self->_continue_live_start();
            return;
        }
        if (!cell) return;
        cell->apply_state(self->_live_controller->state());
        // Three reasons for a closed gate: an explicit false shows the service's closed text; no
        // explicit false after a successful fetch means not open yet; after a failed fetch the
        // state is unknown and the network is named.
        if (explicit_flag == false)
            cell->set_status_text(_live_service_closed_text_of(session ? &config : nullptr), QStringLiteral("warning"));
        else if (fetched)
            cell->set_status_text(i18n::tr("联机字幕公测即将开始，敬请期待。"), QStringLiteral("warning"));
        else
            cell->set_status_text(i18n::tr("无法确认联机字幕服务状态，请检查网络后重试。"), QStringLiteral("warning"));
    };
    try {
        // Thrown so that a missing session takes the same path as a failed submission:
        // decide(false) clears the pending flag and reports to the cell.
        if (!session) throw std::runtime_error("no account session");
        session->fetch_public_config([decide] { decide(true); }, [decide](const auto&) { decide(false); }, true);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("live beta check could not be submitted:") << error.what();
        decide(false);
    }
}

// Clearing the flag allows a new check, and raising the number makes the answer still under way
// stale; both are needed. The result tells whether a check was pending.
bool MainConsoleWindow::_cancel_live_beta_check() {
    if (!_live_beta_check_pending) return false;
    _live_beta_check_pending = false;
    ++_live_beta_check_seq;
    return true;
}

bool MainConsoleWindow::_ensure_live_login() {
    core::UserSession* session = _live_session;
    if (!session) return false;
    if (session->is_authenticated()) return true;
    // A login function set on the window takes precedence over the standard dialog. An accepted
    // dialog is not proof enough, so the session is asked once more below.
    const bool accepted = _live_login_window ? _live_login_window(this, session) : run_login_window(this, session);
    if (!accepted) return false;
    return session->is_authenticated();
}

void MainConsoleWindow::_continue_live_start() {
    LiveSubtitleControlCell* cell = _live_subtitle_cell;
    core::live::LiveSessionController* controller = _live_controller;
    if (!cell || !controller) return;
    // Checked again because the script may have been replaced or emptied while the service check
    // ran.
    if (!has_cues(script_data.get())) {
        cell->apply_state(controller->state());
        return;
    }
    if (!_ensure_live_login()) {
        cell->apply_state(controller->state());
        return;
    }
    // Comes after the sign-in because the entitlement is that of the account now signed in.
    if (!_live_session || !_live_session->can_use_live_subtitle()) {
        cell->apply_state(controller->state());
        cell->set_status_text(i18n::tr("当前账号未开通联机字幕权限"), QStringLiteral("warning"));
        return;
    }
    // Another device holds control. Starting would take it back, so the operator must confirm,
    // with No as the default; the ticket wording appears only with a ticket client.
    if (controller->control_disposition == QLatin1String("SUPERSEDED")) {
        const i18n::LocalizedText text =
            _ticket_client ? i18n::tr("其他设备已接管联机字幕。确认后将建立新的控制会话；票根和本地字幕不受影响。")
                           : i18n::tr("其他设备已接管联机字幕。确认后将建立新的控制会话；本地字幕不受影响。");
        const auto answer = QMessageBox::question(this, i18n::tr("接管联机字幕？"), text,
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            cell->apply_state(controller->state());
            return;
        }
    }
    // Without an override, _build_live_script_info falls back to the document's title or, if that
    // is empty, to the untitled name.
    _live_title_override.reset();
    // Leftovers of an earlier refused start.
    cell->set_rejection_action(std::nullopt);
    cell->set_server_notice(std::nullopt);
    core::live::BetaQuotaMonitor* monitor = _beta_quota_monitor;
    const bool metered = monitor && monitor->enabled();
    // The local quota check decides only when the quota is metered and the authority is not
    // "server". Unmetered starts go straight to the controller.
    if (metered && _live_admission_authority_of(_live_session) != QLatin1String("server")) {
        _start_live_after_beta_quota_check(monitor);
        return;
    }
    if (metered) {
        // The server admits the start; the refresh only keeps the display current.
        cell->set_beta_quota_notice(std::nullopt);
        monitor->refresh(QStringLiteral("before_start"));
    }
    controller->start(production_start());
}

void MainConsoleWindow::_start_live_after_beta_quota_check(core::live::BetaQuotaMonitor* quota) {
    LiveSubtitleControlCell* cell = _live_subtitle_cell;
    if (!cell || !_live_controller || !quota) return;
    cell->set_beta_quota_notice(std::nullopt);
    // Switched off again in two places: at the head of the callback below, and in
    // _on_live_stop_requested when the check is cancelled.
    cell->set_beta_quota_start_checking(true);
    QPointer<MainConsoleWindow> self = this;
    quota->check_before_start([self](bool allowed, const auto&) {
        if (!self || !self->_live_subtitle_cell || !self->_live_controller) return;
        self->_live_subtitle_cell->set_beta_quota_start_checking(false);
        // Permission alone is not enough: if the controller left IDLE during the check, no second
        // start is made and the cell just shows the current state.
        if (allowed && self->_live_controller->state() == LiveSessionState::IDLE) {
            self->_live_controller->start(production_start());
            return;
        }
        self->_live_subtitle_cell->apply_state(self->_live_controller->state());
    });
}

void MainConsoleWindow::_on_live_stop_requested() {
    LiveSubtitleControlCell* cell = _live_subtitle_cell;
    core::live::LiveSessionController* controller = _live_controller;
    if (!cell || !controller) return;
    const LiveSessionState state = controller->state();
    // No session exists yet, so nothing has to be confirmed. Both kinds of pending check are
    // withdrawn; otherwise a late answer could start the session after the switch was turned off.
    if (state == LiveSessionState::IDLE) {
        // The switch was on only for the checks before a start.
        _cancel_live_beta_check();
        if (_beta_quota_monitor && _beta_quota_monitor->start_check_pending()) {
            _beta_quota_monitor->cancel_start_check();
            cell->set_beta_quota_start_checking(false);
        }
        cell->apply_state(controller->state());
        return;
    }
    const i18n::LocalizedText title =
        state == LiveSessionState::CONNECTING ? i18n::tr("停止开启联机字幕？") : i18n::tr("结束联机字幕？");
    const bool connecting = state == LiveSessionState::CONNECTING;
    const i18n::LocalizedText text =
        _ticket_client
            ? (connecting ? i18n::tr("停止开启后，观众将无法继续接收新的字幕。\n本地字幕屏和票根发放不会受到影响。")
                          : i18n::tr("结束后，观众将无法继续接收新的字幕。\n本地字幕屏和票根发放不会受到影响。"))
            : (connecting ? i18n::tr("停止开启后，观众将无法继续接收新的字幕。\n本地字幕屏不会受到影响。")
                          : i18n::tr("结束后，观众将无法继续接收新的字幕。\n本地字幕屏不会受到影响。"));
    // No is the default, so a stray key press does not end a running show; declining puts the cell
    // back on the controller's state.
    const auto answer = QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        cell->apply_state(controller->state());
        return;
    }
    core::live::EndArgs args;
    args.reason = QStringLiteral("operator_ended");
    controller->end_live_subtitle(args);
}

}  // namespace tarvo::views
