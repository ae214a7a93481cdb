/*
 * Computes where a window has to go to lie within a screen's available area, and applies it.
 * fitted_frame is pure rectangle arithmetic on outer frames; fit_to_screen measures the real
 * window, converts between frame and client sizes, and changes the window if the result differs.
 */
#include "app/ui/screen_fit.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tarvo::ui {

QRect fitted_frame(const QRect& frame, const QSize& minimum, const QRect& available) {
    if (available.isEmpty()) return frame;
    // Cut to the area first, then raised to the minimum, itself cut to the area. With 800
    // available, a width of 1200 becomes 800; a width of 600 with a minimum of 1000 also becomes
    // 800.
    const int width = std::max(std::min(frame.width(), available.width()), std::min(minimum.width(), available.width()));
    const int height =
        std::max(std::min(frame.height(), available.height()), std::min(minimum.height(), available.height()));
    QRect fitted(frame.topLeft(), QSize(width, height));
    // QRect::right() is left + width - 1. In an area 1920 wide starting at 0, a frame 800 wide at
    // x = 1500 ends at 2299, so it moves to end at 1919 and starts at 1120. As the size already
    // fits, the left and top corrections cannot push the opposite edge out again.
    if (fitted.right() > available.right()) fitted.moveRight(available.right());
    if (fitted.bottom() > available.bottom()) fitted.moveBottom(available.bottom());
    if (fitted.left() < available.left()) fitted.moveLeft(available.left());
    if (fitted.top() < available.top()) fitted.moveTop(available.top());
    return fitted;
}

bool fit_to_screen(QWidget* window) {
    if (!window || !window->isWindow()) return false;
    QScreen* screen = window->screen();
    if (!screen) return false;
    const QRect available = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // Zero before the window system has framed the window.
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    // The largest client area that still leaves space for the frame: 1366×728 with margins of 8,
    // 31, 8 and 8 leaves 1350×689.
    const QSize room = available.size().shrunkBy(margins);
    const QRect fitted = fitted_frame(frame, window->minimumSize().grownBy(margins), available);
    if (fitted == frame) return false;
    // Lowered before resize(), which would otherwise be held at the old minimum. resize() takes a
    // client size, hence the margins are taken off again there.
    if (window->minimumWidth() > room.width()) window->setMinimumWidth(room.width());
    if (window->minimumHeight() > room.height()) window->setMinimumHeight(room.height());
    window->resize(fitted.size().shrunkBy(margins));
    // move() places the frame.
    window->move(fitted.topLeft());
    return true;
}

}  // namespace tarvo::ui
