#pragma once
// The rehearsal toolbox: a frameless, always-on-top palette that tunes one
// real subtitle window (1, 2 or 3) while it shows a cue. Its first tab
// re-hosts the console's own style controls with a longest-cue locator,
// position nudges and a safe-margin hint; its second edits the window's
// screen configuration. Every change goes at once to the screen
// configuration service; closing flushes what is still pending.
#include <QDialog>
#include <QFrame>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/subtitle_screen_config.h"
#include "app/i18n/localized_text.h"
#include "app/ui/multi_select_combo.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace tarvo::core {
class SubtitleScreenConfigService;
class SubtitleWindowManager;
}  // namespace tarvo::core

namespace tarvo::views {

// Status sentence of a relative move; the horizontal direction wins when
// dx is not 0, the amount is the larger magnitude (fractions dropped).
i18n::LocalizedText nudge_status_text(double dx, double dy);

// ---- placement arithmetic (Qt rectangles: right = left + width - 1) ----

// Size of the toolbox opened on an available area: each side between 500
// and the area less 36 (500 when that is smaller).
QSize operator_screen_size(const QSize& current, const QRect& area);
// Top-left of a toolbox of `size` on the area: 17 px from the left with one
// display, 18 px short of the right edge with several; vertically centred
// but at least 18 px below the top.
QPoint operator_screen_position(const QRect& area, const QSize& size, int screen_count);
// Geometry after widening by `needed` px: capped at the area less 36 (never
// below `minimum_width`), moved left to end 17 px short of the area's right
// edge and never nearer than 17 px to its left. Without an area only the
// width grows.
QRect widened_toolbox_geometry(const QRect& geometry, int needed, int minimum_width, const std::optional<QRect>& area);

// What the resolution tab's status lines say for a configuration and a
// detected output signal.
struct ResolutionStatus {
    std::optional<std::pair<int, int>> rendered;  // unset: the configuration cannot resolve it
    std::optional<std::array<int, 4>> region;     // x, y, width, height
    bool custom_region = false;                   // mode CUSTOM with a resolved region
    bool aspect_warning = false;
    bool bounds_warning = false;
};
ResolutionStatus resolution_status(const core::SubtitleWindowScreenConfig& config,
                                   const std::optional<std::pair<int, int>>& detected);

class RehearsalSubtitleToolbox;

// Two languages at most: the source and one translation, or two translations.
class RehearsalLanguageCombo : public ui::MultiSelectComboBox {
    Q_OBJECT
public:
    static constexpr int MAX_LANGUAGES = 2;
    using ui::MultiSelectComboBox::MultiSelectComboBox;
    // In entry order, never in ticking order.
    QStringList getSelectedValues() const override;
    void setSelectedValues(const QStringList& values) override;

protected:
    void _on_item_changed(QListWidgetItem* item) override;
};

class ToolboxTitleBar : public QFrame {
    Q_OBJECT
public:
    explicit ToolboxTitleBar(RehearsalSubtitleToolbox* toolbox);

    RehearsalSubtitleToolbox* _toolbox;
    std::optional<QPoint> _drag_offset;
    QToolButton* close_button = nullptr;
    // Test support: whether the platform may move the window itself.
    bool _allow_system_move = true;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class RehearsalSubtitleToolbox : public QDialog {
    Q_OBJECT
public:
    using WindowManagerProvider = std::function<core::SubtitleWindowManager*()>;
    using PositionAdjuster = std::function<std::pair<int, int>(int dx, int dy)>;
    using PositionResetter = std::function<std::pair<int, int>()>;

    // `window_id` is not checked here: an unknown id fails the first load
    // with the service's error.
    RehearsalSubtitleToolbox(core::SubtitleScreenConfigService* config_service, int window_id,
                             WindowManagerProvider window_manager_provider, QMap<QString, QWidget*> style_widgets,
                             QWidget* parent, PositionAdjuster position_adjuster = {},
                             PositionResetter position_resetter = {},
                             const std::optional<QStringList>& search_languages = std::nullopt);

    int current_window_id() const { return _current_window_id; }
    void set_window_id(int window_id);
    void set_search_languages(const QStringList& language_codes);
    void show_on_operator_screen();

    // Frame and binding.
    void _build_ui();
    void _load_window(int window_id);
    void _on_config_changed(int window_id, const core::SubtitleWindowScreenConfig& config);
    void _applied_status();

    // Style tab.
    QWidget* _build_style_tab();
    void _place_widget_pair(QGridLayout* grid, int row, const QString& label_key, const QString& control_key);
    void _refresh_margin_hint();
    QWidget* _build_position_controls();
    QToolButton* _position_button(Qt::ArrowType arrow, const i18n::LocalizedText& tooltip, int dx, int dy);
    void _adjust_position(int dx, int dy);
    void _reset_position();
    void _on_search_languages_changed(const QStringList& languages = {});

    // Resolution tab.
    QWidget* _build_resolution_tab();
    static std::pair<QFrame*, QVBoxLayout*> _panel(const i18n::TextValue& title);
    void _load_config_into_controls(const core::SubtitleWindowScreenConfig& config);
    std::optional<std::pair<core::ResolutionSource, std::optional<QString>>> _current_resolution_selection() const;
    void _on_resolution_changed(int index);
    void _on_custom_size_changed(int value);
    void _on_advanced_changed();
    void _on_output_region_toggled(bool enabled);
    void _on_output_region_changed(int value);
    void _apply_output_region_corner(const QString& corner);

    // Status lines, advanced panel and width.
    void _refresh_status(const std::optional<core::SubtitleWindowScreenConfig>& config = std::nullopt);
    std::optional<std::pair<int, int>> _detected_size(int window_id);
    QObject* _assigned_screen(int window_id);
    void _toggle_advanced(bool expanded);
    void _ensure_resolution_widget_visible(QWidget* widget);
    void _keep_resolution_scroll_vertical(int value);
    void _fit_width_to_resolution_content();

    core::SubtitleScreenConfigService* config_service;
    WindowManagerProvider window_manager_provider;
    QMap<QString, QWidget*> style_widgets;
    PositionAdjuster position_adjuster;
    PositionResetter position_resetter;
    int _current_window_id;
    bool _loading = false;

    QFrame* shell = nullptr;
    ToolboxTitleBar* title_bar = nullptr;
    QTabWidget* tabs = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* finish_button = nullptr;

    QPushButton* longest_cue_button = nullptr;
    RehearsalLanguageCombo* search_language_combo = nullptr;
    QLabel* margin_hint = nullptr;
    QToolButton* position_up_button = nullptr;
    QToolButton* position_down_button = nullptr;
    QToolButton* position_left_button = nullptr;
    QToolButton* position_right_button = nullptr;
    QPushButton* position_reset_button = nullptr;

    QScrollArea* resolution_scroll = nullptr;
    QWidget* resolution_scroll_content = nullptr;
    QComboBox* resolution_combo = nullptr;
    QWidget* custom_row = nullptr;
    QSpinBox* width_spin = nullptr;
    QSpinBox* height_spin = nullptr;
    QToolButton* advanced_toggle = nullptr;
    QWidget* advanced_panel = nullptr;
    QComboBox* rotation_combo = nullptr;
    QComboBox* fit_combo = nullptr;
    QCheckBox* auto_font_check = nullptr;
    QCheckBox* output_region_check = nullptr;
    QWidget* output_region_panel = nullptr;
    QSpinBox* output_x_spin = nullptr;
    QSpinBox* output_y_spin = nullptr;
    QSpinBox* output_width_spin = nullptr;
    QSpinBox* output_height_spin = nullptr;
    std::vector<std::pair<QString, QPushButton*>> output_corner_buttons;  // corner key, in build order
    QLabel* output_region_hint = nullptr;
    QLabel* detected_label = nullptr;
    QLabel* render_label = nullptr;
    QLabel* output_region_label = nullptr;
    QLabel* ratio_warning = nullptr;

signals:
    void closed();
    void longest_cue_requested(const QStringList& languages);
    void preview_languages_changed(const QStringList& languages);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _disarm_default_buttons();
};

}  // namespace tarvo::views
