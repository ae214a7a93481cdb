#pragma once
// Whole numbers from real sizes: an exact half goes to the even neighbour
// (34.5 gives 34, 64.5 gives 64), as every computed pixel size here does.
#include <cfenv>
#include <cmath>

namespace tarvo::utils {

inline long long round_half_even(double value) {
    // nearbyint follows the current rounding mode; make sure it is to-nearest.
    const int saved = std::fegetround();
    if (saved != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    if (saved != FE_TONEAREST) std::fesetround(saved);
    return static_cast<long long>(rounded);
}

}  // namespace tarvo::utils
