#pragma once
// Start-up code shared by the worker executables (TarvoOnlineService). A
// worker is started by the console as a fresh process and first runs the
// spawning facility's child start-up handshake: it takes over the pipes the
// console made for it, receives its task and runs it. Nothing here may show
// anything on screen: when the console is already gone there is nobody to
// read a dialog, and a living console restarts a lost worker by itself. So
// every start-up failure goes to a log file and the process ends quietly.
//
// No Qt, and of the program only the Qt-free private-folder helper: this
// runs before the worker has received anything from the console.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::core {

// Exit status of a worker whose child start-up handshake failed.
inline constexpr int EXIT_BOOTSTRAP_FAILED = 3;
// Waits (seconds) between attempts of the first handle duplication: eight
// waits, 4.55 s in all, so the step is tried at most nine times.
inline constexpr std::array<double, 8> RETRY_DELAYS = {0.05, 0.1, 0.2, 0.4, 0.8, 1.0, 1.0, 1.0};
// The Windows error code of "access denied".
inline constexpr int WINDOWS_ACCESS_DENIED = 5;

// A permission failure of the spawning facility; `winerror` holds the
// Windows error code when the platform gave one.
class PermissionError : public std::runtime_error {
public:
    PermissionError(const std::string& message, std::optional<int> winerror)
        : std::runtime_error(message), winerror(winerror) {}
    std::optional<int> winerror;
};

// One handle duplication: the console's handle and the process that
// receives it; answers the duplicated handle.
struct HandleDuplication {
    std::uintptr_t source_handle = 0;
    std::uintptr_t target_process = 0;
};
using DuplicateHandleStep = std::function<std::uintptr_t(const HandleDuplication&)>;

// The platform's spawning facility as the bootstrap sees it.
struct SpawnFacility {
    // The handle-duplication step of the child handshake. Unset on Linux and
    // macOS, where a worker inherits its descriptors.
    DuplicateHandleStep duplicate_handle;
    // Marker of the installed retry wrapper (set together with it).
    bool _tarvo_access_retry = false;
    // Runs the child start-up handshake. In a process the console started
    // as a worker it receives and runs the task and answers the task's exit
    // status; it answers no value in a process that was started directly.
    // It throws when the handshake fails (console gone, pipes closed).
    std::function<std::optional<int>()> child_handshake;
};

// The process's facility; the worker program fills in its handshake.
SpawnFacility& spawn_facility();

using SleepFunction = std::function<void(double seconds)>;

// Wraps `step`: a permission error with Windows error code 5 is retried
// after each wait of RETRY_DELAYS; any other failure passes at once; after
// the eighth wait a last attempt's result or failure passes unchanged.
// `sleep` defaults to a real wait.
DuplicateHandleStep duplicate_with_transient_access_retry(DuplicateHandleStep step, SleepFunction sleep = {});

// Puts the retry wrapper in the facility's place of its duplication step;
// a second call, or a facility without the step, changes nothing.
void install_duplicate_handle_retry(SpawnFacility& facility = spawn_facility(), SleepFunction sleep = {});

inline constexpr const char* BOOTSTRAP_LOG_FOLDER = "Tarvo";
inline constexpr const char* BOOTSTRAP_LOG_NAME = "worker_bootstrap_errors.log";

// The failure log: "worker_bootstrap_errors.log" in the folder "Tarvo" of
// the user's own private temporary folder (the runtime folder, else the
// cache folder; created 0700 when missing, refused when it is a link or
// another user's), appended to, never truncated. Empty when no such folder
// can be had: the entry is then dropped rather than written where others
// could read it.
std::string worker_bootstrap_log_path();

// The text of one log entry: first line time stamp ("%Y-%m-%d %H:%M:%S"),
// the executable's file name, " pid=" and the id, " argv=" and the
// arguments after the first as a quoted list; then the body and a line break.
std::string format_failure_entry(const std::string& local_time, const std::string& executable_path, long pid,
                                 const std::vector<std::string>& arguments_after_first, const std::string& body);

// Appends one entry; the body is `details`, or, when none or empty is given,
// the description of the error being handled (type, message, call trace).
// Never fails: an entry that cannot be written is lost silently.
void _log_failure(const std::optional<std::string>& details = std::nullopt);

// The last-resort handler for errors that escape the top level: logs the
// error's full description; shows nothing.
void _log_uncaught(const std::string& error_type, const std::string& message, const std::string& trace);

// Prepares a worker process: the retry wrapper, then the last-resort
// handler (a terminate handler that logs the escaping error).
void prepare_compiled_worker();

// Runs the child handshake and ends the process: with the task's status;
// with EXIT_BOOTSTRAP_FAILED (no exit handlers, no flushing) after logging
// a failed handshake; with 1 and "<name> is an internal worker executable."
// on standard error when the process was not started by the console.
[[noreturn]] void run_worker_entry(const std::string& name);

}  // namespace tarvo::core
