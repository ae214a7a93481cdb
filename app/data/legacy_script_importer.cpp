/*
 * Converts an older .json script into a .qivs file and leaves a target in place only after reading
 * it back and comparing it with the source. convert drives the work: probe loads the source, the
 * conflict rule settles the target, the backend writes it, _verify_conversion reloads it, and
 * _rollback_target undoes the write on a mismatch. The identity of the written file is carried
 * from the write to the rollback, so a file changed by someone else in between is left alone. The
 * manifest is updated last.
 */
#include "app/data/legacy_script_importer.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <filesystem>
#include <system_error>

#include "app/models/script_file_text.h"
#include "app/persistence/script_file_format.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"

Q_LOGGING_CATEGORY(lcLegacyImport, "app.data.legacy_script_importer")

namespace tarvo::data {

namespace fs = std::filesystem;
using core::autosave::WrittenIdentity;
using models::SubtitleDocument;

namespace {

fs::path native(const QString& path) { return fs::path(path.toStdString()); }
QString text_of(const fs::path& path) { return QString::fromStdString(path.string()); }
QString message_of(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A dangling link counts as an entry, because it occupies the name. A failed query counts as no
// entry; ec is read after the call that sets it, as && fixes the order.
bool entry_exists(const QString& path) {  // links not followed
    std::error_code ec;
    return fs::symlink_status(native(path), ec).type() != fs::file_type::not_found && !ec;
}

// Unlike entry_exists, this sees a dangling link as absent. A failed query also gives false.
bool exists_following_links(const QString& path) {
    std::error_code ec;
    return fs::exists(native(path), ec);
}

// The pair holds size first and modification time in nanoseconds second. exists is set to true
// because the identity comes from a file just written.
FileIdentityHint hint_of(const WrittenIdentity& identity) {
    FileIdentityHint hint;
    hint.exists = true;
    hint.size = identity.first;
    hint.mtime_ns = identity.second;
    return hint;
}

}  // namespace

// A null loader is replaced by a new one, so _loader can be used below without a test. The pointer
// is tested before it is moved from.
LegacyScriptImporter::LegacyScriptImporter(std::shared_ptr<EnhancedScriptLoader> loader)
    : _loader(loader ? std::move(loader) : std::make_shared<EnhancedScriptLoader>()) {}

// Checks the path before reading anything. Errors from here and from the loader reach the caller
// as exceptions; convert turns them into a status.
SubtitleDocument LegacyScriptImporter::probe(const QString& source_path) {
    if (!persistence::is_legacy_json_path(source_path)) {
        throw ScriptFormatError(QStringLiteral("不是旧版 Pelsa JSON 剧本（需要 .json 文件）: ") + source_path);
    }
    return _loader->load_script(source_path);
}

// Failures it expects are reported through the status and error of the result and not thrown.
// Nothing is written to the target before the document has loaded and serialised, and each later
// exit either leaves a verified file or goes through the rollback.
LegacyImportResult LegacyScriptImporter::convert(const QString& source_path,
                                                 const std::optional<QString>& target_path,
                                                 const QString& on_conflict) {
    const QString source = source_path;
    LegacyImportResult result;
    result.source_path = source;
    // Fills in the shared result and returns a copy, so target_path and details set earlier are
    // part of each outcome.
    auto finish = [&](const QString& status, const std::optional<QString>& error) {
        result.status = status;
        result.error = error;
        return result;
    };

    SubtitleDocument document;
    try {
        document = probe(source);
    } catch (const ScriptFormatError& e) {
        // This branch also takes the types derived from ScriptFormatError, such as denied access
        // or a needed upgrade, and passes their message on without a prefix.
        return finish(STATUS_ERROR, message_of(e));
    } catch (const ScriptFileNotFoundError& e) {
        return finish(STATUS_ERROR, message_of(e));
    } catch (const std::exception& e) {
        qCCritical(lcLegacyImport).noquote() << QStringLiteral("旧 JSON 导入读取失败: %1").arg(message_of(e));
        return finish(STATUS_ERROR, QStringLiteral("读取旧剧本失败: ") + message_of(e));
    }

    // An empty target path is treated like a missing one, and the default target is then derived
    // from the source.
    QString target = target_path && !target_path->isEmpty()
                         ? persistence::ensure_script_suffix(*target_path)
                         : text_of(persistence::default_legacy_import_target(source));
    result.target_path = target;

    {
        std::error_code ec_target;
        std::error_code ec_source;
        // weakly_canonical also accepts a path whose last parts do not exist yet, as is usual for
        // a new target. Comparing the resolved forms catches a target that reaches the source
        // through a link or "..".
        const fs::path resolved_target = fs::weakly_canonical(native(target), ec_target);
        const fs::path resolved_source = fs::weakly_canonical(native(source), ec_source);
        if (!ec_target && !ec_source && resolved_target == resolved_source) {
            return finish(STATUS_ERROR, QStringLiteral("输出路径不能与源文件相同"));
        }
    }

    // An early answer before the work of serialising. It does not settle the matter, since the
    // target can still appear later; the write step below handles that case.
    if (exists_following_links(target)) {
        if (on_conflict == CONFLICT_CANCEL) {
            return finish(STATUS_CANCELLED, QStringLiteral("目标文件已存在，用户取消转换"));
        }
        if (on_conflict == CONFLICT_RENAME) {
            try {
                target = _find_free_target(target);
            } catch (const TargetExistsError& e) {
                return finish(STATUS_ERROR, message_of(e));
            }
            result.target_path = target;
        }
    }

    std::string canonical_text;
    try {
        // Comes before the backup and the write, so a failure leaves the disk as it was. It also
        // runs the contract pass on document, whose doc_uuid and doc_hash are used further down.
        canonical_text = models::encode_script_file_text(_loader->serialize_to_dict(document));
    } catch (const std::exception& e) {
        qCCritical(lcLegacyImport).noquote() << QStringLiteral("旧 JSON 导入序列化失败: %1").arg(message_of(e));
        return finish(STATUS_ERROR, QStringLiteral("序列化 canonical 内容失败: ") + message_of(e));
    }

    std::optional<QString> backup_path;
    std::optional<FileIdentityHint> written_hint;
    std::vector<WrittenIdentity> written_identity;
    if (on_conflict == CONFLICT_OVERWRITE) {
        // Taken before the backup on purpose: the same identity is compared again just before the
        // replace, so a change made while the backup is being copied stops the overwrite.
        const FileIdentityHint confirmed = FileIdentityHint::capture(target);
        if (confirmed.exists) {
            // The backup must exist before the replace, because the rollback restores the old
            // target from it.
            backup_path = _backup_existing_target(document.doc_uuid, target);
            if (!backup_path) return finish(STATUS_ERROR, QStringLiteral("无法备份既有目标文件，已中止覆盖转换"));
        }
        core::autosave::PreReplaceCheck still_confirmed;
        // Holds confirmed by value. The check also serves a target that was absent at this point:
        // if one has appeared since, the identities no longer agree.
        still_confirmed.check = [confirmed](const QString& path) {
            return confirmed.matches(FileIdentityHint::capture(path));
        };
        still_confirmed.expected_exists = confirmed.exists;
        // A write that returns no identity is treated as failed, since the rollback could not tell
        // the new file from someone else's.
        if (!_backend.save_utf8(canonical_text, target, &still_confirmed, &written_identity) ||
            written_identity.empty()) {
            return finish(STATUS_ERROR, confirmed.exists
                                            ? QStringLiteral("目标在确认后被外部修改，已中止覆盖")
                                            : QStringLiteral("写入 .qivs 失败：目标在确认后出现，或写盘失败"));
        }
        written_hint = hint_of(written_identity.front());
    } else {
        const QString text = QString::fromStdString(canonical_text);
        // Each pass tries to create the file without replacing one. If the name has been taken
        // meanwhile, a new one is sought from the current target: "s_1.qivs" leads to
        // "s_1_1.qivs", not to "s_2.qivs".
        while (true) {
            // Clears what an earlier attempt may have left, so the identity read after the loop
            // belongs to the successful write.
            written_identity.clear();
            if (_backend.save_text_create_new(text, target, &written_identity)) break;
            // Separates the two reasons for a failed create: with no entry at the target the write
            // itself failed, and another name would not help. Links are not followed, so a
            // dangling link counts as a taken name.
            if (!entry_exists(target)) return finish(STATUS_ERROR, QStringLiteral("写入 .qivs 失败"));
            if (on_conflict == CONFLICT_CANCEL) {
                return finish(STATUS_CANCELLED, QStringLiteral("目标文件在写入前出现，用户取消转换"));
            }
            try {
                target = _find_free_target(target);
            } catch (const TargetExistsError& e) {
                return finish(STATUS_ERROR, message_of(e));
            }
            result.target_path = target;
        }
        // Falls back to reading the identity from disk when the backend reported none.
        written_hint = written_identity.empty() ? FileIdentityHint::capture(target) : hint_of(written_identity.front());
    }

    // If the rollback fails too, its message becomes the error, because it describes the state of
    // the disk; the verification message and the backup path then go into details.
    if (const std::optional<QString> verification = _verify_conversion(document, target)) {
        const std::optional<QString> rollback_error = _rollback_target(target, backup_path, written_hint);
        if (rollback_error) {
            result.details["verification_error"] = utils::to_json(*verification);
            result.details["backup_path"] = utils::to_json(backup_path);
            return finish(STATUS_ERROR, rollback_error);
        }
        return finish(STATUS_ERROR, verification);
    }

    // A manifest failure is only logged. The .qivs file is already written and verified by now, so
    // the conversion still counts as done.
    try {
        persistence::ManifestUpdate update;
        update.title = document.meta.title;
        update.doc_hash = document.doc_hash;
        update.original_path = source;
        update.manual_save_path = target;
        persistence::update_script_manifest(document.doc_uuid.value_or(QString()), update);
    } catch (const std::exception& e) {
        qCWarning(lcLegacyImport).noquote() << QStringLiteral("旧 JSON 导入后更新 manifest 失败: %1").arg(message_of(e));
    }

    qCInfo(lcLegacyImport).noquote() << QStringLiteral("旧 JSON 已转换为 .qivs: %1 -> %2").arg(source, target);
    // The identity fields are filled on this path only; failed and cancelled results leave them at
    // their defaults.
    result.doc_uuid = document.doc_uuid;
    result.online_script_id = document.online_script_id;
    result.doc_hash = document.doc_hash;
    return finish(STATUS_CONVERTED, std::nullopt);
}

// Returns no value on success and otherwise the message of the first difference. The three
// identity fields are compared before the content, so the message names the field that differs.
std::optional<QString> LegacyScriptImporter::_verify_conversion(SubtitleDocument& source_document,
                                                                const QString& target_path) {
    SubtitleDocument reloaded;
    try {
        reloaded = _loader->load_script(target_path);
    } catch (const std::exception& e) {
        return QStringLiteral("转换后的 .qivs 重新读取校验失败: ") + message_of(e);
    }
    if (reloaded.doc_uuid != source_document.doc_uuid) return QStringLiteral("转换前后 doc_uuid 不一致");
    if (reloaded.online_script_id != source_document.online_script_id) {
        return QStringLiteral("转换前后 online_script_id 不一致");
    }
    if (reloaded.doc_hash != source_document.doc_hash) return QStringLiteral("转换前后 doc_hash 不一致");
    Json before;
    Json after;
    try {
        // Both documents go through the same serialisation, so the comparison is between canonical
        // forms and not between the two files' texts. It may change the source document, hence the
        // non-const parameter.
        before = _loader->serialize_to_dict(source_document);
        after = _loader->serialize_to_dict(reloaded);
    } catch (const std::exception& e) {
        return QStringLiteral("转换校验的 canonical 序列化失败: ") + message_of(e);
    }
    if (!utils::json_equal(before, after)) return QStringLiteral("转换前后 canonical 内容不一致");
    return std::nullopt;
}

// Appends _1 to _999 to the stem and takes the first free name: with "draft_1.qivs" present,
// "draft.qivs" gives "draft_2.qivs". The given name itself is not tried. The answer holds only for
// that moment, so the caller still has to create the file without replacing.
QString LegacyScriptImporter::_find_free_target(const QString& target_path) {
    const fs::path given = native(target_path);
    const fs::path folder = given.parent_path();
    const std::string stem = given.stem().string();
    const std::string suffix = given.extension().string();
    for (int n = 1; n <= 999; ++n) {
        const fs::path candidate = folder / (stem + "_" + std::to_string(n) + suffix);
        if (!exists_following_links(text_of(candidate))) return text_of(candidate);
    }
    throw TargetExistsError(QStringLiteral("无法为 ") + target_path + QStringLiteral(" 找到可用的改名目标"));
}

// An empty result means there is no usable backup, and convert then stops before touching the
// target.
std::optional<QString> LegacyScriptImporter::_backup_existing_target(const std::optional<QString>& doc_uuid,
                                                                     const QString& target_path) {
    try {
        const QString backup = persistence::build_script_history_path(doc_uuid, target_path);
        // copy_file does not create folders, so the history folder has to exist first.
        persistence::ensure_directory(QFileInfo(backup).absolutePath());
        fs::copy_file(native(target_path), native(backup), fs::copy_options::overwrite_existing);
        // Keep the old version's metadata: permissions and times.
        fs::permissions(native(backup), fs::status(native(target_path)).permissions());
        // Set after the copy, which gives the backup a fresh modification time of its own.
        fs::last_write_time(native(backup), fs::last_write_time(native(target_path)));
        return backup;
    } catch (const std::exception& e) {
        qCWarning(lcLegacyImport).noquote()
            << QStringLiteral("备份既有 .qivs 目标失败 %1: %2").arg(target_path, message_of(e));
        return std::nullopt;
    }
}

// An empty result means the old state is back; a text gives the reason it is not. With a backup
// the old file is restored, without one the new file is removed.
std::optional<QString> LegacyScriptImporter::_rollback_target(const QString& target_path,
                                                              const std::optional<QString>& backup_path,
                                                              const std::optional<FileIdentityHint>& written_hint) {
    const FileIdentityHint current = FileIdentityHint::capture(target_path);
    // If the target is no longer the file this import wrote, neither it nor the backup is touched,
    // as restoring would destroy the other change.
    if (written_hint && !written_hint->matches(current)) {
        qCWarning(lcLegacyImport).noquote()
            << QStringLiteral("旧 JSON 导入回滚中止：目标在验证期间被外部修改 %1").arg(target_path);
        return QStringLiteral(
            "转换校验失败，但目标文件在验证期间被外部修改；外部版本已保留，本次写入产物与备份均未触碰");
    }
    std::error_code ec;
    if (backup_path && !backup_path->isEmpty()) {
        // The rename replaces the rejected file with the backup and uses the backup up. If it
        // fails, the message tells the user where the backup is.
        fs::rename(native(*backup_path), native(target_path), ec);
        if (ec) {
            const QString reason = QString::fromStdString(ec.message());
            qCWarning(lcLegacyImport).noquote()
                << QStringLiteral("恢复被覆盖的 .qivs 目标失败 %1 <- %2: %3").arg(target_path, *backup_path, reason);
            return QStringLiteral("转换校验失败，且恢复既有目标失败: ") + reason + QStringLiteral("（备份保留于 ") +
                   *backup_path + QStringLiteral("）");
        }
        return std::nullopt;
    }
    // remove returns false without an error code when the file is already gone, so both are
    // tested; that case is reported as "file not found".
    if (!fs::remove(native(target_path), ec) || ec) {
        const QString reason = ec ? QString::fromStdString(ec.message()) : QStringLiteral("file not found");
        qCWarning(lcLegacyImport).noquote()
            << QStringLiteral("清理校验失败的 .qivs 目标失败 %1: %2").arg(target_path, reason);
        return QStringLiteral("转换校验失败，且清理失败产物失败: ") + reason;
    }
    return std::nullopt;
}

}  // namespace tarvo::data
