#pragma once
// Filter on the performance table view itself: mouse presses and releases
// are swallowed (the show's cue changes only by command), Up and Down step
// the cue through the callbacks; everything else passes on.
#include <QObject>
#include <functional>

namespace tarvo::views {

class TheaterTableEventFilter : public QObject {
    Q_OBJECT
public:
    TheaterTableEventFilter(QObject* parent, std::function<void()> on_up, std::function<void()> on_down);
    // Modifiers and auto-repeat are not looked at; Up and Down are consumed
    // also without a callback.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> _on_up;
    std::function<void()> _on_down;
};

}  // namespace tarvo::views
