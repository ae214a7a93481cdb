// The console window's fields that need no other concern.
#include "app/views/main_console_window.h"

#include "app/utils/character_manager.h"

namespace tarvo::views {

// The window keeps ownership through its unique_ptr; callers get a borrowed pointer, null while no
// manager is set, and must not delete it.
utils::CharacterManager* MainConsoleWindow::character_manager() const { return _character_manager.get(); }

// Tests the name only, so it stays true for a name stored with null or whose widget has since been
// destroyed.
bool MainConsoleWindow::has_widget_attribute(const QString& name) const { return _widget_attributes.contains(name); }

QObject* MainConsoleWindow::widget_attribute(const QString& name) const {
    // An unknown name yields a default, null QPointer, so null alone does not tell whether the
    // name was ever set.
    return _widget_attributes.value(name).data();
}

void MainConsoleWindow::set_widget_attribute(const QString& name, QObject* widget) {
    // A later call with the same name replaces the entry. QPointer only observes the object, so
    // ownership stays where it was.
    _widget_attributes.insert(name, QPointer<QObject>(widget));
}

void MainConsoleWindow::register_command(const QString& name, Command command) {
    // Registering a name again replaces its earlier command.
    _commands.insert(name, std::move(command));
}

// Returns a copy, so a later registration does not change a command already fetched. Test the
// result before calling it: invoking an empty std::function throws.
MainConsoleWindow::Command MainConsoleWindow::command(const QString& name) const { return _commands.value(name); }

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
