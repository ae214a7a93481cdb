// Connections of the console's long-lived members to the window's slots, in
// six groups: the first two unguarded (their senders always exist here), the
// later ones each failing on its own without stopping the rest.
#include <QItemSelectionModel>
#include <QAbstractItemView>
#include <QLoggingCategory>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVariantMap>

#include "app/core/alignment_manager.h"
#include "app/core/cue_editor.h"
#include "app/data/script_data.h"
#include "app/ui/ui_main_console_full.h"
#include "app/utils/logging_handler.h"
#include "app/views/dynamic_ui_manager.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::setup_signals() {
    // Group 1. Records logged on other threads arrive queued on this one.
    if (log_handler && log_handler->emitter())
        connect(log_handler->emitter(), &utils::QtLogSignalEmitter::message_written, this,
                &MainConsoleWindow::add_log_message);
    connect(script_model.get(), &ScriptTableModel::dataModified, this, &MainConsoleWindow::on_script_data_modified);
    connect(script_model.get(), &ScriptTableModel::validationError, this, &MainConsoleWindow::on_validation_error);
    connect(script_model.get(), &QAbstractItemModel::dataChanged, this, &MainConsoleWindow::on_script_data_changed);
    connect(script_model.get(), &ScriptTableModel::cell_changed, this, &MainConsoleWindow::_on_cell_changed);
    connect(cue_editor, &core::CueEditor::status_changed, this, &MainConsoleWindow::update_status);
    connect(cue_editor, &core::CueEditor::history_changed, this, &MainConsoleWindow::_on_history_changed);
    // The service carries the transaction as a map; the slot takes it as JSON.
    connect(cue_editor, &core::CueEditor::cut_transaction_changed, this, [this](const QVariant& transaction) {
        if (!transaction.isValid() || transaction.isNull()) return _on_cut_transaction_changed(std::nullopt);
        const QVariantMap map = transaction.toMap();
        utils::Json json = utils::Json::object();
        json["token"] = map.value(QStringLiteral("token")).toLongLong();
        json["source_row"] = map.value(QStringLiteral("source_row")).toInt();
        _on_cut_transaction_changed(json);
    });
    connect(cue_editor, &core::CueEditor::reindexed, this, &MainConsoleWindow::_on_cue_structure_changed);
    connect(cue_editor, &core::CueEditor::selection_requested, this, &MainConsoleWindow::_select_row);
    connect(cue_editor, &core::CueEditor::cues_deleted, this, [this](const QList<int>&) { _update_character_delegate(); });
    _bind_script_data_structure_signal(script_data.get());
    dynamic_ui_manager->connect_all_signals();

    // The edit table: inline editing, the context menu and its focus poll.
    if (script_table) {
        connect(script_table.data(), &QAbstractItemView::doubleClicked, this,
                &MainConsoleWindow::_on_script_item_double_clicked);
        connect(script_table.data(), &QWidget::customContextMenuRequested, this, &MainConsoleWindow::show_edit_context_menu);
        if (QItemSelectionModel* selection = script_table->selectionModel())
            connect(selection, &QItemSelectionModel::selectionChanged, this,
                    [this] { _on_script_table_selection_changed(); });
    }
    if (_ctx_menu_focus_timer)
        connect(_ctx_menu_focus_timer, &QTimer::timeout, this, &MainConsoleWindow::_check_ctx_menu_focus);

    // The performance table's double-click belongs to the tables' own wiring.
    if (theater_table)
        connect(theater_table.data(), &QAbstractItemView::doubleClicked, this,
                &MainConsoleWindow::on_theater_item_double_clicked);

    // Group 3.
    try {
        setup_screen_ui_states();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("剧场模式信号初始化失败: ") + QString::fromUtf8(error.what());
    }

    // Group 4: an edition without speech following has no manager and says nothing.
    try {
        _setup_alignment_signals();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("对齐管理器信号连接失败: ") + QString::fromUtf8(error.what());
    }

    // Group 6: silent.
    try {
        update_theater_button_states();
    } catch (...) {
    }
}

}  // namespace tarvo::views
