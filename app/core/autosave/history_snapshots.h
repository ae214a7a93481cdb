#pragma once
// History folders hold autosave snapshots and manual backups under one
// limit: the newest keep_count stay, ranked by the stamp in each name
// ("…_backup_YYYYMMDD_HHMMSS_micro…", local time) and by modification time
// for a name without one.
#include <QString>

#include <optional>

namespace tarvo::core::autosave {

// Newest history snapshots kept in a script's history folder.
constexpr int AUTOSAVE_HISTORY_KEEP_COUNT = 20;

// Best effort, never fails its caller: a snapshot that cannot be deleted is
// logged and left for a later call; an unreadable time stops the call
// before anything is deleted.
// `keep_path`, the snapshot just made, is never deleted.
void prune_history_snapshots(const QString& history_dir, int keep_count, const QString& keep_path = QString());

// Copies the file at `path`, as it is now, into the script's history folder
// (through the atomic write, then pruned with the copy kept); the copy's
// path, or none when the file is missing or the copy could not be made.
std::optional<QString> keep_version_in_history(const QString& path, const QString& doc_id);

// Seconds since the epoch of the stamp after the last "_backup_" of a
// snapshot name; none when the name carries no such stamp.
std::optional<double> history_stamp_seconds(const QString& file_name);

// "*_backup_*.qivs" / "*_backup_*.json" ("*" may be empty).
bool is_history_snapshot_name(const QString& file_name);

}  // namespace tarvo::core::autosave
