// The least of the performance page's screen set that placing windows on
// displays needs: which screens are added, whether a rehearsal adjustment
// runs, and a window's saved style adjustment over the script style. The
// screen cards' own controls and the rehearsal adjustment itself are the
// screen-card code's to build.
#include <QAbstractButton>
#include <QDebug>

#include "app/core/player.h"
#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/data/script_data.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

void MainConsoleWindow::_register_screen_commands() {
    register_command(QStringLiteral("setup_screen_ui_states"), [this](bool) { setup_screen_ui_states(); });
    register_command(QStringLiteral("update_theater_button_states"), [this](bool) { update_theater_button_states(); });
    // The switch mirrors blackout_active, so its toggle always asks for the
    // other state; a call asking for the present state is a call without an
    // argument (the Space key passes false), which toggles.
    register_command(QStringLiteral("hide_all_subtitles"), [this](bool checked) {
        hide_all_subtitles(checked == blackout_active ? std::nullopt : std::optional<bool>(checked));
    });
    register_command(QStringLiteral("show_all_screens"), [this](bool) { show_all_screens(); });
    register_command(QStringLiteral("ensure_subtitle_window_manager"), [this](bool) { ensure_subtitle_window_manager(); });
    register_command(QStringLiteral("load_character_list"), [this](bool) { load_character_list(); });
    register_command(QStringLiteral("setup_character_combo_boxes"), [this](bool) { setup_character_combo_boxes(); });
    register_command(QStringLiteral("setup_language_combo_boxes"), [this](bool) { setup_language_combo_boxes(); });
    register_command(QStringLiteral("_refresh_character_list"), [this](bool) { _refresh_character_list(); });
}

void MainConsoleWindow::setup_screen_ui_states() {
    setup_thumbnail_capture();
    for (const int id : _theater_screen_ids) {
        auto* box = ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("activate_screen_%1").arg(id)) : nullptr;
        if (!box || _monitor_checkbox_connections.contains(id)) continue;
        connect(box, &QAbstractButton::toggled, this, [this, id](bool checked) { on_monitor_checkbox_toggled(id, checked); });
        _monitor_checkbox_connections.insert(id);
    }
}

QList<int> MainConsoleWindow::get_all_theater_screen_ids() { return _theater_screen_ids; }

QList<int> MainConsoleWindow::get_configured_theater_screen_ids() { return _configured_theater_screen_ids; }

bool MainConsoleWindow::is_theater_screen_configured(int screen_id) {
    return _configured_theater_screen_ids.contains(screen_id);
}

bool MainConsoleWindow::_rehearsal_adjustment_enabled() { return _rehearsal_adjustment_window_id.has_value(); }

std::optional<models::CuePtr> MainConsoleWindow::_current_rehearsal_cue() {
    if (player && player->current_cue()) return player->current_cue();
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (cues && !cues->empty()) return cues->front();
    return std::nullopt;
}

bool MainConsoleWindow::_start_rehearsal_adjustment(int focus_window_id) {
    // No rehearsal toolbox in this build: the adjustment cannot start.
    qWarning().noquote() << QStringLiteral("字幕微调不可用: 屏幕%1").arg(focus_window_id);
    return false;
}

// The cards redraw themselves once the screen-card code is in; nothing to
// keep in step before that.
void MainConsoleWindow::_update_theater_output_controls(int /*window_id*/) {}

void MainConsoleWindow::_update_all_theater_output_controls() {
    for (const int id : _theater_screen_ids) _update_theater_output_controls(id);
}

void MainConsoleWindow::_update_rehearsal_preview_button_states(std::optional<bool> /*running*/) {}

utils::Json MainConsoleWindow::_merge_window_style_adjustment(int window_id, const utils::Json& style_settings) {
    utils::Json merged = style_settings;  // a deep copy: the caller's map stays as it was
    const core::SubtitleWindowScreenConfig config = subtitle_screen_config_service->get_config(window_id);
    if (config.style_adjustment) merged.update(config.style_adjustment->to_style_dict());
    return merged;
}

}  // namespace tarvo::views
