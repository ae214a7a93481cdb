/*
 * Decides, once a script has been loaded, whether an internal autosave draft should be offered in
 * place of the file, and carries out the operator's answer. Drafts that count as newer by revision
 * or by modification time are collected, ranked and passed to the prompt as one choice. A restore
 * loads the best usable candidate, checks that it belongs to this document and has not changed,
 * copies the file into history, and then replaces the open document. A discard deletes the offered
 * draft and starts the check again for the next one. Any other answer leaves both the document and
 * the draft alone.
 */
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
    // A missing file gives no time with `error` false; any other stat failure gives no time with
    // `error` true. The caller relies on the difference: a missing script file can still be
    // recovered from a draft, while one that cannot be examined stops the check.
    struct stat st {};
    error = false;
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) {
        error = errno != ENOENT;
        return std::nullopt;
    }
    // The sum is done in integers before the one division: 12 s and 500000000 ns become
    // 12500000000 and then 12.5. At present-day times a double resolves roughly a quarter of a
    // microsecond, so times closer than that may compare equal.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return static_cast<double>(ns) / 1e9;
}

// For the log: an absent value prints as None, which keeps it apart from an empty string, printed
// as ''.
QString quoted(const std::optional<QString>& v) {
    return v ? QStringLiteral("'") + *v + QStringLiteral("'") : QStringLiteral("None");
}

// A draft that passed the newer test, with the ground its order rests on. `time` is in seconds and
// feeds the date shown in the prompt; `order` decides the ranking.
struct Candidate {
    QString path;
    double time = 0.0;
    DraftOrder order = DraftOrder::by_time;
};

// The draft's own revision against the file's; unknown when the draft cannot
// be read or belongs to another document.
std::optional<DraftOrder> revision_order_of(const QString& draft_path, const models::SubtitleDocument* formal) {
    // Without a loaded document there is nothing to compare revisions with, so the draft is judged
    // by its time.
    if (!formal) return std::nullopt;
    try {
        data::EnhancedScriptLoader loader;
        const models::SubtitleDocument draft = loader.load_script(draft_path);
        // A foreign draft is not dropped here. It may still enter the list by its time, and the
        // restore loop then rejects it by the same uuid comparison.
        if (draft.doc_uuid != formal->doc_uuid) return std::nullopt;
        return draft_order_by_revision(draft, *formal);
    } catch (const std::exception& e) {
        qCDebug(lcRecovery, "check_recovery: draft %s unreadable for ordering: %s", qUtf8Printable(draft_path),
                e.what());
        return std::nullopt;
    }
}
}  // namespace

std::optional<DraftOrder> draft_order_by_revision(const models::SubtitleDocument& draft,
                                                  const models::SubtitleDocument& formal) {
    // The tests run from the strongest evidence to the weakest. A direct parent link settles the
    // order whatever the numbers say; otherwise 7 against 5 means newer, and 5 against 5 under
    // different ids gives no answer.
    if (!draft.script_revision || !formal.script_revision) return std::nullopt;
    const models::ScriptRevision& d = *draft.script_revision;
    const models::ScriptRevision& f = *formal.script_revision;
    if (d.revision_id() == f.revision_id()) return std::nullopt;
    if (d.parent_revision_id() == f.revision_id()) return DraftOrder::newer;
    if (f.parent_revision_id() == d.revision_id()) return DraftOrder::older;
    if (d.revision_number() > f.revision_number()) return DraftOrder::newer;
    if (d.revision_number() < f.revision_number()) return DraftOrder::older;
    return std::nullopt;
}

std::optional<QString> check_recovery_on_load(RecoverableScript& script_data, AutosaveManager& manager,
                                              QWidget* parent_widget, const RecoveryPrompt& prompt) {
    const QString formal_path = script_data.filepath();
    if (formal_path.isEmpty()) return std::nullopt;
    models::SubtitleDocument* loaded_doc = script_data.document();
    // Copied before anything is changed, because `loaded_doc` points into the document that a
    // restore replaces. The restore loop compares drafts with this uuid and puts the identity
    // below back afterwards.
    const std::optional<QString> loaded_uuid = loaded_doc ? loaded_doc->doc_uuid : std::nullopt;
    const std::optional<FileIdentityHint> loaded_identity = script_data.last_file_identity();

    bool error = false;
    // When the file is missing its time counts as 0.0, so a draft with any time after the epoch is
    // newer and can be offered.
    const std::optional<double> formal = file_time(formal_path, error);
    if (error) return std::nullopt;
    const double formal_time = formal.value_or(0.0);

    std::vector<Candidate> kept;
    for (const QString& draft : _find_drafts_for_script(script_data, formal_path)) {
        bool draft_error = false;
        const auto t = file_time(draft, draft_error);
        // A draft whose time cannot be read is skipped, whatever the reason, and the others are
        // still considered.
        if (!t) continue;
        const std::optional<DraftOrder> by_revision = revision_order_of(draft, loaded_doc);
        // Newer by its revision, or by its time (then said to be older when
        // the revisions say so): never hidden, never called newer wrongly.
        if (by_revision == DraftOrder::newer || *t > formal_time)
            kept.push_back({draft, *t, by_revision.value_or(DraftOrder::by_time)});
    }
    // The usual way out: without a candidate the prompt is never called.
    if (kept.empty()) {
        qCDebug(lcRecovery, "check_recovery: no draft is newer than original, skipping");
        return std::nullopt;
    }
    // What is known to be newer first, then what only the time calls newer.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        const auto rank = [](DraftOrder o) { return o == DraftOrder::newer ? 0 : o == DraftOrder::by_time ? 1 : 2; };
        return rank(a.order) < rank(b.order);
    });
    // The prompt describes the front candidate alone, and that is also the one file a discard
    // deletes.
    const QString draft_path = kept.front().path;
    const DraftOrder draft_order = kept.front().order;
    // The seconds are turned into milliseconds and shown in local time.
    const QString draft_time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(kept.front().time * 1000.0))
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // These flags carry the outcome of `discard` past the prompt, which may call it once, several
    // times or not at all. A failed attempt followed by a successful one leaves
    // `discard_succeeded` true.
    bool discard_attempted = false;
    bool discard_succeeded = false;
    // Captures the locals by reference, so the prompt must not keep this callback beyond its own
    // return.
    const DiscardCallback discard = [&]() -> std::optional<QString> {
        discard_attempted = true;
        if (::unlink(draft_path.toLocal8Bit().constData()) != 0) {
            // The error text is taken before logging, since later calls may overwrite errno.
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
    // The answer is compared as plain text below, and anything other than "restore" or "discard"
    // is treated as keeping the original.
    const QString choice = prompt(formal_path, draft_time, parent_widget, discard, draft_order);

    if (choice == QStringLiteral("restore")) {
        // Goes through the candidates in ranked order. One that cannot be loaded, belongs to
        // another document or changed meanwhile gives way to the next, so the restored draft may
        // be a later one than the prompt described.
        for (const Candidate& candidate : kept) {
            const QString& path = candidate.path;
            data::EnhancedScriptLoader loader;
            std::optional<models::SubtitleDocument> doc;
            try {
                doc.emplace(loader.load_script(path));
            } catch (const std::exception& e) {
                qCCritical(lcRecovery, "check_recovery: error loading draft %s: %s", qUtf8Printable(path), e.what());
                continue;
            }
            // Two absent uuids compare equal, so a draft without one is accepted for a loaded
            // document without one.
            if (doc->doc_uuid != loaded_uuid) {
                qCWarning(lcRecovery, "check_recovery: rejected draft %s with foreign doc_uuid %s (expected %s)",
                          qUtf8Printable(path), qUtf8Printable(quoted(doc->doc_uuid)),
                          qUtf8Printable(quoted(loaded_uuid)));
                continue;
            }
            // Compares the identity noted while reading with the file as it is now. A draft
            // rewritten in between would otherwise be restored in a version that is no longer on
            // disk.
            if (!loader.last_file_identity || !loader.last_file_identity->matches(FileIdentityHint::capture(path))) {
                qCWarning(lcRecovery, "check_recovery: draft changed while loading, skipping %s", qUtf8Printable(path));
                continue;
            }
            // Whatever the order, the version the draft replaces stays in
            // history, or nothing is restored.
            if (formal) {
                // Must come before the first change to `script_data`: if the copy fails, the
                // function returns with the open document untouched. With no file on disk there is
                // nothing to keep and the step is skipped.
                const auto kept_copy = keep_version_in_history(formal_path, loaded_uuid.value_or(QString()));
                if (!kept_copy) {
                    qCCritical(lcRecovery, "check_recovery: could not keep the formal file in history, not restoring %s",
                               qUtf8Printable(path));
                    return std::nullopt;
                }
                qCInfo(lcRecovery, "check_recovery: formal file kept in history as %s", qUtf8Printable(*kept_copy));
            }
            try {
                // From here on the open document changes, and `doc` is moved from. The path and
                // the identity set next are those of the script file, not of the draft, so the
                // document goes on standing for the file that was opened.
                script_data.set_document(std::move(*doc));
                script_data.normalize_cue_structure();
                script_data.set_filepath(formal_path);
                if (loaded_identity) script_data.set_last_file_identity(*loaded_identity);
                // Fetched again because the earlier pointer belonged to the replaced document.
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
                    // The inner try keeps a manifest failure from undoing the restore: it is
                    // logged and the remaining steps still run.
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
                // The restored content differs in origin from the file on disk, so the document is
                // marked as having unsaved changes.
                manager.mark_dirty(QStringLiteral("recovery_restore"));
                _migrate_legacy_draft_naming(path, doc_id);
                qCInfo(lcRecovery, "check_recovery: restored draft %s", qUtf8Printable(path));
                return script_data.filepath();
            } catch (const std::exception& e) {
                // Unlike the load failures above, this ends the loop. `script_data` may already be
                // partly replaced, so trying another candidate on top of it is avoided.
                qCCritical(lcRecovery, "check_recovery: error finalizing restored draft %s: %s", qUtf8Printable(path),
                           e.what());
                return std::nullopt;
            }
        }
        // Reached when no candidate was usable; the open document is as it was.
        return std::nullopt;
    }
    if (choice == QStringLiteral("discard")) {
        // Covers a prompt that answers "discard" without having called the callback. An attempt
        // that already failed is not repeated here.
        if (!discard_attempted) discard();
        if (!discard_succeeded) {
            qCWarning(lcRecovery, "check_recovery: discard result ignored because the draft remains: %s",
                      qUtf8Printable(draft_path));
            return std::nullopt;
        }
        // Lists the drafts afresh, without the deleted one. With drafts A and B, discarding A
        // offers B; discarding B as well leaves an empty list, which ends the recursion.
        return check_recovery_on_load(script_data, manager, parent_widget, prompt);
    }
    qCInfo(lcRecovery, "check_recovery: user chose to keep original, draft retained at %s", qUtf8Printable(draft_path));
    return std::nullopt;
}

}  // namespace tarvo::core::autosave
