// Mouse handling of a frameless output window in windowed mode: drag to
// move, drag an edge or corner to resize, double-click for full screen.
#include <QDebug>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include "app/views/enhanced_subtitle_window.h"

namespace tarvo::views {

namespace {
// These minimums are applied by _do_edge_resize, which pins the opposite edge when one of them is
// reached.
constexpr int MIN_RESIZE_WIDTH = 320;
constexpr int MIN_RESIZE_HEIGHT = 240;
// A moved window keeps this much of itself on the primary screen.
constexpr int MOVE_KEEP_VISIBLE = 100;
}  // namespace

// Reports the edge under a window-relative position, or nothing in full screen. Corners are tested
// before sides because a corner also satisfies both side tests. The names matter: they are the
// keys for EDGE_CURSORS, and _do_edge_resize searches them for "left", "right", "top" and
// "bottom".
std::optional<QString> EnhancedSubtitleWindow::_detect_edge(const QPoint& pos) const {
    if (is_fullscreen) return std::nullopt;
    const int m = _edge_margin;
    const bool on_left = pos.x() <= m;
    const bool on_right = pos.x() >= width() - m;
    const bool on_top = pos.y() <= m;
    const bool on_bottom = pos.y() >= height() - m;
    if (on_top && on_left) return QStringLiteral("top-left");
    if (on_top && on_right) return QStringLiteral("top-right");
    if (on_bottom && on_left) return QStringLiteral("bottom-left");
    if (on_bottom && on_right) return QStringLiteral("bottom-right");
    if (on_left) return QStringLiteral("left");
    if (on_right) return QStringLiteral("right");
    if (on_top) return QStringLiteral("top");
    if (on_bottom) return QStringLiteral("bottom");
    return std::nullopt;
}

void EnhancedSubtitleWindow::_update_cursor_for_pos(const QPoint& pos) {
    const auto edge = _detect_edge(pos);
    const auto& cursors = EDGE_CURSORS();
    const auto it = edge ? cursors.find(*edge) : cursors.end();
    setCursor(it != cursors.end() ? it->second : Qt::ArrowCursor);
}

void EnhancedSubtitleWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) toggle_fullscreen();
}

// A left press in windowed mode starts either a resize or a drag, never both. Positions are kept
// in screen coordinates because the window itself moves under the pointer while the gesture lasts.
void EnhancedSubtitleWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !is_fullscreen) {
        const QPoint global = event->globalPosition().toPoint();
        if (const auto edge = _detect_edge(event->position().toPoint())) {
            _resize_edge = edge;
            _resize_start_pos = global;
            _resize_start_geo = geometry();
        } else {
            dragging = true;
            // Stores the pointer's offset from the window's corner. With the window at (100, 50)
            // and a press at (130, 70) it is (30, 20); a pointer at (230, 170) then puts the
            // corner at (200, 150), so the window does not jump.
            drag_position = global - pos();
            qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: started dragging from (%2, %3)")
                                                               .arg(window_id)
                                                               .arg(drag_position.x())
                                                               .arg(drag_position.y());
        }
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void EnhancedSubtitleWindow::mouseMoveEvent(QMouseEvent* event) {
    // A move event reports held buttons through buttons(); its button() is always NoButton.
    const bool left_held = event->buttons() & Qt::LeftButton;
    if (_resize_edge && !is_fullscreen && left_held) {
        _do_edge_resize(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (dragging && !is_fullscreen && left_held) {
        const QPoint target = event->globalPosition().toPoint() - drag_position;
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QSize screen = primary ? primary->geometry().size() : QSize();
        // With a window 800 wide on a 1920x1080 screen, x stays between -700 and 1820 and y
        // between 0 and 980. The top edge never goes above the screen, so the window can still be
        // grabbed.
        const int x = std::max(MOVE_KEEP_VISIBLE - width(), std::min(target.x(), screen.width() - MOVE_KEEP_VISIBLE));
        const int y = std::max(0, std::min(target.y(), screen.height() - MOVE_KEEP_VISIBLE));
        move(x, y);
        event->accept();
        return;
    }
    // The cursor is updated only while hovering, so it keeps its resize shape when the pointer
    // leaves the edge during a gesture.
    if (!left_held) _update_cursor_for_pos(event->position().toPoint());
    QMainWindow::mouseMoveEvent(event);
}

// Each step is computed from the geometry at the press, not from the previous step. Rounding and
// limits therefore do not add up, and moving the pointer back restores the original size.
void EnhancedSubtitleWindow::_do_edge_resize(const QPoint& global_pos) {
    if (!_resize_start_geo || !_resize_start_pos || !_resize_edge) return;
    const int dx = global_pos.x() - _resize_start_pos->x();
    const int dy = global_pos.y() - _resize_start_pos->y();
    const QRect start = *_resize_start_geo;
    int x = start.x();
    int y = start.y();
    int w = start.width();
    int h = start.height();
    const QString& edge = *_resize_edge;
    // Searching for the side within the name lets a corner such as "bottom-right" run both of its
    // branches.
    if (edge.contains(QStringLiteral("right"))) w = std::max(MIN_RESIZE_WIDTH, start.width() + dx);
    if (edge.contains(QStringLiteral("bottom"))) h = std::max(MIN_RESIZE_HEIGHT, start.height() + dy);
    // The right edge stays put. Starting at x 100 and width 400, a move of 150 to the right asks
    // for 250, is raised to 320, and x becomes 180, so the right edge is still at 500. Taking x
    // from the pointer would push the window along once the minimum is reached.
    if (edge.contains(QStringLiteral("left"))) {
        w = std::max(MIN_RESIZE_WIDTH, start.width() - dx);
        x = start.x() + (start.width() - w);
    }
    if (edge.contains(QStringLiteral("top"))) {
        h = std::max(MIN_RESIZE_HEIGHT, start.height() - dy);
        y = start.y() + (start.height() - h);
    }
    setGeometry(x, y, w, h);
    _remember_windowed_geometry();
}

// Ends whichever gesture is active. The resize state is cleared as a whole, since _do_edge_resize
// needs all three values, and the final size is kept as the normal size. The base class receives
// the event in every case.
void EnhancedSubtitleWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (_resize_edge) {
            normal_size = {width(), height()};
            qDebug().noquote()
                << QStringLiteral("SubtitleWindow-%1: Finished resizing, size=(%2, %3)").arg(window_id).arg(width()).arg(height());
            _resize_edge.reset();
            _resize_start_pos.reset();
            _resize_start_geo.reset();
            event->accept();
        } else if (dragging) {
            dragging = false;
            qDebug().noquote() << QStringLiteral("SubtitleWindow-%1: Finished dragging, pos=(%2, %3)")
                                      .arg(window_id)
                                      .arg(x())
                                      .arg(y());
            event->accept();
        }
    }
    QMainWindow::mouseReleaseEvent(event);
}

}  // namespace tarvo::views
