#pragma once
// Application-wide visual tokens that do not follow the light or dark theme:
// fixed colours for style sheets built in code, and two popup-menu sheets.
#include <QString>

namespace tarvo::theme_tokens {

inline constexpr const char* APP_PRIMARY_TEXT_COLOR = "#1f2937";
inline constexpr const char* APP_BUTTON_TEXT_COLOR = "#334155";
inline constexpr const char* APP_MUTED_TEXT_COLOR = "#667085";
inline constexpr const char* APP_PRIMARY_BUTTON_COLOR = "#DCE8FA";
inline constexpr const char* APP_PRIMARY_BUTTON_HOVER_COLOR = "#CFE0F7";
inline constexpr const char* APP_PRIMARY_BUTTON_PRESSED_COLOR = "#BDD2F2";
inline constexpr const char* APP_PRIMARY_BUTTON_DISABLED_COLOR = "#EDF3FC";
inline constexpr const char* APP_PRIMARY_BUTTON_TEXT_COLOR = APP_BUTTON_TEXT_COLOR;
inline constexpr const char* APP_SELECTION_COLOR = APP_PRIMARY_BUTTON_PRESSED_COLOR;
inline constexpr const char* APP_SELECTION_HOVER_COLOR = APP_PRIMARY_BUTTON_HOVER_COLOR;
inline constexpr const char* APP_SELECTION_TEXT_COLOR = APP_PRIMARY_TEXT_COLOR;

// The fixed light menu sheet, its colours taken from the constants above.
const QString& fluent_menu_qss();

// The menu sheet in theme tokens; hand it to ui::themed with the menu.
inline constexpr const char* FLUENT_MENU_TEMPLATE = R"qss(
    QMenu {
        background-color: $surface;
        border: 1px solid $border;
        border-radius: 10px;
        padding: 6px;
        font-size: 13px;
        color: $text;
    }
    QMenu::item {
        padding: 7px 28px 7px 10px;
        border-radius: 6px;
        color: $text;
        min-width: 172px;
        background-color: transparent;
        border: 1px solid transparent;
    }
    QMenu::item:selected {
        background-color: $surface_hover;
        color: $text;
    }
    QMenu::item:pressed {
        background-color: $inset;
        color: $text;
    }
    QMenu::item:disabled,
    QMenu::item:disabled:selected,
    QMenu::item:disabled:pressed {
        color: $text_disabled;
        background-color: transparent;
    }
    QMenu::icon {
        padding-left: 8px;
    }
    QMenu::right-arrow {
        width: 12px;
        height: 12px;
        margin-right: 6px;
    }
    QMenu::separator {
        height: 1px;
        background-color: $border;
        margin: 5px 6px;
    }
)qss";

}  // namespace tarvo::theme_tokens
