/*
 * Runs one PDF parse in a separate process and returns the document that process wrote.
 * parse_pdf_mupdf_isolated checks the input, fills a private directory with the PDF bytes and a
 * JSON request, lets run_worker start and supervise the worker, then compares the result with what
 * was asked and gives the certificates to the registered reader. The worker waits on its stdin
 * pipe, so the memory watch is in place before the start byte lets it touch the request. Clean-up
 * sits in destructors, so an exception at any step still runs it. The reader and the program path
 * are process-wide and share one mutex.
 */
#include "app/leafmill/pdf/mupdf_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/leafmill/authoring_validation.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "app/leafmill/pdf/mupdf_isolation.h"
#include "app/leafmill/pdf/mupdf_worker.h"
#include "app/leafmill/text.h"
#include "app/utils/utf8.h"

extern char** environ;

namespace leafmill::pdf {

namespace {

namespace fs = std::filesystem;

// Guards reader_slot and program_slot. It is held just long enough to copy, swap or assign; the
// reader is called after release, so a reader may itself register another without deadlock.
std::mutex settings_mutex;
// A function-local static is built on first use, so a reader can be registered from another file's
// static initialiser.
CertificateReader& reader_slot() {
    static CertificateReader reader;
    return reader;
}
// Empty means "not set" and selects the default program. A path that was set is used as it stands,
// even an empty one, which start_worker then refuses as not absolute.
std::optional<fs::path>& program_slot() {
    static std::optional<fs::path> program;
    return program;
}

[[noreturn]] void fail_code(const char* code, std::optional<std::string> limit = std::nullopt) {
    throw MuPdfProcessError(code, std::move(limit));
}

bool separator(char32_t c) { return c == U'/' || c == U'\\'; }

// The private directory of one parse, removed with all it holds.
class WorkerDirectory {
public:
    WorkerDirectory() {
        std::string templ = (fs::temp_directory_path() / (std::string(WORKER_DIRECTORY_PREFIX) + "XXXXXX")).string();
        // mkdtemp overwrites the six X characters in templ itself, so the buffer must be writable
        // and holds the real name afterwards.
        if (!::mkdtemp(templ.data()))
            throw fs::filesystem_error("cannot create worker directory", std::error_code(errno, std::generic_category()));
        path = templ;  // mkdtemp makes it owner-only
    }
    ~WorkerDirectory() {
        // The destructor may run while an exception unwinds, where a second throw would end the
        // program, so removal errors are dropped.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // A copy would remove the same directory a second time, possibly while the first owner still
    // uses it.
    WorkerDirectory(const WorkerDirectory&) = delete;
    WorkerDirectory& operator=(const WorkerDirectory&) = delete;
    fs::path path;
};

void write_new_file(const fs::path& path, std::string_view bytes) {
    // O_EXCL makes the call fail if the name already exists, even as a symbolic link, so nothing
    // is overwritten or followed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw fs::filesystem_error("cannot create", path, std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    // write may accept fewer bytes than offered, so the loop resumes at the first unwritten byte.
    // Empty input leaves an empty file.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close may change errno.
            int error = errno;
            ::close(fd);
            throw fs::filesystem_error("cannot write", path, std::error_code(error, std::generic_category()));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) throw fs::filesystem_error("cannot write", path, std::error_code(errno, std::generic_category()));
}

// Builds the request that run_request parses, for example {"basename": "a.pdf", "limits":
// {"max_file_bytes": 1000}} with one entry per limit field. Integers and floating values are
// written differently so that the worker gets each limit back in its own type.
std::string request_json(const std::string& safe_name, const MuPdfOptions& options) {
    std::string out = "{\"basename\": " + ipc_string(safe_name) + ", \"limits\": {";
    bool first = true;
    for (auto name : MuPdfLimits::field_names()) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + std::string(name) + "\": ";
        auto value = options.limits.get(name);
        if (const auto* i = std::get_if<std::int64_t>(&value))
            out += std::to_string(*i);
        else
            out += ipc_float_text(std::get<double>(value));
    }
    out += "}";
    // Written only when set; the worker takes a missing key as false.
    if (options.structure_acceptance) out += ", \"structureAcceptance\": true";
    return out + "}";
}

// One started worker: killed (if still running) and reaped on every way out.
class WorkerProcess {
public:
    pid_t pid = -1;
    int signal_fd = -1;
    // Stays negative where the system gives no process descriptor; wait_exit then sleeps instead
    // of polling.
    int pid_fd = -1;
    // Once reaped, the pid may be given to an unrelated process, so it must not be signalled or
    // waited for again.
    bool reaped = false;
    int status = 0;  // exit status, or minus the signal that ended it

    ~WorkerProcess() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            int raw;
            // SIGKILL cannot be caught, so this wait ends soon; retrying after an interruption
            // keeps a zombie from being left behind.
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
        }
        if (signal_fd >= 0) ::close(signal_fd);
        if (pid_fd >= 0) ::close(pid_fd);
    }

    // Waits up to `seconds` for the exit; true once reaped.
    bool wait_exit(double seconds) {
        if (poll_exit()) return true;
        if (pid_fd >= 0) {
            // The descriptor turns readable when the process ends, so poll returns at once on exit
            // and otherwise after the timeout: 0.025 s becomes 25 ms.
            struct pollfd p{pid_fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(seconds * 1000));
        } else {
            // The fallback sleeps the full time, 0.025 s being 25,000,000 ns. The nanosecond field
            // must stay below one billion, so `seconds` must be less than 1.
            struct timespec ts{0, static_cast<long>(seconds * 1e9)};
            ::nanosleep(&ts, nullptr);
        }
        return poll_exit();
    }

private:
    bool poll_exit() {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r != pid) return false;
        reaped = true;
        // Exit code 3 gives 3 and death by SIGKILL gives -9, so 0 stands for a normal, successful
        // exit alone.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
        return true;
    }
};

void start_worker(WorkerProcess& worker, const fs::path& directory) {
    auto command = worker_command(directory);
    const fs::path program = command[0];
    // The child changes its directory before it executes the program, so a relative path would not
    // mean what it means here.
    if (!program.is_absolute()) fail_code("WORKER_FAILED");
    int fds[2];
    // Close-on-exec keeps both ends out of processes that other threads start meanwhile. A stray
    // copy of the write end would hide the end of the pipe from the worker.
    if (::pipe2(fds, O_CLOEXEC) != 0) fail_code("WORKER_FAILED");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Must follow the dup2 action, since it closes the pipe's original descriptors in the child.
    // The worker thus holds no write end and sees end of file if the parent goes away.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const std::string root = fs::absolute(backend_root()).string();
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    // The pointers refer to the strings in `command`, which must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (auto& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // An argument list and no shell: nothing in the command is interpreted.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        fail_code("WORKER_FAILED");
    }
    // From here the WorkerProcess destructor owns the process and the write end, whatever throws
    // later.
    worker.pid = pid;
    worker.signal_fd = fds[1];
#ifdef SYS_pidfd_open
    // The child has not been reaped yet, so the pid still names it. A failure gives -1, which
    // selects the sleeping fallback.
    worker.pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
}

// Writes the start signal and closes the pipe. A worker that has gone must
// not end the parent through SIGPIPE: the signal is held for this thread
// and any pending one taken back.
void send_start_signal(WorkerProcess& worker) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const char byte = WORKER_START_SIGNAL;
    ssize_t n;
    do {
        n = ::write(worker.signal_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    const bool written = n == 1;
    if (!written) {
        // A zero timeout takes the pending SIGPIPE without waiting. It must go before the old mask
        // returns, or it would be delivered at that moment.
        struct timespec zero{0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    const int fd = worker.signal_fd;
    // Cleared before closing, so the destructor cannot close a descriptor number that has been
    // reused.
    worker.signal_fd = -1;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) fail_code("WORKER_FAILED");
}

}  // namespace

CertificateReader register_certificate_reader(CertificateReader reader) {
    std::lock_guard lock(settings_mutex);
    // After the swap the parameter holds the former reader, empty if there was none, so a caller
    // can put it back later.
    std::swap(reader_slot(), reader);
    return reader;
}

void set_pdf_worker_program(fs::path program) {
    std::lock_guard lock(settings_mutex);
    program_slot() = std::move(program);
}

fs::path pdf_worker_program() {
    {
        std::lock_guard lock(settings_mutex);
        if (program_slot()) return *program_slot();
    }
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "leafmill_pdf_worker";  // not absolute: refused at start
    return self.parent_path() / "leafmill_pdf_worker";
}

std::string safe_basename(const std::u32string& name) {
    std::size_t start = 0;
    const std::size_t n = name.size();
    // Three leading separators do not count as a share. For "//srv/share/a.pdf" the scan stops
    // after "share" and the result is "a.pdf"; "//srv/share" alone leaves nothing and gives "".
    if (n >= 2 && separator(name[0]) && separator(name[1]) && (n == 2 || !separator(name[2]))) {
        // A UNC share prefix: two separators, the server, a separator, the share.
        std::size_t server_end = 2;
        while (server_end < n && !separator(name[server_end])) ++server_end;
        std::size_t share_end = server_end < n ? server_end + 1 : n;
        while (share_end < n && !separator(name[share_end])) ++share_end;
        start = share_end;
    } else if (n >= 2 && name[1] == U':') {
        start = 2;  // a drive: any one character and a colon
    }
    std::u32string last;
    std::size_t i = start;
    // Keeps the latest usable part, so "a/b/./" gives "b". Reaching i == n is allowed: substr then
    // returns an empty part, which is skipped.
    while (i <= n) {
        std::size_t j = i;
        while (j < n && !separator(name[j])) ++j;
        std::u32string part = name.substr(i, j - i);
        if (!part.empty() && part != U".") last = part;
        i = j + 1;
    }
    return leafmill::text::to_utf8(last);
}

std::vector<std::string> worker_command(const fs::path& directory) {
    return {pdf_worker_program().string(), directory.string()};
}

void raise_worker_error(const fs::path& directory) {
    // Filled inside the try block but thrown after it, so the catch-all there cannot swallow the
    // worker's own error.
    std::optional<MuPdfProcessError> reported;
    try {
        std::FILE* f = std::fopen((directory / WORKER_ERROR).c_str(), "rbe");
        if (!f) throw std::runtime_error("no error file");
        // Room for one byte over the limit: reading 1025 bytes proves the file too long without
        // loading the rest.
        std::string bytes(MAX_ERROR_FILE_BYTES + 1, '\0');
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
        if (bytes.size() > MAX_ERROR_FILE_BYTES) throw std::runtime_error("error file too long");
        auto j = nlohmann::json::parse(bytes);
        if (!j.is_object() || j.size() != 2 || !j.contains("code") || !j.contains("limit"))
            throw std::runtime_error("invalid error object");
        const auto& code = j["code"];
        const auto& limit = j["limit"];
        // Only known codes and limit names pass, so a damaged worker cannot put arbitrary text
        // into the caller's error.
        if (!code.is_string() || !MuPdfProcessError::is_code(code.get<std::string>()))
            throw std::runtime_error("invalid code");
        std::optional<std::string> name;
        if (!limit.is_null()) {
            if (!limit.is_string() || !MuPdfLimits::is_field(limit.get<std::string>()))
                throw std::runtime_error("invalid limit");
            name = limit.get<std::string>();
        }
        reported.emplace(code.get<std::string>(), name);
    } catch (const std::exception&) {
        // Whatever was wrong with the file is not passed on.
    }
    if (reported) throw *reported;
    fail_code("WORKER_FAILED");
}

void run_worker(const fs::path& directory, MuPdfBudget& budget) {
    WorkerProcess worker;
    start_worker(worker, directory);
    // Declared after `worker` and so destroyed before it: watching stops before the process is
    // killed and reaped.
    auto watch = watch_worker_memory(worker.pid, budget.options.limits.max_worker_memory_bytes());
    // A parse already cancelled or out of time ends here, before the worker is told to begin.
    budget.check();
    send_start_signal(worker);
    while (true) {
        budget.check();
        if (watch->exceeded()) fail_code("RESOURCE_LIMIT", "max_worker_memory_bytes");
        if (worker.wait_exit(WORKER_POLL_SECONDS)) break;
    }
    // Checked again after the exit, so a budget breach during the last wait takes precedence over
    // the worker's status.
    budget.check();
    if (worker.status != 0) raise_worker_error(directory);
}

std::shared_ptr<const PdfDocumentIRV4> parse_pdf_mupdf_isolated(const std::string& data, const std::string& basename,
                                                                const std::optional<MuPdfOptions>& options) {
    MuPdfBudget budget(options ? *options : MuPdfOptions{});
    budget.check();
    auto name = tarvo::utils::decode_utf8(basename);
    if (data.empty() || !name) fail_code("INVALID_INPUT");
    // Refuses an oversized file before anything is written to disk.
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    const std::string safe = safe_basename(*name);
    const auto safe_chars = tarvo::utils::decode_utf8(safe)->size();
    // Both lengths count code points, not bytes: a name of 255 two-byte characters is 510 bytes
    // long and still accepted.
    if (safe.empty() || name->size() > MAX_BASENAME_CHARS || safe_chars > MAX_SAFE_NAME_CHARS ||
        safe.find('\0') != std::string::npos)
        fail_code("INVALID_INPUT");

    // Outlives the worker, which run_worker has reaped by the time it returns or throws.
    WorkerDirectory directory;
    write_new_file(directory.path / WORKER_INPUT, data);
    write_new_file(directory.path / WORKER_REQUEST, request_json(safe, budget.options));
    run_worker(directory.path, budget);
    std::shared_ptr<const PdfDocumentIRV4> document;
    try {
        document = read_result(directory.path / WORKER_RESULT, budget);
    } catch (const std::system_error&) {
        // An unreadable or absent result after exit status 0 means the worker broke the protocol,
        // so the system error is translated.
        fail_code("WORKER_PROTOCOL");
    }
    // The result must describe this very request: same name, same length, same parser.
    if (document->source.basename != safe || document->source.byte_length != static_cast<std::int64_t>(data.size()) ||
        !(document->parser == mupdf_parser()))
        fail_code("WORKER_PROTOCOL");
    CertificateReader reader;
    {
        std::lock_guard lock(settings_mutex);
        // Copied under the lock and called outside it, so a long read does not block the settings.
        reader = reader_slot();
    }
    if (!reader) throw std::runtime_error("the certificate reader is not available");
    reader(directory.path / WORKER_CERTIFICATES, document, budget, budget.options.structure_acceptance);
    return document;
}

}  // namespace leafmill::pdf
