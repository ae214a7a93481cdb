/*
 * Works out which catalogue languages an open script can still gain, and adds or removes one.
 * Language codes go through normalize_language_code before they are compared or stored, so
 * different spellings of a code count as the same language. Adding goes from the metadata list to
 * the cues and then to the table column, whose texts are collected from the cues on the way.
 * Removing starts with the column and touches the metadata only once the model has agreed.
 */
#include "app/core/language_column_manager.h"

#include <QDebug>

#include "app/data/language_catalogue.h"
#include "app/views/script_table_model.h"

namespace tarvo::core {

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference.
const utils::OrderedMap<QString, QString>& LanguageColumnManager::PREDEFINED_LANGUAGES() {
    static const utils::OrderedMap<QString, QString> languages = data::supported_language_map();
    return languages;
}

// A catalogue language is left out if the table has a column of that name, or a column of any
// other name whose code normalises to the same value.
QStringList LanguageColumnManager::available_display_names(const views::ScriptTableModel& model) {
    const QStringList names = model.get_language_columns();
    QStringList codes;
    for (const auto& [name, code] : model.translation_columns) {
        const QString normalized = data::normalize_language_code(code);
        if (!normalized.isEmpty()) codes << normalized;
    }
    QStringList available;
    for (const auto& [name, code] : PREDEFINED_LANGUAGES()) {
        if (names.contains(name) || codes.contains(data::normalize_language_code(code))) continue;
        available << name;
    }
    return available;
}

// Gives nullopt both for a name outside the catalogue and for a code that normalises to nothing,
// so a returned code is never empty.
std::optional<QString> LanguageColumnManager::display_name_to_code(const QString& display_name) {
    const std::optional<QString> code = PREDEFINED_LANGUAGES().get(display_name);
    if (!code) return std::nullopt;
    const QString normalized = data::normalize_language_code(*code);
    if (normalized.isEmpty()) return std::nullopt;
    return normalized;
}

bool LanguageColumnManager::add_language(models::SubtitleDocument* document,
                                         const models::CueListPtr& cues,
                                         views::ScriptTableModel& model,
                                         const QString& display_name,
                                         const QString& language_code) {
    try {
        const QString code = data::normalize_language_code(language_code);
        if (document) {
            QStringList& languages = document->meta.language;
            if (!languages.contains(code)) {
                languages << code;
                qInfo().noquote() << QStringLiteral("已将语言 ") + code + QStringLiteral(" 添加到 meta.language");
            }
        }
        // The column's texts are what the cues already hold under the code
        // (empty where they hold nothing): the model writes them back into
        // the cues, so blank placeholders would wipe stored translations.
        QStringList column_texts;
        if (cues) {
            for (const auto& cue : *cues) {
                // Only a missing key is filled, so existing translations stay. Each cue then
                // contributes exactly one text, in cue order, which keeps the column's rows
                // aligned with the cues.
                if (!cue->translation.contains(code)) cue->translation.set(code, QString());
                column_texts << cue->translation.value(code);
            }
        }
        if (!model.add_language_column(display_name, code, column_texts)) return false;
        // Set before the signal goes out, so directly connected slots already find the model
        // marked as modified.
        model.set_modified(true);
        emit model.dataModified();
        model.ensure_translation_completeness();
        qInfo().noquote() << QStringLiteral("成功添加翻译语言: ") + display_name + QStringLiteral(" (") +
                                 code + QStringLiteral(")");
        return true;
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("添加翻译语言失败: ") + QString::fromUtf8(e.what());
        return false;
    }
}

bool LanguageColumnManager::remove_language(models::SubtitleDocument* document,
                                            views::ScriptTableModel& model,
                                            const QString& display_name) {
    try {
        // Read while the column still exists, since the name may no longer lead to a code after
        // the removal.
        const QString code =
            data::normalize_language_code(model.translation_columns.value(display_name));
        if (!model.remove_language_column(display_name)) return false;
        if (!code.isEmpty() && document) {
            QStringList kept;
            // Entries are normalised for the comparison, so duplicates and other spellings of the
            // code go too, while the remaining entries keep their text and order.
            for (const QString& entry : document->meta.language)
                if (data::normalize_language_code(entry) != code) kept << entry;
            document->meta.language = kept;
        }
        return true;
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("移除翻译语言失败: ") + QString::fromUtf8(e.what());
        return false;
    }
}

}  // namespace tarvo::core
