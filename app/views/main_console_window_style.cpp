// The console's runtime subtitle style.
#include "app/views/main_console_window.h"

namespace tarvo::views {

// Supplies the starting style that setup_style_management copies into style_data. The toolbar
// setup reads font, size, line_height and both margins from it and stops at the first missing key,
// so these entries must stay, with numbers for all but the font. The background_alpha value lies
// on the 0 to 255 scale that opacity_of enforces.
utils::Json MainConsoleWindow::_default_subtitle_style_data() {
    // A new record on every call, nested maps included.
    return utils::Json{{"font", "Microsoft YaHei UI"},
                       {"size", 42},
                       {"color", {{"default", "#FFFFFF"}, {"highlight", "#FF0000"}}},
                       {"position", {{"x", 0}, {"y", 0}}},
                       {"language_spacing", 15},
                       {"line_height", 1.2},
                       {"horizontal_margin", 40},
                       {"vertical_margin", 40},
                       {"alignment", "center"},
                       {"background_color", "#000000"},
                       {"background_alpha", 200},
                       {"scale_min", 0.5},
                       {"scale_max", 3.0},
                       {"font_min_primary", 12},
                       {"font_max_primary", 300},
                       {"font_min_secondary", 10},
                       {"font_max_secondary", 240}};
}

}  // namespace tarvo::views
