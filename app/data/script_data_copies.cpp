// Writing the open script elsewhere (as the same script or as a new one)
// and giving it a new identity in place.
#include <QPointer>
#include <functional>
#include <memory>

#include "app/core/autosave/save_worker.h"
#include "app/data/script_data.h"
#include "app/data/script_data_support.h"
#include "app/models/script_contract.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"

namespace tarvo::data {

using namespace script_data_detail;
using core::autosave::SaveWritePendingError;

namespace {

// Builds a new list holding a new Cue for each entry, so that later edits to the open script's
// cues do not reach the copy, and the other way round. Sharing the pointers would let a write that
// finishes late be registered with cues it never wrote. Entries must not be null, since each one
// is dereferenced.
models::CueListPtr copy_cues(const models::CueList& cues) {
    auto out = std::make_shared<models::CueList>();
    out->reserve(cues.size());
    for (const auto& cue : cues) out->push_back(std::make_shared<models::Cue>(*cue));
    return out;
}

// Refuses the working file itself; a path that cannot be resolved skips the check.
void refuse_working_file(const QString& target, const QString& working, const char* message) {
    // A script without a working path has no file of its own that the target could hit.
    if (working.isEmpty()) return;
    const auto a = resolved_path(target);
    const auto b = resolved_path(working);
    // Compares the resolved forms, so two spellings of one path count as the same file. Callers
    // see this as std::invalid_argument, not as a false result.
    if (a && b && *a == *b) throw std::invalid_argument(tr_text(message).toStdString());
}

}  // namespace

// ---- the same script at another place ----

void ScriptData::_register_same_script_alias(const models::SubtitleDocument& document_copy,
                                             const QString& target_path, const SaveResult& write_result) {
    // The file is already written when this runs, so a failure here is logged and swallowed.
    // Letting it out would make _save_copy report a finished write as failed.
    try {
        // Size and time come from the result of the write, which ties them to the signature taken
        // from the same result below.
        const auto [size, mtime] = _observed_from_save_result(write_result);
        persistence::CatalogEventOptions event;
        event.db_path = persistence::get_catalog_db_path();
        event.file_path = target_path;
        event.title = title_of(document_copy);
        event.doc_hash = document_copy.doc_hash;
        event.online_script_id = document_copy.online_script_id;
        event.content_signature = write_result.content_signature;
        event.observed_size = size;
        event.observed_mtime_ns = mtime;
        // The copy keeps the doc_uuid of the open script, so the event adds a second path to the
        // same script. A document without a uuid is submitted with an empty string.
        persistence::submit_catalog_event(QStringLiteral("alias"), document_copy.doc_uuid.value_or(QString()), event);
    } catch (const std::exception& e) {
        qCWarning(lcScriptData).noquote() << "路径别名登记失败（文件已写入）: " + QString::fromUtf8(e.what());
    }
}

// What differs between writing the same script and an independent one.
struct ScriptData::CopyKind {
    // Logged when no script is open; _save_copy then returns false instead of throwing.
    const char* no_document_log;
    // Translated and thrown by refuse_working_file when the target is the open file.
    const char* same_file_message;
    QString reason;
    // Gives the copy its identity; returns the write's shadow_extra.
    std::function<Json(models::SubtitleDocument& copy)> prepare;
    // Records the written copy; may throw.
    std::function<void(const models::SubtitleDocument& copy, const QString& target, const SaveResult& result)>
        register_copy;
    // Logged with the target path when the write ends in CONFLICT_EXTERNAL_MODIFIED, which is
    // handled as a refusal and not as an error.
    const char* refused_log;
    // Template whose {v0} takes the write's error text.
    const char* failure_text;
    const char* error_log;
    const char* done_log;
    // The late_ messages belong to the pending callback, which runs after _save_copy has already
    // left with SaveWritePendingError.
    const char* late_done_log;
    const char* late_register_failed_log;  // null: the registration logs its own failures
    const char* late_failure_log;
    bool log_new_identity = false;
};

// Shared flow of both kinds of copy: normalize the cues, copy the document, let kind.prepare set
// the identity, write, then register. The open script keeps its path and identity; only its cue
// structure may change. True means written and registered, false means refused or failed, and
// SaveWritePendingError means the outcome comes later through the callback.
bool ScriptData::_save_copy(const QString& target, const CopyKind& kind, const CopyOptions& options) {
    if (!_document) {
        qCCritical(lcScriptData, "%s", kind.no_document_log);
        return false;
    }
    // Stands outside the try block so that its std::invalid_argument reaches the caller; the last
    // handler below would turn it into false.
    refuse_working_file(target, _filepath, kind.same_file_message);
    try {
        normalize_cue_structure();
        _document->cues = _cues;
        // Held by a shared_ptr because the pending callback still needs the copy after this call
        // has ended.
        auto copy = std::make_shared<models::SubtitleDocument>(_document->deep_copy());
        copy->cues = copy_cues(*_cues);
        // Has to run before the write, since the identity and hash it sets are part of what is
        // written.
        const Json shadow_extra = kind.prepare(*copy);

        // The QPointer turns null once the controller is destroyed. The lambdas inside kind hold a
        // plain this pointer, so the null check in the callback must come before any of them is
        // called.
        QPointer<ScriptData> self(this);
        // Captures kind by value, because the caller's CopyKind is a local that is gone by the
        // time a late result arrives.
        const auto on_pending = [self, copy, target, kind](const SaveResult& late) {
            if (!self) return;
            self->_last_save_result = late;
            if (late.ok) {
                try {
                    kind.register_copy(*copy, target, late);
                    qCInfo(lcScriptData).noquote() << QString::fromUtf8(kind.late_done_log) + target;
                } catch (const std::exception& e) {
                    // A null message means the registration handles its own failures, so an
                    // exception that still gets here is unexpected and is passed on.
                    if (!kind.late_register_failed_log) throw;
                    qCWarning(lcScriptData).noquote()
                        << QString::fromUtf8(kind.late_register_failed_log) + QString::fromUtf8(e.what());
                }
            } else {
                qCWarning(lcScriptData).noquote()
                    << QString::fromUtf8(kind.late_failure_log) + target + ": " + error_or_unknown(late);
            }
            // Reached after a failed write and after a logged registration failure too, so whoever
            // waits for the pending save hears that it has settled. The result passed on is that
            // of the write.
            self->_notify_pending_save_settled(late);
        };
        WriteOptions write;
        write.reason = kind.reason;
        write.shadow_extra = shadow_extra;
        write.write_timeout_ms = options.write_timeout_ms;
        write.on_pending_result = on_pending;
        write.save_generation = options.save_generation;
        const SaveResult result = _write_document_payload(*copy, target, write);
        if (!result.ok) {
            // An unconfirmed existing target is an expected answer: it is logged as a warning and
            // returned directly, without passing through the error handler.
            if (result.conflict == core::autosave::CONFLICT_EXTERNAL_MODIFIED) {
                qCWarning(lcScriptData).noquote() << QString::fromUtf8(kind.refused_log) + target;
                return false;
            }
            throw WriteFailedError(tr_text(kind.failure_text, error_or_unknown(result)));
        }
        // Comes after the check of result.ok, so no path is registered for a write that did not
        // succeed.
        kind.register_copy(*copy, target, result);
        qCInfo(lcScriptData).noquote() << QString::fromUtf8(kind.done_log) + target;
        if (kind.log_new_identity) {
            qCDebug(lcScriptData).noquote() << "Independent Doc UUID: " + copy->doc_uuid.value_or(QString());
            qCDebug(lcScriptData).noquote() << "Independent Online ID: " + copy->online_script_id.value_or(QString());
        }
        return true;
    } catch (const SaveWritePendingError&) {
        // Must stay ahead of the std::exception handler, as handlers are tried in order. A pending
        // write has not failed, and returning false would hide that it may still succeed.
        throw;
    } catch (const std::exception& e) {
        qCCritical(lcScriptData).noquote() << QString::fromUtf8(kind.error_log) + QString::fromUtf8(e.what());
        return false;
    }
}

// Writes the open script to a second path under its present doc_uuid and online id. The working
// path stays where it is, so later edits still belong to the first file.
bool ScriptData::save_same_script_to_location(const QString& filepath, const CopyOptions& options) {
    if (filepath.isEmpty()) throw std::invalid_argument(tr_text("没有指定保存路径").toStdString());
    CopyKind kind;
    kind.no_document_log = "document不存在，无法保存到新位置";
    kind.same_file_message = "保存路径不能与当前工作文件相同";
    kind.reason = QStringLiteral("save_same_script");
    kind.prepare = [this](models::SubtitleDocument& copy) {
        // Computed from the copied cues, so the stored hash fits the cues being written even if
        // the open document carries an older one.
        copy.doc_hash = models::script_hash(*copy.cues);
        return Json{{"source_doc_uuid", utils::to_json(_document->doc_uuid)}, {"source_path", _filepath.toStdString()}};
    };
    kind.register_copy = [this](const models::SubtitleDocument& copy, const QString& target, const SaveResult& r) {
        _register_same_script_alias(copy, target, r);
    };
    kind.refused_log = "保存到新位置中止，目标已存在未确认覆盖: ";
    kind.failure_text = "写入失败: {v0}";
    kind.error_log = "保存同一剧本到新位置时出错: ";
    kind.done_log = "同一剧本已保存到新位置: ";
    kind.late_done_log = "同一剧本已保存到新位置（pending 晚成功）: ";
    // Null because _register_same_script_alias catches and logs std::exception itself.
    kind.late_register_failed_log = nullptr;
    kind.late_failure_log = "保存到新位置最终失败: ";
    return _save_copy(filepath, kind, options);
}

// ---- an independent script ----

void ScriptData::_register_independent_script_manifest(const models::SubtitleDocument& document_copy,
                                                       const QString& target_path, const SaveResult& write_result) {
    // Has no try block, unlike the alias registration: a failure goes up to _save_copy, which
    // picks the message for a direct or a late result.
    const auto [size, mtime] = _observed_from_save_result(write_result);
    persistence::ScriptRecordValues values;
    values.title = title_of(document_copy);
    values.doc_hash = document_copy.doc_hash;
    values.online_script_id = document_copy.online_script_id;
    values.content_signature = write_result.content_signature;
    values.observed_size = size;
    values.observed_mtime_ns = mtime;
    // Recorded under the copy's new doc_uuid, which gives it a record of its own instead of
    // another path of the source script.
    persistence::record_manual_save(document_copy.doc_uuid.value_or(QString()), target_path, values);
}

// Short form that passes on only the save generation; the other options keep their defaults.
bool ScriptData::save_as_copy_to_file(const QString& filepath, std::int64_t save_generation) {
    CopyOptions options;
    options.save_generation = save_generation;
    return save_as_independent_script(filepath, options);
}

// Writes the cues as a new script with fresh ids. Only the copy is changed, so the open script
// goes on under its old identity.
bool ScriptData::save_as_independent_script(const QString& filepath, const CopyOptions& options) {
    if (filepath.isEmpty()) throw std::invalid_argument(tr_text("没有指定副本保存路径").toStdString());
    CopyKind kind;
    kind.no_document_log = "document不存在，无法创建独立剧本";
    kind.same_file_message = "副本路径不能与当前工作文件相同";
    kind.reason = QStringLiteral("save_as_copy");
    kind.prepare = [this](models::SubtitleDocument& copy) {
        // Read before the id is replaced below; afterwards the copy no longer knows the source's
        // online id.
        const std::optional<QString> source_online_id = copy.online_script_id;
        copy.doc_uuid = new_uuid_text();
        copy.online_script_id = new_uuid_text();
        // The revision came with the source's online identity and does not apply to the id just
        // created.
        copy.script_revision.reset();
        copy.doc_hash = models::script_hash(*copy.cues);
        copy.meta.updated_at = utils::now_iso_local();
        // _document still has the source's doc_uuid here, because only the copy received a new
        // one.
        return Json{{"source_doc_uuid", utils::to_json(_document->doc_uuid)},
                    {"source_path", _filepath.toStdString()},
                    {"source_online_script_id", utils::to_json(source_online_id)}};
    };
    kind.register_copy = [this](const models::SubtitleDocument& copy, const QString& target, const SaveResult& r) {
        _register_independent_script_manifest(copy, target, r);
    };
    kind.refused_log = "创建独立剧本中止，目标已存在未确认覆盖: ";
    kind.failure_text = "副本写入失败: {v0}";
    kind.error_log = "创建独立剧本时出错: ";
    kind.done_log = "独立剧本已创建: ";
    kind.late_done_log = "独立剧本已创建（pending 晚成功）: ";
    kind.late_register_failed_log = "独立剧本晚成功 manifest 登记失败: ";
    kind.late_failure_log = "创建独立剧本最终失败: ";
    kind.log_new_identity = true;
    return _save_copy(filepath, kind, options);
}

// ---- dissociation ----

void ScriptData::_rollback_dissociate_identity(const std::optional<QString>& old_doc_uuid,
                                               const std::optional<QString>& old_online_id,
                                               const std::optional<models::ScriptRevision>& old_revision,
                                               const QString& new_doc_uuid) {
    // The new uuid shows whether the open document is still the one that was dissociated. If A
    // became B and script C was opened while the write was pending, C differs from B and keeps its
    // own identity.
    if (!_document || _document->doc_uuid != std::optional<QString>(new_doc_uuid)) {
        qCWarning(lcScriptData, "dissociate 晚失败回滚跳过：当前文档已变化或已卸载");
        return;
    }
    _document->doc_uuid = old_doc_uuid;
    _document->online_script_id = old_online_id;
    _document->script_revision = old_revision;
    // Recomputed instead of restored, since the cues may have been edited while the write was
    // pending.
    _document->doc_hash = models::script_hash(*_cues);
}

void ScriptData::_remove_stale_alias_after_dissociate(const std::optional<QString>& old_doc_uuid,
                                                      const QString& new_doc_uuid) {
    // Without an old id, a changed id or a path there is no stale entry. Otherwise the catalog
    // would still list this path under the old uuid.
    if (!old_doc_uuid || old_doc_uuid->isEmpty() || *old_doc_uuid == new_doc_uuid || _filepath.isEmpty()) return;
    try {
        persistence::submit_catalog_remove_path(*old_doc_uuid, _filepath, persistence::get_catalog_db_path());
    } catch (const std::exception& e) {
        qCWarning(lcScriptData).noquote() << "旧身份陈旧别名移除失败（不影响解除关联）: " + QString::fromUtf8(e.what());
    }
}

// Gives the open script new ids in memory first, because save_to_file writes the open document,
// and puts the old ones back if the save fails. Returns the old and new ids, or nothing on
// failure; a write that is still running leaves as SaveWritePendingError.
std::optional<Json> ScriptData::dissociate_current_script(const CopyOptions& options) {
    if (!_document || _filepath.isEmpty()) {
        qCCritical(lcScriptData, "无当前工作文档或路径，无法解除关联");
        return std::nullopt;
    }
    // Taken before the fields are overwritten; every rollback path, the alias removal and the
    // returned report rely on these values.
    const std::optional<QString> old_doc = _document->doc_uuid;
    const std::optional<QString> old_online = _document->online_script_id;
    const std::optional<models::ScriptRevision> old_revision = _document->script_revision;
    const QString new_doc = new_uuid_text();
    _document->doc_uuid = new_doc;
    _document->online_script_id = new_uuid_text();
    _document->script_revision.reset();
    _document->doc_hash = models::script_hash(*_cues);

    QPointer<ScriptData> self(this);
    const auto on_pending = [self, old_doc, old_online, old_revision, new_doc](const SaveResult& late) {
        if (!self) return;
        // A local copy, because _commit_late_success can turn an ok write into a failed result.
        // That is why ok is tested again further down instead of using an else branch.
        SaveResult held = late;
        self->_last_save_result = held;
        if (held.ok) {
            try {
                held = self->_commit_late_success(held, self->_filepath);
                if (held.ok) {
                    self->_remove_stale_alias_after_dissociate(old_doc, new_doc);
                    qCInfo(lcScriptData).noquote() << "dissociate pending 晚成功已收敛: " + self->_filepath;
                }
            } catch (const std::exception& e) {
                // If the commit throws, held is still ok and no rollback follows: the write
                // succeeded, so the new identity in memory matches the file.
                qCCritical(lcScriptData).noquote() << "dissociate 晚成功后处理失败: " + QString::fromUtf8(e.what());
            }
        }
        if (!held.ok) {
            self->_rollback_dissociate_identity(old_doc, old_online, old_revision, new_doc);
            qCWarning(lcScriptData).noquote() << "dissociate 写回最终失败，内存身份已回滚: " + error_or_unknown(held);
        }
        self->_notify_pending_save_settled(held);
    };

    SaveOptions save;
    save.write_timeout_ms = options.write_timeout_ms;
    save.save_generation = options.save_generation;
    save.pending_settler = on_pending;
    bool saved = false;
    try {
        saved = save_to_file(_filepath, true, save);
    } catch (const SaveWritePendingError& e) {
        // With a job id the new identity stays in memory until on_pending settles it, and the
        // caller gets the exception. An empty id is treated like a failed save: the old identity
        // returns at once.
        if (!e.job_id.isEmpty()) throw;
        _rollback_dissociate_identity(old_doc, old_online, old_revision, new_doc);
        return std::nullopt;
    }
    if (!saved) {
        _rollback_dissociate_identity(old_doc, old_online, old_revision, new_doc);
        return std::nullopt;
    }
    // Waits for the save to succeed; removing the path earlier would leave a failed dissociation
    // with a file the catalog no longer lists under its old uuid.
    _remove_stale_alias_after_dissociate(old_doc, new_doc);
    qCInfo(lcScriptData, "已解除剧本线上关联: doc %s -> %s, online %s -> %s",
           qUtf8Printable(old_doc.value_or(QString())), qUtf8Printable(new_doc),
           qUtf8Printable(old_online.value_or(QString())),
           qUtf8Printable(_document->online_script_id.value_or(QString())));
    Json out = Json::object();
    // Missing ids are reported as empty strings, not as null.
    out["old_doc_uuid"] = old_doc.value_or(QString()).toStdString();
    out["new_doc_uuid"] = new_doc.toStdString();
    out["online_script_id"] = _document->online_script_id.value_or(QString()).toStdString();
    return out;
}

}  // namespace tarvo::data
