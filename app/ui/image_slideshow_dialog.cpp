/*
 * Runs the state of the pre-show media dialog: loading the stored configuration into the controls,
 * switching between image and video mode, and validating on confirmation. The controls,
 * _video_path and _active_mode hold the working copy. Mode changes go through _set_active_mode,
 * and _refresh_status derives the labels, badge and enabled states from that copy. _on_confirm
 * writes back the values of the active mode only.
 */
#include "app/ui/image_slideshow_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <algorithm>
#include <cmath>

#include "app/comm/slideshow_config.h"
#include "app/i18n/i18n.h"
#include "app/ui/slideshow_overlay.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui {


namespace {
const QString kImage = QStringLiteral("image");
const QString kVideo = QStringLiteral("video");

// Sets a flag for the length of a scope, also when the scope throws.
class FlagScope {
public:
    // The destructor sets the flag to false rather than to its earlier value, so scopes on the
    // same flag must not be nested: the inner one would end the suppression early.
    explicit FlagScope(bool& flag) : _flag(flag) { _flag = true; }
    ~FlagScope() { _flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& _flag;
};

QString file_name(const QString& path) {
    // Both separators count, whichever comes last. Without one, both searches give -1 and mid(0)
    // returns the whole string; "C:\clips\a.mp4" gives "a.mp4".
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}
}  // namespace

ImageSlideshowDialog::ImageSlideshowDialog(QWidget* parent, SlideshowDialogServices services)
    : views::FluentFramelessDialogBase(parent), _services(std::move(services)) {
    // Filling in the unset services here lets the other methods call them without a check.
    if (!_services.choose_file) {
        _services.choose_file = [](QWidget* owner, const QString& caption, const QString& filter) {
            return QFileDialog::getOpenFileName(owner, caption, QString(), filter);
        };
    }
    if (!_services.show_warning) {
        _services.show_warning = [](QWidget* owner, const QString& title, const QString& text) {
            QMessageBox::warning(owner, title, text);
        };
    }
    setObjectName(QStringLiteral("ImageSlideshowDialog"));
    set_window_title(this, i18n::tr("预演媒体配置"));
    setMinimumWidth(SLOT_SIZE * MAX_SLOTS + 80);
    setModal(true);
    _apply_window_icon();
    // The order matters from here on. Support must be known before loading, because
    // _set_active_mode turns video into image mode without it, and the controls must exist before
    // _load_from_config fills them.
    const auto [supported, message] = video_playback_support(this);
    _video_supported = supported;
    _video_support_message = message;
    _setup_ui();
    _load_from_config();
    _refresh_status();
    _append_dialog_style();
}

void ImageSlideshowDialog::_apply_window_icon() {
    if (QWidget* owner = parentWidget(); owner && !owner->windowIcon().isNull()) {
        setWindowIcon(owner->windowIcon());
        return;
    }
    const QString path = views::application_asset(QStringLiteral("Pelsa.ico"));
    if (!path.isEmpty()) setWindowIcon(QIcon(QFileInfo(path).canonicalFilePath()));
}

void ImageSlideshowDialog::_warn(const i18n::TextValue& title, const i18n::TextValue& text) {
    _services.show_warning(this, i18n::rendered(title), i18n::rendered(text));
}

// ---- mode and video controls ----

void ImageSlideshowDialog::_set_active_mode(const QString& mode) {
    // An unknown name and a video request without playback support both end as image mode, so
    // after this call _active_mode is one of the two known names.
    QString normalized = mode == kVideo || mode == kImage ? mode : QString();
    if (normalized == kVideo && !_video_supported) normalized.clear();
    if (normalized.isEmpty()) normalized = kImage;
    _active_mode = normalized;
    if (_mode_switch) {
        // The switch is only following the mode here, so it must not report a user toggle. The
        // earlier blocking state is put back instead of being cleared, which respects a caller
        // that had already blocked signals.
        const bool was_blocked = _mode_switch->blockSignals(true);
        _mode_switch->setChecked(normalized == kVideo);
        _mode_switch->blockSignals(was_blocked);
    }
    _refresh_mode_controls();
}

void ImageSlideshowDialog::_refresh_mode_controls() {
    const bool video = _active_mode == kVideo;
    const bool image = _active_mode == kImage;
    if (_mode_stack) _mode_stack->setCurrentIndex(video ? 1 : 0);
    if (_slot_board) _slot_board->setEnabled(image);
    if (_interval_spin) _interval_spin->setEnabled(image);
    if (_mode_switch) _mode_switch->setEnabled(_video_supported || video);
    const bool video_controls = video && _video_supported;
    if (_video_pick_button) _video_pick_button->setEnabled(video_controls);
    // This depends on the path alone, so a stored video can still be removed where playback is not
    // supported.
    if (_video_clear_button) _video_clear_button->setEnabled(!_video_path.isEmpty());
    if (_video_volume_slider) _video_volume_slider->setEnabled(video_controls);
    if (_video_mute_checkbox) _video_mute_checkbox->setEnabled(video_controls);
}

void ImageSlideshowDialog::_apply_support_badge_style() {
    if (!_video_support_badge) return;
    themed(_video_support_badge, _video_supported ? _badge_qss(QStringLiteral("success_soft"), QStringLiteral("success"))
                                                  : _badge_qss(QStringLiteral("warning_soft"), QStringLiteral("warning")));
}

void ImageSlideshowDialog::_refresh_video_path_label() {
    if (!_video_path_label) return;
    if (!_video_path.isEmpty())
        set_text(_video_path_label,
                 i18n::tr("已选择: {v0}\n{v1}", i18n::TextValues{{QStringLiteral("v0"), file_name(_video_path)}, {QStringLiteral("v1"), _video_path}}));
    else
        set_text(_video_path_label, i18n::tr("未选择视频文件"));
}

void ImageSlideshowDialog::_on_mode_switch_toggled(bool checked) {
    // Loading and clearing choose the mode themselves and refresh afterwards, so a toggle during
    // them is ignored.
    if (_suppress_mode_updates) return;
    _set_active_mode(checked ? kVideo : kImage);
    _refresh_status();
}

void ImageSlideshowDialog::_pick_video_file() {
    const QString path = _services.choose_file(this, i18n::tr("选择 MP4 视频"), i18n::tr("MP4 视频 (*.mp4)"));
    // An empty path means the picker was cancelled, and the earlier choice stays. Existence and
    // extension are checked at confirmation.
    if (path.isEmpty()) return;
    _video_path = path;
    _refresh_video_path_label();
    _refresh_status();
}

void ImageSlideshowDialog::_clear_video_file() {
    _video_path.clear();
    _refresh_video_path_label();
    _refresh_status();
}

void ImageSlideshowDialog::_on_video_volume_changed(int value) {
    if (_video_volume_value_label) _video_volume_value_label->setText(QString::number(value) + QLatin1Char('%'));
    // The status line quotes the volume, so it has to follow the slider.
    _refresh_status();
}

// ---- loading, status and confirmation ----

void ImageSlideshowDialog::_load_from_config() {
    const comm::SlideshowConfig& config = comm::get_slideshow_config();
    {
        FlagScope suppress(_suppress_mode_updates);
        // Every slot is set, so those beyond the stored list are emptied. Since set_image keeps
        // only existing files, a stored image that has since vanished also leaves its slot empty.
        for (int i = 0; i < _slots.size(); ++i) {
            if (i < config.image_paths.size())
                _slots[i]->set_image(config.image_paths.at(i));
            else
                _slots[i]->clear_image();
        }
        // Truncated, and held inside the box's range by the box itself.
        const double seconds = std::trunc(config.interval_seconds);
        // Casting a double outside the range of int is undefined, hence the clamp before the cast.
        // Infinity and NaN fall back to 6 seconds, while a stored 7.9 becomes 7.
        _interval_spin->setValue(std::isfinite(seconds) ? static_cast<int>(std::clamp(seconds, -1e9, 1e9)) : 6);
        _video_path = config.video_path;
        if (_video_volume_slider) _video_volume_slider->setValue(config.video_volume);
        if (_video_mute_checkbox) _video_mute_checkbox->setChecked(config.video_muted);
        _set_active_mode(config.is_video_mode() ? kVideo : kImage);
    }
}

// Recomputes everything from the current controls and keeps no result of its own, so it can be
// called after any change. The null checks and fallback values also let it run before a control
// exists, and the labels stay untouched while the mode is still empty.
void ImageSlideshowDialog::_refresh_status() {
    int count = 0;
    for (const ImageSlotWidget* slot : _slots) count += slot->has_image() ? 1 : 0;
    const int dwell = _interval_spin ? _interval_spin->value() : 6;
    const bool has_video = !_video_path.isEmpty();
    const int volume = _video_volume_slider ? _video_volume_slider->value() : 100;
    const bool muted = _video_mute_checkbox && _video_mute_checkbox->isChecked();

    _refresh_video_path_label();
    _refresh_mode_controls();

    if (_status_label && !_active_mode.isEmpty()) {
        if (_active_mode == kImage) {
            set_text(_status_label, count == 0 ? i18n::tr("图片模式已启用，等待选择图片")
                                               : i18n::tr("图片模式 · 已添加 {v0}/{v1} 张 · {v2} 秒/张",
                                                    i18n::TextValues{{QStringLiteral("v0"), count},
                                                     {QStringLiteral("v1"), MAX_SLOTS},
                                                     {QStringLiteral("v2"), dwell}}));
        } else if (has_video) {
            // The sound part is a translated text of its own that fills {v0} of the next one:
            // volume 80 gives "音量 80%", a set mute box gives "静音" whatever the volume.
            const i18n::LocalizedText sound =
                muted ? i18n::tr("静音") : i18n::tr("音量 {v0}%", i18n::TextValues{{QStringLiteral("v0"), volume}});
            set_text(_status_label, i18n::tr("视频模式 · 已选择 1 个 MP4 · {v0}", i18n::TextValues{{QStringLiteral("v0"), sound}}));
        } else {
            set_text(_status_label, i18n::tr("视频模式已启用，等待选择 MP4"));
        }
    }

    if (_selection_badge && !_active_mode.isEmpty()) {
        // The warning colours stand for a mode that still lacks its media; the branches below
        // replace them once something is chosen.
        const char* fill = "warning_soft";
        const char* text_token = "warning";
        if (_active_mode == kImage) {
            if (count == 0) {
                set_text(_selection_badge, i18n::tr("待添加图片"));
            } else {
                set_text(_selection_badge, i18n::tr("图片轮播"));
                // With five slots, three images give the accent colours and five give the success
                // colours.
                fill = count == MAX_SLOTS ? "success_soft" : "accent_soft";
                text_token = count == MAX_SLOTS ? "success" : "accent_text";
            }
        } else if (has_video) {
            set_text(_selection_badge, i18n::tr("视频循环"));
            fill = "success_soft";
            text_token = "success";
        } else {
            set_text(_selection_badge, i18n::tr("待选择 MP4"));
        }
        themed(_selection_badge, _badge_qss(QString::fromLatin1(fill), QString::fromLatin1(text_token)));
    }

    // Content of both modes counts, because clearing resets both: a video path keeps the button
    // enabled even in image mode with no images.
    if (_clear_btn) _clear_btn->setEnabled(count > 0 || has_video);
}

void ImageSlideshowDialog::_on_clear_all() {
    {
        // Returns the working copy to the values _refresh_status also falls back to, 6 seconds and
        // volume 100. The refresh waits until the scope has ended, so the labels are computed from
        // the finished state.
        FlagScope suppress(_suppress_mode_updates);
        for (ImageSlotWidget* slot : _slots) slot->clear_image();
        _video_path.clear();
        _interval_spin->setValue(6);
        if (_video_volume_slider) _video_volume_slider->setValue(100);
        if (_video_mute_checkbox) _video_mute_checkbox->setChecked(false);
        _set_active_mode(kImage);
    }
    _refresh_status();
}

void ImageSlideshowDialog::_on_confirm() {
    QStringList paths;
    for (const ImageSlotWidget* slot : _slots) {
        // Empty slots are skipped, so gaps close up: images in slots 0 and 2 are saved as a list
        // of two and load into slots 0 and 1 next time.
        if (slot->has_image()) paths << slot->image_path();
    }
    comm::SlideshowConfig& config = comm::get_slideshow_config();
    if (_active_mode == kVideo) {
        // Each failed check warns and returns before the configuration is written and before
        // accept(), so the dialog stays open with the user's choices intact.
        if (!_video_supported) {
            _warn(i18n::tr("提示"), i18n::tr("当前系统未检测到可用的视频播放能力，无法启用视频模式。"));
            return;
        }
        if (_video_path.isEmpty()) {
            _warn(i18n::tr("提示"), i18n::tr("视频模式已启用，但尚未选择 MP4 文件。"));
            return;
        }
        // The path was stored as chosen or as configured, so the file may have been moved or
        // deleted by now.
        if (!QFileInfo(_video_path).isFile()) {
            _warn(i18n::tr("文件不存在"), i18n::tr("以下视频文件不存在，请检查：\n{v0}", i18n::TextValues{{QStringLiteral("v0"), _video_path}}));
            return;
        }
        if (!SUPPORTED_VIDEO_EXTS.contains(_video_extension(_video_path).toLower())) {
            _warn(i18n::tr("格式不支持"), i18n::tr("当前仅支持单个 MP4 视频文件。"));
            return;
        }
        config.set_video(_video_path, _video_volume_slider ? _video_volume_slider->value() : 100,
                         _video_mute_checkbox && _video_mute_checkbox->isChecked());
    } else {
        QStringList missing;
        for (const QString& path : paths) {
            // The slots checked their files when they were set, but a file can disappear while the
            // dialog is open. All missing paths are collected first, so a single warning names
            // them together.
            if (!QFileInfo(path).isFile()) missing << path;
        }
        if (!missing.isEmpty()) {
            _warn(i18n::tr("文件不存在"), i18n::tr("以下图片文件不存在，请检查：\n") + missing.join(QLatin1Char('\n')));
            return;
        }
        if (paths.isEmpty()) {
            _warn(i18n::tr("提示"), i18n::tr("图片模式已启用，但尚未添加任何图片。"));
            return;
        }
        config.set_images(paths);
        // The interval is written in image mode only; confirming a video leaves this assignment
        // out.
        config.interval_seconds = static_cast<double>(_interval_spin->value());
    }
    // The configuration is already updated when the signal goes out, so a directly connected
    // receiver can read the new values, and it runs before the dialog is accepted.
    emit configConfirmed(config.is_configured());
    accept();
}

void ImageSlideshowDialog::_swap_slots(int src, int dst) {
    if (src == dst) return;
    const int count = static_cast<int>(_slots.size());
    if (src < 0 || dst < 0 || src >= count || dst >= count) return;
    // Both paths are copied first, because the first set_image overwrites one of them. If one slot
    // is empty, the exchange simply moves the image over and empties the other slot.
    const QString src_path = _slots[src]->image_path();
    const QString dst_path = _slots[dst]->image_path();
    _slots[src]->set_image(dst_path);
    _slots[dst]->set_image(src_path);
}

}  // namespace tarvo::ui
