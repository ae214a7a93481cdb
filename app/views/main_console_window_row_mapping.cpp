// Conversion between the edit table's visible rows and the cue list's
// actual rows; they differ only while a character filter hides cues.
#include <QItemSelectionModel>
#include <QTableView>

#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

int MainConsoleWindow::_visible_row_to_actual_row(int visible_row) {
    if (visible_row < 0) return -1;
    if (!script_model || !script_model->filtered_characters()) return visible_row;
    return script_model->get_actual_row(visible_row);
}

int MainConsoleWindow::_actual_row_to_visible_row(int actual_row) {
    if (actual_row < 0) return -1;
    if (!script_model || !script_model->filtered_characters()) return actual_row;
    return script_model->get_visible_row(actual_row);
}

QList<int> MainConsoleWindow::_selected_script_actual_rows() {
    QList<int> rows;
    if (!script_table) return rows;
    QItemSelectionModel* selection = script_table->selectionModel();
    if (!selection) return rows;
    for (const QModelIndex& index : selection->selectedRows()) {
        const int actual = _visible_row_to_actual_row(index.row());
        if (actual < 0 || rows.contains(actual)) continue;
        rows.append(actual);
    }
    return rows;
}

int MainConsoleWindow::_first_selected_script_actual_row() {
    const QList<int> rows = _selected_script_actual_rows();
    return rows.isEmpty() ? -1 : rows.first();
}

}  // namespace tarvo::views
