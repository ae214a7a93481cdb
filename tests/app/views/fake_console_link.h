/*
 * Stands in for the console behind the main window, so that tests can drive the window and read
 * back what it asked for. Calls arriving through the ConsoleLink overrides are recorded in public
 * lists and fields, while public flags set by a test choose refusals, exceptions and answers. The
 * two change handlers are kept as members, so a test can invoke them to imitate a change.
 * snapshot_with builds data that fits the snapshot member.
 */
#pragma once
// A console for the main window's tests: a hidden QMainWindow with a tab
// widget holding an edit page (a table and a line edit) and a theater page,
// which records every operation the window or its menu bar runs.
#include <QCloseEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QSet>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <stdexcept>

#include "app/views/console_host.h"
#include "app/views/fluent_main_window.h"

namespace tarvo::testing {

// A snapshot with `unread` visible unread announcements, one of them
// important when `important` is set.
inline core::AnnouncementSnapshot snapshot_with(int unread, bool important) {
    core::AnnouncementSnapshot snapshot;
    for (int i = 0; i < unread; ++i) {
        core::Announcement item;
        item.id = QStringLiteral("n%1").arg(i);
        // The first item alone can be important: snapshot_with(3, true) gives n0 at
        // LEVEL_IMPORTANT and n1 and n2 at LEVEL_INFO. With unread at 0 the flag has no effect.
        item.level = QString::fromLatin1(important && i == 0 ? core::LEVEL_IMPORTANT : core::LEVEL_INFO);
        snapshot.items.push_back(item);
        snapshot.unread_ids.insert(item.id);
    }
    return snapshot;
}

class FakeConsoleLink : public views::ConsoleLink {
public:
    FakeConsoleLink() {
        _window = new QMainWindow();
        tabs = new QTabWidget(_window);
        _window->setCentralWidget(tabs);
        // Both pages start without a parent; addTab below hands them to the tab widget, edit at
        // index 0 and theater at index 1.
        edit = new QWidget();
        auto* column = new QVBoxLayout(edit);
        table = new QTableWidget(3, 2, edit);
        line = new QLineEdit(edit);
        column->addWidget(table);
        column->addWidget(line);
        theater = new QWidget();
        theater_line = new QLineEdit(theater);
        tabs->addTab(edit, QStringLiteral("edit"));
        tabs->addTab(theater, QStringLiteral("theater"));
        // Names that offers and run accept. A test may remove one to imitate a console without
        // that operation.
        operations = {"import_from_docx", "load_script", "save_script", "clear_recent_subtitles",
                      "trigger_manual_update_check", "show_update_details", "show_announcements",
                      "open_search_replace_dialog", "undo_edit", "redo_edit", "select_all_cues",
                      "_shortcut_cut_cue", "_shortcut_copy_cue", "_shortcut_paste_cue_after"};
    }
    // Qt parenting takes down whatever still sits under the window; a page moved elsewhere belongs
    // to its new parent.
    ~FakeConsoleLink() override { delete _window; }

    QMainWindow* window() override { return _window; }
    QWidget* edit_tab() override { return edit; }
    QWidget* theater_tab() override { return theater; }
    QTabWidget* tab_widget() override { return tabs; }
    bool has_tab_widget() override { return true; }
    void set_update_dialog_parent(QWidget* parent) override { dialog_parent = parent; }
    void redirect_window_title(std::function<void(const i18n::TextValue&)> sink) override {
        views::set_window_title_sink(_window, std::move(sink));
    }
    // on_tab_changed reads this registration back, so seen_current stays null until pages have
    // been redirected.
    void redirect_pages(std::shared_ptr<views::ConsolePages> p) override { views::set_console_pages(_window, p); }
    bool offers(const QString& operation) const override { return operations.contains(operation); }
    bool run(const QString& operation) override {
        if (!offers(operation)) return false;
        calls << operation;
        return true;
    }
    std::function<void()> guarded(const QString& operation, bool needs_selection, bool block_when_editing) override {
        // The flags are read when the returned function runs, not when it is made, so a test can
        // flip them afterwards. It captures this, so it must not outlive the link.
        return [this, operation, needs_selection, block_when_editing] {
            if (block_when_editing && editing) return;
            if (needs_selection && !has_selection) return;
            run(operation);
        };
    }
    QStringList recent_subtitle_paths() override {
        if (recent_throws) throw std::runtime_error("recent list broke");
        return recent;
    }
    bool open_recent_subtitle(const QString& path) override {
        calls << QStringLiteral("open_recent_subtitle:") + path;
        return true;
    }
    void on_tab_changed(int index) override {
        // Throws before recording, so a failed change leaves tab_changes as it was.
        if (tab_changed_throws) throw std::runtime_error("tab handler broke");
        tab_changes << index;
        if (views::ConsolePages* pages = views::console_pages(_window)) seen_current = pages->currentWidget();
    }
    bool close_from_host(QCloseEvent* event) override {
        // Recorded ahead of the throw, so attempts can be counted even when closing fails. A
        // refusal travels through the ignored event; the return value stays true.
        calls << QStringLiteral("close_from_host");
        if (close_throws) throw std::runtime_error("shutdown broke");
        if (refuse_close) event->ignore();
        return true;
    }
    bool offers_update_hint_gate_decision() const override { return has_gate; }
    core::MinVersionGateDecision update_hint_gate_decision() override {
        if (gate_throws) throw std::runtime_error("gate broke");
        return gate;
    }
    std::optional<core::AnnouncementSnapshot> announcements_snapshot() override {
        if (snapshot_throws) throw std::runtime_error("snapshot broke");
        return snapshot;
    }
    // The context object is ignored, so its destruction does not drop the handler. A later
    // registration replaces the earlier one.
    void on_update_hint_changed(QObject*, UpdateHintHandler handler) override { update_hint = std::move(handler); }
    void on_announcements_changed(QObject*, AnnouncementsHandler handler) override {
        announcements = std::move(handler);
    }

    QMainWindow* _window;
    QTabWidget* tabs;
    QWidget* edit;
    QTableWidget* table;
    QLineEdit* line;
    QWidget* theater;
    QLineEdit* theater_line;
    QSet<QString> operations;
    QStringList calls;
    QStringList recent;
    QList<int> tab_changes;
    // The page that was current at the moment the console heard of a tab change, which exposes the
    // order of the two steps.
    QWidget* seen_current = nullptr;
    QWidget* dialog_parent = nullptr;
    bool editing = false;
    bool has_selection = false;
    bool refuse_close = false;
    bool close_throws = false;
    bool tab_changed_throws = false;
    bool has_gate = true;
    bool gate_throws = false;
    core::MinVersionGateDecision gate;
    bool snapshot_throws = false;
    bool recent_throws = false;
    std::optional<core::AnnouncementSnapshot> snapshot;
    UpdateHintHandler update_hint;
    AnnouncementsHandler announcements;
};

}  // namespace tarvo::testing
