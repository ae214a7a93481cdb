/*
 * Checks a five-menu bar by running it against a real main window whose backend is a fake console
 * that records the operations asked of it. The fixture builds console, window and bar in that
 * order and keeps plain pointers into them, so they are valid only while the window lives. Tests
 * trigger actions or call the bar's slots directly, then compare the recorded calls, the checked
 * and enabled states, or the key events that reached a widget. The call list accumulates, so it is
 * cleared before a step whose calls are compared. Focus and active window are set explicitly,
 * because the edit and window commands are routed by them.
 */
#include "app/views/mac_menu_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QDialog>
#include <QActionEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "app/views/fake_console_link.h"
#include "app/views/fluent_main_window.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

using tarvo::testing::FakeConsoleLink;
using tarvo::views::MacMenuBar;
using tarvo::views::PelsaFluentWindow;

namespace {

// Separators become "|", so one list comparison checks wording, order and grouping together. A
// submenu shows up only as its title; its own entries need a separate call.
QStringList texts(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

QMenu* menu_at(const QMenuBar* bar, int index) { return bar->actions().at(index)->menu(); }

// Matches the whole text, including the "…" character, and returns the first hit. Callers that
// dereference the result at once rely on the text being in that menu.
QAction* item(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) return a;
    }
    return nullptr;
}

// Counts key presses and releases that reach a widget.
class KeyCounter : public QObject {
public:
    int presses = 0;
    int releases = 0;
    // Key and modifiers of the latest press. It keeps its value when a test sets the counters back
    // to zero.
    QKeyCombination last;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            ++presses;
            last = static_cast<QKeyEvent*>(event)->keyCombination();
        }
        if (event->type() == QEvent::KeyRelease) ++releases;
        // Returning false lets the event travel on, so the widget still handles the key and the
        // filter only observes.
        return false;
    }
};

class MacMenuBarTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        auto link = std::make_unique<FakeConsoleLink>();
        // The plain pointer has to be taken before the move on the way to the window, which leaves
        // `link` empty.
        console = link.get();
        // Set before the bar is built, because the recent submenu is filled during construction.
        // One test reads these two names without opening a menu first.
        console->recent = {"/a/第一幕.qivs", "/b/第二幕.qivs"};
        window = std::make_unique<PelsaFluentWindow>(std::move(link));
        // There is no matching delete: resetting the window takes the bar down, which the last
        // test checks.
        menu_bar = new MacMenuBar(window.get(), console);
    }
    void TearDown() override {
        // The window goes first, so its widgets are gone before the theme and the base fixture are
        // reset.
        window.reset();
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
    // Focus only counts inside the active window, so a test calls this before relying on
    // `focusWidget()`. Setting the active window directly in Qt avoids waiting for the window
    // system to grant activation.
    void activate(QWidget* w) {
        w->show();
        w->activateWindow();
        QApplication::setActiveWindow(w);
    }

    FakeConsoleLink* console = nullptr;
    std::unique_ptr<PelsaFluentWindow> window;
    MacMenuBar* menu_bar = nullptr;
};

}  // namespace

TEST_F(MacMenuBarTest, OffMacNothingIsInstalled) {
    // A menu bar without a parent is itself a top-level widget, so an unchanged count shows that
    // none was created and left behind. The fixture's own bar is already in the first count.
    const int bars = QApplication::topLevelWidgets().size();
    EXPECT_EQ(tarvo::views::install_mac_menu_bar(window.get(), console), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), bars);
}

TEST_F(MacMenuBarTest, UnderCocoaTheBarIsInstalledAndAFailedBuildIsLoggedOnce) {
    // Passing the platform name lets the installing path run on any system the tests run on.
    MacMenuBar* installed = tarvo::views::install_mac_menu_bar(window.get(), console, QStringLiteral("cocoa"));
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->parent(), window.get());
    EXPECT_EQ(installed->bar->actions().size(), 5);
    EXPECT_GE(installed->sync_count(), 1) << "sync ran before the constructor returned";

    // The constructor reads the recent list, so making that throw breaks the build of the bar
    // halfway. The caller must get null instead of the exception, and the log must hold both the
    // general message and the cause, once each.
    console->recent_throws = true;
    tarvo::testing::LogCapture log;
    EXPECT_EQ(tarvo::views::install_mac_menu_bar(window.get(), console, QStringLiteral("cocoa")), nullptr);
    EXPECT_EQ(log.count_containing("macOS menu bar setup failed"), 1);
    EXPECT_EQ(log.count_containing("recent list broke"), 1);
}

TEST_F(MacMenuBarTest, BarHoldsFiveMenusWithTheirItemsKeysAndRoles) {
    QMenuBar* bar = menu_bar->bar;
    ASSERT_NE(bar, nullptr);
    // Without a parent the bar is not tied to one window on macOS and can serve dialogs too. It
    // also means that Qt's parent-child deletion won't remove it, so its owner has to.
    EXPECT_EQ(bar->parent(), nullptr);
    QStringList titles;
    for (QAction* a : bar->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"文件", "编辑", "视图", "窗口", "帮助"}));

    // The update item depends on the edition, so the expected Help menu has six entries with
    // self-update and five without.
    const bool update_item = tarvo::edition::self_update_enabled();
    QStringList help{"通知", "Tarvo 官网", "关于 Tarvo", "设置…"};
    if (update_item) help << "检查更新…";
    help << "账号…";
    EXPECT_EQ(texts(menu_at(bar, 0)),
              (QStringList{"导入剧本…", "|", "加载字幕…", "打开最近字幕", "另存为副本…", "|", "关闭窗口"}));
    EXPECT_EQ(texts(menu_at(bar, 1)),
              (QStringList{"撤销", "重做", "|", "剪切", "拷贝", "粘贴", "全选", "|", "查找和替换…"}));
    EXPECT_EQ(texts(menu_at(bar, 2)), (QStringList{"字幕编辑", "剧场模式", "|", "界面语言 / Language / Langue", "外观",
                                                   "|", "进入全屏幕"}));
    EXPECT_EQ(texts(menu_at(bar, 3)), (QStringList{"最小化", "缩放", "|", "前置全部窗口"}));
    EXPECT_EQ(texts(menu_at(bar, 4)), help);

    // Key equivalents.
    EXPECT_EQ(menu_bar->minimize_action->shortcuts(), QList<QKeySequence>{QKeySequence(QStringLiteral("Ctrl+M"))});
    EXPECT_EQ(item(menu_at(bar, 0), "加载字幕…")->shortcuts(), QKeySequence::keyBindings(QKeySequence::Open));
    EXPECT_EQ(menu_bar->close_action->shortcuts(), QKeySequence::keyBindings(QKeySequence::Close));
    EXPECT_EQ(item(menu_at(bar, 1), "拷贝")->shortcuts(), QKeySequence::keyBindings(QKeySequence::Copy));
    for (const char* none : {"缩放", "前置全部窗口"}) {
        EXPECT_TRUE(item(menu_at(bar, 3), QString::fromUtf8(none))->shortcuts().isEmpty()) << none;
    }
    EXPECT_TRUE(item(menu_at(bar, 0), "导入剧本…")->shortcuts().isEmpty());
    for (const QString& text : help) {
        if (text == "设置…") continue;
        EXPECT_TRUE(item(menu_at(bar, 4), text)->shortcuts().isEmpty()) << text.toStdString();
    }

    // Roles: only the four application-menu items of Help carry one.
    QStringList roled;
    // Menu titles, separators and submenu entries are skipped, leaving the plain items. Qt gives a
    // new action a role guessed from its text, not `NoRole`, so an item whose role was never set
    // would also land in this list and fail the comparison.
    for (const auto& [container, action] : tarvo::views::menu_items(bar)) {
        if (container == bar || action->isSeparator() || action->menu()) continue;
        if (action->menuRole() != QAction::NoRole) roled << action->text();
    }
    QStringList expected_roled{"关于 Tarvo", "设置…"};
    if (update_item) expected_roled << "检查更新…";
    expected_roled << "账号…";
    EXPECT_EQ(roled, expected_roled);
    EXPECT_EQ(menu_bar->about_action->menuRole(), QAction::AboutRole);
    EXPECT_EQ(menu_bar->settings_action->menuRole(), QAction::PreferencesRole);

    // Page items and the recent submenu, filled before any menu opens.
    ASSERT_EQ(menu_bar->_page_actions.size(), 2u);
    EXPECT_EQ(menu_bar->_page_actions[0].second.data(), console->edit);
    EXPECT_EQ(menu_bar->_page_actions[1].second.data(), console->theater);
    EXPECT_TRUE(menu_bar->_page_actions[0].first->isChecked());
    EXPECT_EQ(texts(menu_bar->recent_menu), (QStringList{"第一幕.qivs", "第二幕.qivs", "|", "清除最近记录"}));
    EXPECT_GE(menu_bar->sync_count(), 1);
}

TEST_F(MacMenuBarTest, ItemsRunTheExistingOperations) {
    QMenuBar* bar = menu_bar->bar;
    struct Row {
        int menu;
        const char* text;
        const char* operation;
    } rows[] = {{0, "导入剧本…", "import_from_docx"},
                {0, "加载字幕…", "load_script"},
                {0, "另存为副本…", "save_script"},
                {1, "查找和替换…", "open_search_replace_dialog"},
                {4, "通知", "show_announcements"}};
    for (const Row& row : rows) {
        // Clearing here makes the comparison exact: an item connected twice would record its
        // operation twice and fail.
        console->calls.clear();
        QAction* a = item(menu_at(bar, row.menu), QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr) << row.text;
        a->trigger();
        EXPECT_EQ(console->calls, QStringList{row.operation}) << row.text;
    }
    console->calls.clear();
    // The label shows only the file name, but the recorded call carries the full path, so the
    // action must hold on to the path it was made from.
    menu_bar->recent_menu->actions().at(1)->trigger();
    EXPECT_EQ(console->calls, QStringList{"open_recent_subtitle:/b/第二幕.qivs"});

    // A page item shows its page, also when it was checked already.
    menu_bar->_page_actions[1].first->trigger();
    EXPECT_EQ(window->stackedWidget->currentWidget(), console->theater);
    EXPECT_TRUE(menu_bar->_page_actions[1].first->isChecked());
    EXPECT_FALSE(menu_bar->_page_actions[0].first->isChecked());
    menu_bar->_page_actions[1].first->trigger();
    EXPECT_EQ(window->stackedWidget->currentWidget(), console->theater);
}

TEST_F(MacMenuBarTest, RecentSubmenuIsRebuiltFromTheList) {
    console->recent = {};
    // Calling the slot directly stands in for opening the File menu. An empty list must leave one
    // disabled placeholder, with no separator and no clear item.
    menu_bar->_on_file_menu_shown();
    EXPECT_EQ(texts(menu_bar->recent_menu), QStringList{"暂无最近字幕"});
    EXPECT_FALSE(menu_bar->recent_menu->actions().first()->isEnabled());
    console->recent = {"/x/同名.qivs", "/y/同名.qivs", "/z/c.json"};
    menu_bar->fill_recent();
    // The second call shows that filling replaces the old entries: three files, a separator and
    // the clear item make five entries, not ten. Files with the same name both stay and are told
    // apart by the path in the tooltip.
    menu_bar->fill_recent();
    EXPECT_EQ(texts(menu_bar->recent_menu), (QStringList{"同名.qivs", "同名.qivs", "c.json", "|", "清除最近记录"}));
    EXPECT_EQ(menu_bar->recent_menu->actions().at(0)->toolTip(), "/x/同名.qivs");
    EXPECT_EQ(menu_bar->recent_menu->actions().at(1)->toolTip(), "/y/同名.qivs");
    console->calls.clear();
    // Index 4 is the clear item, after files 0 to 2 and the separator at 3.
    menu_bar->recent_menu->actions().at(4)->trigger();
    EXPECT_EQ(console->calls, QStringList{"clear_recent_subtitles"});
}

TEST_F(MacMenuBarTest, EditCommandsGoToTheCueTableOrTheFocusedWidget) {
    // Without an active window `setFocus()` would not change `focusWidget()`, and the checks in
    // the loop would stop the test.
    activate(window.get());
    auto* plain_combo = new QComboBox(console->edit);
    auto* editable_combo = new QComboBox(console->edit);
    editable_combo->setEditable(true);
    plain_combo->show();
    editable_combo->show();
    KeyCounter counter;
    // These receive the filter so that a command wrongly sent as a key to the table or the plain
    // combo box is counted as well.
    QWidget* receivers[] = {console->line, console->theater_line, editable_combo, console->table, plain_combo};
    for (QWidget* w : receivers) w->installEventFilter(&counter);

    struct Case {
        const char* name;
        QWidget* focus;
        const char* command;
        // Whether the cue table reports selected cues. Copy and cut need this; undo, paste and
        // select all run without it.
        bool selection;
        // Whether a table cell is being edited. In that case redo must neither run the console
        // operation nor send a key to the table.
        bool editing;
        QStringList ops;  // console operations that ran
        int keys;         // key presses sent to the focus widget
    } cases[] = {
        {"line edit on the edit page", console->line, "copy", true, false, {}, 1},
        {"cue table, copy without selection", console->table, "copy", false, false, {}, 0},
        {"cue table, cut without selection", console->table, "cut", false, false, {}, 0},
        {"cue table, copy with selection", console->table, "copy", true, false, {"_shortcut_copy_cue"}, 0},
        {"cue table, undo", console->table, "undo", false, false, {"undo_edit"}, 0},
        {"cue table, paste", console->table, "paste", false, false, {"_shortcut_paste_cue_after"}, 0},
        {"cue table, select all", console->table, "select_all", false, false, {"select_all_cues"}, 0},
        {"cue table while a cell is edited", console->table, "redo", true, true, {}, 0},
        {"edit page itself", console->edit, "redo", false, false, {"redo_edit"}, 0},
        {"plain combo box", plain_combo, "undo", false, false, {"undo_edit"}, 0},
        {"editable combo box", editable_combo, "paste", false, false, {}, 1},
    };
    for (const Case& c : cases) {
        c.focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.focus) << c.name;
        console->calls.clear();
        console->has_selection = c.selection;
        console->editing = c.editing;
        // Presses and releases are both compared with `keys`, so a key that is pressed but never
        // released fails the case.
        counter.presses = counter.releases = 0;
        menu_bar->edit(QString::fromLatin1(c.command));
        EXPECT_EQ(console->calls, c.ops) << c.name;
        EXPECT_EQ(counter.presses, c.keys) << c.name;
        EXPECT_EQ(counter.releases, c.keys) << c.name;
    }

    // The key sent is the platform's first Copy binding, once.
    console->line->setFocus();
    counter.presses = 0;
    menu_bar->edit(QStringLiteral("copy"));
    // A standard command can have several bindings, and a binding several strokes. This takes the
    // first stroke of the first binding.
    const QKeyCombination first = QKeySequence::keyBindings(QKeySequence::Copy).first()[0];
    EXPECT_EQ(counter.last, first);

    // Off the edit page the focused widget gets the key.
    window->switchTo(console->theater);
    // Undo has a console operation on the editing page, yet here it must arrive as a key press and
    // leave the call list empty.
    console->theater_line->setFocus();
    console->calls.clear();
    counter.presses = 0;
    menu_bar->edit(QStringLiteral("undo"));
    EXPECT_TRUE(console->calls.isEmpty());
    EXPECT_EQ(counter.presses, 1);

    // No focus: nothing at all.
    QApplication::setActiveWindow(nullptr);
    // Dropping the active window normally clears the focus widget; this covers the case where one
    // remains, and the assertion below confirms it.
    if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    counter.presses = 0;
    menu_bar->edit(QStringLiteral("undo"));
    EXPECT_TRUE(console->calls.isEmpty());
    EXPECT_EQ(counter.presses, 0);
}

TEST_F(MacMenuBarTest, TextInputsAreRecognisedByClass) {
    QLineEdit read_only;
    // A read-only field still counts as a text input, so commands such as copy can reach it.
    read_only.setReadOnly(true);
    QTextEdit text;
    QPlainTextEdit plain;
    QSpinBox spin;
    // For combo boxes the class alone does not decide: the editable flag does, hence one of each
    // kind.
    QComboBox fixed;
    QComboBox editable;
    editable.setEditable(true);
    QWidget other;
    struct Case {
        const char* name;
        QWidget* widget;
        bool text_input;
    } cases[] = {{"read-only line edit", &read_only, true}, {"text edit", &text, true},
                 {"plain text edit", &plain, true},         {"spin box", &spin, true},
                 {"fixed combo", &fixed, false},            {"editable combo", &editable, true},
                 {"plain widget", &other, false},           {"none", nullptr, false}};
    for (const Case& c : cases) EXPECT_EQ(tarvo::views::_is_text_input(c.widget), c.text_input) << c.name;
}

TEST_F(MacMenuBarTest, MenuItemsWalksDepthFirst) {
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("F"));
    QAction* a = file->addAction(QStringLiteral("a"));
    QMenu* sub = file->addMenu(QStringLiteral("sub"));
    QAction* s1 = sub->addAction(QStringLiteral("s1"));
    QAction* sep = file->addSeparator();
    QMenu* edit = bar.addMenu(QStringLiteral("E"));
    QAction* e1 = edit->addAction(QStringLiteral("e1"));
    // Each action is paired with the menu or bar that holds it. A submenu's own action comes
    // first, then its items, then the walk returns to the parent: `s1` precedes `sep` although
    // `sep` sits directly in the File menu.
    const std::vector<std::pair<QWidget*, QAction*>> expected{{&bar, file->menuAction()}, {file, a},
                                                               {file, sub->menuAction()}, {sub, s1},
                                                               {file, sep},              {&bar, edit->menuAction()},
                                                               {edit, e1}};
    EXPECT_EQ(tarvo::views::menu_items(&bar), expected);
}

TEST_F(MacMenuBarTest, WindowCommandsFollowTheActiveWindowAndThePage) {
    // On macOS the shell keeps the platform's title bar; here it draws its own.
    window->setWindowFlag(Qt::FramelessWindowHint, false);
    QDialog dialog;
    QWidget frameless(nullptr, Qt::Window | Qt::FramelessWindowHint);
    struct Case {
        const char* name;
        QWidget* active;
        bool theater;
        // Kept apart because the theater page blocks closing the main window but still allows
        // minimising and zooming it.
        bool close, minimize;
    } cases[] = {{"no active window", nullptr, false, false, false},
                 {"main window, edit page", window.get(), false, true, true},
                 {"main window, theater page", window.get(), true, false, true},
                 {"dialog over the theater page", &dialog, true, true, true},
                 {"frameless output window", &frameless, false, false, false}};
    for (const Case& c : cases) {
        // The page is switched even when another window is active, which shows that a dialog can
        // still be closed while the theater page is behind it.
        window->switchTo(c.theater ? console->theater : console->edit);
        if (c.active) {
            activate(c.active);
        } else {
            QApplication::setActiveWindow(nullptr);
        }
        ASSERT_EQ(QApplication::activeWindow(), c.active) << c.name;
        menu_bar->sync();
        // The condition groups as `(close || minimize) ? active : nullptr`. The main window on the
        // theater page gives false || true, so it is still the target; the frameless window gives
        // false || false, so the target is null although that window is active.
        EXPECT_EQ(menu_bar->target_window(), c.close || c.minimize ? c.active : nullptr) << c.name;
        EXPECT_EQ(menu_bar->close_action->isEnabled(), c.close) << c.name;
        EXPECT_EQ(menu_bar->minimize_action->isEnabled(), c.minimize) << c.name;
        EXPECT_EQ(menu_bar->zoom_action->isEnabled(), c.minimize) << c.name;
        EXPECT_EQ(menu_bar->_page_actions[1].first->isChecked(), c.theater) << c.name;
        EXPECT_EQ(menu_bar->_page_actions[0].first->isChecked(), !c.theater) << c.name;
    }

    // Close goes to the dialog, not to the main window behind it.
    activate(&dialog);
    menu_bar->sync();
    console->calls.clear();
    menu_bar->close_window();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(console->calls.isEmpty());

    // On the editing page the main window gets the close request.
    window->switchTo(console->edit);
    // The refusal also keeps the main window open for the theater and zoom steps that follow.
    console->refuse_close = true;
    activate(window.get());
    menu_bar->sync();
    menu_bar->close_window();
    EXPECT_EQ(console->calls, QStringList{"close_from_host"});
    EXPECT_TRUE(window->isVisible()) << "the console refused";

    // Disabled on the theater page: triggering does nothing.
    window->switchTo(console->theater);
    // No `sync()` comes between the page switch and this call, so switching the page must be
    // enough to block the close.
    console->calls.clear();
    menu_bar->close_window();
    EXPECT_TRUE(console->calls.isEmpty());

    // Zoom toggles maximised and normal.
    menu_bar->zoom_window();
    EXPECT_TRUE(window->isMaximized());
    menu_bar->zoom_window();
    EXPECT_FALSE(window->isMaximized());
}

TEST_F(MacMenuBarTest, ViewMenuRewordsFullScreenAndTicksLanguageAndAppearance) {
    activate(window.get());
    menu_bar->_on_view_menu_shown();
    EXPECT_EQ(menu_bar->full_screen_action->text(), "进入全屏幕");
    menu_bar->toggle_full_screen();
    EXPECT_TRUE(window->isFullScreen());
    // The slot runs again before the label is read, as it would when a user reopens the menu after
    // the toggle.
    menu_bar->_on_view_menu_shown();
    EXPECT_EQ(menu_bar->full_screen_action->text(), "退出全屏幕");
    menu_bar->toggle_full_screen();
    EXPECT_FALSE(window->isFullScreen());

    // Collecting the ticked entries into a list catches both a missing tick and a second one. The
    // comparison uses the action's data, which holds the language code, not its visible title.
    QStringList ticked;
    for (QAction* a : menu_bar->language_menu->actions()) {
        if (a->isChecked()) ticked << a->data().toString();
    }
    EXPECT_EQ(ticked, QStringList{tarvo::i18n::saved_language()});
    ticked.clear();
    for (QAction* a : menu_bar->theme_menu->actions()) {
        if (a->isChecked()) ticked << a->data().toString();
    }
    EXPECT_EQ(ticked, QStringList{tarvo::ui::current_mode()});
}

TEST_F(MacMenuBarTest, LanguageSwitchReplacesTheBarAndTheWindowTakesItDown) {
    // `menu_bar->bar` will point to the new bar after the rebuild, so the old one is tracked
    // separately. A `QPointer` turns null when its object is destroyed, which the checks below
    // use.
    QPointer<QMenuBar> old_bar = menu_bar->bar.data();
    QPointer<QAction> old_page = menu_bar->_page_actions[0].first;
    // Records the items taken out of the old Help menu while it still exists.
    struct RemovalSpy : QObject {
        QStringList removed;
        bool eventFilter(QObject*, QEvent* event) override {
            // The text is copied at the moment of removal, while the action still exists.
            if (event->type() == QEvent::ActionRemoved) removed << static_cast<QActionEvent*>(event)->action()->text();
            return false;
        }
    } spy;
    menu_at(old_bar, 4)->installEventFilter(&spy);
    const int syncs = menu_bar->sync_count();
    ASSERT_NE(tarvo::i18n::events(), nullptr);
    // The language menu is part of this bar, so deleting the bar at once could destroy the action
    // whose click is still being handled. The old bar must therefore outlive the signal and go
    // only once events are processed.
    emit tarvo::i18n::events()->changed(QStringLiteral("zh"));
    EXPECT_TRUE(old_bar) << "the rebuild waits for the event loop";
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return old_bar.isNull(); }));
    ASSERT_NE(menu_bar->bar, nullptr);
    EXPECT_FALSE(old_page);
    QStringList roled{"关于 Tarvo", "设置…"};
    if (tarvo::edition::self_update_enabled()) roled << "检查更新…";
    roled << "账号…";
    // Only the start of the list is compared, because tearing down the menu may remove more items
    // later. On macOS Qt places items with these roles in the application menu, outside Help, so
    // they have to be taken out explicitly first.
    EXPECT_EQ(spy.removed.mid(0, roled.size()), roled) << "application-menu items leave before the bar goes";
    ASSERT_EQ(menu_bar->_page_actions.size(), 2u);
    // The page actions must be remade as children of the new View menu, since the old ones died
    // with the old bar.
    EXPECT_EQ(menu_bar->_page_actions[0].first->parent(), menu_at(menu_bar->bar, 2));
    EXPECT_GT(menu_bar->sync_count(), syncs);
    EXPECT_EQ(menu_bar->bar->actions().size(), 5);

    QPointer<QMenuBar> bar = menu_bar->bar.data();
    // The bar has no parent, so its disappearance shows that the window's destruction reaches it
    // through `MacMenuBar`. The second reset in `TearDown` then finds an empty pointer and does
    // nothing.
    window.reset();
    EXPECT_FALSE(bar);
}
