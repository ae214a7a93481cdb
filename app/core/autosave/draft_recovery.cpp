#include "app/core/autosave/draft_recovery.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/core/autosave/draft_discovery.h"
#include "app/core/autosave/history_snapshots.h"
#include "app/data/enhanced_script_loader.h"
#include "app/i18n/i18n.h"
#include "app/persistence/script_store_manifest.h"

Q_DECLARE_LOGGING_CATEGORY(lcRecovery)

namespace tarvo::core::autosave {

namespace {
// Seconds with fraction from nanoseconds, as the draft discovery reads them.
std::optional<double> file_time(const QString& path, bool& error) {
    struct stat st {};
    error = false;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) {
        error = errno != ENOENT;
        return std::nullopt;
    }
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return static_cast<double>(ns) / 1e9;
}

QString quoted(const std::optional<QString>& v) {
    return v ? QStringLiteral("'") + *v + QStringLiteral("'") : QStringLiteral("None");
}
}  // namespace

std::optional<QString> check_recovery_on_load(RecoverableScript& script_data, AutosaveManager& manager,
                                              QWidget* parent_widget, const RecoveryPrompt& prompt) {
    const QString formal_path = script_data.filepath();
    if (formal_path.isEmpty()) return std::nullopt;
    models::SubtitleDocument* loaded_doc = script_data.document();
    const std::optional<QString> loaded_uuid = loaded_doc ? loaded_doc->doc_uuid : std::nullopt;
    const std::optional<FileIdentityHint> loaded_identity = script_data.last_file_identity();

    bool error = false;
    const std::optional<double> formal = file_time(formal_path, error);
    if (error) return std::nullopt;
    const double formal_time = formal.value_or(0.0);

    std::vector<std::pair<QString, double>> kept;
    for (const QString& draft : _find_drafts_for_script(script_data, formal_path)) {
        bool draft_error = false;
        const auto t = file_time(draft, draft_error);
        if (t && *t > formal_time) kept.emplace_back(draft, *t);
    }
    if (kept.empty()) {
        qCDebug(lcRecovery, "check_recovery: no draft is newer than original, skipping");
        return std::nullopt;
    }
    const QString draft_path = kept.front().first;
    const QString draft_time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(kept.front().second * 1000.0))
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    bool discard_attempted = false;
    bool discard_succeeded = false;
    const DiscardCallback discard = [&]() -> std::optional<QString> {
        discard_attempted = true;
        if (::unlink(draft_path.toLocal8Bit().constData()) != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            qCWarning(lcRecovery, "check_recovery: could not delete draft %s: %s", qUtf8Printable(draft_path),
                      qUtf8Printable(why));
            return QString(i18n::tr(
                "无法删除自动保存草稿。草稿已保留，请重试，或选择“恢复草稿”或“保留原文件”。\n\n原因：{v0}",
                {{QStringLiteral("v0"), why}}));
        }
        discard_succeeded = true;
        qCInfo(lcRecovery, "check_recovery: discarded draft %s", qUtf8Printable(draft_path));
        return std::nullopt;
    };
    const QString choice = prompt(formal_path, draft_time, parent_widget, discard);

    if (choice == QStringLiteral("restore")) {
        for (const auto& [path, time] : kept) {
            data::EnhancedScriptLoader loader;
            std::optional<models::SubtitleDocument> doc;
            try {
                doc.emplace(loader.load_script(path));
            } catch (const std::exception& e) {
                qCCritical(lcRecovery, "check_recovery: error loading draft %s: %s", qUtf8Printable(path), e.what());
                continue;
            }
            if (doc->doc_uuid != loaded_uuid) {
                qCWarning(lcRecovery, "check_recovery: rejected draft %s with foreign doc_uuid %s (expected %s)",
                          qUtf8Printable(path), qUtf8Printable(quoted(doc->doc_uuid)),
                          qUtf8Printable(quoted(loaded_uuid)));
                continue;
            }
            if (!loader.last_file_identity || !loader.last_file_identity->matches(FileIdentityHint::capture(path))) {
                qCWarning(lcRecovery, "check_recovery: draft changed while loading, skipping %s", qUtf8Printable(path));
                continue;
            }
            // The draft wins by modification time alone, which can be wrong:
            // the version it replaces stays in history, or nothing is restored.
            if (formal) {
                const auto kept_copy = keep_version_in_history(formal_path, loaded_uuid.value_or(QString()));
                if (!kept_copy) {
                    qCCritical(lcRecovery, "check_recovery: could not keep the formal file in history, not restoring %s",
                               qUtf8Printable(path));
                    return std::nullopt;
                }
                qCInfo(lcRecovery, "check_recovery: formal file kept in history as %s", qUtf8Printable(*kept_copy));
            }
            try {
                script_data.set_document(std::move(*doc));
                script_data.normalize_cue_structure();
                script_data.set_filepath(formal_path);
                if (loaded_identity) script_data.set_last_file_identity(*loaded_identity);
                models::SubtitleDocument* restored = script_data.document();
                const auto cues = script_data.cues();
                utils::Json report = utils::Json::object();
                report["success"] = true;
                report["cue_count"] = cues ? cues->size() : 0;
                report["doc_uuid"] = utils::to_json(restored->doc_uuid);
                report["online_script_id"] = utils::to_json(restored->online_script_id);
                report["doc_hash"] = utils::to_json(restored->doc_hash);
                report["identity_resolution"] = {{"status", "recovery"},
                                                 {"current_path", formal_path.toStdString()},
                                                 {"recovered_from", path.toStdString()}};
                script_data.set_load_report(report);
                manager.update_script_data(&script_data);
                const QString doc_id = restored->doc_uuid.value_or(QString());
                if (!doc_id.isEmpty()) {
                    try {
                        persistence::ScriptRecordValues values;
                        values.title = restored->meta.title;
                        values.doc_hash = restored->doc_hash;
                        values.online_script_id = restored->online_script_id;
                        persistence::record_recovery(doc_id, script_data.filepath(), path, values);
                    } catch (const std::exception& e) {
                        qCWarning(lcRecovery, "check_recovery: manifest update failed: %s", e.what());
                    }
                }
                manager.mark_dirty(QStringLiteral("recovery_restore"));
                _migrate_legacy_draft_naming(path, doc_id);
                qCInfo(lcRecovery, "check_recovery: restored draft %s", qUtf8Printable(path));
                return script_data.filepath();
            } catch (const std::exception& e) {
                qCCritical(lcRecovery, "check_recovery: error finalizing restored draft %s: %s", qUtf8Printable(path),
                           e.what());
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    if (choice == QStringLiteral("discard")) {
        if (!discard_attempted) discard();
        if (!discard_succeeded) {
            qCWarning(lcRecovery, "check_recovery: discard result ignored because the draft remains: %s",
                      qUtf8Printable(draft_path));
            return std::nullopt;
        }
        return check_recovery_on_load(script_data, manager, parent_widget, prompt);
    }
    qCInfo(lcRecovery, "check_recovery: user chose to keep original, draft retained at %s", qUtf8Printable(draft_path));
    return std::nullopt;
}

}  // namespace tarvo::core::autosave
