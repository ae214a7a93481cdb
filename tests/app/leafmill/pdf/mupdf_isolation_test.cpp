/*
 * Tests two ways of holding down a worker's memory: watches that read a process's footprint and
 * compare it with a cap, and the address-space cap that a worker sets on itself. The comparison is
 * tested with a made-up footprint, the procfs reading with this process and a forked child.
 * Children hold the large allocation and the lowered cap, and report through a pipe or an exit
 * code.
 */
#include "app/leafmill/pdf/mupdf_isolation.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "app/leafmill/pdf/mupdf_limits.h"

namespace leafmill::pdf {
namespace {

// Gives the error's code, or an empty string when the call returns normally; an exception of
// another type passes through and fails the test.
std::string code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const MuPdfProcessError& e) {
        EXPECT_FALSE(e.limit());
        return e.code();
    }
    return "";
}

TEST(MemoryWatch, ResidentSizeOfALiveProcess) {
    ProcfsMemoryWatch self(::getpid(), 1);
    auto used = self.footprint();
    ASSERT_TRUE(used);
    EXPECT_GT(*used, 0);
    EXPECT_TRUE(self.exceeded());
    // Linux process ids stay below 4194304, so no process has this one and the constructor itself
    // must refuse it.
    EXPECT_EQ(code_of([] { ProcfsMemoryWatch(999999999, 1); }), "ISOLATION_UNAVAILABLE");
    EXPECT_EQ(code_of([] { watch_worker_memory(::getpid(), 1); }), "");
}

TEST(MemoryWatch, ExcessIsStrictlyAbove) {
    struct Fixed final : MemoryWatch {
        using MemoryWatch::MemoryWatch;
        std::optional<std::int64_t> value;
        std::optional<std::int64_t> footprint() const override { return value; }
    };
    Fixed at(1, 1000);
    at.value = 1000;
    EXPECT_FALSE(at.exceeded());
    Fixed below(1, 999);
    below.value = 1000;
    EXPECT_TRUE(below.exceeded());
    Fixed gone(1, 0);
    EXPECT_FALSE(gone.exceeded());  // an unreadable footprint is no excess
}

TEST(MemoryWatch, SeesAChildGrowAndGo) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 96 MiB lies between the 64 MiB and 512 MiB caps used below, so one footprint gives both
        // answers.
        const std::size_t size = std::size_t{96} << 20;
        // Kept in a volatile so that the allocation and its pages stay.
        char* volatile block = static_cast<char*>(std::malloc(size));
        // One write per 4096 bytes makes the pages resident; untouched memory would not count.
        for (std::size_t i = 0; block && i < size; i += 4096) block[i] = 1;
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // Waits until the child has touched its pages. As the parent's write end is closed, a child
    // that died early gives 0 here instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ProcfsMemoryWatch watch(child, 64 << 20);
    EXPECT_TRUE(watch.exceeded());
    ProcfsMemoryWatch roomy(child, std::int64_t{512} << 20);
    EXPECT_FALSE(roomy.exceeded());
    ::kill(child, SIGKILL);
    int status;
    ::waitpid(child, &status, 0);
    EXPECT_FALSE(watch.footprint());
    EXPECT_FALSE(watch.exceeded());
}

TEST(MemoryWatch, OtherPlatformsLayers) {
#if !defined(__APPLE__)
    EXPECT_EQ(code_of([] { DarwinMemoryWatch(::getpid(), 1); }), "ISOLATION_UNAVAILABLE");
#endif
#if !defined(_WIN32)
    EXPECT_EQ(code_of([] { WindowsJob(::getpid(), 1); }), "ISOLATION_UNAVAILABLE");
#endif
}

TEST(WorkerCap, AddressSpaceIsLimitedInTheWorker) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-sanitized worker keeps no address-space cap";
#endif
    // The cap would stay on the whole test process, so it is set in a child and each failed step
    // gets its own exit code.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        try {
            limit_posix_worker(std::int64_t{256} << 20);
            struct rlimit r{};
            ::getrlimit(RLIMIT_AS, &r);
            if (r.rlim_cur != (rlim_t{256} << 20)) code = 2;
            try {
                char* volatile big = new char[std::size_t{512} << 20];
                big[0] = 1;
                delete[] big;
                code = 3;  // the cap did not hold
            } catch (const std::bad_alloc&) {
            }
            // A second, higher call cannot raise the cap again.
            limit_posix_worker(std::int64_t{1} << 40);
            ::getrlimit(RLIMIT_AS, &r);
            if (r.rlim_cur != (rlim_t{256} << 20)) code = 4;
        } catch (...) {
            code = 5;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace leafmill::pdf
