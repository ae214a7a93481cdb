#pragma once
// Constants of the console module.

namespace tarvo::views {

// Performance-table font size: the start value and the bounds every
// requested size is clamped into.
inline constexpr int THEATER_TABLE_DEFAULT_FONT_SIZE = 14;
inline constexpr int THEATER_TABLE_MIN_FONT_SIZE = 10;
inline constexpr int THEATER_TABLE_MAX_FONT_SIZE = 96;
// The console is always built from its generated layout.
inline constexpr bool USE_UI_FILE = true;

}  // namespace tarvo::views
