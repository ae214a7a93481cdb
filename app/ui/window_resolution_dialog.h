/*
 * Each window id maps to one RowWidgets entry, and both result getters build their maps from those
 * entries under the same ids. The _current_ members hold the starting values and do not follow
 * later edits.
 */
#pragma once
// Default resolution and automatic font scaling per subtitle window. The
// dialog stores nothing: the caller hands in the current values and applies
// what comes back.
#include <QMetaType>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace tarvo::ui {

using WindowSize = std::pair<int, int>;
using WindowSizes = std::map<int, WindowSize>;

class WindowResolutionDialog : public views::FluentFramelessDialogBase {
    Q_OBJECT
public:
    struct Preset {
        i18n::TextValue label;
        int width;
        int height;
    };
    // Entry 0 is "custom" (0 x 0: no size).
    static const std::vector<Preset>& PRESETS();

    // Plain pointers to widgets owned by the tile, so copies are cheap and stay valid as long as
    // the dialog's widgets do.
    struct RowWidgets {
        QSpinBox* w_spin = nullptr;
        QSpinBox* h_spin = nullptr;
        QComboBox* preset = nullptr;
        QCheckBox* auto_scale_checkbox = nullptr;
    };
    struct WindowSettings {
        WindowSize resolution;
        bool auto_font_scale = false;
        bool operator==(const WindowSettings&) const = default;
    };

    // Leaving out current_auto_font_scale acts like an empty map: each checkbox starts cleared.
    WindowResolutionDialog(const std::vector<int>& configured_ids, const WindowSizes& current_sizes,
                           const std::optional<std::map<int, bool>>& current_auto_font_scale = std::nullopt,
                           QWidget* parent = nullptr);

    WindowSizes get_resolutions() const;
    std::map<int, WindowSettings> get_window_settings() const;

    std::vector<int> _configured_ids;
    WindowSizes _current_sizes;
    std::map<int, bool> _current_auto_font_scale;
    std::map<int, RowWidgets> _row_widgets;

signals:
    void resolutionConfirmed(const tarvo::ui::WindowSizes& sizes);

private:
    void _build_ui();
    void _on_preset(const RowWidgets& row, int index);
    void _on_spin_changed(const RowWidgets& row);
    void _on_ok();
};

}  // namespace tarvo::ui

// Has to stand outside the namespace. The alias is needed too, since a spelled-out map type would
// be split at its comma by the macro.
Q_DECLARE_METATYPE(tarvo::ui::WindowSizes)
