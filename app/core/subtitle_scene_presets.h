#pragma once
// The seven built-in display scenes: a logical resolution and the share of
// it that subtitles may use. Fixed in code; scenes travel by `key`.
#include <QString>
#include <vector>

namespace tarvo::core {

struct SubtitleSceneSpec {
    QString key;
    QString title;  // Chinese catalogue source text
    int width = 0;
    int height = 0;
    double safe_width_ratio = 0.86;
    double single_height_ratio = 0.24;
    double dual_height_ratio = 0.36;

    QString display_title() const;
    QString aspect_text() const;
    int short_edge() const { return width < height ? width : height; }
    bool operator==(const SubtitleSceneSpec&) const = default;
};

inline const QString DEFAULT_SCENE_KEY = QStringLiteral("theater_16_9");

const std::vector<SubtitleSceneSpec>& get_subtitle_scene_specs();
// The scene of that key; the first scene for an empty or unknown key.
const SubtitleSceneSpec& get_subtitle_scene_spec(const QString& scene_key);

}  // namespace tarvo::core
