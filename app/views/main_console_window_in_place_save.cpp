// Saving the open script in place: external-change conflicts resolved by
// the operator, and writes that outlast the bounded wait. A late result may
// clear the unsaved state only while no newer edit happened and the same
// document is still open.
#include <QMessageBox>
#include <QPushButton>
#include <cstdint>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_records.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

using core::autosave::SaveIntent;
using core::autosave::SaveResult;
using core::autosave::SaveWritePendingError;

namespace {
// Saves the open script to its own path and reports true only for a write confirmed while the
// caller waits. An outside change goes to _resolve_save_conflict, where the operator chooses
// between overwriting, a copy and cancelling. A write still running is reported as not saved; its
// intent is stored as JSON under the job id, and _on_pending_save_settled later takes it out to
// decide whether the document counts as saved. The edit generation read before each write is what
// ties a result to the content that was written.
utils::Json intent_to_json(const SaveIntent& intent) {
    const auto text = [](const std::optional<QString>& value) -> utils::Json {
        return value ? utils::Json(value->toStdString()) : utils::Json(nullptr);
    };
    return utils::Json{{"generation", intent.generation},
                       {"doc_uuid", text(intent.doc_uuid)},
                       {"online_script_id", text(intent.online_script_id)},
                       {"doc_hash", text(intent.doc_hash)},
                       {"title", text(intent.title)},
                       {"affects_current_document", intent.affects_current_document}};
}

// Reads back what intent_to_json stored: an absent text was written as null, and null comes back
// as no value here, not as an empty string.
std::optional<QString> json_text(const utils::Json& record, const char* key) {
    if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
    return QString::fromStdString(record[key].get<std::string>());
}

std::int64_t edit_generation(const core::autosave::AutosaveManager* manager) {
    return manager ? manager->current_generation() : 0;
}

QString in_progress_text(const QString& target) {
    return i18n::tr("保存仍在进行中，结果稍后生效：{v0}", {{"v0", target}});
}
}  // namespace


// A write confirmed within the wait: its identity becomes the autosave
// baseline, and the document counts as saved unless an edit arrived while
// the wait's event loop ran.
void MainConsoleWindow::_commit_manual_save_to_autosave(std::int64_t generation) {
    if (!autosave_manager || !script_data || !script_data->last_save_result()) return;
    const SaveResult& result = *script_data->last_save_result();
    // For example, a save begun at generation 7 is a full manual save if the generation is still
    // 7. If typing has raised it to 8, only the write is recorded, and the newer edit remains
    // unsaved.
    if (autosave_manager->current_generation() == generation) {
        autosave_manager->on_manual_save_committed(result);
    } else {
        autosave_manager->record_committed_external_write(result);
    }
}

bool MainConsoleWindow::_save_current_script_with_conflict_handling() {
    // Must be read before the write starts; read afterwards, it would include edits made during
    // the wait and let them pass as saved.
    const std::int64_t generation = edit_generation(autosave_manager);
    data::ScriptData::SaveOptions options;
    options.save_generation = generation;
    bool saved = false;
    try {
        // With false, an outside change to the file comes back as a conflict in the result; the
        // operator's overwrite answer repeats this call with true.
        saved = script_data->save_to_file(std::nullopt, false, options);
    } catch (const SaveWritePendingError& pending) {
        // Not a failure: the intent is remembered so that the settled result can finish the work,
        // but the caller must not yet treat the script as saved.
        _note_pending_save(pending);
        update_status(in_progress_text(pending.target_path));
        return false;
    }
    if (saved) {
        _commit_manual_save_to_autosave(generation);
        return true;
    }
    const std::optional<SaveResult>& result = script_data->last_save_result();
    if (!result) return false;
    if (result->conflict.value_or(QString()) == core::autosave::CONFLICT_EXTERNAL_MODIFIED) {
        // The message needs a path to show, so the script's own path stands in when the result
        // names none.
        const QString target = result->target_path.isEmpty() ? script_data->filepath() : result->target_path;
        return _resolve_save_conflict(target);
    }
    return false;
}

// Returns true only when an overwrite was confirmed within the wait. Cancelling, choosing a copy,
// a failure and a write still running all return false.
bool MainConsoleWindow::_resolve_save_conflict(const QString& target_path) {
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(i18n::tr("保存冲突"));
    box.setText(i18n::tr("目标文件已被其他程序修改："));
    box.setInformativeText(
        i18n::tr("{v0}\n\n覆盖：以当前内容替换磁盘文件（外部改动将丢失）\n另存为副本：当前内容保存到新文件，磁盘文件保持不变\n取消：暂不保存",
                 {{"v0", target_path}}));
    QPushButton* overwrite = box.addButton(i18n::tr("覆盖"), QMessageBox::DestructiveRole);
    QPushButton* copy = box.addButton(i18n::tr("另存为副本"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();

    if (clicked == overwrite) {
        // Read again after the box closes, because exec runs an event loop in which the document
        // may have changed since the first attempt.
        const std::int64_t generation = edit_generation(autosave_manager);
        data::ScriptData::SaveOptions options;
        options.save_generation = generation;
        try {
            if (script_data->save_to_file(std::nullopt, true, options)) {
                _commit_manual_save_to_autosave(generation);
                update_status(i18n::tr("已覆盖保存外部修改的文件"));
                return true;
            }
            show_error(i18n::tr("覆盖保存失败"));
            return false;
        } catch (const SaveWritePendingError& pending) {
            _note_pending_save(pending);
            update_status(in_progress_text(pending.target_path));
            return false;
        } catch (const std::exception& error) {
            show_error(i18n::tr("覆盖保存失败：{v0}", {{"v0", QString::fromUtf8(error.what())}}));
            return false;
        }
    }
    if (clicked == copy) {
        // The save-as writes the copy; the file on disk keeps its outside changes.
        if (const Command save_as = command(QStringLiteral("save_script"))) save_as(false);
        // Even if the copy is written, the file at the original path was not saved, so the caller
        // gets false.
        return false;
    }
    return false;
}

void MainConsoleWindow::_note_pending_save(const SaveWritePendingError& pending) {
    // A refusal because another write to the path is in flight has no job.
    if (pending.job_id.isEmpty() || !pending.intent) return;
    // Keyed by job id, since the result arrives later with that id and several writes may be
    // waiting at once.
    _pending_save_generations.insert(pending.job_id, intent_to_json(*pending.intent));
}

void MainConsoleWindow::_on_pending_save_settled(const SaveResult& result) {
    const QString job_id = result.job_id;
    // Both records are taken out before the outcome is looked at, so a failed job leaves nothing
    // behind and a second report for the same job finds no record to act on.
    const std::optional<utils::Json> intent =
        _pending_save_generations.contains(job_id) ? std::optional(_pending_save_generations.take(job_id))
                                                   : std::nullopt;
    const std::optional<utils::Json> save_as_switch =
        _pending_save_as_switches.contains(job_id) ? std::optional(_pending_save_as_switches.take(job_id))
                                                   : std::nullopt;
    const QString target = result.target_path;

    if (!result.ok) {
        const QString error = result.error.value_or(QString());
        update_status(i18n::tr("保存最终失败：{v0}", {{"v0", error.isEmpty() ? target : error}}));
        return;
    }
    try {
        // The unsaved state may change only for a verified commit whose intent concerned the open
        // document; a missing flag reads as false.
        if (intent && intent->value("affects_current_document", false) && result.commit_verified &&
            autosave_manager) {
            const std::int64_t generation = intent->value("generation", std::int64_t{-1});
            const models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
            const std::optional<QString> current_uuid = document ? document->doc_uuid : std::nullopt;
            // Generation and document must both match. With a save from generation 7, an edit that
            // made it 8 blocks the update, and so does another document that happens to be at 7. A
            // document without a uuid never matches, even if the record lacks one too.
            if (autosave_manager->current_generation() == generation && current_uuid &&
                current_uuid == json_text(*intent, "doc_uuid")) {
                autosave_manager->on_manual_save_committed(result);
            }
        }
    } catch (const std::exception& error) {
        // Logged only, so that the completion message and a waiting save-as switch below still
        // take place.
        qCWarning(lcMainConsole).noquote() << QStringLiteral("pending 保存 dirty 收敛失败: ") + QString::fromUtf8(error.what());
    }
    update_status(i18n::tr("保存已完成：{v0}", {{"v0", target}}));
    // A save-as whose write outlived its wait switches now, under the same
    // checks as right after the write.
    if (save_as_switch && result.commit_verified) {
        const auto source = reinterpret_cast<data::ScriptData*>(
            static_cast<std::uintptr_t>(save_as_switch->value("source", std::uint64_t{0})));
        const QString path = QString::fromStdString(save_as_switch->value("target_path", std::string()));
        _record_recent_subtitle(path);
        _load_saved_subtitle(path, source, save_as_switch->value("generation", 0));
    }
}

}  // namespace tarvo::views
