// The rail's file menu: built anew at every opening, closed on Escape
// anywhere, on deactivation and, on Windows, when another process comes to
// the foreground.
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QTimer>

#include "app/i18n/i18n.h"
#include "app/theme_tokens/theme_tokens.h"
#include "app/ui/language_menu.h"
#include "app/ui/native/widgets.h"
#include "app/ui/theme.h"
#include "app/utils/global_error_handler.h"
#include "app/views/fluent_main_window.h"
#include "app/views/fluent_main_window_private.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarvo::views {

using ui::native::Icon;

// Runs the handler before returning, so callers here may hand it lambdas that capture their locals
// by reference.
void fluent_guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        utils::process_unhandled_exception(std::current_exception(), QStringLiteral("MainThread"));
    }
}

namespace {

// An empty result means "no answer", and _check_file_menu_focus then leaves the menu open. That is
// the result on Windows when no window holds the foreground, and on other platforms every time.
std::optional<quint32> system_foreground_process() {
#ifdef Q_OS_WIN
    HWND foreground = GetForegroundWindow();
    if (!foreground) return std::nullopt;
    DWORD pid = 0;
    GetWindowThreadProcessId(foreground, &pid);
    return static_cast<quint32>(pid);
#else
    // No foreground test here: the poll only notices the menu going.
    return std::nullopt;
#endif
}

// Holds one probe for the whole process, created at first use. It is returned by reference so that
// set_foreground_process_probe can replace it in place.
PelsaFluentWindow::ForegroundProcess& foreground_probe() {
    static PelsaFluentWindow::ForegroundProcess probe = &system_foreground_process;
    return probe;
}

}  // namespace

// An empty probe puts the system one back, so the slot always holds something callable and the
// poll needs no test before calling it.
void PelsaFluentWindow::set_foreground_process_probe(ForegroundProcess probe) {
    foreground_probe() = probe ? std::move(probe) : ForegroundProcess(&system_foreground_process);
}

QMenu* PelsaFluentWindow::_rounded_menu(QWidget* parent, const QString& title) {
    auto* menu = new QMenu(title, parent);
    ui::native::round_menu(menu);
    ui::themed(menu, QString::fromUtf8(theme_tokens::FLUENT_MENU_TEMPLATE));
    return menu;
}

// Acts as a toggle: with the menu on screen, a second call only closes it. Otherwise a new menu is
// filled, shown beside the button and watched by the focus timer until it hides.
void PelsaFluentWindow::_show_file_menu() {
    if (_file_menu && _file_menu->isVisible()) {
        _close_file_menu();
        return;
    }
    QWidget* host = _file_button ? _file_button->window() : nullptr;
    if (!host) host = this;
    QMenu* menu = _rounded_menu(host);
    // The menu deletes itself once closed. _file_menu is a guarded pointer, so it turns null by
    // itself and does not dangle.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    _file_menu = menu;
    connect(menu, &QMenu::aboutToHide, this, &PelsaFluentWindow::_on_file_menu_hidden);

    ConsoleLink* console = _inner.get();
    // Makes a click handler for a console operation named by a literal. The bare char pointer may
    // be kept because string literals live as long as the program.
    auto run = [console](const char* operation) {
        return [console, operation](bool) { fluent_guarded([&] { console->run(QString::fromLatin1(operation)); }); };
    };
    connect(menu->addAction(ui::native::icon(Icon::DOCUMENT), i18n::tr("导入剧本")), &QAction::triggered, this,
            run("import_from_docx"));
    menu->addSeparator();
    connect(menu->addAction(ui::native::icon(Icon::FOLDER), i18n::tr("加载字幕")), &QAction::triggered, this,
            run("load_script"));
    _add_recent_subtitles_menu(menu, console);
    connect(menu->addAction(ui::native::icon(Icon::SAVE_AS), i18n::tr("另存为副本")), &QAction::triggered, this,
            run("save_script"));
    menu->addSeparator();
    if (QMenu* languages = ui::add_language_menu(menu, this)) {
        languages->menuAction()->setIcon(ui::native::icon(Icon::GLOBE));
    }
    if (QMenu* appearance = ui::add_theme_menu(menu, this)) {
        appearance->menuAction()->setIcon(ui::native::icon(Icon::APPEARANCE));
    }
    // The ellipsis is appended to the resolved text, so this entry is a plain string. A language
    // switch reaches it at the next opening, when the menu is built again.
    connect(menu->addAction(ui::native::icon(Icon::SETTINGS), i18n::tr("设置").content() + QStringLiteral("…")),
            &QAction::triggered, this, [this](bool) { fluent_guarded([this] { _show_settings_dialog(); }); });
    if (console->offers(QStringLiteral("trigger_manual_update_check"))) {
        connect(menu->addAction(ui::native::icon(Icon::UPDATE), i18n::tr("检查更新")), &QAction::triggered, this,
                run("trigger_manual_update_check"));
    }

    // Opens 8 pixels to the right of the button, level with its top: a button 48 wide puts the
    // menu at x = 56 in the button's own coordinates.
    const QPoint position = _file_button ? _file_button->mapToGlobal(QPoint(_file_button->width() + 8, 0))
                                         : mapToGlobal(QPoint(0, 0));
    _set_file_button_open(true);
    // The timer may be gone already when the window itself is being destroyed.
    QPointer<QTimer> timer(_file_menu_focus_timer);
    // Deletion comes later than closing, so a newer menu may already be stored by then. Comparing
    // addresses keeps this handler from clearing the newer pointer; the captured menu is never
    // dereferenced.
    connect(menu, &QObject::destroyed, this, [this, menu, timer] {
        if (_file_menu.isNull() || _file_menu.data() == menu) _file_menu = nullptr;
        if (timer) timer->stop();
    });
    menu->popup(position);
    _file_menu_focus_timer->start();
}

// The list is read once, at opening. The submenu is a child of the file menu and also the context
// of its connections, so both go away with it.
QMenu* PelsaFluentWindow::_add_recent_subtitles_menu(QMenu* menu, ConsoleLink* inner) {
    QMenu* recent = _rounded_menu(menu, i18n::tr("打开最近字幕"));
    recent->setIcon(ui::native::icon(Icon::HISTORY));
    menu->addMenu(recent);
    recent->setToolTipsVisible(true);
    const QStringList paths = inner->recent_subtitle_paths();
    if (paths.isEmpty()) {
        recent->addAction(i18n::tr("暂无最近字幕"))->setEnabled(false);
        return recent;
    }
    for (const QString& path : paths) {
        // Only the file name is shown, so /a/show.srt and /b/show.srt read the same; the tooltip
        // with the full path tells them apart. QMenu shows action tooltips only because
        // setToolTipsVisible was switched on above.
        QAction* entry = recent->addAction(QFileInfo(path).fileName());
        entry->setToolTip(path);
        QObject::connect(entry, &QAction::triggered, recent,
                         [inner, path](bool) { fluent_guarded([&] { inner->open_recent_subtitle(path); }); });
    }
    recent->addSeparator();
    QObject::connect(recent->addAction(i18n::tr("清除最近记录")), &QAction::triggered, recent, [inner](bool) {
        fluent_guarded([&] { inner->run(QStringLiteral("clear_recent_subtitles")); });
    });
    return recent;
}

// Reached through aboutToHide, so choosing an entry, clicking elsewhere and _close_file_menu all
// end in the same cleanup.
void PelsaFluentWindow::_on_file_menu_hidden() {
    _file_menu_focus_timer->stop();
    _file_menu = nullptr;
    _set_file_button_open(false);
}

void PelsaFluentWindow::_set_file_button_open(bool is_open) {
    if (!_file_button) return;
    _file_button->setProperty("menuOpen", is_open);
    // Style sheet rules that select on a dynamic property are not evaluated again when it changes.
    // Removing and reapplying the style makes the new menuOpen value visible.
    _file_button->style()->unpolish(_file_button);
    _file_button->style()->polish(_file_button);
}

void PelsaFluentWindow::_close_file_menu() {
    _file_menu_focus_timer->stop();
    if (!_file_menu) {
        _file_menu = nullptr;
        return;
    }
    // Closing emits aboutToHide, which runs _on_file_menu_hidden and clears _file_menu during the
    // call, so the close goes through a local guarded copy.
    QPointer<QMenu> menu = _file_menu;
    if (menu) menu->close();
    _file_menu = nullptr;
}

void PelsaFluentWindow::_on_application_state_changed(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) _close_file_menu();
}

// Installs at most one filter per window. The filter is a child of the window, and Qt drops a
// destroyed filter from the application.
void PelsaFluentWindow::_install_file_menu_global_key_filter(QObject* app) {
    if (_file_menu_global_key_filter) return;
    _file_menu_global_key_filter = new FileMenuGlobalKeyFilter(this);
    app->installEventFilter(_file_menu_global_key_filter);
}

FileMenuGlobalKeyFilter::FileMenuGlobalKeyFilter(PelsaFluentWindow* window) : QObject(window), _window(window) {}

// Qt sends ShortcutOverride before KeyPress. Accepting the first keeps Escape from firing a
// shortcut, but the menu closes only on the second; closing earlier would let the KeyPress find no
// menu and travel on to the focused widget.
bool FileMenuGlobalKeyFilter::eventFilter(QObject*, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    try {
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
        QMenu* menu = _window->_file_menu.data();
        if (!menu || !menu->isVisible()) return false;
        if (type == QEvent::KeyPress) _window->_close_file_menu();
        event->accept();
        return true;
    } catch (...) {
        return false;
    }
}

void PelsaFluentWindow::changeEvent(QEvent* event) {
    // ActivationChange is sent on gaining and on losing activation; the second test picks out the
    // loss.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) _close_file_menu();
    ui::native::ShellWindow::changeEvent(event);
}

// One tick of the poll. A menu that is gone or hidden just ends the polling; otherwise the
// foreground process decides. With own pid 4120, an answer of 4120 or none keeps the menu, and
// 5008 closes it. A probe that throws counts as no answer for this tick.
void PelsaFluentWindow::_check_file_menu_focus() {
    if (_file_menu.isNull()) {
        _file_menu_focus_timer->stop();
        _file_menu = nullptr;
        return;
    }
    if (!_file_menu->isVisible()) {
        _file_menu_focus_timer->stop();
        _file_menu = nullptr;
        return;
    }
    try {
        const std::optional<quint32> owner = foreground_probe()();
        if (owner && *owner != static_cast<quint32>(QCoreApplication::applicationPid())) _close_file_menu();
    } catch (...) {
    }
}

}  // namespace tarvo::views
