#pragma once
// The inside of the online-service worker process: its command lanes, the
// execution of one command, its liveness reports and the dispatcher loop
// `online_service_worker_main`. Free of Qt Gui; no Qt event loop.
//
// The runtime that executes operations is injected: `WorkerRuntime` is what
// the loop needs of it, and a `RuntimeFactory` builds it from the
// configuration mapping during start-up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/core/online_service/errors.h"
#include "app/core/online_service/ipc_queue.h"
#include "app/core/online_service/protocol.h"

namespace tarvo::core::online_service {

inline constexpr int CONTROL_MAILBOX_CAPACITY = 8;
inline constexpr int DISPLAY_MAILBOX_CAPACITY = 1;
inline constexpr int COMPLETION_MAILBOX_CAPACITY = 16;
inline constexpr double STARTUP_PROGRESS_INTERVAL = 0.75;
inline constexpr double HEARTBEAT_INTERVAL_SECONDS = 0.75;
// Longest wait of one event put for room in the result queue; then dropped.
inline constexpr double EVENT_PUT_TIMEOUT_SECONDS = 0.1;
inline constexpr double COMMAND_WAIT_SECONDS = 0.025;
inline constexpr double LANE_TAKE_WAIT_SECONDS = 0.05;
inline constexpr double LANE_JOIN_SECONDS = 0.05;
inline constexpr double STARTUP_STOP_WAIT_SECONDS = 1.0;

// What the dispatcher needs of the online-service runtime. One object serves
// every lane and the dispatcher at once; it guards its own state.
class WorkerRuntime {
public:
    virtual ~WorkerRuntime() = default;
    // A fresh mapping the worker extends with `service_runtime`.
    virtual Json ready_payload() = 0;
    // Runs one action; failures propagate as exceptions.
    virtual Json execute(const std::string& action, const Json& payload) = 0;
    // Called at most once, after a shutdown command, when both fixed lanes ended.
    virtual void shutdown() = 0;
    // The immediate actions, called on the dispatcher thread. A runtime
    // without one throws std::runtime_error naming it.
    virtual Json cancel_wechat_login(const Json& payload);
    virtual Json cancel_oauth_login(const Json& payload);
};

using RuntimeFactory = std::function<std::shared_ptr<WorkerRuntime>(const Json& config_payload)>;

// A small thread-safe bounded first-in-first-out queue.
template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : _capacity(capacity < 1 ? 1 : capacity) {}
    bool try_put(T item) {
        std::lock_guard<std::mutex> guard(_lock);
        if (_items.size() >= _capacity) return false;
        _items.push_back(std::move(item));
        _changed.notify_all();
        return true;
    }
    // Moves `item` in only on success.
    bool put(T& item, double timeout_seconds) {
        std::unique_lock<std::mutex> guard(_lock);
        if (!_changed.wait_for(guard, seconds(timeout_seconds), [this] { return _items.size() < _capacity; }))
            return false;
        _items.push_back(std::move(item));
        _changed.notify_all();
        return true;
    }
    std::optional<T> try_take() {
        std::lock_guard<std::mutex> guard(_lock);
        return _pop_locked();
    }
    std::optional<T> take(double timeout_seconds) {
        std::unique_lock<std::mutex> guard(_lock);
        if (!_changed.wait_for(guard, seconds(timeout_seconds), [this] { return !_items.empty(); }))
            return std::nullopt;
        return _pop_locked();
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> guard(_lock);
        return _items.size();
    }
    std::size_t capacity() const { return _capacity; }

private:
    static std::chrono::microseconds seconds(double s) {
        return std::chrono::microseconds(s > 0 ? static_cast<long long>(s * 1e6) : 0);
    }
    std::optional<T> _pop_locked() {
        if (_items.empty()) return std::nullopt;
        T item = std::move(_items.front());
        _items.pop_front();
        _changed.notify_all();
        return item;
    }
    std::size_t _capacity;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::deque<T> _items;
};

// One finished lane command: its value on success, its error on failure.
struct Completion {
    Json command;
    Json value;
    std::exception_ptr error;
};
using CompletionQueue = BoundedQueue<Completion>;

// One long-lived lane thread with a bounded mailbox; runs its commands one at
// a time through `_execute` and delivers each outcome to the completion
// queue. Only the dispatcher calls its operations.
class CommandLane {
public:
    CommandLane(std::string name, int capacity, std::shared_ptr<WorkerRuntime> runtime,
                std::shared_ptr<CompletionQueue> completion_queue);
    virtual ~CommandLane();
    CommandLane(const CommandLane&) = delete;
    CommandLane& operator=(const CommandLane&) = delete;

    void start();
    // Queues without waiting; false when stopping or full.
    virtual bool submit(const Json& command);
    // Keep only the newest queued command and return superseded commands.
    std::vector<Json> submit_latest(const Json& command);
    // Sets the stop flag and wakes the thread; does not wait.
    void stop();
    bool join(double timeout_seconds);
    std::size_t pending_count() const;
    std::optional<std::thread::id> thread_ident() const;
    bool is_alive() const;
    const std::string& name() const;

protected:
    struct State;
    // Runs on the lane thread once a command has executed, before delivery.
    void _set_after_execution(std::function<void()> hook);
    bool _base_submit(const Json& command);
    // Shared with the lane thread, which may outlive the lane object when
    // a command is still running at shutdown.
    std::shared_ptr<State> _state;
};

// At most one command, queued or executing; anything more is refused at once.
class SingleFlightLane : public CommandLane {
public:
    SingleFlightLane(std::string name, std::shared_ptr<WorkerRuntime> runtime,
                     std::shared_ptr<CompletionQueue> completion_queue);
    bool submit(const Json& command) override;

private:
    std::shared_ptr<std::mutex> _flight_lock;
    std::shared_ptr<bool> _in_flight;
};

// Runs one command: refuses it with OnlineServiceTimeout when its wall-clock
// deadline has passed, otherwise calls the runtime's execute.
Json _execute(WorkerRuntime& runtime, const Json& command);
Json _completion_envelope(const Completion& completion, long long generation);
// Execute a tiny, non-blocking action on the dispatcher thread itself.
Json _run_immediate(WorkerRuntime& runtime, const Json& command, long long generation);
Json _busy_envelope(const Json& command, long long generation);
Json _superseded_envelope(const Json& command, long long generation);

// Where the worker's envelopes go; waits at most 0.1 s, then drops. Never
// reports a closed or failed queue.
void _put_event(IpcQueueSender& result_queue, const Json& envelope);

using ParentCheck = std::function<bool()>;
// The check of whether the console is gone: the parent pipe (when
// `parent_fd` >= 0) has reached end of file, or the parent process id has
// changed since this call.
ParentCheck _parent_watch(int parent_fd);

using ProcessExit = std::function<void(int status)>;
// Ends the process at once, without clean-up.
[[noreturn]] void exit_process_now(int status);

// Reports `starting` with the current phase every 0.75 s from its own thread
// until stopped; ends the process when the console is gone meanwhile.
class StartupProgress {
public:
    StartupProgress(IpcQueueSender& result_queue, long long generation, ParentCheck parent_gone,
                    ProcessExit exit_process = exit_process_now);
    ~StartupProgress();
    void start();
    void phase(const std::string& name);
    // No `starting` event follows once this returns. Safe to repeat.
    void stop();

private:
    void _report();
    void _run();

    IpcQueueSender& _result_queue;
    long long _generation;
    ParentCheck _parent_gone;
    ProcessExit _exit_process;
    std::mutex _lock;
    std::condition_variable _wake;
    std::string _phase = "boot";
    bool _stopped = false;
    bool _finished = false;
    std::thread _thread;
};

struct WorkerOptions {
    RuntimeFactory make_runtime;
    // Read end of the pipe whose write end only the console holds; -1: none.
    int parent_fd = -1;
    ProcessExit exit_process = exit_process_now;
};

// The worker's main routine. Returns only after a fatal failure (which it
// has reported as a `fatal` event) or a failed command queue; after a
// shutdown command or a lost console it ends the process with status 0.
void online_service_worker_main(IpcQueueReceiver& command_queue, IpcQueueSender& result_queue, long long generation,
                                const Json& config_payload, const WorkerOptions& options);

// The worker program's start: reads the start arguments (see
// `worker_start_arguments`), runs the main routine and ends the process:
// status 0 as above, 1 after a failure, 2 for unusable arguments. Never returns.
[[noreturn]] void run_worker_program(int argc, char** argv, RuntimeFactory make_runtime);

// The arguments the supervisor starts a worker program with.
std::vector<std::string> worker_start_arguments(int command_fd, int result_fd, int parent_fd, long long generation,
                                                const Json& config_payload);

// True when a Qt GUI library has been loaded into this process.
bool qt_gui_loaded();

}  // namespace tarvo::core::online_service
