#pragma once
// Frozen records of the background save pipeline. The GUI thread builds a
// request, the save worker answers with a result; both cross threads by
// value through queued signals and hold no Qt object, so no lock is needed.
// A holder that needs a changed record copies it and replaces fields.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "app/models/models.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::autosave {

using Json = utils::Json;

// Existence, size and nanosecond modification time of a file at one moment,
// with its inode number and change time when they were read (0 when not).
struct FileIdentityHint {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_ns = 0;

    // One metadata read following links; any file-system error gives an
    // absent identity, never an error.
    static FileIdentityHint capture(const QString& path);
    // Same version of the file: two absent identities always match; present
    // ones need exactly equal size and time (no tolerance, no content) and,
    // when both carry them, equal inode and change time, so a rewrite that
    // keeps the size and sets the time back is still seen.
    bool matches(const FileIdentityHint& other) const;

    bool operator==(const FileIdentityHint&) const = default;
};

// The meaning and document identity of a write, frozen at submission: a
// late result is judged by this alone, never by the controller's state.
struct SaveIntent {
    std::int64_t generation = 0;
    std::optional<QString> doc_uuid;
    std::optional<QString> online_script_id;
    std::optional<QString> doc_hash;
    std::optional<QString> title;
    bool affects_current_document = false;

    bool operator==(const SaveIntent&) const = default;
};

// A detached document copy, read-only once frozen into a snapshot.
using FrozenDocument = std::shared_ptr<const models::SubtitleDocument>;

// The worker's only input for one autosave.
struct ScriptSaveSnapshot {
    QString job_id;
    std::int64_t generation = 0;
    QString target_path;
    FrozenDocument document;
    QString doc_id;
    std::optional<QString> doc_hash;
    std::optional<QString> title;
    std::optional<FileIdentityHint> expected_file;
    std::optional<QString> history_path;
    QStringList stale_draft_paths;
    QString reason;

    bool operator==(const ScriptSaveSnapshot& other) const;
};

// One write of an already serialised script.
struct RawWriteJob {
    QString job_id;
    QString target_path;
    Json payload;
    QString reason = QStringLiteral("manual");
    std::optional<Json> shadow_extra;
    std::optional<FileIdentityHint> expected_file;
    bool force_overwrite = false;
    std::optional<QString> backup_path;
    SaveIntent intent;

    bool operator==(const RawWriteJob& other) const;
};

inline const QString CONFLICT_EXTERNAL_MODIFIED = QStringLiteral("external_modified");

// Outcome of one job.
struct SaveResult {
    QString job_id;
    std::int64_t generation = 0;
    QString target_path;
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> conflict;
    std::optional<QString> content_hash;
    std::optional<FileIdentityHint> written_file;
    double encode_ms = 0.0;
    double write_ms = 0.0;
    QString reason;
    std::optional<QString> content_signature;
    double signature_ms = 0.0;
    bool timed_out = false;
    bool history_created = false;
    bool history_resolved = false;
    std::optional<SaveIntent> intent;
    bool commit_verified = false;

    bool operator==(const SaveResult&) const = default;
};

// A bounded wait for a write ended while the write goes on, or a save was
// refused because a write to the same target is pending: the result is
// pending, not failed.
struct SaveWritePendingOptions {
    QString job_id;
    QString reason;
    std::int64_t generation = 0;
    std::optional<QString> doc_uuid;
    std::optional<QString> online_script_id;
    std::optional<SaveIntent> intent;
};

class SaveWritePendingError : public std::runtime_error {
public:
    using Options = SaveWritePendingOptions;
    explicit SaveWritePendingError(const QString& target_path,
                                   const std::optional<QString>& message = std::nullopt,
                                   const Options& options = {});

    QString message() const { return _message; }
    QString target_path;
    QString job_id;
    QString reason;
    std::optional<SaveIntent> intent;
    std::int64_t generation = 0;
    std::optional<QString> doc_uuid;
    std::optional<QString> online_script_id;

private:
    QString _message;
};

// Random version-4 UUID as 32 lowercase hex digits.
QString new_job_id();

// Raised when a snapshot carries a Qt object where plain data belongs.
class SnapshotQtObjectError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The worker's first step on a snapshot. The document copy is typed plain
// data (the static checks in the source prove that none of the walked
// records is a QObject); at run time a snapshot without a document copy
// is refused as "document".
void assert_snapshot_qt_free(const ScriptSaveSnapshot& snapshot);

// Message for the places found to hold a Qt object ("document.meta", ...).
QString qt_object_violation_message(const QStringList& labels);

}  // namespace tarvo::core::autosave

Q_DECLARE_METATYPE(tarvo::core::autosave::SaveResult)
Q_DECLARE_METATYPE(tarvo::core::autosave::ScriptSaveSnapshot)
Q_DECLARE_METATYPE(tarvo::core::autosave::RawWriteJob)
