// Rows the edit table shows against cue positions in the document: the
// model hides the rows of unchosen characters under the character filter.
#include <QItemSelectionModel>
#include <QTableView>

#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

int MainConsoleWindow::_visible_row_to_actual_row(int visible_row) {
    if (visible_row < 0) return -1;
    if (!script_model->filtered_characters()) return visible_row;
    return script_model->get_actual_row(visible_row);
}

int MainConsoleWindow::_actual_row_to_visible_row(int actual_row) {
    if (actual_row < 0) return -1;
    if (!script_model->filtered_characters()) return actual_row;
    return script_model->get_visible_row(actual_row);
}

QList<int> MainConsoleWindow::_selected_script_actual_rows() {
    QList<int> rows;
    QTableView* table = script_table;
    if (!table) return rows;
    QItemSelectionModel* selection = table->selectionModel();
    if (!selection || !selection->hasSelection()) return rows;
    // Selection order is kept: callers that need document order sort.
    for (const QModelIndex& index : selection->selectedRows()) {
        const int actual = _visible_row_to_actual_row(index.row());
        if (actual >= 0 && !rows.contains(actual)) rows << actual;
    }
    return rows;
}

int MainConsoleWindow::_first_selected_script_actual_row() {
    const QList<int> rows = _selected_script_actual_rows();
    return rows.isEmpty() ? -1 : rows.first();
}

bool MainConsoleWindow::_is_cell_editing() {
    try {
        return view_is_editing(script_table);
    } catch (...) {
        return false;
    }
}

}  // namespace tarvo::views
