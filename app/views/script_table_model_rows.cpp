// Row operations, sorting, search, lookups and the batch character rename.
#include <QLoggingCategory>
#include <algorithm>
#include <exception>

#include "app/utils/unicode_text.h"
#include "app/views/script_table_model.h"

Q_DECLARE_LOGGING_CATEGORY(lcScriptTableModel)

namespace tarvo::views {

using models::Cue;
using models::CuePtr;

namespace {
// Reads what() as UTF-8, so messages with non-ASCII text stay legible in the log.
QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }
}  // namespace

// One above the largest id in the list, so gaps are not filled: ids 1, 2 and 7 give 8. An empty
// list gives 1, and so does one holding just placeholders with id 0. Removing the cue with the
// largest id makes that id available again.
qint64 ScriptTableModel::_next_cue_id() const {
    qint64 largest = 0;
    for (const auto& cue : *_cues) largest = std::max(largest, cue->id);
    return largest + 1;
}

// Shared by add_cue() and add_cue_at_position(), which differ in the id alone. A placeholder gets
// id 0 and waits for renumbering; several may exist at once, so an id of 0 does not identify a
// cue.
bool ScriptTableModel::_insert_new_cue(const QString& character, const QString& line,
                                       std::optional<int> index, bool placeholder) {
    try {
        const qint64 id = placeholder ? 0 : _next_cue_id();
        auto cue = std::make_shared<Cue>(id, character, line);
        cue->phonemes = QString();
        cue->character_cue_index = -1;
        const int count = static_cast<int>(_cues->size());
        // Clamps instead of refusing: with four cues, -3 inserts at 0, and 9 or no index at 4, the
        // end.
        const int row = index ? std::max(0, std::min(*index, count)) : count;
        beginInsertRows(QModelIndex(), row, row);
        _cues->insert(_cues->begin() + row, std::move(cue));
        endInsertRows();
        // Listeners are told after endInsertRows(), when the list and the views agree again. The
        // row sent with cueAdded is the clamped one, which may differ from the index asked for.
        _modified = true;
        emit dataModified();
        emit cueAdded(row);
        if (placeholder) {
            qCInfo(lcScriptTableModel).noquote() << QStringLiteral("在位置 %1 添加新台词，等待重新编号").arg(row);
        } else {
            qCInfo(lcScriptTableModel).noquote()
                << QStringLiteral("添加新台词: ID=%1, 角色='%2', 位置=%3").arg(QString::number(id), character, QString::number(row));
        }
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("添加台词失败: ") + error_text(error);
        return false;
    }
}

bool ScriptTableModel::add_cue(const QString& character, const QString& line, std::optional<int> index) {
    return _insert_new_cue(character, line, index, false);
}

bool ScriptTableModel::add_cue_at_position(const QString& character, const QString& line,
                                           std::optional<int> index) {
    return _insert_new_cue(character, line, index, true);
}

bool ScriptTableModel::remove_cue(int index) {
    if (index < 0 || index >= static_cast<int>(_cues->size())) return false;
    try {
        // This extra reference keeps the cue alive after the erase, since the log line below still
        // reads its id and character.
        const CuePtr removed = (*_cues)[index];
        beginRemoveRows(QModelIndex(), index, index);
        _cues->erase(_cues->begin() + index);
        endRemoveRows();
        _modified = true;
        emit dataModified();
        emit cueRemoved(index);
        qCInfo(lcScriptTableModel).noquote()
            << QStringLiteral("删除台词: ID=%1, 角色='%2'")
                   .arg(QString::number(removed->id), removed->character.value_or(QStringLiteral("None")));
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("删除台词失败: ") + error_text(error);
        return false;
    }
}

bool ScriptTableModel::duplicate_cue(int index) {
    if (index < 0 || index >= static_cast<int>(_cues->size())) return false;
    try {
        // Refers to the cue object, not to the list slot. The insert below may move the slots, but
        // the object stays where it is, so the log line can still read it afterwards.
        const Cue& source = *(*_cues)[index];
        const qint64 id = _next_cue_id();
        auto copy = std::make_shared<Cue>(id, source.character, source.line);
        // Phonemes start empty in the copy, while character, line and translations are taken over.
        copy->phonemes = QString();
        copy->translation = source.translation;
        // The copy goes directly below its source, so duplicating the last of four cues (index 3)
        // inserts at 4, the end.
        const int row = index + 1;
        beginInsertRows(QModelIndex(), row, row);
        _cues->insert(_cues->begin() + row, copy);
        endInsertRows();
        _modified = true;
        emit dataModified();
        emit cueAdded(row);
        QStringList codes;
        for (const auto& entry : copy->translation) codes.append(QStringLiteral("'%1'").arg(entry.first));
        qCInfo(lcScriptTableModel).noquote()
            << QStringLiteral("复制台词: 原ID=%1, 新ID=%2, 位置=%3, 翻译语言=[%4]")
                   .arg(QString::number(source.id), QString::number(id), QString::number(row),
                        codes.join(QStringLiteral(", ")));
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("复制台词失败: ") + error_text(error);
        return false;
    }
}

// The target is a gap in the list as it stands before the move, from 0 to the number of cues,
// where that number means the end. This is the convention of beginMoveRows(), so the index is
// handed to Qt unchanged.
bool ScriptTableModel::move_cue(int from_index, int to_index) {
    const int count = static_cast<int>(_cues->size());
    if (from_index < 0 || from_index >= count || to_index < 0 || to_index > count) return false;
    if (from_index == to_index) return true;
    try {
        // Qt refuses a move onto the cue's own place (one row below it); the
        // list would stay as it is, so it is answered like an equal move.
        if (!beginMoveRows(QModelIndex(), from_index, from_index, QModelIndex(), to_index)) return true;
        CuePtr cue = (*_cues)[from_index];
        _cues->erase(_cues->begin() + from_index);
        // Erasing first shifts the later cues up by one, so a downward move has to correct for it.
        // From 1 to 4 inserts at 3, between the cues that were at 3 and 4; from 3 to 1 needs no
        // correction and inserts at 1.
        const int target = from_index < to_index ? to_index - 1 : to_index;
        _cues->insert(_cues->begin() + target, std::move(cue));
        endMoveRows();
        _modified = true;
        emit dataModified();
        qCInfo(lcScriptTableModel).noquote() << QStringLiteral("移动台词: 从位置 %1 到位置 %2").arg(from_index).arg(to_index);
        return true;
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("移动台词失败: ") + error_text(error);
        return false;
    }
}

// Reorders the cue list itself and not just its display, which is why a sort counts as a
// modification. Columns that are not on display are refused, as is the -1 Qt uses for no sort
// column.
void ScriptTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= _current_columns.size()) return;
    emit layoutAboutToBeChanged();
    try {
        const bool descending = order == Qt::DescendingOrder;
        auto by_text = [descending](const QString& a, const QString& b) {
            const int c = utils::compare_code_points(a, b);
            // Descending order tests for greater instead of negating the ascending result.
            // Negation would call equal texts ordered both ways, which std::stable_sort does not
            // allow; this way equal cues keep their relative order in both directions.
            return descending ? c > 0 : c < 0;
        };
        if (column == COLUMN_ID) {
            std::stable_sort(_cues->begin(), _cues->end(), [descending](const CuePtr& a, const CuePtr& b) {
                return descending ? a->id > b->id : a->id < b->id;
            });
        } else if (column == COLUMN_CHARACTER) {
            std::stable_sort(_cues->begin(), _cues->end(), [&](const CuePtr& a, const CuePtr& b) {
                // A cue without a character sorts together with those whose character is empty.
                return by_text(a->character.value_or(QString()), b->character.value_or(QString()));
            });
        } else if (column == COLUMN_LINE) {
            std::stable_sort(_cues->begin(), _cues->end(),
                             [&](const CuePtr& a, const CuePtr& b) { return by_text(a->line, b->line); });
        }
        _modified = true;
        emit dataModified();
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("排序失败: ") + error_text(error);
    }
    // Sent outside the try block, so views that were told to expect a layout change also get its
    // end when a comparison throws a standard exception.
    emit layoutChanged();
}

// Returns indexes into the full cue list in ascending order, so hits in filtered-out rows are
// included. A column other than character, line or phonemes finds nothing; translations are not
// searched.
QList<int> ScriptTableModel::search_cues(const QString& text, std::optional<int> column) const {
    // An empty needle is contained in any string and would match every line, so it is answered
    // with no hits.
    if (text.isEmpty()) return {};
    const QString needle = text.toLower();
    try {
        QList<int> rows;
        const bool any = !column.has_value();
        for (int r = 0; r < static_cast<int>(_cues->size()); ++r) {
            const Cue& cue = *(*_cues)[r];
            bool match = false;
            if ((any || *column == COLUMN_CHARACTER) && cue.character && !cue.character->isEmpty() &&
                cue.character->toLower().contains(needle)) {
                match = true;
            }
            // The match flag lets a cue count once, even if the text occurs in several of its
            // fields, and skips the remaining comparisons.
            if (!match && (any || *column == COLUMN_LINE) && cue.line.toLower().contains(needle)) match = true;
            if (!match && (any || *column == COLUMN_PHONEMES) && cue.phonemes &&
                cue.phonemes->toLower().contains(needle)) {
                match = true;
            }
            if (match) rows.append(r);
        }
        qCDebug(lcScriptTableModel).noquote() << QStringLiteral("搜索 '%1' 找到 %2 个匹配项").arg(text).arg(rows.size());
        return rows;
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("搜索失败: ") + error_text(error);
        return {};
    }
}

// The comparison is exact and case-sensitive. A cue with no character at all is not matched, even
// by an empty old name. Filtered-out cues are renamed too, without a repaint.
int ScriptTableModel::batch_update_character(const QString& old_character, const QString& new_character) {
    int count = 0;
    try {
        for (int r = 0; r < static_cast<int>(_cues->size()); ++r) {
            Cue& cue = *(*_cues)[r];
            if (!cue.character || *cue.character != old_character) continue;
            cue.character = new_character;
            const int v = _visible_of(r);
            if (v >= 0) {
                const QModelIndex cell = index(v, COLUMN_CHARACTER);
                emit dataChanged(cell, cell, {Qt::EditRole});
            }
            ++count;
        }
    } catch (const std::exception& error) {
        qCCritical(lcScriptTableModel).noquote() << QStringLiteral("批量更新角色名称失败: ") + error_text(error);
        return 0;
    }
    // Announced once after the loop, so renaming forty cues causes one dataModified instead of
    // forty, and a name that matches nothing leaves the modified flag alone.
    if (count > 0) {
        _modified = true;
        emit dataModified();
        qCInfo(lcScriptTableModel).noquote()
            << QStringLiteral("批量更新角色名称: '%1' -> '%2', 共 %3 条").arg(old_character, new_character, QString::number(count));
    }
    return count;
}

// Hands out the shared cue, not a copy. Changes made through the pointer reach the list but send
// no model signals, so views do not hear of them.
CuePtr ScriptTableModel::get_cue_by_row(int row) const {
    if (row < 0 || row >= static_cast<int>(_cues->size())) return nullptr;
    return (*_cues)[row];
}

// Scans from the top and returns the first hit. For id 0 that is the first placeholder, whichever
// one the caller had in mind.
int ScriptTableModel::get_row_by_cue_id(qint64 cue_id) const {
    for (int r = 0; r < static_cast<int>(_cues->size()); ++r) {
        if ((*_cues)[r]->id == cue_id) return r;
    }
    return -1;
}

// Looks at the full list regardless of the row filter. The result is a set, so each name occurs
// once and in no particular order; callers that show it have to sort it.
QSet<QString> ScriptTableModel::get_all_characters() const {
    QSet<QString> names;
    for (const auto& cue : *_cues) {
        if (cue->character && !cue->character->isEmpty()) names.insert(*cue->character);
    }
    return names;
}

}  // namespace tarvo::views
