/*
 * Runs the main window against a fake console and checks what each side sees of the other. Rail
 * clicks, menu actions and closing go from the window to the console, which records them in calls
 * or tab_changes; titles, update hints and notification snapshots come back through hooks the
 * window serves. Tests change the fake's public fields to choose a reaction, before construction
 * where the constructor reads them. The theme, the foreground probe and the console maker live
 * outside any one window, so tests that touch them put them back. Closed menus and replaced badges
 * are deleted later, so tests flush DeferredDelete events by hand where that matters.
 */
#include "app/views/fluent_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/edition/edition.h"
#include "app/i18n/bindings.h"
#include "app/ui/theme.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"
#include "app/views/fake_console_link.h"

using tarvo::testing::FakeConsoleLink;
using tarvo::testing::LogCapture;
using tarvo::testing::ScopedEnv;
using tarvo::views::PelsaFluentWindow;
namespace native = tarvo::ui::native;

namespace {

// The window owns the console through the link moved into it, so the raw console pointer is valid
// only while the window lives.
struct Shell {
    FakeConsoleLink* console;
    std::unique_ptr<PelsaFluentWindow> window;
};

// Runs prepare on the fake before the window exists, because the constructor already reads from
// it: a snapshot or a throwing reader set afterwards would miss that first read. The raw pointer
// is taken before the move, which leaves link empty.
Shell make_shell(const std::function<void(FakeConsoleLink&)>& prepare = {}) {
    auto link = std::make_unique<FakeConsoleLink>();
    FakeConsoleLink* raw = link.get();
    if (prepare) prepare(*raw);
    auto window = std::make_unique<PelsaFluentWindow>(std::move(link));
    return {raw, std::move(window)};
}

// Entries of a rail group from top to bottom, as route names ("|" for a
// separator, "caption" for a caption label).
QStringList group_entries(const native::NavigationRail* rail, const char* position) {
    QStringList out;
    QVBoxLayout* layout = rail->_layout_for(QString::fromLatin1(position));
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        // Layout items such as stretches carry no widget and have no place in the list.
        if (!w) continue;
        if (w->objectName() == QLatin1String("railSeparator")) {
            out << QStringLiteral("|");
            continue;
        }
        if (w->objectName() == QLatin1String("railCaption")) {
            out << QStringLiteral("caption");
            continue;
        }
        // A button is recognised by pointer identity with the rail's own map. A widget registered
        // under no route adds nothing, so the result shows the order of known entries and does not
        // reveal a foreign widget.
        for (const auto& [route, button] : rail->items) {
            if (button.data() == w) out << route;
        }
    }
    return out;
}

// Separators keep their place as "|", so a position in this list is also the index into
// menu->actions() that the tests use to trigger an entry.
QStringList action_texts(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return out;
}

class FluentMainWindowTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    // The theme outlives the window of a single test, so it is reset here before the base class
    // undoes its own set-up.
    void TearDown() override {
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
    }
};

}  // namespace

TEST_F(FluentMainWindowTest, ConstructionTakesBothPagesIntoTheShellBehindTheRail) {
    // The bottom group expected below has no developer entry, so a value of this variable
    // inherited from the surrounding environment must not decide the result.
    ScopedEnv dev("TARVO_DEV_TOOLS");
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    FakeConsoleLink& c = *shell.console;

    // The order matters beyond this list: index 0 is the edit page and index 1 the theater page,
    // and the console is told about page changes by that index.
    EXPECT_EQ(w._sub_interfaces, (QList<QWidget*>{c.edit, c.theater}));
    EXPECT_EQ(c.edit->objectName(), "editInterface");
    EXPECT_EQ(c.theater->objectName(), "theaterInterface");
    EXPECT_EQ(w.stackedWidget->indexOf(c.edit), 0);
    EXPECT_EQ(w.stackedWidget->indexOf(c.theater), 1);
    EXPECT_EQ(c.tabs->count(), 0) << "the console's tab widget gave its pages up";
    EXPECT_EQ(w.stackedWidget->currentWidget(), c.edit);
    EXPECT_TRUE(w.rail->widget("editInterface")->isChecked());
    // The console's own window stays hidden, so the shell is what its dialogs get as parent.
    EXPECT_EQ(c.dialog_parent, &w);
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_EQ(w.mac_menu_bar(), nullptr) << "offscreen is not cocoa";
    // The focus poll belongs to an open menu and must be idle until one is shown. The startup
    // timer, in contrast, is already running; no event loop turns in this test, so it cannot fire
    // before the checks.
    EXPECT_FALSE(w._file_menu_focus_timer->isActive());
    EXPECT_EQ(w._file_menu_focus_timer->interval(), 80);
    EXPECT_TRUE(w._startup_auth_timer->isActive());
    EXPECT_EQ(w._startup_auth_timer->interval(), 800);
    EXPECT_TRUE(c.tab_changes.isEmpty()) << "the initial page is not forwarded";
    // This is the size before the first show. Fitting into a smaller screen happens only when the
    // window is shown, which the last test covers.
    EXPECT_EQ(w.size(), QSize(1400, 900));
    EXPECT_EQ(w.minimumSize(), QSize(960, 640));

    EXPECT_EQ(group_entries(w.rail, native::TOP),
              (QStringList{"fileMenuAction", "|", "editInterface", "theaterInterface"}));
    EXPECT_EQ(group_entries(w.rail, native::BOTTOM),
              (QStringList{"announcementsAction", "accountAction", "caption", "aboutAction"}));
    // The shell has not been shown, so isVisible() would be false for any child. isVisibleTo(&w)
    // asks whether the label would appear if the window did, which tells a label hidden on purpose
    // from one merely waiting.
    EXPECT_FALSE(w._account_hint->isVisibleTo(&w));
    EXPECT_EQ(w._account_hint->text(), "未登录");

    struct Row {
        const char* route;
        const char* text;
        const char* tooltip;
    } rows[] = {{"fileMenuAction", "文件", "文件管理"},      {"editInterface", "编辑", "字幕编辑"},
                {"theaterInterface", "剧场", "剧场模式"},    {"announcementsAction", "通知", "通知"},
                {"accountAction", "账号", "账号 / 登录"},    {"aboutAction", "关于", "关于"}};
    for (const Row& row : rows) {
        native::RailButton* b = w.rail->widget(row.route);
        ASSERT_NE(b, nullptr) << row.route;
        EXPECT_EQ(b->text(), QString::fromUtf8(row.text)) << row.route;
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(row.tooltip)) << row.route;
    }
}

TEST_F(FluentMainWindowTest, DeveloperEntryFollowsTheSwitchOutsideReleaseBuilds) {
    // The value is compared without regard to case or surrounding blanks: " 1 " and "TRUE" switch
    // the entry on. Other text does not count as on merely because it is set, so "2" and "enabled"
    // stay off, as do an empty and an unset variable.
    struct Case {
        std::optional<QByteArray> value;
        bool on;
    } cases[] = {{"yes", true},   {"TRUE", true},    {" 1 ", true},  {"On", true},   {"2", false},
                 {"enabled", false}, {"", false}, {std::nullopt, false}};
    const bool release = tarvo::edition::is_release_edition();
    for (const Case& c : cases) {
        ScopedEnv env("TARVO_DEV_TOOLS", c.value);
        // In a release edition every row expects false, so the same table holds for both kinds of
        // build.
        const bool expected = c.on && !release;
        EXPECT_EQ(PelsaFluentWindow::_dev_tools_enabled(), expected) << c.value.value_or("<unset>").constData();
        // The shell is built while env is in force, because the rail entries are decided during
        // construction. A new shell is needed for each value.
        Shell shell = make_shell();
        const QStringList bottom = group_entries(shell.window->rail, native::BOTTOM);
        // The position is checked along with the presence: the developer entry has to lead the
        // bottom group. The isEmpty() test guards the call to first().
        EXPECT_EQ(!bottom.isEmpty() && bottom.first() == "liveBackendSmokeAction", expected)
            << c.value.value_or("<unset>").constData();
        if (expected) {
            EXPECT_EQ(shell.window->rail->widget("liveBackendSmokeAction")->toolTip(),
                      "LiveBackend 三方联调（开发工具）");
        }
    }
}

TEST_F(FluentMainWindowTest, InitialSnapshotSetsTheBadgeAndAFailingReaderIsOnlyLogged) {
    {
        Shell shell = make_shell([](FakeConsoleLink& c) { c.snapshot = tarvo::testing::snapshot_with(3, false); });
        ASSERT_TRUE(shell.window->_announcements_badge);
        EXPECT_EQ(shell.window->_announcements_badge->text(), "3");
    }
    {
        Shell shell = make_shell();
        EXPECT_FALSE(shell.window->_announcements_badge) << "no snapshot yet";
        EXPECT_FALSE(shell.window->_announcements_badge_state);
    }
    // The capture has to start before the shell is made, since the failing read happens inside the
    // constructor.
    LogCapture log;
    Shell shell = make_shell([](FakeConsoleLink& c) { c.snapshot_throws = true; });
    EXPECT_FALSE(shell.window->_announcements_badge);
    // Counts lines that have both the level and the message, so the failure must be reported once
    // and at debug level. The exception's own text is counted separately below and must also
    // appear once.
    int debug_lines = 0;
    for (const QString& line : log.lines()) {
        debug_lines += line.startsWith("[DEBUG]") && line.contains("读取公告快照失败") ? 1 : 0;
    }
    EXPECT_EQ(debug_lines, 1);
    EXPECT_EQ(log.count_containing("snapshot broke"), 1);
}

TEST_F(FluentMainWindowTest, TopBarShowsScriptAndPageWithTheSaveHint) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    // The title is split into a script name and a save hint in brackets at its very end. Only the
    // first " - " separates, so "Tarvo - A - B" gives "A - B". The hint runs from the first
    // double-spaced bracket to the closing one, so "X  [a]  [b]" gives X and "a]  [b". With text
    // after the bracket there is no hint, and the bracket stays in the name. Titles that do not
    // fit the form, such as "MyTarvo - X" or one with a line break, fall back to plain "Tarvo".
    struct Case {
        const char* title;
        bool theater;
        const char* first;
        const char* second;
    } cases[] = {
        {"Tarvo", false, "Tarvo", "字幕编辑"},
        {"Tarvo", true, "Tarvo", "剧场模式"},
        {"Tarvo - 雷雨  [未保存]", false, "雷雨", "字幕编辑  ·  未保存"},
        {"Tarvo - A - B", false, "A - B", "字幕编辑"},
        {"Tarvo - 茶馆  [已自动保存]", true, "茶馆", "剧场模式  ·  已自动保存"},
        {"Tarvo  [自动保存中...]", false, "Tarvo", "字幕编辑  ·  自动保存中..."},
        {"Tarvo - X  [a]  [b]", false, "X", "字幕编辑  ·  a]  [b"},
        {"Tarvo - ", false, "Tarvo", "字幕编辑"},
        {"MyTarvo - X", false, "Tarvo", "字幕编辑"},
        {"Tarvo  [未保存] tail", false, "Tarvo", "字幕编辑"},
        {"Tarvo - X  [未保存] tail", false, "X  [未保存] tail", "字幕编辑"},
        {"Tarvo 剧本对齐系统", false, "Tarvo", "字幕编辑"},
        {"Tarvo - a\nb", false, "Tarvo", "字幕编辑"},
    };
    for (const Case& c : cases) {
        // The second line joins the current page's name with the hint from the title, so both the
        // page and the title are set before either label is read.
        w.switchTo(c.theater ? shell.console->theater : shell.console->edit);
        w.setWindowTitle(QString::fromUtf8(c.title));
        EXPECT_EQ(w.appBar->title->text(), QString::fromUtf8(c.first)) << c.title;
        EXPECT_EQ(w.appBar->meta->text(), QString::fromUtf8(c.second)) << c.title;
    }
}

TEST_F(FluentMainWindowTest, ConsoleTitlesReachTheWindowAndFollowALanguageSwitch) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    const QString before = shell.console->window()->windowTitle();
    // The title is addressed to the console's window but lands on the shell, where the top bar
    // splits it again.
    tarvo::views::set_console_window_title(
        shell.console->window(), tarvo::views::build_window_title(QStringLiteral("雷雨"), tarvo::i18n::tr("未保存")));
    EXPECT_EQ(w.windowTitle(), "Tarvo - 雷雨  [未保存]");
    EXPECT_EQ(shell.console->window()->windowTitle(), before) << "the console's own title stays";
    EXPECT_EQ(w.appBar->title->text(), "雷雨");
    EXPECT_EQ(w.appBar->meta->text(), "字幕编辑  ·  未保存");

    // The title is not set again after the switch. The refresh alone has to translate the save
    // hint, the page name and the tooltips, while the script name stays as it was.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    tarvo::i18n::refresh();
    EXPECT_EQ(w.windowTitle(), "Tarvo - 雷雨  [Unsaved]");
    EXPECT_EQ(w.appBar->meta->text(), "Surtitle editing  ·  Unsaved");
    EXPECT_EQ(w.rail->widget("theaterInterface")->toolTip(), "Theatre mode");
}

TEST_F(FluentMainWindowTest, ConsolePageQueriesAreAnsweredFromTheShell) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    // The lookup starts from the console's window, yet the answers describe the shell's stack,
    // because the console's tab widget no longer holds any pages.
    tarvo::views::ConsolePages* pages = tarvo::views::console_pages(shell.console->window());
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->widget(0), shell.console->edit);
    EXPECT_EQ(pages->widget(1), shell.console->theater);
    // Indexes just past either end give null instead of failing, and setting an index out of
    // range, here 5 with two pages, leaves the current page alone.
    EXPECT_EQ(pages->widget(2), nullptr);
    EXPECT_EQ(pages->widget(-1), nullptr);
    pages->setCurrentIndex(5);
    EXPECT_EQ(w.stackedWidget->currentIndex(), 0);
    pages->setCurrentIndex(1);
    EXPECT_EQ(pages->currentWidget(), shell.console->theater);
    EXPECT_EQ(pages->currentIndex(), 1);
    pages->setCurrentWidget(shell.console->edit);
    EXPECT_EQ(w.stackedWidget->currentWidget(), shell.console->edit);

    // A rail click reaches the console, which sees the theater page as current.
    shell.console->tab_changes.clear();
    w.rail->widget("theaterInterface")->click();
    EXPECT_EQ(shell.console->tab_changes, QList<int>{1});
    EXPECT_EQ(shell.console->seen_current, shell.console->theater);
    EXPECT_EQ(w.appBar->meta->text(), "剧场模式");
}

TEST_F(FluentMainWindowTest, AFailingPageHandlerIsLoggedAndThePageStands) {
    // The flag can be set before construction without harm, since the initial page is not
    // forwarded to the handler.
    Shell shell = make_shell([](FakeConsoleLink& c) { c.tab_changed_throws = true; });
    LogCapture log;
    // The handler's exception must not escape from switchTo, and the page change must not be
    // undone because the console failed to follow it.
    shell.window->switchTo(shell.console->theater);
    EXPECT_EQ(shell.window->stackedWidget->currentWidget(), shell.console->theater);
    EXPECT_EQ(log.count_containing("导航页面切换转发失败: tab handler broke"), 1);
}

TEST_F(FluentMainWindowTest, ClosingRunsTheConsoleShutdownWhichMayRefuse) {
    // A refusal keeps the window open without a warning. An exception during shutdown counts as
    // consent: the window closes and one warning is logged, so a broken console cannot trap the
    // user in the program.
    struct Case {
        const char* name;
        bool refuse;
        bool throws;
        bool stays_open;
        int warnings;
    } cases[] = {{"accepted", false, false, false, 0},
                 {"refused", true, false, true, 0},
                 {"failing", false, true, false, 1}};
    for (const Case& c : cases) {
        Shell shell = make_shell([&](FakeConsoleLink& f) {
            f.refuse_close = c.refuse;
            f.close_throws = c.throws;
        });
        PelsaFluentWindow& w = *shell.window;
        w.show();
        // An open menu is part of every case, including the refused one, where the window stays
        // but the menu must still go.
        w._show_file_menu();
        ASSERT_TRUE(w._file_menu) << c.name;
        LogCapture log;
        // QWidget::close() returns false when the close event was ignored, which is how the
        // console's refusal becomes visible here.
        const bool closed = w.close();
        EXPECT_EQ(closed, !c.stays_open) << c.name;
        EXPECT_EQ(w.isVisible(), c.stays_open) << c.name;
        EXPECT_FALSE(w._file_menu) << c.name << ": the menu is closed first";
        EXPECT_EQ(shell.console->calls.count("close_from_host"), 1) << c.name;
        EXPECT_EQ(log.count_containing("内部窗口 closeEvent 执行异常: shutdown broke"), c.warnings) << c.name;
    }
}

TEST_F(FluentMainWindowTest, FileMenuListsTheConsoleCommandsAndRunsThem) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    w.show();
    w._show_file_menu();
    // A plain pointer is kept beside the window's own one, so the menu can still be examined after
    // the window has let go of it.
    QMenu* menu = w._file_menu;
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(menu->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(menu->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w._file_menu_focus_timer->isActive());
    EXPECT_TRUE(w._file_button->property("menuOpen").toBool());
    EXPECT_EQ(action_texts(menu), (QStringList{"导入剧本", "|", "加载字幕", "打开最近字幕", "另存为副本", "|",
                                               "界面语言 / Language / Langue", "外观", "设置…", "检查更新"}));
    // The menu opens to the right of the button with a gap of 8 pixels and with their top edges
    // level.
    const QPoint expected = w._file_button->mapToGlobal(QPoint(w._file_button->width() + 8, 0));
    EXPECT_EQ(menu->pos(), expected);

    // The indexes count separators: 0 is the import, 1 a separator, 2 the loading, 3 the recent
    // submenu, 4 the copy, 5 a separator, and 9 the update check. Inserting an entry in the menu
    // shifts them.
    struct Row {
        int index;
        const char* operation;
    } rows[] = {{0, "import_from_docx"}, {2, "load_script"}, {4, "save_script"}, {9, "trigger_manual_update_check"}};
    for (const Row& row : rows) {
        shell.console->calls.clear();
        // Triggering an action from code does not close the menu, so the same menu serves all
        // rows.
        menu->actions().at(row.index)->trigger();
        EXPECT_EQ(shell.console->calls, QStringList{row.operation}) << row.operation;
    }
    // A second click on the file button closes the menu and opens none.
    w._show_file_menu();
    EXPECT_FALSE(w._file_menu);
    // The menu is hidden but still exists, because delete-on-close uses deferred deletion. After
    // the flush below, this pointer must not be used.
    EXPECT_FALSE(menu->isVisible());
    EXPECT_FALSE(w._file_button->property("menuOpen").toBool());
    EXPECT_FALSE(w._file_menu_focus_timer->isActive());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FluentMainWindowTest, RecentSubmenuIsReadAtEveryOpening) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    w.show();
    // Showing the file menu while one is open closes it, and this helper would then return null.
    // Callers therefore close the menu before they ask again.
    auto recent_of = [&]() -> QMenu* {
        w._show_file_menu();
        return w._file_menu ? w._file_menu->actions().at(3)->menu() : nullptr;
    };
    QMenu* empty = recent_of();
    ASSERT_NE(empty, nullptr);
    // An empty list still yields a submenu, with one disabled line in place of the files and
    // without the command to clear them.
    EXPECT_EQ(action_texts(empty), QStringList{"暂无最近字幕"});
    EXPECT_FALSE(empty->actions().first()->isEnabled());
    w._close_file_menu();

    // The list changes without any signal to the window, so the new entries can only appear if the
    // submenu is filled again at the next opening.
    shell.console->recent = {"/shows/new/雷雨.qivs", "/shows/old/雷雨.qivs", "/gone/茶馆.json"};
    QMenu* full = recent_of();
    ASSERT_NE(full, nullptr);
    // Entries show only the file name, so two files with the same name look alike. The full path
    // in the tooltip tells them apart, and the action must pass on the path of its own entry.
    EXPECT_EQ(action_texts(full), (QStringList{"雷雨.qivs", "雷雨.qivs", "茶馆.json", "|", "清除最近记录"}));
    EXPECT_TRUE(full->toolTipsVisible());
    EXPECT_EQ(full->actions().at(1)->toolTip(), "/shows/old/雷雨.qivs");
    full->actions().at(1)->trigger();
    // With three files at 0 to 2 and the separator at 3, the clearing command is at 4.
    full->actions().at(4)->trigger();
    EXPECT_EQ(shell.console->calls,
              (QStringList{"open_recent_subtitle:/shows/old/雷雨.qivs", "clear_recent_subtitles"}));
    w._close_file_menu();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FluentMainWindowTest, EscapeAnywhereClosesTheOpenMenuOnly) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    w.show();
    // A second top-level window stands for a place outside the menu and the shell, since the
    // filter has to act whichever object receives the key.
    QWidget other;
    other.show();
    QObject* filter = w._file_menu_global_key_filter;
    ASSERT_NE(filter, nullptr);
    // A second filter on the application would handle each key twice, so a repeated call must keep
    // the first one.
    w._install_file_menu_global_key_filter(qApp);
    EXPECT_EQ(w._file_menu_global_key_filter, filter) << "installed once";

    // Qt sends ShortcutOverride ahead of the key press to ask whether someone wants the key before
    // shortcuts get it. The filter claims it there and closes the menu only on the press that
    // follows.
    QKeyEvent override_escape(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent press_escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent press_a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(filter->eventFilter(&other, &press_escape)) << "no menu: the key passes";

    w._show_file_menu();
    EXPECT_FALSE(filter->eventFilter(&other, &press_a));
    EXPECT_TRUE(filter->eventFilter(&other, &override_escape));
    EXPECT_TRUE(w._file_menu && w._file_menu->isVisible()) << "the override only claims the key";
    EXPECT_TRUE(filter->eventFilter(&other, &press_escape));
    EXPECT_FALSE(w._file_menu);
    EXPECT_FALSE(w._file_button->property("menuOpen").toBool());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(FluentMainWindowTest, DeactivationAndTheForegroundPollCloseTheMenu) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    w.show();
    // Each step opens a fresh menu, and closes says whether act must end it. The timer has to
    // agree with the menu: running while it is open, stopped once it is gone.
    struct Step {
        const char* name;
        std::function<void()> act;
        bool closes;
    } steps[] = {
        {"application active", [&] { w._on_application_state_changed(Qt::ApplicationActive); }, false},
        {"main window deactivated",
         [&] {
             // The window must already be inactive when the event arrives. The event is then sent
             // directly, so the step does not depend on the platform delivering one.
             QApplication::setActiveWindow(nullptr);
             QEvent change(QEvent::ActivationChange);
             QApplication::sendEvent(&w, &change);
         },
         true},
        {"application inactive", [&] { w._on_application_state_changed(Qt::ApplicationInactive); }, true},
        {"application hidden", [&] { w._on_application_state_changed(Qt::ApplicationHidden); }, true},
        {"own process in front",
         [&] {
             PelsaFluentWindow::set_foreground_process_probe(
                 [] { return std::optional<quint32>(static_cast<quint32>(QCoreApplication::applicationPid())); });
             w._check_file_menu_focus();
         },
         false},
        {"no foreground window",
         [&] {
             // No answer about the foreground process is not taken as a loss of focus, so the menu
             // stays. Only a process id that is known and different closes it.
             PelsaFluentWindow::set_foreground_process_probe([] { return std::optional<quint32>(); });
             w._check_file_menu_focus();
         },
         false},
        {"other process in front",
         [&] {
             // Adding 1 to the own process id is enough for a different one; no such process has
             // to exist.
             PelsaFluentWindow::set_foreground_process_probe(
                 [] { return std::optional<quint32>(static_cast<quint32>(QCoreApplication::applicationPid() + 1)); });
             w._check_file_menu_focus();
         },
         true},
    };
    for (const Step& step : steps) {
        w._show_file_menu();
        ASSERT_TRUE(w._file_menu) << step.name;
        step.act();
        EXPECT_EQ(w._file_menu.isNull(), step.closes) << step.name;
        EXPECT_EQ(w._file_menu_focus_timer->isActive(), !step.closes) << step.name;
        // Steps that leave the menu open are cleaned up here, otherwise the next _show_file_menu()
        // would close the old menu instead of opening one.
        w._close_file_menu();
        EXPECT_FALSE(w._file_menu_focus_timer->isActive());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The probe is static and would carry over into later tests.
    PelsaFluentWindow::set_foreground_process_probe({});
    // The poll stops itself once the menu has gone.
    w._file_menu_focus_timer->start();
    w._check_file_menu_focus();
    EXPECT_FALSE(w._file_menu_focus_timer->isActive());
}

TEST_F(FluentMainWindowTest, UpdateHintMakesOneEntryThatFollowsTheGate) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    FakeConsoleLink& c = *shell.console;
    ASSERT_TRUE(c.update_hint);
    EXPECT_EQ(w.rail->widget("updateAvailableAction"), nullptr);

    // The rail entry is made by the first hint and not before, and it goes to the end of the
    // bottom group.
    c.update_hint(tarvo::core::UpdateInfo{"2.4.0"});
    native::RailButton* entry = w.rail->widget("updateAvailableAction");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(group_entries(w.rail, native::BOTTOM).last(), "updateAvailableAction");
    EXPECT_EQ(entry->text(), "发现新版本 2.4.0");
    EXPECT_EQ(entry->toolTip(), "点击查看新版本详情");
    ASSERT_TRUE(w._update_hint_badge);
    EXPECT_EQ(w._update_hint_badge->text(), "1");
    EXPECT_EQ(w._update_hint_badge->level, native::BadgeLevel::ATTENTION);

    // The decision holds the blocked flag, the running version and the lowest supported one, as
    // the tooltip below spells out: 2.1.0 is under 2.3.0.
    c.gate = tarvo::core::MinVersionGateDecision{true, "2.1.0", "2.3.0"};
    c.update_hint(tarvo::core::UpdateInfo{});  // a blocked hint reads no update info
    // The existing button is changed in place, so the pointer in entry stays usable for the rest
    // of the test.
    EXPECT_EQ(w.rail->widget("updateAvailableAction"), entry);
    EXPECT_EQ(entry->text(), "需在下次演出前更新");
    EXPECT_EQ(entry->toolTip(), "当前版本 2.1.0 低于最低支持版本 2.3.0，将无法开启新的联机。点击查看更新详情。");
    EXPECT_EQ(w._update_hint_badge->text(), "!");
    EXPECT_EQ(w._update_hint_badge->level, native::BadgeLevel::ERROR);

    // Three ways lead back to the normal hint: a gate that does not block, no gate at all, and a
    // gate whose reading throws. The gate is consulted at each hint, so changing it between two
    // calls is enough.
    struct Normal {
        const char* name;
        std::function<void()> set;
    } normals[] = {{"gate open", [&] { c.gate = {}; }},
                   {"no gate", [&] { c.has_gate = false; }},
                   {"failing gate", [&] {
                        // The row before took the gate away, so it has to be present again for its
                        // reading to fail.
                        c.has_gate = true;
                        c.gate_throws = true;
                    }}};
    for (const Normal& n : normals) {
        c.gate = tarvo::core::MinVersionGateDecision{true, "2.1.0", "2.3.0"};
        c.update_hint(tarvo::core::UpdateInfo{"x"});
        n.set();
        c.update_hint(tarvo::core::UpdateInfo{"2.5.0"});
        EXPECT_EQ(entry->text(), "发现新版本 2.5.0") << n.name;
        EXPECT_EQ(w._update_hint_badge->text(), "1") << n.name;
        EXPECT_EQ(w._update_hint_badge->level, native::BadgeLevel::ATTENTION) << n.name;
    }

    c.calls.clear();
    entry->click();
    EXPECT_EQ(c.calls, QStringList{"show_update_details"});
}

TEST_F(FluentMainWindowTest, NormalHintWithoutVersionIsLoggedAndChangesNothing) {
    Shell shell = make_shell();
    LogCapture log;
    // Outside a block the entry's text needs a version number. Without one the failure is logged
    // and no half-filled entry is added to the rail.
    shell.console->update_hint(tarvo::core::UpdateInfo{});
    EXPECT_EQ(shell.window->rail->widget("updateAvailableAction"), nullptr);
    EXPECT_EQ(log.count_containing("显示新版本导航提示失败: "), 1);
}

TEST_F(FluentMainWindowTest, StatusSignalsDuringAShowOpenNothingAndKeepTheFocus) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    w.show();
    w.activateWindow();
    // Qt reports a focus widget only within the active window, so the activation is set directly
    // before the line gets the focus.
    QApplication::setActiveWindow(&w);
    shell.console->line->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), shell.console->line);
    // A widget created without a parent, even for a moment before it is placed, counts as a
    // top-level window. An equal count at the end shows that the entry and its badges were not
    // left as windows of their own.
    const int top_levels = QApplication::topLevelWidgets().size();
    shell.console->update_hint(tarvo::core::UpdateInfo{"3.0.0"});
    shell.console->gate = tarvo::core::MinVersionGateDecision{true, "2.0", "2.5"};
    shell.console->update_hint(tarvo::core::UpdateInfo{"3.0.0"});
    shell.console->announcements(tarvo::testing::snapshot_with(7, true));
    shell.console->announcements(tarvo::testing::snapshot_with(0, false));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels);
    EXPECT_EQ(QApplication::focusWidget(), shell.console->line);
    EXPECT_EQ(QApplication::activeWindow(), &w);
}

TEST_F(FluentMainWindowTest, NotificationBadgeShowsTheUnreadCount) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    // The count decides the text and the important flag only the level. The text is capped above
    // 99: 99 stays "99", while 100 and 250 become "99+". Zero or a negative count gives no badge,
    // even when marked important.
    struct Case {
        int count;
        bool important;
        const char* text;  // nullptr: no badge
        native::BadgeLevel level;
    } cases[] = {{0, true, nullptr, native::BadgeLevel::ATTENTION},   {1, false, "1", native::BadgeLevel::ATTENTION},
                 {99, true, "99", native::BadgeLevel::ERROR},        {100, false, "99+", native::BadgeLevel::ATTENTION},
                 {250, true, "99+", native::BadgeLevel::ERROR},      {-3, false, nullptr, native::BadgeLevel::ATTENTION}};
    for (const Case& c : cases) {
        shell.console->announcements(tarvo::testing::snapshot_with(c.count, c.important));
        if (!c.text) {
            EXPECT_FALSE(w._announcements_badge) << c.count;
            EXPECT_FALSE(w._announcements_badge_state) << c.count;
            continue;
        }
        ASSERT_TRUE(w._announcements_badge) << c.count;
        EXPECT_EQ(w._announcements_badge->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(w._announcements_badge->level, c.level) << c.count;
        EXPECT_EQ(w._announcements_badge->parentWidget(), w.rail->widget("announcementsAction"));
    }

    // The same state keeps the same badge; a change replaces it, the old one
    // hidden at once and deleted on the next turn of the event loop.
    shell.console->announcements(tarvo::testing::snapshot_with(2, true));
    // A QPointer turns null when its object is deleted, so it can show both that the old badge
    // survives the replacement for a while and that it is really deleted afterwards.
    QPointer<native::Badge> red = w._announcements_badge.data();
    shell.console->announcements(tarvo::testing::snapshot_with(2, true));
    EXPECT_EQ(w._announcements_badge.data(), red.data());
    shell.console->announcements(tarvo::testing::snapshot_with(1, false));
    EXPECT_NE(w._announcements_badge.data(), red.data());
    EXPECT_EQ(w._announcements_badge->level, native::BadgeLevel::ATTENTION);
    ASSERT_TRUE(red);
    EXPECT_TRUE(red->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(red);
    // A missing snapshot is treated like a count of zero and takes the badge away.
    w._on_announcements_changed(std::nullopt);
    EXPECT_FALSE(w._announcements_badge);

    shell.console->calls.clear();
    w.rail->widget("announcementsAction")->click();
    EXPECT_EQ(shell.console->calls, QStringList{"show_announcements"});
}

TEST_F(FluentMainWindowTest, ConstructorWithoutArgumentsUsesTheRegisteredConsoleMaker) {
    // The maker is registered globally, so it is emptied first to make the result independent of
    // what was set before.
    tarvo::views::set_console_link_maker({});
    EXPECT_THROW(PelsaFluentWindow window, std::runtime_error) << "no console: no shell window";
    FakeConsoleLink* made = nullptr;
    // The maker notes the address of the link it hands over, which lets the test confirm that the
    // window holds this very object and not another one.
    tarvo::views::set_console_link_maker([&] {
        auto link = std::make_unique<FakeConsoleLink>();
        made = link.get();
        return link;
    });
    {
        PelsaFluentWindow window;
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(window.console_link(), made);
        EXPECT_EQ(window.stackedWidget->count(), 2);
    }
    // An exception from the maker has to come out of the window's constructor instead of leaving a
    // shell without a console.
    tarvo::views::set_console_link_maker([]() -> std::unique_ptr<tarvo::views::ConsoleLink> {
        throw std::runtime_error("console construction failed");
    });
    EXPECT_THROW(PelsaFluentWindow window, std::runtime_error);
    tarvo::views::set_console_link_maker({});
}

// The shell opens at its designed size where the screen has room, and fitted
// into the screen's available area where it has not (the offscreen screen
// is smaller than the designed 1400×900).
TEST_F(FluentMainWindowTest, FirstShowFitsTheAvailableAreaOfItsScreen) {
    Shell shell = make_shell();
    PelsaFluentWindow& w = *shell.window;
    const QRect area = w.screen()->availableGeometry();
    // On a screen with room for 1400 by 900 the checks below would pass without any fitting, so
    // the test stops here instead of proving nothing.
    ASSERT_TRUE(area.width() < 1400 || area.height() < 900) << "the check needs a screen smaller than the design";
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Gives events queued by the show a turn before the geometry is read.
    QTest::qWait(10);
    // The frame is included, so the window's borders have to fit as well. Where the area is
    // narrower than 960 or lower than 640, the minimum size seen after construction has to give
    // way too.
    EXPECT_TRUE(area.contains(w.frameGeometry())) << w.frameGeometry().width() << "x" << w.frameGeometry().height();
    EXPECT_EQ(w.width(), std::min(1400, area.width()));
    w.hide();
}
