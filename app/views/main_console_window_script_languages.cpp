// The open script's translation-language columns: the language manager
// window asks, the console checks and confirms, the column service changes
// the data, and every view that shows languages is refreshed before the
// window's handler gets its answer.
#include <QMessageBox>

#include "app/core/language_column_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/utils/unicode_text.h"
#include "app/views/destructive_action_dialog.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_language_manager_dialog.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
// Once this is true, the controller and its cue list are both non-null, and callers rely on that
// when they use them unchecked.
bool script_loaded(const data::ScriptData* script_data) {
    return script_data && script_data->cues() && !script_data->cues()->empty();
}

// The language window's handlers run inside its button slots: nothing may
// leave them as an exception.
ScriptLanguageManagerDialog::LanguageHandler guarded(std::function<bool(const QString&)> handler) {
    // Wraps a handler so that an exception is logged and turned into false, the same answer as a
    // refusal. The handler is moved into the returned function and lives as long as the dialog
    // keeps that.
    return [handler = std::move(handler)](const QString& name) {
        try {
            return handler(name);
        } catch (const std::exception& error) {
            qCCritical(lcMainConsole).noquote() << QStringLiteral("剧本语言操作失败: ") + QString::fromUtf8(error.what());
        } catch (...) {
            qCCritical(lcMainConsole).noquote() << QStringLiteral("剧本语言操作失败");
        }
        return false;
    };
}
}  // namespace

void MainConsoleWindow::show_script_language_manager() {
    if (!script_loaded(script_data.get())) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("请先加载剧本"));
        return;
    }
    auto* dialog = new ScriptLanguageManagerDialog(this);
    // The window outlives its closing: it stays a child of the console until the next opening
    // replaces it or the console is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->set_handlers(guarded([this](const QString& name) { return _add_script_translation_language(name); }),
                         guarded([this](const QString& name) { return _remove_script_translation_language(name); }));
    // The previous window is closed and no longer reachable.
    if (_script_language_manager_dialog) _script_language_manager_dialog->deleteLater();
    // Stored before the refresh, which finds the dialog through this member. The refresh then
    // fills the lists before exec shows them.
    _script_language_manager_dialog = dialog;
    _refresh_script_language_manager_dialog();
    dialog->exec();
}

// Called on opening and after each language change, and does nothing when there is no dialog.
// Without a table model both lists are empty.
void MainConsoleWindow::_refresh_script_language_manager_dialog() {
    auto* dialog = qobject_cast<ScriptLanguageManagerDialog*>(_script_language_manager_dialog.data());
    if (!dialog) return;
    const QStringList current = script_model ? script_model->get_language_columns() : QStringList();
    const QStringList available =
        script_model ? core::LanguageColumnManager::available_display_names(*script_model) : QStringList();
    QMap<QString, QString> codes;
    // Covers the languages in use as well as those that can be added; a name without a known code
    // is entered with an empty one.
    for (const QStringList* names : {&current, &available}) {
        for (const QString& name : *names)
            codes.insert(name, core::LanguageColumnManager::display_name_to_code(name).value_or(QString()));
    }
    dialog->set_language_state(current, available, codes);
}

void MainConsoleWindow::_handle_script_language_data_changed(const QString& message) {
    // Has to come before the refreshes below, so that none of them reads a language list cached
    // before the change.
    if (script_data && script_data->document()) script_data->document()->invalidate_language_cache();
    adjust_edit_column_widths();
    // At once: the performance table and the output follow without the timer.
    sync_theater_model();
    _update_style_manager_languages();
    // The manager window is still open when a change was asked for there, so its lists are brought
    // up to date before its handler returns.
    _refresh_script_language_manager_dialog();
    update_status(message);
}

// Returns true only after the column was added and the views were refreshed. Each refusal shows
// its own message before false goes back to the window.
bool MainConsoleWindow::_add_script_translation_language(const QString& language_name) {
    if (!script_loaded(script_data.get())) {
        QMessageBox::information(this, i18n::tr("提示"), i18n::tr("请先加载剧本"));
        return false;
    }
    // Resolved before any data is touched, so an unknown name leaves the script as it was.
    const std::optional<QString> code = core::LanguageColumnManager::display_name_to_code(language_name);
    if (!code) {
        QMessageBox::warning(this, i18n::tr("错误"), i18n::tr("未知语言: {v0}", {{"v0", language_name}}));
        return false;
    }
    if (!script_model ||
        !core::LanguageColumnManager::add_language(script_data->document(), script_data->cues(), *script_model,
                                                   language_name, *code)) {
        QMessageBox::warning(this, i18n::tr("错误"), i18n::tr("添加语言列失败"));
        return false;
    }
    _handle_script_language_data_changed(
        i18n::tr("已添加翻译语言: {v0} ({v1})", {{"v0", language_name}, {"v1", *code}}));
    return true;
}

// Counts what would be lost, asks for confirmation, and only then changes anything. A cancelled
// confirmation returns false without a further message.
bool MainConsoleWindow::_remove_script_translation_language(const QString& language_name) {
    // Taken by value, so a missing model simply gives an empty map and the lookup below needs no
    // extra check.
    const utils::OrderedMap<QString, QString> columns =
        script_model ? script_model->translation_columns : utils::OrderedMap<QString, QString>();
    std::optional<QString> code = columns.get(language_name);
    // The code recorded for the script's own column comes first; the general name table is asked
    // only when that is missing or empty.
    if (!code || code->isEmpty()) code = core::LanguageColumnManager::display_name_to_code(language_name);

    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    const int total = cues ? static_cast<int>(cues->size()) : 0;
    int filled = 0;
    if (code && !code->isEmpty() && total > 0) {
        for (const models::CuePtr& cue : *cues) {
            // Text that is only white space does not count as a translation. Of three cues holding
            // "Hello", two spaces and nothing, one is counted, and the summary gives 1 filled out
            // of 3 lines.
            if (cue && !cue->translation.empty() && !utils::strip(cue->translation.value(*code)).isEmpty()) ++filled;
        }
    }

    QString summary = i18n::tr("已填写翻译 {v0} 条", {{"v0", filled}});
    if (total > 0) summary += i18n::tr(" / 共 {v0} 行台词", {{"v0", total}});
    // The warning names the number of translations that will be lost, or says that none were
    // found; the column is removed in both cases.
    const QString warning =
        filled > 0 ? QString(i18n::tr("语言列“{v0}”当前包含 {v1} 条已填写翻译。\n确认删除后，这些翻译内容会被永久移除，且无法撤销。",
                                      {{"v0", language_name}, {"v1", filled}}))
                   : QString(i18n::tr("语言列“{v0}”当前未检测到已填写翻译。\n确认后仍会移除该语言列结构，此操作不可撤销。",
                                      {{"v0", language_name}}));

    DestructiveActionDialog::Texts texts;
    texts.window_title = i18n::tr("删除翻译语言");
    texts.title_text = i18n::tr("删除翻译语言");
    texts.hint_text =
        i18n::tr("删除语言列会同步移除该语言在当前剧本中的翻译内容。建议在确认前先检查是否仍需保留该语种。");
    texts.summary_title = i18n::tr("即将删除的语言");
    texts.summary_name = language_name;
    texts.summary_meta = summary;
    texts.warning_text = warning;
    texts.confirm_text = QString(i18n::tr("确认删除"));
    DestructiveActionDialog confirm(texts, this);
    // Up to here nothing has been changed, so leaving needs no undoing.
    if (confirm.exec() != QDialog::Accepted) return false;

    // The model is required, while the document may be passed as null. The column is removed by
    // its display name; the code found above served only for counting.
    if (!script_model ||
        !core::LanguageColumnManager::remove_language(script_data ? script_data->document() : nullptr, *script_model,
                                                      language_name)) {
        QMessageBox::warning(this, i18n::tr("错误"), i18n::tr("移除语言列失败"));
        return false;
    }
    _handle_script_language_data_changed(i18n::tr("已移除语言列: {v0}", {{"v0", language_name}}));
    return true;
}

}  // namespace tarvo::views
