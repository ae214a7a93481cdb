// Construction of the main window, its navigation rail, and what it takes
// over from the console: title, top bar, page queries, page switches and
// closing.
#include "app/views/fluent_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>

#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/error_names.h"
#include "app/views/about_dialog.h"
#include "app/views/console_host.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/fluent_main_window_private.h"
#include "app/views/mac_menu_bar.h"

namespace tarvo::views {

// Builds the visible shell window around a console that it owns through `_inner` and wires the two
// together in `_build`. Titles flow from the console through a sink into the window title, and
// from there through `_sync_app_bar` into the top bar. Page queries flow through `ShellPages`,
// which reads the window's page list and stack, while page changes and close events travel back to
// the console. The construction order matters: the title is redirected first, the rail and pages
// follow, and only then are the menu bar and console signals connected. The destructor takes this
// apart in a fixed order, because several helpers hold plain pointers.
Q_LOGGING_CATEGORY(lcFluentMainWindow, "app.views.fluent_main_window")

using ui::native::BOTTOM;
using ui::native::Icon;
using ui::native::RailItemOptions;

// Returns one shared, writable table, so a module registers a window by assigning to a field of
// the result. The first call fills in `about`; later calls return the same object with whatever
// has been assigned since.
FluentWindowMakers& fluent_window_makers() {
    // The About window is part of every build; the others are registered by
    // the program at start.
    static FluentWindowMakers makers = [] {
        FluentWindowMakers made;
        made.about = &make_about_window;
        return made;
    }();
    return makers;
}

namespace {

// The console's page container answered from the shell's page list and stack.
class ShellPages : public ConsolePages {
public:
    // The list pointer refers to the window's `_sub_interfaces`, so the window must outlive this
    // object's use by the console. The destructor keeps to that by resetting `_inner` while its
    // members still exist.
    ShellPages(const QList<QWidget*>* pages, QStackedWidget* stack) : _pages(pages), _stack(stack) {}
    QWidget* widget(int index) const override {
        // An index outside the list gives null. With the edit and theater pages, 0 and 1 are
        // valid, while -1 and 2 return null.
        return index >= 0 && index < _pages->size() ? _pages->at(index) : nullptr;
    }
    QWidget* currentWidget() const override { return _stack ? _stack->currentWidget() : nullptr; }
    int currentIndex() const override { return _stack ? _stack->currentIndex() : -1; }
    void setCurrentWidget(QWidget* widget) override {
        try {
            // The membership test keeps a foreign widget from reaching the stack, so such a
            // request leaves the current page as it is. Exceptions stop here and do not travel
            // back into the console.
            if (_stack && widget && _stack->indexOf(widget) >= 0) _stack->setCurrentWidget(widget);
        } catch (...) {
        }
    }
    void setCurrentIndex(int index) override {
        try {
            // The bound comes from the page list, not the stack, but the index is then used on the
            // stack. Both must therefore hold the pages in the same order, which
            // `_setup_navigation` establishes.
            if (_stack && index >= 0 && index < _pages->size()) _stack->setCurrentIndex(index);
        } catch (...) {
        }
    }
    int count() const override { return static_cast<int>(_pages->size()); }

private:
    const QList<QWidget*>* _pages;
    QPointer<QStackedWidget> _stack;
};

}  // namespace

namespace {
// A function-local static exists from the first call on, so the maker can be set at any point
// without depending on the initialization order of globals.
ConsoleLinkMaker& link_maker() {
    static ConsoleLinkMaker maker;
    return maker;
}
std::unique_ptr<ConsoleLink> made_console() {
    // An empty `std::function` would throw `std::bad_function_call`; this check gives a readable
    // reason instead. A maker that returns null passes here and is rejected by the window's
    // constructor.
    if (!link_maker()) throw std::runtime_error("no console maker is set");
    return link_maker()();
}
}  // namespace

void set_console_link_maker(ConsoleLinkMaker maker) { link_maker() = std::move(maker); }

// The maker runs before the base window is constructed, so a failure here leaves no half-built
// shell behind.
PelsaFluentWindow::PelsaFluentWindow() : PelsaFluentWindow(made_console()) {}

PelsaFluentWindow::PelsaFluentWindow(std::unique_ptr<ConsoleLink> console) : ui::native::ShellWindow(nullptr) {
    _file_menu_focus_timer = new QTimer(this);
    // The timer repeats every 80 ms once started, but it is only prepared here. Nothing in the
    // constructor starts it.
    _file_menu_focus_timer->setInterval(80);
    _file_menu_focus_timer->setSingleShot(false);
    connect(_file_menu_focus_timer, &QTimer::timeout, this, &PelsaFluentWindow::_check_file_menu_focus);
    qCInfo(lcFluentMainWindow) << "Initializing Tarvo main window...";
    _inner = std::move(console);
    // `_build` and the methods it calls use `_inner` without testing it, so a null console has to
    // end the construction here.
    if (!_inner) throw std::runtime_error("the console could not be created");
    _build();
}

void PelsaFluentWindow::_build() {
    // The console itself stays hidden, so its update dialogs get this window as their parent.
    _inner->set_update_dialog_parent(this);
    _patch_inner_window();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) ui::apply(app);
    _init_window_props();
    _setup_navigation();
    // The menu bar receives a plain pointer to the link, which is why the destructor deletes it
    // before resetting `_inner`.
    _mac_menu_bar = install_mac_menu_bar(this, _inner.get());
    _inner->on_update_hint_changed(this, [this](const core::UpdateInfo& info) { _on_update_hint_changed(info); });
    _inner->on_announcements_changed(
        this, [this](const core::AnnouncementSnapshot& snapshot) { _on_announcements_changed(snapshot); });
    try {
        // A snapshot that the console already holds would not be signalled again by the connection
        // above, so it is read once by hand. Connecting first leaves no gap between the two. A
        // failure is logged and the window still opens.
        if (std::optional<core::AnnouncementSnapshot> snapshot = _inner->announcements_snapshot()) {
            _on_announcements_changed(snapshot);
        }
    } catch (...) {
        qDebug().noquote() << QStringLiteral("读取公告快照失败\n") + utils::exception_message(std::current_exception());
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &PelsaFluentWindow::_on_application_state_changed);
        _install_file_menu_global_key_filter(app);
    }
    _startup_auth_timer = new QTimer(this);
    _startup_auth_timer->setSingleShot(true);
    // The sign-in check runs once, 800 ms after construction, when the event loop is running, so
    // it does not hold up the building of the window.
    _startup_auth_timer->setInterval(800);
    connect(_startup_auth_timer, &QTimer::timeout, this,
            [this] { fluent_guarded([this] { _trigger_startup_auth_check(); }); });
    _startup_auth_timer->start();
    qCInfo(lcFluentMainWindow) << "Tarvo main window initialization complete";
}

PelsaFluentWindow::~PelsaFluentWindow() {
    // Children destroyed after this body (menus, the account window) must not
    // reach handlers that use members already gone.
    delete _file_menu.data();
    // Deleting the account window emits `destroyed`, whose handler writes to `_account_window`.
    // That member is still alive here, but would not be if the window were left to the base class.
    // Deleting a null pointer does nothing when no window is open.
    delete _account_window.data();
    // The menu bar calls the console; it goes before it.
    delete _mac_menu_bar;
    _mac_menu_bar = nullptr;
    // The filter keeps a plain pointer to this window, so the application must stop calling it
    // before the members go. The instance test covers a window destroyed after the application
    // object.
    if (_file_menu_global_key_filter && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(_file_menu_global_key_filter);
    }
    // The console goes first; its pages are children of the page stack and
    // go with the shell.
    _inner.reset();
}

MainConsoleWindow* PelsaFluentWindow::inner() const { return _inner ? _inner->console() : nullptr; }

void PelsaFluentWindow::_setup_navigation() {
    _file_button = rail->add_menu_button(QString::fromLatin1(FILE_MENU_ROUTE), Icon::FOLDER, i18n::tr("文件"),
                                         [this] { fluent_guarded([this] { _show_file_menu(); }); }, i18n::tr("文件管理"));

    QWidget* edit_page = _inner->edit_tab();
    QWidget* theater_page = _inner->theater_tab();
    if (!edit_page || !theater_page) throw std::runtime_error("the console has no edit or theater page");
    // The object name doubles as the route: the label loop below looks the entry up by it, and
    // `_sync_app_bar` uses it to recognize the current page. It has to be set before the page is
    // added.
    edit_page->setObjectName(QStringLiteral("editInterface"));
    addSubInterface(edit_page, Icon::EDIT, i18n::tr("编辑"));
    theater_page->setObjectName(QStringLiteral("theaterInterface"));
    addSubInterface(theater_page, Icon::STAGE, i18n::tr("剧场"));

    const bool dev_tools = _dev_tools_enabled();
    // Every entry made through this helper sits at the bottom of the rail, and its handler is run
    // through `fluent_guarded`.
    auto action = [this](const QString& route, Icon icon, const i18n::LocalizedText& text,
                         std::function<void()> handler, const i18n::LocalizedText& tooltip) {
        RailItemOptions options;
        options.on_click = [handler = std::move(handler)] { fluent_guarded(handler); };
        options.position = QString::fromLatin1(BOTTOM);
        options.tooltip = tooltip;
        rail->add_item(route, icon, text, options);
    };
    if (dev_tools) {
        action(QStringLiteral("liveBackendSmokeAction"), Icon::DEVELOPER_TOOLS, i18n::tr("Live 联调"),
               [this] { _show_live_backend_smoke_dialog(); }, i18n::tr("LiveBackend 三方联调（开发工具）"));
    }
    action(QString::fromLatin1(ANNOUNCEMENTS_ROUTE), Icon::MEGAPHONE, i18n::tr("通知"), [this] { _show_announcements(); },
           i18n::tr("通知"));
    action(QStringLiteral("accountAction"), Icon::PEOPLE, i18n::tr("账号"), [this] { _show_account_dialog(); },
           i18n::tr("账号 / 登录"));
    _account_hint = rail->add_caption(QString::fromLatin1(BOTTOM));
    action(QStringLiteral("aboutAction"), Icon::INFO, i18n::tr("关于"), [this] { _show_about_dialog(); }, i18n::tr("关于"));

    // `_sync_account_hint` later shows or hides this caption but leaves its text alone.
    ui::set_text(_account_hint, i18n::tr("未登录"));
    ui::set_text(_file_button, i18n::tr("文件"));
    ui::set_tool_tip(_file_button, i18n::tr("文件管理"));

    struct Label {
        const char* route;
        const char* caption;
        const char* tooltip;
    };
    std::vector<Label> labels{{"editInterface", "编辑", "字幕编辑"},
                              {"theaterInterface", "剧场", "剧场模式"},
                              {"announcementsAction", "通知", "通知"},
                              {"accountAction", "账号", "账号 / 登录"},
                              {"aboutAction", "关于", "关于"}};
    // This must depend on the same flag as the entry itself. With the tools off, the route is
    // absent and the lookup below would throw, ending the construction.
    if (dev_tools) labels.push_back({"liveBackendSmokeAction", "Live 联调", "LiveBackend 三方联调（开发工具）"});
    for (const Label& label : labels) {
        ui::native::RailButton* entry = rail->widget(QString::fromLatin1(label.route));
        if (!entry) throw std::runtime_error(std::string("rail entry missing: ") + label.route);
        ui::set_text(entry, i18n::tr(label.caption));
        ui::set_tool_tip(entry, i18n::tr(label.tooltip));
    }

    // The order must match the `addSubInterface` calls above, edit as 0 and theater as 1, because
    // `ShellPages` mixes list and stack indexes.
    _sub_interfaces = {edit_page, theater_page};
    _patch_inner_tab_widget();
    // The connections come after the pages are added and the page queries redirected, so changes
    // during setup do not reach the console. The direct `_sync_app_bar` call below makes up for
    // the missed ones.
    connect(stackedWidget, &QStackedWidget::currentChanged, this, &PelsaFluentWindow::_on_nav_page_changed);
    connect(stackedWidget, &QStackedWidget::currentChanged, this, [this](int) { _sync_app_bar(); });
    _sync_app_bar();
}

// ---- Title, top bar, page forwarding and closing ----

void PelsaFluentWindow::_patch_inner_window() {
    if (QMainWindow* console = _inner->window()) i18n::unbind_text(console, QStringLiteral("setWindowTitle"));
    // The sink is stored on the console's side, so it holds a guarded pointer and drops titles
    // once the window is gone.
    QPointer<PelsaFluentWindow> self(this);
    _inner->redirect_window_title([self](const i18n::TextValue& title) {
        if (self) ui::set_window_title(self, title);
    });
}

void PelsaFluentWindow::_init_window_props() {
    // Connected before the first title is set, so that title already reaches the top bar. No page
    // has been added at that point, so the bar shows none yet.
    connect(this, &QWidget::windowTitleChanged, this, [this](const QString& title) { _sync_app_bar(title); });
    ui::set_window_title(this, i18n::tr("Tarvo 剧本对齐系统"));
    resize(1400, 900);
    setMinimumSize(960, 640);
    try {
        const QString icon_path = application_asset(QStringLiteral("Pelsa.ico"));
        // The icon is optional: an empty path or a missing file leaves the default icon without a
        // warning, and only an exception is logged.
        if (!icon_path.isEmpty() && QFileInfo::exists(icon_path)) {
            setWindowIcon(QIcon(icon_path));
            qCInfo(lcFluentMainWindow).noquote() << QStringLiteral("Window icon set: %1").arg(icon_path);
        }
    } catch (...) {
        qCWarning(lcFluentMainWindow).noquote()
            << QStringLiteral("Failed to set window icon: %1").arg(utils::exception_message(std::current_exception()));
    }
}

// Splits the title into a script name and a hint, and adds the current page. For example, script
// "A" with hint "B" on the edit page gives the title "A" and the meta text "字幕编辑  ·  B". A title
// that cannot be parsed gives "Tarvo" and the page name alone. Without an argument, as on a page
// switch, the current window title is used.
void PelsaFluentWindow::_sync_app_bar(const std::optional<QString>& title) {
    const QString text = title.value_or(windowTitle());
    const std::optional<WindowTitleParts> parts = parse_window_title(text);
    const QString script = parts && !parts->script.isEmpty() ? parts->script : QStringLiteral("Tarvo");
    const std::optional<QString> hint = parts ? parts->hint : std::nullopt;

    std::optional<i18n::LocalizedText> page;
    if (QWidget* current = stackedWidget->currentWidget()) {
        if (current->objectName() == QLatin1String("editInterface")) page = i18n::tr("字幕编辑");
        if (current->objectName() == QLatin1String("theaterInterface")) page = i18n::tr("剧场模式");
    }
    ui::set_text(appBar->title, script);
    std::vector<i18n::TextValue> meta;
    if (page) meta.emplace_back(*page);
    if (hint && !hint->isEmpty()) meta.emplace_back(*hint);
    ui::set_text(appBar->meta, i18n::join_text(QStringLiteral("  ·  "), meta));
}

void PelsaFluentWindow::_patch_inner_tab_widget() {
    const QList<QWidget*>* pages = &_sub_interfaces;
    QStackedWidget* stack = stackedWidget;
    try {
        // This exception is caught a few lines below, so a console without a tab widget costs a
        // warning, not the window. A null tab widget returns silently, and in both cases page
        // queries stay with the console.
        if (!_inner->has_tab_widget()) throw std::runtime_error("the console has no tab_widget");
        if (!_inner->tab_widget()) return;
        _inner->redirect_pages(std::make_shared<ShellPages>(pages, stack));
    } catch (...) {
        qWarning().noquote() << QStringLiteral("修补 tab_widget 失败: ") + utils::exception_message(std::current_exception());
    }
}

void PelsaFluentWindow::_on_nav_page_changed(int index) {
    try {
        // The stack index is passed on unchanged as the console's tab index. Exceptions are caught
        // because they must not leave a slot called by Qt.
        if (_inner->offers_on_tab_changed()) _inner->on_tab_changed(index);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("导航页面切换转发失败: ") + utils::exception_message(std::current_exception());
    }
}

void PelsaFluentWindow::closeEvent(QCloseEvent* event) {
    _close_file_menu();
    try {
        _inner->close_from_host(event);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("内部窗口 closeEvent 执行异常: ") + utils::exception_message(std::current_exception());
    }
    // The console decides through the event: if it ignores the event, the window stays open and
    // the shell's own close handling is skipped. If the console throws, the event's state at that
    // moment decides.
    if (!event->isAccepted()) return;
    ui::native::ShellWindow::closeEvent(event);
}

}  // namespace tarvo::views
