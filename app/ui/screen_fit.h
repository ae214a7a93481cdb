#pragma once
// A window's first size fitted into the screen it opens on: the designed
// size wherever it fits, the screen's available area where it does not, so
// that no caption button or edge starts off the screen.
#include <QRect>
#include <QSize>

class QWidget;

namespace tarvo::ui {

// `frame` (a window's outer rectangle) with each side cut to the available
// area's and kept at least `minimum` where the area allows it, then moved
// inside the area. A frame that fits comes back unchanged.
QRect fitted_frame(const QRect& frame, const QSize& minimum, const QRect& available);

// Fits a top-level window to the available geometry of its screen, frame
// included when the window system has given it one; a minimum size larger
// than the screen gives way. Returns true when the window changed.
bool fit_to_screen(QWidget* window);

}  // namespace tarvo::ui
