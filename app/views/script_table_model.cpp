// Construction, column layout, headers, flags, the character filter and the
// cue list with its snapshot.
#include "app/views/script_table_model.h"

#include <QLoggingCategory>
#include <unordered_map>

#include "app/ui/theme.h"
#include "app/utils/character_manager.h"
#include "app/data/language_catalogue.h"
#include "app/i18n/i18n.h"

// Maps a view's cell position to a cue and a field, and keeps the saved copy of the cues that
// edits can be rolled back to. _update_current_columns lays columns out as base, visible
// translations, extras, and _resolve_column inverts that order, so the two must change together.
// Rows go through _visible_rows and _actual_to_visible, which _update_visible_rows fills from the
// filter and the cue list. Neither rebuild emits a signal: once views are attached, the caller
// announces the new layout by a model reset or layoutChanged.
Q_LOGGING_CATEGORY(lcScriptTableModel, "app.views.script_table_model")

namespace tarvo::views {

using models::Cue;
using models::CueList;
using models::CueListPtr;
using models::CuePtr;

// Each name's position is its column number (COLUMN_ID 0, COLUMN_CHARACTER 1, COLUMN_LINE 2), and
// the size of the list is where translation columns begin. The texts are also lookup keys that
// headerData translates on request.
const QStringList ScriptTableModel::BASE_COLUMN_NAMES = {
    QStringLiteral("序号"), QStringLiteral("角色"), QStringLiteral("源语言")};

namespace {
// The palette is part of the key, so brushes of one theme are not handed out under another.
struct ThemeBrushKey {
    ui::Palette palette;
    QString token;
    bool operator==(const ThemeBrushKey& other) const = default;
};
struct ThemeBrushKeyHash {
    std::size_t operator()(const ThemeBrushKey& key) const {
        return qHashMulti(key.palette.hash(), key.token);
    }
};
// Never shrinks: after a switch back the other palette's brushes are reused.
std::unordered_map<ThemeBrushKey, QBrush, ThemeBrushKeyHash>& theme_brushes() {
    static std::unordered_map<ThemeBrushKey, QBrush, ThemeBrushKeyHash> cache;
    return cache;
}
}  // namespace

QBrush _theme_brush(const QString& token) {
    ThemeBrushKey key{ui::palette(), token};
    auto& cache = theme_brushes();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QBrush brush(ui::color(token));
    cache.emplace(std::move(key), brush);
    return brush;
}

// Matches the initial _assist_base_color and _assist_opacity in the class (45 of 255, about 18 %),
// so a change here needs the same change there.
QBrush ScriptTableModel::default_assist_background() {
    static const QBrush brush(QColor(0, 188, 212, 45));
    return brush;
}

QBrush ScriptTableModel::default_assist_foreground() {
    static const QBrush brush(QColor(0, 121, 107));
    return brush;
}

// Built on the first call from the application's default font of that moment and kept from then
// on.
const QFont& ScriptTableModel::bold_font() {
    static const QFont font = [] {
        QFont f;
        f.setBold(true);
        return f;
    }();
    return font;
}

const QFont& ScriptTableModel::assist_font() {
    static const QFont font = [] {
        QFont f;
        f.setBold(true);
        f.setItalic(true);
        return f;
    }();
    return font;
}

// Serves both directions, saving and restoring. Cues are held by shared pointer, so without a new
// object an edit of the live cue would alter the snapshot too.
CuePtr snapshot_copy(const Cue& cue) {
    auto copy = std::make_shared<Cue>(cue.id, cue.character, cue.line);
    copy->phonemes = cue.phonemes;
    copy->character_cue_index = cue.character_cue_index;
    copy->translation = cue.translation;
    copy->notes = cue.notes;
    copy->color = cue.color;
    return copy;
}

ScriptTableModel::ScriptTableModel(CueListPtr cues, utils::CharacterManager* character_color_manager,
                                   bool apply_colors, QObject* parent)
    : QAbstractTableModel(parent),
      character_manager(character_color_manager),
      apply_character_colors(apply_colors),
      _brush_assist_bg(default_assist_background()),
      _brush_assist_fg(default_assist_foreground()) {
    // An empty list is replaced by a new one, so a caller that passes an empty list does not share
    // it with the model; set_cues and adopt_cue_list do keep an empty list.
    _cues = (cues && !cues->empty()) ? std::move(cues) : std::make_shared<CueList>();
    _connect_manager();
    _current_columns = BASE_COLUMN_NAMES;
    save_snapshot();
    _update_visible_rows();
    _update_current_columns();
    // Without an application object there is no language notifier and the
    // header is not refreshed on a switch.
    if (auto* language = i18n::events()) {
        connect(language, &i18n::LanguageEvents::changed, this, &ScriptTableModel::_on_interface_language_changed);
    }
}

void ScriptTableModel::_connect_manager() {
    if (character_manager) {
        _colors_connection = connect(character_manager.data(), &utils::CharacterManager::colors_changed,
                                     this, &ScriptTableModel::_on_colors_changed);
    }
}

// Clearing the handle makes a second call do nothing.
void ScriptTableModel::_disconnect_manager() {
    if (_colors_connection) disconnect(_colors_connection);
    _colors_connection = {};
}

// ---- column layout ----

void ScriptTableModel::_update_current_columns() {
    // No language filter shows all translation columns, while an empty filter set shows none. With
    // two translations of which one is visible and one extra column, the result has 3 + 1 + 1 = 5
    // columns.
    _current_columns = BASE_COLUMN_NAMES;
    _visible_translation_columns.clear();
    for (const auto& [name, code] : translation_columns) {
        if (!_visible_languages || _visible_languages->contains(code)) {
            _visible_translation_columns.emplace_back(name, code);
        }
    }
    for (const auto& pair : _visible_translation_columns) _current_columns.append(pair.first);
    for (const auto& entry : extra_columns) _current_columns.append(entry.first);
}

ScriptTableModel::ColumnRef ScriptTableModel::_resolve_column(int column) const {
    ColumnRef ref;
    const int base_count = static_cast<int>(BASE_COLUMN_NAMES.size());
    if (column < 0) return ref;
    if (column < base_count) {
        ref.kind = ColumnKind::Base;
        ref.base = column;
        return ref;
    }
    // The column number is reduced section by section. With 3 base columns, 2 visible translations
    // and 2 extras, column 4 gives t = 1, the second translation; column 6 gives t = 3 and e = 1,
    // the second extra; column 7 gives e = 2 and stays None.
    const int t = column - base_count;
    const int v = static_cast<int>(_visible_translation_columns.size());
    if (t < v) {
        ref.kind = ColumnKind::Translation;
        ref.language_name = _visible_translation_columns[t].first;
        ref.language_code = _visible_translation_columns[t].second;
        return ref;
    }
    const int e = t - v;
    if (e < static_cast<int>(extra_columns.size())) {
        ref.kind = ColumnKind::Extra;
        ref.extra_name = (extra_columns.begin() + e)->first;
    }
    return ref;
}

// Hiding a language shifts the columns after it, so a caller that must recognise a column later
// keeps this key instead of the number.
QString ScriptTableModel::column_key(int column) const {
    const ColumnRef ref = _resolve_column(column);
    switch (ref.kind) {
    case ColumnKind::Base:
        if (ref.base == COLUMN_CHARACTER) return QStringLiteral("character");
        if (ref.base == COLUMN_LINE) return QStringLiteral("line");
        return {};
    case ColumnKind::Translation:
        return QStringLiteral("translation:") + ref.language_code;
    case ColumnKind::Extra:
        return QStringLiteral("extra:") + ref.extra_name;
    case ColumnKind::None:
        break;
    }
    return {};
}

// Nothing is rebuilt here, because _current_columns holds untranslated names and headerData
// translates them when the views ask again.
void ScriptTableModel::_on_interface_language_changed(const QString&) {
    if (_current_columns.isEmpty()) return;
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(_current_columns.size()) - 1);
}

int ScriptTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    // Without a filter the count comes straight from the cue list, in step with _actual_of, which
    // then passes rows through unchanged.
    if (!_filtered_characters) return static_cast<int>(_cues->size());
    return static_cast<int>(_visible_rows.size());
}

int ScriptTableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(_current_columns.size());
}

// The catalogue's name for the normalized code wins; a code the catalogue does not know falls back
// to the name stored with the column.
i18n::LocalizedText ScriptTableModel::_translation_title(const ColumnRef& ref) const {
    if (const auto name = data::catalogue_language_name(data::normalize_language_code(ref.language_code)))
        return i18n::tr(*name);
    return i18n::tr(ref.language_name);
}

QVariant ScriptTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= _current_columns.size()) return {};
        const ColumnRef ref = _resolve_column(section);
        if (ref.kind == ColumnKind::Translation) return _translation_title(ref).content();
        return i18n::tr(_current_columns.at(section)).content();
    }
    // Vertical headers count visible rows from 1, so under a filter the number is neither the
    // cue's position nor its id.
    return QString::number(section + 1);
}

Qt::ItemFlags ScriptTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == COLUMN_ID) return base;
    return base | Qt::ItemIsEditable;
}

// ---- character colours and filter ----

void ScriptTableModel::set_character_color_manager(utils::CharacterManager* manager) {
    // The old connection must go before the pointer is replaced, or the former manager would still
    // trigger repaints here.
    _disconnect_manager();
    character_manager = manager;
    _connect_manager();
    emit layoutChanged();
}

void ScriptTableModel::_on_colors_changed() {
    // The cached brushes carry the old colours, so they are dropped before dataChanged makes the
    // views ask again.
    _character_brush_cache.clear();
    const int rows = rowCount();
    if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1),
                         {Qt::ForegroundRole, Qt::BackgroundRole});
    }
}

// No value removes the filter. An empty set is still a filter and leaves only the cues that have
// no character.
void ScriptTableModel::set_character_filter(std::optional<CharacterSet> characters) {
    _filtered_characters = std::move(characters);
    _update_visible_rows();
    emit layoutChanged();
}

void ScriptTableModel::clear_character_filter() { set_character_filter(std::nullopt); }

// Cues without a character pass every filter. For characters A, B, none, A and the filter {A},
// _visible_rows becomes 0, 2, 3 and the reverse map holds 0→0, 2→1, 3→2; row 1 has no entry and
// looks up as -1.
void ScriptTableModel::_update_visible_rows() {
    _visible_rows.clear();
    const int n = static_cast<int>(_cues->size());
    for (int i = 0; i < n; ++i) {
        const auto& character = (*_cues)[i]->character;
        if (!_filtered_characters || !character || _filtered_characters->contains(*character)) {
            _visible_rows.push_back(i);
        }
    }
    _actual_to_visible.clear();
    for (int v = 0; v < static_cast<int>(_visible_rows.size()); ++v) _actual_to_visible.insert(_visible_rows[v], v);
}

int ScriptTableModel::get_actual_row(int visible_row) const {
    if (visible_row < 0 || visible_row >= static_cast<int>(_visible_rows.size())) return -1;
    return _visible_rows[visible_row];
}

int ScriptTableModel::get_visible_row(int actual_row) const { return _actual_to_visible.value(actual_row, -1); }

// Without a filter the row is returned unchecked, even when it is out of range, so callers compare
// the result with the size of the cue list.
int ScriptTableModel::_actual_of(int visible_row) const {
    return _filtered_characters ? get_actual_row(visible_row) : visible_row;
}

int ScriptTableModel::_visible_of(int actual_row) const {
    return _filtered_characters ? get_visible_row(actual_row) : actual_row;
}

// ---- cue list and snapshot ----

void ScriptTableModel::save_snapshot() {
    // Each cue is copied, not just the list of pointers. The finished copy then replaces the old
    // snapshot in one move.
    CueList copies;
    copies.reserve(_cues->size());
    for (const auto& cue : *_cues) copies.push_back(snapshot_copy(*cue));
    _original_cues = std::move(copies);
}

// Starts over with another script: language and extra columns are dropped and must be added again
// afterwards, while the character filter stays and is applied to the new cues. The snapshot is
// taken of the new list, so restore_snapshot cannot bring back the previous script.
void ScriptTableModel::set_cues(CueListPtr cues) {
    beginResetModel();
    _cues = cues ? std::move(cues) : std::make_shared<CueList>();
    _modified = false;
    translation_columns.clear();
    extra_columns.clear();
    _visible_languages.reset();
    _highlighted_rows.clear();
    _character_brush_cache.clear();
    _update_visible_rows();
    _update_current_columns();
    endResetModel();
    save_snapshot();
}

void ScriptTableModel::adopt_cue_list(CueListPtr cues) {
    beginResetModel();
    _cues = cues ? std::move(cues) : std::make_shared<CueList>();
    // The row maps hold positions in the old list, so they are rebuilt before endResetModel lets
    // the views read again.
    _update_visible_rows();
    endResetModel();
}

// Makes the present cues the state that restore_snapshot returns to.
void ScriptTableModel::mark_saved() {
    _modified = false;
    save_snapshot();
}

void ScriptTableModel::restore_snapshot() {
    if (_original_cues.empty()) return;
    beginResetModel();
    auto restored = std::make_shared<CueList>();
    restored->reserve(_original_cues.size());
    // The snapshot is copied again instead of being handed out, so later edits leave it intact and
    // it can be restored more than once. The model then holds a new list object, and a pointer
    // taken earlier from get_cues still refers to the old one.
    for (const auto& cue : _original_cues) restored->push_back(snapshot_copy(*cue));
    _cues = std::move(restored);
    _modified = false;
    endResetModel();
    qCInfo(lcScriptTableModel).noquote() << QStringLiteral("已恢复到上次保存的状态");
}

}  // namespace tarvo::views
