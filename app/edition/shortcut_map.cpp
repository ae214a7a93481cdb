/*
 * Holds two fixed tables from action name to key sequence and picks one at compile time. Each
 * table is a function-local static, built on the first call and then shared by reference until the
 * program ends. The getter for the running platform copies its table, so a caller may change its
 * copy without touching the shared one.
 */
#include "app/edition/shortcut_map.h"

namespace tarvo::edition {

// Differs from the other table in five actions: paste_cue_before, delete_cue, redo, move_up and
// move_down. A new action has to go into both tables to keep their key sets equal.
const ShortcutMap& mac_shortcut_map() {
    static const ShortcutMap map{
        {QStringLiteral("add_cue"), QStringLiteral("Ctrl+Shift+A")},
        {QStringLiteral("copy_cue"), QStringLiteral("Ctrl+C")},
        {QStringLiteral("cut_cue"), QStringLiteral("Ctrl+X")},
        {QStringLiteral("paste_cue_after"), QStringLiteral("Ctrl+V")},
        {QStringLiteral("paste_cue_before"), QStringLiteral("Ctrl+Alt+V")},
        {QStringLiteral("duplicate_cue"), QStringLiteral("Ctrl+D")},
        {QStringLiteral("delete_cue"), QStringLiteral("Backspace")},
        {QStringLiteral("select_all_cues"), QStringLiteral("Ctrl+A")},
        {QStringLiteral("undo"), QStringLiteral("Ctrl+Z")},
        {QStringLiteral("redo"), QStringLiteral("Ctrl+Shift+Z")},
        {QStringLiteral("search_replace"), QStringLiteral("Ctrl+F")},
        {QStringLiteral("move_up"), QStringLiteral("Ctrl+Alt+Up")},
        {QStringLiteral("move_down"), QStringLiteral("Ctrl+Alt+Down")}};
    return map;
}

// Here redo is Ctrl+Y, and Ctrl+Shift+V is paste_cue_before, where the macOS table uses
// Ctrl+Alt+V.
const ShortcutMap& windows_shortcut_map() {
    static const ShortcutMap map{
        {QStringLiteral("add_cue"), QStringLiteral("Ctrl+Shift+A")},
        {QStringLiteral("copy_cue"), QStringLiteral("Ctrl+C")},
        {QStringLiteral("cut_cue"), QStringLiteral("Ctrl+X")},
        {QStringLiteral("paste_cue_after"), QStringLiteral("Ctrl+V")},
        {QStringLiteral("paste_cue_before"), QStringLiteral("Ctrl+Shift+V")},
        {QStringLiteral("duplicate_cue"), QStringLiteral("Ctrl+D")},
        {QStringLiteral("delete_cue"), QStringLiteral("Delete")},
        {QStringLiteral("select_all_cues"), QStringLiteral("Ctrl+A")},
        {QStringLiteral("undo"), QStringLiteral("Ctrl+Z")},
        {QStringLiteral("redo"), QStringLiteral("Ctrl+Y")},
        {QStringLiteral("search_replace"), QStringLiteral("Ctrl+F")},
        {QStringLiteral("move_up"), QStringLiteral("Ctrl+W")},
        {QStringLiteral("move_down"), QStringLiteral("Ctrl+S")}};
    return map;
}

// Q_OS_MACOS is tested when compiling, so a build carries one choice; Linux builds take the
// Windows table too.
ShortcutMap get_shortcut_map() {
#ifdef Q_OS_MACOS
    return mac_shortcut_map();
#else
    return windows_shortcut_map();
#endif
}

}  // namespace tarvo::edition
