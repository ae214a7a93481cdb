#pragma once
// Tolerances and limits of the same-line merge, which joins PDF fragments
// that the base line geometry left apart into one visual line.
#include <cstdint>
#include <string>
#include <vector>

namespace leafmill::pdf {

struct MergePolicy {
    std::string revision = "pdf-same-line-merge-v1";
    double baseline_height = 0.15;
    double vertical_overlap = 0.8;
    double height_ratio = 1.25;
    double size_tolerance_pt = 0.01;
    double shear_tolerance = 0.05;
    double max_gap_em = 1.5;
    double whitespace_slack_height = 0.1;
    double separator_gap_em = 0.15;
    double guard_gap_em = 0.5;
    double neighbour_min_height = 0.5;
    double neighbour_max_height = 2.5;
    double neighbour_baseline_height = 0.15;
    double channel_core = 0.6;
    std::int64_t justified_boundaries = 3;
    double word_gap_em = 0.15;
    double justified_ratio = 1.15;
    std::int64_t label_max_chars = 30;
    std::int64_t label_max_words = 3;
    std::vector<std::string> label_ends = {":", "\xEF\xBC\x9A", "."};
    double overprint_width = 0.5;
    friend bool operator==(const MergePolicy&, const MergePolicy&) = default;
};

namespace same_line_merge {
// The one policy of the merge; nothing builds another.
inline const MergePolicy POLICY{};
}  // namespace same_line_merge

}  // namespace leafmill::pdf
