// The console window's fields that need no other concern.
#include "app/views/main_console_window.h"

#include "app/utils/character_manager.h"

namespace tarvo::views {

utils::CharacterManager* MainConsoleWindow::character_manager() const { return _character_manager.get(); }

utils::Json MainConsoleWindow::initial_alignment_snapshot() {
    return utils::Json{{"prepared", false},
                       {"tracker_ready", false},
                       {"connected", false},
                       {"gate_open", false},
                       {"running", false},
                       {"lifecycle_state", "idle"},
                       {"control_mode", "MANUAL"},
                       {"control_policy", "MANUAL"},
                       {"engagement_state", "human_held"},
                       {"display_mode_label", "MANUAL"},
                       {"state_name", "IDLE"}};
}

}  // namespace tarvo::views
