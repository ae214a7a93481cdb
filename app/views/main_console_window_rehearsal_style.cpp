// The style toolbar's own widgets, by role, for the rehearsal toolbox's
// style tab (the toolbox shows these objects, not copies).
#include <utility>

#include "app/core/subtitle_screen_config.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Role key -> object name on the console form, in the toolbox's group order.
const std::pair<const char*, const char*> REHEARSAL_STYLE_ROLES[] = {
    {"font_label", "fontLabel"},
    {"font", "fontComboBox"},
    {"size_label", "fontSizeLabel"},
    {"size", "fontSizeSpinBox"},
    {"line_spacing_label", "lineSpacingLabel"},
    {"line_spacing", "lineSpacingSpinBox"},
    {"margin_label", "pageMarginLabel"},
    {"horizontal_margin", "horizontalMarginSpinBox"},
    {"vertical_margin", "verticalMarginSpinBox"},
    {"alignment_label", "alignmentLabel"},
    {"align_left", "alignLeftButton"},
    {"align_center", "alignCenterButton"},
    {"align_right", "alignRightButton"},
};
}  // namespace

QMap<QString, QWidget*> MainConsoleWindow::_rehearsal_style_widgets() {
    // The toolbox places each role by its key, so the map's own key order
    // does not matter to it.
    QMap<QString, QWidget*> widgets;
    if (!ui) return widgets;
    for (const auto& [role, object_name] : REHEARSAL_STYLE_ROLES) {
        if (QWidget* widget = ui->attribute_as<QWidget>(QString::fromLatin1(object_name))) {
            widgets.insert(QString::fromLatin1(role), widget);
        }
    }
    return widgets;
}


}  // namespace tarvo::views
