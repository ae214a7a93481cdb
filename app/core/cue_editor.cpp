// Editor core: history stacks, snapshots, renumbering, the cell edit
// history and the pending cut transaction.
#include "app/core/cue_editor.h"

#include <QLoggingCategory>
#include <QVariantMap>
#include <algorithm>
#include <exception>
#include <map>

#include "app/utils/character_manager.h"
#include "app/utils/unicode_text.h"
#include "app/i18n/i18n.h"
#include "app/views/script_table_model.h"

Q_LOGGING_CATEGORY(lcCueEditor, "app.core.cue_editor")

namespace tarvo::core {

using models::Cue;
using models::CuePtr;
using models::ScriptAnchor;
using views::ScriptTableModel;

// The model drives the history from here on: cell edits are recorded by _on_cell_changed, and a
// data or column change makes _sync_languages compare the languages. This object's own
// dataModified signals come back through the same connection.
CueEditor::CueEditor(ScriptTableModel* script_model, utils::ScriptDocumentSource* script_data,
                     int history_limit, QObject* parent)
    : QObject(parent), _model(script_model), _data(script_data), _history_limit(history_limit) {
    connect(_model, &ScriptTableModel::cell_changed, this, &CueEditor::_on_cell_changed);
    connect(_model, &ScriptTableModel::dataModified, this, &CueEditor::_sync_languages);
    connect(_model, &QAbstractItemModel::columnsInserted, this, &CueEditor::_sync_languages);
    // A new cue list starts without columns; its languages come in afterwards.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] { _language_codes = _column_codes(); });
    // The baseline for the first _sync_languages. A language missing from it could later be
    // removed without its texts being purged from the history.
    _language_codes = _column_codes();
}

int CueEditor::_actual_row_count() const { return static_cast<int>(_model->get_cues()->size()); }

// A new edit makes the redo branch invalid, so it is dropped. Beyond the limit the oldest action
// goes first. No signal is sent here; callers follow up with _emit_history.
void CueEditor::_push_action(ActionPtr action) {
    _undo_stack.push_back(std::move(action));
    if (static_cast<int>(_undo_stack.size()) > _history_limit) _undo_stack.erase(_undo_stack.begin());
    _redo_stack.clear();
}

// Records cues by row. They are cloned so that later edits of the live cues cannot change the
// history, and sorted by ascending row. Items without an index are skipped, and if none is left
// nothing is recorded and the redo stack survives.
void CueEditor::_record_edit_action(const QString& action_type, const std::vector<ActionItem>& items,
                                    const std::optional<std::vector<ScriptAnchor>>& anchors_before,
                                    const std::optional<std::vector<ScriptAnchor>>& anchors_after) {
    std::vector<ActionItem> normalised;
    for (const auto& item : items) {
        if (!item.index) continue;
        normalised.push_back({item.index, _clone_cue(item.cue)});
    }
    if (normalised.empty()) return;
    std::stable_sort(normalised.begin(), normalised.end(),
                     [](const ActionItem& a, const ActionItem& b) { return *a.index < *b.index; });
    auto action = std::make_shared<EditAction>();
    action->type = action_type;
    action->items = std::move(normalised);
    action->anchors_before = anchors_before;
    action->anchors_after = anchors_after;
    _push_action(std::move(action));
    _emit_history();
}

bool CueEditor::undo() {
    // Must come before the empty test, since the sync may erase actions from the stack. It must
    // also precede the pop: an action being applied is in neither stack, so _forget_language would
    // not reach it.
    _sync_languages();
    if (_undo_stack.empty()) {
        emit status_changed(i18n::tr(QStringLiteral("没有可撤销的操作")));
        return false;
    }
    ActionPtr action = _undo_stack.back();
    _undo_stack.pop_back();
    _apply_undo_action(*action);
    _redo_stack.push_back(action);
    if (static_cast<int>(_redo_stack.size()) > _history_limit) _redo_stack.erase(_redo_stack.begin());
    _emit_history();
    return true;
}

bool CueEditor::redo() {
    _sync_languages();
    if (_redo_stack.empty()) {
        emit status_changed(i18n::tr(QStringLiteral("没有可重做的操作")));
        return false;
    }
    ActionPtr action = _redo_stack.back();
    _redo_stack.pop_back();
    // A refused redo goes back on top of its stack and the undo stack stays as it was, so the same
    // step can be tried again.
    if (!_apply_redo_action(*action)) {
        _redo_stack.push_back(action);
        _emit_history();
        return false;
    }
    _undo_stack.push_back(action);
    if (static_cast<int>(_undo_stack.size()) > _history_limit) _undo_stack.erase(_undo_stack.begin());
    _emit_history();
    return true;
}

void CueEditor::clear_history() {
    _undo_stack.clear();
    _redo_stack.clear();
    _clear_pending_cut_transaction();
    _emit_history();
}

// Snapshots, anchors and the pending cut all refer to the previous document, so they are dropped
// together with it.
void CueEditor::set_script_data(utils::ScriptDocumentSource* script_data) {
    _data = script_data;
    clear_history();
}

// Common ending of a history step. Renumbering comes first, then the selection is clamped to the
// rows that exist: row 7 of a 5-row list becomes 4. With no row asked for, or an empty list, -1 is
// sent.
void CueEditor::_after_history_operation(std::optional<int> select_index) {
    reindex();
    const int count = _actual_row_count();
    if (select_index && count > 0) {
        emit selection_requested(std::max(0, std::min(*select_index, count - 1)));
    } else {
        emit selection_requested(-1);
    }
    _emit_history();
}

void CueEditor::_emit_history() { emit history_changed(can_undo(), can_redo()); }

// ---- snapshots ----

CuePtr CueEditor::_clone_cue(const CuePtr& cue) {
    if (!cue) return nullptr;
    // Every member is a value (texts, value lists, the translation map and
    // the carried JSON), so a copy shares nothing with the source.
    return std::make_shared<Cue>(*cue);
}

// Points into the live document, or is null without data or a document. Fetch it again for each
// use rather than keeping it, as set_script_data can change the document behind it.
std::vector<ScriptAnchor>* CueEditor::_document_anchors() const {
    models::SubtitleDocument* document = _data ? _data->document() : nullptr;
    return document ? &document->anchors : nullptr;
}

std::vector<ScriptAnchor> CueEditor::_anchor_snapshot() const {
    const auto* anchors = _document_anchors();
    return anchors ? *anchors : std::vector<ScriptAnchor>{};
}

// No snapshot means the action did not touch the anchors, and they stay. An empty snapshot is
// different: it clears the list.
void CueEditor::_restore_anchor_snapshot(const std::optional<std::vector<ScriptAnchor>>& snapshot) {
    models::SubtitleDocument* document = _data ? _data->document() : nullptr;
    if (!document || !snapshot) return;
    document->anchors = *snapshot;
}

void CueEditor::_mark_all_anchors_broken(const QString& reason) {
    auto* anchors = _document_anchors();
    if (!anchors) return;
    for (auto& anchor : *anchors) {
        anchor.status = QStringLiteral("broken");
        anchor.status_reason = reason;
    }
}

void CueEditor::_emit_row_changed(int row) {
    emit _model->dataChanged(_model->index(row, 0), _model->index(row, _model->columnCount() - 1));
}

// Replaces an existing row and never adds one. The list gets its own clone, so editing the row
// later leaves the history's snapshot intact. The sync runs before the strip so that the set of
// removed languages is current.
bool CueEditor::_set_cue_snapshot(int index, const CuePtr& cue_snapshot) {
    auto& cues = *_model->get_cues();
    if (!cue_snapshot || index < 0 || index >= static_cast<int>(cues.size())) return false;
    _sync_languages();
    cues[index] = _clone_cue(cue_snapshot);
    _strip_removed_languages(*cues[index]);
    _emit_row_changed(index);
    _model->set_modified(true);
    emit _model->dataModified();
    return true;
}

// Changes the given cue and then places that very object in the list, so the caller must pass a
// clone, as _insert_cue_snapshot does, and not the history's own snapshot.
bool CueEditor::_insert_restored_row(int index, const CuePtr& restored) {
    // A snapshot keeps the number it had when it was taken. When another cue
    // holds that number by now (renumbered since, or the original of a
    // pasted copy), two cues of one number would make that cue's anchors
    // ambiguous and freeze them for review; the row then comes back
    // unnumbered, like a new one. A number nobody holds is kept, so a cue
    // taken out and put back before renumbering keeps its anchors.
    _sync_languages();
    _strip_removed_languages(*restored);
    const auto& live = *_model->get_cues();
    if (std::any_of(live.begin(), live.end(), [&](const CuePtr& cue) { return cue->id == restored->id; })) {
        restored->id = 0;
    }
    const QString character = restored->character.value_or(QString());
    // The model adds the row from character and line alone; the cue it made is then swapped for
    // the full snapshot, which brings back translations, number and the other members.
    if (!_model->add_cue_at_position(character, restored->line, index)) return false;
    auto& cues = *_model->get_cues();
    if (!cues.empty()) {
        const int safe = std::max(0, std::min(index, static_cast<int>(cues.size()) - 1));
        cues[safe] = restored;
        _emit_row_changed(safe);
    }
    return true;
}

void CueEditor::_insert_cue_snapshot(int index, const CuePtr& cue_snapshot) {
    if (!cue_snapshot) return;
    CuePtr restored = _clone_cue(cue_snapshot);
    // The upper bound is the row count itself, so a snapshot can be appended. The pending cut is
    // adjusted with this clamped row, because that is where the insertion really happened.
    const int target = std::max(0, std::min(index, _actual_row_count()));
    // A refused insertion adds no row, so the cut position stays.
    if (_insert_restored_row(target, restored)) _update_pending_cut_after_insert(target);
}

// Refreshes the stored cues from the live list by row number, so it has to run while those rows
// still hold the cues of the action. Rows out of range keep their old snapshot.
void CueEditor::_update_delete_action_snapshots(EditAction& action) {
    const auto& cues = *_model->get_cues();
    for (auto& item : action.items) {
        if (item.index && *item.index >= 0 && *item.index < static_cast<int>(cues.size())) {
            item.cue = _clone_cue(cues[*item.index]);
        }
    }
}

// ---- languages ----

QStringList CueEditor::_column_codes() const {
    QStringList codes;
    for (const auto& entry : _model->translation_columns) codes << entry.second;
    return codes;
}

// Compares the columns with the last known ones. Going from en, fr to fr, de purges en from the
// history and marks it as removed, and takes de off the removed set so that its texts are no
// longer stripped.
void CueEditor::_sync_languages() {
    const QStringList now = _column_codes();
    for (const QString& code : _language_codes) {
        if (now.contains(code)) continue;
        _forget_language(code);
        _removed_languages.insert(code);
    }
    for (const QString& code : now) _removed_languages.remove(code);
    _language_codes = now;
}

// Snapshots must lose the text as well. Once the language is added again it leaves
// _removed_languages, and an undo would otherwise bring the old texts back into the new column.
void CueEditor::_forget_language(const QString& code) {
    const auto strip = [&code](const CuePtr& cue) {
        if (cue) cue->translation.remove(code);
    };
    const QString key = QStringLiteral("translation:") + code;
    for (std::vector<ActionPtr>* stack : {&_undo_stack, &_redo_stack}) {
        // An edit of the removed column has nothing left to undo, and must
        // not write into a column of that language added later.
        stack->erase(std::remove_if(stack->begin(), stack->end(),
                                    [&key](const ActionPtr& a) {
                                        return a->type == QLatin1String("text_edit") && a->col_key == key;
                                    }),
                     stack->end());
        // Visits the cue holders of an action one by one. A new cue member in EditAction has to be
        // added here, or its snapshots keep removed languages.
        for (const ActionPtr& action : *stack) {
            for (const ActionItem& item : action->items) strip(item.cue);
            for (const ActionItem& entry : action->entries) strip(entry.cue);
            for (const CuePtr& cue : action->cues) strip(cue);
            for (const CuePtr& cue : {action->cue, action->merged, action->before, action->upper, action->lower,
                                      action->cut_snapshot})
                strip(cue);
        }
    }
    qCInfo(lcCueEditor, "language %s removed from the edit history", qUtf8Printable(code));
    _emit_history();
}

// Covers snapshots that _forget_language could not reach because they were in neither stack, such
// as those of an action just popped.
void CueEditor::_strip_removed_languages(Cue& cue) const {
    for (const QString& code : _removed_languages) cue.translation.remove(code);
}

// ---- renumbering ----

void CueEditor::reindex(const models::AnchorTargets* anchor_targets) {
    // A failure is logged and goes no further, so callers carry on. The only other sign of it is
    // that reindexed is not emitted; changes made before the exception remain.
    try {
        const models::CueListPtr cues = _model->get_cues();
        if (cues->empty()) {
            _mark_all_anchors_broken(QStringLiteral("script_empty"));
            _model->set_modified(true);
            emit _model->dataModified();
            if (_data) _data->set_cues(cues);
            emit reindexed();
            qCInfo(lcCueEditor).noquote() << QStringLiteral("重新编号完成: 0 条台词，0 个角色");
            return;
        }
        // Stands in when there is no document, since the renumbering needs a list to work on; it
        // is discarded afterwards.
        std::vector<ScriptAnchor> no_anchors;
        auto* anchors = _document_anchors();
        const models::AnchorTargets empty_targets;
        models::renumber_cues_preserving_anchors(*cues, anchors ? *anchors : no_anchors,
                                                 anchor_targets ? anchor_targets : &empty_targets);
        // Numbers each character's cues in list order: A, B, A get 1, 1, 2. A missing or blank
        // character gets -1 and is left out of the logged total.
        std::map<QString, int> counters;
        for (const auto& cue : *cues) {
            if (cue->character && !utils::strip(*cue->character).isEmpty()) {
                cue->character_cue_index = ++counters[*cue->character];
            } else {
                cue->character_cue_index = -1;
            }
        }
        emit _model->layoutChanged();
        _model->set_modified(true);
        emit _model->dataModified();
        // Handed over before reindexed is emitted, so that listeners find the document source
        // already holding the renumbered cues.
        if (_data) _data->set_cues(_model->get_cues());
        emit reindexed();
        qCInfo(lcCueEditor).noquote()
            << QStringLiteral("重新编号完成: %1 条台词，%2 个角色").arg(cues->size()).arg(counters.size());
    } catch (const std::exception& error) {
        qCCritical(lcCueEditor).noquote() << QStringLiteral("重新编号失败: ") + QString::fromUtf8(error.what());
    }
}

// ---- cell edit history ----

void CueEditor::_on_cell_changed(int row, int col, const QString& old_value, const QString& new_value) {
    // _restore_cell_value finds the cell by this key and not by the column number, so an edit
    // still reaches its column after others were added or removed.
    const QString key = _model->column_key(col);
    if (!_undo_stack.empty()) {
        EditAction& top = *_undo_stack.back();
        // Successive edits of one cell merge into one undo step: "a" to "ab" to "abc" keeps the
        // first old value and undoes straight to "a". This path bypasses _push_action, so it
        // clears the redo stack itself.
        if (top.type == QLatin1String("text_edit") && top.row == row && top.col_key == key) {
            top.new_value = new_value;
            _redo_stack.clear();
            _emit_history();
            return;
        }
    }
    auto action = std::make_shared<EditAction>();
    action->type = QStringLiteral("text_edit");
    action->row = row;
    action->col = col;
    action->col_key = key;
    action->old_value = old_value;
    action->new_value = new_value;
    _push_action(std::move(action));
    _emit_history();
}

// Writes directly to the stored data and does not itself emit cell_changed, so a restore is not
// recorded as a fresh edit. It returns false, with nothing changed, if the row or column no longer
// exists.
bool CueEditor::_restore_cell_value(int row, const QString& col_key, const QString& value) {
    auto& cues = *_model->get_cues();
    if (row < 0 || row >= static_cast<int>(cues.size())) return false;
    Cue& cue = *cues[row];
    static const QString translation_prefix = QStringLiteral("translation:");
    static const QString extra_prefix = QStringLiteral("extra:");
    if (col_key == QLatin1String("character")) {
        cue.character = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    } else if (col_key == QLatin1String("line")) {
        cue.line = value;
    } else if (col_key.startsWith(translation_prefix)) {
        // A language removed since the edit has no cell left to restore.
        const QString code = col_key.mid(translation_prefix.size());
        bool present = false;
        for (const auto& entry : _model->translation_columns) present = present || entry.second == code;
        if (!present) return false;
        cue.translation.set(code, value);
    } else if (col_key.startsWith(extra_prefix)) {
        const QString name = col_key.mid(extra_prefix.size());
        if (!_model->extra_columns.contains(name)) return false;
        // An extra column may hold fewer texts than there are rows. With 2 texts and row 4 it is
        // padded to 5 entries before entry 4 is written.
        QStringList& texts = _model->extra_columns[name];
        while (texts.size() <= row) texts.append(QString());
        texts[row] = value;
    } else {
        return false;
    }
    _emit_row_changed(row);
    _model->set_modified(true);
    emit _model->dataModified();
    return true;
}

// ---- pending cut transaction ----

bool CueEditor::_has_pending_cut_transaction(std::optional<qint64> token) const {
    if (!_pending_cut_transaction) return false;
    // Without a token any pending cut will do; with one it must be the same cut, so the token of a
    // replaced cut no longer matches.
    if (!token) return true;
    return _pending_cut_transaction->token == *token;
}

int CueEditor::_pending_cut_source_row() const {
    return _pending_cut_transaction ? _pending_cut_transaction->source_row : -1;
}

// Silently replaces an earlier pending cut: listeners receive the new token and row, with no
// cleared signal in between.
void CueEditor::_activate_pending_cut_transaction(qint64 token, int source_row) {
    _pending_cut_transaction = PendingCut{token, source_row};
    emit cut_transaction_changed(QVariantMap{{QStringLiteral("token"), token},
                                             {QStringLiteral("source_row"), source_row}});
}

// Listeners get an invalid QVariant as the sign that no cut is pending, and only if there was one,
// so repeated clearing stays quiet.
void CueEditor::_clear_pending_cut_transaction() {
    if (!_pending_cut_transaction) return;
    _pending_cut_transaction.reset();
    emit cut_transaction_changed(QVariant());
}

// An insertion at the source row itself also pushes it down: with source 3, inserting at 3 gives
// 4, while inserting at 4 changes nothing. No signal follows; _pending_cut_source_row has the
// current row.
void CueEditor::_update_pending_cut_after_insert(int inserted_row) {
    if (_pending_cut_transaction && inserted_row <= _pending_cut_transaction->source_row) {
        ++_pending_cut_transaction->source_row;
    }
}

// Only a deletion above the source moves it: with source 3, deleting row 2 gives 2. Deleting row 3
// itself leaves the number, so ending the cut is up to the caller.
void CueEditor::_update_pending_cut_after_delete(int deleted_row) {
    if (_pending_cut_transaction && deleted_row < _pending_cut_transaction->source_row) {
        --_pending_cut_transaction->source_row;
    }
}

// ---- text rules ----

QString CueEditor::_merge_text_with_space(const QString& upper, const QString& lower) {
    const QString a = utils::strip(upper);
    const QString b = utils::strip(lower);
    // The space is added only between two non-empty texts, so merging " Hi " with a blank line
    // gives "Hi" without a trailing space.
    if (!a.isEmpty() && !b.isEmpty()) return a + QLatin1Char(' ') + b;
    return a.isEmpty() ? b : a;
}

// Trims only the two sides of the cut: "Hi there" split at 2 gives "Hi" and "there". Spaces at the
// outer ends of the text stay unless a whole half is blank.
std::pair<QString, QString> CueEditor::_split_text(const QString& text, int pos) {
    return {utils::strip_trailing(utils::code_point_left(text, pos)),
            utils::strip_leading(utils::code_point_mid(text, pos))};
}

}  // namespace tarvo::core
