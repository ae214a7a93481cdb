// The console's keyboard shortcuts: five application-wide commands, and the
// editing commands of the edit page from the platform's table, each run
// through a guard against an open cell editor and an empty selection.
// Commands of other concerns are reached by name through the command table.
#include <QKeySequence>
#include <QShortcut>

#include "app/edition/shortcut_map.h"
#include "app/views/main_console.h"

namespace tarvo::views {

namespace {

// The lookup runs at each key press, not when the shortcut is made, so a command entered in the
// table after setup is still found. A name without a command makes the key do nothing.
std::function<void()> by_name(MainConsoleWindow* console, const QString& name) {
    return [console, name] {
        if (const MainConsoleWindow::Command command = console->command(name)) command(false);
    };
}

}  // namespace

// Wraps a handler so that both conditions are tested when the key is pressed, not when it is
// registered. The open editor is tested first, and either failed test drops the key press
// silently. A negative row means that nothing is selected.
std::function<void()> MainConsoleWindow::_shortcut_guard(std::function<void()> handler, bool needs_selection,
                                                         bool block_when_editing) {
    // The handler is moved into the closure because the returned function is kept by the signal
    // connection long after this call has returned.
    return [this, handler = std::move(handler), needs_selection, block_when_editing] {
        if (block_when_editing && _is_cell_editing()) return;
        if (needs_selection && _first_selected_script_actual_row() < 0) return;
        handler();
    };
}

// Copy and cut act on every selected row; the row passed only matters when
// nothing is selected. Paste treats -1 as the end of the script.
void MainConsoleWindow::_shortcut_copy_cue() {
    // The guard has already asked for a selection when the key is used. The row is fetched again
    // here because it is needed as the argument, and a call without a selection stays a no-op.
    if (const int row = _first_selected_script_actual_row(); row >= 0) _copy_cue_line(row);
}

void MainConsoleWindow::_shortcut_cut_cue() {
    if (const int row = _first_selected_script_actual_row(); row >= 0) _cut_cue_line(row);
}

// The row goes through unchecked, -1 included, which is why both paste actions are registered as
// needing no selection. The flag picks the side: false pastes after the row, true before it.
void MainConsoleWindow::_shortcut_paste_cue_after() { _paste_cue_line(_first_selected_script_actual_row(), false); }

void MainConsoleWindow::_shortcut_paste_cue_before() { _paste_cue_line(_first_selected_script_actual_row(), true); }

// Works on the first selected row only, unlike copy and cut.
void MainConsoleWindow::_shortcut_move_up() {
    if (const int row = _first_selected_script_actual_row(); row >= 0) _move_cue_up(row);
}

void MainConsoleWindow::_shortcut_move_down() {
    if (const int row = _first_selected_script_actual_row(); row >= 0) _move_cue_down(row);
}

// Meant to run once per window. A second call would put a second QShortcut on each key, and Qt
// answers such a key with activatedAmbiguously instead of activated, so the commands would stop
// running.
void MainConsoleWindow::setup_shortcuts() {
    _shortcut_map = edition::get_shortcut_map();
    // The parent sets the reach of the editing keys below. Without an edit tab they hang on the
    // console itself and answer anywhere inside it.
    QWidget* edit_parent = edit_tab ? static_cast<QWidget*>(edit_tab.data()) : this;

    // These commands bypass _shortcut_guard, so they also run while a cell is being edited or with
    // nothing selected.
    const std::pair<QKeySequence, std::function<void()>> application_wide[] = {
        {QKeySequence(QKeySequence::Open), [this] { load_script(); }},
        {QKeySequence(QKeySequence::Replace), [this] { open_search_replace_dialog(); }},
        {QKeySequence(QKeySequence::Refresh), by_name(this, QStringLiteral("refresh_display"))},
        {QKeySequence(QStringLiteral("F2")), by_name(this, QStringLiteral("alignment_mode_ai_auto"))},
        {QKeySequence(QStringLiteral("F3")), by_name(this, QStringLiteral("alignment_mode_ai_assist"))},
    };
    for (const auto& [keys, command] : application_wide) {
        auto* shortcut = new QShortcut(keys, this);
        // Application context lets the key work whichever window of the program is active, not
        // just this one.
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, command);
    }

    auto add_keys = [&](const QKeySequence& keys, std::function<void()> command, bool needs_selection,
                        bool block_when_editing) {
        auto* shortcut = new QShortcut(keys, edit_parent);
        // The key answers only while the focus is on the parent or one of its children, so the
        // same keys stay free for other pages.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this,
                _shortcut_guard(std::move(command), needs_selection, block_when_editing));
    };
    auto reg = [&](const char* action, std::function<void()> command, bool needs_selection, bool block_when_editing) {
        // An action that is absent from the table, or has a blank key there, gets no shortcut at
        // all. That is how the table can switch an action off.
        const QString keys = _shortcut_map.value(QString::fromLatin1(action));
        if (keys.isEmpty()) return;
        add_keys(QKeySequence(keys), std::move(command), needs_selection, block_when_editing);
    };
    // The two flags are needs_selection and block_when_editing, in that order. With a cell editor
    // open, add_cue and search_replace still run, while copy, paste, undo and the rest are held
    // back.
    reg("add_cue", by_name(this, QStringLiteral("add_cue")), false, false);
    reg("copy_cue", [this] { _shortcut_copy_cue(); }, true, true);
    reg("cut_cue", [this] { _shortcut_cut_cue(); }, true, true);
    reg("paste_cue_after", [this] { _shortcut_paste_cue_after(); }, false, true);
    reg("paste_cue_before", [this] { _shortcut_paste_cue_before(); }, false, true);
    reg("duplicate_cue", by_name(this, QStringLiteral("duplicate_cue")), true, true);
    reg("delete_cue", by_name(this, QStringLiteral("delete_cue")), false, true);
    reg("select_all_cues", by_name(this, QStringLiteral("select_all_cues")), false, true);
    reg("undo", by_name(this, QStringLiteral("undo_edit")), false, true);
    reg("redo", by_name(this, QStringLiteral("redo_edit")), false, true);
#ifdef Q_OS_LINUX
    // Linux desktops redo with Ctrl+Shift+Z; the table's key answers as well.
    if (_shortcut_map.value(QStringLiteral("redo")) != QLatin1String("Ctrl+Shift+Z"))
        add_keys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), by_name(this, QStringLiteral("redo_edit")), false, true);
#endif
    reg("search_replace", [this] { open_search_replace_dialog(); }, false, false);
    reg("move_up", [this] { _shortcut_move_up(); }, true, true);
    reg("move_down", [this] { _shortcut_move_down(); }, true, true);

    _install_theater_global_key_filter();
}

}  // namespace tarvo::views
