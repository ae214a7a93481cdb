// Undo and redo buttons follow the cue editing history.
#include <QWidget>

#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::_on_history_changed(bool can_undo, bool can_redo) {
    if (auto* button = widget_attribute_as<QWidget>(QStringLiteral("undo_btn"))) button->setEnabled(can_undo);
    if (auto* button = widget_attribute_as<QWidget>(QStringLiteral("redo_btn"))) button->setEnabled(can_redo);
}

}  // namespace tarvo::views
