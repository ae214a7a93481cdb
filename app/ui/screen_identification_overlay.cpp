/*
 * Puts a numbered frameless window on each given display and closes them together after a delay.
 * The manager holds the windows through QPointers in a shared list, because a window deletes
 * itself on close and its entry then reads null. identify closes the previous set before it builds
 * a new one, and its timer shares ownership of the list instead of pointing at the manager.
 */
#include "app/ui/screen_identification_overlay.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace tarvo::ui {

// No parent, so each overlay is a window of its own, and WA_DeleteOnClose lets close() destroy it;
// nobody needs to delete it by hand.
ScreenNumberOverlay::ScreenNumberOverlay(int number, QScreen* screen) : QWidget(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setStyleSheet(QStringLiteral("background: rgba(15, 23, 42, 220); border: 6px solid #BDD2F2;"));
    auto* label = new QLabel(QString::number(number), this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent; font: 700 96pt 'Segoe UI';"));
    if (!screen) {
        // Not shown yet and never will be: gone before anyone sees it.
        deleteLater();
        throw std::invalid_argument("screen is gone");
    }
    setGeometry(screen->geometry());
    // Placed after the window's own geometry, since rect() depends on it; resizeEvent repeats this
    // for later size changes.
    label->setGeometry(rect());
}

void ScreenNumberOverlay::resizeEvent(QResizeEvent* event) {
    if (auto* label = findChild<QLabel*>()) label->setGeometry(rect());
    QWidget::resizeEvent(event);
}

ScreenIdentificationOverlayManager::ScreenIdentificationOverlayManager()
    : _overlays(std::make_shared<OverlayList>()) {}

void ScreenIdentificationOverlayManager::close_list(OverlayList& list) {
    // An overlay the user already closed has destroyed itself: skip it.
    OverlayList open;
    // Emptied before anything closes, so the loop runs over a private copy and cannot be upset by
    // changes to the shared list. A second call finds an empty list and does nothing.
    open.swap(list);
    for (const auto& overlay : open) {
        if (overlay) overlay->close();
    }
}

void ScreenIdentificationOverlayManager::close_all() { close_list(*_overlays); }

void ScreenIdentificationOverlayManager::identify(const std::vector<QScreen*>& screens, int duration_ms) {
    close_all();
    int number = 1;
    for (QScreen* screen : screens) {
        auto* overlay = new ScreenNumberOverlay(number++, screen);
        // Recorded before it is shown, so close_all can reach it from then on.
        _overlays->push_back(overlay);
        overlay->show();
        overlay->raise();
    }
    // The lambda copies this pointer, so the overlays still close on time when the manager has
    // been destroyed meanwhile.
    std::shared_ptr<OverlayList> list = _overlays;
    QTimer::singleShot(std::max(MIN_DURATION_MS, duration_ms), [list] { close_list(*list); });
}

std::vector<ScreenNumberOverlay*> ScreenIdentificationOverlayManager::overlays() const {
    std::vector<ScreenNumberOverlay*> out;
    // Closed overlays keep their slot as null, so position 0 still belongs to number 1.
    for (const auto& overlay : *_overlays) out.push_back(overlay.data());
    return out;
}

}  // namespace tarvo::ui
