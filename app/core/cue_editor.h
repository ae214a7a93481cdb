#pragma once
// Undoable structural and text edits of the open script's cue list on the
// edit page. Every change becomes one action record (repeated edits of one
// cell share a record) with cue snapshots and, where anchors can move, the
// anchor list before and after; undo and redo replay the records. The
// service holds no widgets and talks to the console only through signals.
//
// Every row taken, stored or emitted is an actual row: an index into the
// unfiltered list that the table model's get_cues returns.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "app/models/models.h"
#include "app/models/script_contract.h"

namespace tarvo::utils {
class ScriptDocumentSource;
}
namespace tarvo::views {
class ScriptTableModel;
}

namespace tarvo::core {

// One row of an action: the row it concerns and a detached cue snapshot.
struct ActionItem {
    std::optional<int> index;
    models::CuePtr cue;
};

// One entry of the undo or redo stack. Only the members of its type are
// used; the record stays the same object while it moves between the stacks
// and the undo and redo steps refresh its snapshots in place.
struct EditAction {
    QString type;
    std::vector<ActionItem> items;
    std::optional<std::vector<models::ScriptAnchor>> anchors_before;
    std::optional<std::vector<models::ScriptAnchor>> anchors_after;
    // merge, split, cut_pending, cut_restore
    std::optional<int> index;
    models::CuePtr cue;
    models::CuePtr merged;
    models::CuePtr before;
    models::CuePtr upper;
    models::CuePtr lower;
    // move
    std::optional<int> from_row;
    std::optional<int> to_row;
    models::CuePtr cut_snapshot;
    // cuts and pastes
    std::optional<qint64> cut_token;
    std::optional<int> cut_source_row;
    std::vector<ActionItem> entries;
    std::optional<int> start_index;
    std::optional<int> count;
    std::vector<models::CuePtr> cues;
    // text_edit
    std::optional<int> row;
    std::optional<int> col;
    // What the edited column holds (ScriptTableModel::column_key): undo and
    // redo write there even when columns were added or removed since.
    QString col_key;
    QString old_value;
    QString new_value;
};
using ActionPtr = std::shared_ptr<EditAction>;

class CueEditor : public QObject {
    Q_OBJECT
public:
    static constexpr int DEFAULT_HISTORY_LIMIT = 50;

    CueEditor(views::ScriptTableModel* script_model, utils::ScriptDocumentSource* script_data,
              int history_limit = DEFAULT_HISTORY_LIMIT, QObject* parent = nullptr);

    bool can_undo() const { return !_undo_stack.empty(); }
    bool can_redo() const { return !_redo_stack.empty(); }
    bool undo();
    bool redo();
    void clear_history();
    void set_script_data(utils::ScriptDocumentSource* script_data);

    // Renumbers ids 1..n and per-character indexes; anchors follow their
    // lines (or the given targets). Failures are logged, never raised.
    void reindex(const models::AnchorTargets* anchor_targets = nullptr);

    bool add_cue(int insert_after_row);
    int delete_cues(const QList<int>& rows);
    bool duplicate_cue(int row);
    bool merge_adjacent(int upper_row);
    bool split_cue(int row, int source_pos,
                   const std::optional<utils::OrderedMap<QString, int>>& translation_positions = std::nullopt);
    bool move_cue(int from_row, int to_row);
    models::CuePtr cut_cue(int row, qint64 cut_token);
    std::optional<int> complete_cut_move(qint64 token, int source_row, int target_row,
                                         const models::CuePtr& snapshot);
    std::optional<int> insert_cue_snapshot(int index, const models::CuePtr& snapshot,
                                           const QString& action_type = QStringLiteral("add"));
    std::optional<std::vector<models::CuePtr>> cut_cues(const QList<int>& rows, qint64 cut_token);
    std::optional<int> complete_multi_cut_move(qint64 token, int target_row,
                                               const std::vector<models::CuePtr>& snapshots);
    std::optional<int> insert_cue_snapshots(int index, const std::vector<models::CuePtr>& snapshots,
                                            const QString& action_type = QStringLiteral("add"));

    // Read access for the console and for tests.
    const std::vector<ActionPtr>& undo_stack() const { return _undo_stack; }
    const std::vector<ActionPtr>& redo_stack() const { return _redo_stack; }
    bool _has_pending_cut_transaction(std::optional<qint64> token = std::nullopt) const;
    int _pending_cut_source_row() const;

    // Text rules of merge and split (code points; strip white space).
    static QString _merge_text_with_space(const QString& upper, const QString& lower);
    static std::pair<QString, QString> _split_text(const QString& text, int pos);

    static models::CuePtr _clone_cue(const models::CuePtr& cue);

signals:
    void cue_added(int row);
    void cues_deleted(const QList<int>& rows);
    void cue_duplicated(int row);
    void history_changed(bool can_undo, bool can_redo);
    void reindexed();
    void selection_requested(int row);
    void status_changed(const QString& message);
    // A map {token, source_row}, or an invalid QVariant when the cut ends.
    void cut_transaction_changed(const QVariant& transaction);

public:
    void _on_cell_changed(int row, int col, const QString& old_value, const QString& new_value);

private:
    struct PendingCut {
        qint64 token;
        int source_row;
    };

    int _actual_row_count() const;
    void _push_action(ActionPtr action);
    void _record_edit_action(const QString& action_type, const std::vector<ActionItem>& items,
                             const std::optional<std::vector<models::ScriptAnchor>>& anchors_before = std::nullopt,
                             const std::optional<std::vector<models::ScriptAnchor>>& anchors_after = std::nullopt);
    void _after_history_operation(std::optional<int> select_index);
    void _emit_history();

    // Snapshots.
    std::vector<models::ScriptAnchor>* _document_anchors() const;
    std::vector<models::ScriptAnchor> _anchor_snapshot() const;
    void _restore_anchor_snapshot(const std::optional<std::vector<models::ScriptAnchor>>& snapshot);
    void _mark_all_anchors_broken(const QString& reason);
    bool _set_cue_snapshot(int index, const models::CuePtr& cue_snapshot);
    void _insert_cue_snapshot(int index, const models::CuePtr& cue_snapshot);
    void _update_delete_action_snapshots(EditAction& action);
    // Inserts a placeholder row through the model and puts `restored` in its
    // place; false when the model refused (no row is then overwritten).
    bool _insert_restored_row(int index, const models::CuePtr& restored);
    void _emit_row_changed(int row);

    // Languages: a column removed from the table is gone from the history
    // and from what is pasted or restored too, so undo never brings back
    // text of a language the script no longer has.
    QStringList _column_codes() const;
    void _sync_languages();
    void _forget_language(const QString& code);
    void _strip_removed_languages(models::Cue& cue) const;

    bool _restore_cell_value(int row, const QString& col_key, const QString& value);

    // Pending cut transaction.
    void _activate_pending_cut_transaction(qint64 token, int source_row);
    void _clear_pending_cut_transaction();
    void _update_pending_cut_after_insert(int inserted_row);
    void _update_pending_cut_after_delete(int deleted_row);

    void _apply_undo_action(EditAction& action);
    bool _apply_redo_action(EditAction& action);

    views::ScriptTableModel* _model;
    utils::ScriptDocumentSource* _data;
    int _history_limit;
    std::vector<ActionPtr> _undo_stack;
    std::vector<ActionPtr> _redo_stack;
    std::optional<PendingCut> _pending_cut_transaction;
    QStringList _language_codes;       // the columns as last seen
    QSet<QString> _removed_languages;  // removed since, and not added back
};

}  // namespace tarvo::core
