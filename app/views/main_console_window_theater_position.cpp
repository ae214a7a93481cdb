// The performance table's position strip: "current / count" of the cue on
// screen.
#include <QLabel>

#include "app/core/player.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/main_console.h"
#include "app/views/theater_table_head.h"

namespace tarvo::views {

void MainConsoleWindow::_refresh_theater_position(std::optional<int> row_index) {
    if (!_theater_head) return;
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    const int count = cues ? static_cast<int>(cues->size()) : 0;
    const int index = row_index.value_or(player ? player->current_index() : -1);
    if (count > 0 && index >= 0) {
        const auto padded = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        // Bound, so a language switch renders it again.
        ui::set_text(_theater_head->position,
                     i18n::tr("当前 {v0} / {v1}", {{"v0", padded(index + 1)}, {"v1", padded(count)}}));
    } else {
        ui::set_text(_theater_head->position, QString());
    }
    _theater_head->refresh();
}

}  // namespace tarvo::views
