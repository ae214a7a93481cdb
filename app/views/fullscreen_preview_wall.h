#pragma once
// Dialog that simulates, one display scene at a time, how the subtitle
// output looks full screen: a never-shown preview window sized to the
// scene's resolution is rendered and drawn, scaled down inside a simulated
// screen frame. Every change only restarts a 25 ms single-shot refresh.
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <vector>

#include "app/core/subtitle_scene_presets.h"
#include "app/models/models.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/fluent_dialog_base.h"

class QComboBox;
class QFrame;
class QLabel;
class QTimer;

namespace tarvo::views {

class PreviewSubtitleWindow;

class FullscreenPreviewWall : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    static constexpr int REFRESH_DELAY_MS = 25;
    // The built-in scenes in selector order; the first is the start scene.
    static const std::vector<core::SubtitleSceneSpec>& SCENES();

    explicit FullscreenPreviewWall(QWidget* parent = nullptr);

    void apply_unified_style(const std::optional<StyleSettings>& style_settings);
    void display_cue(const models::CuePtr& cue);
    void set_hide_character_name(bool hide);
    QString get_current_scene_key() const { return _current_scene_key; }

    void _schedule_refresh();
    void _on_scene_changed(int index);
    const core::SubtitleSceneSpec& _get_scene_spec() const;
    void _update_scene_header();
    void _apply_scene_to_preview_window();
    void _refresh_current_scene();
    QPixmap _render_scene_pixmap(PreviewSubtitleWindow* preview, const core::SubtitleSceneSpec& scene);
    static QPixmap _compose_viewport_pixmap(const QPixmap& raw_pixmap, const QSize& target_size);

    StyleSettings _current_style = StyleSettings::object();
    models::CuePtr _current_cue;
    bool _hide_character_name = true;
    QString _current_scene_key;
    QPointer<PreviewSubtitleWindow> _preview_window;
    QPixmap _current_pixmap;
    QTimer* _refresh_timer = nullptr;

    QComboBox* sceneSelector = nullptr;
    QFrame* sceneCard = nullptr;
    QLabel* sceneTitleLabel = nullptr;
    QLabel* sceneMetaLabel = nullptr;
    QLabel* sceneViewportLabel = nullptr;

protected:
    QString _base_dialog_qss(bool dark) const override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _setup_ui();
    void _create_preview_window();
};

}  // namespace tarvo::views
