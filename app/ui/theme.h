#pragma once
// The console's two palettes of design tokens and the read operations on the
// palette in force. Custom painters read `palette()` or `color()` at every
// paint so that they follow a theme switch on their next repaint.
#include <QColor>
#include <QString>
#include <cstddef>
#include <stdexcept>
#include <vector>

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

}  // namespace tarvo::ui
