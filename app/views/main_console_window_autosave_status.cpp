// The autosave state in the status bar and the window title, and the
// callbacks the autosave manager runs around its snapshots and writes.
#include <QLabel>
#include <QLoggingCategory>
#include <QStatusBar>
#include <QTableView>

#include "app/core/autosave/autosave_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/file_lock.h"
#include "app/views/console_host.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace autosave = core::autosave;

namespace {

// Status text -> source text of its title hint.
const QString* hint_for_status(const QString& status) {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid. The match is on the exact status text.
    static const std::pair<QString, QString> table[] = {
        {autosave::STATUS_MODIFIED, QStringLiteral("未保存")},
        {autosave::STATUS_SAVING, QStringLiteral("自动保存中...")},
        {autosave::STATUS_SAVED, QStringLiteral("已自动保存")},
        {autosave::STATUS_FAILED, QStringLiteral("自动保存失败")}};
    for (const auto& [text, hint] : table)
        if (text == status) return &hint;
    // Null tells the caller to show the title without a hint.
    return nullptr;
}

}  // namespace

void MainConsoleWindow::_setup_autosave_status_label() {
    try {
        autosave_status_label = new QLabel(this);
        ui::set_text(autosave_status_label.data(), i18n::tr("就绪"));
        ui::themed(autosave_status_label.data(), QStringLiteral("QLabel { color: $text_secondary; font-size: 11px; padding: 0 8px; }"));
        // The label is a child of this window, so it has an owner even when there is no status bar
        // to hold it.
        if (status_bar) status_bar->addPermanentWidget(autosave_status_label);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("自动保存状态标签初始化失败: ") + QString::fromUtf8(error.what());
    }
}

// Must run once the autosave manager and the script model exist. The hooks given to the manager
// capture a QPointer instead of this, so a call made after the window is gone finds null and falls
// through to a harmless result.
void MainConsoleWindow::_setup_autosave_hooks() {
    try {
        // The throw goes to the catch below, so without a manager a warning is logged and the
        // model is not connected either.
        if (!autosave_manager) throw std::runtime_error("no autosave manager");
        QPointer<MainConsoleWindow> window(this);
        // Carries the console's style_data into the script data before a save. An empty or
        // non-object style and a missing document are skipped, so they cannot overwrite the stored
        // style; a failed sync is only logged and does not stop the save.
        autosave_manager->set_pre_save_hook([window] {
            if (!window || window->style_data.empty() || !window->style_data.is_object()) return;
            if (!window->script_data || !window->script_data->document()) return;
            try {
                window->script_data->sync_style_from_dict(window->style_data, window->selected_languages);
            } catch (const std::exception& error) {
                qCDebug(lcMainConsole).noquote() << QStringLiteral("pre_save style sync failed: ") + QString::fromUtf8(error.what());
            }
        });
        autosave_manager->set_is_editing_checker([window] {
            return window && view_is_editing(window->script_table);
        });
        // The first hook gives up the script's file lock before the write and the second takes it
        // again afterwards.
        autosave_manager->set_around_write_hooks(
            [window] {
                if (window && window->_script_file_lock) window->_script_file_lock->release();
            },
            [window] {
                // Having nothing to lock counts as success: no window, lock, script data or path
                // gives true. False means that acquire() was tried and failed.
                if (!window || !window->_script_file_lock || !window->script_data) return true;
                // The path is read after the write, so the lock goes to the file the script data
                // names at that moment.
                const QString path = window->script_data->filepath();
                if (path.isEmpty()) return true;
                const bool locked = window->_script_file_lock->acquire(path);
                if (!locked) qCWarning(lcMainConsole).noquote() << QString::fromUtf8("自动保存后重新加锁失败: ") + path;
                return locked;
            });
        // Edits in the table model are what marks the document dirty here; the manager is checked
        // again at each signal because it may have been dropped since.
        connect(script_model.get(), &ScriptTableModel::dataModified, this, [this] {
            if (autosave_manager) autosave_manager->mark_dirty(QStringLiteral("dataModified"));
        });
        qCDebug(lcMainConsole).noquote() << QString::fromUtf8("自动保存预保存挂钩和编辑状态检测已配置");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("自动保存拆钉配置失败: ") + QString::fromUtf8(error.what());
    }
}

// Empty both without script data and without a document.
QString MainConsoleWindow::_get_script_title() {
    if (!script_data) return {};
    const models::SubtitleDocument* document = script_data->document();
    return document ? document->meta.title : QString();
}

// Gives the title as plain text, built from the same parts _refresh_window_title() uses. An empty
// hint becomes nullopt, so the title carries no hint.
QString MainConsoleWindow::_build_window_title(const QString& save_hint) {
    const std::optional<i18n::LocalizedText> hint =
        save_hint.isEmpty() ? std::nullopt : std::optional<i18n::LocalizedText>(i18n::tr(save_hint));
    return build_window_title(_get_script_title(), hint).content();
}

void MainConsoleWindow::_refresh_window_title(const QString& save_hint) {
    // The joined text re-renders the hint after a language switch.
    const std::optional<i18n::LocalizedText> hint =
        save_hint.isEmpty() ? std::nullopt : std::optional<i18n::LocalizedText>(i18n::tr(save_hint));
    set_console_window_title(this, build_window_title(_get_script_title(), hint));
}

// Puts the status text in the label and the matching hint in the title. STATUS_SAVED gives
// "已自动保存", while a status outside the table passes an empty string and so removes an earlier hint.
void MainConsoleWindow::_on_autosave_status_changed(const QString& status) {
    try {
        if (autosave_status_label) ui::set_text(autosave_status_label.data(), status);
        const QString* hint = hint_for_status(status);
        _refresh_window_title(hint ? *hint : QString());
    } catch (const std::exception& error) {
        qCDebug(lcMainConsole).noquote() << QString::fromUtf8("更新 autosave 状态标签失败: ") + QString::fromUtf8(error.what());
    }
}

void MainConsoleWindow::_on_autosave_failed(const QString& detail) {
    // Logged before the label is touched: the detail goes to the log alone, and the label shows a
    // fixed text.
    qCWarning(lcMainConsole).noquote() << QString::fromUtf8("自动保存失败: ") + detail;
    try {
        if (autosave_status_label) {
            ui::themed(autosave_status_label.data(),
                       QStringLiteral("QLabel { color: $danger; font-size: 11px; padding: 0 8px; font-weight: bold; }"));
            ui::set_text(autosave_status_label.data(), i18n::tr("自动保存失败"));
        }
    } catch (...) {
        // The label is cosmetic.
    }
}

}  // namespace tarvo::views
