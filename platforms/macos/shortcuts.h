#pragma once
// Editing shortcuts of the script table, one table per platform. Values are
// QKeySequence's portable text; on macOS Qt maps "Ctrl" to Command.
#include <QString>
#include <utility>
#include <vector>

namespace tarvo::platforms {

using ShortcutMap = std::vector<std::pair<QString, QString>>;  // action -> key sequence, in order

const ShortcutMap& mac_shortcut_map();
const ShortcutMap& default_shortcut_map();
// A fresh copy of the running platform's table.
ShortcutMap get_shortcut_map();
QString shortcut_for(const ShortcutMap& map, const QString& action);

}  // namespace tarvo::platforms
