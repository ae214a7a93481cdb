#pragma once
// History folders hold autosave snapshots and manual backups under one
// limit: the newest keep_count by modification time stay.
#include <QString>

namespace tarvo::core::autosave {

// Newest history snapshots kept in a script's history folder.
constexpr int AUTOSAVE_HISTORY_KEEP_COUNT = 20;

// Best effort, never fails its caller: a snapshot that cannot be deleted is
// logged and left for a later call; an unreadable time stops the call
// before anything is deleted.
void prune_history_snapshots(const QString& history_dir, int keep_count);

// "*_backup_*.qivs" / "*_backup_*.json" ("*" may be empty).
bool is_history_snapshot_name(const QString& file_name);

}  // namespace tarvo::core::autosave
