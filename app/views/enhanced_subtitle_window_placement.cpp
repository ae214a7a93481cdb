// Full screen and windowed mode of an output window, its placement, keys,
// and closing, which only ever hides it.
#include <QCloseEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <map>

#include "app/views/enhanced_subtitle_window.h"

namespace tarvo::views {

namespace {
// Moves an output window between full screen and windowed mode and keeps the geometry to return
// to. _normal_geometry holds the last windowed rectangle and is refreshed only outside full
// screen, while normal_size holds the windowed size asked for. Mode changes go through
// showFullScreen and showNormal, which keep is_fullscreen in step with the real window state.
// Close requests and Escape in windowed mode end in hide_window, which stops the slideshow before
// hiding.
constexpr int MIN_WINDOWED_WIDTH = 320;
constexpr int MIN_WINDOWED_HEIGHT = 240;

// Start positions exist for window ids 1 to 3 only; reset_window_position does not move a window
// with another id.
const std::map<int, QPoint>& default_positions() {
    static const std::map<int, QPoint> positions{{1, {100, 100}}, {2, {950, 100}}, {3, {525, 550}}};
    return positions;
}

void log_line(int window_id, const char* text) {
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: ").arg(window_id) + QLatin1String(text);
}
}  // namespace

void EnhancedSubtitleWindow::_remember_windowed_geometry() {
    try {
        // Both the own flag and Qt's state are checked, because either one may already say full
        // screen while the other lags. Recording then would replace the windowed rectangle with
        // the screen's.
        if (!is_fullscreen && !isFullScreen()) _normal_geometry = geometry();
    } catch (const std::exception&) {
    }
}

void EnhancedSubtitleWindow::showFullScreen() {
    // Has to come before the switch, while geometry() still describes the windowed rectangle.
    _remember_windowed_geometry();
    QMainWindow::showFullScreen();
    is_fullscreen = true;
}

void EnhancedSubtitleWindow::showNormal() {
    QMainWindow::showNormal();
    is_fullscreen = false;
}

void EnhancedSubtitleWindow::toggle_fullscreen() {
    if (is_fullscreen || isFullScreen()) {
        showNormal();
        // Leaving full screen restores the size from normal_size, so a size set through
        // apply_windowed_size is honoured here.
        resize(normal_size.first, normal_size.second);
        log_line(window_id, "exited fullscreen - dragging enabled");
    } else {
        showFullScreen();
        // Ends a drag in progress, since a full screen window must not follow the mouse.
        dragging = false;
        log_line(window_id, "entered fullscreen - dragging disabled");
    }
    try {
        update_font_sizes();
    } catch (const std::exception&) {
    }
}

void EnhancedSubtitleWindow::apply_windowed_size(int width, int height, bool exit_fullscreen) {
    width = std::max(MIN_WINDOWED_WIDTH, width);
    height = std::max(MIN_WINDOWED_HEIGHT, height);
    // Stored after the minimum is applied, so 200×100 is kept as 320×240 and a later
    // toggle_fullscreen uses the same size.
    normal_size = {width, height};
    const bool was_visible = isVisible();
    // The target screen is settled before leaving full screen, as the window's own screen may
    // differ afterwards. An assigned screen wins; otherwise the one the window is on now is used.
    QObject* target_screen = _assigned_screen.data();
    std::optional<QRect> target_geometry = _assigned_screen_geometry;
    if (!target_screen) {
        if (QWindow* handle = windowHandle(); handle && handle->screen()) {
            target_screen = handle->screen();
            target_geometry = handle->screen()->geometry();
        }
    }
    // Prefers the remembered windowed corner, because geometry() in full screen would give the
    // corner of the screen.
    QPoint position = (_normal_geometry ? *_normal_geometry : geometry()).topLeft();
    if (exit_fullscreen && (is_fullscreen || isFullScreen())) {
        showNormal();
        if (QWindow* handle = windowHandle()) {
            if (auto* screen = qobject_cast<QScreen*>(target_screen)) handle->setScreen(screen);
        }
        // Keeps the window on its target screen. With a remembered corner of (100, 100) and a
        // screen covering x 1920 to 3839, the position becomes (1920, 0) if that is the screen's
        // top left corner.
        if (target_geometry && !target_geometry->contains(position)) position = target_geometry->topLeft();
    }
    setGeometry(position.x(), position.y(), width, height);
    // Records the new rectangle; if the window is still in full screen the helper leaves the old
    // one untouched.
    _remember_windowed_geometry();
    try {
        update_font_sizes();
    } catch (const std::exception&) {
    }
    if (was_visible) {
        show();
        raise();
    }
}

void EnhancedSubtitleWindow::reset_window_position() {
    const auto& positions = default_positions();
    if (const auto it = positions.find(window_id); it != positions.end()) {
        move(it->second);
        _remember_windowed_geometry();
        qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: reset position to (%2, %3)")
                                                           .arg(window_id)
                                                           .arg(it->second.x())
                                                           .arg(it->second.y());
    }
    if (is_fullscreen) toggle_fullscreen();
}

void EnhancedSubtitleWindow::set_window_position(int x, int y) {
    move(x, y);
    _remember_windowed_geometry();
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: moved to (%2, %3)").arg(window_id).arg(x).arg(y);
}

void EnhancedSubtitleWindow::show_window() {
    show();
    raise();
    activateWindow();
    log_line(window_id, "shown");
}

void EnhancedSubtitleWindow::hide_window() {
    // A failure to stop the slideshow is logged and swallowed so that the window is hidden in any
    // case.
    try {
        stop_slideshow();
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("SubtitleWindow-%1: 隐藏窗口时停止预演媒体失败: %2")
                                  .arg(window_id)
                                  .arg(QString::fromUtf8(error.what()));
    }
    hide();
    log_line(window_id, "hidden");
}

void EnhancedSubtitleWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event stops Qt from closing the window, so the object and its state remain for
    // the next show_window.
    event->ignore();
    hide_window();
    log_line(window_id, "close event blocked, window hidden instead");
}

void EnhancedSubtitleWindow::close_window_with_confirmation() {
    hide_window();
    log_line(window_id, "window hidden (close operation disabled)");
}

void EnhancedSubtitleWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // Escape steps back one level at a time: first out of full screen, then a second press
        // hides the window.
        if (is_fullscreen) {
            toggle_fullscreen();
        } else {
            hide_window();
        }
    } else if (event->key() == Qt::Key_F11) {
        toggle_fullscreen();
    } else {
        QMainWindow::keyPressEvent(event);
    }
}

}  // namespace tarvo::views
