// Blackout of an output window and its handle on the pre-show media.
#include <QFrame>
#include <QLabel>

#include "app/core/player.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/ui/slideshow_overlay.h"

namespace tarvo::views {

// The flag is stored before anything else because display_cue reads it. When blackout ends, the
// current cue passes that gate again and refills both labels.
void EnhancedSubtitleWindow::set_blackout(bool enabled) {
    blackout = enabled;
    if (blackout) {
        primary_label->setText(QString());
        secondary_label->setText(QString());
        separator->hide();
    } else {
        // The player holds the second-language state, so the separator returns only for a window
        // that shows two languages.
        if (player) separator->setVisible(player->get_second_language_active(window_id));
        if (player) {
            if (const auto cue = player->current_cue()) display_cue(*cue);
        }
        update_layout();
    }
    // The overlay exists only once a slideshow was requested. An exception from it is swallowed so
    // that the adjustment overlay below is still brought into line.
    if (_slideshow_overlay) {
        try {
            _slideshow_overlay->set_blackout(blackout);
        } catch (...) {
        }
    }
    _sync_adjustment_overlay_visibility();
}

ui::SlideshowOverlay* EnhancedSubtitleWindow::_ensure_slideshow_overlay() {
    if (!_slideshow_overlay) _slideshow_overlay = new ui::SlideshowOverlay(centralWidget());  // starts hidden
    return _slideshow_overlay;
}

bool EnhancedSubtitleWindow::start_slideshow(const comm::SlideshowConfig& config) {
    ui::SlideshowOverlay* overlay = _ensure_slideshow_overlay();
    const bool started = overlay->start(config);
    // An overlay created during a blackout has not been told about it by set_blackout, so the
    // state is passed on here once the show has started.
    if (started && blackout) overlay->set_blackout(true);
    return started;
}

void EnhancedSubtitleWindow::stop_slideshow() {
    if (_slideshow_overlay && _slideshow_overlay->is_running()) _slideshow_overlay->stop();
}

bool EnhancedSubtitleWindow::is_slideshow_running() const {
    return _slideshow_overlay && _slideshow_overlay->is_running();
}

}  // namespace tarvo::views
