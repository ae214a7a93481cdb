// The entry to the non-modal style manager, created once and kept for the
// console's life, and the cue the operator has selected in the edit table.
#include <QMessageBox>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

// Opens the style manager without blocking the console, and finds the cue behind the selected row
// of the edit table. The first call builds the manager and gives it the script, the window manager
// and the languages before its signals are connected, so a signal sent during that filling reaches
// no console handler. Later calls only show and raise the same dialog. The stored pointer is also
// how _apply_style_changes finds the manager when the toolbar changes the style.
void MainConsoleWindow::show_original_style_manager() {
    try {
        if (!style_manager_dialog) {
            auto* manager = new StyleManagerDialog(this);
            style_manager_dialog = manager;
            if (script_data) manager->set_script_data(script_data.get());
            if (subtitle_window_manager) manager->set_subtitle_window_manager(subtitle_window_manager);
            manager->set_available_languages(_get_script_available_languages());
            // Connected once, with the dialog: a reopened dialog keeps them.
            connect(manager, &StyleManagerDialog::languageSelectionChanged, this,
                    &MainConsoleWindow::on_style_manager_language_changed);
            connect(manager, &StyleManagerDialog::styleChanged, this, &MainConsoleWindow::on_style_changed);
        }
        style_manager_dialog->show();
        style_manager_dialog->raise();
        style_manager_dialog->activateWindow();
    } catch (...) {
        const QString text = exception_text(std::current_exception());
        qCWarning(lcMainConsole).noquote() << QStringLiteral("显示样式管理器对话框失败: %1").arg(text);
        QMessageBox::warning(this, i18n::tr("错误"), i18n::tr("显示样式管理器对话框失败：{v0}", {{"v0", text}}));
    }
}

models::CuePtr MainConsoleWindow::_get_current_selected_cue() {
    try {
        const int index = _first_selected_script_actual_row();
        // A negative index means there is no row to use.
        if (index < 0 || !script_data || !script_data->cues()) return nullptr;
        const models::CueList& cues = *script_data->cues();
        // Guards against a row beyond the cue list: with 3 cues, only 0 to 2 are accepted, and
        // anything higher gives null.
        if (index >= static_cast<int>(cues.size())) return nullptr;
        return cues[static_cast<std::size_t>(index)];
    } catch (...) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("获取当前选中台词失败: %1").arg(exception_text(std::current_exception()));
        return nullptr;
    }
}

}  // namespace tarvo::views
