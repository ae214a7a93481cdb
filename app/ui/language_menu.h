#pragma once
// The interface language as the user chooses it: the save-then-switch
// operation, the language submenu of the menu bars, and the interface font
// per language.
#include <QString>

class QMenu;
class QWidget;

namespace tarvo::ui {

// Saves and puts the language in force. False (after a warning box) when the
// choice could not be stored; an unsupported code changes nothing and shows
// nothing.
bool choose_language(const QString& code, QWidget* parent = nullptr);

QMenu* add_language_menu(QMenu* menu, QWidget* parent = nullptr);

// Registers the per-language application font (Windows families; other
// platforms keep their font) with the language switch.
void install_interface_font_applier();

}  // namespace tarvo::ui
