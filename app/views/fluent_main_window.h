#pragma once
// The visible main window of the console program: a shell window that
// creates the console, never shows it, takes the console's edit and theater
// pages into its own page stack behind the navigation rail, and forwards to
// the console what it expects of a window of its own (title, page switches,
// closing with the orderly shutdown). The rail adds the file menu, the
// update entry, the notification badge, the account entry with its sign-in
// hint and the About entry. Everything runs on the GUI thread.
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/announcements.h"
#include "app/core/min_version_gate.h"
#include "app/core/update_models.h"
#include "app/ui/native/shell.h"
#include "app/views/console_host.h"

class QCloseEvent;
class QDialog;
class QLabel;
class QMainWindow;
class QMenu;
class QTabWidget;
class QTimer;

namespace tarvo::core {
class UserSession;
}

namespace tarvo::views {

class MainConsoleWindow;
class MacMenuBar;

// What the main window and its menu bar use of the console. The program's
// console is reached through make_main_console_link; an operation that the
// console does not offer answers false (or nothing) and is left out.
class ConsoleLink {
public:
    virtual ~ConsoleLink() = default;
    // The hidden console window itself (title source, close target).
    virtual QMainWindow* window() = 0;
    // The program's console, null for other consoles.
    virtual MainConsoleWindow* console() { return nullptr; }

    virtual QWidget* edit_tab() = 0;
    virtual QWidget* theater_tab() = 0;
    virtual QTabWidget* tab_widget() = 0;
    virtual bool has_tab_widget() { return true; }

    virtual void set_update_dialog_parent(QWidget* parent) = 0;
    // Every later title of the console goes to `sink` instead of the console;
    // the console's own title no longer follows language switches.
    virtual void redirect_window_title(std::function<void(const i18n::TextValue&)> sink) = 0;
    // The console answers its page queries through `pages` from now on.
    virtual void redirect_pages(std::shared_ptr<ConsolePages> pages) = 0;

    // Console commands without arguments, by name ("import_from_docx",
    // "load_script", "save_script", "clear_recent_subtitles",
    // "trigger_manual_update_check", "show_update_details",
    // "show_announcements", "open_search_replace_dialog", "undo_edit",
    // "redo_edit", "select_all_cues", "_shortcut_cut_cue",
    // "_shortcut_copy_cue", "_shortcut_paste_cue_after"). False when the
    // console has no such operation.
    virtual bool offers(const QString& operation) const = 0;
    virtual bool run(const QString& operation) = 0;
    // The console's shortcut guard around a command; empty when the console
    // has no guard or no such operation.
    virtual std::function<void()> guarded(const QString& operation, bool needs_selection,
                                          bool block_when_editing) = 0;
    virtual bool has_shortcut_guard() const { return true; }

    virtual QStringList recent_subtitle_paths() = 0;
    virtual bool open_recent_subtitle(const QString& path) = 0;

    virtual bool offers_on_tab_changed() const { return true; }
    virtual void on_tab_changed(int index) = 0;
    // close_from_host, or the console's closeEvent when it has none.
    virtual bool close_from_host(QCloseEvent* event) = 0;

    virtual bool offers_update_hint_gate_decision() const { return true; }
    virtual core::MinVersionGateDecision update_hint_gate_decision() = 0;
    // The latest snapshot, nullopt before the first one.
    virtual std::optional<core::AnnouncementSnapshot> announcements_snapshot() = 0;

    using UpdateHintHandler = std::function<void(const core::UpdateInfo&)>;
    using AnnouncementsHandler = std::function<void(const core::AnnouncementSnapshot&)>;
    // Connects the console's signals with `context` as receiver.
    virtual void on_update_hint_changed(QObject* context, UpdateHintHandler handler) = 0;
    virtual void on_announcements_changed(QObject* context, AnnouncementsHandler handler) = 0;
};

// The program's console behind the link; creates a new MainConsoleWindow.
std::unique_ptr<ConsoleLink> make_main_console_link();
// The maker that the window's constructor without arguments uses; the
// program's entry sets make_main_console_link. Without one, or when it
// fails, the construction fails and the entry shows the bare console.
using ConsoleLinkMaker = std::function<std::unique_ptr<ConsoleLink>()>;
void set_console_link_maker(ConsoleLinkMaker maker);

// Makers of the windows that the rail and the menu bar open. Their modules
// register them; a missing maker is reported as an error when clicked.
struct FluentWindowMakers {
    std::function<QDialog*(QWidget* parent)> about;
    std::function<void(QWidget* parent)> show_settings;
    std::function<QDialog*(QWidget* parent, core::UserSession* session)> login;
    std::function<QDialog*(QWidget* parent, core::UserSession* session)> account;
    std::function<QDialog*(QWidget* parent)> live_backend_smoke;
};
FluentWindowMakers& fluent_window_makers();
// Registers the makers of the program's own windows, as its entry does
// before it builds the main window.
void register_program_windows();

class PelsaFluentWindow;

// Closes the file menu on Escape anywhere in the application.
class FileMenuGlobalKeyFilter : public QObject {
    Q_OBJECT
public:
    explicit FileMenuGlobalKeyFilter(PelsaFluentWindow* window);
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    PelsaFluentWindow* _window;
};

class PelsaFluentWindow : public ui::native::ShellWindow {
    Q_OBJECT
public:
    static constexpr const char* FILE_MENU_ROUTE = "fileMenuAction";
    static constexpr const char* ANNOUNCEMENTS_ROUTE = "announcementsAction";
    static constexpr const char* UPDATE_HINT_ROUTE = "updateAvailableAction";

    // The program's main window around a new console.
    PelsaFluentWindow();
    // The same around a given console; the window owns it.
    explicit PelsaFluentWindow(std::unique_ptr<ConsoleLink> console);
    ~PelsaFluentWindow() override;

    // The hidden console (the program's console, or null for another link).
    MainConsoleWindow* inner() const;
    ConsoleLink* console_link() const { return _inner.get(); }
    MacMenuBar* mac_menu_bar() const { return _mac_menu_bar; }

    // Title, top bar, page forwarding, closing.
    void _patch_inner_window();
    void _init_window_props();
    void _sync_app_bar(const std::optional<QString>& title = std::nullopt);
    void _patch_inner_tab_widget();
    void _on_nav_page_changed(int index);

    // File menu.
    static QMenu* _rounded_menu(QWidget* parent, const QString& title = QString());
    void _show_file_menu();
    static QMenu* _add_recent_subtitles_menu(QMenu* menu, ConsoleLink* inner);
    void _on_file_menu_hidden();
    void _set_file_button_open(bool is_open);
    void _close_file_menu();
    void _on_application_state_changed(Qt::ApplicationState state);
    void _install_file_menu_global_key_filter(QObject* app);
    // The Windows foreground test; replaceable so the poll can be exercised.
    using ForegroundProcess = std::function<std::optional<quint32>()>;
    static void set_foreground_process_probe(ForegroundProcess probe);

    // Update hint and notification badge.
    std::optional<core::MinVersionGateDecision> _update_hint_gate_decision();
    void _on_update_hint_changed(const core::UpdateInfo& update_info);
    void _apply_update_hint_badge_level(bool force);
    void _show_announcements();
    void _on_announcements_changed(const std::optional<core::AnnouncementSnapshot>& snapshot);
    void _remove_announcements_badge();

    // Account entry, start-up sign-in check and dialog entries.
    void _show_about_dialog();
    void _show_settings_dialog();
    static bool _dev_tools_enabled();
    void _show_live_backend_smoke_dialog();
    void _show_account_dialog();
    void _open_account_window(core::UserSession* session);
    void _sync_account_hint();
    void _trigger_startup_auth_check();


    QPointer<QMenu> _file_menu;
    QTimer* _file_menu_focus_timer = nullptr;
    FileMenuGlobalKeyFilter* _file_menu_global_key_filter = nullptr;
    ui::native::RailMenuButton* _file_button = nullptr;
    QLabel* _account_hint = nullptr;
    QList<QWidget*> _sub_interfaces;
    MacMenuBar* _mac_menu_bar = nullptr;
    QPointer<ui::native::Badge> _update_hint_badge;
    QPointer<ui::native::Badge> _announcements_badge;
    std::optional<std::pair<int, bool>> _announcements_badge_state;
    QPointer<QDialog> _account_window;
    // The open settings window; empty again once it is destroyed.
    QPointer<QDialog> _settings_dialog;
    QTimer* _startup_auth_timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

public slots:
    void _check_file_menu_focus();

private:
    void _build();
    void _setup_navigation();

    std::unique_ptr<ConsoleLink> _inner;
};

}  // namespace tarvo::views
