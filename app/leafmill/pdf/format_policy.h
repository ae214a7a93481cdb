#pragma once
// Tolerances with which the stage-direction and font evidence decides whether
// typographic observations of a PDF script agree or conflict.
#include <cstdint>
#include <string>

namespace leafmill::pdf {

struct FormatConflictPolicy {
    std::string revision = "pdf-format-conflict-2";
    // May close a unit without the unit's font property counting against it.
    std::u32string terminal_punctuation = U".,;!?\u3002\uff0c\uff1b\uff01\uff1f\u3001\u2026";
    double x_tolerance_height = 0.25;
    double max_height_ratio = 1.2;
    double pitch_tolerance_height = 0.25;
    double shear_tolerance = 0.02;
    std::int64_t max_observations_per_label = 1024;
    std::int64_t max_templates = 4096;
    std::int64_t max_template_pairs = 4096;
    friend bool operator==(const FormatConflictPolicy&, const FormatConflictPolicy&) = default;
};

namespace format_policy {
inline const FormatConflictPolicy POLICY{};
}  // namespace format_policy

}  // namespace leafmill::pdf
