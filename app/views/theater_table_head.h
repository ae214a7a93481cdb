#pragma once
// The strip at the right end of the performance table's header: position
// meta and control-mode badge, with the page's key hints as tooltip. It
// makes the header's last section leave room under itself.
#include <QWidget>

class QHeaderView;
class QLabel;

namespace tarvo::views {

class TheaterTableHead : public QWidget {
    Q_OBJECT
public:
    // Gap to the header's right edge; twice it is added to the room left.
    static constexpr int GAP = 12;
    // Right padding of the last section when the strip shows nothing; the
    // performance table's style sheet gives the same.
    static constexpr int IDLE_PADDING = 14;

    // A child of `header` and its event filter for the header's lifetime.
    explicit TheaterTableHead(QHeaderView* header);

    // Resizes to the labels, re-places the strip and rewrites the header's own
    // style sheet only when the room changed. Call after every change of the
    // position text or the badge.
    void refresh();
    // Never consumes an event; a resize of the header only re-places the strip.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void _place();

    QLabel* position = nullptr;
    QLabel* badge = nullptr;
    int _reserved = -1;
};

}  // namespace tarvo::views
