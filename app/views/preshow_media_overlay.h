#pragma once
// What an output window needs of the pre-show media overlay (an image
// slideshow or a looping video over the whole window). The media module
// registers its overlay through set_preshow_overlay_factory; without one,
// nothing can be started and windows behave as for unavailable media.
#include <QVariant>
#include <QWidget>
#include <functional>

namespace tarvo::views {

class PreshowMediaOverlay : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // `config` is the media configuration, passed through unread.
    virtual bool start(const QVariant& config) = 0;
    virtual void stop() = 0;
    virtual void set_blackout(bool blackout) = 0;
    virtual bool is_running() const = 0;
    // Re-fits a running overlay to its parent.
    virtual void parentResizeEvent() = 0;

signals:
    void slideshowFinished();
};

using PreshowOverlayFactory = std::function<PreshowMediaOverlay*(QWidget* parent)>;
// An empty factory restores the default (no media available).
void set_preshow_overlay_factory(PreshowOverlayFactory factory);
PreshowMediaOverlay* create_preshow_overlay(QWidget* parent);

}  // namespace tarvo::views
