#pragma once
// An interrupted save (the process killed between creating its temporary
// sibling and the rename) leaves that sibling behind. These remove such
// leftovers and nothing else: a name of the temporary-sibling pattern, a
// regular file (never a link or a folder), owned by this user, and not
// written to for a while, so that a save still running elsewhere keeps its
// file.
#include <QString>
#include <QStringList>

namespace tarvo::core::autosave {

// Seconds since its last write after which a temporary sibling counts as
// left over. A save writes its temporary file in one go and renames it at
// once, so a file this still is no longer being written.
inline constexpr double LEFTOVER_TEMP_MIN_AGE_S = 120.0;

// In `folder` only (not below it). A non-empty `stem` limits the removal to
// the siblings of targets with that stem (a shared show folder: only the
// opened script's). Returns the paths removed; never fails its caller.
QStringList remove_leftover_save_temporaries(const QString& folder, const QString& stem = QString(),
                                             double min_age_s = LEFTOVER_TEMP_MIN_AGE_S);

// At start-up, in the script store: every script's folder (drafts, the
// manifest) and its history folder.
QStringList remove_leftover_save_temporaries_in_store(double min_age_s = LEFTOVER_TEMP_MIN_AGE_S);

}  // namespace tarvo::core::autosave
