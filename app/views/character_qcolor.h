#pragma once
// QColor forms of the roster's colour texts. The rosters live in the
// console library without Qt Gui, so the conversions stand here.
#include <QColor>

#include "app/utils/character_color_manager.h"
#include "app/utils/character_manager.h"

namespace tarvo::views {

// Qt parses the stored text; a malformed one gives Qt's invalid colour.
QColor to_qcolor(const utils::CharacterColor& record);
// Stores the colour's "#rrggbb" name; alpha is dropped.
void set_from_qcolor(utils::CharacterColor& record, const QColor& qcolor);
// The creating lookups as colours.
QColor get_character_qcolor(utils::CharacterManager& manager, const QString& character_name);
QColor get_character_qcolor(utils::legacy::CharacterColorManager& manager, const QString& character_name);

}  // namespace tarvo::views
