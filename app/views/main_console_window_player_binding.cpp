// The console's listeners on the open script's cue player.
#include "app/core/cue_capture/cue_capture.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/live/live_session_controller.h"
#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::_unbind_player_signals(core::SubtitlePlayer* old_player) {
    if (!old_player) return;
    // Only the console's own two slots; a missing connection is no error.
    disconnect(old_player, &core::SubtitlePlayer::cueChanged, this, nullptr);
    disconnect(old_player, &core::SubtitlePlayer::cueCleared, this, nullptr);
    if (subtitle_output_coordinator && subtitle_output_coordinator->bound_player() == old_player)
        subtitle_output_coordinator->bind_player(nullptr);
}

void MainConsoleWindow::_bind_player_signals() {
    core::SubtitlePlayer* current = player;
    if (!current) return;
    // Binding twice never doubles a connection.
    _unbind_player_signals(current);
    // Coordinator first, so a cue switch reaches the output before the row highlight.
    if (subtitle_output_coordinator) subtitle_output_coordinator->bind_player(current);
    connect(current, &core::SubtitlePlayer::cueChanged, this,
            [this](const models::CuePtr& cue) {
                if (cue) _on_player_cue_changed_ui(*cue);
            });
    connect(current, &core::SubtitlePlayer::cueCleared, this, &MainConsoleWindow::_on_player_cue_cleared_ui);
    if (_live_controller) _live_controller->attach_player(current);
    if (core::cue_capture::CueCapture* capture = _current_cue_capture(this)) capture->rebind(current, script_data.get());
}

}  // namespace tarvo::views
