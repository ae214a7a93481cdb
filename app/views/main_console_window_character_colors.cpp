// The console's entries to the character roster dialog and the performance
// table's character filter.
#include <QDebug>
#include <QDialog>
#include <QMessageBox>

#include "app/core/autosave/autosave_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/utils/character_manager.h"
#include "app/views/character_color_dialog.h"
#include "app/views/character_filter_dialog.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

// Runs the roster dialog modally. Colour changes are applied through colors_updated while it is
// open. Exceptions are not caught here but in show_character_color_dialog().
void MainConsoleWindow::manage_character_colors() {
    CharacterColorDialog dialog(_character_manager.get(), this);
    // A deletion of a character's lines must reach the edit table.
    dialog.set_console(script_model.get(), [this] { _reindex_all_cues(); });
    connect(&dialog, &CharacterColorDialog::colors_updated, this, &MainConsoleWindow::_on_character_colors_updated);
    dialog.exec();
    // Refreshed however the dialog was closed, as the roster may have changed without
    // colors_updated being sent.
    _update_character_delegate();
}

void MainConsoleWindow::show_character_color_dialog() {
    try {
        manage_character_colors();
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        qCritical().noquote() << QStringLiteral("显示角色颜色对话框时出错: ") + text;
        QMessageBox::warning(this, i18n::tr("错误"), i18n::tr("无法打开角色颜色对话框: {v0}", {{QStringLiteral("v0"), text}}));
    }
}

// Copies the document's colours into style_data first, then refreshes what shows them, and marks
// the script dirty last. The order matters: the autosave hook writes style_data back into the
// script data before a save, so a stale copy there would bring the old colours back.
void MainConsoleWindow::_on_character_colors_updated() {
    try {
        if (!style_data.is_null() && script_data) {
            const models::SubtitleDocument* document = script_data->document();
            // An empty colour map leaves the entry in style_data as it was.
            if (document && !document->style.color.empty()) {
                // Starts from an empty object, so a character removed from the document does not
                // linger in style_data.
                utils::Json colors = utils::Json::object();
                for (const auto& [name, value] : document->style.color) {
                    colors[name.toStdString()] = value.toStdString();
                }
                style_data["color"] = std::move(colors);
            }
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("同步角色颜色到 style_data 失败: ") + QString::fromUtf8(error.what());
    }
    // Reached even when the copy above failed, so the tables and the character list still follow
    // the change.
    sync_theater_model();
    _update_character_delegate();
    _refresh_character_list();
    update_status(i18n::tr("角色颜色配置已更新"));
    if (autosave_manager) autosave_manager->mark_dirty(QStringLiteral("colors"));
}

void MainConsoleWindow::filter_by_character() {
    // A missing script and a null or empty cue list are treated alike: a message and no dialog.
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues || cues->empty()) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("没有数据可筛选"));
        return;
    }
    // Joins the names in the performance table with those in the character manager. The manager's
    // names are trimmed, so " Anna " and "Anna" become one entry, and blank ones are left out.
    QSet<QString> candidates = theater_model->get_all_characters();
    if (_character_manager) {
        for (const QString& name : _character_manager->get_all_characters()) {
            const QString trimmed = name.trimmed();
            if (!trimmed.isEmpty()) candidates.insert(trimmed);
        }
    }
    if (candidates.isEmpty()) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("没有找到任何角色"));
        return;
    }
    // With no filter active every candidate starts ticked; otherwise the dialog opens with the
    // current filter.
    const QSet<QString> ticked = theater_model->filtered_characters().value_or(candidates);
    CharacterFilterDialog dialog(candidates, ticked, this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QSet<QString> selected = dialog.get_selected_characters();
    // Equal counts are taken to mean that everything is ticked, so the filter is removed rather
    // than set to all names. With 5 candidates, 5 ticked clears it and 2 ticked sets a filter of
    // 2. Ticking none sets an empty filter, since candidates cannot be empty here.
    if (selected.size() == candidates.size()) {
        theater_model->clear_character_filter();
        update_status(i18n::tr("已清除角色筛选"));
    } else {
        theater_model->set_character_filter(selected);
        update_status(i18n::tr("已筛选显示 {v0} 个角色的台词", {{QStringLiteral("v0"), selected.size()}}));
    }
}

void MainConsoleWindow::show_character_filter_dialog() {
    try {
        QSet<QString> names;
        if (script_data && script_data->cues()) {
            for (const models::CuePtr& cue : *script_data->cues()) {
                // A cue without a character counts as an empty name and is left out; the set
                // merges repeated names.
                const QString name = cue->character.value_or(QString());
                if (!name.isEmpty()) names.insert(name);
            }
        }
        CharacterFilterDialog dialog(names, QSet<QString>(), this);
        if (dialog.exec() == QDialog::Accepted) qInfo().noquote() << QStringLiteral("角色过滤设置完成");
    } catch (const std::exception& error) {
        qCritical().noquote() << QStringLiteral("显示角色过滤对话框时出错: ") + QString::fromUtf8(error.what());
        QMessageBox::information(this, i18n::tr("角色过滤"), i18n::tr("角色过滤功能暂不可用"));
    }
}

}  // namespace tarvo::views
