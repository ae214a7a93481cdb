/*
 * Exercises the windows that show a number on each display. identify() closes what is open,
 * creates one overlay per screen in the list, numbered from 1, and starts a timer that closes them
 * through the manager. overlays() gives null for a window that has been destroyed, because each
 * one deletes itself when closed. The primary screen is passed repeatedly, so the tests need only
 * one display.
 */
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "support/wait_until.h"
#include <stdexcept>

#include "app/ui/screen_identification_overlay.h"

using tarvo::ui::ScreenNumberOverlay;
using tarvo::ui::ScreenIdentificationOverlayManager;

namespace {
QString number_of(ScreenNumberOverlay* overlay) { return overlay->findChild<QLabel*>()->text(); }

// Counts windows that still exist. A destroyed one keeps its place in the list as null, so the
// size of the list is not the number of open windows.
int open_count(const ScreenIdentificationOverlayManager& m) {
    int n = 0;
    for (auto* o : m.overlays()) n += o ? 1 : 0;
    return n;
}
}  // namespace

TEST(ScreenIdentificationOverlay, NumbersDisplaysInOrderAndCoversTheirFullGeometry) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ScreenIdentificationOverlayManager manager;
    // A minute is far longer than the test runs, so the timer cannot close anything while the
    // windows are inspected.
    manager.identify({screen, screen, screen}, 60000);
    auto overlays = manager.overlays();
    ASSERT_EQ(overlays.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(number_of(overlays[i]), QString::number(i + 1));
        EXPECT_EQ(overlays[i]->geometry(), screen->geometry());
        EXPECT_TRUE(overlays[i]->isVisible());
        EXPECT_TRUE(overlays[i]->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(overlays[i]->findChild<QLabel*>()->geometry(), overlays[i]->rect());
    }
    EXPECT_EQ(overlays[0]->windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);

    // The label has to follow later size changes of its window, not just the first geometry.
    overlays[1]->resize(300, 200);
    EXPECT_EQ(overlays[1]->findChild<QLabel*>()->geometry(), QRect(0, 0, 300, 200));

    manager.close_all();
    EXPECT_TRUE(manager.overlays().empty());
    manager.close_all();  // nothing open: no effect
}

TEST(ScreenIdentificationOverlay, ShortDurationsLastAtLeastTheMinimum) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ScreenIdentificationOverlayManager manager;
    manager.identify({screen}, 0);
    // A duration of 0 is raised to a minimum, so the overlay is still there after 120 ms; it must
    // then close without further calls.
    QTest::qWait(120);
    EXPECT_EQ(open_count(manager), 1);
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return open_count(manager) == 0; }));
}

TEST(ScreenIdentificationOverlay, AnEarlierTimerClosesALaterCallsOverlays) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ScreenIdentificationOverlayManager manager;
    manager.identify({screen}, 300);
    // The pointers are taken before the second call, which replaces the manager's list.
    auto first = manager.overlays();
    QTest::qWait(100);
    // The new call does not cancel the first timer. That one fires at 300 ms, about 200 ms from
    // here, and closes the two overlays that were asked to stay for 5000 ms. The closed first
    // window is deleted through the event loop, so the visibility check on its old pointer has to
    // come before that loop runs again.
    manager.identify({screen, screen}, 5000);
    // The first call's overlay was closed (and destroyed) by the new call.
    EXPECT_TRUE(first[0] == nullptr || !first[0]->isVisible());
    EXPECT_EQ(open_count(manager), 2);
    EXPECT_TRUE(tarvo::testing::wait_until([&] { return open_count(manager) == 0; }));
}

TEST(ScreenIdentificationOverlay, OverlayClosedByTheUserIsSkipped) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ScreenIdentificationOverlayManager manager;
    manager.identify({screen, screen}, 60000);
    manager.overlays()[0]->close();
    // Closing only schedules the deletion. Delivering the deferred event here destroys the window
    // at once, so its entry turns null and close_all() has to step over it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(manager.overlays()[0], nullptr);
    manager.close_all();
    EXPECT_TRUE(manager.overlays().empty());
}

TEST(ScreenIdentificationOverlay, AGoneDisplayStopsTheLoopAndKeepsEarlierOverlays) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ScreenIdentificationOverlayManager manager;
    // The overlays are created one by one and the null screen throws at the second. The first
    // stays open, the third is not reached, and neither is the timer start that follows the loop.
    EXPECT_THROW(manager.identify({screen, nullptr, screen}, 250), std::invalid_argument);
    ASSERT_EQ(manager.overlays().size(), 1u);
    EXPECT_EQ(number_of(manager.overlays()[0]), "1");
    // No close timer was started.
    QTest::qWait(400);
    EXPECT_EQ(open_count(manager), 1);
    // An empty list still closes what is open, which here removes the overlay left by the failed
    // call.
    manager.identify({}, 250);
    EXPECT_TRUE(manager.overlays().empty());
}
