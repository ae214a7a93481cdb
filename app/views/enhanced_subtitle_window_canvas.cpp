/*
 * Works out sizes and placement for the logical subtitle canvas without keeping any state. One
 * function turns a font's point size into whole pixels, the other builds the transform that
 * carries canvas points into a viewport.
 */
#include <cmath>
#include <stdexcept>

#include "app/views/enhanced_subtitle_window.h"

namespace tarvo::views {

// Adding 0.5 before truncation rounds to the nearest pixel. The upper limit is tested before the
// cast because converting an out-of-range double to int is undefined. Zero and negative sizes end
// up as 1.
int _point_size_to_logical_pixels(double point_size) {
    if (!std::isfinite(point_size)) throw std::invalid_argument("point size must be a finite number");
    const double pixels = point_size * STANDARD_LOGICAL_DPI / 72.0 + 0.5;
    if (pixels >= 2147483647.0) return 2147483647;
    return std::max(1, static_cast<int>(std::trunc(pixels)));
}

QTransform calculate_subtitle_canvas_transform(std::pair<int, int> logical_size, std::pair<int, int> viewport_size,
                                               core::Rotation rotation, core::FitMode fit_mode,
                                               std::optional<QRectF> target_rect) {
    const auto [logical_width, logical_height] = logical_size;
    const auto [viewport_width, viewport_height] = viewport_size;
    if (std::min({logical_width, logical_height, viewport_width, viewport_height}) <= 0) return QTransform();
    const QRectF target = target_rect ? *target_rect : QRectF(0, 0, viewport_width, viewport_height);
    if (target.width() <= 0 || target.height() <= 0) return QTransform();

    // A quarter turn swaps the sides the canvas occupies: 1920x1080 turned by 90 degrees fills a
    // 1080x1920 target at scale 1.
    const bool quarter_turn = rotation == core::Rotation::DEG_90 || rotation == core::Rotation::DEG_270;
    const double rotated_width = quarter_turn ? logical_height : logical_width;
    const double rotated_height = quarter_turn ? logical_width : logical_height;
    const double qx = target.width() / rotated_width;
    const double qy = target.height() / rotated_height;
    double scale_x = qx;
    double scale_y = qy;
    // For a 1000x500 canvas in a 1000x1000 target the ratios are 1 and 2. FIT takes 1 and shows
    // everything, STRETCH keeps both and distorts, and any other mode takes 2 and overflows the
    // width.
    if (fit_mode == core::FitMode::FIT) {
        scale_x = scale_y = std::min(qx, qy);
    } else if (fit_mode != core::FitMode::STRETCH) {
        scale_x = scale_y = std::max(qx, qy);
    }
    QTransform transform;
    // Qt applies the last call to a point first: centre the canvas on the origin, rotate, scale
    // along the target's axes, then move to the target's centre. Swapping rotate and scale would
    // put unequal STRETCH factors on the wrong axes. The enum value of the rotation is used
    // directly as degrees.
    transform.translate(target.center().x(), target.center().y());
    transform.scale(scale_x, scale_y);
    transform.rotate(static_cast<int>(rotation));
    transform.translate(-logical_width / 2.0, -logical_height / 2.0);
    return transform;
}

}  // namespace tarvo::views
