#pragma once
// Edit-mode table model between the open script's cue list and the console's
// cue tables: number, character and source line, one column per shown
// translation language, then the extra columns.
//
// The model never copies the cue list it is given: the document, both table
// models and the cue editing service work on one list, so every edit here is
// an edit of the document. Rows of model indexes are visible rows (under the
// character filter); every plain row argument or stored row mark is an
// actual row, a position in the cue list.
#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/i18n/i18n.h"
#include "app/models/models.h"
#include "app/utils/ordered_map.h"

namespace tarvo::utils {
class CharacterManager;
}

namespace tarvo::views {

class ScriptTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int COLUMN_ID = 0;
    static constexpr int COLUMN_CHARACTER = 1;
    static constexpr int COLUMN_LINE = 2;
    // Selects the phonemes in search_cues only; no column shows phonemes.
    static constexpr int COLUMN_PHONEMES = 3;
    static const QStringList BASE_COLUMN_NAMES;
    static constexpr int CONTROL_BADGE_ROLE = Qt::UserRole + 1;
    static constexpr int ASSIST_ROLE = Qt::UserRole + 2;

    using CharacterSet = QSet<QString>;
    using LanguageSet = QSet<QString>;

    // A non-empty `cues` list is held as it is; otherwise the model starts a
    // list of its own. The manager is borrowed, never owned.
    explicit ScriptTableModel(models::CueListPtr cues = nullptr,
                              utils::CharacterManager* character_color_manager = nullptr,
                              bool apply_character_colors = true, QObject* parent = nullptr);

    // Qt model interface; rows of indexes are visible rows.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Column layout.
    void _update_current_columns();
    const QStringList& current_columns() const { return _current_columns; }
    const std::vector<std::pair<QString, QString>>& visible_translation_columns() const {
        return _visible_translation_columns;
    }

    // Character colours and filter.
    void set_character_color_manager(utils::CharacterManager* manager);
    void set_character_filter(std::optional<CharacterSet> characters);
    void clear_character_filter();
    const std::optional<CharacterSet>& filtered_characters() const { return _filtered_characters; }
    void _update_visible_rows();
    int get_actual_row(int visible_row) const;
    int get_visible_row(int actual_row) const;

    // Cue list, modification state and snapshot.
    void save_snapshot();
    void restore_snapshot();
    void set_cues(models::CueListPtr cues);
    // The live list itself; a caller that changes it announces the change.
    const models::CueListPtr& get_cues() const { return _cues; }
    bool is_modified() const { return _modified; }
    // For services that change the cues directly and announce it themselves.
    void set_modified(bool modified) { _modified = modified; }
    void mark_saved();
    // Points the model at another list inside a model reset and rebuilds the
    // visible rows; columns, marks and the snapshot stay (a deletion of cues
    // elsewhere hands the shortened list over this way).
    void adopt_cue_list(models::CueListPtr cues);
    const models::CueList& snapshot() const { return _original_cues; }

    // Row operations; every index is an actual row.
    bool add_cue(const QString& character = QString(), const QString& line = QString(),
                 std::optional<int> index = std::nullopt);
    bool add_cue_at_position(const QString& character = QString(), const QString& line = QString(),
                             std::optional<int> index = std::nullopt);
    bool remove_cue(int index);
    bool duplicate_cue(int index);
    bool move_cue(int from_index, int to_index);

    // Translation-language columns and the language filter.
    bool add_language_column(const QString& language_name, const QString& lang_code,
                             const std::optional<QStringList>& translations = std::nullopt,
                             bool mark_modified = true);
    void ensure_translation_completeness(bool mark_modified = true);
    bool remove_language_column(const QString& language_name);
    QStringList get_language_columns() const;
    bool set_translation(int row, const QString& language_name, const QString& translation);
    QString get_translation(int row, const QString& language_name) const;
    // What a column edits, whatever its position: "character", "line",
    // "translation:<code>" or "extra:<name>"; empty for any other column.
    QString column_key(int column) const;
    void set_visible_languages(const std::optional<LanguageSet>& language_codes);
    void clear_language_filter();
    const std::optional<LanguageSet>& get_visible_languages() const { return _visible_languages; }
    utils::OrderedMap<QString, QString> get_all_translation_languages() const;
    // For the console's synchronisation of its second model: sets the filter
    // without any notification; the caller then runs _update_current_columns
    // and announces layoutChanged.
    void assign_visible_languages(std::optional<LanguageSet> language_codes) {
        _visible_languages = std::move(language_codes);
    }

    // Sorting, search and lookups.
    int batch_update_character(const QString& old_character, const QString& new_character);
    QList<int> search_cues(const QString& text, std::optional<int> column = std::nullopt) const;
    models::CuePtr get_cue_by_row(int row) const;
    int get_row_by_cue_id(qint64 cue_id) const;
    QSet<QString> get_all_characters() const;

    // Row highlight and assist highlight.
    void highlight_row(int row);
    void clear_highlighting();
    bool is_row_highlighted(int row) const;
    void set_assist_highlight(int row, std::optional<double> progress = std::nullopt);
    void set_assist_highlight_style(const QString& color_hex, int opacity);
    void clear_assist_highlight();
    int assist_highlight_row() const { return _assist_highlight_row; }
    std::optional<double> assist_progress() const { return _assist_progress; }
    const std::optional<QBrush>& assist_progress_brush() const { return _brush_assist_progress; }
    const QBrush& assist_background_brush() const { return _brush_assist_bg; }
    const QBrush& assist_foreground_brush() const { return _brush_assist_fg; }

    // Show-control badges and problem rows.
    void set_control_badge(int row, const QString& label, const QString& tone);
    void clear_control_badges();
    void set_problem_rows(const QSet<int>& problem_rows);
    void clear_problem_rows();
    QSet<int> get_problem_rows() const;

    // Slots of the roster's colour change and of an interface-language switch.
    void _on_colors_changed();
    void _on_interface_language_changed(const QString& language);

    // Public fields of the model: the console reads and copies them.
    QPointer<utils::CharacterManager> character_manager;
    bool apply_character_colors = true;
    utils::OrderedMap<QString, QString> translation_columns;  // display name -> code
    utils::OrderedMap<QString, QStringList> extra_columns;    // name -> texts by actual row

    // Class-wide defaults of the assist highlight and the two fonts.
    static QBrush default_assist_background();
    static QBrush default_assist_foreground();
    static const QFont& bold_font();
    static const QFont& assist_font();

signals:
    void dataModified();
    void cueAdded(int row);
    void cueRemoved(int row);
    void validationError(const QString& message, int row, int column);
    void cell_changed(int row, int column, const QString& old_value, const QString& new_value);

private:
    enum class ColumnKind { Base, Translation, Extra, None };
    struct ColumnRef {
        ColumnKind kind = ColumnKind::None;
        int base = -1;          // the base column
        QString language_name;  // translation column
        QString language_code;
        QString extra_name;     // extra column
    };
    ColumnRef _resolve_column(int column) const;
    // A translation column's title in the interface language of now: its
    // name (a lookup key) stays what it was when the column was made.
    i18n::LocalizedText _translation_title(const ColumnRef& ref) const;
    // Actual row of a visible row, or -1.
    int _actual_of(int visible_row) const;
    // Visible row of an actual row, or -1.
    int _visible_of(int actual_row) const;
    bool _validate_data(const QString& value, int row, int col);
    QBrush _character_brush(const QString& name) const;
    qint64 _next_cue_id() const;
    bool _insert_new_cue(const QString& character, const QString& line, std::optional<int> index,
                         bool placeholder);
    int _assist_visible_row(int row) const;
    void _rebuild_assist_progress_brush(std::optional<double> progress);
    void _emit_row_changed(int actual_row);
    void _emit_row_range(int first_visible, int last_visible, const QList<int>& roles);
    void _connect_manager();
    void _disconnect_manager();

    models::CueListPtr _cues;
    models::CueList _original_cues;
    bool _modified = false;
    std::vector<std::pair<QString, QString>> _visible_translation_columns;
    QStringList _current_columns;
    std::optional<LanguageSet> _visible_languages;
    std::set<int> _highlighted_rows;
    int _assist_highlight_row = -1;
    std::optional<double> _assist_progress;
    std::optional<QBrush> _brush_assist_progress;
    QColor _assist_base_color = QColor(0, 188, 212);
    int _assist_opacity = 45;
    QBrush _brush_assist_bg;
    QBrush _brush_assist_fg;
    std::map<int, std::pair<QString, QString>> _control_badges;  // row -> (label, tone)
    std::optional<CharacterSet> _filtered_characters;
    std::vector<int> _visible_rows;
    QHash<int, int> _actual_to_visible;
    mutable QHash<QString, QBrush> _character_brush_cache;
    QMetaObject::Connection _colors_connection;
};

// Snapshot copy of a cue: id, character, line, phonemes, per-character
// index, a copy of the translations, notes and colour; every other field at
// the record's default.
models::CuePtr snapshot_copy(const models::Cue& cue);

// Solid brush of a theme colour token under the palette in force, cached
// per (palette, token) for the life of the process.
QBrush _theme_brush(const QString& token);

}  // namespace tarvo::views
