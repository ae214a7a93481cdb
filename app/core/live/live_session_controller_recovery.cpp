// Push recovery and online-service failures: stale revisions are repaired,
// a lost session or a crashed worker leads only to recovering the original
// start intent. An HTTP status alone never lets the controller take a
// session over.
#include <QPointer>
#include <QTimer>

#include "app/comm/live_backend_errors.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/models.h"
#include "app/i18n/i18n.h"

namespace tarvo::core::live {

using i18n::tr;
using online_service::error_as;

// Decides how the controller goes on after a push or the online process has failed. The two
// _handle_ methods pick errors by type, code or status and return false, with nothing changed, for
// those that are not theirs. A stale revision keeps the session and sends the latest state again
// under a newer number. A lost session or a failed process instead drops the session info, moves
// the unsent state to _resume_pending_after_restart and starts again from CONNECTING with
// _recovering_control set.
bool LiveSessionController::_handle_stale_revision(const Error& exc, const utils::Json& pending) {
    const auto* http = error_as<comm::LiveBackendHTTPError>(exc);
    if (!http || http->code() != QStringLiteral("STALE_REVISION")) return false;
    const utils::Json server_value = detail::server_revision_value(http->payload().value_or(utils::Json()));
    // Without a readable server revision the local one stands in, so the repair still goes ahead.
    const long long server_revision = _coerce_int(server_value, _revision);
    // Both counters only move up. With _revision 5, _next_revision 6 and a server revision of 9
    // they become 9 and 10 before a number is allocated; with a server revision of 3 they stay at
    // 5 and 6.
    _revision = std::max(_revision, server_revision);
    _next_revision = std::max(_next_revision, _revision + 1);
    // A stored, non-empty state takes precedence over the refused one, so the repair does not
    // replace it with the content of the failed push.
    utils::Json latest = _latest_pending_state && !_latest_pending_state->empty() ? *_latest_pending_state : pending;
    const long long revision = _allocate_revision();
    latest["revision"] = revision;
    _latest_pending_state = latest;
    _emit_log(QStringLiteral("push stale revision; bumped latest to revision %1 after server revision %2")
                  .arg(revision)
                  .arg(_revision));
    // The flush waits for the event loop, so the code handling this failure returns before the
    // next push begins.
    QPointer<LiveSessionController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_flush_latest_pending_state();
    });
    return true;
}

// Takes 410, an authentication error, 409 and 403; everything else is left to the caller. The
// specific error types must also match LiveBackendHTTPError, because http is dereferenced below
// for the reason and the log line.
bool LiveSessionController::_handle_session_expired(const Error& exc, const utils::Json& pending) {
    const auto* http = error_as<comm::LiveBackendHTTPError>(exc);
    const bool is_410 = error_as<comm::LiveBackendGoneError>(exc) != nullptr;
    const bool is_401_invalid = error_as<comm::LiveBackendAuthError>(exc) != nullptr;
    const bool needs_reconciliation = http && (http->status_code() == 409 || http->status_code() == 403);
    if (!is_410 && !is_401_invalid && !needs_reconciliation) return false;
    if (is_410) {
        // A 410 that names the quota or the billing limit is a final end and is finished here. A
        // 410 with another reason, or none, goes on to recovery.
        const std::optional<QString> end_reason = http->end_reason();
        if (end_reason && (*end_reason == detail::beta_quota_end_reason() ||
                           *end_reason == QLatin1String("billing_overdraft_limit"))) {
            // The handle comes from the state that was refused, so the settlement concerns the
            // session that push belonged to; without a string handle none is passed.
            const utils::Json& handle = detail::entry(pending, "session_handle");
            _finish_beta_quota_end(
                {.disposition = QStringLiteral("ENDED"),
                 .settle_handle = handle.is_string() ? std::optional<QString>(utils::json_text(handle)) : std::nullopt,
                 .billing = *end_reason == QLatin1String("billing_overdraft_limit")});
            return true;
        }
    }
    const QString reason =
        QString::number(http->status_code()) + QStringLiteral(" ") + http->code().value_or(QString());
    _emit_log(QStringLiteral("push failed (") + reason + QStringLiteral("); reconciling original controller lifetime"));
    _reconcile_original_control();
    return true;
}

void LiveSessionController::_reconcile_original_control() {
    std::optional<utils::Json> saved_pending;
    // Copied before the resets below, which clear _latest_pending_state; an empty state counts as
    // nothing to save.
    if (_latest_pending_state && !_latest_pending_state->empty()) saved_pending = *_latest_pending_state;
    _advance_live_attempt();
    _session_info.reset();
    _cloud_push_inflight = false;
    _latest_pending_state.reset();
    _retry_timer->stop();
    _last_cue_announced = false;
    _start_retry_attempt = 0;
    _set_state(LiveSessionState::CONNECTING);
    _recovering_control = true;
    control_disposition = QStringLiteral("UNKNOWN");
    _resume_pending_after_restart = std::move(saved_pending);
    _auto_reconnect_enabled = true;
    _start_attempt_inflight = false;
    _begin_start_attempt();
}

void LiveSessionController::_on_online_service_failed(const QString& reason) {
    _emit_log(QStringLiteral("online process unavailable: ") + reason);
    // In other states there is no start or live session to recover, so the failure is only logged.
    if (_state != LiveSessionState::LIVE && _state != LiveSessionState::CONNECTING) return;
    _advance_live_attempt();
    // A state saved by an earlier failure survives a second one.
    if (_latest_pending_state) _resume_pending_after_restart = *_latest_pending_state;
    _session_info.reset();
    _cloud_push_inflight = false;
    _latest_pending_state.reset();
    _retry_timer->stop();
    _last_cue_announced = false;
    _start_retry_attempt = 0;
    _start_attempt_inflight = false;
    _auto_reconnect_enabled = true;
    _set_state(LiveSessionState::CONNECTING);
    _recovering_control = true;
    control_disposition = QStringLiteral("UNKNOWN");
    emit liveStatusChanged(tr("联机服务正在后台恢复；现场字幕不受影响。"), QStringLiteral("warning"));
    _schedule_immediate_start_retry();
}

void LiveSessionController::_on_online_availability_changed(bool available) {
    // Reconnecting is switched off by a final server rejection or verdict, so the return of the
    // service does not undo such a decision.
    if (!available || !_auto_reconnect_enabled) return;
    if (_state == LiveSessionState::CONNECTING) _schedule_immediate_start_retry();
}

void LiveSessionController::_schedule_immediate_start_retry() {
    // The delayed retry is cancelled first, because the queued attempt takes its place.
    _start_retry_timer->stop();
    QPointer<LiveSessionController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self) self->_begin_start_attempt();
    });
}

}  // namespace tarvo::core::live
