#pragma once
// Whether two glyphs shown by different text objects have outline hulls that
// lie horizontally apart. Its only positive answer is a hypothesis, given
// with what stays unproven.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/glyphyard/evidence.h"

namespace glyphyard::visual_adjacency {

inline constexpr std::string_view VERSION = "pdf-outline-adjacency-diagnostic-1";

struct Pair {
    std::string left;
    std::string right;
    std::string status;
    std::optional<double> hull_gap;
    bool within_existing_width_bound = false;
    std::vector<std::int64_t> intervening_ops;
    std::vector<std::string> blockers;
    bool operator==(const Pair&) const = default;
};

// The first failing check names the status; "separated_hulls_hypothesis"
// when every check passes. Raises nothing of its own.
Pair inspect(const evidence::Page& page, const evidence::Glyph& a, const evidence::Glyph& b);

}  // namespace glyphyard::visual_adjacency
