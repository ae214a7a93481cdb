#pragma once
// Light and dark palettes of design tokens, `$token` style-sheet templates,
// the registry of themed widgets, and the theme switch (light, dark or the
// operating system's choice) that re-styles the whole console at once.
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QApplication;
class QMenu;
class QPalette;
class QSettings;
class QWidget;

namespace tarvo::ui {

struct Palette {
    bool dark;
    const char *canvas, *surface, *surface_alt, *surface_hover, *field, *border, *border_strong, *scrollbar,
        *scrollbar_hover, *text, *text_secondary, *text_muted, *text_disabled, *accent, *accent_hover,
        *accent_pressed, *accent_text, *on_accent, *accent_soft, *accent_soft_hover, *accent_border, *success,
        *success_soft, *warning, *warning_soft, *danger, *danger_soft, *danger_fill, *danger_fill_hover, *on_danger,
        *live, *live_border, *row_hover, *cue_marker, *cue_marker_edge, *brand, *focus, *current, *current_bar, *inset,
        *scrim, *hairline, *chrome, *chrome_tile;
    const char* radius_sm = "6px";
    const char* radius = "8px";
    const char* radius_lg = "12px";
    const char* font_caption = "12px";
    const char* font_body = "13px";
    const char* font_subtitle = "14px";
    const char* font_title = "16px";
    const char* font_display = "20px";

    // The token's text ("True"/"False" for `dark`); nullopt for an unknown name.
    std::optional<QString> value(const QString& token) const;
    static const QStringList& token_names();  // all 53, in declaration order
};

extern const Palette LIGHT_PALETTE;
extern const Palette DARK_PALETTE;

const Palette& palette();
bool is_dark();
// An invalid colour (and a logged warning) for an unknown token.
QColor color(const QString& token);
QString status_token(const QString& level);
QString status_color(const QString& level);

// Fills a template; nullopt with `error` set for an unknown token or a
// stray `$` (line and column given).
std::optional<QString> qss(const QString& templ, const Palette* pal = nullptr, QString* error = nullptr);
// Records the template for the widget and sets the filled sheet.
void themed(QWidget* widget, const QString& templ);

class ThemeEvents : public QObject {
    Q_OBJECT
signals:
    void changed(const tarvo::ui::Palette* palette);
};
ThemeEvents* events();

inline constexpr const char* LIGHT = "light";
inline constexpr const char* DARK = "dark";
inline constexpr const char* SYSTEM = "system";
inline constexpr const char* THEME_KEY = "interface/theme";
inline constexpr const char* THEME_ENV = "TARVO_THEME";

extern const char* const SCROLLBAR_QSS;
extern const char* const NATIVE_WIDGETS_QSS;

QString saved_mode(QSettings* store = nullptr);
// False for a text that is not a mode name (nothing written) or a failed sync.
bool save_mode(const QString& mode, QSettings* store = nullptr);
QString current_mode();
const Palette& apply(QApplication* app, const std::optional<QString>& mode = std::nullopt);
bool choose_mode(const QString& mode, QWidget* parent = nullptr);
QMenu* add_theme_menu(QMenu* menu, QWidget* parent = nullptr);
// Builders are kept by name so that registering one twice adds it once.
void register_app_style(const QString& name, std::function<QString(const Palette&)> builder);

QPalette qt_palette(const Palette& pal);
QString app_style_sheet(const Palette& pal);

// Test support: puts the light palette and mode back.
void reset_theme_for_tests();

}  // namespace tarvo::ui
