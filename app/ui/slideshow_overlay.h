#pragma once
// The black overlay that plays the pre-show media over one widget: an image
// slideshow or one looping local MP4. It knows nothing of subtitles; its
// owner forwards blackout and parent resizes. Failures show only in the
// result of start, is_running and slideshowFinished.
#include <QList>
#include <QMediaPlayer>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <utility>

#include "app/comm/slideshow_config.h"
#include "app/i18n/localized_text.h"

class QAudioOutput;
class QLabel;
class QStackedLayout;
class QTimer;

namespace tarvo::ui {

// Whether local MP4 playback is available here, and a translated message
// for display. `parent` only parents the throw-away player; never throws.
std::pair<bool, QString> probe_video_playback_support(QWidget* parent = nullptr);
// The same answer, its message still a translated text that a window can
// keep bound through a language switch.
std::pair<bool, i18n::LocalizedText> video_playback_support(QWidget* parent = nullptr);

// Test support: pretend the multimedia classes failed to load with `error`
// (nullptr restores the real state, which is settled once per process).
void set_video_unavailable_for_tests(const QString* error);

class SlideshowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit SlideshowOverlay(QWidget* parent);

    bool is_running() const { return _running; }
    // Stops a current run without a signal, then starts the configured mode;
    // false when nothing could be started (the overlay is then idle).
    bool start(const comm::SlideshowConfig& config);
    // Clears blackout, stops, hides and emits slideshowFinished (always).
    void stop();
    // While blacked out a running show stays hidden and a video paused.
    void set_blackout(bool enabled);
    // The owner calls this after its widget was resized.
    void parentResizeEvent();

signals:
    void slideshowFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool _start_image_slideshow(const comm::SlideshowConfig& config);
    void _advance();
    void _show_current();
    void _stop_runtime(bool emit_finished);
    void _resize_to_parent();
    bool _start_video(const comm::SlideshowConfig& config);
    QMediaPlayer* _ensure_video_runtime();
    void _on_media_error(QMediaPlayer::Error error, const QString& error_string);

    QLabel* _image_label = nullptr;
    QWidget* _video_widget = nullptr;  // a QVideoWidget when video is available
    QStackedLayout* _stack = nullptr;
    QList<QPixmap> _pixmaps;
    int _current_index = 0;
    QTimer* _timer = nullptr;
    QMediaPlayer* _media_player = nullptr;
    QAudioOutput* _audio_output = nullptr;
    QString _mode;  // empty, "image" or "video"
    bool _running = false;
    bool _blackout = false;
};

}  // namespace tarvo::ui
