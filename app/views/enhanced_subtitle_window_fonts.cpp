// Font sizes of the two language lines on the logical canvas and the line
// spacing carried by their rich text.
#include <QDebug>
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/views/enhanced_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"

namespace tarvo::views {

namespace {
// Minimum wins when the limits cross.
int clamp_size(int value, int minimum, int maximum) { return std::max(minimum, std::min(value, maximum)); }

// Cuts towards zero, so 2.9 gives 2. NaN and infinity throw, and finite values are limited to the
// int range first because casting a larger double is undefined.
int truncate_to_int(double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("size is not a finite number");
    return static_cast<int>(std::trunc(std::clamp(value, -2147483648.0, 2147483647.0)));
}
}  // namespace

double EnhancedSubtitleWindow::compute_scale_factor() const {
    if (!_auto_font_scale_enabled) return 1.0;
    const int w = std::max(1, _logical_canvas_size.first);
    const int h = std::max(1, _logical_canvas_size.second);
    const auto [rw, rh] = _font_scale_reference_size;
    const double scale = static_cast<double>(std::min(w, h)) / std::max(1, std::min(rw, rh));
    const double result = std::max(_scale_min, std::min(scale, _scale_max));
    return std::isfinite(result) ? result : 1.0;
}

// A list without exactly two entries leaves the reference size unchanged, while two entries with a
// non-finite one reset it to 800x600. Sides below 1 become 1, which keeps the division in
// compute_scale_factor valid.
void EnhancedSubtitleWindow::set_auto_font_scale_enabled(bool enabled, const std::vector<double>& reference_size) {
    _auto_font_scale_enabled = enabled;
    if (reference_size.size() == 2) {
        if (std::isfinite(reference_size[0]) && std::isfinite(reference_size[1])) {
            _font_scale_reference_size = {std::max(1, truncate_to_int(reference_size[0])),
                                          std::max(1, truncate_to_int(reference_size[1]))};
        } else {
            _font_scale_reference_size = {800, 600};
        }
    }
    // The size computation in update_font_sizes runs before its own try block and can throw for a
    // non-finite size. Catching it here keeps the setting already stored.
    try {
        update_font_sizes();
    } catch (const std::exception&) {
    }
}

// Scales first, truncates, then applies the limits: a base size of 21 at scale 1.8 gives 37.8,
// hence 37, if the limits allow it. Both sizes are computed before either label is touched.
void EnhancedSubtitleWindow::update_font_sizes() {
    const double scale = compute_scale_factor();
    const int primary = clamp_size(truncate_to_int(_style_base_font_primary * scale), _font_min_primary, _font_max_primary);
    const int secondary =
        clamp_size(truncate_to_int(_style_base_font_secondary * scale), _font_min_secondary, _font_max_secondary);
    // Failures while setting fonts are logged and go no further, so the caller cannot tell that
    // the labels kept their old size.
    try {
        if (!primary_label) throw std::runtime_error("primary label is missing");
        primary_label->setFont(_logical_canvas_font(_style_font_family, primary));
        if (secondary_label) secondary_label->setFont(_logical_canvas_font(_style_font_family, secondary));
        qDebug().noquote() << QStringLiteral("SubtitleWindow-%1: update_font_sizes scale=%2 p=%3 s=%4")
                                  .arg(window_id)
                                  .arg(scale, 0, 'f', 2)
                                  .arg(primary)
                                  .arg(secondary);
        if (_content_widget) _content_widget->refresh_geometry();
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("SubtitleWindow-%1: 更新字体大小失败: %2")
                                  .arg(window_id)
                                  .arg(QString::fromUtf8(error.what()));
    }
}

// Setting a pixel size instead of a point size keeps the text the same height on the canvas
// whatever the screen's DPI is.
QFont EnhancedSubtitleWindow::_logical_canvas_font(const QString& font_family, int point_size) {
    QFont font(font_family);
    font.setPixelSize(_point_size_to_logical_pixels(point_size));
    font.setBold(true);
    return font;
}

QString EnhancedSubtitleWindow::apply_line_height_to_label(QLabel*, const QString& base_style) const {
    // Labels ignore a CSS line height in their style sheet; the spacing goes
    // into the text instead.
    return base_style;
}

// Wraps the text in a block whose line height is a percentage: 1.5 becomes 150, and values outside
// 0.8 to 3.0 are pulled to the nearer limit. Empty text is returned as it is, so an empty label
// does not end up holding markup.
QString EnhancedSubtitleWindow::apply_line_spacing_to_text(const QString& text) const {
    if (text.isEmpty()) return text;
    const double line_height = std::clamp(get_current_line_height(), 0.8, 3.0);
    const int percent = static_cast<int>(std::trunc(line_height * 100.0));
    QString escaped = text;
    // The ampersand has to be replaced first, otherwise the entities made by the next steps would
    // be escaped again. Line breaks come last so that their tag is not escaped, and they need a
    // tag because rich text treats a plain newline as a space.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<div style=\"line-height:") + QString::number(percent) + QStringLiteral("%;\">") + escaped +
           QStringLiteral("</div>");
}

}  // namespace tarvo::views
