// The current cue's row in the performance table.
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QTableView>

#include "app/views/main_console.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_proxy_model.h"

namespace tarvo::views {

// Selects and centres the row of one cue in the performance table. The row number counts in the
// source model, so it is translated through the proxy before selecting and scrolling. A number
// outside the model, or a row the proxy does not show, leaves the table with no selection.
void MainConsoleWindow::update_theater_highlight(int row_index) {
    try {
        QTableView* table = theater_table;
        if (!table || !theater_model || !theater_proxy_model) return;
        QItemSelectionModel* selection = table->selectionModel();
        if (!selection) return;
        if (row_index < 0 || row_index >= theater_model->rowCount()) {
            selection->clearSelection();
            return;
        }
        const QModelIndex index = theater_proxy_model->mapFromSource(theater_model->index(row_index, 0));
        if (!index.isValid()) {
            selection->clearSelection();
            return;
        }
        // ClearAndSelect drops the former row, and Rows widens the single column-0 index to the
        // whole line.
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->scrollTo(index, QAbstractItemView::PositionAtCenter);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("update_theater_highlight: ") + QString::fromUtf8(error.what());
    }
}

}  // namespace tarvo::views
