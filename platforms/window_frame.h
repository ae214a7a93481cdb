#pragma once
// Native calls of the window chrome and the dialogs' pop-up checks. macOS: the AppKit title text and the
// tall unified title bar, reached through the Objective-C runtime opened by
// path (they act only on Qt's "cocoa" platform). Windows: the caption-less
// frame's messages and its restored frame styles. Elsewhere every call gives
// its neutral result; the chrome then moves and resizes through Qt.
#include <QPoint>
#include <QSize>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace tarvo::platforms {

inline constexpr long long NS_WINDOW_TITLE_HIDDEN = 1;

// Title visibility AppKit reports after the optional change (0 shown,
// 1 hidden); none off "cocoa", without an AppKit window or after a failure.
std::optional<long long> _mac_title_visibility(QWidget* window, std::optional<bool> hidden = std::nullopt);
// True once the tall unified title bar is set up.
bool _mac_unified_title_bar(QWidget* window);

// Frame styles for snap, animation and shadow, once at the first show.
void _windows_restore_frame_styles(QWidget* window, bool resizable, bool minimizable);
// Answers WM_NCCALCSIZE and WM_NCHITTEST; `hit` gives the hit-test code for
// a point in the window's client coordinates (logical pixels).
std::pair<bool, qintptr> _windows_native_event(QWidget* window, void* message,
                                               const std::function<int(const QPoint&)>& hit);
// Whether a window of another program is in the foreground (Windows only;
// false elsewhere and when the system cannot tell).
bool foreground_window_of_other_process();

// Logical client point of a native one: divided by the pixel ratio (0 counts
// as 1), halves to even.
QPoint _logical_point(int x, int y, double ratio);

}  // namespace tarvo::platforms
