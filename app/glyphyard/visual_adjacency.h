#pragma once
// Whether two glyphs shown by different text objects have outline hulls that
// lie horizontally apart. Its only positive answer is a hypothesis, given
// with what stays unproven.
#include <cstdint>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/glyphyard/evidence.h"
#include "app/glyphyard/layout_candidates.h"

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

// Counts kept in the order their keys were first counted.
using Counts = std::vector<std::pair<std::string, std::int64_t>>;

// The diagnostic summary of a page's unresolved overlaps, fields in the
// order of its keys. Nothing accepts a link from it.
struct Audit {
    std::string version{VERSION};
    Counts outline_status;
    Counts pair_status;  // also "within_existing_bound"
    Counts blockers;
    std::int64_t counterfactual_lines = 0;
    std::int64_t counterfactual_glyphs = 0;
    std::vector<Pair> examples;  // at most MAX_EXAMPLES hypotheses, in the order found
    std::int64_t accepted_links = 0;
    bool operator==(const Audit&) const = default;
};

inline constexpr std::size_t MAX_EXAMPLES = 8;

// Runs `inspect` over every unresolved overlap of the page's layout
// candidates. An overlap naming a glyph the page lacks throws
// std::out_of_range; what `check` throws passes through.
Audit audit(const evidence::Page& page, const layout_candidates::Layout& layout,
            const std::function<void()>& check = {});

}  // namespace glyphyard::visual_adjacency
