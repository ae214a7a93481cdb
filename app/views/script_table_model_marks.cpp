// Translation-language columns, the language filter, row highlights, the
// assist highlight, show-control badges and problem rows.
#include <QLinearGradient>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>

#include "app/views/script_table_model.h"

Q_DECLARE_LOGGING_CATEGORY(lcScriptTableModel)

namespace tarvo::views {

namespace {
constexpr int BASE_COUNT = 3;
// Progress changes at or below this are not repainted.
constexpr double ASSIST_PROGRESS_STEP = 0.005;
// Progress at or below this shows no fill.
constexpr double ASSIST_FILL_THRESHOLD = 0.01;
const QList<int> HIGHLIGHT_ROLES = {Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole, Qt::TextAlignmentRole};
const QList<int> ASSIST_ROW_ROLES = {Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole};
}  // namespace

// ---- translation-language columns ----

bool ScriptTableModel::add_language_column(const QString& language_name, const QString& lang_code,
                                           const std::optional<QStringList>& translations, bool mark_modified) {
    // The language name is the key, so a name that is already registered is refused before
    // anything changes. A code hidden by the filter is still registered and still gets its
    // translations; it just sends no column signals.
    if (translation_columns.contains(language_name)) return false;
    const bool visible = !_visible_languages || _visible_languages->contains(lang_code);
    if (visible) {
        // A new column goes after the visible translations: with two of them showing, it is
        // announced as 3 + 2 = column 5. The index has to be taken before
        // _update_current_columns() runs, because that call changes the list being counted.
        const int column_index = BASE_COUNT + static_cast<int>(_visible_translation_columns.size());
        beginInsertColumns(QModelIndex(), column_index, column_index);
    }
    translation_columns.set(language_name, lang_code);
    _update_current_columns();
    if (translations) {
        const int count = static_cast<int>(_cues->size());
        // The shorter of the two lists sets the limit: five translations for three cues fill three
        // and drop two, while two for three leave the last cue without an entry.
        // ensure_translation_completeness() can fill such gaps.
        for (int i = 0; i < translations->size() && i < count; ++i) {
            (*_cues)[i]->translation.set(lang_code, translations->at(i));
        }
    }
    if (visible) endInsertColumns();
    if (mark_modified) {
        _modified = true;
        emit dataModified();
    }
    return true;
}

// Gives each cue an entry, empty if need be, for each registered language, hidden ones included.
// An entry that exists but is empty counts as present, so a second run finds nothing to do and
// leaves the modified flag alone.
void ScriptTableModel::ensure_translation_completeness(bool mark_modified) {
    if (translation_columns.empty()) return;
    // Counts pairs of cue and language, not cues: two cues that both lack the same three languages
    // add 6.
    int fixed_count = 0;
    for (const auto& cue : *_cues) {
        for (const auto& [name, code] : translation_columns) {
            if (cue->translation.contains(code)) continue;
            cue->translation.set(code, QString());
            ++fixed_count;
            qCDebug(lcScriptTableModel).noquote()
                << QStringLiteral("为台词 %1 自动添加翻译语言 %2 的空值").arg(cue->id).arg(code);
        }
    }
    if (fixed_count > 0) {
        qCInfo(lcScriptTableModel).noquote() << QStringLiteral("修复了 %1 个缺失的翻译字典条目").arg(fixed_count);
        if (mark_modified) {
            _modified = true;
            emit dataModified();
        }
    }
}

bool ScriptTableModel::remove_language_column(const QString& language_name) {
    const auto code = translation_columns.get(language_name);
    if (!code) return false;
    // Stays -1 when the filter hides the language. The data is then removed without column
    // signals, since views have no such column to drop.
    int position = -1;
    for (int p = 0; p < static_cast<int>(_visible_translation_columns.size()); ++p) {
        if (_visible_translation_columns[p].first == language_name) {
            position = p;
            break;
        }
    }
    const bool visible = position >= 0;
    // Qt needs the position as it was before the removal, so this comes before the cues and the
    // column lists are touched, and endRemoveColumns() follows once they agree again.
    if (visible) beginRemoveColumns(QModelIndex(), BASE_COUNT + position, BASE_COUNT + position);
    for (const auto& cue : *_cues) cue->translation.remove(*code);
    translation_columns.remove(language_name);
    _update_current_columns();
    if (visible) endRemoveColumns();
    _modified = true;
    emit dataModified();
    return true;
}

QStringList ScriptTableModel::get_language_columns() const {
    QStringList names;
    for (const auto& entry : translation_columns) names.append(entry.first);
    return names;
}

// The row counts cues in the full list, not rows on screen. The text is stored even if the row or
// the language is filtered out; the repaint happens just when both are visible. An equal text
// still marks the data as modified.
bool ScriptTableModel::set_translation(int row, const QString& language_name, const QString& translation) {
    const auto code = translation_columns.get(language_name);
    if (!code || row < 0 || row >= static_cast<int>(_cues->size())) return false;
    (*_cues)[row]->translation.set(*code, translation);
    for (int p = 0; p < static_cast<int>(_visible_translation_columns.size()); ++p) {
        if (_visible_translation_columns[p].first != language_name) continue;
        const int v = _visible_of(row);
        if (v >= 0) {
            // Both coordinates are translated here: _visible_of() maps the cue to its row on
            // screen, and p is the place among the visible translations, so p = 1 means column 4.
            const QModelIndex cell = index(v, BASE_COUNT + p);
            emit dataChanged(cell, cell, {Qt::DisplayRole});
        }
        break;
    }
    _modified = true;
    emit dataModified();
    return true;
}

// An unknown language and a row out of range both give an empty string, so an empty result does
// not prove that the cue has an empty translation.
QString ScriptTableModel::get_translation(int row, const QString& language_name) const {
    const auto code = translation_columns.get(language_name);
    if (!code || row < 0 || row >= static_cast<int>(_cues->size())) return QString();
    return (*_cues)[row]->translation.value(*code);
}

// No value means no filter, while an empty set hides every translation column. A change can add
// and drop several columns at once, so the whole model is reset, which makes views lose their
// selection; the equality check spares them that when nothing changed.
void ScriptTableModel::set_visible_languages(const std::optional<LanguageSet>& language_codes) {
    if (language_codes == _visible_languages) return;
    beginResetModel();
    _visible_languages = language_codes;
    _update_current_columns();
    endResetModel();
}

void ScriptTableModel::clear_language_filter() { set_visible_languages(std::nullopt); }

utils::OrderedMap<QString, QString> ScriptTableModel::get_all_translation_languages() const {
    return translation_columns;
}

// ---- row highlight ----

void ScriptTableModel::_emit_row_range(int first_visible, int last_visible, const QList<int>& roles) {
    emit dataChanged(index(first_visible, 0), index(last_visible, columnCount() - 1), roles);
}

void ScriptTableModel::highlight_row(int row) {
    if (row < 0 || row >= static_cast<int>(_cues->size())) return;
    // Remembered even when the row is filtered out; just the repaint is skipped then.
    _highlighted_rows.insert(row);
    const int v = _visible_of(row);
    if (v < 0) return;
    _emit_row_range(v, v, HIGHLIGHT_ROLES);
}

void ScriptTableModel::clear_highlighting() {
    if (_highlighted_rows.empty()) return;
    // The set is emptied before any signal goes out, so a view that reads back during the repaint
    // meets the cleared state. The explicit clear() is needed because a moved-from set has no
    // guaranteed content.
    const std::set<int> cleared = std::move(_highlighted_rows);
    _highlighted_rows.clear();
    const int rows = rowCount();
    if (rows <= 0 || columnCount() <= 0) return;
    int lowest = -1;
    int highest = -1;
    for (int r : cleared) {
        const int v = _visible_of(r);
        if (v < 0) continue;
        // Merges the rows into one range and so sends one signal: clearing visible rows 2 and 9
        // repaints 2 to 9, the unmarked ones between them included. Filtered-out rows do not widen
        // the range.
        lowest = lowest < 0 ? v : std::min(lowest, v);
        highest = std::max(highest, v);
    }
    if (lowest < 0) return;
    _emit_row_range(std::max(0, lowest), std::min(rows - 1, highest), HIGHLIGHT_ROLES);
}

bool ScriptTableModel::is_row_highlighted(int row) const { return _highlighted_rows.count(row) > 0; }

// ---- assist highlight ----

int ScriptTableModel::_assist_visible_row(int row) const {
    if (row < 0 || row >= static_cast<int>(_cues->size())) return -1;
    return _visible_of(row);
}

void ScriptTableModel::_rebuild_assist_progress_brush(std::optional<double> progress) {
    if (!progress || *progress <= ASSIST_FILL_THRESHOLD) {
        _brush_assist_progress.reset();
        return;
    }
    // The filled part is stronger than the rest of the cell. Opacity 50 gives alpha 77 for the
    // fill and 22 for the remainder. The floor of 5 matters for faint settings: opacity 10 would
    // give 4.
    const int high = std::min(static_cast<int>(_assist_opacity * 1.55), 255);
    const int low = std::max(static_cast<int>(_assist_opacity * 0.45), 5);
    QLinearGradient gradient(0, 0, 1, 0);
    // In object mode the coordinates run from 0 to 1 across the painted cell, so progress can be
    // used directly as a gradient stop whatever the column width.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    QColor high_colour = _assist_base_color;
    high_colour.setAlpha(high);
    QColor low_colour = _assist_base_color;
    low_colour.setAlpha(low);
    const double p = *progress;
    gradient.setColorAt(0.0, high_colour);
    gradient.setColorAt(p, high_colour);
    // The second stop 0.01 further on makes a nearly hard edge: at 0.5 the fill ends at 0.5 and
    // the low colour starts at 0.51. From 0.99 on there is no room for it and the cell is filled
    // completely.
    if (p < 0.99) {
        gradient.setColorAt(std::min(p + 0.01, 1.0), low_colour);
        gradient.setColorAt(1.0, low_colour);
    }
    _brush_assist_progress = QBrush(gradient);
}

void ScriptTableModel::set_assist_highlight(int row, std::optional<double> progress) {
    if (progress) {
        // A NaN progress fails both comparisons and ends as 1.0.
        const double p = *progress;
        progress = std::max(0.0, p < 1.0 ? p : 1.0);
    }
    const bool row_changed = row != _assist_highlight_row;
    bool progress_changed;
    if (progress.has_value() != _assist_progress.has_value()) {
        progress_changed = true;
    } else if (!progress) {
        progress_changed = false;
    } else {
        // Compares with the last accepted value, not the last one passed in, so small steps add
        // up: from 0.500, a call with 0.504 is dropped and a later 0.508 is repainted.
        progress_changed = std::abs(*progress - *_assist_progress) > ASSIST_PROGRESS_STEP;
    }
    if (!row_changed && !progress_changed) return;
    _assist_progress = progress;
    _rebuild_assist_progress_brush(progress);
    // With the row unchanged, just the background of its line cell is repainted, which keeps
    // frequent progress updates cheap.
    if (!row_changed) {
        const int v = _assist_visible_row(row);
        if (v >= 0) {
            const QModelIndex cell = index(v, COLUMN_LINE);
            emit dataChanged(cell, cell, {Qt::BackgroundRole});
        }
        return;
    }
    const int old_row = _assist_highlight_row;
    // Stored before the signals, so that while the old row is repainted the model no longer names
    // it as highlighted.
    _assist_highlight_row = row;
    for (int r : {old_row, row}) {
        const int v = _assist_visible_row(r);
        if (v >= 0) _emit_row_range(v, v, ASSIST_ROW_ROLES);
    }
}

void ScriptTableModel::set_assist_highlight_style(const QString& color_hex, int opacity) {
    QColor c(color_hex);
    // A string that QColor cannot parse falls back to a fixed colour instead of painting with an
    // invalid one.
    if (!c.isValid()) c = QColor(0, 188, 212);
    opacity = std::max(0, std::min(100, opacity));
    _assist_base_color = c;
    _assist_opacity = opacity;
    // Maps 0 to 100 onto an alpha value, cutting off the fraction: 50 becomes 127.
    QColor background(c.red(), c.green(), c.blue(), static_cast<int>(opacity * 2.55));
    _brush_assist_bg = QBrush(background);
    _brush_assist_fg = QBrush(c.darker(160));
    // Without a highlighted row the progress brush may stay stale, because set_assist_highlight()
    // rebuilds it when a row is set.
    if (_assist_highlight_row >= 0) {
        _rebuild_assist_progress_brush(_assist_progress);
        const int v = _assist_visible_row(_assist_highlight_row);
        // An empty role list tells Qt that all roles may have changed.
        if (v >= 0) _emit_row_range(v, v, {});
    }
}

// Row -1 differs from any highlighted row, so the old row is repainted and the progress brush
// dropped; a second call returns early.
void ScriptTableModel::clear_assist_highlight() { set_assist_highlight(-1, std::nullopt); }

// ---- show-control badges and problem rows ----

void ScriptTableModel::_emit_row_changed(int actual_row) {
    const int v = _visible_of(actual_row);
    if (v < 0 || v >= rowCount() || columnCount() <= 0) return;
    _emit_row_range(v, v, {});
}

void ScriptTableModel::set_control_badge(int row, const QString& label, const QString& tone) {
    if (row < 0 || row >= static_cast<int>(_cues->size())) return;
    _control_badges[row] = {label, tone};
    _emit_row_changed(row);
}

void ScriptTableModel::clear_control_badges() {
    if (_control_badges.empty()) return;
    // The row numbers are copied first, because the repaint has to come after the badges are gone
    // and the map can no longer name the rows by then.
    QList<int> rows;
    for (const auto& entry : _control_badges) rows.append(entry.first);
    _control_badges.clear();
    for (int r : rows) _emit_row_changed(r);
}

void ScriptTableModel::set_problem_rows(const QSet<int>& problem_rows) {
    // Problem rows live in the same set as the rows marked by highlight_row(). Setting them
    // replaces those marks, clear_highlighting() removes them too, and get_problem_rows() returns
    // whatever the set holds.
    _highlighted_rows.clear();
    _highlighted_rows.insert(problem_rows.begin(), problem_rows.end());
    const int rows = rowCount();
    const int columns = columnCount();
    if (rows > 0 && columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
}

void ScriptTableModel::clear_problem_rows() {
    if (_highlighted_rows.empty()) return;
    _highlighted_rows.clear();
    const int rows = rowCount();
    const int columns = columnCount();
    if (rows > 0 && columns > 0) emit dataChanged(index(0, 0), index(rows - 1, columns - 1));
}

QSet<int> ScriptTableModel::get_problem_rows() const {
    return QSet<int>(_highlighted_rows.begin(), _highlighted_rows.end());
}

}  // namespace tarvo::views
