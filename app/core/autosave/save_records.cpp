/*
 * Implements the record comparisons, the reading of a file's identity and the error texts that the
 * save pipeline relies on. An identity is captured once before a write and again around it, and
 * matches() decides whether both describe the same version of the file. The pending error freezes
 * its facts at construction, taking them from the submitted intent when there is one.
 * assert_snapshot_qt_free stops a snapshot without a document before any of it is used.
 */
#include "app/core/autosave/save_records.h"

#include <QObject>
#include <QUuid>

#include "app/i18n/i18n.h"
#include "app/utils/atomic_file.h"

namespace tarvo::core::autosave {

// The snapshot's document copy is typed data: none of the records the
// worker walks can be a Qt object.
static_assert(!std::is_base_of_v<QObject, models::SubtitleDocument>);
static_assert(!std::is_base_of_v<QObject, models::Meta>);
static_assert(!std::is_base_of_v<QObject, models::Style>);
static_assert(!std::is_base_of_v<QObject, models::Cue>);

FileIdentityHint FileIdentityHint::capture(const QString& path) {
    FileIdentityHint hint;
    if (path.isEmpty()) return hint;
    utils::FileStat st;
    if (!utils::stat_file(std::filesystem::path(path.toStdString()), st)) return hint;
    hint.exists = true;
    hint.size = st.size;
    hint.mtime_ns = st.mtime_ns;
    hint.inode = st.inode;
    hint.ctime_ns = st.ctime_ns;
    return hint;
}

bool FileIdentityHint::matches(const FileIdentityHint& other) const {
    if (exists != other.exists) return false;
    if (!exists) return true;
    if (size != other.size || mtime_ns != other.mtime_ns) return false;
    // Inode 0 means not read, so such a side is judged by size and time alone. For example, 120
    // bytes at time 5000 with inode 0 matches the same pair with inode 42, but inode 43 against 42
    // does not match.
    if (inode != 0 && other.inode != 0) return inode == other.inode && ctime_ns == other.ctime_ns;
    return true;
}

bool ScriptSaveSnapshot::operator==(const ScriptSaveSnapshot& o) const {
    // Comparing pointers first settles shared or two missing documents without walking their
    // content; one missing document makes the snapshots unequal.
    const bool same_document =
        document == o.document || (document && o.document && *document == *o.document);
    return job_id == o.job_id && generation == o.generation && target_path == o.target_path &&
           same_document && doc_id == o.doc_id && doc_hash == o.doc_hash && title == o.title &&
           expected_file == o.expected_file && history_path == o.history_path &&
           stale_draft_paths == o.stale_draft_paths && reason == o.reason;
}

bool RawWriteJob::operator==(const RawWriteJob& o) const {
    // The cheap job id comes first, so different jobs are usually told apart before the whole JSON
    // payload is compared.
    return job_id == o.job_id && target_path == o.target_path && payload == o.payload &&
           reason == o.reason && shadow_extra == o.shadow_extra &&
           expected_file == o.expected_file && force_overwrite == o.force_overwrite &&
           backup_path == o.backup_path && intent == o.intent;
}

namespace {
QString pending_message(const QString& target_path, const std::optional<QString>& message) {
    // An empty message counts as none, so the error always has a text.
    if (message && !message->isEmpty()) return *message;
    return i18n::tr(QStringLiteral("写入仍在进行（等待结果超时）: {v0}"), {{QStringLiteral("v0"), target_path}});
}
}  // namespace

SaveWritePendingError::SaveWritePendingError(const QString& target_path_,
                                             const std::optional<QString>& message,
                                             const Options& options)
    : std::runtime_error(pending_message(target_path_, message).toStdString()),
      target_path(target_path_),
      job_id(options.job_id),
      reason(options.reason),
      intent(options.intent),
      _message(pending_message(target_path_, message)) {
    // The intent wins as a whole: generation and ids given separately in the options are ignored
    // beside it, which keeps the public fields consistent with the intent.
    if (intent) {
        generation = intent->generation;
        doc_uuid = intent->doc_uuid;
        online_script_id = intent->online_script_id;
    } else {
        generation = options.generation;
        doc_uuid = options.doc_uuid;
        online_script_id = options.online_script_id;
    }
}

QString new_job_id() { return QUuid::createUuid().toString(QUuid::Id128); }

QString qt_object_violation_message(const QStringList& labels) {
    return QStringLiteral("保存快照不允许携带 QObject（") + labels.join(QStringLiteral(", ")) +
           QStringLiteral("）；请在主线程深拷贝为纯数据 DTO 后再提交 worker");
}

void assert_snapshot_qt_free(const ScriptSaveSnapshot& snapshot) {
    // Only a missing copy can slip through here: it means the GUI thread
    // handed over nothing detached, so the worker must not go on.
    if (!snapshot.document)
        throw SnapshotQtObjectError(
            qt_object_violation_message({QStringLiteral("document")}).toStdString());
}

}  // namespace tarvo::core::autosave
