/*
 * Checks an event filter that turns Up and Down key presses on a table into two callbacks and
 * keeps mouse presses and releases from reaching it. The test hands made-up events straight to
 * eventFilter and compares the return value and two running counters after each one. Returning
 * true means the table does not get the event.
 */
#include "app/views/theater_table_event_filter.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTableView>
#include <gtest/gtest.h>

using tarvo::views::TheaterTableEventFilter;

TEST(TheaterTableEventFilter, StepsOnUpDownAndSwallowsClicks) {
    int ups = 0;
    int downs = 0;
    // Must come before the filter it parents: the filter is then destroyed first and leaves the
    // child list, so the owner does not delete a stack object.
    QObject owner;
    TheaterTableEventFilter filter(&owner, [&] { ++ups; }, [&] { ++downs; });
    QTableView view;
    struct Case {
        const char* name;
        // A pointer lets key, mouse and plain events share one table; it also makes the cases
        // move-only, so the loop takes them by reference.
        std::unique_ptr<QEvent> event;
        bool consumed;
        int ups, downs;
    };
    // The counts are totals across the rows, not per event. Modifiers and auto-repeat still step,
    // while a double-click passes through for the table to handle.
    Case cases[] = {
        {"up", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier), true, 1, 0},
        {"shift down", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Down, Qt::ShiftModifier), true, 1, 1},
        {"auto-repeat down",
         std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true), true, 1, 2},
        {"other key", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier), false, 1, 2},
        {"key release", std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier), false, 1, 2},
        {"press", std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5),
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
         true, 1, 2},
        {"release", std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5),
                                                  Qt::LeftButton, Qt::NoButton, Qt::NoModifier),
         true, 1, 2},
        {"double-click", std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5),
                                                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier),
         false, 1, 2},
        {"other event", std::make_unique<QEvent>(QEvent::FocusIn), false, 1, 2},
    };
    for (Case& c : cases) {
        EXPECT_EQ(filter.eventFilter(&view, c.event.get()), c.consumed) << c.name;
        EXPECT_EQ(ups, c.ups) << c.name;
        EXPECT_EQ(downs, c.downs) << c.name;
    }
    EXPECT_EQ(filter.parent(), &owner);

    // Without callbacks the key must still be held back, or the table's own handling of Up could
    // move the current cell.
    TheaterTableEventFilter without(nullptr, {}, {});
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    EXPECT_TRUE(without.eventFilter(&view, &up)) << "consumed without a callback";
}
