/*
 * Takes a worker process through its start-up and turns each outcome into an exit status, with
 * failures written to a log. prepare_compiled_worker() changes the shared facility and installs
 * the terminate handler; run_worker_entry() then runs the handshake and does not return. The
 * handshake must be in spawn_facility() before that, or the process is treated as started by hand.
 * Failed handshakes and escaping errors both end in _log_failure(), which builds one entry and
 * appends it to the private log.
 */
#include "app/core/worker_bootstrap.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "app/utils/private_dir.h"

namespace tarvo::core {

namespace {

void real_sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::string demangle(const char* name) {
    if (!name) return "unknown";
    int status = 0;
    // The demangler allocates its result with malloc, so free is the deleter. When it reports a
    // failure, the raw name is returned instead.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// Describes the stack at the moment of the call, at most 64 frames deep.
std::string call_trace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    // The array and its strings are one malloc block, so a single free releases them all. If the
    // block is null, each frame is written as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    std::string trace = "Traceback:\n";
    for (int i = 0; i < count; ++i) {
        trace += "  ";
        trace += symbols ? symbols.get()[i] : "?";
        trace += '\n';
    }
    return trace;
}

// Type, message and trace of the error being handled, or a note that none is.
std::string describe_current_error() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "no error is being handled\n" + call_trace();
    const std::string type = demangle(abi::__cxa_current_exception_type()->name());
    std::string message;
    try {
        // Rethrown only to reach what(). A thrown value that is not a std::exception, such as an
        // int, has no message to read.
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "(no message)";
    }
    // Inside a catch block the throwing frames are already unwound, so this trace shows the way to
    // the handler, not to the throw.
    return type + ": " + message + "\n" + call_trace();
}

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    // Zero means the text did not fit and the buffer's content is undefined, so it must not be
    // returned.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) return "?";
    return text;
}

// The command line of this process, from procfs (argv[0] first).
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Read to the end of the stream, because procfs reports a size of zero for this file.
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string current;
    for (char c : all) {
        // A null byte ends each argument: the bytes "a\0\0b\0" give "a", an empty argument and
        // "b".
        if (c == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) arguments.push_back(current);
    return arguments;
}

std::string own_executable() {
    std::error_code error;
    // The error-code overload does not throw on a failed lookup; the first argument then serves as
    // the name.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return exe.string();
    const std::vector<std::string> arguments = own_arguments();
    return arguments.empty() ? std::string("unknown") : arguments.front();
}

// Puts a backslash before each backslash and single quote, so it's becomes 'it\'s' and the end of
// an argument stays recognizable.
std::string quoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) {
        if (c == '\\' || c == '\'') text += '\\';
        text += c;
    }
    return text + "'";
}

// A terminate handler must not return, hence the exit at its end. It also runs with no error at
// all, for example when a joinable thread is destroyed; the preset texts cover that case.
void log_terminate() {
    const std::exception_ptr current = std::current_exception();
    std::string type = "std::terminate";
    std::string message = "terminate called without an active error";
    if (current) {
        type = demangle(abi::__cxa_current_exception_type()->name());
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
            message = "(no message)";
        }
    }
    _log_uncaught(type, message, call_trace());
    // Ended quietly, as an uncaught error ends a program: no abort report.
    std::_Exit(1);
}

}  // namespace

// Built at the first call, so static initializers elsewhere can use it whatever their order. Its
// members have no lock.
SpawnFacility& spawn_facility() {
    static SpawnFacility facility;
    return facility;
}

DuplicateHandleStep duplicate_with_transient_access_retry(DuplicateHandleStep step, SleepFunction sleep) {
    if (!sleep) sleep = real_sleep;
    return [step = std::move(step), sleep = std::move(sleep)](const HandleDuplication& request) -> std::uintptr_t {
        // A success returns at once. After a first denial the step waits 0.05 s, after a second
        // 0.1 s; when all eight waits are used, the call below the loop is the ninth try, and its
        // error is not caught here.
        for (double wait : RETRY_DELAYS) {
            try {
                return step(request);
            } catch (const PermissionError& error) {
                // Only the transient access denial of a console that is
                // still tearing down is worth waiting for.
                if (error.winerror != WINDOWS_ACCESS_DENIED) throw;
            }
            // Outside the catch block, so the caught error is already released during the wait.
            sleep(wait);
        }
        return step(request);
    };
}

void install_duplicate_handle_retry(SpawnFacility& facility, SleepFunction sleep) {
    if (!facility.duplicate_handle) return;
    // A second wrapper around the first would multiply the attempts, nine times nine or 81 instead
    // of nine.
    if (facility._tarvo_access_retry) return;
    facility.duplicate_handle = duplicate_with_transient_access_retry(std::move(facility.duplicate_handle),
                                                                      std::move(sleep));
    facility._tarvo_access_retry = true;
}

std::string worker_bootstrap_log_path() {
    // The entry holds the command line and the configuration, so it goes to
    // a folder only this user can enter, never the shared temporary folder.
    const std::filesystem::path dir = utils::user_private_dir(BOOTSTRAP_LOG_FOLDER);
    if (dir.empty()) return {};
    return (dir / BOOTSTRAP_LOG_NAME).string();
}

std::string format_failure_entry(const std::string& local_time, const std::string& executable_path, long pid,
                                 const std::vector<std::string>& arguments_after_first, const std::string& body) {
    std::string arguments = "[";
    for (std::size_t i = 0; i < arguments_after_first.size(); ++i) {
        if (i) arguments += ", ";
        arguments += quoted(arguments_after_first[i]);
    }
    arguments += "]";
    const std::string name = std::filesystem::path(executable_path).filename().string();
    return local_time + " " + name + " pid=" + std::to_string(pid) + " argv=" + arguments + "\n" + body + "\n";
}

void _log_failure(const std::optional<std::string>& details) {
    try {
        // Without details this must run while the error is still being handled, that is, within
        // the catch block; otherwise the entry says that no error is being handled.
        const std::string body = details && !details->empty() ? *details : describe_current_error();
        std::vector<std::string> arguments = own_arguments();
        // Drops the program's own name. The list is empty when procfs could not be read, and
        // erasing from an empty vector is undefined.
        if (!arguments.empty()) arguments.erase(arguments.begin());
        const std::string entry =
            format_failure_entry(local_time_now(), own_executable(), static_cast<long>(::getpid()), arguments, body);
        const std::string path = worker_bootstrap_log_path();
        if (path.empty()) return;
        // Never through a link planted at the log's name, and only into a
        // regular file of this user.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        struct stat st {};
        // Asks the open descriptor, not the path, so the answer is about the very file that will
        // be written.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
            ::close(fd);
            return;
        }
        // The mode given to open() counts only for a file it creates; an existing log with group
        // or other permissions is narrowed here.
        if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        // One append of the whole entry, so concurrent writers never interleave lines.
        const ssize_t written = ::write(fd, entry.data(), entry.size());
        (void)written;
        ::close(fd);
    } catch (...) {
        // The log is best effort: a lost entry must not become a visible failure.
    }
}

void _log_uncaught(const std::string& error_type, const std::string& message, const std::string& trace) {
    _log_failure(error_type + ": " + message + "\n" + trace);
}

void prepare_compiled_worker() {
    install_duplicate_handle_retry();
    std::set_terminate(log_terminate);
}

void run_worker_entry(const std::string& name) {
    std::optional<int> status;
    try {
        const auto& handshake = spawn_facility().child_handshake;
        // An unset handshake leaves the status empty, just as a handshake without a value does, so
        // both end with the message and status 1.
        if (handshake) status = handshake();
    } catch (...) {
        _log_failure();
        std::_Exit(EXIT_BOOTSTRAP_FAILED);
    }
    if (status) std::exit(*status);
    std::fputs((name + " is an internal worker executable.\n").c_str(), stderr);
    std::exit(1);
}

}  // namespace tarvo::core
