// A window's first size fits into the screen's available area: the designed
// size where there is room, cut and moved inside where there is not.
#include "app/ui/screen_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using tarvo::ui::fit_to_screen;
using tarvo::ui::fitted_frame;

TEST(ScreenFit, FramesOnBothSidesOfTheAvailableArea) {
    // A laptop's 1366×768 with a 32 px panel at the top.
    const QRect area(0, 32, 1366, 736);
    // The size is cut to the area first and the frame is then moved the least distance that brings
    // it inside. The area ends at y = 32 + 736 = 768, so a 400 high frame at y = 600 moves up to
    // 368. The frame at x = 1500 is 900 wide and moves left to 1366 - 900 = 466, while its y of 0
    // moves down to 32.
    const struct {
        const char* name;
        QRect frame;
        QSize minimum;
        QRect expected;
    } cases[] = {
        {"fits: unchanged", QRect(100, 100, 1200, 600), QSize(960, 500), QRect(100, 100, 1200, 600)},
        {"the console's 1400×900", QRect(0, 0, 1400, 900), QSize(960, 640), QRect(0, 32, 1366, 736)},
        {"too wide only, moved in from the right", QRect(300, 40, 1400, 500), QSize(0, 0), QRect(0, 40, 1366, 500)},
        {"fits but hangs over the bottom", QRect(10, 600, 800, 400), QSize(0, 0), QRect(10, 368, 800, 400)},
        {"a minimum larger than the area gives way", QRect(0, 0, 1500, 1000), QSize(1400, 800),
         QRect(0, 32, 1366, 736)},
        {"exactly the area", QRect(0, 32, 1366, 736), QSize(0, 0), QRect(0, 32, 1366, 736)},
        {"a second screen to the right", QRect(1500, 0, 900, 700), QSize(0, 0), QRect(466, 32, 900, 700)},
    };
    for (const auto& c : cases) EXPECT_EQ(fitted_frame(c.frame, c.minimum, area), c.expected) << c.name;
    // A null area means the screen is unknown. The frame must then come back unchanged, not cut to
    // nothing.
    EXPECT_EQ(fitted_frame(QRect(0, 0, 1400, 900), QSize(), QRect()), QRect(0, 0, 1400, 900)) << "no area known";
}

TEST(ScreenFit, AWindowLargerThanItsScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    // The minimum width exceeds the screen by 100. Qt does not size a window below its minimum, so
    // the fit has to lower that minimum before it can cut the width. The minimum height of 200
    // fits and must survive.
    window.setMinimumSize(area.width() + 100, 200);
    window.resize(area.width() + 300, area.height() + 300);
    // The result tells whether anything was changed, so the second call on the same window returns
    // false.
    EXPECT_TRUE(fit_to_screen(&window));
    EXPECT_LE(window.frameGeometry().width(), area.width());
    EXPECT_LE(window.frameGeometry().height(), area.height());
    EXPECT_TRUE(area.contains(window.frameGeometry()));
    EXPECT_EQ(window.minimumHeight(), 200) << "a minimum that fits stays";
    // Fitted once, it stays as it is.
    EXPECT_FALSE(fit_to_screen(&window));
    QWidget small;
    small.resize(300, 200);
    // Placed 10 pixels inside the area, the window needs neither cutting nor moving, so any change
    // would be a needless one.
    small.move(area.topLeft() + QPoint(10, 10));
    EXPECT_FALSE(fit_to_screen(&small));
    EXPECT_EQ(small.size(), QSize(300, 200));
}
