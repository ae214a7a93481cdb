#pragma once
// Evidence binding an extended PDF source to the earlier source it grew from.
#include <set>
#include <string>

namespace leafmill::v11 {

struct NominationEvidence {
    std::set<std::string> original_units;          // unit ids of the earlier source
    std::set<std::u32string> original_reported_keys;  // speaker label keys reported for it
    std::set<std::string> original_manual_positions = {};  // units that held a hand-entered header there
    friend bool operator==(const NominationEvidence&, const NominationEvidence&) = default;
};

}  // namespace leafmill::v11
