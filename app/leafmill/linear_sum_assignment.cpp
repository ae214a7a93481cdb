/*
 * Checks a cost matrix and hands it to a routine held in a process-wide slot, which registration
 * replaces under the same mutex that callers lock to read it.
 */
#include "app/leafmill/linear_sum_assignment.h"

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace leafmill {

namespace {

std::mutex& registry_lock() {
    static std::mutex lock;
    return lock;
}

LinearSumAssignment& registered() {
    // Created on first use, so registering during static initialisation elsewhere still finds a
    // constructed slot.
    static LinearSumAssignment routine;
    return routine;
}

}  // namespace

Assignment linear_sum_assignment(const std::vector<std::vector<double>>& cost) {
    if (!cost.empty()) {
        const std::size_t width = cost.front().size();
        for (const auto& row : cost) {
            if (row.size() != width) throw std::invalid_argument("linear sum assignment: ragged cost matrix");
            for (const double v : row) {
                if (!std::isfinite(v)) throw std::invalid_argument("linear sum assignment: cost is not finite");
            }
        }
    }
    LinearSumAssignment routine;
    {
        // The routine is copied under the lock and called after its release, so a long computation
        // does not block registration and a routine that registers another cannot deadlock.
        const std::lock_guard<std::mutex> guard(registry_lock());
        routine = registered();
    }
    if (!routine) throw std::logic_error("linear sum assignment: no routine registered by the host");
    return routine(cost);
}

LinearSumAssignment register_linear_sum_assignment(LinearSumAssignment routine) {
    const std::lock_guard<std::mutex> guard(registry_lock());
    return std::exchange(registered(), std::move(routine));
}

}  // namespace leafmill
