// The console's reactions to edits of the open script: the unsaved hint in
// the title, the shared cue list and the debounced performance-table
// synchronisation; the selection feedback while the style manager is open.
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QTableView>
#include <QTimer>

#include "app/data/script_data.h"
#include "app/views/main_console.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::on_script_data_modified() {
    _refresh_window_title(script_model->is_modified() ? QStringLiteral("未保存") : QString());
    // One list object from here on: what the table edits is what saves write.
    script_data->set_cues(script_model->get_cues());
    // A burst of edits costs one rebuild, 300 ms after the last.
    if (_theater_sync_timer) _theater_sync_timer->start();
}

void MainConsoleWindow::on_script_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                               const QList<int>& /*roles*/) {
    try {
        if (!style_manager_dialog || !style_manager_dialog->isVisible()) return;
        if (!script_table) return;
        QItemSelectionModel* selection = script_table->selectionModel();
        if (!selection || !selection->hasSelection()) return;
        const QModelIndexList rows = selection->selectedRows();
        if (rows.isEmpty()) return;
        const int selected = rows.first().row();
        if (selected >= top_left.row() && selected <= bottom_right.row()) _on_script_table_selection_changed();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("数据变化预览更新错误: %1").arg(QString::fromUtf8(error.what()));
    }
}

void MainConsoleWindow::on_style_manager_language_changed() { _on_script_table_selection_changed(); }

}  // namespace tarvo::views
