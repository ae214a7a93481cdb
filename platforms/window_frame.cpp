#include "platforms/window_frame.h"

#include <QWidget>

namespace tarvo::platforms {

#if defined(Q_OS_MACOS) || defined(Q_OS_WIN)
#error "the native frame calls of this platform are not part of this build yet"
#else
bool _mac_title_visibility(QWidget*, bool) { return false; }
bool _mac_unified_title_bar(QWidget*) { return false; }
bool _windows_restore_frame_styles(QWidget*, bool, bool) { return false; }
std::pair<bool, qintptr> _windows_native_event(QWidget*, void*) { return {false, 0}; }
#endif

}  // namespace tarvo::platforms
