// The program's console behind the main window's console link.
#include <QCloseEvent>
#include <QHash>
#include <QTabWidget>

#include "app/core/announcements.h"
#include "app/core/min_version_gate.h"
#include "app/core/update_models.h"
#include "app/views/console_host.h"
#include "app/views/fluent_main_window.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {

using Operation = void (MainConsoleWindow::*)();

// Operations the console itself defines.
const QHash<QString, Operation>& operations() {
    // Carries the window's requests to a `MainConsoleWindow` that the link creates and owns.
    // Commands arrive by name: `operation_of` looks first in this table of member functions, then
    // among the console's registered commands, and `offers`, `run` and `guarded` all build on its
    // result. The other methods pass straight through to the console, turning its results into the
    // link's types where they differ. The table is built once, on first use.
    static const QHash<QString, Operation> table{
        {QStringLiteral("load_script"), &MainConsoleWindow::load_script},
        {QStringLiteral("clear_recent_subtitles"), &MainConsoleWindow::clear_recent_subtitles},
        {QStringLiteral("open_search_replace_dialog"), &MainConsoleWindow::open_search_replace_dialog},
        {QStringLiteral("undo_edit"), &MainConsoleWindow::undo_edit},
        {QStringLiteral("redo_edit"), &MainConsoleWindow::redo_edit},
        {QStringLiteral("select_all_cues"), &MainConsoleWindow::select_all_cues},
        {QStringLiteral("_shortcut_cut_cue"), &MainConsoleWindow::_shortcut_cut_cue},
        {QStringLiteral("_shortcut_copy_cue"), &MainConsoleWindow::_shortcut_copy_cue},
        {QStringLiteral("_shortcut_paste_cue_after"), &MainConsoleWindow::_shortcut_paste_cue_after},
    };
    return table;
}

// The import, save-as, update and announcement commands reach the link only
// once their modules register them in the console's command table.
std::function<void()> operation_of(MainConsoleWindow* console, const QString& name) {
    // `value` returns a null member pointer for an unknown name, which tests as false. So
    // "undo_edit" is found here, while "save_script" falls through to the console's commands. A
    // name present in both uses the member function. The callable holds a plain console pointer
    // and must not outlive the console.
    if (const Operation op = operations().value(name)) return [console, op] { (console->*op)(); };
    if (const MainConsoleWindow::Command command = console->command(name)) return [command] { command(false); };
    // The empty function is the sign for an unknown name; the three callers turn it into false or
    // an empty guard.
    return {};
}

class MainConsoleLink : public ConsoleLink {
public:
    // Creating the link creates the console, so an exception from the console's constructor leaves
    // through `make_main_console_link`.
    MainConsoleLink() : _console(std::make_unique<MainConsoleWindow>()) {}

    QMainWindow* window() override { return _console.get(); }
    MainConsoleWindow* console() override { return _console.get(); }
    QWidget* edit_tab() override { return _console->edit_tab; }
    QWidget* theater_tab() override { return _console->theater_tab; }
    QTabWidget* tab_widget() override { return _console->tab_widget; }
    void set_update_dialog_parent(QWidget* parent) override { _console->set_update_dialog_parent(parent); }
    void redirect_window_title(std::function<void(const i18n::TextValue&)> sink) override {
        set_window_title_sink(_console.get(), std::move(sink));
    }
    void redirect_pages(std::shared_ptr<ConsolePages> pages) override {
        set_console_pages(_console.get(), std::move(pages));
    }
    bool offers(const QString& operation) const override {
        // Looks the name up without running anything. The lookup is repeated on each call, so a
        // command registered later is found from then on.
        return static_cast<bool>(operation_of(_console.get(), operation));
    }
    bool run(const QString& operation) override {
        const std::function<void()> op = operation_of(_console.get(), operation);
        // The result only tells whether the operation exists. It says nothing about success, and
        // exceptions from the operation reach the caller.
        if (!op) return false;
        op();
        return true;
    }
    std::function<void()> guarded(const QString& operation, bool needs_selection, bool block_when_editing) override {
        std::function<void()> op = operation_of(_console.get(), operation);
        // Tested before wrapping, because a guard around an empty function would look like a
        // usable command. The returned callable keeps the operation found now, even if the name is
        // registered again later.
        if (!op) return {};
        return _console->_shortcut_guard(std::move(op), needs_selection, block_when_editing);
    }
    QStringList recent_subtitle_paths() override { return _console->recent_subtitle_paths(); }
    bool open_recent_subtitle(const QString& path) override { return _console->open_recent_subtitle(path); }
    bool offers_on_tab_changed() const override { return true; }
    void on_tab_changed(int index) override { _console->on_tab_changed(index); }
    bool close_from_host(QCloseEvent* event) override {
        _console->close_from_host(event);
        // True means that the console handled the call. Whether the window may close is carried by
        // the event's accepted state.
        return true;
    }
    core::MinVersionGateDecision update_hint_gate_decision() override { return _console->update_hint_gate_decision(); }
    std::optional<core::AnnouncementSnapshot> announcements_snapshot() override {
        // The snapshot is copied, so the caller keeps no pointer into the console. Null becomes
        // `nullopt`, meaning that there is no snapshot yet.
        if (const core::AnnouncementSnapshot* snapshot = _console->announcements_snapshot()) return *snapshot;
        return std::nullopt;
    }
    void on_update_hint_changed(QObject* context, UpdateHintHandler handler) override {
        // With `context` as receiver, Qt drops the connection when either side is destroyed, so
        // handlers that capture the window need no manual disconnect.
        QObject::connect(_console.get(), &MainConsoleWindow::update_hint_changed, context, std::move(handler));
    }
    void on_announcements_changed(QObject* context, AnnouncementsHandler handler) override {
        QObject::connect(_console.get(), &MainConsoleWindow::announcements_changed, context, std::move(handler));
    }

private:
    // Destroying the link destroys the console, which ends the validity of the pointers handed out
    // by `window` and `console`.
    std::unique_ptr<MainConsoleWindow> _console;
};

}  // namespace

std::unique_ptr<ConsoleLink> make_main_console_link() { return std::make_unique<MainConsoleLink>(); }

}  // namespace tarvo::views
