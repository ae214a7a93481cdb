#pragma once
// Thresholds of the PDF profile detector. Only the fields the page-furniture
// measurement reads are here so far.
#include <cstdint>
#include <string>

namespace leafmill::pdf {

struct PdfHeuristicPolicy {
    std::string revision = "pdf-heuristic-2";
    // Furniture must recur on at least this many distinct pages.
    std::int64_t min_furniture_pages = 4;
    // A page holding more of the measured units than this holds no furniture.
    std::int64_t max_furniture_events_per_label_page = 2;
    // Share of the measured units that must sit at the anchor's place.
    double min_furniture_fraction = 0.8;
    // Tolerances, in multiples of the smaller relative height of two units.
    double furniture_y_tolerance_height = 0.5;
    double x_tolerance_height = 0.15;
    // At most this many units serve as anchors.
    std::int64_t max_track_anchors = 32;
    friend bool operator==(const PdfHeuristicPolicy&, const PdfHeuristicPolicy&) = default;
};

inline const PdfHeuristicPolicy PDF_HEURISTIC_POLICY{};

}  // namespace leafmill::pdf
