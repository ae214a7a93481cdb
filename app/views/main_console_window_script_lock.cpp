// The advisory lock on the open script's file and the guard that confirms
// every completed save of the open-script controller before it is adopted.
#include <QLoggingCategory>
#include <QPointer>
#include <stdexcept>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_records.h"
#include "app/core/autosave/save_worker.h"
#include "app/data/script_data.h"
#include "app/utils/file_lock.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"

namespace tarvo::views {

namespace autosave = core::autosave;

namespace {

// Intents of late writes are noted as JSON; only what the guard compares.
std::optional<autosave::SaveIntent> intent_from_json(const utils::Json& json) {
    // Only a value that is not an object gives nullopt. A field that is absent or has another type
    // keeps the default of SaveIntent, so a partly readable note still gives an intent.
    if (!json.is_object()) return std::nullopt;
    autosave::SaveIntent intent;
    if (auto it = json.find("generation"); it != json.end() && it->is_number_integer())
        intent.generation = it->get<std::int64_t>();
    if (auto it = json.find("doc_uuid"); it != json.end() && it->is_string())
        intent.doc_uuid = QString::fromStdString(it->get<std::string>());
    if (auto it = json.find("affects_current_document"); it != json.end() && it->is_boolean())
        intent.affects_current_document = it->get<bool>();
    return intent;
}

// Works on a copy, so the job's details are kept and only the outcome changes: the save counts as
// failed because of an outside modification.
autosave::SaveResult refused(const autosave::SaveResult& result, const QString& error) {
    autosave::SaveResult copy = result;
    copy.ok = false;
    copy.conflict = QStringLiteral("external_modified");
    copy.error = error;
    return copy;
}

}  // namespace

// An empty path means that no file is open and releases the lock. A failed lock is only logged:
// the script stays usable, but without the protection.
void MainConsoleWindow::_update_script_file_lock(const QString& filepath) {
    if (!_script_file_lock) return;
    if (filepath.isEmpty()) {
        _script_file_lock->release();
        return;
    }
    if (!_script_file_lock->acquire(filepath)) {
        qCWarning(lcMainConsole).noquote()
            << QString::fromUtf8("无法锁定剧本文件（可能已被其它程序占用，文件保护不生效）：%1").arg(filepath);
    }
}

// Without an autosave manager the generation is 0.
int MainConsoleWindow::_current_save_generation() {
    if (!autosave_manager) return 0;
    return static_cast<int>(autosave_manager->current_generation());
}

// False means only that locking was tried and failed. Having nothing to lock and waiting for a
// pending write both return true. If the question about pending writes throws, the lock is tried
// anyway.
bool MainConsoleWindow::_reacquire_current_file_lock_unless_pending() {
    const QString path = script_data ? script_data->filepath() : QString();
    if (path.isEmpty() || !_script_file_lock) return true;
    try {
        // Locking before a pending write completes would make its atomic
        // replace fail; the guard locks again when that result is confirmed.
        if (autosave::SaveCoordinator* coordinator = autosave::get_save_coordinator();
            coordinator && coordinator->is_path_pending(path))
            return true;
    } catch (...) {
        // Counts as not pending.
    }
    return _script_file_lock->acquire(path);
}

// Installs the check that a completed save has to pass: lock, file identity, then commit. It
// returns the confirmed or refused result, with a flag that is true only when cleanup may follow.
void MainConsoleWindow::_configure_script_save_commit_guard(data::ScriptData* target) {
    if (!target) return;
    // The guard can outlive the window, so it holds a pointer that becomes null with it and throws
    // in that case. The controller is kept only as an address to compare and is never read
    // through.
    QPointer<MainConsoleWindow> window(this);
    const data::ScriptData* own = target;
    target->set_save_commit_guard([window, own](const autosave::SaveResult& result) -> std::pair<autosave::SaveResult, bool> {
        if (!window) throw std::runtime_error("console window is gone");
        MainConsoleWindow& w = *window;
        std::optional<autosave::SaveIntent> intent;
        // A write that finished late has its intent noted under its job id, and that note takes
        // precedence; otherwise the intent comes with the result.
        if (auto it = w._pending_save_generations.find(result.job_id); it != w._pending_save_generations.end())
            intent = intent_from_json(it.value());
        else
            intent = result.intent;

        data::ScriptData* current = w.script_data.get();
        const QString current_path = current ? current->filepath() : QString();
        const bool same_path = same_script_file(current_path, result.target_path);
        const models::SubtitleDocument* document = current ? current->document() : nullptr;
        const std::optional<QString> current_uuid = document ? document->doc_uuid : std::nullopt;
        // The path alone is not enough: the console may have loaded another document since the
        // save began. The controller and the document's uuid have to match as well.
        const bool same_document = current == own && intent && current_uuid == intent->doc_uuid;

        // The lock is taken before the file is examined, so that the file is already held while it
        // is compared. A save to some other path is checked without touching the lock.
        if (same_path && w._script_file_lock && !w._script_file_lock->acquire(result.target_path))
            return {refused(result, QString::fromUtf8("保存完成后无法重新取得文件锁")), false};
        const autosave::FileIdentityHint now = autosave::FileIdentityHint::capture(result.target_path);
        // Also refuses a result that has no record of the written file, as there is nothing to
        // compare the present one with.
        if (!result.written_file || !result.written_file->matches(now))
            return {refused(result, QString::fromUtf8("目标文件在保存提交确认前被外部修改")), false};

        autosave::SaveResult verified = result;
        verified.commit_verified = true;
        // Only a save of the script that is still open is recorded in the autosave manager; others
        // are verified and go no further.
        if (same_path && same_document && w.autosave_manager) w.autosave_manager->record_committed_external_write(verified);
        // Cleanup also needs the generation to be unchanged. A save begun at generation 7 and
        // confirmed at 8 is still verified, but the flag is false.
        const bool cleanup = same_path && same_document && intent && intent->affects_current_document &&
                             w._current_save_generation() == intent->generation;
        return {verified, cleanup};
    });
}

}  // namespace tarvo::views
