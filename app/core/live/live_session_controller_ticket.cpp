// The audience ticket session: opening (linked to a live session or alone)
// with timed background retries, the ticket-only end and the operator's
// close of a ticket session left active on the server.
#include <QPointer>
#include <QTimer>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"

namespace tarvo::core::live {

using i18n::tr;

namespace {

// Holds all that a retry needs, so later attempts do not depend on controller fields that may have
// changed. A record without a live session id stands for a ticket-only opening.
utils::Json open_record(const QString& entry_code, const std::optional<QString>& live_session_id,
                        const utils::Json& snapshot) {
    utils::Json record = utils::Json::object();
    record["entry_code"] = utils::to_utf8(entry_code);
    record["live_session_id"] = utils::to_json(live_session_id);
    record["snapshot"] = snapshot;
    return record;
}

}  // namespace

void LiveSessionController::_open_toc_session_after_live_start(const online_service::OnlineLiveSessionInfo& result,
                                                               const utils::Json& snapshot) {
    _set_toc_state(TocSessionState::OPENING);
    // The entry code comes from the accepted session, so the ticket session is tied to the same
    // audience entry even if _entry_code changes later.
    _toc_open_pending = open_record(result.entry_code(), result.live_session_id(), snapshot);
    _toc_open_retry_attempt = 0;
    _toc_open_retry_timer->stop();
    emit tocStatusChanged(tr("正在打开票根发放..."), QStringLiteral("pending"));
    _retry_pending_toc_open();
}

void LiveSessionController::_open_toc_only(const utils::Json& snapshot) {
    if (_entry_code.isEmpty()) {
        _set_toc_state(TocSessionState::IDLE);
        emit tocStatusChanged(tr("缺少观众入口，无法打开发放票根。"), QStringLiteral("error"));
        return;
    }
    _toc_open_pending = open_record(_entry_code, std::nullopt, snapshot);
    // Each new opening gets the full number of attempts, and a timer left from an earlier one is
    // stopped so that it cannot use one up.
    _toc_open_retry_attempt = 0;
    _toc_open_retry_timer->stop();
    emit tocStatusChanged(tr("正在打开纯票根发放..."), QStringLiteral("pending"));
    _retry_pending_toc_open();
}

void LiveSessionController::_retry_pending_toc_open() {
    // Called both directly and for timed retries; the in-flight flag keeps the two from sending
    // the same opening twice.
    if (!_toc_open_pending || _toc_open_inflight) return;
    // A copy, because clearing the retry state resets the optional that it comes from.
    const utils::Json record = *_toc_open_pending;
    const QString entry_code = detail::text_form(detail::entry(record, "entry_code"));
    const QString link = detail::text_form(detail::entry(record, "live_session_id"));
    // The opening is dropped when it has no entry code, when its linked live session is no longer
    // the one held, or when a ticket-only opening has left OPENING. A linked record is judged by
    // its session id, not by the ticket state.
    const bool drop = entry_code.isEmpty() ||
                      (!link.isEmpty() && (!_session_info || _session_info->live_session_id() != link)) ||
                      (link.isEmpty() && _toc_state != TocSessionState::OPENING);
    if (drop) {
        _clear_toc_open_retry_state();
        _set_toc_state(TocSessionState::IDLE);
        return;
    }
    // Checked before counting: with a maximum of 3, attempts 1 to 3 are sent and a fourth call
    // pauses. The record is kept, so end_ticketing still sees ticket activity.
    if (_toc_open_retry_attempt >= _toc_open_max_attempts) {
        _toc_open_retry_timer->stop();
        _set_toc_state(TocSessionState::IDLE);
        emit tocStatusChanged(tr("票根发放暂未打开，后台重试已暂停。"), QStringLiteral("warning"));
        return;
    }
    _toc_open_retry_attempt += 1;
    // Set before sending, so that a reply or failure handled during the call finds the flag and
    // clears it.
    _toc_open_inflight = true;
    _toc_open_retry_timer->stop();
    emit tocStatusChanged(
        detail::tr_values("票根发放正在后台打开...({v0}/{v1})", {{QStringLiteral("v0"), _toc_open_retry_attempt},
                                                                 {QStringLiteral("v1"), _toc_open_max_attempts}}),
        QStringLiteral("pending"));
    const utils::Json& summary = detail::entry(record, "snapshot");
    QPointer<LiveSessionController> self(this);
    auto on_success = [self](const utils::Json& payload) {
        if (self) self->_on_toc_open_success(payload);
    };
    auto on_error = [self](std::exception_ptr exc) {
        if (self) self->_on_toc_open_error(exc);
    };
    // The inner lambda captures locals by reference, so it has to run before _send_request
    // returns; the callbacks capture only the guarded pointer and may run later.
    _send_request(on_error, [&](UserSession& session) {
        session.open_toc_session(on_success, on_error, entry_code, _last_ticket_conflict_policy,
                                 link.isEmpty() ? std::nullopt : std::optional<QString>(link),
                                 summary.is_object() ? std::optional<utils::Json>(summary) : std::nullopt);
    });
}

void LiveSessionController::_on_toc_open_success(const utils::Json& payload) {
    _toc_open_inflight = false;
    // The operator asked for the end while this opening was in flight. The server now has an open
    // session, so it is closed instead of being reported as open.
    if (_end_in_progress) {
        _emit_log(QStringLiteral("toc open completed after end request; issuing compensating close"));
        _clear_toc_open_retry_state();
        _begin_toc_close_for_end();
        return;
    }
    if (_ticket_end_in_progress) {
        _emit_log(QStringLiteral("toc open completed after ticket end request; issuing close"));
        _clear_toc_open_retry_state();
        _begin_ticket_close();
        return;
    }
    // The record was cleared in the meantime, so the late success no longer belongs to any wanted
    // opening.
    if (!_toc_open_pending) return;
    if (const utils::Json& session = detail::entry(payload, "session"); session.is_object())
        _toc_session_id = detail::text_form(detail::entry(session, "id"));
    _clear_toc_open_retry_state();
    _set_toc_state(TocSessionState::OPEN);
    emit tocStatusChanged(tr("票根发放已打开。"), QStringLiteral("ok"));
    _emit_log(QStringLiteral("toc open ok"));
}

void LiveSessionController::_on_toc_open_error(const Error& exc) {
    _toc_open_inflight = false;
    // An error does not prove that the server opened nothing, for instance when only the reply was
    // lost. The close is therefore sent here too, as after a success.
    if (_end_in_progress) {
        _emit_log(QStringLiteral("toc open settled with error after end request; issuing compensating close: ") +
                  _format_error(exc));
        _clear_toc_open_retry_state();
        _begin_toc_close_for_end();
        return;
    }
    if (_ticket_end_in_progress) {
        _emit_log(QStringLiteral("toc open settled with error after ticket end request; issuing close: ") +
                  _format_error(exc));
        _clear_toc_open_retry_state();
        _begin_ticket_close();
        return;
    }
    if (!_toc_open_pending) return;
    _emit_log(QStringLiteral("toc open failed, will retry silently: ") + _format_error(exc));
    // After the last allowed attempt the pause is reported at once, without waiting for one more
    // timer round to find the limit.
    if (_toc_open_retry_attempt >= _toc_open_max_attempts) {
        _set_toc_state(TocSessionState::IDLE);
        emit tocStatusChanged(tr("票根发放暂未打开，后台重试已暂停。"), QStringLiteral("warning"));
        return;
    }
    emit tocStatusChanged(detail::tr_values("票根发放暂未打开，后台将自动重试...({v0}/{v1})",
                                            {{QStringLiteral("v0"), _toc_open_retry_attempt},
                                             {QStringLiteral("v1"), _toc_open_max_attempts}}),
                          QStringLiteral("warning"));
    // No delay is computed here, unlike in _fail_start: the timer runs with the interval it
    // already has, so the waits do not grow.
    _toc_open_retry_timer->start();
}

void LiveSessionController::_clear_toc_open_retry_state() {
    _toc_open_retry_timer->stop();
    // Without the record, a reply still under way is ignored by both callbacks unless an end is in
    // progress.
    _toc_open_pending.reset();
    _toc_open_inflight = false;
    _toc_open_retry_attempt = 0;
}

void LiveSessionController::close_active_ticketing(CloseTicketingArgs args) {
    _refresh_entry_scope();
    if (_entry_code.isEmpty()) {
        _emit_log(QStringLiteral("close active ticketing skipped: no entry_code"));
        return;
    }
    if (!_session || !_session->is_authenticated()) {
        emit tocStatusChanged(tr("尚未登录，无法关闭票根发放。"), QStringLiteral("error"));
        return;
    }
    emit tocStatusChanged(tr("正在关闭进行中的票根发放…"), QStringLiteral("pending"));
    QPointer<LiveSessionController> self(this);
    // This path reports through tocStatusChanged only; the local ticket state and session id are
    // left as they are, whatever the result.
    auto on_success = [self](const utils::Json&) {
        if (!self) return;
        self->_emit_log(QStringLiteral("active ticketing closed by operator"));
        emit self->tocStatusChanged(tr("已关闭进行中的票根发放。"), QStringLiteral("muted"));
    };
    auto on_error = [self](std::exception_ptr exc) {
        if (!self) return;
        const QString formatted = _format_error(exc);
        self->_emit_log(QStringLiteral("close active ticketing failed: ") + formatted);
        emit self->tocStatusChanged(detail::tr_values("关闭票根发放失败：{v0}", {{QStringLiteral("v0"), formatted}}),
                                    QStringLiteral("error"));
    };
    // An exception thrown by the call itself goes through the same handler as a failed reply, so
    // the operator sees one form of message.
    try {
        _session->close_active_toc_session(on_success, on_error, _entry_code, args.reason);
    } catch (...) {
        on_error(std::current_exception());
    }
}

void LiveSessionController::end_ticketing(EndArgs args) {
    if (_ticket_end_in_progress || _end_in_progress) {
        _emit_log(QStringLiteral("ticket end ignored: already ending"));
        return;
    }
    // All three are tested because a paused opening is IDLE yet still has a record, and that
    // record must be possible to end.
    if (_toc_state == TocSessionState::IDLE && !_toc_open_pending && !_toc_open_inflight) {
        _emit_log(QStringLiteral("ticket end ignored: no ticket activity"));
        return;
    }
    _ticket_end_in_progress = true;
    // Fixed now, since the live session may be gone by the time the close is sent. The session's
    // own entry code wins over the current one.
    _ticket_end_entry_code = _session_info ? _session_info->entry_code() : _entry_code;
    _ticket_end_reason = args.reason;
    _toc_open_retry_timer->stop();
    _set_toc_state(TocSessionState::CLOSING);
    emit tocStatusChanged(tr("正在结束票根发放…"), QStringLiteral("pending"));
    // A close sent now could overtake the opening and leave a session behind. The reply handlers
    // of the opening see _ticket_end_in_progress and send the close themselves.
    if (_toc_open_inflight) {
        _emit_log(QStringLiteral("ticket end waiting for in-flight toc open"));
        return;
    }
    _clear_toc_open_retry_state();
    _begin_ticket_close();
}

void LiveSessionController::_begin_ticket_close() {
    if (!_ticket_end_in_progress) return;
    // Without an entry code no session can be addressed on the server, so the end counts as done.
    if (_ticket_end_entry_code.isEmpty()) {
        _finish_ticket_end({.success = true});
        return;
    }
    QPointer<LiveSessionController> self(this);
    auto on_success = [self](const utils::Json&) {
        if (!self) return;
        self->_emit_log(QStringLiteral("ticket-only close ok"));
        self->_finish_ticket_end({.success = true});
    };
    auto on_error = [self](std::exception_ptr exc) {
        if (!self) return;
        self->_emit_log(QStringLiteral("ticket-only close failed: ") + _format_error(exc));
        self->_finish_ticket_end({.success = false});
    };
    _send_request(on_error, [&](UserSession& session) {
        session.close_active_toc_session(on_success, on_error, _ticket_end_entry_code, _ticket_end_reason);
    });
}

void LiveSessionController::_finish_ticket_end(FinishTicketEndArgs args) {
    _ticket_end_in_progress = false;
    _ticket_end_entry_code.clear();
    _clear_toc_open_retry_state();
    if (args.success) {
        _toc_session_id.clear();
        _set_toc_state(TocSessionState::IDLE);
        emit tocStatusChanged(tr("票根发放已结束。"), QStringLiteral("muted"));
    } else {
        // Back to OPEN rather than IDLE, because end_ticketing refuses an idle controller with no
        // pending opening and the operator is told to try again.
        _set_toc_state(TocSessionState::OPEN);
        emit tocStatusChanged(tr("结束票根发放失败，请重试。"), QStringLiteral("warning"));
    }
}

}  // namespace tarvo::core::live
