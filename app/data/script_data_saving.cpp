// Formal save, the shared document writer, the commit check and the
// settling of late results.
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <filesystem>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_data_support.h"
#include "app/models/script_contract.h"
#include "app/persistence/script_file_format.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"

namespace tarvo::data {

using namespace script_data_detail;
using core::autosave::get_save_coordinator;
using core::autosave::new_job_id;
using core::autosave::RawWriteJob;
using core::autosave::SaveIntent;
using core::autosave::SaveWritePendingError;

namespace {

// The hash and title are copied as they stand at the call, so the hash has to be refreshed first.
// Finalising reads this copy from the result, not from the document, so a late success is recorded
// with the values its job was made from.
SaveIntent intent_for(const models::SubtitleDocument& document, std::int64_t generation, bool current) {
    SaveIntent intent;
    intent.generation = generation;
    intent.doc_uuid = document.doc_uuid;
    intent.online_script_id = document.online_script_id;
    intent.doc_hash = document.doc_hash;
    intent.title = title_of(document);
    intent.affects_current_document = current;
    return intent;
}

// Only one write per path may be queued or running; nothing is submitted.
void refuse_if_pending(const core::autosave::SaveCoordinator& coordinator, const QString& target,
                       const QString& reason, const SaveIntent& intent, const char* warning) {
    if (!coordinator.is_path_pending(target)) return;
    qCWarning(lcScriptData).noquote() << QString::fromUtf8(warning) + target;
    // No job_id is set here, unlike after a timeout: the write in the way belongs to another job,
    // so this caller has none of its own to follow.
    SaveWritePendingError::Options pending;
    pending.reason = reason;
    pending.intent = intent;
    throw SaveWritePendingError(target, tr_text("目标路径已有写入仍在进行，请等待其完成: {v0}", target), pending);
}

}  // namespace

// Covers the cues alone, so a new updated_at or title does not change the hash. A failure to
// compute it is logged and does not stop the save.
QString ScriptData::_calculate_doc_hash() {
    try {
        return models::script_hash(*_cues);
    } catch (const std::exception& e) {
        qCWarning(lcScriptData).noquote() << "计算文档哈希失败: " + QString::fromUtf8(e.what());
        return QString();
    }
}

// Returns true once the commit check has passed and the success is recorded, and false for
// ordinary failures, which are logged. A missing path throws before the try block, and a write
// that is still pending throws SaveWritePendingError. That exception must not be read as a
// failure, since the file may yet be written.
bool ScriptData::save_to_file(const std::optional<QString>& filepath, bool force_save, const SaveOptions& options) {
    // An empty path counts as no path, so both fall back to the current file.
    const QString target = filepath && !filepath->isEmpty() ? *filepath : _filepath;
    if (target.isEmpty()) throw std::invalid_argument(tr_text("没有指定保存路径").toStdString());
    if (!_document) {
        qCCritical(lcScriptData, "document不存在，无法保存");
        return false;
    }
    qCDebug(lcScriptData).noquote() << "保存路径: " + target;
    qCDebug(lcScriptData).noquote() << "Doc UUID: " + _document->doc_uuid.value_or(QString());
    qCDebug(lcScriptData).noquote() << "Doc Hash (保存前): " + _document->doc_hash.value_or(QString());

    try {
        // Normalising comes first so that the hash and the payload are both built from the same,
        // settled cue structure.
        normalize_cue_structure();
        _document->cues = _cues;
        _document->meta.updated_at = utils::now_iso_local();
        EnhancedScriptLoader loader;
        _document->doc_hash = _calculate_doc_hash();
        // Thrown inside the try block, so the handler at the end turns the refusal into a logged
        // false before any job is submitted.
        if (persistence::is_legacy_json_path(target))
            throw ScriptFormatError(QStringLiteral(
                "正式剧本必须以 .qivs 保存；旧版 .json 仅支持单向导入，不能被正常保存链路写回（调试导出需显式允许）"));
        const Json payload = loader.serialize_to_dict(*_document);

        const bool is_current = !_filepath.isEmpty() && same_file(target, _filepath);
        std::optional<FileIdentityHint> expected;
        // A forced save carries no expectation. Otherwise a save onto the current file expects the
        // identity recorded by the last save or load of it; for another path that identity would
        // describe the wrong file, so a fixed hint is used.
        if (!force_save) expected = is_current ? _last_file_identity : std::optional(FileIdentityHint{false});

        // Without a uuid the history is filed under the file name less its last suffix:
        // "ep.01.qivs" gives "ep.01".
        const QString backup_id = _document->doc_uuid && !_document->doc_uuid->isEmpty()
                                      ? *_document->doc_uuid
                                      : QFileInfo(target).completeBaseName();
        const QString backup_path = persistence::build_script_history_path(backup_id, target);
        auto* coordinator = get_save_coordinator();
        // True even when saving under a new path, because a success makes the target the
        // controller's current file.
        const SaveIntent intent = intent_for(*_document, options.save_generation, true);

        refuse_if_pending(*coordinator, target, QStringLiteral("manual_save"), intent,
                          "目标路径已有写入仍在进行，拒绝并发保存: ");

        RawWriteJob job;
        job.job_id = new_job_id();
        job.target_path = target;
        job.payload = payload;
        job.reason = QStringLiteral("manual_save");
        job.expected_file = expected;
        job.force_overwrite = force_save;
        job.backup_path = backup_path;
        job.intent = intent;

        const SaveResult result = coordinator->run_write_sync(job, options.write_timeout_ms);
        _last_save_result = result;

        // A timeout is not a failure. The job may still finish, so a continuation takes over the
        // steps that would have followed, and the exception hands the caller the job id.
        if (result.timed_out) {
            // A settler given by the caller replaces the default entirely: a late success is then
            // neither verified nor finalised unless that settler sees to it.
            ResultCallback settler = options.pending_settler;
            if (!settler) {
                // The late result may arrive after this controller is gone. The QPointer then
                // reads null and the result is dropped.
                QPointer<ScriptData> self(this);
                settler = [self, target](const SaveResult& late) {
                    if (self) self->_settle_pending_formal_save(late, target);
                };
            }
            coordinator->register_continuation(job.job_id, settler);
            SaveWritePendingError::Options pending;
            pending.job_id = job.job_id;
            pending.reason = job.reason;
            pending.intent = intent;
            throw SaveWritePendingError(target, std::nullopt, pending);
        }
        if (!result.ok) {
            // A conflict and other write errors both end in false. The caller can tell them apart
            // by the conflict field of _last_save_result.
            if (result.conflict == core::autosave::CONFLICT_EXTERNAL_MODIFIED) {
                qCWarning(lcScriptData).noquote() << "保存中止，目标文件已被外部修改: " + target;
                return false;
            }
            throw WriteFailedError(tr_text("保存写入失败: {v0}", error_or_unknown(result)));
        }

        // The file can change between the write and this point, so the worker's ok is not final.
        // Path, draft and manifest are touched only after the check holds.
        const auto [checked, cleanup] = _verify_formal_save_commit(result);
        _last_save_result = checked;
        if (!checked.ok) return false;
        _finalize_formal_save_success(checked, target, cleanup);
        qCInfo(lcScriptData, "剧本保存成功");
        qCDebug(lcScriptData).noquote() << "Doc Hash (保存后): " + _document->doc_hash.value_or(QString());
        return true;
    } catch (const SaveWritePendingError&) {
        // Kept ahead of the general handler so that a write still in flight is not reported as a
        // plain failure.
        throw;
    } catch (const std::exception& e) {
        qCCritical(lcScriptData).noquote() << "保存剧本时出错: " + QString::fromUtf8(e.what());
        return false;
    }
}

// Writes a document without making its path the current file: _filepath, the remembered identity,
// drafts and the manifest stay as they are, though _last_save_result is overwritten. Ordinary
// write failures come back in the result, while a pending write throws.
SaveResult ScriptData::_write_document_payload(models::SubtitleDocument& document, const QString& target_path,
                                               const WriteOptions& options) {
    EnhancedScriptLoader loader;
    const Json payload = loader.serialize_to_dict(document);
    const SaveIntent intent = intent_for(document, options.save_generation, false);
    auto* coordinator = get_save_coordinator();
    refuse_if_pending(*coordinator, target_path, options.reason, intent, "目标路径已有写入仍在进行，拒绝并发写入: ");
    RawWriteJob job;
    job.job_id = new_job_id();
    job.target_path = target_path;
    job.payload = payload;
    job.reason = options.reason;
    job.shadow_extra = options.shadow_extra;
    job.expected_file = FileIdentityHint{false};
    job.intent = intent;

    SaveResult result = coordinator->run_write_sync(job, options.write_timeout_ms);
    _last_save_result = result;
    if (result.timed_out) {
        // Without a callback no continuation is registered here, so the late outcome of this write
        // does not reach _last_save_result.
        if (options.on_pending_result) {
            QPointer<ScriptData> self(this);
            ResultCallback on_pending = options.on_pending_result;
            coordinator->register_continuation(job.job_id, [self, on_pending](const SaveResult& late) {
                // Once the controller is gone the caller's callback is not run either. Otherwise
                // the late result passes the same commit check as a timely one before it is
                // reported.
                if (!self) return;
                SaveResult settled = late;
                if (settled.ok) settled = self->_verify_formal_save_commit(settled).first;
                self->_last_save_result = settled;
                on_pending(settled);
            });
        }
        SaveWritePendingError::Options pending;
        pending.job_id = job.job_id;
        pending.reason = options.reason;
        pending.intent = intent;
        throw SaveWritePendingError(target_path, std::nullopt, pending);
    }
    if (result.ok) {
        // The draft flag is dropped because nothing is finalised on this path.
        result = _verify_formal_save_commit(result).first;
        _last_save_result = result;
    }
    return result;
}

// ---- commit guard and late results ----

void ScriptData::add_pending_save_listener(const QString& key, ResultCallback callback) {
    // The first callback under a key stays; a later one with the same key is ignored, not swapped
    // in.
    for (const auto& entry : _pending_save_listeners)
        if (entry.first == key) return;
    _pending_save_listeners.emplace_back(key, std::move(callback));
}

void ScriptData::_notify_pending_save_settled(const SaveResult& result) {
    // Iterating over a copy lets a listener register another without invalidating the loop; the
    // new one is first called at the next settlement. An exception from one listener does not keep
    // the rest from being called.
    const auto listeners = _pending_save_listeners;
    for (const auto& [key, listener] : listeners) {
        try {
            if (listener) listener(result);
        } catch (const std::exception& e) {
            qCWarning(lcScriptData).noquote() << "pending 保存结果监听器执行失败: " + QString::fromUtf8(e.what());
        }
    }
}

void ScriptData::set_save_commit_guard(CommitGuard callback) { _save_commit_guard = std::move(callback); }

// Returns the judged result and whether the draft may be cleaned up. A guard that is set decides
// alone, and its pair is passed on unchanged; if it throws, the built-in identity comparison
// decides instead.
std::pair<SaveResult, bool> ScriptData::_verify_formal_save_commit(const SaveResult& result) {
    if (!result.ok) return {result, false};
    if (_save_commit_guard) {
        try {
            return _save_commit_guard(result);
        } catch (const std::exception& e) {
            qCWarning(lcScriptData).noquote() << "保存最终提交守卫失败: " + QString::fromUtf8(e.what());
        }
    }
    const FileIdentityHint now = FileIdentityHint::capture(result.target_path);
    // A result without a recorded identity cannot be confirmed, so it is refused in the same way
    // as a changed file.
    if (!result.written_file || !result.written_file->matches(now)) {
        SaveResult refused = result;
        refused.ok = false;
        refused.conflict = core::autosave::CONFLICT_EXTERNAL_MODIFIED;
        refused.error = QStringLiteral("目标文件在保存提交确认前被外部修改");
        return {refused, false};
    }
    SaveResult verified = result;
    verified.commit_verified = true;
    return {verified, true};
}

void ScriptData::_finalize_formal_save_success(const SaveResult& write_result, const QString& target_path,
                                               bool cleanup_draft) {
    // The next unforced save expects this identity. Were it not refreshed, the controller's own
    // write would look like an outside change.
    _last_file_identity = write_result.written_file ? *write_result.written_file
                                                    : FileIdentityHint::capture(target_path);
    const std::optional<SaveIntent> intent = write_result.intent;
    _filepath = target_path;
    // The uuid comes from the intent because the controller may hold another document by the time
    // a late result settles.
    if (cleanup_draft) _cleanup_draft_after_formal_save(target_path, intent ? intent->doc_uuid : std::nullopt);
    if (intent && intent->doc_uuid && !intent->doc_uuid->isEmpty()) {
        const auto [size, mtime] = _observed_from_save_result(write_result);
        try {
            persistence::ScriptRecordValues values;
            values.title = intent->title;
            values.doc_hash = intent->doc_hash;
            values.online_script_id = intent->online_script_id;
            values.content_signature = write_result.content_signature;
            values.observed_size = size;
            values.observed_mtime_ns = mtime;
            persistence::record_manual_save(*intent->doc_uuid, target_path, values);
        } catch (const std::exception& e) {
            // The script file is already in place, so a manifest error is logged and the save
            // still counts as a success.
            qCWarning(lcScriptData).noquote() << "手动保存后更新 manifest 失败: " + QString::fromUtf8(e.what());
        }
    }
}

// The late counterpart of the last steps of save_to_file. A refusal is returned rather than
// thrown, so that the listeners can be told of it.
SaveResult ScriptData::_commit_late_success(const SaveResult& result, const QString& target_path) {
    const auto [checked, cleanup] = _verify_formal_save_commit(result);
    _last_save_result = checked;
    if (checked.ok) _finalize_formal_save_success(checked, target_path, cleanup);
    return checked;
}

void ScriptData::_settle_pending_formal_save(const SaveResult& result, const QString& target_path) {
    SaveResult held = result;
    _last_save_result = held;
    if (held.ok) {
        try {
            held = _commit_late_success(held, target_path);
            if (held.ok) {
                qCInfo(lcScriptData).noquote() << "pending 保存晚成功已收敛: " + target_path;
            }
        } catch (const std::exception& e) {
            qCCritical(lcScriptData).noquote() << "pending 保存晚成功后处理失败: " + QString::fromUtf8(e.what());
        }
    }
    // Tested again instead of using an else branch, because the commit check may have turned an ok
    // result into a refusal.
    if (!held.ok)
        qCWarning(lcScriptData).noquote() << "pending 保存最终失败: " + target_path + ": " + error_or_unknown(held);
    _notify_pending_save_settled(held);
}

void ScriptData::_cleanup_draft_after_formal_save(const QString& target_path, const std::optional<QString>& doc_uuid) {
    QString doc_id = doc_uuid.value_or(QString());
    // Falls back to the open document when the intent named none; with no id there is no draft
    // path to look for.
    if (doc_id.isEmpty() && _document) doc_id = _document->doc_uuid.value_or(QString());
    if (doc_id.isEmpty()) return;
    QStringList candidates{persistence::get_script_draft_path(doc_id)};
    if (auto legacy = persistence::get_legacy_script_draft_path(doc_id)) candidates << *legacy;
    const QString target = resolved_path(target_path).value_or(expanded_absolute(target_path));
    for (const QString& draft : candidates) {
        try {
            if (!QFileInfo::exists(draft)) continue;
            // A script saved onto its own draft path must not be deleted right after the write.
            // Both sides are resolved so that a link or another spelling does not hide the match.
            if (resolved_path(draft).value_or(expanded_absolute(draft)) == target) continue;
            std::filesystem::remove(draft.toStdString());
            qCInfo(lcScriptData).noquote() << "已清理旧草稿: " + draft;
        } catch (const std::exception& e) {
            qCInfo(lcScriptData).noquote() << "清理旧草稿失败: " + QString::fromUtf8(e.what());
        }
    }
}

}  // namespace tarvo::data
