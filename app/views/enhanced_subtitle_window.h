#pragma once
// The subtitle output window module. Each window lays out its subtitles on
// a logical canvas of fixed size and maps it onto the output signal.
#include <QRectF>
#include <QTransform>
#include <optional>
#include <utility>

#include "app/core/subtitle_screen_config.h"

namespace tarvo::views {

// Dots per inch of the logical canvas: one point is 96/72 canvas pixels, so
// text size does not depend on the display showing it.
inline constexpr double _STANDARD_LOGICAL_DPI = 96.0;

// Nearest whole pixel size (halves up), at least 1. Throws
// std::invalid_argument for a size that is not finite.
int _point_size_to_logical_pixels(double point_size);

// Maps logical canvas coordinates into viewport coordinates: the canvas is
// rotated, scaled by the fit mode and centred in `target_rect` (the whole
// viewport when absent). Degenerate sizes or targets give the identity.
QTransform calculate_subtitle_canvas_transform(std::pair<int, int> logical_size,
                                               std::pair<int, int> viewport_size,
                                               core::Rotation rotation = core::Rotation::DEG_0,
                                               core::FitMode fit_mode = core::FitMode::FIT,
                                               std::optional<QRectF> target_rect = std::nullopt);

}  // namespace tarvo::views
