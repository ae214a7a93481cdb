// The native menu bar: life cycle, menus, edit routing, recent scripts and
// the view and window commands.
#include "app/views/mac_menu_bar.h"

#include <QAbstractSpinBox>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/language_menu.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/views/fluent_main_window.h"

namespace tarvo::views {

Q_LOGGING_CATEGORY(lcMacMenuBar, "app.views.mac_menu_bar")


const std::vector<EditCommand> EDIT_COMMANDS{
    {"undo", QKeySequence::Undo, "undo_edit", false, true},
    {"redo", QKeySequence::Redo, "redo_edit", false, true},
    {"cut", QKeySequence::Cut, "_shortcut_cut_cue", true, true},
    {"copy", QKeySequence::Copy, "_shortcut_copy_cue", true, true},
    {"paste", QKeySequence::Paste, "_shortcut_paste_cue_after", false, true},
    {"select_all", QKeySequence::SelectAll, "select_all_cues", false, true},
};

// The strings pair a page's objectName with its menu label. _build() looks pages up here, so a
// page whose name is missing from the table gets no item in the view menu.
const std::vector<std::pair<QString, i18n::LocalizedText>>& PAGE_LABELS() {
    static const std::vector<std::pair<QString, i18n::LocalizedText>> labels{
        {QStringLiteral("editInterface"), i18n::tr("字幕编辑")},
        {QStringLiteral("theaterInterface"), i18n::tr("剧场模式")},
    };
    return labels;
}

namespace {

// The dots are joined on after translation, so the lookup uses the plain source text and the
// catalogue needs no second entry with the ellipsis.
i18n::JoinedText ellipsis(const char* source) { return i18n::tr(source) + QStringLiteral("…"); }

// Null when the window is already destroyed or is some other kind of shell window, so callers must
// test the result.
PelsaFluentWindow* main_window(const QPointer<ui::native::ShellWindow>& window) {
    return qobject_cast<PelsaFluentWindow*>(window.data());
}

}  // namespace

// ---- Installation and life cycle ----

MacMenuBar* install_mac_menu_bar(ui::native::ShellWindow* window, ConsoleLink* console,
                                 const QString& platform_name) {
    // An empty name means asking Qt. Any platform but cocoa gets null, and so does a failed setup,
    // so a caller cannot tell the two apart from the result.
    const QString platform = platform_name.isEmpty() ? QGuiApplication::platformName() : platform_name;
    if (platform != QLatin1String("cocoa")) return nullptr;
    try {
        // The window becomes the QObject parent and so owns the menu bar object; the caller must
        // not delete it.
        return new MacMenuBar(window, console);
    } catch (const std::exception& error) {
        qCCritical(lcMacMenuBar).noquote() << QStringLiteral("macOS menu bar setup failed\n") + QString::fromUtf8(error.what());
    } catch (...) {
        qCCritical(lcMacMenuBar).noquote() << QStringLiteral("macOS menu bar setup failed");
    }
    return nullptr;
}

MacMenuBar::MacMenuBar(ui::native::ShellWindow* window, ConsoleLink* console)
    : QObject(window), _window(window), _console(console) {
    // The QMenuBar has no parent, which on macOS makes it the bar shared by all windows. No parent
    // will delete it either, so each way out has to: the catch below, _discard_bar() or the
    // destructor.
    bar = new QMenuBar(nullptr);
    _page_actions.clear();
    try {
        _build();
    } catch (...) {
        // A constructor that throws never reaches its destructor, so the half-built bar is deleted
        // here before the error goes on to install_mac_menu_bar(), which logs it.
        delete bar.data();
        throw;
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, [this] { _on_focus_window_changed(); });
    }
    if (window && window->stackedWidget) {
        connect(window->stackedWidget, &QStackedWidget::currentChanged, this, [this] { _on_page_changed(); });
    }
    if (i18n::LanguageEvents* events = i18n::events()) {
        connect(events, &i18n::LanguageEvents::changed, this, [this] { _on_language_changed(); });
    }
    // The window's end takes the bar down at once. The destructor calls _discard_bar() again
    // later, which then finds no bar and returns.
    if (window) connect(window, &QObject::destroyed, this, [this] { _on_window_destroyed(); });
    sync();
}

MacMenuBar::~MacMenuBar() { _discard_bar(); }

void MacMenuBar::_on_focus_window_changed() {
    // sync() depends on QApplication's active window, so it waits one turn of the event loop for
    // the focus change to finish. With this object as the context, the call is dropped if the
    // object is gone by then.
    QTimer::singleShot(0, this, [this] { sync(); });
}

void MacMenuBar::_on_page_changed() { sync(); }

void MacMenuBar::_on_language_changed() {
    // The change can come from an item in this bar's own language menu. Rebuilding deletes that
    // item, so it must wait until the item's signal handler has returned.
    QTimer::singleShot(0, this, [this] { retranslate_app_menu(); });
}

void MacMenuBar::_on_window_destroyed() { _discard_bar(); }

void MacMenuBar::_discard_bar() {
    if (!bar) return;
    // The list is a finished snapshot, so removing actions from their containers in the loop does
    // not disturb the walk.
    const std::vector<std::pair<QWidget*, QAction*>> items = menu_items(bar);
    for (const auto& [container, action] : items) {
        const QAction::MenuRole role = action->menuRole();
        // Qt on macOS shows items with roles such as About or Preferences in the application menu,
        // not in the menu that holds them. They are taken out of their containers before the bar
        // is deleted. NoRole and TextHeuristicRole items simply go with the bar.
        if (role != QAction::NoRole && role != QAction::TextHeuristicRole) container->removeAction(action);
    }
    delete bar.data();
    bar = nullptr;
}

// Rebuilds the whole bar instead of changing texts in place. The order matters: the old bar goes
// first, then _page_actions is emptied because its entries refer to the old items, then _build()
// sets the menu and action members anew, and sync() restores the enabled and checked states that
// the new items lack.
void MacMenuBar::retranslate_app_menu() {
    if (!_window) return;
    _discard_bar();
    bar = new QMenuBar(nullptr);
    _page_actions.clear();
    _build();
    sync();
}

QMenu* MacMenuBar::_menu(QWidget* parent, const i18n::TextValue& title) {
    auto* menu = new QMenu(parent);
    ui::set_title(menu, title);
    // The parent decides how the menu is attached: a top-level menu for a QMenuBar, a submenu for
    // a QMenu. With another parent the menu is created but attached to nothing.
    if (auto* menu_bar = qobject_cast<QMenuBar*>(parent)) {
        menu_bar->addMenu(menu);
    } else if (auto* parent_menu = qobject_cast<QMenu*>(parent)) {
        parent_menu->addMenu(menu);
    }
    return menu;
}

QAction* MacMenuBar::_add(QMenu* menu, const i18n::TextValue& text, std::function<void()> slot,
                          const Shortcut& shortcut, int role) {
    auto* action = new QAction(menu);
    ui::set_text(action, text);
    action->setMenuRole(static_cast<QAction::MenuRole>(role));
    // A standard key brings in all the platform's bindings for it, while a string such as "Ctrl+M"
    // is read as portable text, where Ctrl means the Command key on macOS. An empty string or any
    // other alternative leaves the item without a shortcut.
    if (const auto* key = std::get_if<QKeySequence::StandardKey>(&shortcut)) {
        action->setShortcuts(*key);
    } else if (const auto* sequence = std::get_if<QString>(&shortcut); sequence && !sequence->isEmpty()) {
        action->setShortcut(QKeySequence(*sequence, QKeySequence::PortableText));
    }
    // The action is both sender and context, so the connection and the stored slot last exactly as
    // long as the item. An empty slot is allowed and does nothing.
    QObject::connect(action, &QAction::triggered, action, [slot = std::move(slot)](bool) {
        if (slot) slot();
    });
    menu->addAction(action);
    return action;
}

// ---- Menus and items ----

void MacMenuBar::_build() {
    QMenuBar* target = bar;
    ConsoleLink* console = _console;
    // Turns an operation name into a slot. The name is kept as a bare pointer, so it must be a
    // string literal or otherwise outlive the item. Without a console the slot does nothing.
    auto run = [console](const char* operation) {
        return [console, operation] {
            if (console) console->run(QString::fromLatin1(operation));
        };
    };
    // NoRole keeps an item where it was added. Otherwise Qt may judge by the item's text that it
    // belongs in the application menu.
    const int no_role = QAction::NoRole;

    QMenu* file = _menu(target, i18n::tr("文件"));
    connect(file, &QMenu::aboutToShow, this, [this] { _on_file_menu_shown(); });
    _add(file, ellipsis("导入剧本"), run("import_from_docx"));
    file->addSeparator();
    _add(file, ellipsis("加载字幕"), run("load_script"), QKeySequence::Open, no_role);
    recent_menu = _menu(file, i18n::tr("打开最近字幕"));
    connect(recent_menu, &QMenu::aboutToShow, this, [this] { fill_recent(); });
    // Filled once now so that the submenu has content before it is first opened; both aboutToShow
    // handlers refresh it later.
    fill_recent();
    _add(file, ellipsis("另存为副本"), run("save_script"), QKeySequence::SaveAs, no_role);
    file->addSeparator();
    close_action = _add(file, i18n::tr("关闭窗口"), [this] { close_window(); }, QKeySequence::Close, no_role);

    QMenu* edit_menu = _menu(target, i18n::tr("编辑"));
    auto edit_item = [this, edit_menu](const char* text, const char* command, QKeySequence::StandardKey key) {
        _add(edit_menu, i18n::tr(text), [this, command] { edit(QString::fromLatin1(command)); }, key, QAction::NoRole);
    };
    edit_item("撤销", "undo", QKeySequence::Undo);
    edit_item("重做", "redo", QKeySequence::Redo);
    edit_menu->addSeparator();
    edit_item("剪切", "cut", QKeySequence::Cut);
    edit_item("拷贝", "copy", QKeySequence::Copy);
    edit_item("粘贴", "paste", QKeySequence::Paste);
    edit_item("全选", "select_all", QKeySequence::SelectAll);
    edit_menu->addSeparator();
    _add(edit_menu, ellipsis("查找和替换"), run("open_search_replace_dialog"), QKeySequence::Find, no_role);

    QMenu* view = _menu(target, i18n::tr("视图"));
    connect(view, &QMenu::aboutToShow, this, [this] { _on_view_menu_shown(); });
    auto* pages = new QActionGroup(view);
    pages->setExclusive(true);
    if (PelsaFluentWindow* window = main_window(_window)) {
        // Items follow the order of the window's pages, not that of PAGE_LABELS(). If the window
        // is not the main window type, no page items are made and the rest of the menu is still
        // built.
        for (QWidget* page : window->_sub_interfaces) {
            for (const auto& [name, label] : PAGE_LABELS()) {
                if (page->objectName() != name) continue;
                // Guarded pointers let the item outlive the page or the window: once either is
                // destroyed, choosing the item does nothing.
                QPointer<QWidget> shown(page);
                QPointer<ui::native::ShellWindow> shell(_window);
                QAction* item = _add(view, label, [shell, shown] {
                    if (shell && shown) shell->switchTo(shown);
                });
                item->setCheckable(true);
                pages->addAction(item);
                // sync() uses these pairs to move the check mark to the page now showing.
                _page_actions.emplace_back(item, QPointer<QWidget>(page));
            }
        }
    }
    view->addSeparator();
    language_menu = ui::add_language_menu(view, _window);
    theme_menu = ui::add_theme_menu(view, _window);
    // These items are made by the shared menu helpers, so their role is set afterwards to hold
    // them in this submenu.
    for (QAction* item : language_menu->actions()) item->setMenuRole(QAction::NoRole);
    for (QAction* item : theme_menu->actions()) item->setMenuRole(QAction::NoRole);
    view->addSeparator();
    full_screen_action = _add(view, i18n::tr("进入全屏幕"), [this] { toggle_full_screen(); }, QKeySequence::FullScreen);

    QMenu* window_menu = _menu(target, i18n::tr("窗口"));
    connect(window_menu, &QMenu::aboutToShow, this, [this] { sync(); });
    minimize_action = _add(window_menu, i18n::tr("最小化"), [this] { minimize_window(); }, QStringLiteral("Ctrl+M"));
    zoom_action = _add(window_menu, i18n::tr("缩放"), [this] { zoom_window(); });
    window_menu->addSeparator();
    _add(window_menu, i18n::tr("前置全部窗口"), [] { bring_all_to_front(); });

    QMenu* help = _menu(target, i18n::tr("帮助"));
    QPointer<ui::native::ShellWindow> shell(_window);
    // Wraps a member function of the main window as a slot. The window is looked up again at each
    // click, so a destroyed window makes the click a no-op.
    auto on_main = [shell](void (PelsaFluentWindow::*op)()) {
        return [shell, op] {
            if (auto* window = qobject_cast<PelsaFluentWindow*>(shell.data())) (window->*op)();
        };
    };
    _add(help, i18n::tr("通知"), on_main(&PelsaFluentWindow::_show_announcements));
    _add(help, i18n::tr("Tarvo 官网"), [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(WEBSITE_URL))); });
    about_action = _add(help, i18n::tr("关于 Tarvo"), on_main(&PelsaFluentWindow::_show_about_dialog), {},
                        QAction::AboutRole);
    settings_action = _add(help, ellipsis("设置"), on_main(&PelsaFluentWindow::_show_settings_dialog),
                           QKeySequence::Preferences, QAction::PreferencesRole);
    // Decided when the bar is built: the console must offer the operation and the edition must
    // allow self-update. A later change in either shows only after the next rebuild.
    if (console && console->offers(QStringLiteral("trigger_manual_update_check")) && edition::self_update_enabled()) {
        _add(help, ellipsis("检查更新"), run("trigger_manual_update_check"), {}, QAction::ApplicationSpecificRole);
    }
    _add(help, ellipsis("账号"), on_main(&PelsaFluentWindow::_show_account_dialog), {},
         QAction::ApplicationSpecificRole);
}

// ---- Edit routing and recent scripts ----

bool _is_text_input(QWidget* widget) {
    if (!widget) return false;
    // Read-only fields count as text inputs too; a combo box counts only while it is editable.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) ||
        qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)) {
        return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->isEditable();
    return false;
}

// Acts as if the user had typed the shortcut, so the widget applies its own editing rules. For
// Copy it sends a press and a release of C with the Command modifier, using only the first
// binding. The events go straight to the widget and bypass Qt's shortcut handling, so the menu
// item with the same key is not triggered again.
void send_standard_key(QWidget* widget, QKeySequence::StandardKey standard_key) {
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(standard_key);
    if (bindings.isEmpty() || bindings.first().isEmpty() || !widget) return;
    const QKeyCombination combination = bindings.first()[0];
    QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
    QApplication::sendEvent(widget, &release);
}

namespace {
// Records each action with the widget that holds it, since removal has to be done on that
// container. A submenu's own entry comes before its contents: File, then its items, then the items
// of the recent list right after the recent entry.
void walk(QWidget* container, std::vector<std::pair<QWidget*, QAction*>>& out) {
    for (QAction* action : container->actions()) {
        out.emplace_back(container, action);
        if (QMenu* sub = action->menu()) walk(sub, out);
    }
}
}  // namespace

std::vector<std::pair<QWidget*, QAction*>> menu_items(QWidget* container) {
    std::vector<std::pair<QWidget*, QAction*>> out;
    if (container) walk(container, out);
    return out;
}

bool MacMenuBar::_on_edit_page(QWidget* widget) const {
    QWidget* page = _console ? _console->edit_tab() : nullptr;
    if (!page || !widget) return false;
    // isAncestorOf() stops at window borders, so a widget in a dialog opened from the edit page
    // does not count as being on the page.
    return widget == page || page->isAncestorOf(widget);
}

// Routes one edit command by what has the focus. A text field gets the key press, even on the edit
// page; any other widget on the edit page gets the console operation; everything else gets the key
// press. So "copy" in a line edit copies text, while with a non-text widget of the edit page
// focused it runs "_shortcut_copy_cue". Unknown commands and a missing focus widget are ignored.
void MacMenuBar::edit(const QString& command) {
    const EditCommand* row = nullptr;
    for (const EditCommand& c : EDIT_COMMANDS) {
        if (command == QLatin1String(c.name)) row = &c;
    }
    if (!row) return;
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return;
    if (!_is_text_input(focus) && _on_edit_page(focus)) {
        const QString operation = QString::fromLatin1(row->operation);
        // An operation the console does not offer ends here, with no fall back to the key press.
        if (!_console || !_console->offers(operation)) return;
        if (_console->has_shortcut_guard()) {
            // The guard receives the row's two flags, for "copy" both true. An empty function back
            // means there is nothing to run, and the command ends without effect.
            if (std::function<void()> guarded =
                    _console->guarded(operation, row->needs_selection, row->block_when_editing)) {
                guarded();
            }
        } else {
            _console->run(operation);
        }
        return;
    }
    send_standard_key(focus, row->key);
}

void MacMenuBar::fill_recent() {
    QMenu* menu = recent_menu;
    if (!menu) return;
    // _add() makes the menu the parent of its items, so clearing deletes the old ones and repeated
    // filling does not pile them up.
    menu->clear();
    const QStringList paths = _console ? _console->recent_subtitle_paths() : QStringList();
    if (paths.isEmpty()) {
        _add(menu, i18n::tr("暂无最近字幕"), [] {})->setEnabled(false);
        return;
    }
    // Not null from here on: without a console the path list is empty and the method has already
    // returned. The slots below rely on that.
    ConsoleLink* console = _console;
    for (const QString& path : paths) {
        QAction* item = _add(menu, QFileInfo(path).fileName(), [console, path] { console->open_recent_subtitle(path); });
        // The item shows only the file name, so two files of the same name in different folders
        // look alike; the tooltip holds the full path.
        item->setToolTip(path);
    }
    menu->addSeparator();
    _add(menu, i18n::tr("清除最近记录"), [console] { console->run(QStringLiteral("clear_recent_subtitles")); });
}

void MacMenuBar::_on_file_menu_shown() {
    fill_recent();
    sync();
}

// ---- View and window commands ----

void MacMenuBar::_on_view_menu_shown() {
    if (full_screen_action) {
        const bool full = _window && _window->isFullScreen();
        // The text is set just before the menu opens, because full screen can also be entered or
        // left without this item.
        ui::set_text(full_screen_action.data(), full ? i18n::tr("退出全屏幕") : i18n::tr("进入全屏幕"));
    }
    if (language_menu) {
        for (QAction* item : language_menu->actions()) {
            // Marks are derived from the saved setting each time, so a language chosen elsewhere
            // is shown correctly too.
            item->setChecked(item->data().toString() == i18n::saved_language());
        }
    }
    if (theme_menu) {
        for (QAction* item : theme_menu->actions()) item->setChecked(item->data().toString() == ui::current_mode());
    }
}

void MacMenuBar::toggle_full_screen() {
    if (!_window) return;
    if (_window->isFullScreen()) {
        _window->showNormal();
    } else {
        _window->showFullScreen();
    }
}

QWidget* MacMenuBar::target_window() const {
    QWidget* active = QApplication::activeWindow();
    if (!active) return nullptr;
    // A frameless active window yields no target, which makes sync() disable close, minimize and
    // zoom while it is in front.
    if (active->windowFlags().testFlag(Qt::FramelessWindowHint)) return nullptr;
    return active;
}

bool MacMenuBar::_theater_page_open() const {
    if (!_window || !_window->stackedWidget) return false;
    QWidget* current = _window->stackedWidget->currentWidget();
    return current && current->objectName() == QLatin1String(THEATER_PAGE);
}

// Brings enabled states and page marks in line with the active window and current page. It runs on
// focus and page changes as well as when the File or Window menu opens, because shortcuts work
// without a menu being opened and depend on these states.
void MacMenuBar::sync() {
    ++_sync_count;
    QWidget* target = target_window();
    bool can_close = target != nullptr;
    // Closing is blocked only when the main window itself is the target and shows the theater
    // page. Another framed window in front of it can still be closed.
    if (target && target == _window.data() && _theater_page_open()) can_close = false;
    if (close_action) close_action->setEnabled(can_close);
    if (minimize_action) minimize_action->setEnabled(target != nullptr);
    if (zoom_action) zoom_action->setEnabled(target != nullptr);
    QWidget* current = _window && _window->stackedWidget ? _window->stackedWidget->currentWidget() : nullptr;
    // The test for a current page is needed: a destroyed page reads as null and would otherwise
    // match a missing current page and be checked.
    for (const auto& [action, page] : _page_actions) action->setChecked(current && page.data() == current);
}

void MacMenuBar::close_window() {
    QWidget* target = target_window();
    if (!target) return;
    // The item's state carries the theater page rule from the last sync(), so a direct call to
    // this method obeys it as well.
    if (!close_action || !close_action->isEnabled()) return;
    target->close();
}

void MacMenuBar::minimize_window() {
    if (QWidget* target = target_window()) target->showMinimized();
}

void MacMenuBar::zoom_window() {
    QWidget* target = target_window();
    if (!target) return;
    if (target->isMaximized()) {
        target->showNormal();
    } else {
        target->showMaximized();
    }
}

void MacMenuBar::bring_all_to_front() {
    QWidget* active = QApplication::activeWindow();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Minimized and hidden windows are left as they are. The active window is skipped here and
        // raised last, so it ends up on top of the others.
        if (window->isVisible() && !window->isMinimized() && window != active) window->raise();
    }
    if (active) active->raise();
}

}  // namespace tarvo::views
