// The console's listeners on the open script's cue player.
#include "app/core/cue_capture/cue_capture.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/live/live_session_controller.h"
#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::_unbind_player_signals(core::SubtitlePlayer* old_player) {
    if (old_player) disconnect(old_player, nullptr, this, nullptr);
}

void MainConsoleWindow::_bind_player_signals() {
    if (!player) return;
    if (subtitle_output_coordinator) subtitle_output_coordinator->bind_player(player);
    connect(player, &core::SubtitlePlayer::cueChanged, this,
            [this](const models::CuePtr& cue) {
                if (cue) _on_player_cue_changed_ui(*cue);
            });
    connect(player, &core::SubtitlePlayer::cueCleared, this, &MainConsoleWindow::_on_player_cue_cleared_ui);
    if (_live_controller) _live_controller->attach_player(player);
    if (core::cue_capture::CueCapture* capture = _current_cue_capture(this)) capture->rebind(player, script_data.get());
}

}  // namespace tarvo::views
