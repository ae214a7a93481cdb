// The performance renderer: the current cue on every screen in formal output,
// the one-screen display step and a cue's line in one language.
#include <QTableView>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
const QString SOURCE_LANGUAGE_MARKER = QStringLiteral("源语言");

// A translation counts only when something is left after trimming; the
// text itself is returned untrimmed.
QString translation_or_line(const models::Cue& cue, const QString& text) {
    return text.trimmed().isEmpty() ? cue.line : text;
}
}  // namespace

void MainConsoleWindow::unified_subtitle_switch(const models::CuePtr& cue) {
    if (cue) {
        // The player has already moved when it announces the cue.
        const int index = player ? player->current_index() : -1;
        if (index >= 0) {
            current_cue_index = index;
            update_theater_highlight(index);
        }
    }
    if (!subtitle_window_manager) return;
    for (const int screen_id : {1, 2, 3}) {
        if (!subtitle_output_coordinator->is_theater_window_active(screen_id)) continue;
        if (!subtitle_window_manager->is_window_visible(screen_id)) continue;
        update_subtitle_display_for_screen(screen_id);
        if (_thumbnail_dirty) _thumbnail_dirty->insert(screen_id);
    }
}

void MainConsoleWindow::update_subtitle_display_for_screen(int screen_id) {
    if (!subtitle_window_manager || current_cue_index < 0) return;
    EnhancedSubtitleWindow* window = subtitle_window_manager->get_window(screen_id);
    if (!window) return;
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    // A list that shrank since the switch leaves the window as it was.
    if (!cues || current_cue_index >= static_cast<int>(cues->size())) return;
    window->display_cue((*cues)[static_cast<size_t>(current_cue_index)]);
}

QString MainConsoleWindow::get_line_for_language(const models::Cue& cue, const std::optional<QString>& language) {
    if (!language || language->isEmpty() || *language == SOURCE_LANGUAGE_MARKER) return cue.line;
    if (cue.translation.contains(*language)) {
        return translation_or_line(cue, cue.translation.value(*language));
    }
    if (script_model) {
        // A code is tried before a display name; only the first column of
        // that name counts.
        for (const auto& [display_name, code] : script_model->translation_columns) {
            if (display_name == *language) {
                return translation_or_line(cue, cue.translation.contains(code) ? cue.translation.value(code) : QString());
            }
        }
    }
    return cue.line;
}

}  // namespace tarvo::views
