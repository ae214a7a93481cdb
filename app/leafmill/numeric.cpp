#include "app/leafmill/numeric.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace leafmill {

double round_half_even(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    // glibc's printf rounds the exact binary value in the current rounding
    // mode (to nearest, ties to even), which is the rule wanted here.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, value);
    return std::strtod(buf, nullptr);
}

}  // namespace leafmill
