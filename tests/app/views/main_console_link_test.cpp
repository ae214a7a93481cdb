// The shell's link to the program's console: the console's own operations,
// commands of other modules only once registered, and the shell around it.
#include <QStackedWidget>
#include <gtest/gtest.h>

#include "app/views/fluent_main_window.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;

class MainConsoleLinkTest : public ConsoleFixture {};

TEST_F(MainConsoleLinkTest, OffersOwnOperationsAndRegisteredCommandsOnly) {
    std::unique_ptr<tarvo::views::ConsoleLink> link = tarvo::views::make_main_console_link();
    ASSERT_NE(link->console(), nullptr);
    for (const char* own : {"load_script", "undo_edit", "_shortcut_copy_cue", "_shortcut_paste_cue_after"}) {
        EXPECT_TRUE(link->offers(QString::fromLatin1(own))) << own;
    }
    EXPECT_FALSE(link->offers(QStringLiteral("no_such_command")));
    EXPECT_FALSE(link->run(QStringLiteral("no_such_command")));
    EXPECT_FALSE(link->guarded(QStringLiteral("no_such_command"), false, false));

    // A command another module registers later: offered only from then on.
    const QString import = QStringLiteral("command_of_a_later_module");
    int runs = 0;
    EXPECT_FALSE(link->offers(import));
    link->console()->register_command(import, [&runs](bool) { ++runs; });
    ASSERT_TRUE(link->offers(import));
    EXPECT_TRUE(link->run(import));
    const std::function<void()> guarded = link->guarded(import, false, false);
    ASSERT_TRUE(guarded);
    guarded();
    EXPECT_EQ(runs, 2);
    // Guarded by selection: nothing is selected, so the command is skipped.
    link->guarded(import, true, false)();
    EXPECT_EQ(runs, 2);

    EXPECT_TRUE(link->offers_update_hint_gate_decision());
    EXPECT_FALSE(link->update_hint_gate_decision().blocked);  // no check result yet
    EXPECT_TRUE(link->offers_on_tab_changed());
    EXPECT_FALSE(link->announcements_snapshot().has_value());
}

TEST_F(MainConsoleLinkTest, ShellBuiltByTheRegisteredMakerHoldsTheConsolePages) {
    tarvo::views::set_console_link_maker(tarvo::views::make_main_console_link);
    {
        tarvo::views::PelsaFluentWindow window;
        tarvo::views::MainConsoleWindow* console = window.inner();
        ASSERT_NE(console, nullptr);
        EXPECT_EQ(window.stackedWidget->count(), 2);
        EXPECT_EQ(window.stackedWidget->indexOf(console->edit_tab), 0);
        EXPECT_EQ(window.stackedWidget->indexOf(console->theater_tab), 1);
    }
    tarvo::views::set_console_link_maker({});
}
