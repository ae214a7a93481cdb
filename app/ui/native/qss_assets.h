#pragma once
// Small glyph images (check mark, dot, chevrons) in any colour, written once
// per colour as PNG files (plain and "@2x") for style sheets to show.
#include <QString>

class QColor;
class QPainter;

namespace tarvo::ui::native {

// url("<absolute 1x path with forward slashes>"); empty for an unknown glyph
// whose files do not exist yet, and when there is no private folder.
QString url(const QString& name, const QString& color);

// "tarvo-qss-assets" in the user's runtime folder, else in the user's cache
// folder, mode 0700 and owned by the user; empty when neither can be used.
QString assets_folder();
// Canvas edge at 1x; 0 for an unknown glyph.
int glyph_size(const QString& name);
bool render_glyph(const QString& name, const QColor& color, int scale, const QString& target);

}  // namespace tarvo::ui::native
