#pragma once
// The console's keeper of the live-minute quota. It keeps the newest
// accepted quota answer, polls at a rate that follows the live session (5
// minutes idle, 30 seconds during a tracked show), refreshes for the live
// panel and before a new online session, and hands an end of the show that
// the metering service reports to the live session controller. Every query
// goes through the account session facade to the worker's quota lane; this
// object holds no network client and no token. Quota minutes, tier and
// warning level are the server's values, never computed here.
//
// With an empty metering base address the whole feature is off: no timer,
// no request, no blocked start. GUI thread only; nothing is locked.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/billing_state.h"
#include "app/core/online_service/beta_quota.h"

namespace tarvo::core::live {

using online_service::BetaQuotaSnapshot;

// The pre-start decision: whether the start may go ahead, and the quota it rests on.
using StartCheckCallback = std::function<void(bool allowed, const std::optional<BetaQuotaSnapshot>& snapshot)>;

// What the monitor uses of the live session controller; the console wires
// the controller's members in. A missing member leaves its use out.
struct QuotaControllerPort {
    // The state's value: "idle", "connecting", "live" or "ending".
    std::function<QString()> state_value;
    // The running show's live session id (empty when none).
    std::function<QString()> live_session_id;
    // Connects the controller's stateChanged to the handler (which takes the
    // new state's value) for the life of `context`.
    std::function<void(QObject* context, std::function<void(const QString& state)> handler)> connect_state_changed;
    // Acts once per show on a server-reported end; may throw.
    std::function<void(const QString& live_session_id, bool ended, bool end_requested,
                       const std::optional<QString>& end_reason)>
        handle_beta_quota_session_end;
};

class BetaQuotaMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr int IDLE_INTERVAL_MS = 300000;
    static constexpr int LIVE_INTERVAL_MS = 30000;
    static constexpr double STALE_AFTER_SECONDS = 900;  // an older answer is shown as not fetched
    static constexpr int START_CHECK_TIMEOUT_MS = 6000;
    static constexpr double PANEL_REFRESH_MIN_GAP_SECONDS = 10.0;
    // An unanswered request older than this no longer holds back a new one.
    static constexpr double INFLIGHT_GIVE_UP_SECONDS = 30.0;

    struct Options {
        AccountSessionPort session;
        std::optional<QuotaControllerPort> controller;
        // An explicit metering address; none takes the configured one.
        std::optional<QString> base_url;
        SecondsClock clock;  // default: the process's monotonic clock
        QObject* parent = nullptr;
    };
    explicit BetaQuotaMonitor(Options options);
    ~BetaQuotaMonitor() override;

    bool enabled() const { return !_base_url.isEmpty(); }
    // The kept answer when it may be shown: none while off, before an
    // answer, for another account scope or once older than 900 s.
    std::optional<BetaQuotaSnapshot> snapshot();
    // An untracked show is polled like idle and never reports an end.
    void set_session_tracked(bool tracked);
    int poll_interval_ms() const { return enabled() ? _poll_timer->interval() : 0; }
    bool polling() const { return _poll_timer->isActive(); }
    // Issues one quota request unless a gate holds it back; true when issued.
    bool refresh(const QString& reason = QString(), double min_gap_seconds = 0.0);

    bool refresh_for_panel();
    // Refreshes once and calls back exactly once (unless cancelled or
    // replaced) with the decision from can_start alone, within 6 seconds.
    void check_before_start(StartCheckCallback callback);
    // Drops a pending check without calling it; a request in flight stays.
    void cancel_start_check();
    bool start_check_pending() const { return _start_check.has_value(); }

signals:
    void snapshotChanged(const std::optional<tarvo::core::online_service::BetaQuotaSnapshot>& snapshot);
    void sessionEndReported(const QString& live_session_id, bool end_requested,
                            const std::optional<QString>& end_reason);

private slots:
    void _on_account_changed();

private:
    struct StartCheck {
        quint64 seq = 0;
        StartCheckCallback callback;
    };

    void _fetch_snapshot(JsonCallback on_success, ErrorCallback on_error, const std::optional<QString>& live_session_id);
    std::optional<BetaQuotaSnapshot> _decode_snapshot(const utils::Json& value,
                                                      const std::optional<QString>& live_session_id);
    void _resolve_start_check();
    void _on_result(quint64 seq, const AccountScope& scope, const std::optional<QString>& live_session_id,
                    const std::optional<utils::Json>& value, const std::exception_ptr& error);
    void _log_if_changed(const BetaQuotaSnapshot& snapshot);
    void _maybe_report_end(const std::optional<QString>& live_session_id, const BetaQuotaSnapshot& snapshot);
    void _forward_session_end(const QString& live_session_id, bool end_requested,
                              const std::optional<QString>& end_reason);
    void _emit_snapshot();
    void _on_poll_timer();
    QString _controller_state_value() const;
    std::optional<QString> _current_live_session_id() const;
    void _apply_interval();
    void _on_controller_state_changed(const QString& state);
    AccountScope _current_scope();
    bool _signed_in();

    AccountSessionPort _session;
    std::optional<QuotaControllerPort> _controller;
    QString _base_url;
    SecondsClock _clock;
    std::unique_ptr<BetaQuotaSnapshot> _snapshot;  // the kept answer
    bool _identity_rejected = false;
    std::optional<double> _fetched_at;
    AccountScope _scope;
    quint64 _request_seq = 0;
    bool _inflight = false;
    double _inflight_since = 0.0;
    std::optional<double> _last_request_at;
    std::optional<StartCheck> _start_check;
    quint64 _start_check_seq = 0;
    bool _session_tracked = true;
    QTimer* _poll_timer = nullptr;
    QTimer* _start_check_timer = nullptr;
};

}  // namespace tarvo::core::live
