#pragma once
// Numbers every display of a list for a moment, so the operator can tell
// which physical display is which. Nothing outlives the overlays.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QScreen;

namespace tarvo::ui {

// Full-screen numbered window over one display; deletes itself on close.
class ScreenNumberOverlay : public QWidget {
    Q_OBJECT
public:
    // Throws std::invalid_argument for a display that is gone (null).
    ScreenNumberOverlay(int number, QScreen* screen);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class ScreenIdentificationOverlayManager {
public:
    static constexpr int DEFAULT_DURATION_MS = 2500;
    static constexpr int MIN_DURATION_MS = 250;

    ScreenIdentificationOverlayManager();

    // Closes earlier overlays, shows "1", "2", ... on the displays in
    // order, and closes everything after max(250, duration_ms). A display
    // that is gone stops the loop with an error; the overlays already
    // shown stay and no close timer starts.
    void identify(const std::vector<QScreen*>& screens, int duration_ms = DEFAULT_DURATION_MS);
    void close_all();

    // The overlays open now, in numbering order (closed ones read null).
    std::vector<ScreenNumberOverlay*> overlays() const;

private:
    // Shared with pending close timers, which therefore never outlive it.
    using OverlayList = std::vector<QPointer<ScreenNumberOverlay>>;
    std::shared_ptr<OverlayList> _overlays;
    static void close_list(OverlayList& list);
};

}  // namespace tarvo::ui
