#pragma once
// The subtitle output window module. Each window lays out its subtitles on
// a logical canvas of fixed size and maps it onto the output signal.
#include <QColor>
#include <QFont>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <QWidget>
#include <array>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/subtitle_screen_config.h"
#include "app/models/models.h"
#include "app/utils/ordered_map.h"

class QFrame;
class QGraphicsProxyWidget;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QMenu;
class QTimer;

namespace tarvo::core {
class SubtitlePlayer;
}
namespace tarvo::utils {
class CharacterManager;
}
namespace tarvo::comm {
struct SlideshowConfig;
}
namespace tarvo::ui {
class SlideshowOverlay;
}

namespace tarvo::views {

Q_DECLARE_LOGGING_CATEGORY(lcEnhancedSubtitleWindow)

class SubtitleContentWidget;

// Dots per inch of the logical canvas: one point is 96/72 canvas pixels, so
// text size does not depend on the display showing it.
inline constexpr double STANDARD_LOGICAL_DPI = 96.0;

// Colours of the rehearsal guide.
inline constexpr const char* GUIDE_LINE = "#8FB0C6";
inline constexpr const char* GUIDE_TAG = "rgba(48, 52, 59, 235)";
inline constexpr const char* GUIDE_TEXT = "#E1E9E4";

// Nearest whole pixel size (halves up), at least 1. Throws
// std::invalid_argument for a size that is not finite.
int _point_size_to_logical_pixels(double point_size);

// Maps logical canvas coordinates into viewport coordinates: the canvas is
// rotated, scaled by the fit mode and centred in `target_rect` (the whole
// viewport when absent). Degenerate sizes or targets give the identity.
QTransform calculate_subtitle_canvas_transform(std::pair<int, int> logical_size,
                                               std::pair<int, int> viewport_size,
                                               core::Rotation rotation = core::Rotation::DEG_0,
                                               core::FitMode fit_mode = core::FitMode::FIT,
                                               std::optional<QRectF> target_rect = std::nullopt);

// Rehearsal-only guide over the canvas viewport: corner marks, the custom
// output region, the dashed safe area and a tag with resolution and margins.
// Never takes mouse input.
class SubtitleAdjustmentOverlay : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleAdjustmentOverlay(QWidget* parent);

    void set_logical_size(std::pair<int, int> logical_size);
    void set_layout_guide(std::pair<int, int> logical_size, const QRectF& logical_safe_rect,
                          const QTransform& canvas_transform, std::pair<int, int> requested_margins,
                          std::pair<int, int> effective_margins,
                          std::optional<QRectF> output_region_rect = std::nullopt,
                          bool custom_output_region = false);
    // Effective safe area in viewport coordinates, clipped to the region
    // and the overlay.
    QRectF mapped_safe_rect() const;
    void _refresh_label();
    void _position_label();

    std::pair<int, int> _logical_size{800, 600};
    QRectF _logical_safe_rect{40, 40, 720, 520};
    QTransform _canvas_transform;
    QRectF _output_region_rect{0, 0, 800, 600};
    bool _custom_output_region = false;
    std::pair<int, int> _requested_margins{40, 40};
    std::pair<int, int> _effective_margins{40, 40};
    QLabel* _label = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// A widget that exposes the open script's character manager to output
// windows searching for it (the main console window). A carrier whose
// manager is null ends the search with no manager.
class CharacterManagerCarrier {
public:
    virtual ~CharacterManagerCarrier() = default;
    virtual utils::CharacterManager* character_manager() const = 0;
};

// Style settings handed from the console to a window (unified style).
using StyleSettings = utils::Json;

// The real subtitle output window for window 1, 2 or 3: frameless, black,
// always on top. The window manager creates, places and destroys it; closing
// it only hides it.
class EnhancedSubtitleWindow : public QMainWindow {
    Q_OBJECT
public:
    EnhancedSubtitleWindow(int window_id, core::SubtitlePlayer* player, QWidget* parent = nullptr);
    ~EnhancedSubtitleWindow() override;

    // --- construction and layout
    void setup_ui();
    void setup_label_style(QLabel* label, bool is_primary);
    void update_layout(double language_spacing = 15);
    void _dbg(const QString& message) const;
    // Status snapshot; fourteen keys in fixed order.
    utils::Json get_window_info() const;

    // --- cue display
    void display_cue(const models::Cue& cue);
    void display_cue(const models::CuePtr& cue) {
        if (cue) display_cue(*cue);
    }
    void clear_cue();
    void setup_connections();
    void on_second_language_state_changed(int window_id, bool active);

    // --- translation lookup
    static std::optional<QString> _normalize_lang_code(const std::optional<QString>& code);
    QString _resolve_translation_with_fallback(const models::Cue& cue, const std::optional<QString>& code) const;

    // --- character manager
    void set_character_manager(utils::CharacterManager* manager);
    utils::CharacterManager* _get_cached_ccm();

    // --- font scaling and line spacing
    double compute_scale_factor() const;
    // `reference_size` entries are real numbers; a non-finite one resets the
    // reference to 800 x 600, a list of other than two entries is ignored.
    void set_auto_font_scale_enabled(bool enabled, const std::vector<double>& reference_size = {});
    bool get_auto_font_scale_enabled() const { return _auto_font_scale_enabled; }
    void update_font_sizes();
    static QFont _logical_canvas_font(const QString& font_family, int point_size);
    double get_current_line_height() const { return _line_height; }
    QString apply_line_height_to_label(QLabel* label, const QString& base_style) const;
    QString apply_line_spacing_to_text(const QString& text) const;

    // --- screen configuration and canvas mapping
    void set_assigned_screen(QObject* screen);
    std::pair<int, int> apply_screen_config(const core::SubtitleWindowScreenConfig& config,
                                            std::optional<std::pair<double, double>> detected_size = std::nullopt);
    const core::SubtitleWindowScreenConfig& get_screen_config() const { return _screen_config; }
    std::pair<int, int> get_logical_canvas_size() const { return _logical_canvas_size; }
    std::array<int, 4> get_output_region() const;
    std::pair<int, int> get_effective_safe_margins() const;
    QRectF _resolve_viewport_output_region(std::pair<int, int> viewport_size) const;
    void _refresh_screen_transform();

    // --- unified style; catches every ordinary error itself
    // Virtual: the preview window adds a forced render after it.
    virtual void apply_unified_style(const StyleSettings& style_settings);
    void _replay_pending_style();

    // --- position offsets and safe margins
    void adjust_subtitle_position(const QString& direction, int step = 10,
                                  const QString& language = QStringLiteral("both"));
    void reset_subtitle_position(const QString& language = QStringLiteral("both"));
    void apply_position_offset();

    // --- blackout and pre-show media
    void set_blackout(bool enabled);
    bool start_slideshow(const comm::SlideshowConfig& config);
    void stop_slideshow();
    bool is_slideshow_running() const;
    ui::SlideshowOverlay* _ensure_slideshow_overlay();

    // --- full screen, windowed size, placement, closing. showFullScreen and
    // showNormal hide Qt's (not virtual) to keep is_fullscreen in step: call
    // them through this class.
    void _remember_windowed_geometry();
    void toggle_fullscreen();
    void showFullScreen();
    void showNormal();
    void apply_windowed_size(int width, int height, bool exit_fullscreen = true);
    void reset_window_position();
    void set_window_position(int x, int y);
    void show_window();
    void hide_window();
    void close_window_with_confirmation();

    // --- frameless move and edge resize (windowed mode only)
    std::optional<QString> _detect_edge(const QPoint& pos) const;
    void _update_cursor_for_pos(const QPoint& pos);
    void _do_edge_resize(const QPoint& global_pos);

    // --- context menu: built anew for each request, shown modally
    QMenu* _build_context_menu();
    void show_context_menu(const QPoint& position);

    // --- rehearsal overlay
    void set_adjustment_preview_enabled(bool enabled);
    void _sync_adjustment_overlay_visibility();
    void _sync_adjustment_layout_guide();

    // --- per-window languages and characters
    void set_display_languages(const std::vector<std::optional<QString>>& languages);
    void set_languages(const std::optional<QString>& primary, const std::optional<QString>& secondary,
                       bool auto_refresh = true, bool exact_text = false);
    // None, "All" and "" mean every character.
    void set_assigned_character(const std::optional<QStringList>& characters);
    void set_assigned_character(const QString& character);
    void set_hide_character_name(bool hide);

    // --- fields (see the window's documentation for owners)
    int window_id;
    QPointer<core::SubtitlePlayer> player;
    bool is_fullscreen = false;
    std::pair<int, int> normal_size{800, 600};
    bool _auto_font_scale_enabled = false;
    std::pair<int, int> _font_scale_reference_size{800, 600};
    std::optional<QRect> _normal_geometry;
    QPointer<QObject> _assigned_screen;
    std::optional<QRect> _assigned_screen_geometry;
    core::SubtitleWindowScreenConfig _screen_config;
    std::pair<int, int> _logical_canvas_size{800, 600};
    std::pair<int, int> _detected_output_size{800, 600};
    QTransform _canvas_transform;
    QRectF _viewport_output_region{0, 0, 800, 600};
    bool _adjustment_preview_enabled = false;
    QString _style_font_family = QStringLiteral("Arial");
    int _style_base_font_primary = 48;
    int _style_base_font_secondary = 36;
    int _font_min_primary = 12;
    int _font_max_primary = 300;
    int _font_min_secondary = 10;
    int _font_max_secondary = 240;
    double _scale_min = 0.5;
    double _scale_max = 3.0;
    std::optional<StyleSettings> _pending_style_settings;
    utils::OrderedMap<QString, QString> _style_colors_map{{QStringLiteral("default"), QStringLiteral("#FFFFFF")}};
    QString _bg_style = QStringLiteral("background-color: transparent;");
    bool _debug_verbose = false;
    int _horizontal_margin = 40;
    int _vertical_margin = 40;
    double _line_height = 1.2;
    std::vector<std::optional<QString>> display_languages{std::nullopt};
    std::optional<QString> primary_lang_code;
    std::optional<QString> secondary_lang_code;
    std::optional<QStringList> assigned_character;
    bool hide_character_name = false;
    // Real numbers when a style delivers them; pushed as integers.
    double primary_position_offset_x = 0;
    double primary_position_offset_y = 0;
    double secondary_position_offset_x = 0;
    double secondary_position_offset_y = 0;
    bool dragging = false;
    QPoint drag_position{0, 0};
    std::optional<QString> _resize_edge;
    std::optional<QPoint> _resize_start_pos;
    std::optional<QRect> _resize_start_geo;
    int _edge_margin = 8;
    bool blackout = false;
    ui::SlideshowOverlay* _slideshow_overlay = nullptr;
    QString _last_primary_stylesheet;
    QString _last_secondary_stylesheet;
    std::optional<std::pair<QString, QString>> _last_primary_style_key;
    std::optional<std::pair<QString, QString>> _last_secondary_style_key;
    QPointer<utils::CharacterManager> _cached_ccm;
    bool _cached_ccm_resolved = false;
    QTimer* _resize_timer = nullptr;
    bool _exact_display_text = false;

    // Widget tree.
    SubtitleContentWidget* _content_widget = nullptr;
    QLabel* primary_label = nullptr;
    QLabel* secondary_label = nullptr;
    QFrame* separator = nullptr;
    QGraphicsScene* _canvas_scene = nullptr;
    QGraphicsProxyWidget* _canvas_proxy = nullptr;
    QGraphicsRectItem* _canvas_clip = nullptr;
    QGraphicsView* _canvas_view = nullptr;
    SubtitleAdjustmentOverlay* _adjustment_overlay = nullptr;

    // Edge name to resize cursor.
    static const std::map<QString, Qt::CursorShape>& EDGE_CURSORS();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Colour of the cue's character: the manager's, else the style map's.
    QString _base_color_for(const models::Cue& cue);
    void _apply_label_style(QLabel* label, const QString& sheet, std::optional<std::pair<QString, QString>>& key,
                            const std::pair<QString, QString>& new_key, QString& last_sheet);
    QString _line_with_name(const models::Cue& cue, const QString& text, bool keep_prefix_when_empty) const;
};

}  // namespace tarvo::views
