// Pre-show media (slideshow or looping video) on the subtitle windows.
#include <QDebug>

#include "app/core/subtitle_window_manager.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

void MainConsoleWindow::_stop_all_slideshows() {
    try {
        if (!subtitle_window_manager) return;
        for (const int window_id : {1, 2, 3}) {
            EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id);
            if (!window || !window->is_slideshow_running()) continue;
            window->stop_slideshow();
            qInfo().noquote() << QStringLiteral("字幕窗口 %1 已退出预演媒体模式").arg(window_id);
        }
    } catch (const std::exception& error) {
        // Never fails towards its callers; the windows not yet visited keep their media.
        qCritical().noquote() << QStringLiteral("停止预演媒体失败: ") + QString::fromUtf8(error.what());
    }
}

}  // namespace tarvo::views
