#pragma once
// Small text rules that the console shares: what a "strip" removes, lengths
// in code points (QString counts UTF-16 units) and code-point ordering.
#include <QString>

namespace tarvo::utils {

// The white space of a strip: U+0009..U+000D, U+001C..U+001F, U+0085,
// U+2028, U+2029 and every space separator (U+0020, U+00A0, U+3000, ...).
bool is_strip_space(char32_t code_point);

// The text without leading and trailing strip white space; inner line
// breaks stay.
QString strip_text(const QString& text);
QString strip_leading(const QString& text);
QString strip_trailing(const QString& text);

// Number of Unicode code points (a surrogate pair counts once).
qsizetype code_point_count(const QString& text);

// The first `count` code points, and the code points from `count` on
// (count is clamped to the text).
QString code_point_left(const QString& text, qsizetype count);
QString code_point_mid(const QString& text, qsizetype from);

// Negative, zero or positive as a sorts before, equal to or after b by
// plain code-point order (no locale; unlike QString::compare, a character
// outside the BMP sorts after U+FFFF).
int compare_code_points(const QString& a, const QString& b);

}  // namespace tarvo::utils
