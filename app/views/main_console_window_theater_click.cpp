// A single click on a performance-table row: the console offers it as an
// operation but binds it to no signal. Unlike the double-click it leaves
// pre-show media running.
#include <QLoggingCategory>

#include "app/core/player.h"
#include "app/data/script_data.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::_on_theater_item_clicked(const QModelIndex& index) {
    int cue_index = index.row();
    if (theater_model && theater_model->filtered_characters() && !theater_model->filtered_characters()->empty())
        cue_index = theater_model->get_actual_row(cue_index);
    if (!player || !script_data) return;
    const models::CueListPtr cues = script_data->cues();
    if (!cues || cue_index < 0 || cue_index >= static_cast<int>(cues->size())) return;
    const models::CuePtr cue = (*cues)[static_cast<std::size_t>(cue_index)];
    player->go_by_cue_obj(cue);
    qInfo().noquote() << QStringLiteral("手动跳转到台词: %1").arg(cue ? cue->id : 0);
}

}  // namespace tarvo::views
