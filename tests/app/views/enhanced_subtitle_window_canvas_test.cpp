/*
 * Checks the arithmetic that places a logical subtitle canvas on an output, and the conversion of
 * point sizes to pixels. A transform case passes source size, target size and, where needed,
 * rotation, fit mode and a target rectangle, then maps canvas corners through the result. The
 * functions are called directly, with no window or player behind them.
 */
#include <gtest/gtest.h>

#include "app/views/enhanced_subtitle_window.h"

using namespace tarvo;
using core::FitMode;
using core::Rotation;
using views::calculate_subtitle_canvas_transform;

namespace {
// The tolerance of 0.01 allows for expected values written with two decimals, such as -270.22 for
// -270.222. The source point is printed to tell which corner failed.
void expect_maps(const QTransform& t, QPointF from, QPointF to) {
    const QPointF got = t.map(from);
    EXPECT_NEAR(got.x(), to.x(), 0.01) << from.x() << "," << from.y();
    EXPECT_NEAR(got.y(), to.y(), 0.01) << from.x() << "," << from.y();
}
}  // namespace

TEST(CanvasTransform, FitFillStretch) {
    const auto identity = calculate_subtitle_canvas_transform({1920, 1080}, {1920, 1080});
    expect_maps(identity, {0, 0}, {0, 0});
    expect_maps(identity, {1920, 1080}, {1920, 1080});

    // FIT takes the smaller scale: 1280/1920 = 0.667 against 1024/1080 = 0.948. The picture is
    // then 720 high, which leaves (1024 - 720) / 2 = 152 above and below.
    const auto fit = calculate_subtitle_canvas_transform({1920, 1080}, {1280, 1024}, Rotation::DEG_0, FitMode::FIT);
    expect_maps(fit, {0, 0}, {0, 152});
    expect_maps(fit, {1920, 1080}, {1280, 872});
    // FILL takes the larger scale, 0.948, so the picture is 1820.44 wide and overhangs by 270.22
    // on both sides.
    const auto fill = calculate_subtitle_canvas_transform({1920, 1080}, {1280, 1024}, Rotation::DEG_0, FitMode::FILL);
    expect_maps(fill, {0, 0}, {-270.22, 0});
    expect_maps(fill, {1920, 1080}, {1550.22, 1024});
    const auto stretch = calculate_subtitle_canvas_transform({1920, 1080}, {1280, 1024}, Rotation::DEG_0, FitMode::STRETCH);
    expect_maps(stretch, {0, 0}, {0, 0});
    expect_maps(stretch, {1920, 1080}, {1280, 1024});
}

TEST(CanvasTransform, RotationsAndTargets) {
    // A quarter turn sends the canvas origin to the top right and runs its x axis downwards. The
    // target has swapped sides, so the scale stays 1.
    const auto r90 = calculate_subtitle_canvas_transform({1920, 1080}, {1080, 1920}, Rotation::DEG_90, FitMode::FIT);
    expect_maps(r90, {0, 0}, {1080, 0});
    expect_maps(r90, {1920, 0}, {1080, 1920});
    expect_maps(r90, {1920, 1080}, {0, 1920});
    const auto r270 = calculate_subtitle_canvas_transform({1920, 1080}, {1080, 1920}, Rotation::DEG_270, FitMode::FIT);
    expect_maps(r270, {0, 0}, {0, 1920});
    expect_maps(r270, {1920, 0}, {0, 0});
    const auto r180 = calculate_subtitle_canvas_transform({1920, 1080}, {1920, 1080}, Rotation::DEG_180);
    expect_maps(r180, {0, 0}, {1920, 1080});

    const auto right_half = calculate_subtitle_canvas_transform({1920, 1080}, {3840, 1080}, Rotation::DEG_0,
                                                                FitMode::FIT, QRectF(1920, 0, 1920, 1080));
    expect_maps(right_half, {0, 0}, {1920, 0});
    expect_maps(right_half, {1920, 1080}, {3840, 1080});
    const auto region = calculate_subtitle_canvas_transform({800, 600}, {1920, 1080}, Rotation::DEG_0, FitMode::FIT,
                                                            QRectF(100, 50, 800, 600));
    expect_maps(region, {0, 0}, {100, 50});
    expect_maps(region, {800, 600}, {900, 650});
    // An odd width must not shift the canvas by half a pixel when it is centred.
    const auto odd = calculate_subtitle_canvas_transform({1921, 1080}, {1921, 1080});
    expect_maps(odd, {0, 0}, {0, 0});

    // An empty target or rectangle has no usable scale, so the identity comes back.
    EXPECT_TRUE(calculate_subtitle_canvas_transform({1920, 1080}, {0, 1080}).isIdentity());
    EXPECT_TRUE(calculate_subtitle_canvas_transform({1920, 1080}, {1920, 1080}, Rotation::DEG_0, FitMode::FIT,
                                                    QRectF(0, 0, 0, 10))
                    .isIdentity());
}

TEST(CanvasTransform, PointSizesAt96Dpi) {
    // Pixels are points × 96 / 72, rounded and at least 1: 64 pt gives 85.33, so 85; 1.125 pt
    // gives 1.5, so 2; zero and negative sizes give 1.
    const std::pair<double, int> cases[] = {{12, 16}, {9, 12}, {42, 56}, {64, 85}, {72, 96},
                                            {1.125, 2}, {0.375, 1}, {0, 1}, {-3, 1}};
    for (const auto& [points, pixels] : cases) {
        EXPECT_EQ(views::_point_size_to_logical_pixels(points), pixels) << points;
    }
    EXPECT_THROW(views::_point_size_to_logical_pixels(std::nan("")), std::invalid_argument);
}
