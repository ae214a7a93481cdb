// The console's own clipboard of whole cue rows. A cut removes its rows at
// once; the paste that follows completes it, and the cue editing service
// turns cut and paste of one row into a single move when nothing came in
// between. The service's pending cut is followed, so undo and redo can
// reopen or close it.
#include <algorithm>

#include "app/core/cue_editor.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
// Keeps cloned cue rows for copy, cut and paste, together with a cut flag, the source rows and a
// token that ties a paste to its cut. Rows are sorted first, so the clipboard follows script order
// whatever the order of selection. Copying ends a pending cut. Pasting completes a pending cut
// through the cue editor with its token, and after that the same content is inserted like a copy.
// The slot for cut transactions rewrites the flag, rows and token but leaves the cues alone.
QList<int> ascending(QList<int> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}
}  // namespace

// The given row counts only when nothing is selected. Rows outside the list are skipped, and if
// none remain the previous clipboard is kept.
void MainConsoleWindow::_copy_cue_line(int row) {
    QList<int> rows = _selected_script_actual_rows();
    if (rows.isEmpty()) rows = {row};
    const models::CueListPtr& cues = script_model->get_cues();
    std::vector<models::CuePtr> copies;
    for (int r : ascending(rows)) {
        if (!cues || r < 0 || r >= static_cast<int>(cues->size())) continue;
        copies.push_back(core::CueEditor::_clone_cue((*cues)[static_cast<std::size_t>(r)]));
    }
    if (copies.empty()) return;
    _cue_clipboard = std::move(copies);
    _cue_clipboard_cut = false;
    _cue_clipboard_source_rows.clear();
    _cue_clipboard_cut_token.reset();
    update_status(i18n::tr("已复制 {v0} 条台词", {{"v0", static_cast<long long>(_cue_clipboard.size())}}));
}

// The clipboard is replaced only after the cue editor has returned the removed cues, so a failed
// cut leaves the earlier content and state in place. One row and several rows take separate editor
// calls, matched by separate completion calls in the paste.
void MainConsoleWindow::_cut_cue_line(int row) {
    QList<int> rows = _selected_script_actual_rows();
    if (rows.isEmpty()) rows = {row};
    rows = ascending(rows);
    // Used up even when the cut fails.
    const qint64 token = ++_cue_clipboard_next_cut_token;
    std::vector<models::CuePtr> copies;
    if (rows.size() == 1) {
        const models::CuePtr cut = cue_editor->cut_cue(rows.first(), token);
        if (!cut) return;
        copies.push_back(core::CueEditor::_clone_cue(cut));
    } else {
        const std::optional<std::vector<models::CuePtr>> cut = cue_editor->cut_cues(rows, token);
        if (!cut || cut->empty()) return;
        for (const models::CuePtr& cue : *cut) copies.push_back(core::CueEditor::_clone_cue(cue));
    }
    _cue_clipboard = std::move(copies);
    _cue_clipboard_cut = true;
    _cue_clipboard_source_rows = rows;
    _cue_clipboard_cut_token = token;
}

void MainConsoleWindow::_paste_cue_line(int row, bool before) {
    if (_cue_clipboard.empty()) {
        show_error(i18n::tr("剪贴板为空，请先复制或剪切台词"));
        return;
    }
    const models::CueListPtr& cues = script_model->get_cues();
    const int total = cues ? static_cast<int>(cues->size()) : 0;
    // With 10 rows, row 3 gives index 3 for before and 4 for after. A row of -1 or 10 gives 10,
    // which appends at the end.
    const int index = (row < 0 || row >= total) ? total : (before ? row : row + 1);
    const QString position = before ? i18n::tr("之前") : i18n::tr("之后");
    const long long count = static_cast<long long>(_cue_clipboard.size());

    if (_cue_clipboard_cut) {
        const qint64 token = _cue_clipboard_cut_token.value_or(0);
        // A single cue also passes its source row, with -1 standing for an unknown one; several
        // cues are identified by the token alone.
        const std::optional<int> placed =
            count == 1 ? cue_editor->complete_cut_move(
                             token, _cue_clipboard_source_rows.isEmpty() ? -1 : _cue_clipboard_source_rows.first(),
                             index, _cue_clipboard.front())
                       : cue_editor->complete_multi_cut_move(token, index, _cue_clipboard);
        // On failure the cut state is kept, so the paste can be tried again.
        if (!placed) {
            show_error(i18n::tr("剪切台词粘贴失败"));
            return;
        }
        // Only the cut state is cleared. The cues stay in the clipboard, so the next paste takes
        // the insert path below.
        _cue_clipboard_cut = false;
        _cue_clipboard_source_rows.clear();
        _cue_clipboard_cut_token.reset();
        update_status(i18n::tr("已将剪切的 {v0} 条台词粘贴到第 {v1} 行",
                               {{"v0", count}, {"v1", static_cast<long long>(*placed + 1)}}));
        return;
    }
    const std::optional<int> placed =
        count == 1 ? cue_editor->insert_cue_snapshot(index, _cue_clipboard.front(), QStringLiteral("add"))
                   : cue_editor->insert_cue_snapshots(index, _cue_clipboard, QStringLiteral("add"));
    if (!placed) {
        show_error(i18n::tr("台词粘贴失败"));
        return;
    }
    update_status(i18n::tr("已将 {v0} 条台词粘贴到第 {v1} 行（目标行{v2}）",
                           {{"v0", count}, {"v1", static_cast<long long>(*placed + 1)}, {"v2", position}}));
}

// Without a transaction the cut is closed, and a later paste inserts the kept cues as copies. With
// one, the cut is reopened from its fields, each checked for its type before it is read.
void MainConsoleWindow::_on_cut_transaction_changed(const std::optional<utils::Json>& transaction) {
    if (!transaction || !transaction->is_object()) {
        _cue_clipboard_cut = false;
        _cue_clipboard_source_rows.clear();
        _cue_clipboard_cut_token.reset();
        return;
    }
    _cue_clipboard_cut = true;
    const utils::Json& t = *transaction;
    const qint64 source_row = t.contains("source_row") && t["source_row"].is_number_integer()
                                  ? t["source_row"].get<qint64>()
                                  : -1;
    // At most one source row is restored here. Without a valid one the list stays empty, and a
    // single-cue paste then passes -1.
    _cue_clipboard_source_rows.clear();
    if (source_row >= 0) _cue_clipboard_source_rows.append(static_cast<int>(source_row));
    if (t.contains("token") && t["token"].is_number_integer()) {
        _cue_clipboard_cut_token = t["token"].get<qint64>();
    } else {
        _cue_clipboard_cut_token.reset();
    }
}

}  // namespace tarvo::views
