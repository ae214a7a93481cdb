/*
 * Converts between the colour texts of the rosters and QColor, leaving the lookup to the managers.
 */
#include "app/views/character_qcolor.h"

namespace tarvo::views {

QColor to_qcolor(const utils::CharacterColor& record) { return QColor(record.color); }

// A half-transparent red is stored as "#ff0000" and reads back opaque.
void set_from_qcolor(utils::CharacterColor& record, const QColor& qcolor) { record.color = qcolor.name(); }

QColor get_character_qcolor(utils::CharacterManager& manager, const QString& character_name) {
    return QColor(manager.get_character_color(character_name));
}

QColor get_character_qcolor(utils::legacy::CharacterColorManager& manager, const QString& character_name) {
    return QColor(manager.get_character_color(character_name));
}

}  // namespace tarvo::views
