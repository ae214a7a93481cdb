// Closing the edit table's open context menu.
#include <QMenu>
#include <QTimer>

#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::_dismiss_active_context_menu(const QString& /*reason*/) {
    QPointer<QMenu> menu = _active_context_menu;
    _active_context_menu = nullptr;
    if (_ctx_menu_focus_timer) _ctx_menu_focus_timer->stop();
    if (menu) menu->close();
}

}  // namespace tarvo::views
