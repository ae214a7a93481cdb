#pragma once
// Competing speaker labels observed on PDF line units.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace leafmill::pdf {

struct RoleCompetitors {
    // (unit the proof is about, units that compete with it)
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> proofs = {};
    std::set<std::int64_t> overflow_units = {};
    friend bool operator==(const RoleCompetitors&, const RoleCompetitors&) = default;
};

}  // namespace leafmill::pdf
