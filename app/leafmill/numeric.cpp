#include "app/leafmill/numeric.h"

#include <algorithm>
#include <stdexcept>

#include <stdexcept>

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

std::int64_t floor_quotient(std::int64_t dividend, std::int64_t divisor) {
    if (dividend < 0 || divisor < 1) throw std::logic_error("quotient of a negative count");
    return dividend / divisor;
}

std::int64_t ceil_quotient(std::int64_t dividend, std::int64_t divisor) {
    if (dividend < 0 || divisor < 1) throw std::logic_error("quotient of a negative count");
    return dividend / divisor + (dividend % divisor != 0 ? 1 : 0);
}

double median(std::vector<double> values) {
    if (values.empty()) throw std::invalid_argument("median of no values");
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace leafmill
