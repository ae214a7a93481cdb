/*
 * Holds the two shortcut tables, picks one at compile time by platform and looks up an action's
 * keys in a table. Each table is built once, on first use, and handed out by reference.
 */
#include "platforms/macos/shortcuts.h"

namespace tarvo::platforms {

const ShortcutMap& mac_shortcut_map() {
    // Avoids the keys macOS and its standard menus already use (⌘W, ⌘S, ⌃↑).
    static const ShortcutMap map{
        {"add_cue", "Ctrl+Shift+A"},  {"copy_cue", "Ctrl+C"},           {"cut_cue", "Ctrl+X"},
        {"paste_cue_after", "Ctrl+V"}, {"paste_cue_before", "Ctrl+Alt+V"}, {"duplicate_cue", "Ctrl+D"},
        {"delete_cue", "Backspace"},  {"select_all_cues", "Ctrl+A"},    {"undo", "Ctrl+Z"},
        {"redo", "Ctrl+Shift+Z"},     {"search_replace", "Ctrl+F"},     {"move_up", "Ctrl+Alt+Up"},
        {"move_down", "Ctrl+Alt+Down"}};
    return map;
}

// Differs from the macOS table in five actions: paste_cue_before, delete_cue, redo, move_up and
// move_down. An action added to one table needs its entry in the other.
const ShortcutMap& default_shortcut_map() {
    static const ShortcutMap map{
        {"add_cue", "Ctrl+Shift+A"},  {"copy_cue", "Ctrl+C"},              {"cut_cue", "Ctrl+X"},
        {"paste_cue_after", "Ctrl+V"}, {"paste_cue_before", "Ctrl+Shift+V"}, {"duplicate_cue", "Ctrl+D"},
        {"delete_cue", "Delete"},     {"select_all_cues", "Ctrl+A"},       {"undo", "Ctrl+Z"},
        {"redo", "Ctrl+Y"},           {"search_replace", "Ctrl+F"},        {"move_up", "Ctrl+W"},
        {"move_down", "Ctrl+S"}};
    return map;
}

ShortcutMap get_shortcut_map() {
#ifdef Q_OS_MACOS
    return mac_shortcut_map();
#else
    return default_shortcut_map();
#endif
}

// Compares names exactly, letter case included; an unknown action gives an empty string.
QString shortcut_for(const ShortcutMap& map, const QString& action) {
    for (const auto& [name, keys] : map) {
        if (name == action) {
            return keys;
        }
    }
    return {};
}

}  // namespace tarvo::platforms
