#pragma once
// Which script the console was asked to open from outside, and the one rule
// by which such a path is accepted: an existing regular file that the
// script file format classifies as a script or a legacy JSON script.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarvo::utils {

using IsFile = std::function<bool(const QString& path)>;

bool default_is_file(const QString& path);
bool is_openable_script_path(const QString& path, const IsFile& is_file = default_is_file);
// The first argument after the program path that does not begin with "-"
// and is openable, unchanged.
std::optional<QString> resolve_startup_script_path(const QStringList& argv, const IsFile& is_file = default_is_file);

}  // namespace tarvo::utils
