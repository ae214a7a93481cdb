#pragma once
// What the subtitle screens show before the performance: an image slideshow
// or one looping MP4 video. Memory only; every run starts from the defaults.
#include <QString>
#include <QStringList>

#include "app/utils/json_bridge.h"

namespace tarvo::comm {

struct SlideshowConfig {
    // set_images and from_dict keep at most this many images; a direct
    // assignment of image_paths is not limited.
    static constexpr int MAX_IMAGES = 5;

    QStringList image_paths;
    double interval_seconds = 6.0;  // not bounded; the overlay clamps the dwell time
    QString mode = QStringLiteral("image");  // as stored; read it through normalized_mode
    QString video_path;
    int video_volume = 100;  // percent
    bool video_muted = false;

    // "video" or "image"; anything unrecognised reads as "image".
    QString normalized_mode() const;
    // Whether the chosen mode has media; the other mode is not looked at.
    bool is_configured() const;
    int image_count() const { return static_cast<int>(image_paths.size()); }
    bool is_video_mode() const;
    bool is_image_mode() const;
    // Chinese source text, untranslated; callers translate it for display.
    QString mode_label() const;

    // These three leave at most one kind of media in the record.
    void set_images(const QStringList& paths);
    void set_video(const QString& path, int volume = 100, bool muted = false);
    void clear();

    // Always all six keys; "mode" is the normalised one.
    utils::Json to_dict() const;
    // Tolerant of missing and unknown keys; throws std::invalid_argument when
    // the value is not an object or a value cannot be converted.
    static SlideshowConfig from_dict(const utils::Json& data);

    bool operator==(const SlideshowConfig&) const = default;
};

// The one process-wide configuration, created on first use and never
// replaced, so a kept reference stays current.
SlideshowConfig& get_slideshow_config();
// Brings the shared record back to the defaults in place.
void reset_slideshow_config();

}  // namespace tarvo::comm
