/*
 * Holds the scene table, built once on first use, and looks scenes up in it by key.
 */
#include "app/core/subtitle_scene_presets.h"

#include "app/i18n/i18n.h"

namespace tarvo::core {

// Translated on each call; `title` itself stays the lookup text.
QString SubtitleSceneSpec::display_title() const { return i18n::tr(title); }

// Gives the resolution, not the reduced ratio: "1920 x 1080" for the first scene.
QString SubtitleSceneSpec::aspect_text() const {
    return QString::number(width) + QStringLiteral(" x ") + QString::number(height);
}

// The references handed out stay valid until the program exits. The first row is the fallback for
// lookups and matches DEFAULT_SCENE_KEY, so new scenes belong after it.
const std::vector<SubtitleSceneSpec>& get_subtitle_scene_specs() {
    static const std::vector<SubtitleSceneSpec> scenes = {
        {QStringLiteral("theater_16_9"), QStringLiteral("剧场宽屏 16:9"), 1920, 1080, 0.86, 0.22, 0.34},
        {QStringLiteral("projection_16_10"), QStringLiteral("剧场宽屏 16:10"), 1920, 1200, 0.86, 0.24, 0.36},
        {QStringLiteral("classic_4_3"), QStringLiteral("经典舞台 4:3"), 1440, 1080, 0.82, 0.26, 0.38},
        {QStringLiteral("ultrawide_21_9"), QStringLiteral("超宽字幕条屏 21:9"), 2520, 1080, 0.92, 0.22, 0.34},
        {QStringLiteral("ultrawide_32_9"), QStringLiteral("超宽字幕条屏 32:9"), 3840, 1080, 0.94, 0.22, 0.34},
        {QStringLiteral("ultrawide_58_9"), QStringLiteral("超宽字幕条屏 58:9"), 6960, 1080, 0.965, 0.22, 0.34},
        {QStringLiteral("vertical_9_16"), QStringLiteral("竖屏 (小程序) 9:16"), 1080, 1920, 0.86, 0.36, 0.48},
    };
    return scenes;
}

const SubtitleSceneSpec& get_subtitle_scene_spec(const QString& scene_key) {
    const auto& scenes = get_subtitle_scene_specs();
    for (const auto& scene : scenes)
        if (!scene_key.isEmpty() && scene.key == scene_key) return scene;
    return scenes.front();
}

}  // namespace tarvo::core
