// Stepping through the cues and keeping both tables on the current cue.
#include <QItemSelectionModel>
#include <QTableView>

#include "app/core/player.h"
#include "app/views/main_console.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

void MainConsoleWindow::prev_subtitle() {
    if (!player) return;
    // Stepping stops at the first cue and does not wrap round.
    if (player->current_index() > 0) player->prev();
}

void MainConsoleWindow::next_subtitle() {
    if (!player) return;
    // With no cues the bound is -1, so neither index 0 nor -1 gets past it.
    if (player->current_index() < player->total_cues() - 1) player->next();
}

void MainConsoleWindow::sync_subtitle_to_playcontrol() {
    if (player) update_table_selection(player->current_index());
    // The cast gives null when the window is closed and gone or is of another class, and then only
    // the table is updated.
    if (auto* control = qobject_cast<PlayControlWindow*>(playcontrol_window.data()); control && player) {
        if (const models::CuePtr cue = player->current_cue()) control->on_cue_changed(cue);
    }
}

void MainConsoleWindow::update_table_selection(int index) {
    if (theater_table && theater_model) {
        try {
            // A failed highlight must not keep the edit table below from following the cue.
            update_theater_highlight(index);
        } catch (...) {
        }
    }
    QTableView* table = script_table;
    if (!table) return;
    QItemSelectionModel* selection = table->selectionModel();
    QAbstractItemModel* model = table->model();
    if (!selection || !model) return;
    if (index >= 0 && index < model->rowCount()) {
        const QModelIndex target = model->index(index, 0);
        // Replaces the previous selection with the whole row. An index outside the model leaves
        // the old selection in place.
        selection->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->scrollTo(target);
    }
}

}  // namespace tarvo::views
