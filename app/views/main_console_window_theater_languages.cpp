// The performance table's display languages and the buttons and editor that
// follow the open script. Display languages are column display names; the
// marker "源语言" stands for the source-language line.
#include <QAbstractButton>
#include <QDebug>
#include <QHeaderView>
#include <QTableView>
#include <QHash>
#include <QMessageBox>
#include <algorithm>
#include <stdexcept>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/utils/character_manager.h"
#include "app/views/character_delegate.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_language_dialog.h"

namespace tarvo::views {

namespace {
// Turns a choice of languages into what the performance table shows. The choice is kept in
// theater_display_languages as display names: normalizing maps names, codes and source aliases
// onto those names, and resolving turns them into the code set for the table model. The source
// line contributes no code; it is shown or hidden as a table column instead. The language dialog,
// a table update and a script sync go through both steps, which need the edit model's translation
// columns.
const QString kSourceMarker = QStringLiteral("源语言");

// The edit model's translation columns (display name -> code); a console
// without an edit model cannot resolve anything and says so to its caller.
const utils::OrderedMap<QString, QString>& translation_map(const MainConsoleWindow& console) {
    // The normalizing and resolving helpers let this exception pass; the display update, the
    // selection handler and the dialog opener catch it and log it.
    if (!console.script_model) throw std::logic_error("no edit-mode model");
    return console.script_model->translation_columns;
}

// ['A', 'B'] as the log lines write a selection.
QString quoted_list(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) quoted << QStringLiteral("'%1'").arg(name);
    return QStringLiteral("[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]");
}
}  // namespace

QStringList MainConsoleWindow::_get_theater_language_options() {
    QStringList options{kSourceMarker};
    for (const auto& [name, code] : translation_map(*this)) options << name;
    return options;
}

// The code that counts as another name for the source line. "original" stands in when there is no
// script, no document or an empty language list, and also when reading them throws.
QString MainConsoleWindow::_get_theater_source_language_code() {
    try {
        if (!script_data) return QStringLiteral("original");
        const models::SubtitleDocument* document = script_data->document();
        if (!document || document->meta.language.isEmpty()) return QStringLiteral("original");
        return document->meta.language.first();
    } catch (...) {
        return QStringLiteral("original");
    }
}

// Accepts display names, codes and source aliases in one list and returns display names in the
// order chosen. With columns English/en and French/fr, the input [fr, original, xx, French] gives
// [French, 源语言]: fr is found by its code, original becomes the marker, xx matches nothing and is
// dropped, and the second French is a duplicate.
QStringList MainConsoleWindow::_normalize_theater_display_languages(const std::optional<QStringList>& selected_languages) {
    const QStringList entries = selected_languages.value_or(QStringList());
    const auto& columns = translation_map(*this);
    if (entries.isEmpty()) {
        // A fresh choice shows the script's first translation.
        return columns.empty() ? QStringList{kSourceMarker} : QStringList{columns.begin()->first};
    }
    // Code -> display name; of two columns with one code the later wins.
    QHash<QString, QString> reverse;
    for (const auto& [name, code] : columns) reverse.insert(code, name);
    // Source aliases are tested before the columns. A translation column whose code equals the
    // script's own language therefore cannot be chosen by that code, only by its display name.
    const QSet<QString> source_markers{kSourceMarker, QStringLiteral("original"), _get_theater_source_language_code()};

    QStringList result;
    for (const QString& entry : entries) {
        QString name;
        if (source_markers.contains(entry)) {
            name = kSourceMarker;
        } else if (columns.contains(entry)) {
            name = entry;
        } else if (const auto found = reverse.constFind(entry); found != reverse.constEnd()) {
            name = found.value();
        }
        if (!name.isEmpty() && !result.contains(name)) result << name;
    }
    // Entries that all proved unknown fall back to the source line, whereas an empty choice takes
    // the first translation above.
    return result.isEmpty() ? QStringList{kSourceMarker} : result;
}

// An empty set is a regular result: it comes out when only the source line is chosen, or when the
// chosen columns have empty codes.
QSet<QString> MainConsoleWindow::_resolve_theater_visible_language_codes(
    const std::optional<QStringList>& selected_languages) {
    const auto& columns = translation_map(*this);
    QSet<QString> codes;
    for (const QString& name : _normalize_theater_display_languages(selected_languages)) {
        if (name == kSourceMarker) continue;
        if (const std::optional<QString> code = columns.get(name); code && !code->isEmpty()) codes.insert(*code);
    }
    return codes;
}

void MainConsoleWindow::update_theater_table_display() {
    try {
        if (!theater_model) return;
        // The stored choice is normalized again because the script's columns may have changed
        // since it was made; names that no longer exist drop out before the model is told.
        theater_display_languages = _normalize_theater_display_languages(theater_display_languages);
        theater_model->set_visible_languages(_resolve_theater_visible_language_codes(theater_display_languages));
        adjust_theater_column_widths();
        _apply_theater_source_column_visibility();
        qInfo().noquote() << QStringLiteral("剧场模式表格显示已更新，语言: ") + quoted_list(theater_display_languages);
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("更新剧场模式表格显示失败: ") + QString::fromUtf8(error.what());
    }
}

void MainConsoleWindow::on_theater_language_selection_changed(const QStringList& selected_languages) {
    try {
        theater_display_languages = _normalize_theater_display_languages(selected_languages);
        qInfo().noquote() << QStringLiteral("剧场模式显示语言更新为: ") + quoted_list(theater_display_languages);
        // The update reads the field stored above, so the assignment has to come first. It also
        // catches its own standard exceptions, so a failure in there is logged as a display
        // failure and not as a selection failure.
        update_theater_table_display();
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("处理语言选择改变时出错: ") + QString::fromUtf8(error.what());
    }
}

void MainConsoleWindow::show_theater_language_dialog() {
    // The dialog is linked in, so the component can always be had; what
    // remains is every failure of opening and running it.
    try {
        const QStringList options = _get_theater_language_options();
        theater_display_languages = _normalize_theater_display_languages(theater_display_languages);
        // The dialog lives on the stack, so the three connections below end with it. It starts
        // with the normalized choice and the font values in force at this moment.
        TheaterLanguageDialog dialog(options, QStringList(theater_display_languages), this, _theater_table_font_size,
                                     _theater_table_font_bold);
        connect(&dialog, &TheaterLanguageDialog::languageSelectionChanged, this,
                &MainConsoleWindow::on_theater_language_selection_changed);
        connect(&dialog, &TheaterLanguageDialog::tableFontSizeChanged, this,
                &MainConsoleWindow::on_theater_table_font_size_changed);
        connect(&dialog, &TheaterLanguageDialog::tableFontBoldChanged, this,
                &MainConsoleWindow::on_theater_table_font_bold_changed);
        // Every effect arrives through the signals while it runs.
        dialog.exec();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        qCritical().noquote() << QStringLiteral("显示语言选择对话框时出错: ") + text;
        QMessageBox::warning(this, i18n::tr("语言选择"), i18n::tr("显示对话框时出错: {v0}", {{QStringLiteral("v0"), text}}));
    }
}

void MainConsoleWindow::_apply_theater_source_column_visibility() {
    try {
        if (!theater_table) return;
        // Column 2 is the source-language line; it is hidden as soon as the marker is missing from
        // the chosen names.
        theater_table->setColumnHidden(2, !theater_display_languages.contains(kSourceMarker));
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("应用剧场源语言列可见性失败: ") + QString::fromUtf8(error.what());
    }
}

// Builds the list of character names for the delegate from two places, the cues and the character
// manager, so names known to just one of them are offered too. Names are trimmed and blank ones
// skipped: " Anna " and "Anna" become one entry, while "anna" stays a separate one because the
// comparison is case-sensitive.
void MainConsoleWindow::_update_character_delegate() {
    try {
        if (!character_delegate) return;
        QStringList names;
        const auto add = [&](const QString& raw) {
            const QString name = raw.trimmed();
            if (!name.isEmpty() && !names.contains(name)) names << name;
        };
        if (script_data && script_data->cues()) {
            for (const models::CuePtr& cue : *script_data->cues()) add(cue->character.value_or(QString()));
        }
        if (_character_manager) {
            for (const QString& name : _character_manager->get_all_characters()) add(name);
        }
        std::sort(names.begin(), names.end());
        character_delegate->set_character_list(names);
        QStringList quoted;
        for (const QString& name : names) quoted << QStringLiteral("'%1'").arg(name);
        qInfo().noquote() << QStringLiteral("角色委托已更新，包含 %1 个角色: [%2]").arg(names.size()).arg(quoted.join(", "));
    } catch (const std::exception& error) {
        qCCritical(lcMainConsole).noquote() << QStringLiteral("更新角色委托失败: ") + QString::fromUtf8(error.what());
    }
}

// Pushes the open script and the edit model's columns into the performance model, then brings
// everything that depends on them up to date. The order matters: cues and columns first, then the
// language choice that is checked against the columns, then widths, column visibility, buttons and
// delegates.
void MainConsoleWindow::sync_theater_model() {
    if (!script_data) return;
    const models::CueListPtr cues = script_data->cues();
    if (!cues || cues->empty()) {
        // A script without cues empties the table and stops here, so columns, language choice and
        // delegates stay as they were.
        theater_model->set_cues(std::make_shared<models::CueList>());
        return;
    }
    theater_model->set_cues(cues);
    // An empty map in the edit model does not overwrite the columns the performance model already
    // has.
    if (!script_model->translation_columns.empty()) theater_model->translation_columns = script_model->translation_columns;
    if (!script_model->extra_columns.empty()) theater_model->extra_columns = script_model->extra_columns;
    theater_display_languages = _normalize_theater_display_languages(theater_display_languages);
    theater_model->assign_visible_languages(_resolve_theater_visible_language_codes(theater_display_languages));
    // Columns and visible codes are both in place before this call, and layoutChanged then makes
    // attached views lay themselves out again.
    theater_model->_update_current_columns();
    emit theater_model->layoutChanged();
    if (_character_manager) {
        // Runs before _update_character_delegate, which also reads the manager's names.
        const int added = _character_manager->import_characters_from_cues(*cues);
        if (added > 0) qCInfo(lcMainConsole).noquote() << QStringLiteral("自动发现 %1 个新角色，已分配颜色").arg(added);
    }
    adjust_theater_column_widths();
    _apply_theater_source_column_visibility();
    _update_theater_buttons();
    _update_language_combo();
    _update_character_delegate();
    if (script_table) _setup_multiline_text_delegates();
    if (subtitle_output_coordinator) subtitle_output_coordinator->refresh_output();
    qCDebug(lcMainConsole).noquote() << QStringLiteral("自动同步编辑模式数据到剧场模式完成");
}

// Takes codes, not display names, and hands them to the model without normalizing.
// theater_display_languages is left alone, so the next table update or sync applies the choice in
// that field again.
void MainConsoleWindow::on_language_selection_changed(const QStringList& selected_lang_codes) {
    try {
        const QSet<QString> codes(selected_lang_codes.begin(), selected_lang_codes.end());
        theater_model->set_visible_languages(codes);
        qInfo().noquote() << QStringLiteral("剧场模式语言显示已更新: [%1]").arg(selected_lang_codes.join(QStringLiteral(", ")));
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("处理语言选择变化失败: ") + QString::fromUtf8(error.what());
    }
}

// Feeds both models from the open script. With no script or no cues it returns early, leaving the
// tables and the status line untouched.
void MainConsoleWindow::refresh_display() {
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) return;
    script_model->set_cues(script_data->cues());
    sync_theater_model();
    update_status(i18n::tr("显示已刷新"));
}

}  // namespace tarvo::views
