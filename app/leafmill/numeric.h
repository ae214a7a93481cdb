#pragma once
// Rounding as the engine defines it: to a number of decimal places,
// correctly rounded from the exact binary value, ties to the even digit.
#include <cstdint>
#include <vector>

namespace leafmill {

double round_half_even(double value, int ndigits);

// Quotients of counts, taken downwards and upwards. The operands are never
// negative, where C++ truncation and the floor agree; a negative operand or a
// divisor below 1 is a programming fault (std::logic_error).
std::int64_t floor_quotient(std::int64_t dividend, std::int64_t divisor);
std::int64_t ceil_quotient(std::int64_t dividend, std::int64_t divisor);

// The middle value of a sorted copy, or the mean of the two middle values of
// an even count; std::invalid_argument for no values.
double median(std::vector<double> values);

}  // namespace leafmill
