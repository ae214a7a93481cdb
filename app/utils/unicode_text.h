#pragma once
// Character rules that console code shares: the white-space set of a strip,
// letters and numbers by general category, lengths in code points (QString
// counts UTF-16 units).
#include <QString>
#include <string>

namespace tarvo::utils {

// General category Zs, or U+0009..U+000D, U+001C..U+001F, U+0085, U+2028, U+2029.
bool is_strip_space(char32_t c);
// Categories Lu, Ll, Lt, Lm, Lo.
bool is_letter(char32_t c);
// Numeric type Decimal or Digit.
bool is_digit(char32_t c);
// Numeric type Decimal, Digit or Numeric (categories Nd, Nl, No).
bool is_numeric(char32_t c);

QString strip(const QString& text);
QString strip_leading(const QString& text);
QString strip_trailing(const QString& text);
// The first `count` code points, and the code points from `from` on
// (clamped to the text).
QString code_point_left(const QString& text, qsizetype count);
QString code_point_mid(const QString& text, qsizetype from);
bool is_blank(const QString& text);
qsizetype code_point_length(const QString& text);
std::u32string to_code_points(const QString& text);

// Negative, zero or positive as a sorts before, equal to or after b by
// plain code-point order (no locale; unlike QString::compare, a character
// outside the BMP sorts after U+FFFF).
int compare_code_points(const QString& a, const QString& b);

// The text with &, <, >, " and ' written as entities, for rich-text labels.
QString html_escaped(const QString& text);

}  // namespace tarvo::utils
