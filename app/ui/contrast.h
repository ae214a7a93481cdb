#pragma once
// Contrast of two colours as the usual accessibility rules measure it:
// relative luminance of sRGB colours and the ratio (L1 + 0.05) / (L2 + 0.05),
// from 1 (the same) to 21 (black on white). Pure functions, no display.
#include <QColor>

namespace tarvo::ui {

// Least ratio at which an interface component or a state (a check box's
// edge, a selected row's mark) stays visible.
inline constexpr double MIN_COMPONENT_CONTRAST = 3.0;

// Relative luminance of the colour's red, green and blue; alpha is ignored.
double relative_luminance(const QColor& color);
// Symmetric: the lighter colour's luminance is always the numerator.
double contrast_ratio(const QColor& a, const QColor& b);
// `over` drawn with its alpha onto the opaque `under`.
QColor composite(const QColor& over, const QColor& under);

}  // namespace tarvo::ui
