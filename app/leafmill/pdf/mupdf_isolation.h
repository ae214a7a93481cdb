#pragma once
// Memory bounds of the extraction worker process. The parent watches the
// worker's memory from outside on every supervision pass (the macOS physical
// footprint, the resident size from procfs on Linux); the worker caps its
// own address space before it loads anything of the extraction.
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace leafmill::pdf {

// A watch over one process's memory against a limit in bytes.
class MemoryWatch {
public:
    MemoryWatch(pid_t pid, std::int64_t memory) : pid(pid), memory(memory) {}
    virtual ~MemoryWatch() = default;
    // Bytes in use, or none once the process cannot be read (it has gone,
    // or may not be inspected). Never raises.
    virtual std::optional<std::int64_t> footprint() const = 0;
    // True exactly when the footprint can be read and is above `memory`.
    bool exceeded() const;

    const pid_t pid;
    const std::int64_t memory;
};

// macOS: the physical footprint from proc_pid_rusage (flavour 2, counter 7
// of rusage_info_v2) of /usr/lib/libSystem.B.dylib. Building it raises
// MuPdfProcessError "ISOLATION_UNAVAILABLE" when that library or function
// is missing (every other system) or the first read fails.
class DarwinMemoryWatch final : public MemoryWatch {
public:
    static constexpr int RUSAGE_INFO_V2 = 2;
    static constexpr int FOOTPRINT = 7;
    DarwinMemoryWatch(pid_t pid, std::int64_t memory);
    std::optional<std::int64_t> footprint() const override;

private:
    using Rusage = int (*)(int, int, void*);
    Rusage _rusage = nullptr;
};

// Linux: the resident size from /proc/<pid>/statm. Building it raises
// "ISOLATION_UNAVAILABLE" when the first read fails.
class ProcfsMemoryWatch final : public MemoryWatch {
public:
    ProcfsMemoryWatch(pid_t pid, std::int64_t memory);
    std::optional<std::int64_t> footprint() const override;
};

// The watch of this platform: Darwin's on macOS, procfs on Linux; on any
// other system "ISOLATION_UNAVAILABLE".
std::unique_ptr<MemoryWatch> watch_worker_memory(pid_t pid, std::int64_t memory);

// A Windows job object around a worker. Outside Windows its construction
// raises "ISOLATION_UNAVAILABLE"; the supervisor here never builds one.
class WindowsJob {
public:
    WindowsJob(pid_t pid, std::int64_t memory);
    ~WindowsJob() { close(); }
    WindowsJob(const WindowsJob&) = delete;
    WindowsJob& operator=(const WindowsJob&) = delete;
    // Releases the job handle once; later calls do nothing.
    void close();
    void* kernel = nullptr;
    void* handle = nullptr;
};

// The worker's own cap, called before anything of the extraction is loaded.
// Linux and other POSIX systems: the address space is limited to `memory`
// or to the inherited hard limit, whichever is lower, so an allocation
// beyond it fails inside the worker; "ISOLATION_UNAVAILABLE" when the limit
// cannot be set. macOS: no effect (the parent's footprint watch is the cap).
void limit_posix_worker(std::int64_t memory);

}  // namespace leafmill::pdf
