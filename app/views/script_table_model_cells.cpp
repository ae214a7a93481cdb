// Cell display roles and cell editing with validation.
#include <QLoggingCategory>
#include <QVariantMap>
#include <exception>

#include "app/utils/character_manager.h"
#include "app/utils/unicode_text.h"
#include "app/i18n/i18n.h"
#include "app/views/script_table_model.h"

// Answers the views' requests for cell text and styling, and writes edits back into the cues. Both
// directions take the same path: _actual_of turns the visible row into a position in the cue list,
// and _resolve_column tells whether the text lives in a base field, the cue's translations or
// extra_columns. An edit is stripped, checked by _validate_data, stored and then announced by
// signals; a refused one leaves the cue untouched. Row marks such as the assist highlight and
// badges are compared by actual row, so they stay with their position when the filter changes.
Q_DECLARE_LOGGING_CATEGORY(lcScriptTableModel)

namespace tarvo::views {

namespace {
// Maximum length of a character name, in code points.
constexpr qsizetype MAX_CHARACTER_NAME_LENGTH = 50;

// Keeps a cue that had no character distinguishable in the log from one whose old text was empty.
QString old_text_for_log(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("None");
}
}  // namespace

// Needs a non-null character_manager, which data checks before calling. The alpha of 72 out of 255
// makes the colour a tint of about 28 %. An entry stays cached until _on_colors_changed or
// set_cues empties the cache.
QBrush ScriptTableModel::_character_brush(const QString& name) const {
    if (auto it = _character_brush_cache.constFind(name); it != _character_brush_cache.constEnd()) {
        return it.value();
    }
    QColor colour(character_manager->peek_character_color(name));
    colour.setAlpha(72);
    QBrush brush(colour);
    _character_brush_cache.insert(name, brush);
    return brush;
}

QVariant ScriptTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int row = index.row();
    const int column = index.column();
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    const int actual = _actual_of(row);
    if (actual < 0 || actual >= static_cast<int>(_cues->size())) return {};
    // The reference is mutable although the method is const, because the model holds the cues
    // through shared pointers; the translation case below relies on this.
    models::Cue& cue = *(*_cues)[actual];
    const bool assist_row = actual == _assist_highlight_row;

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const ColumnRef ref = _resolve_column(column);
        switch (ref.kind) {
        case ColumnKind::Base:
            if (ref.base == COLUMN_ID) return QString::number(cue.id);
            if (ref.base == COLUMN_CHARACTER) return cue.character.value_or(QString());
            return cue.line;
        case ColumnKind::Translation:
            // Showing a cell gives the cue its missing empty entry; this is
            // not an edit, so nothing is announced.
            if (!cue.translation.contains(ref.language_code)) {
                cue.translation.set(ref.language_code, QString());
                qCDebug(lcScriptTableModel).noquote()
                    << QStringLiteral("为台词 %1 自动添加翻译语言 %2 的空值").arg(cue.id).arg(ref.language_code);
            }
            return cue.translation.value(ref.language_code);
        case ColumnKind::Extra: {
            const QStringList texts = extra_columns.value(ref.extra_name);
            // An extra column's list may be shorter than the cue list; the rows beyond its end
            // read as empty.
            return actual < texts.size() ? texts.at(actual) : QString();
        }
        case ColumnKind::None:
            return {};
        }
        return {};
    }
    case Qt::BackgroundRole:
        // The order of these tests is the precedence: the assist row overrides the other
        // backgrounds, and its line cell prefers the progress brush when there is one. The tint of
        // the number column comes last.
        if (assist_row && column == COLUMN_LINE && _brush_assist_progress) return *_brush_assist_progress;
        if (assist_row) return _brush_assist_bg;
        if (character_manager && !apply_character_colors && cue.character && !cue.character->isEmpty()) {
            return _character_brush(*cue.character);
        }
        if (column == COLUMN_ID) return _theme_brush(QStringLiteral("surface_alt"));
        return {};
    case Qt::ForegroundRole:
        if (assist_row) return _brush_assist_fg;
        return _theme_brush(QStringLiteral("text"));
    case Qt::FontRole:
        // The assist font is already bold, so it also covers a row that is highlighted at the same
        // time.
        if (assist_row) return assist_font();
        if (is_row_highlighted(actual) || column == COLUMN_CHARACTER) return bold_font();
        return {};
    case Qt::ToolTipRole: {
        const ColumnRef ref = _resolve_column(column);
        if (ref.kind == ColumnKind::Base) {
            if (ref.base == COLUMN_ID) return i18n::tr(QStringLiteral("全局台词编号（只读）")).content();
            if (ref.base == COLUMN_CHARACTER) return i18n::tr(QStringLiteral("角色名称（可编辑）")).content();
            return i18n::tr(QStringLiteral("台词内容（可编辑）")).content();
        }
        if (ref.kind == ColumnKind::Translation) {
            // Uses the same title as the column header, so both name the language alike after an
            // interface switch.
            return i18n::tr(QStringLiteral("{v0} 翻译（可编辑）"), {{"v0", _translation_title(ref)}}).content();
        }
        return {};
    }
    case CONTROL_BADGE_ROLE: {
        auto it = _control_badges.find(actual);
        if (it == _control_badges.end()) return {};
        return QVariantMap{{QStringLiteral("label"), it->second.first},
                           {QStringLiteral("tone"), it->second.second}};
    }
    case ASSIST_ROLE:
        if (!assist_row) return {};
        // The progress key is present even without a progress; its value is then an invalid
        // QVariant.
        return QVariantMap{{QStringLiteral("color"), QColor(_assist_base_color)},
                           {QStringLiteral("opacity"), _assist_opacity},
                           {QStringLiteral("progress"),
                            _assist_progress ? QVariant(*_assist_progress) : QVariant()}};
    default:
        return {};
    }
}

bool ScriptTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    const int row = index.row();
    const int column = index.column();
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    // flags already keeps views from editing the number; this also stops code that calls setData
    // directly.
    if (column == COLUMN_ID) return false;
    const int actual = _actual_of(row);
    if (actual < 0 || actual >= static_cast<int>(_cues->size())) return false;
    models::Cue& cue = *(*_cues)[actual];
    // Stripping comes before validation, so a line of blanks counts as empty and is refused, and "
    // Anna " is stored as "Anna".
    const QString new_text = utils::strip(value.toString());
    if (!_validate_data(new_text, row, column)) return false;

    try {
        const ColumnRef ref = _resolve_column(column);
        std::optional<QString> old_value;
        switch (ref.kind) {
        case ColumnKind::Base:
            if (ref.base == COLUMN_CHARACTER) {
                old_value = cue.character;
                cue.character = new_text;
            } else if (ref.base == COLUMN_LINE) {
                old_value = cue.line;
                cue.line = new_text;
            } else {
                return false;
            }
            break;
        case ColumnKind::Translation:
            old_value = cue.translation.value(ref.language_code);
            cue.translation.set(ref.language_code, new_text);
            break;
        case ColumnKind::Extra: {
            QStringList& texts = extra_columns[ref.extra_name];
            // The old text is read before the list is padded. With 2 texts and actual row 4, three
            // empty texts are appended, which makes index 4 valid for the assignment.
            old_value = actual < texts.size() ? texts.at(actual) : QString();
            while (texts.size() <= actual) texts.append(QString());
            texts[actual] = new_text;
            break;
        }
        case ColumnKind::None:
            return false;
        }
        // Unchanged text counts as success but sets no modified flag and emits nothing. A cue that
        // had no character has no old value, so giving it one is always a change.
        if (old_value && *old_value == new_text) return true;

        // The flag is set before the signals, so a directly connected slot that asks is_modified
        // already gets true. dataChanged takes the index with its visible row, whereas
        // cell_changed reports the actual row.
        _modified = true;
        emit dataChanged(index, index, {role});
        emit dataModified();
        emit cell_changed(actual, column, old_value.value_or(QString()), new_text);
        qCDebug(lcScriptTableModel).noquote()
            << QStringLiteral("更新台词 %1: %2 列从 '%3' 改为 '%4'")
                   .arg(QString::number(cue.id), QString::number(column), old_text_for_log(old_value), new_text);
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("设置数据失败: ") + QString::fromUtf8(error.what());
        return false;
    }
}

// Expects text that is already stripped. Only the character and line columns have rules;
// translations and extra columns may be emptied.
bool ScriptTableModel::_validate_data(const QString& value, int row, int col) {
    try {
        if (col == COLUMN_CHARACTER) {
            if (value.isEmpty()) {
                emit validationError(i18n::tr(QStringLiteral("角色名称不能为空")), row, col);
                return false;
            }
            // Counted in code points, not UTF-16 units: 50 emoji of one code point each take 100
            // units and still pass, while a 51st is refused.
            if (utils::code_point_length(value) > MAX_CHARACTER_NAME_LENGTH) {
                emit validationError(i18n::tr(QStringLiteral("角色名称过长（最多50字符）")), row, col);
                return false;
            }
        } else if (col == COLUMN_LINE && value.isEmpty()) {
            emit validationError(i18n::tr(QStringLiteral("台词内容不能为空")), row, col);
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        emit validationError(i18n::tr(QStringLiteral("验证数据时出错: {v0}"), {{"v0", QString::fromUtf8(error.what())}}), row, col);
        return false;
    }
}

}  // namespace tarvo::views
