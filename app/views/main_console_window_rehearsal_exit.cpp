// Leaving rehearsal adjustment. Every exit, also one without a running
// rehearsal, writes pending screen settings and flushes autosave, so page
// switches and the shutdown pass through these saves.
#include <QDebug>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

void MainConsoleWindow::_exit_rehearsal_adjustment(bool close_toolbox) {
    if (_ending_rehearsal_adjustment) return;
    _ending_rehearsal_adjustment = true;
    struct ClearFlag {
        bool& flag;
        ~ClearFlag() { flag = false; }
    } clear_flag{_ending_rehearsal_adjustment};

    _rehearsal_preview_languages.reset();
    bool saved = true;
    // Each save catches its own failure: the profile is stored before the
    // script style comes back, both before the settings and the script are
    // written, all before the output is released.
    try {
        _persist_active_rehearsal_style_adjustment();
    } catch (...) {
        saved = false;
        qWarning().noquote() << QStringLiteral("结束字幕微调时固化当前窗口样式失败") << exception_text(std::current_exception());
    }
    try {
        _restore_style_after_rehearsal();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("结束字幕微调时恢复剧本样式失败") << exception_text(std::current_exception());
    }
    try {
        saved = subtitle_screen_config_service->flush() && saved;
    } catch (...) {
        saved = false;
        qWarning().noquote() << QStringLiteral("结束字幕微调时保存屏幕配置失败") << exception_text(std::current_exception());
    }
    if (autosave_manager) {
        try {
            autosave_manager->flush_pending(QStringLiteral("rehearsal_adjustment_exit"));
        } catch (...) {
            qWarning().noquote() << QStringLiteral("结束字幕微调时保存剧本样式失败") << exception_text(std::current_exception());
        }
    }
    subtitle_output_coordinator->disable_rehearsal();
    _rehearsal_adjustment_window_id.reset();
    try {
        _give_back_rehearsal_output();
    } catch (...) {
        qWarning().noquote() << QStringLiteral("结束字幕微调时恢复原输出失败") << exception_text(std::current_exception());
    }
    if (close_toolbox && rehearsal_subtitle_toolbox && rehearsal_subtitle_toolbox->isVisible()) {
        // Its closed signal must not come back here.
        const bool was_blocked = rehearsal_subtitle_toolbox->blockSignals(true);
        rehearsal_subtitle_toolbox->close();
        rehearsal_subtitle_toolbox->blockSignals(was_blocked);
    }
    _update_rehearsal_preview_button_states();
    if (!saved) update_status(i18n::tr("字幕屏幕配置保存失败；请检查配置目录权限或磁盘空间"));
}

}  // namespace tarvo::views
