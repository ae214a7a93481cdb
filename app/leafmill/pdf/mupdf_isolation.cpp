#include "app/leafmill/pdf/mupdf_isolation.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/leafmill/pdf/mupdf_limits.h"

namespace leafmill::pdf {

namespace {

[[noreturn]] void unavailable() { throw MuPdfProcessError("ISOLATION_UNAVAILABLE"); }

// The program's view of rusage_info_v2: 16 bytes of identifier, then 18
// unsigned 64-bit counters (160 bytes).
struct RusageInfo {
    unsigned char uuid[16];
    std::uint64_t values[18];
};
static_assert(sizeof(RusageInfo) == 160);

}  // namespace

bool MemoryWatch::exceeded() const {
    auto used = footprint();
    return used && *used > memory;
}

DarwinMemoryWatch::DarwinMemoryWatch(pid_t pid, std::int64_t memory) : MemoryWatch(pid, memory) {
    void* library = ::dlopen("/usr/lib/libSystem.B.dylib", RTLD_NOW);
    if (!library) unavailable();
    _rusage = reinterpret_cast<Rusage>(::dlsym(library, "proc_pid_rusage"));
    if (!_rusage || !footprint()) unavailable();
}

std::optional<std::int64_t> DarwinMemoryWatch::footprint() const {
    RusageInfo info{};
    if (_rusage(static_cast<int>(pid), RUSAGE_INFO_V2, &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.values[FOOTPRINT]);
}

ProcfsMemoryWatch::ProcfsMemoryWatch(pid_t pid, std::int64_t memory) : MemoryWatch(pid, memory) {
    if (pid <= 0 || !footprint()) unavailable();
}

std::optional<std::int64_t> ProcfsMemoryWatch::footprint() const {
    std::string path = "/proc/" + std::to_string(pid) + "/statm";
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return std::nullopt;
    long long size = 0, resident = 0;
    int got = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (got != 2 || resident < 0) return std::nullopt;
    return static_cast<std::int64_t>(resident) * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

std::unique_ptr<MemoryWatch> watch_worker_memory(pid_t pid, std::int64_t memory) {
#if defined(__APPLE__)
    return std::make_unique<DarwinMemoryWatch>(pid, memory);
#elif defined(__linux__)
    return std::make_unique<ProcfsMemoryWatch>(pid, memory);
#else
    (void)pid;
    (void)memory;
    unavailable();
#endif
}

WindowsJob::WindowsJob(pid_t, std::int64_t) {
    // Only a Windows host can hold a job object.
    unavailable();
}

void WindowsJob::close() { handle = nullptr; }

void limit_posix_worker(std::int64_t memory) {
#if defined(__APPLE__) || defined(__SANITIZE_ADDRESS__)
    // An address-sanitized worker reserves terabytes of shadow address space,
    // so an address-space cap would refuse its start; the parent's watch of
    // the resident size still ends it past the limit.
    (void)memory;
#else
    struct rlimit current{};
    if (::getrlimit(RLIMIT_AS, &current) != 0) unavailable();
    rlim_t cap = static_cast<rlim_t>(memory);
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < cap) cap = current.rlim_max;
    struct rlimit wanted{cap, cap};
    if (::setrlimit(RLIMIT_AS, &wanted) != 0) unavailable();
#endif
}

}  // namespace leafmill::pdf
