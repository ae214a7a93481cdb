/*
 * Keeps the latest beta quota answer for the signed-in account, polls for new ones and decides
 * whether a start may go ahead. Polls, panel requests, state changes, account changes and start
 * checks all go through refresh(), which numbers each request and remembers the account and live
 * session it was made for. Answers and failures meet in _on_result(), which stores or clears the
 * snapshot, tells listeners, settles a waiting start check and finally reports an ended session.
 * Snapshot, fetch time and account scope belong together: snapshot() hands out a value only while
 * all three still hold.
 */
#include "app/core/live/beta_quota_monitor.h"

#include <QLoggingCategory>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/online_service/beta_quota.h"
#include "app/utils/error_names.h"

namespace tarvo::core::live {

Q_LOGGING_CATEGORY(lcBetaQuota, "app.core.live.beta_quota_monitor")

namespace {

QString reason_text(const QString& reason) { return reason.isEmpty() ? QStringLiteral("-") : reason; }
QString bool_text(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Call only from inside a catch block: the bare throw rethrows the exception being handled, and
// with none in flight it would terminate the program.
QString current_error_text() {
    try {
        throw;
    } catch (const std::exception& exc) {
        return QStringLiteral("%1: %2").arg(QString::fromStdString(utils::error_type_name(exc)), QString::fromUtf8(exc.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The summary that the info line reports, compared field by field.
struct Summary {
    std::optional<std::string> tier;
    std::int64_t quota = 0;
    std::int64_t remaining = 0;
    std::string level;
    bool can_start = false;
    bool operator==(const Summary&) const = default;
};

Summary summary_of(const BetaQuotaSnapshot& snapshot) {
    return {snapshot.quota_tier, snapshot.quota_minutes, snapshot.remaining_minutes, snapshot.warn_level,
            snapshot.can_start};
}

}  // namespace

BetaQuotaMonitor::BetaQuotaMonitor(Options options)
    : QObject(options.parent), _session(std::move(options.session)), _controller(std::move(options.controller)) {
    // Lets the optional snapshot travel as a signal argument through queued connections.
    qRegisterMetaType<std::optional<BetaQuotaSnapshot>>();
    // An explicit address passes the same check as a configured one.
    _base_url = QString::fromStdString(options.base_url
                                           ? online_service::normalize_meter_base_url(utils::to_utf8(*options.base_url))
                                           : online_service::resolve_meter_base_url());
    _clock = options.clock ? std::move(options.clock) : SecondsClock(&system_monotonic_seconds);
    // Taken before the account signals are connected, so the first signal counts as a change only
    // if the scope really differs from the one at construction.
    _scope = _current_scope();
    _poll_timer = new QTimer(this);
    connect(_poll_timer, &QTimer::timeout, this, &BetaQuotaMonitor::_on_poll_timer);
    _start_check_timer = new QTimer(this);
    _start_check_timer->setSingleShot(true);
    connect(_start_check_timer, &QTimer::timeout, this, &BetaQuotaMonitor::_resolve_start_check);
    if (!enabled()) {
        qCInfo(lcBetaQuota).noquote() << QStringLiteral("Beta quota disabled: meter base URL is empty");
        return;
    }
    if (_controller) {
        // Each controller hook is optional and is tested before use, so a controller may offer
        // state changes without session-end handling, or the reverse.
        if (_controller->connect_state_changed)
            _controller->connect_state_changed(this, [this](const QString& state) { _on_controller_state_changed(state); });
        if (_controller->handle_beta_quota_session_end)
            connect(this, &BetaQuotaMonitor::sessionEndReported, this, &BetaQuotaMonitor::_forward_session_end);
    }
    // The slot is named by a string, so the compiler will not notice if the method is renamed
    // without changing this text.
    connect_account_signals(_session.account_signals, this, "_on_account_changed()");
    _apply_interval();
}

BetaQuotaMonitor::~BetaQuotaMonitor() = default;

std::optional<BetaQuotaSnapshot> BetaQuotaMonitor::snapshot() {
    if (!enabled() || !_snapshot || !_fetched_at) return std::nullopt;
    // Never shown for another account, even before the account handler ran.
    if (_current_scope() != _scope) return std::nullopt;
    // Age runs from the arrival of the answer, not from the request. A snapshot exactly
    // STALE_AFTER_SECONDS old is still shown.
    if (_clock() - *_fetched_at > STALE_AFTER_SECONDS) return std::nullopt;
    return *_snapshot;
}

// Changes only the polling pace and whether later requests name the live session; it sends no
// request itself. While disabled, the flag is stored but no timer starts.
void BetaQuotaMonitor::set_session_tracked(bool tracked) {
    if (tracked == _session_tracked) return;
    _session_tracked = tracked;
    if (enabled()) _apply_interval();
}

// A missing hook or one that throws counts as signed out, so callers need no error handling of
// their own.
bool BetaQuotaMonitor::_signed_in() {
    if (!_session.is_authenticated) return false;
    try {
        return _session.is_authenticated();
    } catch (...) {
        return false;
    }
}

// Returns true once a request was attempted, even if it failed on the spot, because that failure
// is delivered as a result. False means nothing was sent: disabled, signed out, another request
// outstanding, or too soon after the last one.
bool BetaQuotaMonitor::refresh(const QString& reason, double min_gap_seconds) {
    if (!enabled() || !_signed_in()) return false;
    const double now = _clock();
    // An unanswered request blocks new ones only until INFLIGHT_GIVE_UP_SECONDS have passed. The
    // next request then takes a higher number, which makes a late answer to the old one void.
    if (_inflight && now - _inflight_since < INFLIGHT_GIVE_UP_SECONDS) return false;
    if (min_gap_seconds > 0 && _last_request_at && now - *_last_request_at < min_gap_seconds) return false;
    // Session id and scope are captured now and carried by the callbacks, so the answer is judged
    // by what was asked, even if the controller or account has moved on.
    const std::optional<QString> live_session_id = _current_live_session_id();
    const AccountScope scope = _current_scope();
    const quint64 seq = ++_request_seq;
    // Must be set before the fetch: the callback may run inside it, and setting the flag
    // afterwards would mark an answered request as still outstanding.
    _inflight = true;
    _inflight_since = now;
    _last_request_at = now;
    // The id itself is not logged.
    qCDebug(lcBetaQuota).noquote() << QStringLiteral("beta quota refresh (%1) live_session=%2")
                                          .arg(reason_text(reason), bool_text(live_session_id.has_value()));
    auto ok = [this, seq, scope, live_session_id](const utils::Json& value) {
        _on_result(seq, scope, live_session_id, value, nullptr);
    };
    auto err = [this, seq, scope, live_session_id](const std::exception_ptr& error) {
        _on_result(seq, scope, live_session_id, std::nullopt, error);
    };
    try {
        _fetch_snapshot(ok, err, live_session_id);
    } catch (...) {
        // A fetch that throws takes the same path as one that reports an error, so the in-flight
        // flag is cleared and a waiting start check is settled.
        err(std::current_exception());
    }
    return true;
}

void BetaQuotaMonitor::_fetch_snapshot(JsonCallback on_success, ErrorCallback on_error,
                                       const std::optional<QString>& live_session_id) {
    if (!_session.beta_quota) throw std::runtime_error("the session offers no quota request");
    _session.beta_quota(std::move(on_success), std::move(on_error), live_session_id);
}

std::optional<BetaQuotaSnapshot> BetaQuotaMonitor::_decode_snapshot(const utils::Json& value,
                                                                    const std::optional<QString>&) {
    return BetaQuotaSnapshot::from_payload(value);
}

bool BetaQuotaMonitor::refresh_for_panel() {
    return refresh(QStringLiteral("panel"), PANEL_REFRESH_MIN_GAP_SECONDS);
}

// The callback may run before this method returns, namely when the monitor is off, the user is
// signed out or the answer comes at once. A check still waiting from an earlier call is dropped
// without its callback being run.
void BetaQuotaMonitor::check_before_start(StartCheckCallback callback) {
    cancel_start_check();
    const bool signed_in = _signed_in();
    if (!enabled() || !signed_in) {
        // Off: the start goes ahead; on and signed out: refused.
        if (callback) callback(!enabled(), std::nullopt);
        return;
    }
    // Check and timer are in place before the refresh, so an answer arriving inside that call
    // finds something to settle.
    _start_check = StartCheck{++_start_check_seq, std::move(callback)};
    _start_check_timer->start(START_CHECK_TIMEOUT_MS);
    // The result is ignored on purpose of waiting: if another request is already out, refresh()
    // sends nothing and that request's answer settles the check.
    refresh(QStringLiteral("before_start"));
    // Nothing waits (none issued, or answered already): settle now.
    if (!_inflight) _resolve_start_check();
}

void BetaQuotaMonitor::cancel_start_check() {
    _start_check.reset();
    _start_check_timer->stop();
}

// Reached from an answer, from the timeout and directly from check_before_start(). Whichever comes
// first takes the check; the others find none and return.
void BetaQuotaMonitor::_resolve_start_check() {
    if (!_start_check) return;
    const StartCheck check = std::move(*_start_check);
    // Cleared before the callback runs, so the callback can begin a new check without having it
    // wiped here.
    _start_check.reset();
    _start_check_timer->stop();
    // _on_result() clears the flag before it calls this method, so a set flag means no answer came
    // in time. The flag and request number stay as they are, so a late answer can still be
    // accepted and shown.
    if (_inflight) {
        // The limit ran out with the request outstanding: shown as not fetched.
        _snapshot.reset();
        _fetched_at.reset();
        _emit_snapshot();
    }
    const std::optional<BetaQuotaSnapshot> shown = snapshot();
    // A missing snapshot does not block the start. After a network failure, a signed-in user has
    // no snapshot and allowed is true; after a 401 or 403 _identity_rejected makes it false; with
    // a snapshot, its can_start decides.
    const bool allowed = _signed_in() && !_identity_rejected && (!shown || shown->can_start);
    if (!check.callback) return;
    try {
        check.callback(allowed, shown);
    } catch (...) {
        qCCritical(lcBetaQuota).noquote()
            << QStringLiteral("beta quota start-check callback failed: %1").arg(current_error_text());
    }
}

// Exactly one of value and error is set by the callbacks in refresh(). Unless the number is
// outdated, every outcome ends with a snapshot signal and a settled start check, including
// failures and answers for another account.
void BetaQuotaMonitor::_on_result(quint64 seq, const AccountScope& scope, const std::optional<QString>& live_session_id,
                                  const std::optional<utils::Json>& value, const std::exception_ptr& error) {
    if (seq != _request_seq) return;  // superseded; the in-flight flag is the newer request's
    _inflight = false;
    std::optional<BetaQuotaSnapshot> accepted;
    bool clear = true;
    if (scope != _current_scope()) {
        clear = false;  // another account's answer changes nothing
    } else if (error) {
        QString type_name = QStringLiteral("unknown_error");
        try {
            std::rethrow_exception(error);
        } catch (const online_service::BetaQuotaHTTPError& http) {
            // Stays set through later failures of other kinds; only an accepted snapshot or a
            // change of account clears it.
            if (http.status_code() == 401 || http.status_code() == 403) _identity_rejected = true;
            type_name = QString::fromStdString(utils::error_type_name(http));
        } catch (const std::exception& exc) {
            type_name = QString::fromStdString(utils::error_type_name(exc));
        } catch (...) {
        }
        // The kind only, never the message.
        qCInfo(lcBetaQuota).noquote() << QStringLiteral("beta quota unavailable: %1").arg(type_name);
    } else {
        const utils::Json& reply = *value;
        // The lookup is made only on an object; for other replies the end iterator stands in. A
        // superseded reply is not decoded, but it still clears the stored snapshot, as clear
        // remains true.
        const auto superseded = reply.is_object() ? reply.find("superseded") : reply.end();
        if (reply.is_object() && superseded != reply.end() && utils::json_truthy(*superseded)) {
            qCDebug(lcBetaQuota).noquote() << QStringLiteral("beta quota request superseded");
        } else {
            try {
                accepted = _decode_snapshot(reply, live_session_id);
            } catch (const std::exception& rejected) {
                qCWarning(lcBetaQuota).noquote()
                    << QStringLiteral("beta quota response rejected: %1").arg(QString::fromUtf8(rejected.what()));
            }
            if (accepted) {
                _identity_rejected = false;
                // Has to come before the assignment below, because it compares the new values with
                // the snapshot still stored.
                _log_if_changed(*accepted);
                _snapshot = std::make_unique<BetaQuotaSnapshot>(*accepted);
                _fetched_at = _clock();
                _scope = scope;
                clear = false;
            }
        }
    }
    // Failed, superseded and rejected answers drop the previous snapshot even if it was still
    // fresh.
    if (clear) {
        _snapshot.reset();
        _fetched_at.reset();
    }
    _emit_snapshot();
    _resolve_start_check();
    // Comes last, so listeners already have the new snapshot when the end is reported. The id is
    // the one the request was sent with, not the controller's current one.
    if (accepted && accepted->session) _maybe_report_end(live_session_id, *accepted);
}

void BetaQuotaMonitor::_log_if_changed(const BetaQuotaSnapshot& snapshot) {
    const Summary next = summary_of(snapshot);
    // Fields outside the summary do not trigger a line. After the snapshot was cleared, the next
    // accepted one is logged even if its values are the same as before.
    if (_snapshot && summary_of(*_snapshot) == next) return;
    qCInfo(lcBetaQuota).noquote() << QStringLiteral("beta quota: tier=%1 quota=%2 remaining=%3 level=%4 can_start=%5")
                                         .arg(next.tier ? QString::fromStdString(*next.tier) : QStringLiteral("None"))
                                         .arg(next.quota)
                                         .arg(next.remaining)
                                         .arg(QString::fromStdString(next.level), bool_text(next.can_start));
}

// For a request that named "A", a known block with id "A" or an empty id is reported once it has
// ended, while a block for "B" is ignored.
void BetaQuotaMonitor::_maybe_report_end(const std::optional<QString>& live_session_id,
                                         const BetaQuotaSnapshot& snapshot) {
    const std::optional<online_service::BetaQuotaSession>& block = snapshot.session;
    if (!live_session_id || live_session_id->isEmpty() || !block || !block->known) return;
    const QString reported = QString::fromStdString(block->live_session_id);
    // An empty id in the block stands for the show the request named.
    if (!reported.isEmpty() && reported != *live_session_id) return;
    // Only an end carried out is reported; a requested one is the cell's banner.
    if (!block->ended) return;
    // Emitted for each qualifying answer, so receivers must cope with hearing of the same end more
    // than once.
    emit sessionEndReported(*live_session_id, block->end_requested,
                            block->end_reason ? std::optional<QString>(QString::fromStdString(*block->end_reason))
                                              : std::nullopt);
}

void BetaQuotaMonitor::_forward_session_end(const QString& live_session_id, bool end_requested,
                                            const std::optional<QString>& end_reason) {
    if (!_controller || !_controller->handle_beta_quota_session_end) return;
    try {
        // The fixed true says that the session has ended, which holds because the signal is
        // emitted only for ended sessions. Exceptions stop here, so they do not travel back
        // through the signal into _on_result().
        _controller->handle_beta_quota_session_end(live_session_id, true, end_requested, end_reason);
    } catch (...) {
        // The next qualifying answer reports again.
        qCCritical(lcBetaQuota).noquote()
            << QStringLiteral("beta quota end reconciliation failed: %1").arg(current_error_text());
    }
}

// Goes through snapshot() rather than the stored value, so listeners get nullopt under the same
// conditions as direct callers.
void BetaQuotaMonitor::_emit_snapshot() { emit snapshotChanged(snapshot()); }

void BetaQuotaMonitor::_on_poll_timer() { refresh(QStringLiteral("poll")); }

// A missing controller, a missing hook and an empty state all read as "idle", so callers need not
// tell them apart.
QString BetaQuotaMonitor::_controller_state_value() const {
    QString value;
    if (_controller && _controller->state_value) value = _controller->state_value();
    return value.isEmpty() ? QStringLiteral("idle") : value;
}

// A request names a session only while the state is "live", the session is tracked and the id is
// not empty; otherwise it asks for the quota alone.
std::optional<QString> BetaQuotaMonitor::_current_live_session_id() const {
    if (!_controller || _controller_state_value() != QLatin1String("live") || !_session_tracked) return std::nullopt;
    const QString id = _controller->live_session_id ? _controller->live_session_id() : QString();
    if (id.isEmpty()) return std::nullopt;
    return id;
}

void BetaQuotaMonitor::_apply_interval() {
    // Any tracked state other than "idle" polls at the live pace, although only "live" adds a
    // session id to the request.
    const bool idle = !_controller || _controller_state_value() == QLatin1String("idle") || !_session_tracked;
    const int interval = idle ? IDLE_INTERVAL_MS : LIVE_INTERVAL_MS;
    // An unchanged interval on a running timer keeps its countdown.
    if (_poll_timer->interval() != interval || !_poll_timer->isActive()) _poll_timer->start(interval);
}

void BetaQuotaMonitor::_on_controller_state_changed(const QString& state) {
    _apply_interval();
    // Other states adjust the polling pace but do not ask at once.
    if (state == QLatin1String("live") || state == QLatin1String("idle")) refresh(QStringLiteral("state:") + state);
}

// A signal that leaves the scope unchanged is ignored. A waiting start check is kept: the new
// account's answer settles it, or the timeout does if no request can be sent.
void BetaQuotaMonitor::_on_account_changed() {
    const AccountScope current = _current_scope();
    if (current == _scope) return;
    _scope = current;
    _snapshot.reset();
    _identity_rejected = false;
    _fetched_at.reset();
    // Without this, the previous account's outstanding request would make the refresh below return
    // without asking.
    _inflight = false;
    ++_request_seq;  // the answer of any request still out is dropped
    _emit_snapshot();
    refresh(QStringLiteral("account"));
}

// A missing hook or a failed read yields the default scope, so comparing scopes never throws
// because of the session.
AccountScope BetaQuotaMonitor::_current_scope() {
    if (!_session.account_scope) return {};
    try {
        return _session.account_scope();
    } catch (...) {
        qCDebug(lcBetaQuota).noquote() << QStringLiteral("beta quota could not read account scope: %1")
                                              .arg(current_error_text());
        return {};
    }
}

}  // namespace tarvo::core::live
