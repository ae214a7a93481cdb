#pragma once
// Native window-frame calls of the title-strip chrome. macOS (title text,
// unified title bar) and Windows (caption-less frame, hit testing) have real
// forms; elsewhere each call gives its neutral result and the chrome relies
// on Qt's frameless path.
#include <QtGlobal>
#include <utility>

class QWidget;

namespace tarvo::platforms {

// Hides (or shows) the title text AppKit draws; false where not done.
bool _mac_title_visibility(QWidget* window, bool hidden);
// Tall unified title bar (an empty toolbar); false where not done.
bool _mac_unified_title_bar(QWidget* window);
// Gives a caption-less Windows window its frame styles back (snap, shadow).
bool _windows_restore_frame_styles(QWidget* window, bool resizable, bool minimizable);
// Answers a native message of a caption-less Windows window: (handled, result).
std::pair<bool, qintptr> _windows_native_event(QWidget* window, void* message);

}  // namespace tarvo::platforms
