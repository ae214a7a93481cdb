/*
 * Runs one online-service worker: commands from the console come in on one queue, and results,
 * errors and heartbeats go back on another. The dispatcher thread checks each command, answers the
 * immediate ones itself and hands the rest to lane threads through bounded mailboxes. Lanes never
 * write to the result queue; they put outcomes on one shared completion queue, which the
 * dispatcher drains and wraps in envelopes. While the runtime is being built, a separate thread
 * reports progress. It must be stopped before `ready` is sent, and at the end the lanes are
 * stopped before the runtime is shut down.
 */
#include "app/core/online_service/worker.h"

#include <QLoggingCategory>
#include <QString>
#include <QThread>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

namespace tarvo::core::online_service {

Q_LOGGING_CATEGORY(lcWorker, "app.core.online_service.worker")

namespace {

// A mailbox item that wakes a lane waiting on an empty mailbox, so that it need not sit out its
// take time-out before it ends.
struct StopMarker {};
using Item = std::variant<Json, StopMarker>;

// Seconds since the epoch, comparable with deadlines set in another process. Heartbeats use the
// monotonic clock below instead, so that a changed system time neither delays nor bunches them.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The OS keeps 15 characters of a thread name; the log takes the whole name.
void name_current_thread(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    if (QThread* thread = QThread::currentThread()) thread->setObjectName(QString::fromStdString(name));
}

// A missing or falsy payload becomes an empty object. Any other value passes through unchanged,
// even when it is not an object.
Json payload_or_empty(const Json& command) {
    auto it = command.find("payload");
    if (it == command.end() || !utils::json_truthy(*it)) return Json::object();
    return *it;
}

// Accepts a number or a string that is a number to its last character: "12.5" gives 12.5, while
// "12.5s" throws because parsing stops at the "s". A missing or falsy deadline gives 0.0, which
// `_execute` sees as long past, so a command without a deadline is refused and not run without
// limit.
double deadline_of(const Json& command) {
    auto it = command.find("deadline");
    if (it == command.end() || !utils::json_truthy(*it)) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end && end != text.c_str() && *end == '\0') return value;
    }
    throw std::invalid_argument("command deadline is not a number");
}

}  // namespace

// The defaults for a runtime that lacks these operations. `_run_immediate` catches the exception
// and turns it into an error envelope, so the worker goes on.
Json WorkerRuntime::cancel_wechat_login(const Json&) {
    throw std::runtime_error("online service runtime has no operation cancel_wechat_login");
}
Json WorkerRuntime::cancel_oauth_login(const Json&) {
    throw std::runtime_error("online service runtime has no operation cancel_oauth_login");
}

// ---- lanes ----

struct CommandLane::State {
    // The capacity is raised to at least 1 before the cast, since a negative int would turn into a
    // huge unsigned size.
    State(std::string n, int capacity, std::shared_ptr<WorkerRuntime> r, std::shared_ptr<CompletionQueue> c)
        : name(std::move(n)),
          runtime(std::move(r)),
          completions(std::move(c)),
          mailbox(static_cast<std::size_t>(capacity < 1 ? 1 : capacity)) {}

    std::string name;
    std::shared_ptr<WorkerRuntime> runtime;
    std::shared_ptr<CompletionQueue> completions;
    BoundedQueue<Item> mailbox;
    // Atomic because the submitting methods and the lane loop read it without `life_lock`.
    std::atomic<bool> stopping{false};
    // Read by the lane thread without a lock, so it has to be set before `start()`.
    std::function<void()> after_execution;

    // Guards the fields below it. `finished` changes only under this lock, so a waiter in `join`
    // cannot miss the change.
    mutable std::mutex life_lock;
    std::condition_variable life_changed;
    bool started = false;
    bool finished = false;
    // Kept apart from `thread`, whose own id is cleared once it is joined or detached.
    std::optional<std::thread::id> ident;
    std::thread thread;

    // The lane loop. It tests the stop flag before each take, so commands still queued when a stop
    // is seen are dropped without being run.
    void run() {
        name_current_thread(name);
        while (!stopping.load()) {
            std::optional<Item> item = mailbox.take(LANE_TAKE_WAIT_SECONDS);
            if (!item) continue;
            if (std::holds_alternative<StopMarker>(*item)) break;
            Json command = std::get<Json>(std::move(*item));
            if (!command.is_object()) continue;
            // The command travels with its outcome because the envelope takes the operation id and
            // action from it.
            Completion completion{command, Json(), nullptr};
            try {
                completion.value = _execute(*runtime, command);
            } catch (...) {
                // Every failure ends only its command, never the lane.
                completion.error = std::current_exception();
            }
            // Runs before delivery, so when the dispatcher sees the outcome a single-flight lane
            // is already free to take the next command.
            if (after_execution) after_execution();
            // A full completion queue holds the lane here, retrying every 0.05 s, and it takes no
            // new command meanwhile. Testing the stop flag on each round lets a lane end even if
            // nobody drains the queue; its outcome is then lost.
            while (!stopping.load()) {
                Completion attempt = completion;
                if (completions->put(attempt, LANE_TAKE_WAIT_SECONDS)) break;
            }
        }
        std::lock_guard<std::mutex> guard(life_lock);
        finished = true;
        life_changed.notify_all();
    }
};

CommandLane::CommandLane(std::string name, int capacity, std::shared_ptr<WorkerRuntime> runtime,
                         std::shared_ptr<CompletionQueue> completion_queue)
    : _state(std::make_shared<State>(std::move(name), capacity, std::move(runtime), std::move(completion_queue))) {}

// Never waits for a running command. A thread that is not joinable was never started or has
// already been joined by `join`.
CommandLane::~CommandLane() {
    stop();
    std::unique_lock<std::mutex> guard(_state->life_lock);
    if (!_state->thread.joinable()) return;
    if (_state->finished) {
        guard.unlock();
        _state->thread.join();
    } else {
        // Still inside a runtime call: the thread keeps its own share of the
        // state and ends when that call returns.
        _state->thread.detach();
    }
}

void CommandLane::_set_after_execution(std::function<void()> hook) { _state->after_execution = std::move(hook); }

// Repeated calls do nothing, and a stopped lane cannot be started again.
void CommandLane::start() {
    std::lock_guard<std::mutex> guard(_state->life_lock);
    if (_state->started) return;
    _state->started = true;
    // The thread captures its own share of the state and not `this`, so it can go on after the
    // lane object is destroyed.
    std::shared_ptr<State> state = _state;
    _state->thread = std::thread([state] { state->run(); });
    _state->ident = _state->thread.get_id();
}

bool CommandLane::_base_submit(const Json& command) {
    if (_state->stopping.load()) return false;
    return _state->mailbox.try_put(Item(command));
}

bool CommandLane::submit(const Json& command) { return _base_submit(command); }

// Evicts from the front only until the new command fits. With capacity 1 and A queued, B fails to
// go in, A is taken out and returned, and B is queued. A larger mailbox loses only its oldest
// entries. The command already being executed is not affected.
std::vector<Json> CommandLane::submit_latest(const Json& command) {
    // A stopping lane hands the new command itself back as superseded, so the caller still has an
    // envelope to send for it.
    if (_state->stopping.load()) return {command};
    std::vector<Json> superseded;
    for (;;) {
        if (_state->mailbox.try_put(Item(command))) return superseded;
        std::optional<Item> old = _state->mailbox.try_take();
        if (!old) continue;  // the lane thread took it meanwhile
        if (auto* cmd = std::get_if<Json>(&*old); cmd && cmd->is_object()) superseded.push_back(std::move(*cmd));
    }
}

// The flag is set first, so new submissions are refused and the lane will not go on to the
// commands ahead of the marker. If the mailbox is full, queued commands are thrown out to make
// room. Calling it again is harmless, as the destructor does.
void CommandLane::stop() {
    _state->stopping.store(true);
    for (;;) {
        if (_state->mailbox.try_put(Item(StopMarker{}))) return;
        _state->mailbox.try_take();  // discarded: no completion, no envelope
    }
}

bool CommandLane::join(double timeout_seconds) {
    std::unique_lock<std::mutex> guard(_state->life_lock);
    if (!_state->started) return true;
    const auto wait = std::chrono::microseconds(timeout_seconds > 0 ? static_cast<long long>(timeout_seconds * 1e6) : 0);
    _state->life_changed.wait_for(guard, wait, [this] { return _state->finished; });
    if (!_state->finished) return false;
    if (_state->thread.joinable()) {
        guard.unlock();
        _state->thread.join();
    }
    return true;
}

// Counts what is still in the mailbox, a stop marker included, but not the command being executed.
std::size_t CommandLane::pending_count() const { return _state->mailbox.size(); }

std::optional<std::thread::id> CommandLane::thread_ident() const {
    std::lock_guard<std::mutex> guard(_state->life_lock);
    return _state->ident;
}

// True from `start()` until the loop has ended, so a lane stuck in a long runtime call still
// counts as alive.
bool CommandLane::is_alive() const {
    std::lock_guard<std::mutex> guard(_state->life_lock);
    return _state->started && !_state->finished;
}

const std::string& CommandLane::name() const { return _state->name; }

SingleFlightLane::SingleFlightLane(std::string name, std::shared_ptr<WorkerRuntime> runtime,
                                   std::shared_ptr<CompletionQueue> completion_queue)
    : CommandLane(std::move(name), 1, std::move(runtime), std::move(completion_queue)),
      _flight_lock(std::make_shared<std::mutex>()),
      _in_flight(std::make_shared<bool>(false)) {
    // The hook holds its own shares of the lock and the flag, since the lane thread may still call
    // it after this object is gone.
    auto lock = _flight_lock;
    auto flag = _in_flight;
    _set_after_execution([lock, flag] {
        std::lock_guard<std::mutex> guard(*lock);
        *flag = false;
    });
}

// The lock is held from the check until the flag is set. The hook needs the same lock, so even a
// command that finishes at once cannot clear the flag before it is set; otherwise the flag would
// stay true and the lane would refuse everything after it.
bool SingleFlightLane::submit(const Json& command) {
    std::lock_guard<std::mutex> guard(*_flight_lock);
    if (*_in_flight) return false;
    // A failed submission leaves the flag clear, since no command would run to clear it later.
    if (!_base_submit(command)) return false;
    *_in_flight = true;
    return true;
}

// ---- one command ----

Json _execute(WorkerRuntime& runtime, const Json& command) {
    // The check happens when the lane takes the command, so time spent waiting in the mailbox
    // counts against the deadline. Exceptions from here end up in the completion's `error`.
    const double now = wall_seconds();
    const double deadline = deadline_of(command);
    if (now > deadline) throw OnlineServiceTimeout("Online operation expired before execution.");
    auto action = command.find("action");
    if (action == command.end()) throw std::invalid_argument("command has no action");
    const std::string name = action->is_string() ? action->get<std::string>() : action->dump();
    return runtime.execute(name, payload_or_empty(command));
}

Json _completion_envelope(const Completion& completion, long long generation) {
    const std::string operation_id = field_text(completion.command, "operation_id");
    const std::string action = field_text(completion.command, "action");
    if (completion.error) return error_envelope(operation_id, generation, action, serialize_exception(completion.error));
    return result_envelope(operation_id, generation, action, completion.value);
}

Json _run_immediate(WorkerRuntime& runtime, const Json& command, long long generation) {
    const std::string operation_id = field_text(command, "operation_id");
    const std::string action = field_text(command, "action");
    try {
        Json value;
        if (action == "cancel_wechat_login") {
            value = runtime.cancel_wechat_login(payload_or_empty(command));
        } else if (action == "cancel_oauth_login") {
            value = runtime.cancel_oauth_login(payload_or_empty(command));
        } else {
            // Reached when an action is listed as immediate but has no branch here. The handler
            // below turns it into an error envelope.
            throw std::runtime_error("online service runtime has no operation " + action);
        }
        return result_envelope(operation_id, generation, action, value);
    } catch (const std::exception& e) {
        return error_envelope(operation_id, generation, action, serialize_exception(e));
    }
}

// Gives a refused command an answer under its own operation id. It serves both a full control
// mailbox and a handoff refused because one is already in flight.
Json _busy_envelope(const Json& command, long long generation) {
    Json error = Json::object();
    error["type"] = "OnlineServiceUnavailable";
    error["message"] = "Online Service control mailbox is full.";
    return error_envelope(field_text(command, "operation_id"), generation, field_text(command, "action"), error);
}

// A superseded command is answered as a success, not an error; the `superseded` flag tells it
// apart from one that really ran.
Json _superseded_envelope(const Json& command, long long generation) {
    Json payload = Json::object();
    payload["ok"] = true;
    payload["superseded"] = true;
    return result_envelope(field_text(command, "operation_id"), generation, field_text(command, "action"), payload);
}

// ---- liveness ----

void _put_event(IpcQueueSender& result_queue, const Json& envelope) {
    try {
        result_queue.put(envelope, EVENT_PUT_TIMEOUT_SECONDS);
    } catch (const IpcQueueError&) {
        // A closed or failed channel drops the envelope; the console's own
        // time-outs cover the loss.
    }
}

ParentCheck _parent_watch(int parent_fd) {
    // A process whose parent dies is given a new one, so a changed parent id means the console has
    // gone. The id has to be recorded while the console is still alive, hence early in start-up.
    const pid_t recorded = ::getppid();
    return [parent_fd, recorded]() {
        if (parent_fd >= 0) {
            pollfd pfd{parent_fd, POLLIN, 0};
            // A zero time-out makes this a plain check that never blocks. Readable data counts as
            // the end too, so nothing may be written to this pipe while the console lives. If
            // `poll` itself fails, the parent id decides.
            const int ready = ::poll(&pfd, 1, 0);
            // End of file (or an error) on the pipe means the console has died;
            // an invalid handle leaves the decision to the parent id.
            if (ready > 0 && !(pfd.revents & POLLNVAL) && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) return true;
        }
        return ::getppid() != recorded;
    };
}

[[noreturn]] void exit_process_now(int status) {
    // `_Exit` skips destructors and exit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(status);
}

StartupProgress::StartupProgress(IpcQueueSender& result_queue, long long generation, ParentCheck parent_gone,
                                 ProcessExit exit_process)
    : _result_queue(result_queue),
      _generation(generation),
      _parent_gone(std::move(parent_gone)),
      _exit_process(std::move(exit_process)) {}

// `stop()` may give up waiting while the thread still runs. This join has no time limit, because
// destroying a joinable `std::thread` would terminate the process.
StartupProgress::~StartupProgress() {
    stop();
    if (_thread.joinable()) _thread.join();
}

void StartupProgress::_report() {
    std::string phase;
    {
        // Only the copy is made under the lock. Sending can wait up to 0.1 s, and `phase()` and
        // `stop()` need the lock meanwhile.
        std::lock_guard<std::mutex> guard(_lock);
        phase = _phase;
    }
    Json payload = Json::object();
    payload["phase"] = phase;
    payload["pid"] = static_cast<long long>(::getpid());
    _put_event(_result_queue, event_envelope(_generation, "starting", payload));
}

void StartupProgress::start() {
    // Sent from the calling thread, so the console hears from the worker at once and not only
    // after the first 0.75 s interval.
    _report();
    std::lock_guard<std::mutex> guard(_lock);
    if (_stopped || _thread.joinable()) return;
    _thread = std::thread([this] { _run(); });
}

// Reports the new phase straight away; the thread then repeats it until the next change.
void StartupProgress::phase(const std::string& name) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        _phase = name;
    }
    _report();
}

void StartupProgress::_run() {
    name_current_thread("online-startup-progress");
    std::unique_lock<std::mutex> guard(_lock);
    for (;;) {
        const auto wait = std::chrono::microseconds(static_cast<long long>(STARTUP_PROGRESS_INTERVAL * 1e6));
        if (_wake.wait_for(guard, wait, [this] { return _stopped; })) break;
        // The parent check and the report run unlocked, so that `stop()` can set its flag during
        // them; the flag is tested again once the lock is back.
        guard.unlock();
        if (_parent_gone && _parent_gone()) {
            // The default function does not return. An injected one may, and then the loop ends in
            // the normal way with `_finished` set.
            _exit_process(0);
            guard.lock();
            break;
        }
        _report();
        guard.lock();
        if (_stopped) break;
    }
    _finished = true;
    _wake.notify_all();
}

// `std::thread` has no timed join, so this waits up to 1 s for `_finished` and joins only if it
// was set. The wait releases the lock, which `_run` needs to finish. Called from the progress
// thread itself, it only sets the flag, as a thread cannot join itself.
void StartupProgress::stop() {
    std::unique_lock<std::mutex> guard(_lock);
    _stopped = true;
    _wake.notify_all();
    if (!_thread.joinable() || _thread.get_id() == std::this_thread::get_id()) return;
    _wake.wait_for(guard, std::chrono::microseconds(static_cast<long long>(STARTUP_STOP_WAIT_SECONDS * 1e6)),
                   [this] { return _finished; });
    if (_finished) {
        guard.unlock();
        _thread.join();
    }
}

// Walks the shared objects loaded in this process. Matching part of the name ignores the folder
// and version suffix, and the non-zero return ends the walk at the first match.
bool qt_gui_loaded() {
    bool found = false;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "libQt6Gui")) {
                *static_cast<bool*>(data) = true;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

// ---- the dispatcher ----

namespace {

// An integer of JSON's own, never true, 1.0 or "1".
bool protocol_matches(const Json& command) {
    auto it = command.find("protocol");
    return it != command.end() && it->is_number_integer() && it->get<long long>() == PROTOCOL_VERSION;
}

Json rejected_envelope(const std::string& operation_id, const std::string& action, long long generation) {
    Json error = Json::object();
    error["type"] = "OnlineServiceProtocolError";
    error["message"] = "Rejected invalid Online Service command.";
    return error_envelope(operation_id, generation, action, error);
}

}  // namespace

void online_service_worker_main(IpcQueueReceiver& command_queue, IpcQueueSender& result_queue, long long generation,
                                const Json& config_payload, const WorkerOptions& options) {
    // Declared outside the `try` so that the stop sequence can reach whatever start-up managed to
    // create; anything not reached stays null.
    std::shared_ptr<WorkerRuntime> runtime;
    std::unique_ptr<CommandLane> control_lane;
    std::unique_ptr<CommandLane> display_lane;
    std::unique_ptr<CommandLane> quota_lane;
    std::unique_ptr<CommandLane> capture_lane;
    std::unique_ptr<CommandLane> billing_read_lane;
    std::unique_ptr<SingleFlightLane> handoff_lane;
    bool shutting_down = false;
    bool parent_gone = false;
    const ProcessExit exit_process = options.exit_process ? options.exit_process : ProcessExit(exit_process_now);

    // Made before the runtime is built, so that a console lost during a slow start-up is noticed
    // by the progress thread.
    const ParentCheck parent_watch = _parent_watch(options.parent_fd);
    StartupProgress startup_progress(result_queue, generation, parent_watch, exit_process);

    std::exception_ptr failure;
    try {
        startup_progress.start();
        startup_progress.phase("import");
        if (!options.make_runtime) throw std::runtime_error("no online service runtime is linked into this program");
        startup_progress.phase("load_saved_login");
        runtime = options.make_runtime(config_payload);
        if (!runtime) throw std::runtime_error("the online service runtime could not be built");

        // One queue for every lane, so the dispatcher has a single place to collect outcomes.
        auto completions = std::make_shared<CompletionQueue>(COMPLETION_MAILBOX_CAPACITY);
        control_lane = std::make_unique<CommandLane>("online-control", CONTROL_MAILBOX_CAPACITY, runtime, completions);
        display_lane = std::make_unique<CommandLane>("online-display", DISPLAY_MAILBOX_CAPACITY, runtime, completions);
        control_lane->start();
        display_lane->start();
        // This lane and the ones after it are not covered by the liveness check in the loop, nor
        // joined in the stop sequence; only the control and display lanes are.
        quota_lane = std::make_unique<CommandLane>(QUOTA_LANE_NAME, QUOTA_MAILBOX_CAPACITY, runtime, completions);
        quota_lane->start();
        capture_lane = std::make_unique<CommandLane>(CAPTURE_LANE_NAME, CAPTURE_MAILBOX_CAPACITY, runtime, completions);
        capture_lane->start();
        billing_read_lane = std::make_unique<CommandLane>("online-billing-read", 1, runtime, completions);
        billing_read_lane->start();
        handoff_lane = std::make_unique<SingleFlightLane>("online-billing-handoff", runtime, completions);
        handoff_lane->start();

        Json ready = runtime->ready_payload();
        if (!ready.is_object()) ready = Json::object();
        Json service = Json::object();
        service["worker_threads"] = Json::array({"online-control", "online-display", QUOTA_LANE_NAME,
                                                 "online-billing-read", "online-billing-handoff", CAPTURE_LANE_NAME});
        service["control_capacity"] = CONTROL_MAILBOX_CAPACITY;
        service["display_capacity"] = DISPLAY_MAILBOX_CAPACITY;
        service["quota_capacity"] = QUOTA_MAILBOX_CAPACITY;
        service["capture_capacity"] = CAPTURE_MAILBOX_CAPACITY;
        service["qt_loaded"] = qt_gui_loaded();
        ready["service_runtime"] = service;

        // Comes first so that the console does not get a `starting` report after `ready`.
        startup_progress.stop();
        _put_event(result_queue, event_envelope(generation, "ready", ready));

        double next_heartbeat = monotonic_seconds();
        for (;;) {
            const double now = monotonic_seconds();
            // Lanes are stopped only after this loop, so an ended one here is a failure and leads
            // to the `fatal` event.
            if (!control_lane->is_alive() || !display_lane->is_alive())
                throw std::runtime_error("Online Service fixed worker lane exited unexpectedly.");
            // The parent check shares the heartbeat's timing, so it runs at most once per 0.75 s
            // and not on every pass.
            if (now >= next_heartbeat) {
                if (parent_watch()) {
                    parent_gone = true;
                    break;
                }
                Json beat = Json::object();
                beat["pid"] = static_cast<long long>(::getpid());
                _put_event(result_queue, event_envelope(generation, "heartbeat", beat));
                // Counted from now and not from the time that was due, so a late loop does not
                // send a burst: due at 10.0 but reached at 12.0, the next beat is at 12.75.
                next_heartbeat = now + HEARTBEAT_INTERVAL_SECONDS;
            }
            // At most 16 outcomes per pass, so that busy lanes cannot keep the dispatcher from
            // reading commands and sending heartbeats.
            for (int i = 0; i < COMPLETION_MAILBOX_CAPACITY; ++i) {
                std::optional<Completion> done = completions->try_take();
                if (!done) break;
                _put_event(result_queue, _completion_envelope(*done, generation));
            }

            std::optional<Json> received;
            try {
                // This short wait also paces the loop: with no commands coming in, a finished
                // outcome is picked up after about 25 ms at most.
                received = command_queue.get(COMMAND_WAIT_SECONDS);
            } catch (const IpcQueueError& e) {
                // End of file means the console closed its end, which leads to exit status 0.
                // Other queue errors set neither flag, so the routine returns to its caller after
                // the stop sequence.
                if (e.kind() == IpcQueueError::Kind::EndOfFile) parent_gone = true;
                else qCWarning(lcWorker).noquote() << "Online Service command queue failed:" << e.what();
                break;
            }
            if (!received) continue;
            const Json& command = *received;
            if (!command.is_object()) continue;
            // A shutdown is checked like every other frame: one of another
            // protocol or an older generation must not end this worker.
            const bool ours = protocol_matches(command) && envelope_generation(command) == generation;
            if (ours && field_text(command, "kind") == "shutdown") {
                shutting_down = true;
                break;
            }
            const std::string operation_id = field_text(command, "operation_id");
            const std::string action = field_text(command, "action");
            if (!ours || field_text(command, "kind") != "command" || !ALLOWED_ACTIONS().count(action)) {
                _put_event(result_queue, rejected_envelope(operation_id, action, generation));
                continue;
            }

            // Each command pushed out of the mailbox gets its own envelope, so no caller is left
            // waiting for it.
            auto supersede_on = [&](CommandLane& lane) {
                for (const Json& old : lane.submit_latest(command))
                    _put_event(result_queue, _superseded_envelope(old, generation));
            };
            // The order of the tests decides the lane. Immediate actions come first and skip the
            // mailboxes, so a cancel gets through while lanes are busy. The handoff is tested
            // before the billing set so that it goes to the single-flight lane, and anything left
            // goes to the control lane.
            if (IMMEDIATE_ACTIONS().count(action)) {
                _put_event(result_queue, _run_immediate(*runtime, command, generation));
            } else if (DISPLAY_ACTIONS().count(action)) {
                supersede_on(*display_lane);
            } else if (action == HANDOFF_ACTION && handoff_lane) {
                if (!handoff_lane->submit(command)) _put_event(result_queue, _busy_envelope(command, generation));
            } else if (BILLING_ACTIONS().count(action) && billing_read_lane) {
                supersede_on(*billing_read_lane);
            } else if (QUOTA_ACTIONS().count(action) && quota_lane) {
                supersede_on(*quota_lane);
            } else if (CAPTURE_ACTIONS().count(action) && capture_lane) {
                supersede_on(*capture_lane);
            } else if (!control_lane->submit(command)) {
                _put_event(result_queue, _busy_envelope(command, generation));
            }
        }
    } catch (...) {
        // Held back until the stop sequence has run, then rethrown to the caller.
        failure = std::current_exception();
    }

    std::exception_ptr send_failure;
    if (failure) {
        try {
            _put_event(result_queue, event_envelope(generation, "fatal", serialize_exception(failure)));
        } catch (...) {
            send_failure = std::current_exception();
        }
    }

    // The stop sequence; it sends nothing.
    startup_progress.stop();
    // Every lane is told to stop before any is joined, so they wind down side by side.
    for (CommandLane* lane : {control_lane.get(), display_lane.get()})
        if (lane) lane->stop();
    for (CommandLane* lane : {quota_lane.get(), capture_lane.get(), billing_read_lane.get(),
                              static_cast<CommandLane*>(handoff_lane.get())})
        if (lane) lane->stop();
    bool lanes_stopped = true;
    // Each join waits 0.05 s at most. A lane still inside a runtime call is left running; its
    // state holds a share of the runtime, which therefore stays valid for it.
    for (CommandLane* lane : {control_lane.get(), display_lane.get()})
        if (lane && !lane->join(LANE_JOIN_SECONDS)) lanes_stopped = false;
    // Skipped while a fixed lane may still be using the runtime, and also when the console was
    // lost without a shutdown command.
    if (shutting_down && runtime && lanes_stopped) {
        try {
            runtime->shutdown();
        } catch (...) {
            // Best effort: the process ends next.
        }
    }
    if (parent_gone || shutting_down) {
        // With the default function nothing after this runs, local destructors included. The
        // `return` is for an injected function that comes back.
        exit_process(0);
        return;
    }
    if (send_failure) std::rethrow_exception(send_failure);
    if (failure) std::rethrow_exception(failure);
}

// ---- the program ----

std::vector<std::string> worker_start_arguments(int command_fd, int result_fd, int parent_fd, long long generation,
                                                const Json& config_payload) {
    // Must match the prefixes read in `run_worker_program`. The `replace` handler puts a
    // replacement character in place of invalid UTF-8, where the default would throw.
    return {"--online-service-worker",
            "--command-fd=" + std::to_string(command_fd),
            "--result-fd=" + std::to_string(result_fd),
            "--parent-fd=" + std::to_string(parent_fd),
            "--generation=" + std::to_string(generation),
            "--config=" + config_payload.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

namespace {

// Leaves `out` unchanged on failure. "--generation=12" gives 12, while "--generation=12x" and an
// empty value are refused.
bool parse_int_arg(const std::string& arg, const char* prefix, long long& out) {
    const std::size_t n = std::strlen(prefix);
    if (arg.compare(0, n, prefix) != 0) return false;
    const std::string digits = arg.substr(n);
    char* end = nullptr;
    // `strtoll` reports overflow only through `errno` and does not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0' || errno != 0) return false;
    out = value;
    return true;
}

}  // namespace

void run_worker_program(int argc, char** argv, RuntimeFactory make_runtime) {
    long long command_fd = -1, result_fd = -1, parent_fd = -1, generation = 0;
    Json config = Json::object();
    bool have_config = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long long value = 0;
        if (parse_int_arg(arg, "--command-fd=", value)) command_fd = value;
        else if (parse_int_arg(arg, "--result-fd=", value)) result_fd = value;
        else if (parse_int_arg(arg, "--parent-fd=", value)) parent_fd = value;
        else if (parse_int_arg(arg, "--generation=", value)) generation = value;
        else if (arg.rfind("--config=", 0) == 0) {
            // Parsing without exceptions gives a discarded value for bad JSON, which the next line
            // treats as no configuration. The 9 is the length of "--config=".
            config = Json::parse(arg.substr(9), nullptr, false);
            have_config = !config.is_discarded() && config.is_object();
        }
    }
    // `parent_fd` is not required: at -1, the watch relies on the parent process id alone.
    if (command_fd < 0 || result_fd < 0 || generation <= 0 || !have_config) {
        std::fprintf(stderr, "TarvoOnlineService: missing or unusable start arguments\n");
        exit_process_now(2);
    }
    IpcQueueReceiver commands(static_cast<int>(command_fd));
    IpcQueueSender results(static_cast<int>(result_fd), 256);
    WorkerOptions options;
    options.make_runtime = std::move(make_runtime);
    options.parent_fd = static_cast<int>(parent_fd);
    // Stays 1 because a shutdown or a lost console ends the process with 0 inside the main
    // routine; coming back from it means something failed.
    int status = 1;
    try {
        online_service_worker_main(commands, results, generation, config, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TarvoOnlineService: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "TarvoOnlineService: unknown failure\n");
    }
    // The console notices an ended worker before it reads what the worker
    // sent last, so the fatal event must have been taken before the end.
    results.wait_taken(1.0);
    // Ends the process directly, since detached lane threads may still be running and ordinary
    // clean-up could destroy things they use.
    exit_process_now(status);
}

}  // namespace tarvo::core::online_service
