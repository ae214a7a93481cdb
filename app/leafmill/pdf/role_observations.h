#pragma once
// Competing speaker labels observed on PDF line units: a unit that reads as a
// whole as a speaker label and is followed on its page by a body. Labels that
// recur on one typographic track with independent bodies prove each other.
#include "app/leafmill/pdf/recognition_units.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::pdf {

struct RoleCompetitors {
    // (unit the proof is about, units that prove it), ascending by unit
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> proofs = {};
    std::set<std::int64_t> overflow_units = {};  // a cap stopped their search
    friend bool operator==(const RoleCompetitors&, const RoleCompetitors&) = default;
};

// One label observation; refers to units of the sequence it was made from.
struct RoleObservation {
    const PdfRecognitionUnit* unit;
    std::u32string label;  // base label of the speaker-label match
    const PdfRecognitionUnit* body;
    std::pair<double, double> shear = {0.0, 0.0};  // least and greatest shear of the label's glyphs
};

// The two observations involve no common unit.
bool _disjoint(const RoleObservation& a, const RoleObservation& b);
// Heights, left edges, slant and label-to-body distance agree within the
// format-conflict policy's tolerances.
bool _same_track(const RoleObservation& a, const RoleObservation& b);

// `units` stand at the positions of their indexes; `following` names a position.
RoleCompetitors collect_role_competitors(const std::vector<PdfRecognitionUnit>& units,
                                         const std::optional<std::set<std::int64_t>>& targets = std::nullopt,
                                         const std::function<bool(const std::u32string&)>& cue_matches = nullptr);

}  // namespace leafmill::pdf
