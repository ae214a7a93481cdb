// The dark right-click menu of an output window.
#include <QAction>
#include <QMenu>

#include "app/core/player.h"
#include "app/i18n/i18n.h"
#include "app/views/enhanced_subtitle_window.h"

namespace tarvo::views {

namespace {
// The adjacent literals join into a single style sheet. Its disabled rule is what greys the
// information rows made by add_info.
const char* MENU_STYLE =
    "QMenu { background-color: #2c3e50; color: white; border: 1px solid #34495e; border-radius: 3px; padding: 4px; }"
    "QMenu::item { padding: 8px 16px; border-radius: 2px; }"
    "QMenu::item:selected { background-color: #3498db; }"
    "QMenu::item:disabled { color: #7f8c8d; }"
    "QMenu::separator { height: 1px; background-color: #34495e; margin: 4px 8px; }";

// A disabled action serves as a plain line of text: it shows in the menu but cannot be triggered.
QAction* add_info(QMenu* menu, const QString& text) {
    QAction* action = menu->addAction(text);
    action->setEnabled(false);
    return action;
}
}  // namespace

// Captions and information rows are fixed while the menu is built, so each showing needs a new
// menu to reflect the current state. The window is the parent, but the caller is expected to
// dispose of the menu after use.
QMenu* EnhancedSubtitleWindow::_build_context_menu() {
    using i18n::tr;
    auto* menu = new QMenu(this);
    menu->setStyleSheet(QLatin1String(MENU_STYLE));

    QAction* hide_action = menu->addAction(tr("👁 隐藏窗口"));
    connect(hide_action, &QAction::triggered, this, &EnhancedSubtitleWindow::hide_window);
    hide_action->setToolTip(tr("隐藏窗口但保持在后台"));
    menu->addSeparator();

    // The caption names what a click will do, not the present mode.
    QAction* fullscreen_action = menu->addAction(is_fullscreen ? tr("🗗 退出全屏") : tr("🗖 进入全屏"));
    fullscreen_action->setToolTip(is_fullscreen ? tr("退出全屏模式") : tr("进入全屏模式"));
    connect(fullscreen_action, &QAction::triggered, this, &EnhancedSubtitleWindow::toggle_fullscreen);

    QAction* reset_action = menu->addAction(tr("📍 重置位置"));
    connect(reset_action, &QAction::triggered, this, &EnhancedSubtitleWindow::reset_window_position);
    reset_action->setToolTip(tr("重置窗口到默认位置"));
    menu->addSeparator();

    const bool second_language = player && player->get_second_language_active(window_id);
    QAction* language_action = menu->addAction(second_language ? tr("🌐 关闭第二语言") : tr("🌐 开启第二语言"));
    // The target state is captured by value, so a click does what the caption promised even if the
    // language state changed while the menu was open. The player is tested again in the handler
    // because it may be gone by then.
    const bool switch_to = !second_language;
    connect(language_action, &QAction::triggered, this, [this, switch_to] {
        if (player) player->set_second_language_active(window_id, switch_to);
    });
    menu->addSeparator();

    add_info(menu, tr("ℹ️ 窗口 {v0} 信息", {{QStringLiteral("v0"), static_cast<long long>(window_id)}}));
    const bool bilingual = player && player->get_second_language_active(window_id);
    add_info(menu, tr("📊 状态: {v0}", {{QStringLiteral("v0"), bilingual ? tr("双语模式") : tr("单语模式")}}));
    add_info(menu, tr("📐 位置: ({v0}, {v1})", {{QStringLiteral("v0"), static_cast<long long>(x())},
                                               {QStringLiteral("v1"), static_cast<long long>(y())}}));
    return menu;
}

void EnhancedSubtitleWindow::show_context_menu(const QPoint& position) {
    QMenu* menu = _build_context_menu();
    // exec runs its own event loop and returns only when the menu closes. It wants screen
    // coordinates, while position is relative to this window.
    menu->exec(mapToGlobal(position));
    // Without this each right-click would leave another menu attached to the window. Deferring the
    // deletion lets pending events for the menu finish first.
    menu->deleteLater();
    qCDebug(lcEnhancedSubtitleWindow).noquote() << QStringLiteral("Window %1: context menu shown at (%2, %3)")
                                                       .arg(window_id)
                                                       .arg(position.x())
                                                       .arg(position.y());
}

}  // namespace tarvo::views
