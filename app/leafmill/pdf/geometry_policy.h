#pragma once
// The limits, tolerances and caps of the recognition geometry, under one
// revision that every unit, flow and assessment built with them records.
// Field names say how a value is used: _height a multiple of a measured text
// height, _pt points, _fraction a fraction of a page dimension, _variation a
// relative tolerance, _ratio a ratio of two lengths, _degrees an angle; the
// integer fields are counts. Override fields by name with designated
// initializers; the shared instance is constant.
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace leafmill::pdf {

struct GeometryPolicy {
    std::string_view revision = "pdf-geometry-9";
    // Baseline intervals of sheared single glyphs.
    double affine_max_shear = 0.5;
    double affine_min_width_height = 0.2;
    double affine_max_width_height = 2.0;
    // Angle to the horizontal (or, for vertical text, to the vertical).
    double direction_degrees = 1.0;
    // Same-row test, h the smaller height.
    double baseline_height = 0.15;
    double vertical_overlap = 0.8;
    double height_ratio = 2.0;
    // A join, not a word space.
    double join_gap_height = 0.1;
    // Spacing inside one extracted line.
    double native_gap_height = 0.75;
    double pitch_height = 2.0;
    double track_tolerance_height = 0.15;
    std::int64_t independent_track_witnesses = 2;
    std::int64_t min_column_track_fragments = 2;
    double column_track_gap_height = 2.0;
    double isolated_vertical_gap_height = 2.0;
    // Per-page and per-line enumeration caps.
    std::int64_t max_fragments_per_page = 2048;
    std::int64_t max_spans_per_page = 40000;
    std::int64_t max_native_spans_per_line = 256;
    std::int64_t max_native_spans_per_row = 512;
    // Touching tolerance: min(touching_absolute_pt, touching_height * h).
    double touching_absolute_pt = 0.0001;
    double touching_height = 0.00001;
    // Measurable glyph overlaps and the local spacing statistics.
    double spacing_overlap_height = 0.15;
    double spacing_overlap_width = 0.25;
    double spacing_min_advance_width = 0.5;
    double spacing_local_x_height = 8.0;
    double spacing_local_y_height = 24.0;
    double spacing_height_variation = 0.05;
    std::int64_t spacing_min_samples = 6;
    std::int64_t spacing_min_rows = 3;
    double spacing_max_mad = 0.01;
    double spacing_mad_multiplier = 3.0;
    double spacing_min_band = 0.005;
    double spacing_min_support = 0.8;
    // A page with more samples keeps none.
    std::int64_t max_spacing_samples_per_page = 1024;
    // Hanging-indent flows.
    double flow_min_indent_height = 0.5;
    double flow_max_indent_height = 6.0;
    double flow_min_width_height = 0.5;
    double flow_left_extension_height = 2.0;
    double flow_right_width_ratio = 2.0;
    double flow_min_right_width_height = 3.0;
    double flow_bridge_height = 0.25;
    std::int64_t flow_min_bridges = 3;
    std::int64_t flow_min_forward = 4;
    std::int64_t flow_min_return = 3;
    double flow_height_variation = 0.1;
    double flow_pitch_deviation = 0.2;
    std::int64_t flow_external_witnesses = 2;
    std::int64_t max_flow_rows = 128;
    // Margin labels.
    double margin_outer_fraction = 0.1;
    double margin_max_width_height = 2.0;
    double margin_gap_height = 6.0;
    double margin_body_width_height = 12.0;
    std::int64_t margin_min_body_rows = 6;
    std::int64_t margin_min_flanking_rows = 2;
    std::int64_t margin_min_other_pages = 3;
    double margin_position_fraction = 0.003;
    double margin_page_size_variation = 0.01;
    double margin_height_variation = 0.1;
    std::int64_t max_margin_observations = 2048;
    // Flows carried over between pages and page templates.
    std::int64_t transfer_min_other_pages = 3;
    std::int64_t transfer_max_rows = 8;
    double transfer_min_bridge_height = 0.1;
    double transfer_position_fraction = 0.003;
    double transfer_page_variation = 0.01;
    double transfer_height_variation = 0.1;
    double transfer_pitch_band = 0.2;
    std::int64_t max_transfer_seeds = 256;
    std::int64_t max_transfer_candidates = 2048;

    friend constexpr bool operator==(const GeometryPolicy&, const GeometryPolicy&) = default;
};

// The one shared policy every geometric step reads.
inline constexpr GeometryPolicy GEOMETRY_POLICY{};

// A broken contract between the document model and the geometry (a record
// reaching a step without what an earlier test guaranteed). Thrown, never
// aborting: the host is a long-running service.
class GeometryContractError : public std::logic_error {
public:
    GeometryContractError() : std::logic_error("geometry contract") {}
};

inline void geometry_assert(bool holds) {
    if (!holds) throw GeometryContractError();
}

}  // namespace leafmill::pdf
