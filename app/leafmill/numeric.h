#pragma once
// Rounding as the engine defines it: to a number of decimal places,
// correctly rounded from the exact binary value, ties to the even digit.
namespace leafmill {

double round_half_even(double value, int ndigits);

}  // namespace leafmill
