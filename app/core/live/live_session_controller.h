#pragma once
// The headless engine that takes a performance online and keeps it there:
// it ensures the audience channel, starts the live subtitle session through
// the account session facade with silent background retries, turns every
// local cue switch or blackout into a revisioned display state pushed with
// latest-wins coalescing, repairs stale revisions, lost sessions and worker
// crashes, opens and closes the audience ticket session, and ends on request
// or at exit. It only listens to the cue player and never drives it; every
// outcome becomes a signal, a status line or a log line. GUI thread only.
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/models/models.h"
#include "app/utils/json_bridge.h"

class QTimer;

namespace tarvo::core {
struct Rejection;
}  // namespace tarvo::core

namespace tarvo::core::live {

// State of the live subtitle session.
enum class LiveSessionState { IDLE, CONNECTING, LIVE, ENDING };
// State of the audience ticket session, independent of the live session.
enum class TocSessionState { IDLE, OPENING, OPEN, CLOSING };

// The text value of a state ("idle", "connecting", ...), as log lines show it.
QString state_value(LiveSessionState state);
QString state_value(TocSessionState state);

// Script identity and languages of a live start; built by the console from
// the open script. Immutable: every field is fixed at construction.
class LiveScriptInfo {
public:
    LiveScriptInfo(QString script_id, QString title, QStringList available_languages = {},
                   std::optional<QString> default_language = std::nullopt,
                   std::optional<QString> script_fingerprint = std::nullopt)
        : _script_id(std::move(script_id)),
          _title(std::move(title)),
          _available_languages(std::move(available_languages)),
          _default_language(std::move(default_language)),
          _script_fingerprint(std::move(script_fingerprint)) {}

    const QString& script_id() const { return _script_id; }
    const QString& title() const { return _title; }
    const QStringList& available_languages() const { return _available_languages; }
    const std::optional<QString>& default_language() const { return _default_language; }
    const std::optional<QString>& script_fingerprint() const { return _script_fingerprint; }

private:
    QString _script_id;
    QString _title;
    QStringList _available_languages;
    std::optional<QString> _default_language;
    std::optional<QString> _script_fingerprint;
};

// The account scope under which entries, channel requests and start
// failures are judged: (origin, user identifier, account epoch).
using AccountScope = core::AccountScope;

// The user text of a server rejection of a start.
QString rejection_text(const Rejection& rejection);

// Named arguments of the controller's operations (callers name each field).
using ErrorCallback = std::function<void(std::exception_ptr)>;
struct ControllerOptions {
    UserSession* session = nullptr;  // null: the process-wide facade
    std::optional<QString> live_base_url{};
    QObject* parent = nullptr;
};
struct EnsureChannelArgs {
    std::function<void(const QString& entry_code, const QString& entry_url)> on_ready{};
    ErrorCallback on_error{};
};
struct CloseTicketingArgs {
    QString reason = QStringLiteral("operator_closed");
};
struct StartPerformanceArgs {
    bool remote_subtitle{};
    bool ticket_claim{};
    QString ticket_conflict_policy = QStringLiteral("reuse_active");
};
struct StartArgs {
    QString session_type = QStringLiteral("production");
    QString ticket_claim_mode = QStringLiteral("none");
    QString ticket_conflict_policy = QStringLiteral("reuse_active");
};
struct EndArgs {
    QString reason = QStringLiteral("operator_ended");
};
struct BetaQuotaEndArgs {
    bool ended{};
    bool end_requested = false;
    std::optional<QString> end_reason{};
};
struct FailStartArgs {
    bool retry{};
};
struct AttemptCheck {
    std::optional<LiveSessionState> state{};
};
struct QueueArgs {
    QString cue_id{};
    long long cue_index = 0;
    utils::Json display_texts = utils::Json::object();
    std::optional<QString> text_color{};
    std::optional<utils::Json> resolved_state{};
};
struct FinishTicketEndArgs {
    bool success{};
};
struct StopStartArgs {
    bool cancel_remote = true;
};
struct StartOptionsArgs {
    std::optional<QString> session_type{};
    std::optional<QString> ticket_claim_mode{};
};
struct FinishBetaQuotaEndArgs {
    QString disposition{};
    utils::Json observation{};  // null when absent
    std::optional<QString> settle_handle{};
    bool billing = false;
};
struct SettleArgs {
    QString reason{};  // empty: the beta quota end reason
};

class LiveSessionController : public QObject {
    Q_OBJECT
public:
    // Errors reach the controller as the facade delivers them; they are told
    // apart by kind.
    using Error = std::exception_ptr;
    using SessionInfo = std::optional<online_service::OnlineLiveSessionInfo>;
    using ScriptInfoProvider = std::function<std::optional<LiveScriptInfo>()>;
    using DisplayConfigProvider = std::function<std::optional<utils::Json>()>;
    using CueColorProvider = std::function<std::optional<QString>(const models::CuePtr&)>;
    using StartGate = std::function<std::optional<QString>()>;

    // A live backend error whose code is in this set means that the account
    // may not use live subtitles.
    static const std::set<QString>& account_not_enabled_codes();

    using Options = ControllerOptions;
    explicit LiveSessionController(ControllerOptions options = {});
    ~LiveSessionController() override;

    // Public fields: the console reads the disposition before a start.
    QString control_disposition = QStringLiteral("NONE");
    utils::Json control_observation;  // null when absent
    bool remote_cleanup_pending = false;

    // ---- queries ----
    LiveSessionState state() const { return _state; }
    bool is_live() const { return _state == LiveSessionState::LIVE; }
    TocSessionState toc_state() const { return _toc_state; }
    bool is_toc_open() const { return _toc_state == TocSessionState::OPEN; }
    bool is_active() const;
    bool is_busy() const;
    // Both re-check the account scope first (may emit entryReady).
    QString entry_code();
    QString entry_url();
    SessionInfo session_info() const { return _session_info; }
    long long revision() const { return _revision; }
    // The base address handed to every live start.
    const QString& live_base_url() const { return _live_base_url; }

    // ---- settings and injections ----
    void set_script_info_provider(ScriptInfoProvider provider);
    void set_display_config_provider(DisplayConfigProvider provider);
    void set_cue_color_provider(CueColorProvider provider);
    void set_start_gate(StartGate gate);
    std::optional<QString> start_refusal();
    void set_live_base_url(const QString& base_url);
    // Listens to the player's cueChanged; never calls into the player.
    void attach_player(QObject* player);
    void detach_player();

    // ---- operations ----
    void ensure_channel(EnsureChannelArgs args = {});
    void close_active_ticketing(CloseTicketingArgs args = {});
    void start_performance(StartPerformanceArgs args);
    void start(StartArgs args = {});
    void set_blackout(bool enabled);
    void end_live_subtitle(EndArgs args = {});
    void end_ticketing(EndArgs args = {});
    void end(EndArgs args = {});
    // At exit: hands the end of the live session to the worker, waits for nothing.
    void shutdown_blocking();
    void handle_beta_quota_session_end(const QString& live_session_id, BetaQuotaEndArgs args);

signals:
    void stateChanged(tarvo::core::live::LiveSessionState state);
    void tocStateChanged(tarvo::core::live::TocSessionState state);
    void activityChanged();
    void entryReady(const QString& entry_code, const QString& entry_url);
    void sessionStarted(const tarvo::core::online_service::OnlineLiveSessionInfo& info);
    void sessionEnded();
    void liveStatusChanged(const QString& text, const QString& level);
    void tocStatusChanged(const QString& text, const QString& level);
    void lastCueReached();
    void errorOccurred(const QString& text);
    void log(const QString& text);
    void billingStopped();
    void startRejected(const tarvo::core::Rejection& rejection);
    void betaQuotaExhausted();

private Q_SLOTS:
    void _on_player_cue_signal(tarvo::models::CuePtr cue);

private:
    friend class LiveSessionControllerProbe;  // tests read private state

    // Construction, settings and queries.
    bool _blocks_account_change() const;
    std::optional<QString> _resolve_cue_color(const models::CuePtr& cue);
    void _bind_session_signals();

    // Account scope, entry scope and script snapshot.
    std::optional<LiveScriptInfo> _resolve_script_info();
    AccountScope _current_account_scope();
    AccountScope _refresh_entry_scope();
    void _on_account_changed();
    utils::Json _script_snapshot();

    // Audience channel.
    void _apply_live_channel_payload(const utils::Json& payload);

    // Live start.
    static QString _normalize_conflict_policy(const QString& policy);
    void _retry_pending_start();
    void _begin_start_attempt();
    void _fail_start(const QString& message, FailStartArgs args);
    int _start_retry_delay_ms(long long attempt);
    long long _advance_live_attempt();
    bool _is_current_live_attempt(long long attempt_epoch, AttemptCheck check = {}) const;
    void _cleanup_obsolete_start(const online_service::OnlineLiveSessionInfo& result);
    void _request_live_token_then_start(long long attempt_epoch);
    // The two continuations of one start request.
    void _on_start_accepted(long long attempt_epoch, const online_service::OnlineLiveSessionInfo& info,
                            const utils::Json& snapshot, const QString& sent_ticket_mode);
    void _on_start_failed(long long attempt_epoch, const AccountScope& request_scope, const Error& exc);

    // Server rejections and control dispositions.
    bool _accept_server_rejection(const Error& exc);
    bool _accept_control_disposition(const Error& exc);
    static bool _is_account_not_enabled(const Error& exc);

    // Display state publishing.
    void _on_player_cue_changed(const models::CuePtr& cue);
    void _queue_display_state(QueueArgs args);
    utils::Json _materialize_producer(const QString& cue_id, long long cue_index, const utils::Json& display_texts,
                                      const std::optional<QString>& text_color = std::nullopt,
                                      const std::optional<utils::Json>& resolved_state = std::nullopt);
    void _flush_latest_pending_state();
    long long _allocate_revision();
    bool _is_current_push(const utils::Json& pending) const;

    // Blackout.
    void _push_blackout_state();

    // Push recovery and online-service failures.
    bool _handle_stale_revision(const Error& exc, const utils::Json& pending);
    bool _handle_session_expired(const Error& exc, const utils::Json& pending);
    void _reconcile_original_control();
    void _on_online_service_failed(const QString& reason);
    void _on_online_availability_changed(bool available);
    void _schedule_immediate_start_retry();

    // Audience ticket session.
    void _open_toc_session_after_live_start(const online_service::OnlineLiveSessionInfo& result,
                                            const utils::Json& snapshot);
    void _open_toc_only(const utils::Json& snapshot);
    void _retry_pending_toc_open();
    void _on_toc_open_success(const utils::Json& payload);
    void _on_toc_open_error(const Error& exc);
    void _clear_toc_open_retry_state();
    void _begin_ticket_close();
    void _finish_ticket_end(FinishTicketEndArgs args);

    // Ending live sessions.
    void _send_live_end(const QString& handle, const QString& reason, const QString& label,
                        std::function<void(const std::optional<utils::Json>&)> done);
    void _reset_live_runtime_after_end();
    // The server ended or took over the session: record its verdict, invalidate
    // the attempt, drop the session and its pending pushes, stop the retries.
    void _drop_session_on_server_verdict(const QString& disposition, const utils::Json& observation);
    void _begin_toc_close_for_end();
    void _finish_end_if_ready();

    // Remote end tracking and shutdown.
    bool _stop_original_start(StopStartArgs args = {});
    void _report_remote_end(const std::optional<utils::Json>& result);
    void _on_remote_end_status(const QString& intent_id, bool completed);

    // Shared small operations.
    utils::Json _display_texts_from_cue(const models::CuePtr& cue);
    void _push_current_player_cue();
    void _set_state(LiveSessionState state);
    void _set_toc_state(TocSessionState state);
    void _stop_all_timers();
    void _emit_log(const QString& message);
    void _emit_error(const QString& message);
    static std::pair<QString, QString> _normalize_start_options(StartOptionsArgs args);
    static long long _coerce_int(const utils::Json& value, long long default_value = 0);
    static QString _format_error(const Error& exc);
    // Hands a request to the online process: no process, or an error while
    // handing it over, is that request's failure.
    template <typename OnError, typename Send>
    void _send_request(const OnError& on_error, Send&& send) {
        if (!_session) {
            on_error(std::make_exception_ptr(std::runtime_error("Online Service unavailable")));
            return;
        }
        try {
            send(*_session);
        } catch (...) {
            on_error(std::current_exception());
        }
    }

    // Metering-driven end.
    std::optional<QString> _beta_quota_end_reason(const utils::Json& payload);
    void _finish_beta_quota_end(FinishBetaQuotaEndArgs args);
    void _settle_beta_quota_ended_intent(const std::optional<utils::Json>& intent, const QString& handle,
                                         SettleArgs args = {});

    // ---- fields, in construction order ----
    QPointer<UserSession> _session;
    QString _live_base_url;
    LiveSessionState _state = LiveSessionState::IDLE;
    TocSessionState _toc_state = TocSessionState::IDLE;
    SessionInfo _session_info;
    QString _toc_session_id;
    long long _revision = 0;
    long long _next_revision = 1;
    long long _live_attempt_epoch = 0;
    std::optional<utils::Json> _start_intent;
    bool _recovering_control = false;
    std::optional<utils::Json> _producer_state;
    std::optional<utils::Json> _producer_context;
    QString _producer_mode = QStringLiteral("legacy");
    // (start intent id or absent, live session id)
    std::optional<std::pair<std::optional<QString>, QString>> _producer_binding;
    QStringList _producer_languages;
    bool _blackout_active = false;
    std::optional<utils::Json> _last_unmasked_display;
    QString _entry_code;
    QString _entry_url;
    AccountScope _entry_scope;
    long long _ensure_generation = 0;
    ScriptInfoProvider _script_info_provider;
    DisplayConfigProvider _display_config_provider;
    CueColorProvider _cue_color_provider;
    StartGate _start_gate;
    QString _last_session_type = QStringLiteral("production");
    QString _last_ticket_claim_mode = QStringLiteral("none");
    QString _last_ticket_conflict_policy = QStringLiteral("reuse_active");
    QPointer<QObject> _player;
    QMetaObject::Connection _player_connection;
    bool _last_cue_announced = false;
    bool _cloud_push_inflight = false;
    std::optional<utils::Json> _latest_pending_state;
    std::optional<utils::Json> _resume_pending_after_restart;
    QTimer* _retry_timer = nullptr;
    std::optional<utils::Json> _toc_open_pending;
    bool _toc_open_inflight = false;
    int _toc_open_retry_attempt = 0;
    int _toc_open_max_attempts = 6;
    QTimer* _toc_open_retry_timer = nullptr;
    bool _end_live_done = false;
    bool _end_toc_done = false;
    bool _end_toc_close_inflight = false;
    QString _end_entry_code;
    QString _end_reason = QStringLiteral("operator_ended");
    bool _end_in_progress = false;
    bool _live_end_in_progress = false;
    bool _ticket_end_in_progress = false;
    QString _ticket_end_entry_code;
    QString _ticket_end_reason = QStringLiteral("operator_ended");
    long long _start_retry_attempt = 0;
    bool _start_attempt_inflight = false;
    bool _auto_reconnect_enabled = false;
    double _start_retry_jitter_pct = 0.15;
    QTimer* _start_retry_timer = nullptr;
    std::set<QString> _beta_quota_reconciled;
    // {"intent_id", "end_reason"} remembered for a metered end; null when absent
    utils::Json _beta_quota_end_hint;
    std::set<QString> _pending_end_intents;
};

}  // namespace tarvo::core::live

Q_DECLARE_METATYPE(tarvo::core::live::LiveSessionState)
Q_DECLARE_METATYPE(tarvo::core::live::TocSessionState)
