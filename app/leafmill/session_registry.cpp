/*
 * Supplies the registry's default clock, which wall-clock adjustments do not move.
 */
#include "app/leafmill/session_registry.h"

namespace leafmill {

double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace leafmill
