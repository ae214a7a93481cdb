/*
 * Checks how the console window dresses the pop-up list of a toolbar combo box and follows it
 * while it is open. Polishing styles the list and its pop-up window and registers one tracker for
 * the combo. Showing the list then records the combo and its pop-up as active and starts a focus
 * timer; hiding, dismissing or deleting the combo must undo that. The tests call the console's own
 * methods directly on a combo that lives in a separate host widget.
 */
#include <QComboBox>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/views/main_console_window.h"
#include "app/views/toolbar_combo_popup_tracker.h"

using tarvo::views::ToolbarComboPopupTracker;
using tarvo::views::MainConsoleWindow;

namespace {
class ToolbarPopupTest : public ::testing::Test {
protected:
    void SetUp() override {
        combo = new QComboBox(&host);
        combo->addItems({"DejaVu Sans", "DejaVu Serif", "Liberation Sans"});
        host.resize(300, 100);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // The console's own style toolbar already tracks its drop-downs.
        own_trackers = console._toolbar_combo_popup_trackers.size();
    }
    // Counted after the console is built, so the tests compare against this base instead of
    // assuming the console starts with no trackers.
    qsizetype own_trackers = 0;
    // Declared before the host, so it is destroyed after it: the host takes its combo down while
    // the console still exists.
    MainConsoleWindow console;
    QWidget host;
    QComboBox* combo = nullptr;
};
}  // namespace

TEST_F(ToolbarPopupTest, PolishNamesThemesAndTracksOnce) {
    console._polish_toolbar_combo_popup(nullptr);  // nothing given, nothing done
    console._polish_toolbar_combo_popup(combo);
    auto* view = qobject_cast<QListView*>(combo->view());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->objectName(), "toolbarPopupView");
    EXPECT_TRUE(view->styleSheet().contains("QListView#toolbarPopupView { background: #FFFFFF;"))
        << view->styleSheet().toStdString();
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QWidget* popup = view->window();
    // The list sits in a pop-up window of its own, so the window attributes set on it below don't
    // touch the host.
    ASSERT_NE(popup, combo->window());
    EXPECT_TRUE(popup->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(popup->styleSheet(), "background: transparent; border: none;");

    // The list's name follows the combo's: without a name it is "toolbarPopupView", with
    // "fontComboBox" it becomes "fontComboBoxPopupView". Polishing again must rename the list but
    // not add a second tracker.
    combo->setObjectName("fontComboBox");
    console._polish_toolbar_combo_popup(combo);
    EXPECT_EQ(view->objectName(), "fontComboBoxPopupView");
    EXPECT_EQ(combo->findChildren<ToolbarComboPopupTracker*>().size(), 1);
    EXPECT_TRUE(console._toolbar_combo_popup_trackers.contains(combo));
    EXPECT_EQ(console._toolbar_combo_popup_trackers.size(), own_trackers + 1) << "one tracker for the combo";
}

TEST_F(ToolbarPopupTest, ShowingTracksAndHidingDismisses) {
    console._polish_toolbar_combo_popup(combo);
    combo->showPopup();
    EXPECT_EQ(console._active_toolbar_combo.data(), combo);
    EXPECT_NE(console._active_toolbar_combo_popup.data(), nullptr);
    EXPECT_TRUE(console._toolbar_combo_focus_timer->isActive());
    // Runs the timer's check by hand, so the test need not wait for a tick.
    console._check_toolbar_combo_popup_focus();
    EXPECT_TRUE(console._toolbar_combo_focus_timer->isActive()) << "no foreground check here: stays open";

    combo->hidePopup();
    EXPECT_EQ(console._active_toolbar_combo.data(), nullptr);
    EXPECT_EQ(console._active_toolbar_combo_popup.data(), nullptr);
    EXPECT_FALSE(console._toolbar_combo_focus_timer->isActive());

    // Opened a second time to show that tracking starts again after a hide, and that a dismissal
    // closes the list as well as clearing the state.
    combo->showPopup();
    console._dismiss_active_toolbar_combo_popup("esc-key");
    EXPECT_FALSE(combo->view()->window()->isVisible());
    EXPECT_EQ(console._active_toolbar_combo.data(), nullptr);
    EXPECT_FALSE(console._toolbar_combo_focus_timer->isActive());
    console._dismiss_active_toolbar_combo_popup("esc-key");  // idle: only stops the timer
    EXPECT_FALSE(console._toolbar_combo_focus_timer->isActive());
}

TEST_F(ToolbarPopupTest, DestroyedComboLeavesNoTrackerAndTheTickGoesIdle) {
    console._polish_toolbar_combo_popup(combo);
    combo->showPopup();
    ASSERT_TRUE(console._toolbar_combo_focus_timer->isActive());
    // Kept only as a key to look up; it is not dereferenced after the delete.
    QComboBox* gone = combo;
    // Deleting a child takes it out of its parent's list, so the host won't delete it again.
    delete combo;
    combo = nullptr;
    EXPECT_FALSE(console._toolbar_combo_popup_trackers.contains(gone));
    EXPECT_EQ(console._toolbar_combo_popup_trackers.size(), own_trackers);
    // The list was open when its combo went, so this check has to find nothing to watch and stop
    // the timer itself.
    console._check_toolbar_combo_popup_focus();
    EXPECT_FALSE(console._toolbar_combo_focus_timer->isActive());
    EXPECT_EQ(console._active_toolbar_combo_popup.data(), nullptr);
}
