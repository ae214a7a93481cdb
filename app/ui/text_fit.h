#pragma once
// Sizing controls and windows from their current interface text: a minimum
// width set in code or by a style sheet would otherwise clip a longer
// translation instead of widening its control.
class QWidget;

namespace tarvo::ui {

// Dynamic property holding a control's minimum width at its first fit.
inline constexpr const char* _DESIGNED_MIN_WIDTH = "_tarvoDesignedMinWidth";

bool _fits_from_text(const QWidget* widget);
void _fit_widget(QWidget* widget);
// Fits every text control under `window`; a top-level window with a layout
// also grows its minimum size (never shrinks it) and its size to the layout.
void fit_window_text(QWidget* window);

}  // namespace tarvo::ui
