#pragma once
// The records of the layout-candidate analysis of one evidence page: its
// candidate lines, regions and reading-order succession. Plain values set
// whole when built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/glyphyard/overlap_policy.h"

namespace glyphyard::layout_candidates {

inline constexpr std::string_view VERSION = "pdf-layout-candidates-experiment-4";

// One glyph's piece of a line's text: code points start to end (excluded).
struct Slice {
    std::string glyph_id;
    std::int64_t start = 0, end = 0;
    bool operator==(const Slice&) const = default;
};

struct Line {
    std::string id;
    std::vector<std::string> glyph_ids;
    std::vector<double> bbox;
    std::optional<std::string> text;
    std::vector<Slice> slices;
    std::string status;  // "proposed" or "unresolved"
    std::vector<std::string> reasons;
    std::vector<std::tuple<std::string, std::string, double>> gaps;
    std::vector<overlap_policy::Overlap> overlaps;
    bool operator==(const Line&) const = default;
};

struct Region {
    std::string id;
    std::vector<std::string> line_ids;
    std::vector<double> bbox;
    bool operator==(const Region&) const = default;
};

struct Layout {
    std::string version{VERSION};
    std::int64_t page_index = 0;
    std::vector<Line> lines;
    std::vector<Region> regions;
    std::vector<std::pair<std::string, std::string>> following;
    std::vector<std::string> unresolved_glyph_ids;
    std::string status;  // "candidates_only" or "budget_abstained"
    std::int64_t operations = 0;
    bool operator==(const Layout&) const = default;
};

}  // namespace glyphyard::layout_candidates
