#pragma once
// The console's editing shortcuts, one table per platform: action name ->
// key sequence in Qt's portable text form ("Ctrl" is the Command key on
// macOS). Both tables hold the same thirteen actions.
#include "app/utils/ordered_map.h"

#include <QString>

namespace tarvo::edition {

using ShortcutMap = utils::OrderedMap<QString, QString>;

// The macOS table; it avoids keys the system and the standard menus use.
const ShortcutMap& mac_shortcut_map();
// The table of every other platform.
const ShortcutMap& windows_shortcut_map();

// A new copy of the running platform's table.
ShortcutMap get_shortcut_map();

}  // namespace tarvo::edition
