/*
 * Converts both standard clocks to nanosecond counts; wall time can jump when the system clock is
 * set, monotonic time cannot.
 */
#include "app/utils/clock.h"

#include <chrono>

namespace tarvo::utils {

std::int64_t wall_clock_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t monotonic_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tarvo::utils
