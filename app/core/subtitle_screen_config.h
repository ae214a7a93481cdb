#pragma once
// Screen settings of the up to three subtitle output windows: the shared
// vocabulary (window ids, limits, enumerations, built-in resolutions), the
// per-window style adjustment and the per-window settings record. Plain
// immutable values; every invalid setting raises SubtitleScreenConfigError
// with a user-facing Chinese sentence (never translated).
#include <QString>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::core {

using Json = utils::Json;

inline constexpr std::array<int, 3> SUBTITLE_WINDOW_IDS{1, 2, 3};
inline constexpr int MIN_LOGICAL_DIMENSION = 32;
inline constexpr int MAX_LOGICAL_DIMENSION = 16384;

class SubtitleScreenConfigError : public std::invalid_argument {
public:
    explicit SubtitleScreenConfigError(const QString& message)
        : std::invalid_argument(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

enum class ResolutionSource { AUTO, PRESET, CUSTOM };
enum class FitMode { FIT, FILL, STRETCH };
enum class OutputRegionMode { FULL, CUSTOM };
enum class Rotation { DEG_0 = 0, DEG_90 = 90, DEG_180 = 180, DEG_270 = 270 };

// Stored text values ("auto", "fit", "full", ...); rotation is its degrees.
QString enum_value(ResolutionSource v);
QString enum_value(FitMode v);
QString enum_value(OutputRegionMode v);
// Raw values to members; anything else raises with `field_name` as label.
ResolutionSource to_resolution_source(const Json& value, const QString& field_name);
FitMode to_fit_mode(const Json& value, const QString& field_name);
OutputRegionMode to_output_region_mode(const Json& value, const QString& field_name);
Rotation to_rotation(const Json& value, const QString& field_name);

struct ResolutionPreset {
    QString key;
    QString name;
    int width = 0;
    int height = 0;
    std::pair<int, int> size() const { return {width, height}; }
    bool operator==(const ResolutionPreset&) const = default;
};

// The fourteen built-in presets in their fixed order.
const std::vector<ResolutionPreset>& builtin_resolution_presets();
const ResolutionPreset* find_builtin_preset(const QString& key);

// Per-window override of the style parts a rehearsal may change.
class SubtitleWindowStyleAdjustment {
public:
    QString font = QStringLiteral("Microsoft YaHei UI");
    int size = 42;
    double line_height = 1.2;
    int horizontal_margin = 40;
    int vertical_margin = 40;
    QString alignment = QStringLiteral("center");
    int position_x = 0;
    int position_y = 0;

    bool operator==(const SubtitleWindowStyleAdjustment&) const = default;
    SubtitleWindowStyleAdjustment validated() const;
    // Stored form: eight flat keys.
    Json to_dict() const;
    // Style form: the script style's keys, position nested as x/y.
    Json to_style_dict() const;
    static SubtitleWindowStyleAdjustment from_dict(const Json& payload);
    static SubtitleWindowStyleAdjustment from_style_dict(const Json& payload);
};

class SubtitleWindowScreenConfig {
public:
    explicit SubtitleWindowScreenConfig(int window_id) : window_id(window_id) {}

    int window_id;
    ResolutionSource resolution_source = ResolutionSource::AUTO;
    std::optional<QString> preset_key;
    std::optional<int> custom_width;
    std::optional<int> custom_height;
    Rotation rotation = Rotation::DEG_0;
    FitMode fit_mode = FitMode::FIT;
    bool auto_font_scale = false;
    OutputRegionMode output_region_mode = OutputRegionMode::FULL;
    int output_x = 0;
    int output_y = 0;
    std::optional<int> output_width;
    std::optional<int> output_height;
    std::optional<SubtitleWindowStyleAdjustment> style_adjustment;

    bool operator==(const SubtitleWindowScreenConfig&) const = default;

    static SubtitleWindowScreenConfig default_for(int window_id);
    // The window id comes from the argument; a "window_id" key is ignored.
    static SubtitleWindowScreenConfig from_dict(int window_id, const Json& payload);
    SubtitleWindowScreenConfig validated() const;
    // Named field changes as a partial dictionary form (plus "window_id").
    // An unknown key is a programming error (std::logic_error).
    SubtitleWindowScreenConfig with_updates(const Json& changes) const;
    std::pair<int, int> resolve_logical_size(std::optional<std::pair<int, int>> detected_size) const;
    std::array<int, 4> resolve_output_region(std::optional<std::pair<int, int>> detected_size) const;
    // Thirteen keys in file order; no window_id.
    Json to_dict() const;
};

// Default record of each window id, in the order 1, 2, 3.
std::vector<std::pair<int, SubtitleWindowScreenConfig>> default_window_configs();

}  // namespace tarvo::core
