#pragma once
// The real output window turned into a private renderer: same canvas,
// content block, style and font scaling as a performance window, but never
// put on a display, without interaction, and bound to no real player.
// Users mark it Qt::WA_DontShowOnScreen and show it so Qt lays it out and
// paints it.
#include <QPixmap>
#include <utility>

#include "app/core/player.h"
#include "app/views/enhanced_subtitle_window.h"

namespace tarvo::views {

// Placeholder player of a preview window: it answers the output window's
// player requests locally and is connected to nothing else. The output
// window takes a cue player, so the placeholder is one, with a cue list of
// its own that holds at most the cue its owner sets.
class DummyPlayerForPreview : public core::SubtitlePlayer {
    Q_OBJECT
public:
    DummyPlayerForPreview();

    // The cue the output window re-displays as "current"; null clears it.
    void set_current_cue(const models::CuePtr& cue);
};

class PreviewSubtitleWindow : public EnhancedSubtitleWindow {
    Q_OBJECT
public:
    explicit PreviewSubtitleWindow(QWidget* parent = nullptr);

    bool is_preview_window = true;
    models::CuePtr preview_cue;
    bool character_name_visible = false;

    DummyPlayerForPreview* placeholder() const { return _placeholder; }

    void set_preview_cue(const models::CuePtr& cue);
    void set_character_name_visible(bool visible);
    bool get_character_name_visible() const { return character_name_visible; }
    QPixmap get_preview_thumbnail(std::pair<int, int> size = {290, 230});
    QPixmap _scale_pixmap_to_thumbnail(const QPixmap& pixmap, std::pair<int, int> thumbnail_size) const;
    void force_render_update();
    // The output window's style, then a forced render.
    void apply_unified_style(const StyleSettings& style_settings) override;

signals:
    void previewUpdated();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    DummyPlayerForPreview* _placeholder = nullptr;
};

}  // namespace tarvo::views
