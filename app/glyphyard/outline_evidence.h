#pragma once
// The outline lookup of one glyph, as the glyph evidence carries it. The
// field names enter the page evidence digest, so they stay as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace glyphyard::outline_evidence {

struct Outline {
    // "control_hull", "composite_control_hull", "empty_outline",
    // "composite_empty_outline" or a failure status.
    std::string status;
    std::string program_sha256;
    std::optional<std::int64_t> gid;
    std::string mapping;
    std::vector<double> em_bounds;    // x-min, y-min, x-max, y-max in glyph space
    std::vector<double> page_bounds;  // the same bounds mapped into page space
    bool operator==(const Outline&) const = default;
};

}  // namespace glyphyard::outline_evidence
