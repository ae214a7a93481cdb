// Pre-show media (slideshow or looping video) on the subtitle windows: the
// process-wide configuration applied at once to the shown windows, started
// on one window when it is shown or bound, and ended everywhere.
#include <QDebug>
#include <exception>

#include "app/comm/slideshow_config.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Returns localized text and not a plain string, so it can be placed as a value inside other
// translated messages.
i18n::LocalizedText mode_label(const comm::SlideshowConfig& config) {
    return config.is_video_mode() ? i18n::tr("视频循环播放") : i18n::tr("图片轮播");
}
}  // namespace

// Stops the media everywhere, then starts the current configuration on the windows that are
// visible. The status line reports the outcome: cleared, saved for later, started, or failed.
void MainConsoleWindow::apply_pre_show_media_config() {
    try {
        const comm::SlideshowConfig& config = comm::get_slideshow_config();
        // The visible windows are noted before anything is stopped, so the list reflects what the
        // audience saw when the apply began.
        QList<int> shown;
        if (subtitle_window_manager) {
            for (const int id : get_all_theater_screen_ids()) {
                if (subtitle_window_manager->is_window_visible(id)) shown << id;
            }
        }
        // Always, also on hidden windows: an apply restarts the media from
        // its beginning.
        _stop_all_slideshows();
        // With nothing configured the stop above was the whole job; the list just decides which of
        // the two messages fits.
        if (!config.is_configured()) {
            update_status(shown.isEmpty() ? i18n::tr("已清除预演媒体配置") : i18n::tr("已停止当前字幕窗口上的预演媒体播放"));
            return;
        }
        const i18n::LocalizedText label = mode_label(config);
        if (shown.isEmpty()) {
            update_status(i18n::tr("{v0}配置已保存，将在显示字幕窗口时自动生效", {{QStringLiteral("v0"), label}}));
            return;
        }
        QStringList started;
        for (const int id : shown) {
            // Messages for single windows are switched off, since each would be overwritten by the
            // summary below. With windows 1 and 3 shown and 3 alone starting, the summary names
            // screen 3 and the failure text is not used.
            if (_try_start_slideshow_on_window_internal(id, /*update_status_message=*/false)) {
                started << i18n::tr("屏幕{v0}", {{QStringLiteral("v0"), id}});
            }
        }
        if (!started.isEmpty()) {
            update_status(i18n::tr("{v0}已应用到 {v1}",
                                   {{QStringLiteral("v0"), label}, {QStringLiteral("v1"), started.join(QStringLiteral("、"))}}));
        } else {
            update_status(i18n::tr("{v0}应用失败，请检查媒体文件或系统播放支持", {{QStringLiteral("v0"), label}}));
        }
    } catch (...) {
        // Windows already started keep playing.
        qCritical().noquote() << QStringLiteral("应用预演媒体配置失败: ") + exception_text(std::current_exception());
        update_status(i18n::tr("应用预演媒体配置失败"));
    }
}

// Entry for a single window, with its own status message on success.
bool MainConsoleWindow::_try_start_slideshow_on_window(int window_id) {
    return _try_start_slideshow_on_window_internal(window_id, true);
}

// True means that the window accepted the media. No configuration, no manager, no such window, a
// refused start and an exception all give false, and the caller cannot tell them apart; the last
// two are logged.
bool MainConsoleWindow::_try_start_slideshow_on_window_internal(int window_id, bool update_status_message) {
    try {
        const comm::SlideshowConfig& config = comm::get_slideshow_config();
        if (!config.is_configured() || !subtitle_window_manager) return false;
        EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id);
        if (!window) return false;
        if (window->start_slideshow(config)) {
            const i18n::LocalizedText label = mode_label(config);
            // The log needs a plain string, so the label is rendered here, while the status line
            // below receives the localized text itself.
            qInfo().noquote() << QStringLiteral("字幕窗口 %1 已启动%2").arg(window_id).arg(label.render());
            if (update_status_message) {
                update_status(i18n::tr("屏幕{v0}：{v1}已启动", {{QStringLiteral("v0"), window_id}, {QStringLiteral("v1"), label}}));
            }
            return true;
        }
        // No status text, whatever the caller asked.
        qWarning().noquote() << QStringLiteral("字幕窗口 %1 启动预演媒体失败（配置无效或系统不支持）").arg(window_id);
        return false;
    } catch (...) {
        qCritical().noquote() << QStringLiteral("启动预演媒体失败: ") + exception_text(std::current_exception());
        return false;
    }
}

void MainConsoleWindow::_stop_all_slideshows() {
    try {
        if (!subtitle_window_manager) return;
        // Goes through fixed window ids without asking about visibility, so media on a hidden
        // window stops as well. A further screen id would have to be added here to be covered.
        for (const int window_id : {1, 2, 3}) {
            EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(window_id);
            // Windows that do not exist or play nothing are skipped, which makes a repeated call
            // harmless and keeps the log to real stops.
            if (!window || !window->is_slideshow_running()) continue;
            window->stop_slideshow();
            qInfo().noquote() << QStringLiteral("字幕窗口 %1 已退出预演媒体模式").arg(window_id);
        }
    } catch (...) {
        // Never fails towards its callers; the windows not yet visited keep their media.
        qCritical().noquote() << QStringLiteral("停止预演媒体失败: ") + exception_text(std::current_exception());
    }
}

}  // namespace tarvo::views
