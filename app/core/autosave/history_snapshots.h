#pragma once
// History folders hold autosave snapshots and manual backups under one
// limit: the newest keep_count stay. "Newest" is the order in which the
// snapshots were made, kept in the folder's order record, since neither the
// local stamp in a name nor a modification time survives a clock set back
// or a copied file time. Snapshots missing from the record (older ones, or
// put there by hand) rank below the recorded ones, by the stamp in their
// names ("…_backup_YYYYMMDD_HHMMSS_micro…") or else by modification time.
#include <QString>

#include <optional>

namespace tarvo::core::autosave {

// Newest history snapshots kept in a script's history folder.
constexpr int AUTOSAVE_HISTORY_KEEP_COUNT = 20;

// The order record in each history folder: snapshot names, oldest first.
inline constexpr const char* HISTORY_ORDER_FILE_NAME = ".history_order";

// Best effort, never fails its caller: a snapshot that cannot be deleted is
// logged and left for a later call; an unreadable time stops the call
// before anything is deleted.
// `keep_path`, the snapshot just made, is recorded as the newest and never
// deleted; every writer of a snapshot passes it.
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
