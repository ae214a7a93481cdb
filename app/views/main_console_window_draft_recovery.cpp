// Offering, at start, the autosave drafts of scripts that were never saved
// (or saved only to an older file), and restoring the chosen one as a new,
// unsaved script. Best effort: nothing here raises to the caller.
#include <QDir>
#include <QFileInfo>
#include <memory>
#include <optional>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/draft_discovery.h"
#include "app/core/autosave/orphan_recovery_dialog.h"
#include "app/data/script_data.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Paths compare as file-system paths: "a//b/./c" names the same file as "a/b/c".
QString normalized_path(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); }

// For log lines only: the quotes keep an empty id distinguishable from a missing one.
QString quoted(const std::optional<QString>& id) {
    return id ? QStringLiteral("'%1'").arg(*id) : QStringLiteral("None");
}
}  // namespace

// Each pass offers the drafts that have not failed yet and tries the chosen one. The loop ends
// when the user chooses nothing, a scan throws or a draft passes the checks; a draft that fails
// them joins failed_paths and the user is asked again.
void MainConsoleWindow::_check_orphan_drafts_on_startup() {
    QStringList failed_paths;
    for (;;) {
        std::optional<core::autosave::OrphanDraftEntry> selection;
        try {
            selection = core::autosave::prompt_orphan_draft_recovery_entry(this, failed_paths);
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("孤儿草稿扫描失败: ") + QString::fromUtf8(error.what());
            return;
        }
        // No choice on the first pass is an ordinary outcome and stays silent. After a failed
        // attempt the user is still owed an explanation.
        if (!selection) {
            if (!failed_paths.isEmpty())
                show_error(tr("草稿恢复失败：草稿无法读取或已不再符合恢复条件"));
            return;
        }
        const QString draft_path = selection->draft_path;
        // An entry without an id sets no expectation, so the identity test below lets whatever id
        // the file holds go on to the second scan.
        const std::optional<QString> expected_id =
            selection->doc_id.isEmpty() ? std::nullopt : std::optional<QString>(selection->doc_id);
        if (draft_path.isEmpty()) return;

        data::ScriptData* candidate = nullptr;
        bool loaded = false;
        try {
            // The window is the parent and so owns the candidate on every early return. The
            // pointer is assigned before loading, so a throw from the load still leaves it
            // available for clean-up at the end of the pass.
            candidate = new data::ScriptData(this);
            loaded = candidate->load_from_file(draft_path);
        } catch (const std::exception& error) {
            qCCritical(lcMainConsole).noquote() << QStringLiteral("孤儿草稿读取失败") << QString::fromUtf8(error.what());
            loaded = false;
        }
        std::optional<QString> loaded_id;
        if (candidate && candidate->document()) loaded_id = candidate->document()->doc_uuid;

        bool confirmed = false;
        if (loaded && (!expected_id || expected_id == loaded_id)) {
            try {
                // The drafts are scanned again because the files may have changed while the dialog
                // was open. Both the id and the path must match, so a draft without a loaded id is
                // never confirmed. A throwing scan leaves confirmed false and counts as a failure.
                for (const auto& entry : core::autosave::find_orphan_drafts(failed_paths)) {
                    if (loaded_id && entry.doc_id == *loaded_id &&
                        normalized_path(entry.draft_path) == normalized_path(draft_path)) {
                        confirmed = true;
                        break;
                    }
                }
                if (!confirmed)
                    qCWarning(lcMainConsole).noquote()
                        << QStringLiteral("选中的孤儿草稿已不再符合恢复条件：%1").arg(draft_path);
            } catch (const std::exception& error) {
                qCCritical(lcMainConsole).noquote()
                    << QStringLiteral("孤儿草稿恢复资格复核失败") << QString::fromUtf8(error.what());
            }
        }
        if (confirmed) {
            try {
                // Drops the draft's path before the script is taken over, so the restored script
                // has no file and does not pass the draft off as its own.
                candidate->set_filepath(QString());
                if (!_on_script_loaded(candidate)) return;
                // Comes after the take-over, so the mark applies to the restored script, whose
                // content is not yet in a file of its own.
                if (autosave_manager) autosave_manager->mark_dirty(QStringLiteral("orphan_draft_restore"));
                update_status(tr("已从自动保存草稿恢复（尚未保存到文件）"));
            } catch (const std::exception& error) {
                qCCritical(lcMainConsole).noquote() << QStringLiteral("孤儿草稿恢复失败") << QString::fromUtf8(error.what());
                show_error(tr("草稿恢复失败：{v0}").replace(QStringLiteral("{v0}"), QString::fromUtf8(error.what())));
            }
            // Once a draft is confirmed there is no further round, even if taking it over threw;
            // that error has already been shown.
            return;
        }
        if (loaded && expected_id != loaded_id)
            qCWarning(lcMainConsole).noquote() << QStringLiteral("拒绝身份不匹配的孤儿草稿 %1：预期 %2，实际 %3")
                                                      .arg(draft_path, quoted(expected_id), quoted(loaded_id));
        // Without this entry the next pass would offer the same draft again.
        failed_paths.append(draft_path);
        // The rejected candidate would otherwise stay alive as a child of the window until that
        // closes. Deletion waits for the event loop.
        if (candidate) candidate->deleteLater();
        update_status(tr("选中的草稿无法恢复，正在查找其他可恢复草稿"));
    }
}

}  // namespace tarvo::views
