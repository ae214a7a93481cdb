// Jumping to a cue by double-clicking its row in the performance table. The
// console only asks the player to switch; the player's listeners render,
// publish and highlight the cue.
#include "app/core/player.h"
#include "app/data/script_data.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::on_theater_item_double_clicked(const QModelIndex& index) {
    const int visible_row = index.row();
    int cue_index = visible_row;
    try {
        // The view shows the model through an identity proxy, so its rows
        // are the model's visible rows; a character filter hides some cues.
        if (theater_model && theater_model->filtered_characters().has_value()) {
            cue_index = theater_model->get_actual_row(visible_row);
        }
    } catch (...) {
        cue_index = visible_row;
    }
    if (!player || !script_data) return;
    const models::CueListPtr cues = script_data->cues();
    if (!cues || cue_index < 0 || cue_index >= static_cast<int>(cues->size())) return;
    const models::CuePtr cue = (*cues)[static_cast<std::size_t>(cue_index)];
    // Pre-show media gives way to the cue the operator asked for.
    _stop_all_slideshows();
    player->go_by_cue_obj(cue);
}

}  // namespace tarvo::views
