// The console's announcement entry: button, list window, read marking and
// the shell's badge, with a real console, a real controller and the shell.
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/announcements.h"
#include "app/core/refresh_scheduler.h"
#include "app/views/announcement_dialog.h"
#include "app/views/fluent_main_window.h"
#include "app/i18n/bindings.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

using namespace console_test;
using tarvo::core::Announcement;
using tarvo::core::AnnouncementController;
using tarvo::core::AnnouncementSnapshot;

namespace {

nlohmann::ordered_json built_in(const char* id, const char* level) {
    return {{"id", id}, {"level", level}, {"published_at", "2025-01-01T00:00:00Z"}, {"title", {{"zh", "t"}}},
            {"body", {{"zh", "b"}}}};
}

AnnouncementSnapshot snapshot_of(int count, bool important, bool with_unread_ids = true) {
    AnnouncementSnapshot s;
    for (int i = 0; i < count; ++i) {
        Announcement a;
        a.id = QStringLiteral("n%1").arg(i);
        a.level = QString::fromLatin1(important && i == 0 ? "important" : "info");
        s.items.push_back(a);
        if (with_unread_ids) s.unread_ids.insert(a.id);
    }
    return s;
}

class ConsoleAnnouncements : public ConsoleFixture {
protected:
    // Chinese in force and every bound text rendered in it again.
    static void chinese() {
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        tarvo::i18n::refresh();
    }
    QTemporaryDir dir;
    tarvo::config::AnnouncementSettings settings;
    void SetUp() override {
        ConsoleFixture::SetUp();
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        settings.endpoint_url = QString();  // no fetch: the built-in entries carry the test
        settings.state_file_path = dir.filePath(QStringLiteral("state.json"));
        settings.cache_file_path = dir.filePath(QStringLiteral("cache.json"));
        settings.built_in_entries_provider = [] {
            return tarvo::config::AnnouncementEntries{built_in("imp", "important"), built_in("info", "info")};
        };
    }
    AnnouncementController* attach(MainConsoleWindow& console) {
        auto* controller = new AnnouncementController(&settings, &console);
        console._init_announcements(controller);
        console._setup_announcements_widget();
        return controller;
    }
};

TEST_F(ConsoleAnnouncements, ButtonFollowsTheUnreadCountAndImportance) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    EXPECT_EQ(console.announcements_snapshot(), nullptr);
    ASSERT_TRUE(console._announcements_button);
    EXPECT_TRUE(console._announcements_button->isHidden());
    EXPECT_EQ(console._announcements_button->toolTip(), QStringLiteral("点击查看通知"));
    struct Row {
        int count;
        bool important;
        const char* text;  // nullptr: hidden
        const char* colour;
    };
    const Row rows[] = {{0, false, nullptr, nullptr},
                        {1, false, "通知 (1)", "#0b6bcb"},
                        {1, true, "通知 (1)", "#b42318"},
                        {150, false, "通知 (150)", "#0b6bcb"}};
    for (const Row& row : rows) {
        console._on_announcements_snapshot_changed(snapshot_of(row.count, row.important));
        ASSERT_NE(console.announcements_snapshot(), nullptr);
        EXPECT_EQ(console.announcements_snapshot()->unread_count(), row.count);
        EXPECT_EQ(console._announcements_button->isHidden(), row.text == nullptr) << row.count;
        if (!row.text) continue;
        EXPECT_EQ(console._announcements_button->text(), QString::fromUtf8(row.text));
        EXPECT_TRUE(console._announcements_button->styleSheet().contains(QString::fromLatin1(row.colour))) << row.count;
    }
    bool in_status_bar = false;
    for (QPushButton* b : console.status_bar->findChildren<QPushButton*>()) in_status_bar |= b == console._announcements_button;
    EXPECT_TRUE(in_status_bar);
    bool in_menu = false;
    for (QAction* a : console.menuBar()->actions()) in_menu |= a->text() == QStringLiteral("通知");
    EXPECT_TRUE(in_menu);
}

TEST_F(ConsoleAnnouncements, ConstructionOwnsAControllerThatStartsAfterThreeSeconds) {
    tarvo::testing::LogCapture log;
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    ASSERT_TRUE(console._announcement_controller);
    EXPECT_EQ(console._announcement_controller->parent(), &console);
    QTest::qWait(2500);
    EXPECT_EQ(console.announcements_snapshot(), nullptr);  // nothing published before the start
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return console.announcements_snapshot() != nullptr; }, 2500));
    EXPECT_TRUE(console._announcement_controller->scheduler()->active());
    // The shipped endpoint is not loopback: this process refuses it, so the
    // scheduled fetch fails without reaching any outside host.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !console._announcement_controller->is_running() &&
                                                        console.announcements_snapshot()->network_error; }, 5000));
    EXPECT_TRUE(console.announcements_snapshot()->network_error->contains(QStringLiteral("refused in this process")));
}

TEST_F(ConsoleAnnouncements, ListOpensOnceMarksWhatItShowsAndReopensAfterClosing) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    AnnouncementController* controller = attach(console);
    controller->start(600000);
    ASSERT_NE(console.announcements_snapshot(), nullptr);
    EXPECT_EQ(console.announcements_snapshot()->unread_count(), 2);
    EXPECT_FALSE(console._announcements_button->isHidden());

    // Show running: the list still opens.
    console._alignment_runtime_snapshot = {{"running", true}};
    console.show_announcements();
    QPointer<tarvo::views::AnnouncementCenterDialog> first = console._announcements_dialog.data();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->displayed_ids(), (QStringList{"imp", "info"}));
    EXPECT_EQ(console.announcements_snapshot()->unread_count(), 0);
    EXPECT_TRUE(console._announcements_button->isHidden());
    EXPECT_EQ(tarvo::core::ReadStateStore(settings.state_file_path).read_ids().size(), 2u);

    console.show_announcements();  // reused, not a second window
    EXPECT_EQ(console._announcements_dialog.data(), first.data());
    first->reject();
    EXPECT_FALSE(console._announcements_dialog);
    QApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);  // deleted on close
    console.show_announcements();
    ASSERT_TRUE(console._announcements_dialog);
    console._announcements_dialog->reject();
}

TEST_F(ConsoleAnnouncements, DisplayedIdsAreMarkedOnlyWhenOneIsStillUnread) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    AnnouncementController* controller = attach(console);
    controller->start(600000);
    QSignalSpy changed(&console, &MainConsoleWindow::announcements_changed);
    console._on_announcements_displayed({QStringLiteral("gone")});  // none of them unread: nothing marked
    EXPECT_EQ(changed.count(), 0);
    console._on_announcements_displayed({QStringLiteral("imp")});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(console.announcements_snapshot()->unread_count(), 1);
    console._mark_announcements_read({});  // an empty list never reaches the controller
    EXPECT_EQ(changed.count(), 1);
    // A snapshot whose unread set is empty holds none of them: nothing is marked,
    // and "info" stays unread at the controller.
    ASSERT_TRUE(controller->snapshot().unread_ids.count(QStringLiteral("info")));
    console._on_announcements_snapshot_changed(snapshot_of(1, false, false));
    const int before = changed.count();
    console._on_announcements_displayed({QStringLiteral("info")});
    EXPECT_EQ(changed.count(), before);
    EXPECT_TRUE(controller->snapshot().unread_ids.count(QStringLiteral("info")));
    // Without any snapshot yet, reported ids are always marked.
    console._announcements_snapshot.reset();
    console._on_announcements_displayed({QStringLiteral("info")});
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_FALSE(controller->snapshot().unread_ids.count(QStringLiteral("info")));
    EXPECT_EQ(console.announcements_snapshot()->unread_count(), 0);
}

TEST_F(ConsoleAnnouncements, WithoutAControllerNothingStartsAndTheListStillOpens) {
    MainConsoleWindow console;
    chinese();  // the console puts the saved language in force
    console._init_announcements(nullptr);
    console._announcement_controller = nullptr;  // as after a failed creation
    console.start_announcements();
    console._mark_announcements_read({QStringLiteral("x")});
    console.show_announcements();
    ASSERT_TRUE(console._announcements_dialog);
    EXPECT_TRUE(console._announcements_dialog->displayed_ids().isEmpty());
    console._announcements_dialog->reject();
}

TEST_F(ConsoleAnnouncements, TheShellReachesTheListAndShowsTheBadge) {
    tarvo::views::set_console_link_maker(tarvo::views::make_main_console_link);
    {
        tarvo::views::PelsaFluentWindow window;
        MainConsoleWindow* console = window.inner();
        chinese();
        ASSERT_NE(console, nullptr);
        AnnouncementController* controller = attach(*console);
        controller->start(600000);
        ASSERT_TRUE(window._announcements_badge);
        EXPECT_EQ(window._announcements_badge->text(), QStringLiteral("2"));
        EXPECT_TRUE(window.rail->widget(QStringLiteral("announcementsAction")));
        window._show_announcements();  // the rail's notifications entry
        ASSERT_TRUE(console->_announcements_dialog);
        EXPECT_EQ(console->_announcements_dialog->parentWidget(), &window);  // parented on the shell
        EXPECT_FALSE(window._announcements_badge);  // everything shown is read now
        console->_announcements_dialog->reject();
    }
    tarvo::views::set_console_link_maker({});
}

}  // namespace
