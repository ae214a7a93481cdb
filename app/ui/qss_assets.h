#pragma once
// Small glyph images for style sheets (check mark, dot, chevrons), drawn once
// per colour into a folder under the temporary directory, each with an
// "@2x" companion for high-density screens.
#include <QColor>
#include <QString>

class QPainter;

namespace tarvo::ui::qss_assets {

// `url("<absolute path of the 1x PNG>")` for a glyph ("check", "dot",
// "chevron_down", "chevron_up") in a colour; renders missing files first.
// An unknown glyph name throws std::out_of_range.
QString url(const QString& name, const QString& color);

QString _folder();
void _render(const QString& name, const QColor& color, int scale, const QString& target);
void _paint(const QString& name, QPainter* painter, const QColor& color);

}  // namespace tarvo::ui::qss_assets
