/*
 * Builds two small pieces of text by plain concatenation, a style sheet rule for a label and a
 * printable list of language codes. Both functions depend on nothing but their arguments.
 */
#include "app/views/enhanced_subtitle_window_text.h"

#include <QStringList>

namespace tarvo::views::window_text {

QString label_sheet(const QString& color, const QString& background, int outer_indent, int inner_indent, int tail_indent) {
    const QString outer(outer_indent, QLatin1Char(' '));
    const QString inner(inner_indent, QLatin1Char(' '));
    // The color argument is a bare value, while background must be a complete declaration with its
    // own semicolon, because it goes in verbatim.
    return QStringLiteral("\n") + outer + QStringLiteral("QLabel {\n") + inner + QStringLiteral("color: ") + color +
           QStringLiteral(";\n") + inner + background + QStringLiteral("\n") + inner + QStringLiteral("border: none;\n") +
           inner + QStringLiteral("border-radius: 5px;\n") + outer + QStringLiteral("}\n") +
           QString(tail_indent, QLatin1Char(' '));
}

QString language_list(const std::vector<std::optional<QString>>& languages) {
    QStringList parts;
    // Codes are quoted without escaping, and an empty vector gives [].
    for (const auto& code : languages) parts << (code ? QLatin1Char('\'') + *code + QLatin1Char('\'') : QStringLiteral("None"));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace tarvo::views::window_text
