// Connections of the console's long-lived members to the window's slots.
// Reactions that belong to concerns not yet in the console are reached
// through the command table when those concerns register them.
#include <QLoggingCategory>
#include <QAbstractItemView>
#include <QTableView>
#include <QTabWidget>

#include "app/core/cue_editor.h"
#include "app/views/dynamic_ui_manager.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::setup_signals() {
    connect(cue_editor, &core::CueEditor::status_changed, this, &MainConsoleWindow::update_status);
    connect(cue_editor, &core::CueEditor::history_changed, this, &MainConsoleWindow::_on_history_changed);
    dynamic_ui_manager->connect_all_signals();
    if (theater_table) {
        connect(theater_table.data(), &QAbstractItemView::doubleClicked, this, &MainConsoleWindow::on_theater_item_double_clicked);
    }
    if (script_model) connect(script_model.get(), &ScriptTableModel::cell_changed, this, &MainConsoleWindow::_on_cell_changed);
    _setup_alignment_signals();
    // The performance controls' states are reached by their command.
    try {
        setup_screen_ui_states();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("剧场模式信号初始化失败: ") + QString::fromUtf8(error.what());
    }
    try {
        if (const Command command = this->command(QStringLiteral("update_theater_button_states"))) command(false);
    } catch (...) {
    }
}

}  // namespace tarvo::views
