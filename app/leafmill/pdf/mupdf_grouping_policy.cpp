/*
 * Builds a grouping policy by starting from the defaults and matching each given name against the
 * numeric fields.
 */
#include "app/leafmill/pdf/mupdf_grouping_policy.h"

#include <stdexcept>

namespace leafmill::pdf {

// An empty list gives the defaults, and a name given twice keeps its last value. revision is not
// accepted and throws.
GroupingPolicy GroupingPolicy::with(std::initializer_list<std::pair<std::string_view, double>> fields) {
    GroupingPolicy p;
    for (const auto& [name, value] : fields) {
        if (name == "baseline_em") p.baseline_em = value;
        else if (name == "gap_em") p.gap_em = value;
        else if (name == "spacing_overlap_em") p.spacing_overlap_em = value;
        else if (name == "min_forward_width_fraction") p.min_forward_width_fraction = value;
        else if (name == "direction_degrees") p.direction_degrees = value;
        else throw std::out_of_range("no grouping policy field: " + std::string(name));
    }
    return p;
}

}  // namespace leafmill::pdf
