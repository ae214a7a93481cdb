#pragma once
// Mixed-segment plans issued for one prepared source, and the process-wide
// binding that lets consumers refuse evidence carried by any other object.
#include "app/leafmill/v11/source.h"

#include <memory>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace leafmill::v11 {

struct Plan {
    std::string unit_id;
    bool force_text = false;      // the whole unit text is one quotation
    bool force_ordinary = false;  // set by the PDF style advisory
    // When present, the unit's speaker heads in place of a search of its
    // text; an empty sequence means the unit has none.
    std::optional<std::vector<Header>> heads = std::nullopt;
    // Closed (low, high) segments of the unit text that recognition cuts out
    // as stage directions and as plain text blocks.
    std::vector<std::pair<std::int64_t, std::int64_t>> stages = {};
    std::vector<std::pair<std::int64_t, std::int64_t>> texts = {};
    friend bool operator==(const Plan&, const Plan&) = default;
};

struct MixedEvidence {
    std::string revision;
    std::vector<Plan> plans;         // ascending by unit_id
    std::vector<std::string> keys;   // unit_id of each plan
    friend bool operator==(const MixedEvidence&, const MixedEvidence&) = default;
};

// Records that `source` was issued with its own `mixed` evidence. The entry
// lives exactly as long as the source object.
void bind_issued_source(const std::shared_ptr<const PreparedSource>& source);

// std::invalid_argument "mixed source binding mismatch" when the source
// carries evidence that is not bound to this very object.
void validate_mixed(const PreparedSource& source);

// The plan issued for this unit of this source, or none; fails like
// validate_mixed when the source's evidence is not bound to it.
std::optional<Plan> plan_for(const PreparedSource& source, const Unit& unit);

}  // namespace leafmill::v11
