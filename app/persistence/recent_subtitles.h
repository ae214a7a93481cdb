#pragma once
// The open-recent list: the last formal script files the user opened or
// saved, newest first, in recent_subtitles.json of the configuration folder.
// Paths only; existence is never tested. Read failures give an empty list,
// write failures are logged and given up.
#include <QString>
#include <QStringList>
#include <optional>

namespace tarvo::persistence {

constexpr int MAX_RECENT_SUBTITLES = 10;

QString get_recent_subtitles_path();
QStringList load_recent_subtitles(const std::optional<QString>& path = std::nullopt);
// False when the path is empty, not a script file, a draft, or inside the
// internal data root; true otherwise, also when the write failed.
bool record_recent_subtitle(const QString& file_path, const std::optional<QString>& path = std::nullopt);
void remove_recent_subtitle(const QString& file_path, const std::optional<QString>& path = std::nullopt);
void clear_recent_subtitles(const std::optional<QString>& path = std::nullopt);

}  // namespace tarvo::persistence
