#pragma once
// JSON text in the standard spaced form, for the small cache and snapshot
// files that keep it.
#include <string>
#include <string_view>

namespace tarvo::utils {

// Compact JSON text with the standard separators: ", " between members and
// items and ": " after a name (strings are left as they are).
std::string with_spaced_separators(std::string_view compact);

}  // namespace tarvo::utils
