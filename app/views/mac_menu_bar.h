#pragma once
// The native menu bar of the main window on macOS: one QMenuBar without a
// parent, so it serves every window that has none of its own. Each item
// runs an operation that exists already; the bar adds entry points, not
// behaviour. install_mac_menu_bar builds it only under the "cocoa" platform;
// the class itself is plain Qt, so its routing is exercised anywhere.
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>
#include <variant>
#include <vector>

#include "app/i18n/localized_text.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace tarvo::ui::native {
class ShellWindow;
}

namespace tarvo::views {

class ConsoleLink;

inline constexpr const char* WEBSITE_URL = "https://www.pelsa.cn/";
inline constexpr const char* THEATER_PAGE = "theaterInterface";

struct EditCommand {
    const char* name;
    QKeySequence::StandardKey key;
    const char* operation;
    bool needs_selection;
    bool block_when_editing;
};
extern const std::vector<EditCommand> EDIT_COMMANDS;

// Label of each page of the main window in the View menu, by object name.
const std::vector<std::pair<QString, i18n::LocalizedText>>& PAGE_LABELS();

bool _is_text_input(QWidget* widget);
// One press and one release of the platform's first binding, to `widget` alone.
void send_standard_key(QWidget* widget, QKeySequence::StandardKey standard_key);
// Every item of a bar or menu, depth first, each entry before its submenu.
std::vector<std::pair<QWidget*, QAction*>> menu_items(QWidget* container);

class MacMenuBar : public QObject {
    Q_OBJECT
public:
    using Shortcut = std::variant<std::monostate, QKeySequence::StandardKey, QString>;

    MacMenuBar(ui::native::ShellWindow* window, ConsoleLink* console);
    ~MacMenuBar() override;

    void retranslate_app_menu();
    void _discard_bar();

    static QMenu* _menu(QWidget* parent, const i18n::TextValue& title);
    static QAction* _add(QMenu* menu, const i18n::TextValue& text, std::function<void()> slot,
                         const Shortcut& shortcut = {}, int role = 0 /* QAction::NoRole */);

    void _build();

    // Edit routing and recent scripts.
    void edit(const QString& command);
    bool _on_edit_page(QWidget* widget) const;
    void _on_file_menu_shown();
    void fill_recent();

    // View and window commands.
    void _on_view_menu_shown();
    void toggle_full_screen();
    QWidget* target_window() const;
    bool _theater_page_open() const;
    void sync();
    void close_window();
    void minimize_window();
    void zoom_window();
    static void bring_all_to_front();

    int sync_count() const { return _sync_count; }

    QPointer<ui::native::ShellWindow> _window;
    ConsoleLink* _console = nullptr;
    QPointer<QMenuBar> bar;
    std::vector<std::pair<QAction*, QPointer<QWidget>>> _page_actions;
    QPointer<QMenu> recent_menu;
    QPointer<QAction> close_action;
    QPointer<QMenu> language_menu;
    QPointer<QMenu> theme_menu;
    QPointer<QAction> full_screen_action;
    QPointer<QAction> minimize_action;
    QPointer<QAction> zoom_action;
    QPointer<QAction> about_action;
    QPointer<QAction> settings_action;

private:
    void _on_focus_window_changed();
    void _on_page_changed();
    void _on_language_changed();
    void _on_window_destroyed();

    int _sync_count = 0;
};

// The bar for the main window and its console, or nullptr off macOS or when
// building it failed (logged). `platform_name` stands in for the running
// platform's name when given.
MacMenuBar* install_mac_menu_bar(ui::native::ShellWindow* window, ConsoleLink* console,
                                 const QString& platform_name = QString());

}  // namespace tarvo::views
