/*
 * Holds a choice between a list of images and one video, converts it to and from JSON, and hands
 * out one process-wide instance. The setters and from_dict fill one kind of media and empty the
 * other. The queries go through normalized_mode, so a mode text other than video reads as image.
 * from_dict fills a new object, so input it refuses leaves existing configurations unchanged.
 */
#include "app/comm/slideshow_config.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace tarvo::comm {

namespace {

using utils::Json;

const QString kImage = QStringLiteral("image");
const QString kVideo = QStringLiteral("video");

// Text of a value whose truth was tested; other kinds as their JSON form.
QString text_of(const Json& value) {
    if (!utils::json_truthy(value)) return QString();
    return utils::identifier_text(value);
}

// Clamping happens before the cast, so a huge value cannot overflow int: 99.9 gives 99, -5 gives 0
// and 1e12 gives 100.
int clamp_volume(double volume) { return static_cast<int>(std::clamp(std::trunc(volume), 0.0, 100.0)); }

// Booleans count as 1 or 0, and text may have blanks around the number, so " 2.5 " gives 2.5.
// Null, lists and objects throw; the key only serves the error text.
double to_double(const Json& value, const char* key) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = utils::from_utf8(value.get<std::string>()).trimmed().toDouble(&ok);
        if (ok) return parsed;
    }
    throw std::invalid_argument(std::string("slideshow config: ") + key + " is not a number");
}

// Whole volume: a fraction is cut toward zero, a text must hold a whole number.
double volume_value(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number_integer()) return static_cast<double>(value.get<long long>());
    if (value.is_number_unsigned()) return static_cast<double>(value.get<unsigned long long>());
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // An infinite or NaN value falls through to the throw, so clamp_volume never gets one from
        // here.
        if (std::isfinite(v)) return v;
    }
    if (value.is_string()) {
        bool ok = false;
        // The text "50.5" is refused, although the number 50.5 is accepted and later cut to 50.
        const qlonglong parsed = utils::from_utf8(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok) return static_cast<double>(parsed);
    }
    throw std::invalid_argument("slideshow config: video_volume is not a whole number");
}

}  // namespace

// Case and outer blanks do not matter, so " Video " means video; an empty or unknown text means
// image.
QString SlideshowConfig::normalized_mode() const {
    const QString value = mode.trimmed().toLower();
    return value == kVideo ? kVideo : kImage;
}

bool SlideshowConfig::is_configured() const {
    // Only the media of the current mode counts: a video mode without a path is unconfigured even
    // if images are present.
    return normalized_mode() == kVideo ? !video_path.isEmpty() : !image_paths.isEmpty();
}

bool SlideshowConfig::is_video_mode() const { return normalized_mode() == kVideo && !video_path.isEmpty(); }

bool SlideshowConfig::is_image_mode() const { return normalized_mode() == kImage && !image_paths.isEmpty(); }

QString SlideshowConfig::mode_label() const {
    return normalized_mode() == kVideo ? QStringLiteral("视频循环播放") : QStringLiteral("图片轮播");
}

void SlideshowConfig::set_images(const QStringList& paths) {
    mode = kImage;
    // Keeps the first MAX_IMAGES paths; a shorter list is taken whole.
    image_paths = paths.mid(0, MAX_IMAGES);
    video_path.clear();
}

// A path of blanks becomes empty, which leaves the mode at video but is_configured() false.
void SlideshowConfig::set_video(const QString& path, int volume, bool muted) {
    mode = kVideo;
    image_paths.clear();
    video_path = path.trimmed();
    video_volume = clamp_volume(volume);
    video_muted = muted;
}

void SlideshowConfig::clear() { *this = SlideshowConfig{}; }

Json SlideshowConfig::to_dict() const {
    Json out = Json::object();
    out["image_paths"] = utils::to_json(image_paths);
    out["interval_seconds"] = interval_seconds;
    // Writing the normalised mode means from_dict finds a mode it knows and need not infer one
    // from video_path.
    out["mode"] = utils::to_json(normalized_mode());
    out["video_path"] = utils::to_json(video_path);
    out["video_volume"] = video_volume;
    out["video_muted"] = video_muted;
    return out;
}

SlideshowConfig SlideshowConfig::from_dict(const Json& data) {
    if (!data.is_object()) throw std::invalid_argument("slideshow config: not a mapping");
    SlideshowConfig config;
    // Returns null for an absent key, which leaves the default in place. A key that is present
    // with a null value still reaches the conversions below.
    const auto member = [&](const char* key) -> const Json* {
        const auto it = data.find(key);
        return it == data.end() ? nullptr : &*it;
    };

    const Json* raw_mode = member("mode");
    const QString wanted = raw_mode ? text_of(*raw_mode).trimmed().toLower() : QString();
    const Json* raw_video = member("video_path");
    // A missing or unknown mode is inferred: {"video_path": "a.mp4"} alone gives video, and
    // without a usable video_path the result is image.
    if (wanted == kVideo || wanted == kImage)
        config.mode = wanted;
    else
        config.mode = raw_video && utils::json_truthy(*raw_video) ? kVideo : kImage;

    if (const Json* paths = member("image_paths")) {
        if (!paths->is_array()) throw std::invalid_argument("slideshow config: image_paths is not a list");
        for (const Json& entry : *paths) {
            // Entries beyond the limit are not converted at all.
            if (config.image_paths.size() >= MAX_IMAGES) break;
            config.image_paths.append(utils::json_text(entry));
        }
    }
    if (const Json* interval = member("interval_seconds")) config.interval_seconds = to_double(*interval, "interval_seconds");
    config.video_path = raw_video ? text_of(*raw_video).trimmed() : QString();
    if (const Json* volume = member("video_volume")) config.video_volume = clamp_volume(volume_value(*volume));
    if (const Json* muted = member("video_muted")) config.video_muted = utils::json_truthy(*muted);

    // Runs after both kinds are read, so the mode decides what stays: image mode with "a.mp4" and
    // ["b.png"] keeps only "b.png".
    if (config.normalized_mode() == kVideo)
        config.image_paths.clear();
    else
        config.video_path.clear();
    return config;
}

namespace {
// Both functions below reach the instance through this one static pointer, which is empty until
// either of them first runs.
std::unique_ptr<SlideshowConfig>& global_config() {
    static std::unique_ptr<SlideshowConfig> config;
    return config;
}
}  // namespace

SlideshowConfig& get_slideshow_config() {
    auto& config = global_config();
    if (!config) config = std::make_unique<SlideshowConfig>();
    return *config;
}

void reset_slideshow_config() {
    auto& config = global_config();
    // An existing instance is cleared in place, not replaced, so references from
    // get_slideshow_config() stay valid and see the defaults.
    if (config)
        config->clear();
    else
        config = std::make_unique<SlideshowConfig>();
}

}  // namespace tarvo::comm
