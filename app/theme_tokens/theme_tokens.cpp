/*
 * Builds the fixed light popup-menu style sheet by filling the named places of a stored template
 * with shared colour constants. The work is done at the first call of fluent_menu_qss(); later
 * calls return a reference to the same finished string.
 */
#include "app/theme_tokens/theme_tokens.h"

namespace tarvo::theme_tokens {
namespace {
// Only the names in braces are filled in; the other colours are literals. Style rules use braces
// as well, so a place is matched by its whole text, such as {hover_bg}, and a new one needs its
// own replace() below.
constexpr const char* FLUENT_MENU_STORED = R"qss(
    QMenu {
        background-color: #F7F9FC;
        border: 1px solid rgba(21, 43, 77, 0.08);
        border-radius: 12px;
        padding: 8px 6px;
        font-family: "Microsoft YaHei UI", "Segoe UI", sans-serif;
        font-size: 13px;
        color: {primary_text};
    }
    QMenu::item {
        padding: 8px 14px 8px 22px;
        border-radius: 6px;
        color: {primary_text};
        min-width: 172px;
        margin: 2px 6px;
        background-color: transparent;
        border: 1px solid transparent;
    }
    QMenu::item:selected {
        background-color: {hover_bg};
        border: 1px solid rgba(91, 120, 199, 0.14);
        color: {primary_text};
    }
    QMenu::item:pressed {
        background-color: {pressed_bg};
        border: 1px solid rgba(91, 120, 199, 0.18);
        color: {primary_text};
    }
    QMenu::item:disabled {
        color: #8593A6;
        background-color: transparent;
        border: 1px solid transparent;
    }
    QMenu::item:disabled:selected {
        color: #8593A6;
        background-color: transparent;
        border: 1px solid transparent;
    }
    QMenu::item:disabled:pressed {
        color: #8593A6;
        background-color: transparent;
        border: 1px solid transparent;
    }
    QMenu::icon {
        padding-left: 10px;
    }
    QMenu::separator {
        height: 1px;
        background-color: rgba(21, 43, 77, 0.08);
        margin: 8px 18px;
    }
)qss";
}  // namespace

const QString& fluent_menu_qss() {
    // A static local is initialised once, even with several threads calling. {hover_bg} becomes
    // #CFE0F7, for example.
    static const QString sheet = QString::fromLatin1(FLUENT_MENU_STORED)
                                     .replace(QLatin1String("{primary_text}"), QLatin1String(APP_PRIMARY_TEXT_COLOR))
                                     .replace(QLatin1String("{hover_bg}"), QLatin1String(APP_PRIMARY_BUTTON_HOVER_COLOR))
                                     .replace(QLatin1String("{pressed_bg}"), QLatin1String(APP_PRIMARY_BUTTON_PRESSED_COLOR));
    return sheet;
}

}  // namespace tarvo::theme_tokens
