/*
 * Keeps one child process running and routes operations to it over a pair of socket queues.
 * start() opens a new generation and spawns the worker. From then on the poll timer drives
 * everything else: each tick looks for an exit, hands result envelopes to their callbacks, expires
 * overdue operations and checks start-up or heartbeat. Operations live in _pending from submit()
 * until an answer, a time-out or a failure removes them, and those submitted before the worker is
 * ready are held there and sent when it reports ready. Trouble found on the way ends in
 * _handle_failure(), which empties _pending, stops the worker and normally schedules a restart.
 */
#include "app/core/online_service/host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "app/core/online_service/worker.h"
#include "app/utils/packaged_runtime.h"
#include "app/utils/webhook_report.h"

extern char** environ;

namespace tarvo::core::online_service {

Q_LOGGING_CATEGORY(lcHost, "app.core.online_service.host")

namespace {

// No clock value reaches this, so the time-out checks in poll_once() pass over operations still
// waiting for the worker. Start-up has its own limits in _check_startup().
constexpr double INFINITE_DEADLINE = std::numeric_limits<double>::infinity();
constexpr int RESTART_DELAYS_MS[] = {1000, 2000, 5000};

// Wall time is used only for the deadline written into a command, which another process reads.
// Deadlines kept in this process use _now() instead.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::exception_ptr unavailable(const QString& message) {
    return std::make_exception_ptr(OnlineServiceUnavailable(message.toStdString()));
}

QString u8(const char* text) { return QString::fromUtf8(text); }

// For these actions a time-out fails just the one operation. For the others poll_once() treats a
// time-out as a sign of a stuck worker and restarts it.
bool is_soft_timeout_action(const std::string& action) {
    return QUOTA_ACTIONS().count(action) || BILLING_ACTIONS().count(action) || CAPTURE_ACTIONS().count(action);
}

// A copy of `fd` at or above `floor`, close-on-exec.
int lift_fd(int fd, int floor) {
    const int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, floor);
    if (lifted < 0) throw std::runtime_error(std::string("cannot prepare a worker handle: ") + std::strerror(errno));
    return lifted;
}

}  // namespace

std::optional<double> _default_timeout(const std::string& action) {
    if (action == "login_with_wechat") return 195.0;
    if (action == "cancel_wechat_login") return 5.0;
    if (action == "live_push") return 7.0;
    if (action == "live_start") return 45.0;
    if (action == "live_end") return 15.0;
    if (action == CAPTURE_UPLOAD_ACTION) return 120.0;
    return std::nullopt;
}

// The returned function shares ownership of the record and calls to_fields() anew on each use, so
// a changed record takes effect at the next launch. A null record gives an empty object.
ConfigSource frontend_config_source(std::shared_ptr<const comm::userbackend::FrontendConfig> config) {
    return [config]() { return config ? config->to_fields() : Json::object(); };
}

OnlineServiceHost::OnlineServiceHost(ConfigSource config, QObject* parent, bool autostart, WorkerTarget worker_target)
    : QObject(parent), _config(std::move(config)), _worker_target(std::move(worker_target)) {
    // The timer runs even without autostart, because submit() can launch a worker later and only
    // the poll notices its answers or its death.
    _poll_timer = new QTimer(this);
    _poll_timer->setInterval(POLL_INTERVAL_MS);
    connect(_poll_timer, &QTimer::timeout, this, &OnlineServiceHost::poll_once);
    _poll_timer->start();
    if (autostart) start();
}

// Setting _stopping first turns start() and _handle_failure() into no-ops. Callbacks still pending
// are not run here; shutdown() is the call that answers them.
OnlineServiceHost::~OnlineServiceHost() {
    // The worker never outlives the console's orderly exit.
    _stopping = true;
    _terminate_process();
    _reap_abandoned();
}

// The steady clock keeps heartbeat and deadline checks unaffected when the system time is changed.
double OnlineServiceHost::_now() const {
    if (_clock) return _clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void OnlineServiceHost::_log_callback_failure(const char* what) {
    qCCritical(lcHost).noquote() << "Online Service GUI callback failed" << QString::fromUtf8(what);
}

Json OnlineServiceHost::_config_payload() const {
    Json payload = _config ? _config() : Json::object();
    // Erasing by key raises an error on a JSON value that is not an object, so other values are
    // replaced first. The secrets have to go because the result travels in the worker's start
    // arguments.
    if (!payload.is_object()) payload = Json::object();
    for (const std::string& name : comm::userbackend::FrontendConfig::secret_field_names()) payload.erase(name);
    return payload;
}

// ---- the process ----

std::vector<std::string> worker_environment(const char* const* environment) {
    std::vector<std::string> secrets = comm::userbackend::FrontendConfig::secret_environment_variables();
    for (const char* name : utils::WEBHOOK_ENVIRONMENT_VARIABLES) secrets.emplace_back(name);
    std::vector<std::string> kept;
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string text(*entry);
        // The name ends at the first '=', so "A=b=c" gives "A". An entry without '=' counts as a
        // name in full. Names are compared whole, so a variable that merely begins like a secret
        // one is kept.
        const std::string name = text.substr(0, text.find('='));
        if (std::find(secrets.begin(), secrets.end(), name) == secrets.end()) kept.push_back(text);
    }
    return kept;
}

// None means either no worker or one still running. waitpid() yields an exit status once only, so
// the first answer is cached until the worker is disposed of. Normal exits give their code and
// signals a negative number: an end by SIGTERM, signal 15, gives -15. If the child can no longer
// be waited for, -1 stands in, so it does not count as alive for ever.
std::optional<int> OnlineServiceHost::_exit_code() {
    if (_pid <= 0) return std::nullopt;
    if (_exit_status) return _exit_status;
    int status = 0;
    const pid_t done = ::waitpid(_pid, &status, WNOHANG);
    if (done == _pid) {
        if (WIFEXITED(status)) _exit_status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) _exit_status = -WTERMSIG(status);
        else _exit_status = -1;
    } else if (done < 0 && errno == ECHILD) {
        _exit_status = -1;
    }
    return _exit_status;
}

// Not a plain read: asking may reap the child and fix its exit status.
bool OnlineServiceHost::_process_alive() { return _pid > 0 && !_exit_code(); }

// Blocks the calling thread, checking every 2 ms, so callers must pass short times. Zero or a
// negative time still checks once. It reads the real steady clock and not _now(), so a test clock
// that stands still cannot keep the loop going.
bool OnlineServiceHost::_wait_for_exit(double seconds) {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<long long>(std::max(0.0, seconds) * 1e6));
    for (;;) {
        if (!_process_alive()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void OnlineServiceHost::_reap_abandoned() {
    for (auto it = _abandoned.begin(); it != _abandoned.end();) {
        int status = 0;
        const pid_t done = ::waitpid(*it, &status, WNOHANG);
        // A result of 0 means the process still runs and stays listed. Its own id means it has
        // just been reaped, and an error is taken to mean there is nothing left to wait for.
        it = done == 0 ? it + 1 : _abandoned.erase(it);
    }
}

// Throws on failure and may leave the queues and the pipe half set up. start() catches that and
// goes through _handle_failure(), whose _dispose_process() releases them.
void OnlineServiceHost::_launch(const Json& config_payload) {
    int command_pair[2];
    int result_pair[2];
    make_socket_pair(command_pair);
    try {
        make_socket_pair(result_pair);
    } catch (...) {
        ::close(command_pair[0]);
        ::close(command_pair[1]);
        throw;
    }
    _command_queue = std::make_unique<IpcQueueSender>(command_pair[0], COMMAND_QUEUE_CAPACITY);
    _result_queue = std::make_unique<IpcQueueReceiver>(result_pair[0]);
    // The child's ends are closed here whatever happens below.
    struct ChildEnds {
        int fds[3] = {-1, -1, -1};
        ~ChildEnds() {
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
        }
    } child;
    // The console must not keep these ends after the spawn. While it held the worker's result end,
    // reading that queue would not report end of file when the worker dies.
    child.fds[0] = command_pair[1];
    child.fds[1] = result_pair[1];

    int parent_pipe[2];
    // Close-on-exec matters for the write end: a copy inherited by some other child would hold the
    // pipe open after the console has gone, and the worker would not see it end.
    if (::pipe2(parent_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot create the parent pipe: ") + std::strerror(errno));
    child.fds[2] = parent_pipe[0];
    _parent_pipe_write = parent_pipe[1];

    QString program = _worker_target.program;
    if (program.isEmpty()) {
        program = QDir(utils::program_dir()).filePath(utils::executable_name(QString::fromLatin1(WORKER_PROGRAM_STEM)));
        const QFileInfo info(program);
        if (!info.exists() || !info.isFile())
            throw std::runtime_error("Qt-free Online Service executable is missing: " + program.toStdString());
        if (utils::is_packaged()) {
            const QString console = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                                  : QDir(utils::program_dir()).filePath(
                                                                        utils::executable_name(QStringLiteral("Tarvo")));
            // Changes the console's own environment, so it must come before worker_environment()
            // copies that environment for the child.
            qputenv(utils::GUI_EXECUTABLE_ENV, console.toUtf8());
        }
    }

    // Lifted copies, so the fixed numbers 3, 4 and 5 in the child never
    // collide with a source descriptor; the copies close at exec.
    const int lifted[3] = {lift_fd(child.fds[0], 64), lift_fd(child.fds[1], 64), lift_fd(child.fds[2], 64)};
    struct Lifted {
        const int* fds;
        ~Lifted() {
            for (int i = 0; i < 3; ++i) ::close(fds[i]);
        }
    } lifted_guard{lifted};

    const std::vector<std::string> args = worker_start_arguments(3, 4, 5, _generation, config_payload);
    const std::string path = program.toStdString();
    // argv only borrows the text held by path and args, so both must stay unchanged until
    // posix_spawn() has returned. The same holds for envp and environment below.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order must match the numbers given to worker_start_arguments(): commands on 3, results
    // on 4, the parent pipe on 5. A descriptor made by dup2 does not carry close-on-exec, so these
    // three survive the exec while their sources close.
    for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, lifted[i], 3 + i);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // File actions run in the order they were added, so this has to follow the dup2 steps: the
    // lifted sources lie at 64 or above and are closed here too. It also catches descriptors
    // opened elsewhere without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 6);
#endif
    pid_t pid = 0;
    // The console's environment without its secrets: the worker has the
    // configuration it needs, stripped the same way, in its argument.
    std::vector<std::string> environment = worker_environment(environ);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawn() returns the error number itself, so the message is built from rc and not from
    // errno.
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
    _pid = pid;
    _exit_status.reset();
}

void OnlineServiceHost::start() {
    if (_stopping) return;
    if (_process_alive()) return;
    // A worker that died may still have its queues and pipe open here; they must go before
    // _launch() fills the same members.
    _dispose_process();
    // Counts launches, including failed ones. Commands and pending entries carry this number, and
    // _dispatch_envelope() ignores envelopes that carry another.
    ++_generation;
    _ready = false;
    _started_at = _now();
    _last_heartbeat = _started_at;
    _startup_phase.clear();
    _slow_start_logged = false;
    try {
        _launch(_config_payload());
    } catch (const std::exception& e) {
        // Raised before _handle_failure(), which compares the count with its limit. Only the first
        // failure in a row gets the critical line; the reason is logged as a warning each time.
        ++_failed_starts;
        if (_failed_starts == 1) qCCritical(lcHost).noquote() << "Could not start Online Service:" << e.what();
        _handle_failure(u8("Online Service 启动失败: ") + QString::fromUtf8(e.what()), true);
    }
}

// Runs on each poll until the worker is ready and applies two limits. Silence is measured from the
// last sign of life, total age from the launch. A worker reporting a phase every 10 s passes the
// first check, gets the single "still starting" line just after 30 s, and is isolated once it has
// taken more than 600 s.
void OnlineServiceHost::_check_startup(double now) {
    const QString phase = _startup_phase.isEmpty() ? QStringLiteral("unknown") : _startup_phase;
    if (now - _last_heartbeat > STARTUP_TIMEOUT_SECONDS) {
        // Passes false and leaves _failed_starts alone, so a silent start does not use up the
        // limited number of failed starts.
        _handle_failure(u8("Online Service 启动就绪超时，已隔离并重启"), false);
        return;
    }
    if (now - _started_at > STARTUP_MAX_SECONDS) {
        ++_failed_starts;
        _handle_failure(u8("Online Service 启动 ") + QString::number(STARTUP_MAX_SECONDS, 'f', 0) +
                            u8(" 秒仍未就绪（阶段 ") + phase + u8("），已隔离"),
                        true);
        return;
    }
    if (!_slow_start_logged && now - _started_at > STARTUP_TIMEOUT_SECONDS) {
        _slow_start_logged = true;
        qCInfo(lcHost).noquote() << QStringLiteral(
                                        "Online Service still starting after %1 s (phase %2); waiting, not restarting")
                                        .arg(QString::number(now - _started_at, 'f', 0), phase);
    }
}

// Emits on a change only, so several failures in a row announce the loss of service once.
void OnlineServiceHost::_set_available(bool available) {
    if (available == _available) return;
    _available = available;
    emit availabilityChanged(available);
}

// The table is swapped out before any callback runs. A callback that submits again then adds to
// the fresh table and not to the one being walked.
void OnlineServiceHost::_fail_all(const QString& message) {
    utils::OrderedMap<std::string, PendingPtr> taken;
    std::swap(taken, _pending);
    const std::exception_ptr error = unavailable(message);
    for (const auto& [id, entry] : taken) _safe_callback(entry->err, error);
}

// The order matters. Availability drops first, so slots and callbacks that ask is_available() get
// false. The pending operations are failed next, then the worker is stopped, and the restart is
// scheduled last. start_failed has an effect only once _failed_starts has reached its limit.
void OnlineServiceHost::_handle_failure(const QString& reason, bool start_failed) {
    if (_stopping) return;
    qCWarning(lcHost).noquote() << reason;
    _ready = false;
    _set_available(false);
    emit processFailed(reason);
    _fail_all(reason + u8(LOCAL_SUBTITLES_CONTINUE));
    _terminate_process();
    // At the third failed start no timer is set and the offline line is logged. A later submit()
    // can still try a launch; if that fails as well, the count is past the limit and the line is
    // not repeated.
    if (start_failed && _failed_starts >= MAX_FAILED_STARTS) {
        if (_failed_starts == MAX_FAILED_STARTS)
            qCWarning(lcHost).noquote()
                << QStringLiteral("Online Service failed to start %1 times; staying offline").arg(_failed_starts);
        return;
    }
    ++_restart_attempt;
    // Attempt 1 waits 1000 ms, attempt 2 waits 2000 ms, and attempt 3 and later stay at index 2
    // with 5000 ms. The "ready" event sets the count back to 0.
    const int delay = RESTART_DELAYS_MS[std::min(_restart_attempt - 1, 2)];
    // With this object as the timer's context, the restart is dropped if the host is destroyed
    // during the delay.
    QTimer::singleShot(delay, this, [this] { _restart_if_needed(); });
}

void OnlineServiceHost::_restart_if_needed() {
    // The delay leaves time for submit() to have launched a worker already, or for shutdown to
    // have begun.
    if (_stopping || _process_alive()) return;
    start();
}

// A worker that ignores SIGTERM for 0.1 s goes to _abandoned and is reaped by later polls, so a
// new one can start meanwhile. Its id must be saved before _dispose_process() sets _pid to 0.
void OnlineServiceHost::_terminate_process() {
    if (_pid > 0 && _process_alive()) {
        ::kill(_pid, SIGTERM);
        if (!_wait_for_exit(TERMINATE_WAIT_SECONDS)) _abandoned.push_back(_pid);
    }
    _dispose_process();
}

// Releases the console's side only; it neither signals nor reaps, so a live worker has to be dealt
// with first. Closing the command queue joins its writer thread. Dropping _result_queue is also
// what tells a running poll_once() loop to stop reading.
void OnlineServiceHost::_dispose_process() {
    if (_command_queue) _command_queue->close();
    if (_result_queue) _result_queue->close();
    _command_queue.reset();
    _result_queue.reset();
    if (_parent_pipe_write >= 0) {
        ::close(_parent_pipe_write);
        _parent_pipe_write = -1;
    }
    _pid = 0;
    _exit_status.reset();
}

// Pending operations fail first, then the worker is asked to leave, given the grace time and
// finally terminated. The waits add up to about 0.35 s at most: 0.25 s of grace and 0.1 s after
// SIGTERM.
void OnlineServiceHost::shutdown(double grace_seconds) {
    if (_stopping) return;
    _stopping = true;
    _poll_timer->stop();
    utils::OrderedMap<std::string, PendingPtr> taken;
    std::swap(taken, _pending);
    const std::exception_ptr error = unavailable(u8("在线服务已关闭"));
    for (const auto& [id, entry] : taken) _safe_callback(entry->err, error);
    if (_process_alive() && _command_queue) {
        try {
            _command_queue->put(shutdown_envelope(_generation), 0.0);
        } catch (const IpcQueueError&) {
            // A closed or failing queue: the terminate below ends the worker.
        }
        // Infinity and NaN become 0 and the rest is held between 0 and 0.25, so a request for 5 s
        // waits 0.25 s and one for -1 does not wait.
        const double grace = std::isfinite(grace_seconds) ? grace_seconds : 0.0;
        _wait_for_exit(std::max(0.0, std::min(grace, MAX_SHUTDOWN_GRACE_SECONDS)));
    }
    _terminate_process();
    _set_available(false);
}

void OnlineServiceHost::force_terminate_for_test() {
    // Sends the signal and nothing more; the next poll finds the exit and takes the ordinary
    // failure path.
    if (_process_alive()) ::kill(_pid, SIGTERM);
}

// ---- operations ----

std::optional<QString> OnlineServiceHost::submit(const QString& action_text, const Json& payload, OkCallback ok,
                                                 ErrCallback err, std::optional<double> timeout) {
    const std::string action = action_text.toStdString();
    auto refuse = [&](std::exception_ptr error) -> std::optional<QString> {
        if (err) err(error);  // a raising err reaches our caller here
        return std::nullopt;
    };
    if (_stopping) return refuse(unavailable(u8("在线服务正在关闭；本地字幕仍可继续使用。")));
    const bool capture = CAPTURE_ACTIONS().count(action) > 0;
    // Launches a worker on demand, except for capture actions, which only use one that already
    // runs. start() does not report failure, hence the second check that follows.
    if (!_process_alive() && !capture) start();
    if (!_process_alive() || !_command_queue)
        return refuse(unavailable(u8("在线服务暂不可用；本地字幕仍可继续使用。")));
    if (_pending.size() >= static_cast<std::size_t>(MAX_PENDING_OPERATIONS))
        return refuse(unavailable(u8("在线服务待处理请求过多；请稍后重试。")));

    double seconds = DEFAULT_OPERATION_TIMEOUT_SECONDS;
    // An explicit 0 counts as no time-out given: "live_push" with 0 gets 7 s, and an action
    // without an entry of its own gets 20 s.
    if (timeout && *timeout != 0.0) seconds = *timeout;
    else if (auto fallback = _default_timeout(action)) seconds = *fallback;

    const std::string operation_id = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    Json command;
    try {
        // Null and an empty object both go out as an empty object. The wall deadline set here is
        // provisional for an operation that has to wait, since _send_waiting_operations() writes a
        // new one.
        const Json body = payload.is_null() || (payload.is_object() && payload.empty()) ? Json::object() : payload;
        command = command_envelope(operation_id, _generation, action, body, wall_seconds() + seconds);
    } catch (const std::exception& e) {
        return refuse(std::make_exception_ptr(OnlineServiceProtocolError(e.what())));
    }
    // These actions are not held for a worker that is still starting; they are refused at once.
    if (!_ready && (action == HANDOFF_ACTION || capture)) return refuse(unavailable(u8("在线服务尚未就绪。")));

    auto entry = std::make_shared<Pending>();
    entry->generation = _generation;
    entry->ok = std::move(ok);
    entry->err = std::move(err);
    entry->action = action;
    if (!_ready) {
        int waiting = 0;
        for (const auto& [id, e] : _pending)
            if (e->envelope) ++waiting;
        if (waiting >= MAX_WAITING_FOR_READY)
            return refuse(unavailable(u8("在线服务尚未就绪，等待中的请求过多；请稍后重试。")));
        // The time allowed is stored and not yet running. An operation with 20 s, submitted 25 s
        // before the worker is ready, still has its full 20 s once it is sent.
        entry->deadline = INFINITE_DEADLINE;
        entry->duration = seconds;
        entry->envelope = std::move(command);
        _pending.set(operation_id, entry);
        return QString::fromStdString(operation_id);
    }
    entry->deadline = _now() + seconds;
    _pending.set(operation_id, entry);
    QString failure;
    try {
        // Zero wait keeps the GUI thread from blocking: a queue with 128 unacknowledged commands
        // refuses at once.
        if (!_command_queue->put(command, 0.0)) failure = QStringLiteral("command queue is full");
    } catch (const IpcQueueError& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull()) {
        _pending.remove(operation_id);
        if (entry->err) entry->err(unavailable(u8("在线服务请求队列已满: ") + failure));
        return std::nullopt;
    }
    return QString::fromStdString(operation_id);
}

void OnlineServiceHost::poll_once() {
    if (_stopping) return;
    _reap_abandoned();
    // Remembered because callbacks run below may replace the worker; the liveness checks at the
    // end apply only if it is still the same one.
    const pid_t handle = _pid;
    if (handle > 0) {
        // Looked at before the queue, so a dead worker is reported with its exit code and not as a
        // read error.
        if (std::optional<int> code = _exit_code()) {
            _handle_failure(u8("Online Service 已退出（exit=") + QString::number(*code) + u8("）"));
            return;
        }
    }
    if (IpcQueueReceiver* queue = _result_queue.get()) {
        // Bounds the envelopes handled in one tick, so a flood of results cannot hold the GUI
        // thread; the rest wait for the next tick.
        for (int i = 0; i < MAX_ENVELOPES_PER_POLL; ++i) {
            std::optional<Json> envelope;
            try {
                envelope = queue->get(0.0);
            } catch (const IpcQueueError& e) {
                _handle_failure(u8("Online Service IPC 读取失败: ") + QString::fromUtf8(e.what()));
                return;
            }
            if (!envelope) break;
            _dispatch_envelope(*envelope);
            // The failure path has dropped this queue (or shutdown began):
            // the worker it came from is gone, stop reading it.
            if (_stopping || _result_queue.get() != queue) return;
        }
    }

    // Read after the envelopes are handled, so a heartbeat that had been waiting in the queue
    // counts before its age is judged.
    const double now = _now();
    std::vector<std::string> soft;
    for (const auto& [id, entry] : _pending)
        if (is_soft_timeout_action(entry->action) && entry->deadline <= now) soft.push_back(id);
    for (const std::string& id : soft) {
        // The ids were collected first because callbacks may change _pending. An earlier callback
        // may have removed this one, for instance by calling shutdown().
        std::optional<PendingPtr> entry = _pending.get(id);
        if (!entry) continue;
        _pending.remove(id);
        _safe_callback((*entry)->err, std::make_exception_ptr(OnlineServiceTimeout(
                                          (u8("在线操作超时: ") + QString::fromStdString((*entry)->action)).toStdString())));
    }
    if (_stopping) return;
    for (const auto& [id, entry] : _pending) {
        if (entry->deadline > now) continue;
        // Copies, because removal destroys the table's own entry and key. The loop returns after
        // the first such time-out, so it never walks on over a changed table.
        PendingPtr expired = entry;
        const std::string expired_id = id;
        _pending.remove(expired_id);
        _safe_callback(expired->err, std::make_exception_ptr(OnlineServiceTimeout(
                                         (u8("在线操作超时: ") + QString::fromStdString(expired->action)).toStdString())));
        // The expired operation has had its time-out error; the others now fail as unavailable.
        _handle_failure(u8("Online Service 操作超时，已隔离并重启"));
        return;
    }
    if (_stopping || handle <= 0 || handle != _pid || !_process_alive()) return;
    if (_ready && now - _last_heartbeat > HEARTBEAT_TIMEOUT_SECONDS) {
        _handle_failure(u8("Online Service 心跳超时，已隔离并重启"));
        return;
    }
    if (!_ready) _check_startup(now);
}

void OnlineServiceHost::_dispatch_envelope(const Json& envelope) {
    auto protocol = envelope.is_object() ? envelope.find("protocol") : envelope.end();
    if (!envelope.is_object() || protocol == envelope.end() || !protocol->is_number() ||
        protocol->get<double>() != PROTOCOL_VERSION) {
        _handle_failure(u8("Online Service 返回了不兼容的 IPC 协议"));
        return;
    }
    // A late envelope from an earlier worker is dropped without a failure.
    if (envelope_generation(envelope) != _generation) return;
    const std::string kind = field_text(envelope, "kind");
    if (kind == "event") {
        const std::string event = field_text(envelope, "event");
        auto payload_it = envelope.find("payload");
        const Json payload = payload_it == envelope.end() ? Json() : *payload_it;
        if (event == "heartbeat") {
            _last_heartbeat = _now();
        } else if (event == "starting") {
            // Once the worker is ready, a late "starting" is ignored and does not refresh the
            // heartbeat.
            if (_ready) return;
            _last_heartbeat = _now();
            if (payload.is_object()) {
                auto phase = payload.find("phase");
                if (phase != payload.end() && phase->is_string() && !phase->get_ref<const std::string&>().empty())
                    _startup_phase = QString::fromStdString(phase->get<std::string>());
            }
        } else if (event == "ready") {
            _last_heartbeat = _now();
            _ready = true;
            // Waiting operations go out before availability and ready() are signalled, so they
            // stand in the queue ahead of whatever the slots submit.
            _send_waiting_operations();
            _restart_attempt = 0;
            _failed_starts = 0;
            _set_available(true);
            emit ready(utils::json_truthy(payload) ? payload : Json::object());
        } else if (event == "fatal") {
            const Json detail = utils::json_truthy(payload) ? payload : Json::object();
            if (detail.empty() || !detail.is_object()) {
                _handle_failure(u8("Online Service 初始化失败"));
                return;
            }
            const std::string type = field_text(detail, "type");
            const std::string message = field_text(detail, "message");
            // With type "ValueError" and no message the text is "ValueError: ", which the trimming
            // below turns into "ValueError". A missing type is shown as "Error".
            QString text = QString::fromStdString((type.empty() ? std::string("Error") : type) + ": " + message);
            qsizetype from = 0;
            qsizetype to = text.size();
            auto strip_char = [](QChar c) { return c == QLatin1Char(':') || c == QLatin1Char(' '); };
            while (from < to && strip_char(text.at(from))) ++from;
            while (to > from && strip_char(text.at(to - 1))) --to;
            _handle_failure(u8("Online Service 初始化失败（") + text.mid(from, to - from) + u8("）"));
        }
        return;
    }

    const std::string operation_id = field_text(envelope, "operation_id");
    std::optional<PendingPtr> found = _pending.get(operation_id);
    // No entry means the operation has timed out, failed or been answered before. Removing the
    // entry ahead of its callback keeps a second answer from running one again.
    if (!found) return;
    _pending.remove(operation_id);
    const PendingPtr entry = *found;
    if (entry->generation != _generation) return;
    if (kind == "result") {
        auto payload = envelope.find("payload");
        _safe_callback(entry->ok, payload == envelope.end() ? Json() : *payload);
    } else if (kind == "error") {
        auto error = envelope.find("error");
        _safe_callback(entry->err, deserialize_exception(error == envelope.end() ? Json() : *error));
    } else {
        // The entry has already been removed, so an unknown kind must still be answered here or
        // the caller would hear nothing.
        _safe_callback(entry->err,
                       std::make_exception_ptr(OnlineServiceProtocolError(
                           u8("Online Service 返回了未知结果类型").toStdString())));
    }
}

void OnlineServiceHost::_send_waiting_operations() {
    // Works on a copy because a failing callback may change _pending. The check against the
    // current table below skips entries that have been removed since.
    std::vector<std::pair<std::string, PendingPtr>> snapshot(_pending.begin(), _pending.end());
    for (auto& [id, entry] : snapshot) {
        if (!entry->envelope) continue;
        std::optional<PendingPtr> current = _pending.get(id);
        if (!current || current->get() != entry.get()) continue;
        Json command = std::move(*entry->envelope);
        const double duration = entry->duration.value_or(DEFAULT_OPERATION_TIMEOUT_SECONDS);
        // Without an envelope the entry counts as sent. Its time starts now on both clocks:
        // monotonic for this host's checks, wall time for the worker.
        entry->envelope.reset();
        entry->duration.reset();
        entry->deadline = _now() + duration;
        command["deadline"] = wall_seconds() + duration;
        QString failure;
        if (!_command_queue) {
            failure = QStringLiteral("command queue is closed");
        } else {
            try {
                if (!_command_queue->put(command, 0.0)) failure = QStringLiteral("command queue is full");
            } catch (const IpcQueueError& e) {
                failure = QString::fromUtf8(e.what());
            }
        }
        if (!failure.isNull()) {
            _pending.remove(id);
            // submit() returned long ago, so an error raised by the callback is logged here; in
            // submit() it would reach the caller.
            _safe_callback(entry->err, unavailable(u8("在线服务请求队列已满: ") + failure));
        }
    }
}

}  // namespace tarvo::core::online_service
