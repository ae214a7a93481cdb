// The performance page's older buttons and the alignment settings pop-up.
#include <QDebug>
#include <QAbstractButton>
#include <QWidget>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

// Enables the language and start controls only while cues are loaded, keeps the old subtitle
// button disabled with a note on where its function went, and opens the alignment settings pop-up.
// Controls are looked up by name, and one that is not found is skipped.
void MainConsoleWindow::_update_theater_buttons() {
    const bool has_data = script_data && script_data->cues() && !script_data->cues()->empty();
    if (auto* combo = widget_attribute_as<QWidget>(QStringLiteral("language_combo"))) combo->setEnabled(has_data);
    if (auto* start = widget_attribute_as<QWidget>(QStringLiteral("start_btn"))) start->setEnabled(has_data);
    // The subtitle window moved into the play-control window.
    if (auto* show = widget_attribute_as<QAbstractButton>(QStringLiteral("show_subtitle_btn"))) {
        show->setEnabled(false);
        show->setText(i18n::tr("已迁移到播放控制"));
        show->setToolTip(i18n::tr("字幕窗口功能已迁移到播放控制窗口中"));
    }
}

void MainConsoleWindow::open_alignment_console() {
    if (!ui) return;
    QWidget* popup = ui->alignmentSettingsPopup;
    // The pop-up is built on first use and reused afterwards.
    if (!popup) {
        try {
            ui->_setup_alignment_dialog(this);
        } catch (const std::exception& error) {
            qCritical().noquote() << QStringLiteral("初始化自动对齐参数弹窗失败: ") + QString::fromUtf8(error.what());
        }
        // Read again because the setup call fills this member; after a failed setup it may still
        // be null, and the method then ends quietly.
        popup = ui->alignmentSettingsPopup;
    }
    if (!popup) return;
    try {
        popup->show();
        // Raising and activating bring forward a pop-up that is already open behind another
        // window.
        popup->raise();
        popup->activateWindow();
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("显示自动对齐参数弹窗失败: ") + QString::fromUtf8(error.what());
    }
}

}  // namespace tarvo::views
