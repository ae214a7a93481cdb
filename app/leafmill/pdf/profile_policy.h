#pragma once
// Thresholds of the PDF profile detector: one versioned, immutable record of
// which the process holds one instance. Every test reads its field by name.
#include <cstdint>
#include <string>

namespace leafmill::pdf {

struct PdfHeuristicPolicy {
    std::string revision = "pdf-heuristic-2";
    // A geometry with more units is not analysed for a layout.
    std::int64_t max_units = 100000;
    // A hypothesis with more distinct labels is refused at once.
    std::int64_t max_labels = 512;
    // The longest base label, in code points.
    std::int64_t max_label_codepoints = 48;
    std::int64_t min_labels = 2;
    std::int64_t min_independent_events = 10;
    // Header candidates per separate-line label; distinct bodies per
    // recurrent label.
    std::int64_t min_bodies_per_label = 4;
    // A substantial body line: one line, this many non-white code points and
    // this multiple of its label's.
    std::int64_t min_body_codepoints = 16;
    double min_body_label_ratio = 3.0;
    std::int64_t min_substantial_bodies = 4;
    double min_substantial_body_fraction = 0.2;
    std::int64_t min_body_length_variants = 3;
    double min_coverage = 0.38;
    double min_geometry_coverage = 0.55;
    double min_event_reach = 0.55;
    std::int64_t distribution_bins = 4;
    std::int64_t min_distribution_bins = 3;
    // At most this many units serve as anchors.
    std::int64_t max_track_anchors = 32;
    // Furniture must recur on at least this many distinct pages.
    std::int64_t min_furniture_pages = 4;
    // A page holding more of the measured units than this holds no furniture.
    std::int64_t max_furniture_events_per_label_page = 2;
    // Share of the measured units that must sit at the anchor's place.
    double min_furniture_fraction = 0.8;
    // Tolerances, in multiples of the smaller relative height of two units.
    double furniture_y_tolerance_height = 0.5;
    // The band along the top and the bottom edge that holds no speaker line.
    double page_edge_fraction = 0.075;
    double x_tolerance_height = 0.15;
    double max_height_ratio = 1.35;
    double max_track_outlier_fraction = 0.15;
    double max_duplicate_event_fraction = 0.3;
    std::int64_t min_record_cycle = 3;
    std::int64_t max_record_cycle = 12;
    std::int64_t min_record_repeats = 3;
    double max_competing_fraction = 0.25;
    std::int64_t min_competing_events = 4;
    std::int64_t min_stage_events = 4;
    std::int64_t min_stage_payloads = 3;
    std::int64_t min_stage_bins = 2;
    double max_stage_fraction = 0.25;
    friend bool operator==(const PdfHeuristicPolicy&, const PdfHeuristicPolicy&) = default;
};

inline const PdfHeuristicPolicy PDF_HEURISTIC_POLICY{};

}  // namespace leafmill::pdf
