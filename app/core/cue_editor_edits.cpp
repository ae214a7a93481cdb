// The structural edits: add, delete, duplicate, merge, split, move, and the
// single- and multi-row cut and paste.
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/cue_editor.h"
#include "app/utils/unicode_text.h"
#include "app/i18n/i18n.h"
#include "app/views/script_table_model.h"

namespace tarvo::core {

using models::Cue;
using models::CuePtr;
using models::ScriptAnchor;

namespace {
// Changes the cue list for the structural commands and leaves records from which the history code
// can undo and redo them. A typical edit copies the anchor list, changes rows through the model,
// renumbers with reindex, copies the anchors again and pushes a record whose type string selects
// the replay branch. Merge and split also tell reindex where anchors go, but only those marked
// exact or relocated. Cutting takes two steps: the cut removes rows and opens a pending
// transaction under a token, and a paste with that token closes it. Adds, duplicates, deletes and
// plain snapshot inserts made in between adjust the source row kept in that transaction.
bool is_live_anchor(const ScriptAnchor& anchor) {
    return anchor.status == QLatin1String("exact") || anchor.status == QLatin1String("relocated");
}
}  // namespace

// A negative insert_after_row means append: with 5 rows, -1 gives index 5, while 2 gives index 3,
// directly below the given row. Nothing is recorded or emitted when the model refuses the row.
bool CueEditor::add_cue(int insert_after_row) {
    const int insert_index = insert_after_row >= 0 ? insert_after_row + 1 : _actual_row_count();
    // Renumbering moves anchors of later lines; undo gives them back as they were.
    const auto anchors_before = _anchor_snapshot();
    if (!_model->add_cue_at_position(QString(), QString(), insert_index)) return false;
    // The model clamps the row; the real position is recorded and named.
    const int row = std::min(insert_index, _actual_row_count() - 1);
    reindex();
    // A cut that still waits for its paste remembers a source row, which has to follow the row
    // that was just inserted.
    _update_pending_cut_after_insert(row);
    const auto& cues = *_model->get_cues();
    if (row >= 0 && row < static_cast<int>(cues.size())) _record_edit_action(QStringLiteral("add"), {{row, cues[row]}}, anchors_before, _anchor_snapshot());
    emit cue_added(row);
    emit selection_requested(row);
    emit status_changed(i18n::tr(QStringLiteral("已在第 {v0} 行插入新台词，请填写角色和内容"), {{"v0", QString::number(row + 1)}}));
    return true;
}

// Returns the number of rows really removed. Rows out of range or refused by the model are
// skipped, and if none is left there is no record, no renumbering and no signal.
int CueEditor::delete_cues(const QList<int>& rows) {
    if (rows.isEmpty()) return 0;
    const auto anchors_before = _anchor_snapshot();
    // A row given twice is removed once.
    const std::set<int> distinct(rows.begin(), rows.end());
    int count = 0;
    std::vector<ActionItem> entries;
    // Rows go from the highest to the lowest, so a removal never shifts a row still to come: for
    // rows 1 and 3, row 3 goes first and row 1 is still row 1.
    for (auto it = distinct.rbegin(); it != distinct.rend(); ++it) {
        const int row = *it;
        const auto& cues = *_model->get_cues();
        if (row < 0 || row >= static_cast<int>(cues.size())) continue;
        CuePtr snapshot = _clone_cue(cues[row]);
        if (_model->remove_cue(row)) {
            entries.push_back({row, snapshot});
            ++count;
            // Called once per removal with the index that was valid at that moment, so the pending
            // cut's source row is adjusted step by step with the list.
            _update_pending_cut_after_delete(row);
        }
    }
    if (count == 0) return 0;
    // The entries were collected highest first. Ascending order makes the front entry the lowest
    // removed row, which the selection below and the replay code both read from there.
    std::sort(entries.begin(), entries.end(), [](const ActionItem& a, const ActionItem& b) { return *a.index < *b.index; });
    reindex();
    _record_edit_action(QStringLiteral("delete"), entries, anchors_before, _anchor_snapshot());
    QList<int> sorted_rows = rows;
    std::sort(sorted_rows.begin(), sorted_rows.end());
    emit cues_deleted(sorted_rows);
    const int lowest = *entries.front().index;
    const int remaining = _actual_row_count();
    // The selection stays at the lowest removed row, or moves to the last row left if that is
    // shorter. Deleting rows 3 and 4 of 5 leaves 3 rows, so min(3, 2) selects row 2. An emptied
    // list gives -1.
    emit selection_requested(remaining > 0 ? std::max(0, std::min(lowest, remaining - 1)) : -1);
    return count;
}

bool CueEditor::duplicate_cue(int row) {
    const auto anchors_before = _anchor_snapshot();
    if (!_model->duplicate_cue(row)) return false;
    // The copy is expected directly below its original. This row is the one recorded, so undo
    // removes the copy and not the source.
    const int copy_row = std::min(row + 1, std::max(0, _actual_row_count() - 1));
    reindex();
    _update_pending_cut_after_insert(copy_row);
    const auto& cues = *_model->get_cues();
    if (copy_row >= 0 && copy_row < static_cast<int>(cues.size())) {
        _record_edit_action(QStringLiteral("duplicate"), {{copy_row, cues[copy_row]}}, anchors_before,
                            _anchor_snapshot());
    }
    emit cue_duplicated(copy_row);
    emit selection_requested(copy_row);
    emit status_changed(i18n::tr(QStringLiteral("已复制台词")));
    return true;
}

// Joins a row with the one below it and keeps the upper cue object. The upper cue is edited in
// place before the lower row is removed, so detached snapshots of both are taken first: they serve
// the rollback here and the undo later.
bool CueEditor::merge_adjacent(int upper_row) {
    auto cues = _model->get_cues();
    const int lower_row = upper_row + 1;
    const int n = static_cast<int>(cues->size());
    if (upper_row < 0 || upper_row >= n || lower_row < 0 || lower_row >= n) return false;
    CuePtr upper = (*cues)[upper_row];
    CuePtr lower = (*cues)[lower_row];
    const auto anchors_before = _anchor_snapshot();
    // Anchors refer to their line by id as text. Both ids are read now because reindex renumbers
    // the cues, while the anchors examined below still carry the old ids.
    const QString upper_id = QString::number(upper->id);
    const QString lower_id = QString::number(lower->id);
    const QString upper_character = utils::strip(upper->character.value_or(QString()));
    const QString lower_character = utils::strip(lower->character.value_or(QString()));
    // Only lines of one speaker can be merged. Names are compared without surrounding white space,
    // and two cues without a character do not count as a match.
    if (upper_character.isEmpty() || upper_character != lower_character) return false;
    CuePtr upper_snapshot = _clone_cue(upper);
    CuePtr lower_snapshot = _clone_cue(lower);

    upper->line = _merge_text_with_space(upper->line, lower->line);
    // The result covers the languages of both cues. If the upper has only en and the lower has en
    // and fr, fr is added as an empty entry first, so the loop below joins both en and fr.
    models::TextMap merged_translation = upper->translation;
    for (const auto& [code, text] : lower->translation) {
        if (!merged_translation.contains(code)) merged_translation.set(code, QString());
    }
    for (auto& [code, text] : merged_translation) {
        // Both sides are read from the cues and not from the map being filled, so the upper cue
        // must keep its old translations until the loop is done.
        text = _merge_text_with_space(upper->translation.value(code), lower->translation.value(code));
    }
    upper->translation = std::move(merged_translation);

    // By now the upper cue already holds the joined text. If the lower row cannot be removed, the
    // snapshot is put back so that the text does not appear twice.
    if (!_model->remove_cue(lower_row)) {
        auto& live = *_model->get_cues();
        if (upper_snapshot && upper_row < static_cast<int>(live.size())) live[upper_row] = _clone_cue(upper_snapshot);
        return false;
    }
    CuePtr merged = _clone_cue((*_model->get_cues())[upper_row]);

    // Targets name the surviving cue by pointer and not by id, since the ids are about to change
    // in reindex.
    models::AnchorTargets targets;
    if (const auto* anchors = _document_anchors()) {
        for (const auto& anchor : *anchors) {
            if (!is_live_anchor(anchor)) continue;
            const bool before = anchor.edge == QLatin1String("before");
            if (anchor.line_id == upper_id) {
                // The start of the upper line is still the start of the merged line, so a before
                // anchor just moves along. Its end now lies inside the merged text, so an anchor
                // there is marked for the user to check.
                targets[anchor.anchor_id] = before
                    ? models::AnchorTarget{upper, QStringLiteral("relocated"), QStringLiteral("segments_merged")}
                    : models::AnchorTarget{upper, QStringLiteral("needs_review"), QStringLiteral("merge_crossed_anchor")};
            } else if (anchor.line_id == lower_id) {
                // The mirror case: the end of the lower line becomes the end of the merged line,
                // while its start has vanished into the middle and needs a check.
                targets[anchor.anchor_id] = anchor.edge == QLatin1String("after")
                    ? models::AnchorTarget{upper, QStringLiteral("relocated"), QStringLiteral("segments_merged")}
                    : models::AnchorTarget{upper, QStringLiteral("needs_review"), QStringLiteral("merge_crossed_anchor")};
            }
        }
    }
    reindex(&targets);

    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("merge");
    action->index = upper_row;
    // Undo finds the two halves by these row numbers, upper_row and upper_row + 1, and redo uses
    // the merged snapshot, so the indexes must stay exactly these.
    action->items = {{upper_row, upper_snapshot}, {lower_row, lower_snapshot}};
    action->merged = merged;
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    emit selection_requested(upper_row);
    emit status_changed(i18n::tr(QStringLiteral("已融合台词")));
    _emit_history();
    return true;
}

// Cuts one cue in two at a code point position in the source line. Translations are cut at the
// positions given, or else in proportion to the source cut. The original object stays as the upper
// half and a new cue becomes the lower one.
bool CueEditor::split_cue(int row, int source_pos,
                          const std::optional<utils::OrderedMap<QString, int>>& translation_positions) {
    auto cues = _model->get_cues();
    if (row < 0 || row >= static_cast<int>(cues->size())) return false;
    CuePtr cue = (*cues)[row];
    const auto anchors_before = _anchor_snapshot();
    const QString old_id = QString::number(cue->id);
    CuePtr before = _clone_cue(cue);
    if (!before) return false;
    const QString base = cue->line;
    const qsizetype base_length = utils::code_point_length(base);
    const qsizetype pos = std::max<qsizetype>(0, std::min<qsizetype>(source_pos, base_length));
    // A cut at either end would leave one half without source text, so it is refused. For a line
    // of 10 code points, positions 1 to 9 are accepted.
    if (pos <= 0 || pos >= base_length) return false;
    // The share of the source that goes to the upper half. A cut at 4 of 10 gives 0.4, so a
    // translation of 20 code points without its own position is cut at 8.
    const double ratio = static_cast<double>(pos) / static_cast<double>(base_length);
    auto [upper_line, lower_line] = _split_text(base, static_cast<int>(pos));
    cue->line = upper_line;

    const utils::OrderedMap<QString, int> positions = translation_positions.value_or(utils::OrderedMap<QString, int>{});
    const models::TextMap old_translations = cue->translation;
    std::vector<QString> codes = old_translations.keys();
    // A language that appears only in the given positions is added too, so both halves end up with
    // the same set of codes.
    for (const auto& entry : positions) {
        if (std::find(codes.begin(), codes.end(), entry.first) == codes.end()) codes.push_back(entry.first);
    }
    models::TextMap upper_translations;
    models::TextMap lower_translations;
    for (const QString& code : codes) {
        const QString text = old_translations.value(code);
        const qsizetype length = utils::code_point_length(text);
        qsizetype at;
        if (auto given = positions.get(code)) {
            at = *given;
        } else {
            // Nearest integer, a tie going to the even one.
            at = static_cast<qsizetype>(std::nearbyint(static_cast<double>(length) * ratio));
        }
        // A given position may lie outside the text, for example 12 for a translation of 8 code
        // points. It is limited to 8, which puts the whole text in the upper half.
        at = std::max<qsizetype>(0, std::min(at, length));
        auto [left, right] = _split_text(text, static_cast<int>(at));
        upper_translations.set(code, left);
        lower_translations.set(code, right);
    }
    cue->translation = upper_translations;

    // The model call creates the row and receives only character and line. The full lower cue
    // replaces that row below. If the insert fails, the untouched clone goes back, because the cue
    // was already shortened.
    if (!_model->add_cue_at_position(cue->character.value_or(QString()), lower_line, row + 1)) {
        (*_model->get_cues())[row] = before;
        return false;
    }
    auto& live = *_model->get_cues();
    // Cloning the state before the split carries over the fields that are not set here. The extras
    // are emptied, so they stay with the upper half only.
    CuePtr lower = _clone_cue(before);
    lower->line = lower_line;
    lower->translation = lower_translations;
    if (!lower->extras.empty()) lower->extras = models::Json::object();
    live[row + 1] = lower;
    CuePtr upper_snapshot = _clone_cue(live[row]);
    CuePtr lower_snapshot = _clone_cue(live[row + 1]);

    models::AnchorTargets targets;
    if (const auto* anchors = _document_anchors()) {
        for (const auto& anchor : *anchors) {
            if (!is_live_anchor(anchor) || anchor.line_id != old_id) continue;
            // An anchor before the old line belongs to the start, which is now the upper half.
            // Other anchors go to the lower half, where the old line ends.
            CuePtr target = anchor.edge == QLatin1String("before") ? live[row] : live[row + 1];
            targets[anchor.anchor_id] = {target, QStringLiteral("relocated"), QStringLiteral("segment_split")};
        }
    }
    reindex(&targets);

    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("split");
    action->index = row;
    action->before = before;
    action->upper = upper_snapshot;
    action->lower = lower_snapshot;
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    emit selection_requested(row + 1);
    emit status_changed(i18n::tr(QStringLiteral("已切分台词")));
    _emit_history();
    return true;
}

// to_row is the final position, counted after the cue has been taken out. Moving row 0 to row 2 in
// A B C D first leaves B C D and then gives B C A D.
bool CueEditor::move_cue(int from_row, int to_row) {
    const int count = _actual_row_count();
    if (from_row < 0 || from_row >= count || to_row < 0 || to_row >= count) return false;
    if (from_row == to_row) return false;
    const auto anchors_before = _anchor_snapshot();
    CuePtr snapshot = _clone_cue((*_model->get_cues())[from_row]);
    _model->remove_cue(from_row);
    _insert_cue_snapshot(to_row, snapshot);
    reindex();
    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("move");
    action->from_row = from_row;
    action->to_row = to_row;
    action->cut_snapshot = snapshot;
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    _emit_history();
    emit selection_requested(to_row);
    emit status_changed(i18n::tr(QStringLiteral("已移动台词（行 {v0} → 行 {v1}）"), {{"v0", QString::number(from_row + 1)}, {"v1", QString::number(to_row + 1)}}));
    return true;
}

// Removes the row at once and opens the pending cut. The returned snapshot is the same object the
// record holds, so callers must clone it before changing it. Returns null if the row is out of
// range or the model refuses.
CuePtr CueEditor::cut_cue(int row, qint64 cut_token) {
    const auto& cues = *_model->get_cues();
    if (row < 0 || row >= static_cast<int>(cues.size())) return nullptr;
    CuePtr snapshot = _clone_cue(cues[row]);
    // Like a delete, a cut breaks the anchors of its line; undo must bring them back.
    const auto anchors_before = _anchor_snapshot();
    if (!_model->remove_cue(row)) return nullptr;
    reindex();
    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("cut_pending");
    action->index = row;
    action->cue = snapshot;
    action->cut_token = cut_token;
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    _activate_pending_cut_transaction(cut_token, row);
    _emit_history();
    return snapshot;
}

// Pastes a single cut cue. Without a matching pending cut the paste is an ordinary add, so pasting
// the same snapshot again is still possible after the first paste has closed the transaction.
std::optional<int> CueEditor::complete_cut_move(qint64 token, int /*source_row*/, int target_row,
                                                const CuePtr& snapshot) {
    if (!_has_pending_cut_transaction(token)) {
        return insert_cue_snapshot(target_row, snapshot, QStringLiteral("add"));
    }
    const int insert_idx = std::max(0, std::min(target_row, _actual_row_count()));
    std::optional<int> cut_row_for_direct;
    const bool top_is_cut = !_undo_stack.empty() && _undo_stack.back()->type == QLatin1String("cut_pending");
    if (top_is_cut) cut_row_for_direct = _undo_stack.back()->index;
    // A paste right after its cut becomes one move: cut at row 5, pasted at 2, is recorded as a
    // move from 5 to 2. If another record lies on top, or the paste goes back to the cut row
    // itself, a separate cut_restore record is written instead.
    const bool is_direct = top_is_cut && _undo_stack.back()->cut_token == token && cut_row_for_direct != insert_idx;
    CuePtr restored = _clone_cue(snapshot);
    if (!restored) return std::nullopt;
    const auto anchors_before = _anchor_snapshot();
    _insert_restored_row(insert_idx, restored);
    reindex();
    auto action = std::make_shared<EditAction>();
    if (is_direct) {
        const std::optional<int> cut_row = _undo_stack.back()->index;
        // The move's undo puts back the anchors as they were before the cut.
        action->anchors_before = _undo_stack.back()->anchors_before;
        action->anchors_after = _anchor_snapshot();
        // The cut record is dropped because the move replaces it, so one undo reverses both. The
        // values needed from it must be read before this line.
        _undo_stack.pop_back();
        action->type = QStringLiteral("move");
        action->from_row = cut_row;
        action->to_row = insert_idx;
        action->cut_snapshot = _clone_cue(snapshot);
        _strip_removed_languages(*action->cut_snapshot);
    } else {
        action->type = QStringLiteral("cut_restore");
        action->index = insert_idx;
        action->cue = _clone_cue(snapshot);
        _strip_removed_languages(*action->cue);
        // The source row and token let undo reopen the cut, so they have to be read before the
        // transaction is cleared below.
        action->cut_source_row = _pending_cut_source_row();
        action->cut_token = token;
        action->anchors_before = anchors_before;
        action->anchors_after = _anchor_snapshot();
    }
    _push_action(std::move(action));
    _clear_pending_cut_transaction();
    emit selection_requested(insert_idx);
    _emit_history();
    return insert_idx;
}

// Inserts a copy as a new row and leaves a pending cut open, adjusting only its source row. The
// action type has to be one whose undo branch removes the recorded items, as add and duplicate do.
std::optional<int> CueEditor::insert_cue_snapshot(int index, const CuePtr& snapshot, const QString& action_type) {
    if (!snapshot) return std::nullopt;
    CuePtr restored = _clone_cue(snapshot);
    const int target = std::max(0, std::min(index, _actual_row_count()));
    const auto anchors_before = _anchor_snapshot();
    if (!_insert_restored_row(target, restored)) return std::nullopt;
    reindex();
    _update_pending_cut_after_insert(target);
    auto action = std::make_shared<EditAction>();
    action->type = action_type;
    action->items = {{target, _clone_cue(restored)}};
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    emit selection_requested(target);
    _emit_history();
    return target;
}

// The multi-row form of cut_cue: one record and one token cover the whole set. The snapshots are
// returned in ascending row order, so a paste keeps the order of the lines even if the rows were
// picked in another order.
std::optional<std::vector<CuePtr>> CueEditor::cut_cues(const QList<int>& rows, qint64 cut_token) {
    if (rows.isEmpty()) return std::nullopt;
    // A row given twice is cut once.
    const std::set<int> distinct(rows.begin(), rows.end());
    const auto anchors_before = _anchor_snapshot();
    std::vector<ActionItem> entries;
    for (auto it = distinct.rbegin(); it != distinct.rend(); ++it) {
        const int row = *it;
        const auto& cues = *_model->get_cues();
        if (row < 0 || row >= static_cast<int>(cues.size())) continue;
        CuePtr snapshot = _clone_cue(cues[row]);
        if (_model->remove_cue(row)) entries.push_back({row, snapshot});
    }
    if (entries.empty()) return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const ActionItem& a, const ActionItem& b) { return *a.index < *b.index; });
    reindex();
    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("cut_pending_multi");
    action->entries = entries;
    action->cut_token = cut_token;
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    // A transaction holds only one source row, so the lowest of the cut rows stands for the set.
    _activate_pending_cut_transaction(cut_token, *entries.front().index);
    _emit_history();
    std::vector<CuePtr> snapshots;
    for (const auto& entry : entries) snapshots.push_back(entry.cue);
    return snapshots;
}

// Pastes a multi-row cut as one block. Unlike the single form it never folds into a move, so the
// cut keeps its own record and undo takes back the paste first and the cut in a later step.
std::optional<int> CueEditor::complete_multi_cut_move(qint64 token, int target_row,
                                                      const std::vector<CuePtr>& snapshots) {
    if (snapshots.empty()) return std::nullopt;
    if (!_has_pending_cut_transaction(token)) return insert_cue_snapshots(target_row, snapshots, QStringLiteral("add"));
    const int insert_idx = std::max(0, std::min(target_row, _actual_row_count()));
    const auto anchors_before = _anchor_snapshot();
    int pos = insert_idx;
    for (const auto& snapshot : snapshots) {
        // An absent snapshot is skipped; the block stays contiguous and the
        // record counts only the rows that were inserted.
        if (CuePtr restored = _clone_cue(snapshot)) {
            // The position advances only after a successful insert. Three snapshots pasted at row
            // 4 fill rows 4, 5 and 6 and give a count of 3.
            if (_insert_restored_row(pos, restored)) ++pos;
        }
    }
    reindex();
    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("cut_restore_multi");
    action->start_index = insert_idx;
    action->count = pos - insert_idx;
    for (const auto& snapshot : snapshots) {
        if (!snapshot) continue;
        action->cues.push_back(_clone_cue(snapshot));
        _strip_removed_languages(*action->cues.back());
    }
    action->cut_token = token;
    action->cut_source_row = _pending_cut_source_row();
    action->anchors_before = anchors_before;
    action->anchors_after = _anchor_snapshot();
    _push_action(std::move(action));
    _clear_pending_cut_transaction();
    emit selection_requested(insert_idx);
    _emit_history();
    return insert_idx;
}

// Inserts a block of copies under one record. Snapshots that are null or refused are passed over,
// and if none gets in, nothing is recorded.
std::optional<int> CueEditor::insert_cue_snapshots(int index, const std::vector<CuePtr>& snapshots,
                                                   const QString& action_type) {
    if (snapshots.empty()) return std::nullopt;
    const int start = std::max(0, std::min(index, _actual_row_count()));
    const auto anchors_before = _anchor_snapshot();
    std::vector<ActionItem> entries;
    int pos = start;
    for (const auto& snapshot : snapshots) {
        CuePtr restored = _clone_cue(snapshot);
        if (!restored || !_insert_restored_row(pos, restored)) continue;
        // Rows are filled upwards from start, so a later insert never shifts an earlier one and
        // the recorded positions remain correct once the block is complete.
        entries.push_back({pos, _clone_cue(restored)});
        ++pos;
    }
    if (entries.empty()) return std::nullopt;
    reindex();
    // The pending cut's source row is adjusted once per new row, in the same ascending order in
    // which the rows went in.
    for (const auto& entry : entries) _update_pending_cut_after_insert(*entry.index);
    _record_edit_action(action_type, entries, anchors_before, _anchor_snapshot());
    emit selection_requested(start);
    return start;
}

}  // namespace tarvo::core
