#pragma once
// Tells, one cue at a time, whether a cue's rendered subtitle block fits
// the safe area of a display scene. It renders the cue in a never-shown
// preview window whose logical canvas has the scene's resolution and reads
// the geometry back in canvas pixels.
#include <QPointer>
#include <QRect>
#include <array>
#include <optional>
#include <utility>

#include "app/core/subtitle_scene_presets.h"
#include "app/models/models.h"
#include "app/views/enhanced_subtitle_window.h"

class QLabel;
class QWidget;

namespace tarvo::views {

class PreviewSubtitleWindow;

struct RenderedSubtitleMeasurement {
    std::array<int, 4> block_rect{0, 0, 0, 0};  // x, y, width, height
    std::array<int, 4> safe_rect{0, 0, 0, 0};
    bool clipped = false;
    int visible_blocks = 0;

    // Outside the safe area grown by 4 px per side; clipping not counted.
    bool overflow() const;
    bool operator==(const RenderedSubtitleMeasurement&) const = default;
};

class OffscreenSubtitleMeasurer {
public:
    static constexpr int CLIP_TOLERANCE = 8;

    explicit OffscreenSubtitleMeasurer(QWidget* parent = nullptr);
    ~OffscreenSubtitleMeasurer();
    OffscreenSubtitleMeasurer(const OffscreenSubtitleMeasurer&) = delete;
    OffscreenSubtitleMeasurer& operator=(const OffscreenSubtitleMeasurer&) = delete;

    // Reconfigures only when scene or style changed since the last
    // completed configuration.
    void configure(const core::SubtitleSceneSpec& scene_spec, const StyleSettings& style_settings,
                   bool hide_character_name = true);
    // Always measures in the configured scene.
    RenderedSubtitleMeasurement measure_cue(const models::CuePtr& cue, const core::SubtitleSceneSpec& scene_spec);
    void close();

    void _flush_preview();
    RenderedSubtitleMeasurement _capture_measurement() const;
    QRect _map_widget_rect(QWidget* widget) const;
    std::pair<QRect, bool> _measure_label_rect(QLabel* label) const;
    static int _extract_uniform_padding(const QLabel* label);
    // Scene key, the style with every mapping's keys sorted, the flag.
    static QString _make_style_signature(const core::SubtitleSceneSpec& scene_spec,
                                         const StyleSettings& style_settings, bool hide_character_name);

    PreviewSubtitleWindow* preview() const { return _preview.data(); }
    std::optional<QString> _configured_scene_key;
    std::optional<QString> _last_style_signature;

private:
    // Guarded: the parent may destroy the window first.
    QPointer<PreviewSubtitleWindow> _preview;
};

}  // namespace tarvo::views
