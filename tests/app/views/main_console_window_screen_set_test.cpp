// Adding and removing the optional subtitle screens 2 and 3 on the
// performance page, and how the screens area renders the set.
#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

#include "app/core/subtitle_screen_assignment_service.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;

namespace {
template <typename T>
T* widget(MainConsoleWindow& console, const char* name) {
    // Looks a widget up by its name in the layout. The result can be null, so the tests check the
    // widgets they depend on before using them.
    return console.ui->attribute_as<T>(QString::fromLatin1(name));
}
// The page itself may be disabled without a script; what counts is the
// button's own state.
bool own_enabled(const QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }
}  // namespace

TEST(ConsoleScreenSet, AddsTheLowestFreeAndRemovesTheHighestExtraScreen) {
    Console console;
    auto* label = new QLabel(&console);
    // The test puts its own label in place of the console's, so it can read each status text
    // directly. The console is the label's parent and deletes it.
    console.set_widget_attribute("status_label", label);
    auto* badge = widget<QLabel>(console, "monitorScreenCountBadge");
    auto* add = widget<QAbstractButton>(console, "addMonitorScreenButton");
    auto* remove = widget<QAbstractButton>(console, "removeMonitorScreenButton");
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(remove, nullptr);

    // Brings the badge, the tooltips and the button states up to date with the configured set
    // before they are read.
    console.refresh_theater_screen_manager_ui();
    EXPECT_EQ(console.get_configured_theater_screen_ids(), (QList<int>{1}));
    EXPECT_EQ(badge->text(), QStringLiteral("1/3"));
    // WA_ForceDisabled is set on a widget that was itself disabled. isEnabled would also be false
    // for a button that merely sits on a disabled page.
    EXPECT_TRUE(own_enabled(add));
    EXPECT_EQ(add->toolTip(), tarvo::i18n::tr("当前已添加 {v0} 个字幕屏幕，最多 {v1} 个",
                                              {{QStringLiteral("v0"), 1}, {QStringLiteral("v1"), 3}}));
    // One screen always stays, so with only screen 1 configured there is nothing to remove, and
    // the tooltip gives that reason.
    EXPECT_FALSE(own_enabled(remove));
    EXPECT_EQ(remove->toolTip(), tarvo::i18n::tr("至少保留 1 个字幕屏幕"));
    EXPECT_TRUE(add->text().isEmpty());
    EXPECT_FALSE(add->icon().isNull());
    auto* card2 = widget<QWidget>(console, "monitor_frame_2");
    // isHidden tells whether the card itself was hidden. isVisible would also need the console to
    // be on screen.
    if (card2) { EXPECT_TRUE(card2->isHidden()); }

    // Adding returns the number of the new screen: from {1} first 2, then 3. At {1, 2, 3} it
    // returns nullopt, changes only the status text and leaves the set alone.
    EXPECT_EQ(console.add_theater_screen(), std::optional<int>(2));
    EXPECT_EQ(label->text(), QStringLiteral("已添加屏幕2，当前共2个字幕屏幕"));
    if (card2) { EXPECT_FALSE(card2->isHidden()); }
    EXPECT_EQ(console.add_theater_screen(), std::optional<int>(3));
    EXPECT_EQ(badge->text(), QStringLiteral("3/3"));
    EXPECT_FALSE(own_enabled(add));
    EXPECT_EQ(add->toolTip(), tarvo::i18n::tr("已达到字幕屏幕上限"));
    EXPECT_EQ(console.add_theater_screen(), std::nullopt);
    EXPECT_EQ(label->text(), QStringLiteral("字幕屏幕已达到上限（最多3个）"));
    EXPECT_EQ(console.get_configured_theater_screen_ids(), (QList<int>{1, 2, 3}));

    // Removing goes from the top: 3, then 2. With {1} left it returns nullopt and says why in the
    // status.
    EXPECT_EQ(console.remove_theater_screen(), std::optional<int>(3));
    EXPECT_EQ(label->text(), QStringLiteral("已移除屏幕3，当前保留2个字幕屏幕"));
    EXPECT_EQ(console.remove_theater_screen(), std::optional<int>(2));
    EXPECT_EQ(console.remove_theater_screen(), std::nullopt);
    EXPECT_EQ(label->text(), QStringLiteral("至少需要保留 1 个字幕屏幕"));
    EXPECT_EQ(console.get_configured_theater_screen_ids(), (QList<int>{1}));
    if (card2) { EXPECT_TRUE(card2->isHidden()); }
}

TEST(ConsoleScreenSet, ButtonsAreConnectedOnceAndCardsRenderIdleScreens) {
    Console console;
    console._connect_add_monitor_screen_button();
    // Called twice on purpose. With a second connection one click would add two screens and take
    // the set from 1 to 3 instead of 2.
    console._connect_add_monitor_screen_button();
    console.refresh_theater_screen_manager_ui();
    auto* add = widget<QAbstractButton>(console, "addMonitorScreenButton");
    auto* remove = widget<QAbstractButton>(console, "removeMonitorScreenButton");
    ASSERT_NE(add, nullptr);
    const int before = static_cast<int>(console.get_configured_theater_screen_ids().size());
    // The signal is emitted directly, so the connected slots run even if the page is disabled;
    // click() does nothing on a disabled button.
    emit add->clicked();
    EXPECT_EQ(console.get_configured_theater_screen_ids().size(), before + 1) << "one connection per button";
    emit remove->clicked();
    EXPECT_EQ(console.get_configured_theater_screen_ids().size(), before);

    // An idle configured card offers activation; an unconfigured one is off.
    auto* activate1 = widget<QAbstractButton>(console, "assign_to_screen_1");
    auto* activate3 = widget<QAbstractButton>(console, "assign_to_screen_3");
    // The names are easy to mix up: assign_to_screen_1 is the button that reads as activation
    // below, while activate_screen_1 is the checkable one that stays off and unchecked on an idle
    // screen.
    auto* hide1 = widget<QAbstractButton>(console, "activate_screen_1");
    if (activate1 && activate3 && hide1) {
        EXPECT_EQ(activate1->text(), tarvo::i18n::tr("激活屏幕"));
        EXPECT_TRUE(own_enabled(activate1));
        // The add and the remove above cancel out, so screen 3 is not configured and its button
        // must be off.
        EXPECT_FALSE(own_enabled(activate3));
        EXPECT_FALSE(own_enabled(hide1));
        EXPECT_FALSE(hide1->isChecked());
    } else {
        // A missing card fails the test instead of silently skipping the checks above.
        ADD_FAILURE() << "the console layout has the screen cards";
    }
}

TEST(ConsoleScreenSet, RemovingAnIdleScreenDropsItsDisplayAndAStopWithNothingToEndSaysNothing) {
    Console console;
    auto* label = new QLabel(&console);
    console.set_widget_attribute("status_label", label);
    ASSERT_NE(console.subtitle_screen_assignment_service, nullptr);
    QObject display;
    console.add_theater_screen();
    // Screen 2 has to be configured first. A plain QObject is enough as the display, since only
    // its address is compared.
    console.subtitle_screen_assignment_service->assign(2, &display);
    ASSERT_EQ(console.subtitle_screen_assignment_service->assigned_screen(2), &display);
    EXPECT_EQ(console.remove_theater_screen(), std::optional<int>(2));
    // Removing a screen also clears its assignment, so the service keeps no pointer to a display
    // whose screen is gone.
    EXPECT_EQ(console.subtitle_screen_assignment_service->assigned_screen(2), nullptr);

    // A marker text: if the stop below reported anything, the label would no longer read "before".
    label->setText(QStringLiteral("before"));
    // Screen 3 was never added in this test, so the stop finds nothing to end and returns false,
    // even when asked to release the assignment.
    EXPECT_FALSE(console._stop_theater_performance(3, /*release_assignment=*/true));
    EXPECT_EQ(label->text(), QStringLiteral("before"));
    // No window may stay marked as ending when no ending was started.
    EXPECT_TRUE(console._ending_theater_window_ids.isEmpty());
}
