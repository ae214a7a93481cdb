// Ending: the live-only end, the combined end, remote end tracking and the
// shutdown at exit. An end never waits for the server: the stop of the
// start intent is journaled first, and the local state completes on the
// answer, success or error alike.
#include <QPointer>
#include <QTimer>

#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_session_controller_private.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"

namespace tarvo::core::live {

// ---- live-only end ----

void LiveSessionController::end_live_subtitle(EndArgs args) {
    // Either kind of end blocks a second one, so the server is asked once and sessionEnded is not
    // emitted twice for one end.
    if (_live_end_in_progress || _end_in_progress) {
        _emit_log(QStringLiteral("live end ignored: already ending"));
        return;
    }
    if (_state == LiveSessionState::IDLE) {
        _emit_log(QStringLiteral("live end ignored: no live subtitle activity"));
        return;
    }
    // The remote cancel is requested just when no session exists, because an existing session is
    // ended by its handle further down. If the stop cannot be saved, the method returns before any
    // local change and the user can try again.
    if (!_stop_original_start({.cancel_remote = !_session_info})) return;
    _auto_reconnect_enabled = false;
    _start_attempt_inflight = false;
    _start_retry_timer->stop();
    _retry_timer->stop();
    const SessionInfo info = _session_info;
    // From here on, answers to pushes of the old attempt no longer match the epoch. The new value
    // also identifies this end in `finish`.
    const long long end_epoch = _advance_live_attempt();
    // With no session there is no handle to end, so the local end completes at once.
    if (!info) {
        _reset_live_runtime_after_end();
        _set_state(LiveSessionState::IDLE);
        emit sessionEnded();
        return;
    }
    _live_end_in_progress = true;
    _set_state(LiveSessionState::ENDING);
    const QString end_handle = info->session_handle();
    QPointer<LiveSessionController> self(this);
    // Epoch, state and handle must all still match. Without these checks a late answer could reset
    // a session that was started after this end.
    auto finish = [self, end_epoch, end_handle](const std::optional<utils::Json>& answer) {
        if (!self) return;
        if (!self->_is_current_live_attempt(end_epoch, {.state = LiveSessionState::ENDING})) return;
        if (!self->_session_info || self->_session_info->session_handle() != end_handle) return;
        self->_live_end_in_progress = false;
        self->_report_remote_end(answer);
        self->_reset_live_runtime_after_end();
        self->_set_state(LiveSessionState::IDLE);
        emit self->sessionEnded();
    };
    _send_live_end(end_handle, args.reason, QStringLiteral("live-only end"), finish);
}

// Whatever becomes of the end (an answer, a failure, no online process, or
// an error while sending it) reaches `done` once, logged under `label`.
void LiveSessionController::_send_live_end(const QString& handle, const QString& reason, const QString& label,
                                           std::function<void(const std::optional<utils::Json>&)> done) {
    QPointer<LiveSessionController> self(this);
    auto on_success = [self, label, done](const utils::Json& answer) {
        if (!self) return;
        self->_emit_log(label + QStringLiteral(" ok"));
        done(answer);
    };
    // A failure is passed on as nullopt, so the local end still completes. The log calls the
    // outcome pending because an error does not tell whether the server ended the session.
    auto on_error = [self, label, done](std::exception_ptr exc) {
        if (!self) return;
        self->_emit_log(label + QStringLiteral(" outcome pending: ") + _format_error(exc));
        done(std::nullopt);
    };
    _send_request(on_error, [&](UserSession& session) {
        session.end_live_session(on_success, on_error, handle, reason);
    });
}

// Clears what belonged to one live session. With the counters at 0 and 1, _allocate_revision gives
// the next session revision 1.
void LiveSessionController::_reset_live_runtime_after_end() {
    _session_info.reset();
    _latest_pending_state.reset();
    _resume_pending_after_restart.reset();
    _cloud_push_inflight = false;
    _revision = 0;
    _next_revision = 1;
    _last_cue_announced = false;
}

// ---- combined end ----

void LiveSessionController::end(EndArgs args) {
    if (_end_in_progress || _live_end_in_progress || _ticket_end_in_progress) {
        _emit_log(QStringLiteral("end ignored: already ending"));
        return;
    }
    // Both parts must be idle to ignore the call. A toc session without live subtitles still has
    // to be closed.
    if (_state == LiveSessionState::IDLE && _toc_state == TocSessionState::IDLE) {
        _emit_log(QStringLiteral("end ignored: no remote activity"));
        return;
    }
    if (!_stop_original_start({.cancel_remote = !_session_info})) return;
    const SessionInfo info = _session_info;
    // The epoch advances just when there is a live part to end; otherwise the current value is
    // kept.
    const long long end_epoch =
        _state != LiveSessionState::IDLE || info ? _advance_live_attempt() : _live_attempt_epoch;
    _auto_reconnect_enabled = false;
    _start_attempt_inflight = false;
    // Must be set before _begin_toc_close_for_end is called, which returns at once while this flag
    // is false.
    _end_in_progress = true;
    _stop_all_timers();
    // The end has two halves, live and toc, and a half that has nothing to close counts as done
    // from the start. Without a session and without an entry code, both are done here.
    _end_live_done = !info;
    // The session's own code is preferred; the code of the ensured channel serves when there is no
    // session.
    const QString entry_code = info ? info->entry_code() : _entry_code;
    _end_toc_done = entry_code.isEmpty();
    _end_toc_close_inflight = false;
    _end_entry_code = entry_code;
    _end_reason = args.reason;
    if (_state != LiveSessionState::IDLE) _set_state(LiveSessionState::ENDING);
    if (!_end_entry_code.isEmpty()) _set_toc_state(TocSessionState::CLOSING);
    // A close sent while an open is in flight could be overtaken by that open and leave a toc
    // session behind. The close is therefore not started here in that case.
    if (_toc_open_inflight) {
        _emit_log(QStringLiteral("end waiting for in-flight toc open before compensating close"));
    } else {
        _clear_toc_open_retry_state();
        _begin_toc_close_for_end();
    }
    if (!info) {
        // Needed when there is no entry code either: the toc step then returns early without
        // finishing, and no callback will come. If the end has already finished, this call does
        // nothing.
        _finish_end_if_ready();
        return;
    }
    const QString end_handle = info->session_handle();
    QPointer<LiveSessionController> self(this);
    // Marks the live half. Whichever half completes last makes _finish_end_if_ready do the reset.
    auto mark_live_done = [self, end_epoch, end_handle](const std::optional<utils::Json>& answer) {
        if (!self) return;
        if (!self->_is_current_live_attempt(end_epoch)) return;
        if (!self->_session_info || self->_session_info->session_handle() != end_handle) return;
        self->_end_live_done = true;
        self->_report_remote_end(answer);
        self->_finish_end_if_ready();
    };
    _send_live_end(end_handle, args.reason, QStringLiteral("end"), mark_live_done);
}

void LiveSessionController::_begin_toc_close_for_end() {
    // Makes repeated calls harmless: nothing is sent without a running end, after the close is
    // done, or while it is in flight.
    if (!_end_in_progress || _end_toc_done || _end_toc_close_inflight) return;
    if (_end_entry_code.isEmpty()) {
        _end_toc_done = true;
        _finish_end_if_ready();
        return;
    }
    _end_toc_close_inflight = true;
    QPointer<LiveSessionController> self(this);
    auto on_success = [self](const utils::Json&) {
        if (!self) return;
        self->_end_toc_close_inflight = false;
        self->_end_toc_done = true;
        self->_toc_session_id.clear();
        self->_emit_log(QStringLiteral("toc close ok"));
        self->_finish_end_if_ready();
    };
    // A failed close counts as done as well, because otherwise the combined end would stay in
    // progress and block later ends.
    auto on_error = [self](std::exception_ptr exc) {
        if (!self) return;
        self->_end_toc_close_inflight = false;
        self->_end_toc_done = true;
        self->_emit_log(QStringLiteral("toc close failed: ") + _format_error(exc));
        self->_finish_end_if_ready();
    };
    _send_request(on_error, [&](UserSession& session) {
        session.close_active_toc_session(on_success, on_error, _end_entry_code, _end_reason);
    });
}

void LiveSessionController::_finish_end_if_ready() {
    // Each half calls this when it completes, and the first call returns here because the other
    // half is still open.
    if (!_end_in_progress || !_end_live_done || !_end_toc_done) return;
    _session_info.reset();
    _latest_pending_state.reset();
    _resume_pending_after_restart.reset();
    _cloud_push_inflight = false;
    _revision = 0;
    _next_revision = 1;
    _clear_toc_open_retry_state();
    _toc_session_id.clear();
    _end_live_done = false;
    _end_toc_done = false;
    _end_toc_close_inflight = false;
    _end_entry_code.clear();
    // Cleared before the states change and the signal is emitted, so a slot that calls back into
    // the controller is not turned away as already ending.
    _end_in_progress = false;
    _set_state(LiveSessionState::IDLE);
    _set_toc_state(TocSessionState::IDLE);
    emit sessionEnded();
}

// ---- remote end tracking ----

bool LiveSessionController::_stop_original_start(StopStartArgs args) {
    // True means that the caller may go on. Without a session object or a start intent there is
    // nothing to journal.
    if (!_session || !_start_intent || !utils::json_truthy(*_start_intent)) return true;
    // Kept for the rollback: if the stop cannot be saved, the set and the flag return to these
    // values.
    const std::set<QString> previous_intents = _pending_end_intents;
    const bool previous_flag = remote_cleanup_pending;
    try {
        // Registered before the call, because _on_remote_end_status ignores unknown intents and a
        // confirmation may come while the stop is running. That is also why the flag is read again
        // afterwards.
        _pending_end_intents.insert(detail::text_form(detail::entry(*_start_intent, "intent_id")));
        remote_cleanup_pending = true;
        _session->stop_live_start_intent(*_start_intent, args.cancel_remote);
        if (remote_cleanup_pending)
            emit liveStatusChanged(QStringLiteral("Local live stopped; remote cleanup pending"),
                                   QStringLiteral("pending"));
        else
            emit liveStatusChanged(QStringLiteral("Remote live end confirmed"), QStringLiteral("success"));
        return true;
    } catch (...) {
        _pending_end_intents = previous_intents;
        remote_cleanup_pending = previous_flag;
        qCCritical(lcLiveSession).noquote()
            << "Could not persist the original start stop intent" << detail::error_message(std::current_exception());
        emit liveStatusChanged(QStringLiteral("Could not save stop intent; please retry."), QStringLiteral("error"));
        return false;
    }
}

void LiveSessionController::_report_remote_end(const std::optional<utils::Json>& result) {
    const bool complete = detail::end_confirmed(result);
    const QString intent_id = _start_intent ? detail::text_form(detail::entry(*_start_intent, "intent_id")) : QString();
    if (complete && !intent_id.isEmpty()) _pending_end_intents.erase(intent_id);
    // Cleanup stays pending while any other intent is open. If intents a and b wait and the end of
    // a is confirmed, b keeps the flag true although the message reports this end as confirmed.
    remote_cleanup_pending = !_pending_end_intents.empty() || !complete;
    if (complete)
        emit liveStatusChanged(QStringLiteral("Remote live end confirmed"), QStringLiteral("success"));
    else
        emit liveStatusChanged(QStringLiteral("Local live stopped; remote cleanup pending"), QStringLiteral("pending"));
}

void LiveSessionController::_on_remote_end_status(const QString& intent_id, bool completed) {
    // Reports about intents that are not awaited are dropped.
    if (_pending_end_intents.count(intent_id) == 0) return;
    if (completed) _pending_end_intents.erase(intent_id);
    remote_cleanup_pending = !_pending_end_intents.empty();
    // The bookkeeping above is done in each state, but the message is held back unless idle, so it
    // does not cover the status of a running session.
    if (_state != LiveSessionState::IDLE) return;
    if (completed)
        emit liveStatusChanged(QStringLiteral("Remote live end confirmed"), QStringLiteral("success"));
    else
        emit liveStatusChanged(QStringLiteral("Remote cleanup pending"), QStringLiteral("pending"));
}

// ---- shutdown at exit ----

void LiveSessionController::shutdown_blocking() {
    (void)_stop_original_start({.cancel_remote = !_session_info});
    // Answers that arrive during the exit then no longer match the current attempt.
    _advance_live_attempt();
    _auto_reconnect_enabled = false;
    _start_attempt_inflight = false;
    const SessionInfo info = _session_info;
    _stop_all_timers();
    // Written directly: at exit nothing is announced.
    _state = info ? LiveSessionState::ENDING : LiveSessionState::IDLE;
    if (info && _session) {
        try {
            // The callbacks are empty because the local state is reset below whatever the answer
            // is. An exception is logged and does not stop the exit.
            _session->end_live_session([](const utils::Json&) {}, [](std::exception_ptr) {}, info->session_handle(),
                                       QStringLiteral("app_closing"));
        } catch (...) {
            qCDebug(lcLiveSession).noquote()
                << "shutdown end session failed (ignored)" << detail::error_message(std::current_exception());
        }
    }
    _session_info.reset();
    _toc_session_id.clear();
    _clear_toc_open_retry_state();
    _state = LiveSessionState::IDLE;
    _toc_state = TocSessionState::IDLE;
}

}  // namespace tarvo::core::live
