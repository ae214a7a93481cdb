/*
 * Maps Up and Down key presses to the two stored callbacks and stops mouse button presses and
 * releases by returning true, which keeps them from the watched object.
 */
#include "app/views/theater_table_event_filter.h"

#include <QEvent>
#include <QKeyEvent>

namespace tarvo::views {

TheaterTableEventFilter::TheaterTableEventFilter(QObject* parent, std::function<void()> on_up,
                                                   std::function<void()> on_down)
    : QObject(parent), _on_up(std::move(on_up)), _on_down(std::move(on_down)) {}

bool TheaterTableEventFilter::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    // A double click arrives as its own event type, so it takes the default branch and still
    // reaches the view.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up) {
            if (_on_up) _on_up();
            return true;
        }
        if (key == Qt::Key_Down) {
            if (_on_down) _on_down();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

}  // namespace tarvo::views
