// Opening the play-control window: created once over the console's script,
// player and window manager, then rebound to them at every later opening;
// and what that window reads of its owner.
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {

void MainConsoleWindow::show_playcontrol_window() {
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
        show_error(i18n::tr("请先加载剧本"));
        return;
    }
    ensure_subtitle_window_manager();
    if (auto* control = qobject_cast<PlayControlWindow*>(playcontrol_window.data())) {
        control->bind_theater_runtime(script_data.get(), player, subtitle_window_manager);
    } else {
        playcontrol_window = new PlayControlWindow(script_data.get(), this, player, subtitle_window_manager);
    }
    playcontrol_window->show();
    playcontrol_window->raise();
    playcontrol_window->activateWindow();
}

core::SubtitlePlayer* MainConsoleWindow::current_player() const { return player; }

core::SubtitleWindowManager* MainConsoleWindow::current_subtitle_window_manager() const {
    return subtitle_window_manager;
}

void MainConsoleWindow::store_screen_language_selection(int screen_id, const ScreenLanguageSelection& selection) {
    screen_language_selection[screen_id] = {{QStringLiteral("primary"), selection.primary},
                                            {QStringLiteral("secondary"), selection.secondary}};
}

void MainConsoleWindow::store_screen_hide_charname(int screen_id, bool hide) { screen_hide_charname[screen_id] = hide; }

}  // namespace tarvo::views
