#pragma once
// The console's two palettes of design tokens and the read operations on the
// palette in force. Custom painters read `palette()` or `color()` at every
// paint so that they follow a theme switch on their next repaint.
#include <QColor>
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

class QApplication;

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

// A style-sheet template that cannot be filled: an unknown token or a "$"
// that starts no placeholder.
class TemplateError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Fills "$name", "${name}" and "$$" from the palette (the one in force
// when none is given); "dark" gives "True" or "False".
QString qss(const QString& style_template, const Palette* palette = nullptr);

// Sets the filled template on the widget and remembers it (weakly) so that
// every theme switch sets it again; a later call replaces the template.
void themed(QObject* widget, const QString& style_template);

// The widget kit's rules (buttons by `variant`, caption labels, cards, the
// segmented switch, the plain-text field, tool tips), as a template.
extern const char* const NATIVE_WIDGETS_QSS;

// Application-level rule builders (rules for windows the console does not
// create itself). Added once each, in order; rebuilt at every theme switch.
using AppStyleBuilder = QString (*)(const Palette&);
void register_app_style(AppStyleBuilder builder);
// The application style sheet: the kit's rules, then every registered
// builder's rules for the palette, joined by line breaks; a failing builder
// is logged and left out.
QString _app_style_sheet(const Palette& palette);

inline constexpr const char* LIGHT = "light";
inline constexpr const char* DARK = "dark";
inline constexpr const char* SYSTEM = "system";
// Switches the interface to a mode ("light", "dark" or "system"; anything
// else is light): palette in force, application palette and style sheet,
// themed widgets, then `changed`. Returns the palette now in force.
const Palette& apply(QApplication* app, const QString& mode);
QString current_mode();

// Announces theme switches; created on first use, lives with the process.
class ThemeEvents : public QObject {
    Q_OBJECT
signals:
    void changed(const tarvo::ui::Palette& palette);
};
ThemeEvents* events();

}  // namespace tarvo::ui
