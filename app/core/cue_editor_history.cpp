// Undo and redo steps, one branch per action type.
#include <QLoggingCategory>
#include <algorithm>

#include "app/core/cue_editor.h"
#include "app/i18n/i18n.h"
#include "app/views/script_table_model.h"

namespace tarvo::core {

using models::CuePtr;


namespace {
// Replays edit records on the live cue list, backwards for undo and forwards for redo, with one
// branch per type string. The structural branches remove or insert rows, renumber, and then put
// back the anchor list saved before or after the edit. That order counts, because renumbering
// moves anchors and would otherwise change the restored list. Several branches first copy the live
// row into the record, so that the opposite step brings back the row as it was last seen. Branches
// for cuts and pastes also reopen or close the pending cut, so the token state follows the list.
QString row_text(int row) { return QString::number(row + 1); }

bool in_range(int row, int count) { return row >= 0 && row < count; }

// Works on a copy, so the record keeps its own order. Removals ask for descending and inserts for
// ascending order, which keeps each stored index valid when its turn comes. An item without an
// index sorts as row 0.
std::vector<ActionItem> sorted_by_index(std::vector<ActionItem> items, bool descending) {
    std::stable_sort(items.begin(), items.end(), [descending](const ActionItem& a, const ActionItem& b) {
        const int ia = a.index.value_or(0);
        const int ib = b.index.value_or(0);
        return descending ? ia > ib : ia < ib;
    });
    return items;
}
}  // namespace

// Takes back one record and refreshes its snapshots where a later redo needs them. Missing
// optional members make a branch skip its row work.
void CueEditor::_apply_undo_action(EditAction& action) {
    const QString& type = action.type;
    if (type == QLatin1String("text_edit")) {
        if (action.row && action.col) {
            // The cell is found by the column key and not by the stored column number, since
            // columns may have been added or removed after the edit.
            _restore_cell_value(*action.row, action.col_key, action.old_value);
            emit selection_requested(*action.row);
            emit status_changed(i18n::tr(QStringLiteral("已撤销文本编辑（行 {v0}）"), {{"v0", row_text(*action.row)}}));
        }
        _emit_history();
    } else if (type == QLatin1String("add") || type == QLatin1String("duplicate")) {
        const auto& cues = *_model->get_cues();
        const int n = static_cast<int>(cues.size());
        for (auto& item : action.items) {
            // The rows are copied before any is removed, while the stored indexes still fit the
            // list. Redo then inserts what the rows hold now and not what they held when first
            // added.
            if (item.index && in_range(*item.index, n)) item.cue = _clone_cue(cues[*item.index]);
        }
        for (const auto& item : sorted_by_index(action.items, true)) {
            if (item.index && in_range(*item.index, _actual_row_count())) {
                _model->remove_cue(*item.index);
                _update_pending_cut_after_delete(*item.index);
            }
        }
        std::optional<int> select;
        // After an undone add the selection goes to the row above the first inserted one: for an
        // add at row 4, row 3.
        if (!action.items.empty() && action.items.front().index) select = *action.items.front().index - 1;
        emit status_changed(i18n::tr(type == QLatin1String("add") ? QStringLiteral("已撤销添加台词")
                                                             : QStringLiteral("已撤销复制台词")));
        _after_history_operation(select);
        _restore_anchor_snapshot(action.anchors_before);
    } else if (type == QLatin1String("delete")) {
        // Lowest row first, because the indexes are those of the list before the delete. For rows
        // 1 and 3, putting back row 1 first makes index 3 correct again.
        for (const auto& item : sorted_by_index(action.items, false)) {
            _insert_cue_snapshot(item.index.value_or(0), item.cue);
        }
        std::optional<int> select;
        if (!action.items.empty()) select = action.items.front().index.value_or(0);
        emit status_changed(i18n::tr(QStringLiteral("已撤销删除台词")));
        _after_history_operation(select);
        _restore_anchor_snapshot(action.anchors_before);
    } else if (type == QLatin1String("merge")) {
        if (!action.index) {
            _emit_history();
            return;
        }
        const int merge_row = *action.index;
        // The merged row is taken out completely and both old cues are inserted from their
        // snapshots, the upper one first so that the lower one fits at merge_row + 1.
        if (in_range(merge_row, _actual_row_count())) _model->remove_cue(merge_row);
        CuePtr upper;
        CuePtr lower;
        for (const auto& item : action.items) {
            // An item without an index equals neither row and is ignored.
            if (item.index == merge_row) upper = item.cue;
            if (item.index == merge_row + 1) lower = item.cue;
        }
        _insert_cue_snapshot(merge_row, upper);
        _insert_cue_snapshot(merge_row + 1, lower);
        emit status_changed(i18n::tr(QStringLiteral("已撤销融合台词")));
        _after_history_operation(merge_row);
        _restore_anchor_snapshot(action.anchors_before);
    } else if (type == QLatin1String("split")) {
        if (!action.index) {
            _emit_history();
            return;
        }
        const int row = *action.index;
        // The lower half is removed first, then the upper row is overwritten with the cue from
        // before the split, which holds the full line and translations.
        if (in_range(row + 1, _actual_row_count())) _model->remove_cue(row + 1);
        _set_cue_snapshot(row, action.before);
        emit status_changed(i18n::tr(QStringLiteral("已撤销切分台词")));
        _after_history_operation(row);
        _restore_anchor_snapshot(action.anchors_before);
    } else if (type == QLatin1String("move")) {
        if (action.from_row && action.to_row && action.cut_snapshot) {
            // The mirror of move_cue: A B C D with row 0 moved to 2 is B C A D, so taking out row
            // 2 and inserting at row 0 gives A B C D. The stored anchors may also come from before
            // a cut that was folded into this move.
            if (in_range(*action.to_row, _actual_row_count())) _model->remove_cue(*action.to_row);
            _insert_cue_snapshot(*action.from_row, action.cut_snapshot);
            reindex();
            _restore_anchor_snapshot(action.anchors_before);
            emit status_changed(i18n::tr(QStringLiteral("已撤销移动台词（行 {v0} → 行 {v1}）"), {{"v0", row_text(*action.to_row)}, {"v1", row_text(*action.from_row)}}));
            emit selection_requested(*action.from_row);
        }
        _emit_history();
    } else if (type == QLatin1String("cut_pending")) {
        if (action.index && action.cue) {
            _insert_cue_snapshot(*action.index, action.cue);
            reindex();
            _restore_anchor_snapshot(action.anchors_before);
            emit selection_requested(*action.index);
            emit status_changed(i18n::tr(QStringLiteral("已撤销剪切台词（行 {v0}）"), {{"v0", row_text(*action.index)}}));
        }
        // The cue is back in the list, so its token must no longer count as a pending cut. A later
        // paste with it is then treated as a plain add.
        _clear_pending_cut_transaction();
        _emit_history();
    } else if (type == QLatin1String("cut_restore")) {
        if (action.index) {
            const auto& cues = *_model->get_cues();
            if (in_range(*action.index, static_cast<int>(cues.size()))) {
                // The pasted row is copied into the record before it goes, so redo pastes its
                // latest content.
                action.cue = _clone_cue(cues[*action.index]);
                _model->remove_cue(*action.index);
            }
            reindex();
            _restore_anchor_snapshot(action.anchors_before);
            emit status_changed(i18n::tr(QStringLiteral("已撤销粘贴台词")));
        }
        // Without the paste the cut is open again. Reactivating the token lets the user paste once
        // more as part of the same cut. A missing source row is passed as -1.
        if (action.cut_token) _activate_pending_cut_transaction(*action.cut_token, action.cut_source_row.value_or(-1));
        _emit_history();
    } else if (type == QLatin1String("cut_pending_multi")) {
        // The cut rows return in ascending order, each at the index it had before the cut, so gaps
        // between them are filled correctly.
        for (const auto& entry : sorted_by_index(action.entries, false)) {
            _insert_cue_snapshot(entry.index.value_or(0), entry.cue);
        }
        reindex();
        _restore_anchor_snapshot(action.anchors_before);
        if (!action.entries.empty()) emit selection_requested(action.entries.front().index.value_or(0));
        emit status_changed(i18n::tr(QStringLiteral("已撤销剪切 {v0} 条台词"), {{"v0", QString::number(action.entries.size())}}));
        _clear_pending_cut_transaction();
        _emit_history();
    } else if (type == QLatin1String("cut_restore_multi")) {
        const int start = action.start_index.value_or(0);
        const int count = action.count.value_or(0);
        const auto& cues = *_model->get_cues();
        std::vector<CuePtr> current;
        for (int i = 0; i < count; ++i) {
            if (in_range(start + i, static_cast<int>(cues.size()))) current.push_back(_clone_cue(cues[start + i]));
        }
        // The record's cues are replaced by copies of the block as it stands now. This has to
        // happen before the removal loop below, which runs from the last row of the block down to
        // start.
        action.cues = std::move(current);
        for (int i = count - 1; i >= 0; --i) {
            if (in_range(start + i, _actual_row_count())) _model->remove_cue(start + i);
        }
        reindex();
        _restore_anchor_snapshot(action.anchors_before);
        emit status_changed(i18n::tr(QStringLiteral("已撤销粘贴 {v0} 条台词"), {{"v0", QString::number(count)}}));
        // If no source row was recorded, the start of the pasted block is used in its place.
        if (action.cut_token) _activate_pending_cut_transaction(*action.cut_token, action.cut_source_row.value_or(start));
        _emit_history();
    }
    // Any other type changes nothing and reports nothing.
}

// Applies a record again after an undo. False means the step could not be done: a merge without a
// usable row, a split whose halves could not be restored, or an unknown type. Other branches
// return true even if they had nothing to change.
bool CueEditor::_apply_redo_action(EditAction& action) {
    const QString& type = action.type;
    if (type == QLatin1String("text_edit")) {
        if (action.row && action.col) {
            _restore_cell_value(*action.row, action.col_key, action.new_value);
            emit selection_requested(*action.row);
            emit status_changed(i18n::tr(QStringLiteral("已重做文本编辑（行 {v0}）"), {{"v0", row_text(*action.row)}}));
        }
        _emit_history();
        return true;
    }
    if (type == QLatin1String("add") || type == QLatin1String("duplicate")) {
        for (const auto& item : sorted_by_index(action.items, false)) {
            _insert_cue_snapshot(item.index.value_or(0), item.cue);
        }
        const auto& cues = *_model->get_cues();
        if (!cues.empty()) {
            const int last = static_cast<int>(cues.size()) - 1;
            // Once the rows are in and before the final steps run, the record takes fresh copies
            // of them. The index is limited to the last row, so a list shorter than expected is
            // not read past its end.
            for (auto& item : action.items) item.cue = _clone_cue(cues[std::max(0, std::min(item.index.value_or(0), last))]);
        }
        std::optional<int> select;
        if (!action.items.empty()) select = action.items.back().index;
        emit status_changed(i18n::tr(type == QLatin1String("add") ? QStringLiteral("已重复添加台词")
                                                             : QStringLiteral("已重复复制台词")));
        _after_history_operation(select);
        _restore_anchor_snapshot(action.anchors_after);
        return true;
    }
    if (type == QLatin1String("delete")) {
        // The rows are about to disappear again, so the record is brought up to date while they
        // can still be read. The removal then runs from the highest row down.
        _update_delete_action_snapshots(action);
        for (const auto& item : sorted_by_index(action.items, true)) {
            const int idx = item.index.value_or(-1);
            if (in_range(idx, _actual_row_count())) {
                _model->remove_cue(idx);
                _update_pending_cut_after_delete(idx);
            }
        }
        std::optional<int> select;
        if (!action.items.empty() && action.items.front().index) select = *action.items.front().index - 1;
        emit status_changed(i18n::tr(QStringLiteral("已重复删除台词")));
        _after_history_operation(select);
        _restore_anchor_snapshot(action.anchors_after);
        return true;
    }
    if (type == QLatin1String("merge")) {
        if (!action.index) {
            _emit_history();
            emit status_changed(i18n::tr(QStringLiteral("重做融合失败：缺少历史索引")));
            return false;
        }
        const int merge_index = *action.index;
        auto& cues = *_model->get_cues();
        // The upper row must exist, because the merged cue is written over it. Failing here leaves
        // the list unchanged.
        if (!in_range(merge_index, static_cast<int>(cues.size()))) {
            _emit_history();
            emit status_changed(i18n::tr(QStringLiteral("重做融合失败：目标行已不存在")));
            return false;
        }
        if (action.merged) {
            // The cue is replaced directly in the list, without a model call, so the row change
            // has to be announced separately. A clone is used to keep the record's snapshot apart
            // from the live row.
            cues[merge_index] = _clone_cue(action.merged);
            _emit_row_changed(merge_index);
        }
        // Only the lower row is removed. The upper one already carries the joined text, so its
        // index stays the same through the whole step.
        if (in_range(merge_index + 1, _actual_row_count())) _model->remove_cue(merge_index + 1);
        emit status_changed(i18n::tr(QStringLiteral("已重做融合台词")));
        _after_history_operation(merge_index);
        _restore_anchor_snapshot(action.anchors_after);
        return true;
    }
    if (type == QLatin1String("split")) {
        if (!action.index) {
            _emit_history();
            emit status_changed(i18n::tr(QStringLiteral("重做切分失败：缺少历史索引")));
            return false;
        }
        const int split_index = *action.index;
        // The upper half is restored first. If that fails, the step ends before a second row is
        // inserted.
        if (!_set_cue_snapshot(split_index, action.upper)) {
            _emit_history();
            emit status_changed(i18n::tr(QStringLiteral("重做切分失败：上半段恢复失败")));
            return false;
        }
        const QString character = action.lower ? action.lower->character.value_or(QString()) : QString();
        const QString line = action.lower ? action.lower->line : QString();
        if (!_model->add_cue_at_position(character, line, split_index + 1)) {
            _emit_history();
            emit status_changed(i18n::tr(QStringLiteral("重做切分失败：下半段插入失败")));
            return false;
        }
        // The insert above passes on only character and line. Writing the full snapshot over the
        // new row brings back the rest, such as the translations of the lower half.
        _set_cue_snapshot(split_index + 1, action.lower);
        emit status_changed(i18n::tr(QStringLiteral("已重做切分台词")));
        _after_history_operation(split_index + 1);
        _restore_anchor_snapshot(action.anchors_after);
        return true;
    }
    if (type == QLatin1String("move")) {
        if (action.from_row && action.to_row && action.cut_snapshot) {
            // Removal comes before the insert, as in the first move, because to_row counts
            // positions in the list without the moved cue.
            if (in_range(*action.from_row, _actual_row_count())) _model->remove_cue(*action.from_row);
            _insert_cue_snapshot(*action.to_row, action.cut_snapshot);
            reindex();
            _restore_anchor_snapshot(action.anchors_after);
            emit status_changed(i18n::tr(QStringLiteral("已重做移动台词（行 {v0} → 行 {v1}）"), {{"v0", row_text(*action.from_row)}, {"v1", row_text(*action.to_row)}}));
            emit selection_requested(*action.to_row);
        }
        _emit_history();
        return true;
    }
    if (type == QLatin1String("cut_pending")) {
        if (action.index) {
            const int cut_index = *action.index;
            const auto& cues = *_model->get_cues();
            if (in_range(cut_index, static_cast<int>(cues.size()))) {
                // The row is copied again before it is removed, so undoing this cut later restores
                // the cue as it is now.
                action.cue = _clone_cue(cues[cut_index]);
                _model->remove_cue(cut_index);
                reindex();
                _restore_anchor_snapshot(action.anchors_after);
            }
            // The same token becomes pending again, so a snapshot cut earlier under it can still
            // be pasted as a move or restore.
            if (action.cut_token) _activate_pending_cut_transaction(*action.cut_token, cut_index);
        }
        _emit_history();
        return true;
    }
    if (type == QLatin1String("cut_restore")) {
        if (action.index && action.cue) {
            _insert_cue_snapshot(*action.index, action.cue);
            reindex();
            _restore_anchor_snapshot(action.anchors_after);
            emit selection_requested(*action.index);
        }
        // The paste uses up the cut, just as it did the first time, so the token is closed whether
        // or not a row was inserted.
        _clear_pending_cut_transaction();
        _emit_history();
        return true;
    }
    if (type == QLatin1String("cut_pending_multi")) {
        // Sorts positions instead of the entries themselves: the loop must write new snapshots
        // into the record, which a sorted copy would not allow, and the record has to keep its
        // ascending order.
        std::vector<std::size_t> positions(action.entries.size());
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
        // Highest row first; refreshed snapshots go back into the record.
        std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
            return action.entries[a].index.value_or(0) > action.entries[b].index.value_or(0);
        });
        for (std::size_t p : positions) {
            ActionItem& entry = action.entries[p];
            const int idx = entry.index.value_or(-1);
            const auto& cues = *_model->get_cues();
            if (!in_range(idx, static_cast<int>(cues.size()))) continue;
            entry.cue = _clone_cue(cues[idx]);
            _model->remove_cue(idx);
        }
        reindex();
        _restore_anchor_snapshot(action.anchors_after);
        if (action.cut_token && !action.entries.empty()) {
            // The front entry is the lowest cut row, as cut_cues sorted them, and it is the same
            // source row the first cut used.
            _activate_pending_cut_transaction(*action.cut_token, action.entries.front().index.value_or(0));
        }
        _emit_history();
        return true;
    }
    if (type == QLatin1String("cut_restore_multi")) {
        const int start = action.start_index.value_or(0);
        for (std::size_t i = 0; i < action.cues.size(); ++i) {
            // Clones go into the list, so later edits of the pasted rows do not reach the
            // snapshots in the record. With start 4, the cues go to rows 4, 5, 6 and so on.
            CuePtr restored = _clone_cue(action.cues[i]);
            if (!restored) continue;
            _insert_restored_row(start + static_cast<int>(i), restored);
        }
        reindex();
        _restore_anchor_snapshot(action.anchors_after);
        emit selection_requested(start);
        _clear_pending_cut_transaction();
        _emit_history();
        return true;
    }
    // A type with no branch leaves the list alone. The signal still refreshes the undo and redo
    // state, and false tells the caller that nothing was redone.
    _emit_history();
    emit status_changed(i18n::tr(QStringLiteral("不支持的重做类型: {v0}"), {{"v0", type}}));
    return false;
}

}  // namespace tarvo::core
