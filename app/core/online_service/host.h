#pragma once
// The console-side supervisor of the online-service worker: "Own and
// supervise exactly one spawned network-service process." It starts the
// worker program, watches its start-up and heartbeat, isolates it on any
// failure, restarts it with growing delays, carries every online operation to
// it and its answer back, and shuts it down in bounded time.
//
// Everything runs on the GUI thread that created the host: `submit`, the
// 20 ms poll, the restart timers and every callback. No call waits for the
// worker.
#include <QObject>
#include <QString>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "app/comm/userbackend/frontend_config.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/ipc_queue.h"
#include "app/core/online_service/protocol.h"
#include "app/utils/ordered_map.h"

namespace tarvo::core::online_service {

inline constexpr int MAX_PENDING_OPERATIONS = 256;
inline constexpr int MAX_WAITING_FOR_READY = 128;
// A starting worker silent this long is isolated; one "still starting" line
// is logged once a start-up is this old.
inline constexpr double STARTUP_TIMEOUT_SECONDS = 30.0;
// Hard limit of one start-up, however much progress it reports.
inline constexpr double STARTUP_MAX_SECONDS = 600.0;
inline constexpr double HEARTBEAT_TIMEOUT_SECONDS = 8.0;
// Consecutive failed starts after which no automatic restart is scheduled.
inline constexpr int MAX_FAILED_STARTS = 3;
inline constexpr int POLL_INTERVAL_MS = 20;
inline constexpr int COMMAND_QUEUE_CAPACITY = 128;
inline constexpr int RESULT_QUEUE_CAPACITY = 256;
inline constexpr int MAX_ENVELOPES_PER_POLL = 128;
inline constexpr double DEFAULT_OPERATION_TIMEOUT_SECONDS = 20.0;
inline constexpr double DEFAULT_SHUTDOWN_GRACE_SECONDS = 0.15;
inline constexpr double MAX_SHUTDOWN_GRACE_SECONDS = 0.25;
inline constexpr double TERMINATE_WAIT_SECONDS = 0.1;
inline constexpr const char* WORKER_PROGRAM_STEM = "TarvoOnlineService";
inline constexpr const char* WORKER_PROCESS_NAME = "Tarvo Online Service";
inline constexpr const char* LOCAL_SUBTITLES_CONTINUE = "；本地字幕仍可继续使用。";

// Default time-out of an action in seconds, or none (then 20 s).
std::optional<double> _default_timeout(const std::string& action);

// The configuration handed to each worker start: the field mapping of the
// console's FrontendConfig as it stands at that moment. `wechat_app_secret`
// is removed from it before it leaves the console.
using ConfigSource = std::function<Json()>;
// The field mapping of a shared record as it stands at each start.
ConfigSource frontend_config_source(std::shared_ptr<const comm::userbackend::FrontendConfig> config);

// The environment a worker is started with: the NULL-ended NAME=value list
// `environment` without the console's secrets (the configuration's secret
// variables and the crash-report webhooks), which the worker never uses.
std::vector<std::string> worker_environment(const char* const* environment);

// Which program runs the worker. Empty: TarvoOnlineService beside the
// running console program.
struct WorkerTarget {
    QString program;
};

class OnlineServiceHost : public QObject {
    Q_OBJECT
public:
    using OkCallback = std::function<void(const Json& value)>;
    using ErrCallback = std::function<void(std::exception_ptr error)>;

    explicit OnlineServiceHost(ConfigSource config, QObject* parent = nullptr, bool autostart = true,
                               WorkerTarget worker_target = {});
    ~OnlineServiceHost() override;

    long long generation() const { return _generation; }
    bool is_available() const { return _available && _ready; }

    // Starts a worker unless one is alive or shutdown has begun; a launch
    // failure becomes a failed start, never an exception.
    void start();
    // Best-effort bounded shutdown; no backend request runs in this process.
    void shutdown(double grace_seconds = DEFAULT_SHUTDOWN_GRACE_SECONDS);
    // Fault-injection hook: simulate an abrupt network-process crash.
    void force_terminate_for_test();

    // Queues one operation. Returns its identifier, or none when refused,
    // in which case `err` has already run once. At most one of `ok` and
    // `err` ever runs, on the GUI thread. `timeout` of none or 0 takes the
    // action's default.
    std::optional<QString> submit(const QString& action, const Json& payload, OkCallback ok, ErrCallback err,
                                  std::optional<double> timeout = std::nullopt);

    // Runs a callback; an error it raises is logged as "Online Service GUI
    // callback failed" and swallowed.
    template <typename Callback, typename Value>
    static void _safe_callback(const Callback& callback, Value&& value) {
        try {
            if (callback) callback(std::forward<Value>(value));
        } catch (const std::exception& e) {
            _log_callback_failure(e.what());
        } catch (...) {
            _log_callback_failure("unknown failure");
        }
    }

    Json _config_payload() const;
    // Test support: the process id of the current worker, or 0.
    pid_t worker_pid_for_tests() const { return _pid; }
    int pending_count_for_tests() const { return static_cast<int>(_pending.size()); }
    // Test support: replaces the monotonic clock (seconds).
    void set_monotonic_clock_for_tests(std::function<double()> clock) { _clock = std::move(clock); }
    QString startup_phase_for_tests() const { return _startup_phase; }

public slots:
    void poll_once();

signals:
    void ready(const tarvo::utils::Json& payload);
    void availabilityChanged(bool available);
    void processFailed(const QString& reason);

private:
    struct Pending {
        long long generation = 0;
        double deadline = 0.0;  // monotonic seconds; infinity while waiting
        OkCallback ok;
        ErrCallback err;
        std::string action;
        std::optional<double> duration;  // only while waiting
        std::optional<Json> envelope;    // only while waiting
    };
    using PendingPtr = std::shared_ptr<Pending>;

    void _check_startup(double now);
    void _set_available(bool available);
    void _handle_failure(const QString& reason, bool start_failed = false);
    void _restart_if_needed();
    void _terminate_process();
    void _dispose_process();
    void _dispatch_envelope(const Json& envelope);
    void _send_waiting_operations();
    void _fail_all(const QString& message);
    bool _process_alive();
    std::optional<int> _exit_code();
    void _launch(const Json& config_payload);
    double _now() const;
    bool _wait_for_exit(double seconds);
    void _reap_abandoned();
    static void _log_callback_failure(const char* what);

    ConfigSource _config;
    WorkerTarget _worker_target;
    pid_t _pid = 0;  // the current worker; 0 when none
    std::optional<int> _exit_status;
    std::unique_ptr<IpcQueueSender> _command_queue;
    std::unique_ptr<IpcQueueReceiver> _result_queue;
    int _parent_pipe_write = -1;  // held for the worker's life; its end tells the worker we are gone
    long long _generation = 0;
    bool _available = false;
    bool _ready = false;
    bool _stopping = false;
    utils::OrderedMap<std::string, PendingPtr> _pending;
    double _started_at = 0.0;
    double _last_heartbeat = 0.0;
    QString _startup_phase;
    bool _slow_start_logged = false;
    int _restart_attempt = 0;
    int _failed_starts = 0;
    QTimer* _poll_timer = nullptr;
    std::function<double()> _clock;
    std::vector<pid_t> _abandoned;  // terminated workers that outlived the wait, reaped later
};

}  // namespace tarvo::core::online_service
