// Connections of the console's long-lived members to the window's slots.
// Reactions that belong to concerns not yet in the console are reached
// through the command table when those concerns register them.
#include <QLoggingCategory>
#include <QTabWidget>

#include "app/core/cue_editor.h"
#include "app/views/dynamic_ui_manager.h"
#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::setup_signals() {
    connect(cue_editor, &core::CueEditor::status_changed, this, &MainConsoleWindow::update_status);
    connect(cue_editor, &core::CueEditor::history_changed, this, &MainConsoleWindow::_on_history_changed);
    dynamic_ui_manager->connect_all_signals();
    // The screens' initial states and the performance controls belong to
    // the screens' concern.
    try {
        if (const Command command = this->command(QStringLiteral("setup_screen_ui_states"))) command(false);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("剧场模式信号初始化失败: ") + QString::fromUtf8(error.what());
    }
    try {
        if (const Command command = this->command(QStringLiteral("update_theater_button_states"))) command(false);
    } catch (...) {
    }
}

}  // namespace tarvo::views
