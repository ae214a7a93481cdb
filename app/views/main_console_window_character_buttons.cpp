// The screen cards' "选择角色" buttons: each opens the character assignment
// dialog of its own card's screen. Connected once per screen for the life of
// the console, however often the cards are set up.
#include <QAbstractButton>
#include <QDebug>
#include <exception>

#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

void MainConsoleWindow::setup_character_assignment_buttons() {
    try {
        for (const int id : get_all_theater_screen_ids()) {
            auto* button = ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("character_assign_button_%1").arg(id))
                              : nullptr;
            if (!button) {
                qCWarning(lcMainConsole).noquote() << QStringLiteral("未找到屏幕%1的角色分配按钮").arg(id);
                continue;
            }
            if (_character_assignment_button_connections.contains(id)) continue;
            // The click's checked flag is not passed on: only the card's screen id.
            connect(button, &QAbstractButton::clicked, this, [this, id] { open_character_assignment_dialog(id); });
            _character_assignment_button_connections.insert(id);
            qCInfo(lcMainConsole).noquote() << QStringLiteral("已连接屏幕%1的角色分配按钮信号").arg(id);
        }
    } catch (...) {
        qCCritical(lcMainConsole).noquote() << QStringLiteral("设置角色分配按钮信号失败: ") +
                                                   exception_text(std::current_exception());
    }
}

}  // namespace tarvo::views
