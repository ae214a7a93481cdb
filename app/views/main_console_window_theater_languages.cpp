// The performance table's display languages and the buttons and editor that
// follow the open script. Display languages are column display names; the
// marker "源语言" stands for the source-language line.
#include <QAbstractButton>
#include <QDebug>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/utils/character_manager.h"
#include "app/views/character_delegate.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
const QString kSourceMarker = QStringLiteral("源语言");
}

QStringList MainConsoleWindow::_normalize_theater_display_languages(const std::optional<QStringList>& selected_languages) {
    const auto& columns = script_model->translation_columns;
    if (!selected_languages || selected_languages->isEmpty()) {
        return columns.empty() ? QStringList{kSourceMarker} : QStringList{columns.begin()->first};
    }
    QStringList result;
    const auto add = [&](const QString& name) {
        if (!result.contains(name)) result << name;
    };
    for (const QString& entry : *selected_languages) {
        if (entry == kSourceMarker || entry == QStringLiteral("original")) {
            add(kSourceMarker);
        } else if (columns.contains(entry)) {
            add(entry);
        } else {
            for (const auto& [name, code] : columns) {
                if (code == entry) {
                    add(name);
                    break;
                }
            }
        }
    }
    return result.isEmpty() ? QStringList{kSourceMarker} : result;
}

QSet<QString> MainConsoleWindow::_resolve_theater_visible_language_codes(
    const std::optional<QStringList>& selected_languages) {
    QSet<QString> codes;
    for (const QString& name : _normalize_theater_display_languages(selected_languages)) {
        if (const std::optional<QString> code = script_model->translation_columns.get(name)) codes.insert(*code);
    }
    return codes;
}

void MainConsoleWindow::_apply_theater_source_column_visibility() {
    try {
        if (!theater_table) return;
        theater_table->setColumnHidden(2, !theater_display_languages.contains(kSourceMarker));
    } catch (const std::exception& error) {
        qCCritical(lcMainConsole).noquote() << QStringLiteral("应用剧场源语言列可见性失败: ") + QString::fromUtf8(error.what());
    }
}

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

void MainConsoleWindow::sync_theater_model() {
    if (!script_data) return;
    const models::CueListPtr cues = script_data->cues();
    if (!cues || cues->empty()) {
        theater_model->set_cues(std::make_shared<models::CueList>());
        return;
    }
    theater_model->set_cues(cues);
    if (!script_model->translation_columns.empty()) theater_model->translation_columns = script_model->translation_columns;
    if (!script_model->extra_columns.empty()) theater_model->extra_columns = script_model->extra_columns;
    theater_display_languages = _normalize_theater_display_languages(theater_display_languages);
    theater_model->assign_visible_languages(_resolve_theater_visible_language_codes(theater_display_languages));
    theater_model->_update_current_columns();
    emit theater_model->layoutChanged();
    if (_character_manager) {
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

void MainConsoleWindow::on_language_selection_changed(const QStringList& selected_lang_codes) {
    try {
        const QSet<QString> codes(selected_lang_codes.begin(), selected_lang_codes.end());
        theater_model->set_visible_languages(codes);
        qInfo().noquote() << QStringLiteral("剧场模式语言显示已更新: [%1]").arg(selected_lang_codes.join(QStringLiteral(", ")));
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("处理语言选择变化失败: ") + QString::fromUtf8(error.what());
    }
}

void MainConsoleWindow::refresh_display() {
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) return;
    script_model->set_cues(script_data->cues());
    sync_theater_model();
    update_status(i18n::tr("显示已刷新"));
}

}  // namespace tarvo::views
