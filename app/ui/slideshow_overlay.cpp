/*
 * Plays a looping slideshow or video over a parent widget and reports whether the system can play
 * video at all. A run begins in start, which silently tears down the old one and branches to the
 * image or the video path; _running and _mode then decide how resizes, blackout and player errors
 * are handled. Images advance on a repeating timer, while video runs in a player created on first
 * use and kept for later runs. Both modes end in _stop_runtime, which returns the overlay to its
 * hidden idle state.
 */
#include "app/ui/slideshow_overlay.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>

#include "app/i18n/i18n.h"

Q_LOGGING_CATEGORY(lcSlideshowOverlay, "app.ui.slideshow_overlay")

namespace tarvo::ui {

namespace {

const QString kImage = QStringLiteral("image");
const QString kVideo = QStringLiteral("video");
constexpr int kMinDwellMs = 500;
const char* const kBlack = "background-color: black;";

// The multimedia classes are linked into this program, so they load with it;
// only the test override can make them count as absent.
std::optional<QString>& video_failure_override() {
    // Holding a value means absent, even when that value is an empty string;
    // video_playback_support then falls back to a general message. A function-local static is
    // built on first use, so it does not depend on initialization order.
    static std::optional<QString> failure;
    return failure;
}

bool video_classes_available() { return !video_failure_override().has_value(); }

QString video_import_error() { return video_failure_override().value_or(QString()); }

QString error_code_text(QMediaPlayer::Error error) {
    // valueToKey returns null for a value the enum does not name; the plain number is logged then.
    const char* key = QMetaEnum::fromType<QMediaPlayer::Error>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(error));
}

}  // namespace

// Read at each probe and each video start, but an overlay picks its video widget once, in its
// constructor, so set this before creating one.
void set_video_unavailable_for_tests(const QString* error) {
    if (error)
        video_failure_override() = *error;
    else
        video_failure_override().reset();
}

std::pair<bool, QString> probe_video_playback_support(QWidget* parent) {
    auto [supported, message] = video_playback_support(parent);
    return {supported, message.content()};
}

// Answers by building a real player with an audio output and asking whether a backend is
// available; no file is opened and no sound is played.
std::pair<bool, i18n::LocalizedText> video_playback_support(QWidget* parent) {
    if (!video_classes_available()) {
        const QString error = video_import_error();
        const i18n::TextValue detail = !error.isEmpty() ? i18n::TextValue(error) : i18n::TextValue(i18n::tr("Qt Multimedia 组件未加载"));
        return {false, i18n::tr("未检测到视频播放组件：{v0}", {{"v0", detail}})};
    }
    // Declared outside the try block so the cleanup below reaches the player even if creating the
    // output throws.
    QMediaPlayer* player = nullptr;
    QAudioOutput* output = nullptr;
    std::pair<bool, i18n::LocalizedText> answer;
    try {
        player = new QMediaPlayer(parent);
        output = new QAudioOutput(parent);
        player->setAudioOutput(output);
        if (player->isAvailable())
            answer = {true, i18n::tr("已检测到系统视频播放能力，可循环播放本地 MP4。")};
        else
            answer = {false, i18n::tr("Qt Multimedia 已加载，但当前系统未报告可用的视频播放后端。")};
    } catch (const std::exception& e) {
        answer = {false, i18n::tr("视频播放检测失败：{v0}", {{"v0", QString::fromUtf8(e.what())}})};
    } catch (...) {
        answer = {false, i18n::tr("视频播放检测失败：{v0}", {{"v0", QStringLiteral("unknown error")}})};
    }
    // Deferred, so nothing the player still has queued touches a dead object.
    try {
        if (player) player->deleteLater();
        if (output) output->deleteLater();
    } catch (...) {
    }
    return answer;
}

SlideshowOverlay::SlideshowOverlay(QWidget* parent) : QWidget(parent) {
    // A QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(kBlack);

    _image_label = new QLabel(this);
    _image_label->setAlignment(Qt::AlignCenter);
    _image_label->setStyleSheet(kBlack);

    if (video_classes_available()) {
        auto* video = new QVideoWidget(this);
        video->setAspectRatioMode(Qt::IgnoreAspectRatio);
        _video_widget = video;
    } else {
        // A plain widget takes the second page, so the stack has the same two pages with or
        // without video.
        _video_widget = new QWidget(this);
    }
    _video_widget->setStyleSheet(kBlack);

    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _stack->addWidget(_image_label);
    _stack->addWidget(_video_widget);
    _stack->setCurrentWidget(_image_label);

    _timer = new QTimer(this);
    _timer->setSingleShot(false);
    connect(_timer, &QTimer::timeout, this, &SlideshowOverlay::_advance);

    hide();
}

// Blackout outlives a restart. Both start paths show the overlay, so a show started during
// blackout is hidden again here, and a video is paused until set_blackout(false).
bool SlideshowOverlay::start(const comm::SlideshowConfig& config) {
    _stop_runtime(false);
    const bool started = config.is_video_mode() ? _start_video(config) : _start_image_slideshow(config);
    if (started && _blackout) {
        hide();
        if (_mode == kVideo && _media_player) _media_player->pause();
    }
    return started;
}

void SlideshowOverlay::stop() {
    // Cleared before the signal goes out, so a receiver that starts a new show gets a visible one.
    _blackout = false;
    _stop_runtime(true);
}

// With nothing running just the flag is stored, and the next start applies it. The image timer is
// not stopped, so pictures move on unseen: going dark on the first for two ticks brings back the
// third.
void SlideshowOverlay::set_blackout(bool enabled) {
    if (enabled == _blackout) return;
    _blackout = enabled;
    if (!_running) return;
    if (_blackout) {
        hide();
        if (_mode == kVideo && _media_player) _media_player->pause();
        return;
    }
    _resize_to_parent();
    // Scales the current picture to the present size before the overlay becomes visible.
    if (_mode == kImage) _show_current();
    raise();
    show();
    if (_mode == kVideo && _media_player) _media_player->play();
}

void SlideshowOverlay::parentResizeEvent() {
    if (!_running) return;
    _resize_to_parent();
    if (_mode == kImage) _show_current();
}

void SlideshowOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_running && _mode == kImage) _show_current();
}

// parentResizeEvent is ignored while idle, so the parent may have changed size since the last run;
// showing the overlay catches up.
void SlideshowOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _resize_to_parent();
}

bool SlideshowOverlay::_start_image_slideshow(const comm::SlideshowConfig& config) {
    // Loads everything up front into a local list. Missing or unreadable files are skipped, the
    // order of the rest is kept, and if none loads the function returns before any member is
    // touched.
    QList<QPixmap> loaded;
    for (const QString& path : config.image_paths) {
        if (!QFileInfo(path).isFile()) continue;  // follows links
        QPixmap pixmap(path);
        if (!pixmap.isNull()) loaded.append(pixmap);
    }
    if (loaded.isEmpty()) return false;

    _stack->setCurrentWidget(_image_label);
    _pixmaps = loaded;
    _current_index = 0;
    // Truncated toward zero; a huge or negative setting still gives a sane tick.
    const double ms = std::trunc(config.interval_seconds * 1000.0);
    // 3.5 s gives 3500 ms, 0.2 s is raised to 500, and 1e9 s is capped at INT_MAX, because
    // converting an out-of-range double to int is undefined. NaN and infinity take the minimum.
    const int dwell = std::isfinite(ms) ? static_cast<int>(std::clamp(ms, double(kMinDwellMs), double(INT_MAX)))
                                        : kMinDwellMs;
    // Mode and running flag come first: _show_current draws nothing unless the mode is "image",
    // and resizeEvent ignores size changes while _running is false.
    _mode = kImage;
    _running = true;
    _resize_to_parent();
    _show_current();
    raise();
    show();
    _timer->start(dwell);
    return true;
}

void SlideshowOverlay::_advance() {
    if (_pixmaps.isEmpty()) {
        _timer->stop();
        return;
    }
    // Wraps around: with three pictures the index goes 0, 1, 2, 0. The empty check above also
    // keeps the modulo from dividing by zero.
    _current_index = (_current_index + 1) % static_cast<int>(_pixmaps.size());
    _show_current();
}

void SlideshowOverlay::_show_current() {
    if (_mode != kImage || _current_index < 0 || _current_index >= _pixmaps.size()) return;
    // Scales from the stored original each time, so repeated resizes do not add up to a loss of
    // quality. The aspect ratio is ignored: the picture is stretched to fill the overlay.
    _image_label->setPixmap(
        _pixmaps.at(_current_index).scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Also runs when nothing is playing, since each step tolerates an idle state. _blackout is left
// alone here; stop() clears it, whereas a restart or a media error keeps it.
void SlideshowOverlay::_stop_runtime(bool emit_finished) {
    _timer->stop();
    if (_media_player) {
        _media_player->stop();
        // An empty source makes the player let go of the file.
        _media_player->setSource(QUrl());
    }
    _running = false;
    _mode.clear();
    _pixmaps.clear();
    _image_label->clear();
    _stack->setCurrentWidget(_image_label);
    hide();
    // Emitted last, when the state is already idle, so a receiver may call start() directly.
    if (emit_finished) emit slideshowFinished();
}

void SlideshowOverlay::_resize_to_parent() {
    // A child's geometry is in its parent's coordinates, so the parent's rect() covers it exactly.
    if (QWidget* owner = parentWidget()) setGeometry(owner->rect());
}

bool SlideshowOverlay::_start_video(const comm::SlideshowConfig& config) {
    if (!video_classes_available()) return false;
    const QString path = config.video_path.trimmed();
    // Judged by name, not content: "Intro.MP4" passes and "intro.mov" does not. All checks come
    // before the overlay is shown, so a refused start stays hidden.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !path.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive))
        return false;
    QMediaPlayer* player = _ensure_video_runtime();
    if (!player || !_audio_output || !player->isAvailable()) return false;

    _stack->setCurrentWidget(_video_widget);
    _resize_to_parent();
    raise();
    show();
    _audio_output->setMuted(config.video_muted);
    // Maps a percentage to the 0 to 1 range of QAudioOutput: 80 gives 0.8, and 150 is held at 1.0.
    _audio_output->setVolume(static_cast<float>(std::clamp(config.video_volume / 100.0, 0.0, 1.0)));
    player->setLoops(QMediaPlayer::Infinite);
    player->setSource(QUrl::fromLocalFile(path));
    player->play();
    _running = true;
    _mode = kVideo;
    return true;
}

QMediaPlayer* SlideshowOverlay::_ensure_video_runtime() {
    if (!video_classes_available()) return nullptr;
    // Created once, with the overlay as parent, so the error signal is connected a single time
    // however many videos are played.
    if (!_media_player) {
        _media_player = new QMediaPlayer(this);
        _audio_output = new QAudioOutput(this);
        _media_player->setAudioOutput(_audio_output);
        _media_player->setVideoOutput(_video_widget);
        connect(_media_player, &QMediaPlayer::errorOccurred, this, &SlideshowOverlay::_on_media_error);
    }
    return _media_player;
}

void SlideshowOverlay::_on_media_error(QMediaPlayer::Error error, const QString& error_string) {
    // A report that arrives after the run ended, or during an image show, must not stop what is
    // active now.
    if (!_running || _mode != kVideo) return;
    if (error == QMediaPlayer::NoError && error_string.isEmpty()) return;
    qCWarning(lcSlideshowOverlay).noquote()
        << QStringLiteral("视频循环播放失败: %1").arg(error_string.isEmpty() ? error_code_text(error) : error_string);
    // Ends the run with the signal, which is how the owner learns that a video failed after
    // start() had returned true.
    _stop_runtime(true);
}

}  // namespace tarvo::ui
