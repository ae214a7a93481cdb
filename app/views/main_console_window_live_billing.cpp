// How each show is metered (public-beta quota or wallet) as the start result
// says, the purchase entry and the admission authority of the live cell,
// and what the console does with a refused start and the cell's two
// buttons: the rejection action and the hand-off to the checkout page.
#include <QLoggingCategory>
#include <exception>

#include "app/core/billing_contract.h"
#include "app/core/billing_state.h"
#include "app/core/live/beta_quota_monitor.h"
#include "app/core/live/billing_monitor.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "app/views/billing_dialog.h"
#include "app/views/live_subtitle_control_cell.h"
#include "app/views/main_console_live_gate.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"



namespace tarvo::views {

using core::live::LiveSessionController;
using core::live::LiveSessionState;

namespace {

// Connects the live cell, the session controller and the account's billing state through signals.
// When a session starts, its server answer becomes a billing mode, which decides whether the
// wallet monitor is bound to that session or the quota monitor tracks it; the return to IDLE
// resets both. Purchase availability and admission authority are computed afresh from the session
// at each sync call, so handlers can call the sync methods again at no risk of old values. Refused
// starts and the checkout hand-off end in texts and buttons on the same cell.
core::BillingState* billing_state_of(core::UserSession* session) { return session ? session->billing_state() : nullptr; }

}  // namespace

// Expects one call per cell and controller: lambda connections cannot be deduplicated by Qt, so a
// second call for the same pair would run the handlers twice.
void MainConsoleWindow::_bind_server_billing(LiveSubtitleControlCell* cell, LiveSessionController* controller) {
    QPointer<LiveSubtitleControlCell> guarded = cell;
    connect(controller, &LiveSessionController::billingStopped, cell, [guarded] {
        if (guarded) guarded->set_beta_quota_notice(i18n::tr("欠费已达上限，联机字幕已结束；本地字幕不受影响"));
    });
    // This and the action button are connected ahead of the billing test below, so refused starts
    // are still handled for a session that has no billing state.
    connect(controller, &LiveSessionController::startRejected, this,
            [this](const core::Rejection& rejection) { _on_live_start_rejected(rejection); });
    connect(cell, &LiveSubtitleControlCell::actionRequested, this,
            [this](const QString& action) { _on_live_rejection_action(action); });

    core::BillingState* billing = billing_state_of(_live_session);
    // Null before the early return, because the other methods take a null monitor to mean that no
    // wallet is followed.
    _billing_monitor = nullptr;
    if (!billing) return;
    _billing_monitor = new core::live::BillingMonitor(billing, this);
    core::live::BillingMonitor* monitor = _billing_monitor;
    // The raw monitor pointer may be captured because the monitor is also the sender: the
    // connection ends with it.
    connect(monitor, &core::live::BillingMonitor::walletChanged, cell, [guarded, monitor](const core::WalletView& view) {
        if (guarded) guarded->set_wallet(view, monitor->live_session_id());
    });
    connect(controller, &LiveSessionController::sessionStarted, this,
            [this](const core::online_service::OnlineLiveSessionInfo& info) { _on_live_session_billing(info); });
    connect(controller, &LiveSessionController::stateChanged, this,
            [this](LiveSessionState state) { _on_live_billing_state(state); });
    connect(cell, &LiveSubtitleControlCell::purchaseRequested, this, [this] { _open_live_checkout(); });
    connect(billing, &core::BillingState::checkoutPendingChanged, cell, &LiveSubtitleControlCell::set_purchase_pending);
    connect(billing, &core::BillingState::entryChanged, this, [this] { _sync_live_billing_entry(); });
    // The session needs no test of its own here: a null session has already given a null billing
    // state and returned.
    connect(_live_session.data(), &core::UserSession::public_config_applied, this,
            [this] { _sync_live_admission_authority(); });
    // The signals report later changes only; this call gives the cell its first values.
    _sync_live_billing_entry();
}

void MainConsoleWindow::_on_live_session_billing(const core::online_service::OnlineLiveSessionInfo& result) {
    core::BillingState* billing = billing_state_of(_live_session);
    if (!billing || !_billing_monitor) return;
    // A record without the server's public answer counts as one without billing.
    const utils::Json raw = result.raw().empty() ? utils::Json() : result.raw();
    // Example: "enforced" untracks the beta quota and binds the wallet monitor to this session's
    // id, while "beta_quota" does the reverse. A mode outside the three named below leaves neither
    // of them following the session.
    const QString mode = billing->confirm_session(result.live_session_id(), raw);
    qInfo().noquote() << QStringLiteral("live session billing mode: %1").arg(mode);
    if (_live_subtitle_cell) _live_subtitle_cell->set_session_billing(mode);
    if (_beta_quota_monitor) _beta_quota_monitor->set_session_tracked(mode == QLatin1String("beta_quota"));
    // The else branch matters too: it drops a binding that an earlier session may have left.
    if (mode == QLatin1String("shadow") || mode == QLatin1String("enforced"))
        _billing_monitor->bind(result.live_session_id());
    else
        _billing_monitor->unbind();
}

// Acts on IDLE alone, so a session keeps its billing mode through all its other states.
void MainConsoleWindow::_on_live_billing_state(LiveSessionState live_state) {
    if (live_state != LiveSessionState::IDLE) return;
    if (_billing_monitor) _billing_monitor->unbind();
    // Back to tracking between sessions: the next mode is unknown until a start result arrives,
    // and _on_live_session_billing then decides again.
    if (_beta_quota_monitor) _beta_quota_monitor->set_session_tracked(true);
    if (_live_subtitle_cell) _live_subtitle_cell->set_session_billing(std::nullopt);
}

// The purchase entry needs both a billing state and a checkout address; without either it is
// switched off. The authority is synced along with it, so entryChanged refreshes both.
void MainConsoleWindow::_sync_live_billing_entry() {
    core::BillingState* billing = billing_state_of(_live_session);
    if (_live_subtitle_cell) _live_subtitle_cell->set_purchase_available(billing && billing->checkout_url().has_value());
    _sync_live_admission_authority();
}

QString MainConsoleWindow::_live_admission_authority() { return _live_admission_authority_of(_live_session); }

void MainConsoleWindow::_sync_live_admission_authority() {
    if (_live_subtitle_cell) _live_subtitle_cell->set_admission_authority(_live_admission_authority());
}

// ---- refused starts and the cell's buttons ----

void MainConsoleWindow::_on_live_start_rejected(const core::Rejection& rejection) {
    LiveSubtitleControlCell* cell = _live_subtitle_cell;
    if (cell) {
        // A rejection without any text leaves the notice as it was, but the action below is
        // replaced in every case, so a button from an earlier rejection cannot stay behind.
        if (!rejection.notices.empty() || (rejection.message && !rejection.message->isEmpty()))
            cell->set_server_notice(core::live::rejection_text(rejection));
        cell->set_rejection_action(rejection.action);
    }
    // The server asks for a sign-in even though the session may still count as signed in, so the
    // profile is fetched again. Neither handler uses the answer here.
    if (rejection.action == QLatin1String("sign_in") && _live_session) {
        // A failure to submit the request is only logged; the rejection already shown in the cell
        // stands.
        try {
            _live_session->refresh_profile({}, [](const auto&) {});
        } catch (const std::exception& error) {
            qCDebug(lcMainConsole).noquote() << QStringLiteral("profile revalidation after a sign-in rejection failed:")
                                             << error.what();
        }
    }
}

void MainConsoleWindow::_on_live_rejection_action(const QString& action) {
    if (action == QLatin1String("update_client")) {
        trigger_manual_update_check();
        return;
    }
    if (action != QLatin1String("sign_in")) return;
    if (!_live_login_window || !_live_session) return;
    // A cancelled login returns here with notice and button untouched, so the operator can press
    // it again. An accepted one clears both but starts nothing: the operator has to turn the
    // switch on again.
    if (!_live_login_window(this, _live_session)) return;
    if (_live_subtitle_cell) {
        _live_subtitle_cell->set_rejection_action(std::nullopt);
        _live_subtitle_cell->set_server_notice(std::nullopt);
    }
}

void MainConsoleWindow::_open_live_checkout() {
    core::BillingState* billing = billing_state_of(_live_session);
    QPointer<MainConsoleWindow> self = this;
    const QString outcome = open_checkout_page(billing, [self](std::optional<bool> opened) {
        // The completion may come seconds later, after the console is gone.
        if (self) self->_live_checkout_done(opened);
    });
    // No page can be opened, so the purchase entry is brought in line with the current billing
    // state instead of showing a status text.
    if (outcome == QLatin1String(core::CHECKOUT_UNAVAILABLE)) {
        _sync_live_billing_entry();
        return;
    }
    // Tested after the call: if the request is no longer pending, this text would overwrite a
    // result that _live_checkout_done may already have written.
    if (billing && billing->checkout_pending() && _live_subtitle_cell)
        _live_subtitle_cell->set_status_text(i18n::tr("正在打开收银页…"), QStringLiteral("muted"));
}

void MainConsoleWindow::_live_checkout_done(std::optional<bool> opened) {
    // No value is different from false: it reports no opening result, so only the entry is synced.
    // True gives a muted text, false a warning.
    if (!opened) {
        _sync_live_billing_entry();
        return;
    }
    if (_live_subtitle_cell)
        _live_subtitle_cell->set_status_text(checkout_opened_text(*opened),
                                             *opened ? QStringLiteral("muted") : QStringLiteral("warning"));
}

}  // namespace tarvo::views
