// Screen configuration of an output window and the mapping of its logical
// canvas onto the output signal: display, signal size, output region, fit,
// rotation. A configuration change never rebuilds canvas or scene.
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QResizeEvent>
#include <QTimer>
#include <QVariant>
#include <cmath>

#include "app/core/subtitle_screen_assignment_service.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/ui/slideshow_overlay.h"
#include "app/views/subtitle_content_widget.h"
#include "app/utils/rounding.h"

namespace tarvo::views {

namespace {
// Fits a logical subtitle canvas of fixed size onto whatever signal and viewport the window has.
// apply_screen_config settles the signal size, derives the canvas size from it and resizes the
// content widget, then has _refresh_screen_transform compute region, clip and transform. Three
// sizes must be kept apart: signal pixels, logical canvas units and viewport pixels. Viewport
// resizes change only the mapping, not the canvas size, and the adjustment overlay is given the
// same transform so its guide follows the picture.
constexpr int MIN_SIGNAL_DIMENSION = core::MIN_LOGICAL_DIMENSION;

int signal_dimension(double value) {
    if (!std::isfinite(value)) return MIN_SIGNAL_DIMENSION;
    // The upper limit is applied before the cast, since converting a double beyond the int range
    // is undefined. Fractions are dropped: 1919.9 becomes 1919.
    return std::max(MIN_SIGNAL_DIMENSION, static_cast<int>(std::trunc(std::min(value, 2147483647.0))));
}
}  // namespace

void EnhancedSubtitleWindow::set_assigned_screen(QObject* screen) {
    _assigned_screen = screen;
    _assigned_screen_geometry.reset();
    if (screen) {
        // The geometry is read as a Qt property, so any QObject offering one will do. When it is
        // absent the stored geometry stays empty, and apply_windowed_size then skips its on-screen
        // check.
        const QVariant geometry = screen->property("geometry");
        if (geometry.isValid() && geometry.canConvert<QRect>()) _assigned_screen_geometry = geometry.toRect();
    }
    const auto detected = core::detected_output_pixel_size(screen);
    // Reapplies the current configuration because the canvas size may depend on the signal. If no
    // size is detected, the previous mapping stays in force.
    if (detected) apply_screen_config(_screen_config, std::pair<double, double>(detected->first, detected->second));
}

std::pair<int, int> EnhancedSubtitleWindow::apply_screen_config(const core::SubtitleWindowScreenConfig& config,
                                                                std::optional<std::pair<double, double>> detected_size) {
    const core::SubtitleWindowScreenConfig normalized = config.validated();
    // The signal size comes from the caller, then the assigned screen, and last from the window
    // itself.
    if (!detected_size) {
        if (const auto detected = core::detected_output_pixel_size(_assigned_screen.data())) {
            detected_size = std::pair<double, double>(detected->first, detected->second);
        }
    }
    if (!detected_size) {
        // Widget sizes are in device independent units, so they are scaled up to physical pixels:
        // 1280 wide at a ratio of 1.5 gives 1920. The floor of 32 covers a window that has no
        // useful size yet.
        const double ratio = std::max(1.0, devicePixelRatioF());
        detected_size = std::pair<double, double>(std::max(32.0, static_cast<double>(utils::round_half_even(width() * ratio))),
                                                  std::max(32.0, static_cast<double>(utils::round_half_even(height() * ratio))));
    }
    _detected_output_size = {signal_dimension(detected_size->first), signal_dimension(detected_size->second)};

    const auto logical_size = normalized.resolve_logical_size(_detected_output_size);
    // Configuration, signal size and canvas size are all stored before _refresh_screen_transform,
    // which reads all three.
    _screen_config = normalized;
    _logical_canvas_size = logical_size;

    const bool size_changed =
        _content_widget->width() != logical_size.first || _content_widget->height() != logical_size.second;
    if (_canvas_proxy && _canvas_proxy->widget() == _content_widget) {
        // An unchanged size leaves the embedding alone, so most changes of fit, rotation or region
        // touch only the transform.
        if (size_changed) {
            // The proxy keeps its own geometry; re-embedding makes it adopt the new size.
            _canvas_proxy->setWidget(nullptr);
            _content_widget->setFixedSize(logical_size.first, logical_size.second);
            _canvas_proxy->setWidget(_content_widget);
        }
    } else {
        _content_widget->setFixedSize(logical_size.first, logical_size.second);
        if (_canvas_proxy) _canvas_proxy->setWidget(_content_widget);
    }
    if (_adjustment_overlay) _adjustment_overlay->set_logical_size(logical_size);
    set_auto_font_scale_enabled(normalized.auto_font_scale);
    _refresh_screen_transform();
    update_font_sizes();
    _content_widget->refresh_geometry();
    _content_widget->update();
    return logical_size;
}

std::array<int, 4> EnhancedSubtitleWindow::get_output_region() const {
    return _screen_config.resolve_output_region(_detected_output_size);
}

std::pair<int, int> EnhancedSubtitleWindow::get_effective_safe_margins() const {
    return _content_widget->get_effective_safe_margins();
}

// Converts the region from signal pixels to viewport pixels, each axis on its own scale. With a
// 1920 wide signal and a 960 wide viewport, x = 192 becomes 96 and a width of 960 becomes 480.
// Full mode skips the conversion and returns the whole viewport.
QRectF EnhancedSubtitleWindow::_resolve_viewport_output_region(std::pair<int, int> viewport_size) const {
    const auto [vw, vh] = viewport_size;
    const double sw = _detected_output_size.first;
    const double sh = _detected_output_size.second;
    if (_screen_config.output_region_mode == core::OutputRegionMode::FULL) return QRectF(0, 0, vw, vh);
    const auto [x, y, w, h] = _screen_config.resolve_output_region(_detected_output_size);
    return QRectF(x * vw / sw, y * vh / sh, w * vw / sw, h * vh / sh);
}

void EnhancedSubtitleWindow::_refresh_screen_transform() {
    // Resize events can arrive before the view has been built, so this may be called with nothing
    // to map yet.
    if (!_canvas_view) return;
    QWidget* viewport = _canvas_view->viewport();
    // At least 1 in each direction, so a collapsed viewport does not produce an empty mapping.
    const std::pair<int, int> viewport_size{std::max(1, viewport->width()), std::max(1, viewport->height())};
    // The scene rectangle equals the viewport size, so one scene unit is one viewport pixel and
    // the region can be used directly as the clip.
    _canvas_scene->setSceneRect(0, 0, viewport_size.first, viewport_size.second);
    const QRectF region = _resolve_viewport_output_region(viewport_size);
    _viewport_output_region = region;
    _canvas_clip->setRect(region);
    const QTransform transform = calculate_subtitle_canvas_transform(
        _logical_canvas_size, viewport_size, _screen_config.rotation, _screen_config.fit_mode, region);
    _canvas_transform = transform;
    _canvas_proxy->setTransform(transform);
    // The transform carries all placement, so any position on the proxy would shift the picture a
    // second time.
    _canvas_proxy->setPos(0, 0);

    if (_adjustment_overlay) {
        _adjustment_overlay->setGeometry(viewport->rect());
        // Comes after the new transform, region and overlay geometry are in place, since the sync
        // copies them.
        _sync_adjustment_layout_guide();
        if (_adjustment_overlay->isVisible()) _adjustment_overlay->raise();
    }
}

bool EnhancedSubtitleWindow::eventFilter(QObject* watched, QEvent* event) {
    // The viewport can change size without the window doing so, which resizeEvent alone would
    // miss. The event is passed on afterwards, so the view still handles it.
    if (event->type() == QEvent::Resize && _canvas_view && watched == _canvas_view->viewport()) {
        _refresh_screen_transform();
    }
    return QMainWindow::eventFilter(watched, event);
}

void EnhancedSubtitleWindow::resizeEvent(QResizeEvent* event) {
    try {
        QMainWindow::resizeEvent(event);
    } catch (const std::exception&) {
    }
    // Starting a running timer restarts it, so a burst of resize events keeps pushing its timeout
    // back. The transform is refreshed at once and does not wait for it.
    if (_resize_timer) _resize_timer->start();
    _refresh_screen_transform();
    if (_slideshow_overlay && _slideshow_overlay->is_running()) _slideshow_overlay->parentResizeEvent();
}

}  // namespace tarvo::views
