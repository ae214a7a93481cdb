// Renumbering after a change of a cue's character: every cue's
// per-character line number depends on it.
#include "app/core/cue_editor.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

void MainConsoleWindow::_reindex_all_cues() { cue_editor->reindex(); }

void MainConsoleWindow::_on_cell_changed(int /*row*/, int col, const QString& old_value, const QString& new_value) {
    if (col == ScriptTableModel::COLUMN_CHARACTER && old_value != new_value) _reindex_all_cues();
}

}  // namespace tarvo::views
