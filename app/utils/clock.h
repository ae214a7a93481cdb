#pragma once
// The two clocks of cue switches: wall time since the Unix epoch and one
// process-wide monotonic counter. Everything that stamps or measures cue
// timing reads these, so differences between readings stay comparable.
#include <cstdint>

namespace tarvo::utils {

std::int64_t wall_clock_ns();
std::int64_t monotonic_ns();

}  // namespace tarvo::utils
