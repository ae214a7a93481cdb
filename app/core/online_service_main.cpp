// TarvoOnlineService: the console's online-service worker as a program of
// its own, with no GUI toolkit in it. The console starts it as a child with
// the child-start marker and the channel it made for it; started any other
// way it only says what it is and ends with status 1.
//
// Start sequence: UTF-8 standard streams, then the failure-tolerant worker
// preparation (from here on a failure that escapes is appended to the
// bootstrap error log, never printed or shown), then either the child
// bootstrap or the direct-start notice.
#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core/online_service/runtime.h"
#include "app/core/online_service/worker.h"
#include "app/core/worker_bootstrap.h"
#include "app/utils/packaged_runtime.h"

namespace {

constexpr const char* PROGRAM_NAME = "TarvoOnlineService";
// The console puts this first on a child's command line.
constexpr const char* CHILD_START_MARKER = "--multiprocessing-fork";
// The supervisor's own first argument for the same child start.
constexpr const char* SUPERVISOR_START_MARKER = "--online-service-worker";

bool is_child_start(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], CHILD_START_MARKER) == 0 || std::strcmp(argv[i], SUPERVISOR_START_MARKER) == 0)
            return true;
    }
    return false;
}

// The channel named on the command line must still be there: a console that
// closed, crashed or was killed while the child started leaves none.
void take_over_channel(int argc, char** argv) {
    int found = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        for (const char* prefix : {"--command-fd=", "--result-fd="}) {
            if (arg.rfind(prefix, 0) != 0) continue;
            const int fd = std::atoi(arg.c_str() + std::strlen(prefix));
            if (fd < 0 || ::fcntl(fd, F_GETFD) == -1)
                throw std::runtime_error(std::string("the console's channel is gone: ") + prefix + " not open");
            ++found;
        }
    }
    if (found != 2) throw std::runtime_error("the console's channel is not named on the command line");
}

[[noreturn]] void child_bootstrap(int argc, char** argv) {
    take_over_channel(argc, argv);
    tarvo::core::online_service::run_worker_program(
        argc, argv, [](const tarvo::utils::Json& config) -> std::shared_ptr<tarvo::core::online_service::WorkerRuntime> {
            return std::make_shared<tarvo::core::online_service::OnlineServiceRuntime>(config);
        });
}

}  // namespace

int main(int argc, char** argv) {
    try {
        tarvo::utils::ensure_utf8_stdio();
        tarvo::core::prepare_compiled_worker();
    } catch (const std::exception& error) {
        // Before the failure handler exists: its trace goes to standard error.
        std::fprintf(stderr, "%s: start-up failed: %s\n", PROGRAM_NAME, error.what());
        return 1;
    }
    if (is_child_start(argc, argv)) {
        // Runs the worker until it ends the process; a failure that escapes
        // reaches the handler installed above (one log entry, status 1).
        child_bootstrap(argc, argv);
    }
    tarvo::core::run_worker_entry(PROGRAM_NAME);
}
