#pragma once
// The console's two palettes of design tokens, the read operations on the
// palette in force, `$token` style-sheet templates, the registry of themed
// widgets, and the theme switch (light, dark or the operating system's
// choice) that re-styles the whole console at once. Custom painters read
// `palette()` or `color()` at every paint so that they follow a switch on
// their next repaint.
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QApplication;
class QMenu;
class QPalette;
class QSettings;
class QWidget;

namespace tarvo::ui {

// A token name that no palette field has.
class UnknownTokenError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Immutable record of named tokens: the dark flag, 44 colours ("#RRGGBB"),
// three corner radii and five font sizes. Two palettes with the same values
// compare and hash equal, so a palette can be part of a cache key.
class Palette {
public:
    struct Token {
        const char* name;
        const char* value;
    };
    Palette(bool dark, std::vector<Token> colours);

    bool dark() const { return _dark; }
    // Text of a colour or size token; throws UnknownTokenError for a name
    // that is not a field ("dark" is the flag, not a text token).
    QString value(const QString& token) const;
    bool has_token(const QString& token) const;

    bool operator==(const Palette& other) const;
    std::size_t hash() const;

private:
    bool _dark;
    std::vector<std::pair<QString, QString>> _tokens;
};

extern const Palette LIGHT_PALETTE;
extern const Palette DARK_PALETTE;

// The palette in force: the light one until the first theme switch.
const Palette& palette();
bool is_dark();
// Colour of a token in the palette in force; an unknown name throws.
QColor color(const QString& token);


QString status_token(const QString& level);
QString status_color(const QString& level);

// Fills a template; nullopt with `error` set for an unknown token or a
// stray `$` (line and column given).
std::optional<QString> qss(const QString& templ, const Palette* pal = nullptr, QString* error = nullptr);

// For the program's own constant templates, where a fault is a bug: the
// filled sheet, or TemplateError naming the fault.
class TemplateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
QString filled_qss(const QString& templ, const Palette* pal = nullptr);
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
