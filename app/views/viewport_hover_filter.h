#pragma once
// The edit table's hover buttons follow the pointer over the viewport: a
// move places the button, leaving, scrolling or resizing hides it. Errors of
// the handlers are swallowed, so a hover can never break the table's events.
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <functional>
#include <utility>

namespace tarvo::views {

class ViewportHoverFilter : public QObject {
public:
    ViewportHoverFilter(QObject* parent, std::function<void(const QPoint&)> on_move, std::function<void()> on_hide)
        : QObject(parent), _on_move(std::move(on_move)), _on_hide(std::move(on_hide)) {}

    bool eventFilter(QObject* /*obj*/, QEvent* event) override {
        try {
            switch (event->type()) {
                case QEvent::MouseMove:
                    _on_move(static_cast<QMouseEvent*>(event)->position().toPoint());
                    break;
                case QEvent::Leave:
                case QEvent::Wheel:
                case QEvent::Resize:
                    _on_hide();
                    break;
                default:
                    break;
            }
        } catch (...) {
        }
        return false;
    }

private:
    std::function<void(const QPoint&)> _on_move;
    std::function<void()> _on_hide;
};

}  // namespace tarvo::views
