#pragma once
// Gives every unit of a prepared source one role under its confirmed
// profile. Speaker and dialogue units stay "ordinary"; speaker evidence
// only ever turns a rule-claimed unit "ambiguous".
#include "app/leafmill/v11/source.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::v11 {

// "ordinary", "blank", "stage", "heading", "cue", "ambiguous", "excluded",
// "quoted_text", "unresolved"
using UnitRole = std::string;

// Unit id -> role, in unit order. Fails as validate_mixed does when the
// source carries mixed evidence not bound to it.
std::vector<std::pair<std::string, UnitRole>> classify_units(const PreparedSource& source,
                                                             const std::set<std::u32string>& retained_keys = {});

}  // namespace leafmill::v11
