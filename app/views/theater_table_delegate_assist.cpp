// The AI-ASSIST mark of the performance table: dashed outline, progress bar
// in the line cell and the "AI" badge in the row's first visible cell.
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "app/views/script_table_model.h"
#include "app/views/theater_table_delegate.h"

namespace tarvo::views {

// Strokes the outline with a pen darker than the accent, then returns early unless this is the
// line cell with visible progress. Pen and brush are left changed on the painter, so whatever is
// drawn next has to set its own.
void TheaterTableDelegate::_paint_assist_overlay(QPainter* painter, const QRectF& rect, const QColor& accent,
                                                 std::optional<double> progress, int column, bool is_first,
                                                 bool is_last) const {
    QPen pen(accent.darker(115));
    pen.setWidthF(2.2);
    pen.setStyle(Qt::CustomDashLine);
    // Qt measures the pattern in pen widths.
    pen.setDashPattern({ASSIST_DASH[0], ASSIST_DASH[1]});
    // The pattern 3.0 and 2.0 at pen width 2.2 gives dashes of 6.6 and gaps of 4.4. A flat cap
    // keeps those lengths, whereas a square or round cap would lengthen each dash by 1.1 at both
    // ends and halve the gap.
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The stroke reaches 1.1 to each side of its path, so an inset of 2.5 keeps it inside the
    // cell.
    painter->drawPath(_outline_path(rect.adjusted(2.5, 2.5, -2.5, -2.5), 8.0, is_first, is_last));

    // The comparison is negated so that a NaN progress also returns here instead of reaching the
    // width calculation.
    if (column != ScriptTableModel::COLUMN_LINE || !progress || !(*progress > 0.01)) return;

    const QRectF track(rect.left() + TEXT_INSET_LEFT, rect.bottom() - 9.0,
                       rect.width() - TEXT_INSET_LEFT - TEXT_INSET_RIGHT, 4.0);
    QPainterPath track_path;
    track_path.addRoundedRect(track, 2.0, 2.0);
    QColor track_colour(accent);
    track_colour.setAlpha(55);
    painter->fillPath(track_path, track_colour);

    // Capped at the full track: a cell 200 wide has a track of 174, so 0.5 fills 87 and 1.3 fills
    // 174.
    const QRectF done(track.x(), track.y(), track.width() * std::min(1.0, *progress), 4.0);
    QPainterPath done_path;
    done_path.addRoundedRect(done, 2.0, 2.0);
    painter->fillPath(done_path, accent.darker(110));
}

QRectF TheaterTableDelegate::_paint_assist_badge(QPainter* painter, const QRectF& rect, const QColor& accent) const {
    // In a cell from 0 to 70 the pill spans 49 to 64, and the text keeps the 49 above it. The
    // returned height never falls below 16, so in a very low cell text and badge may overlap.
    const QRectF pill(rect.center().x() - 13.0, rect.bottom() - 21.0, 26.0, 15.0);
    QPainterPath pill_path;
    pill_path.addRoundedRect(pill, 7.5, 7.5);
    painter->fillPath(pill_path, accent.darker(118));

    QFont font(painter->font());
    font.setBold(true);
    font.setItalic(false);
    font.setPixelSize(10);
    painter->setFont(font);
    painter->setPen(QColor(0xFF, 0xFF, 0xFF));
    painter->drawText(pill, Qt::AlignCenter, QStringLiteral("AI"));
    return QRectF(rect.left(), rect.top(), rect.width(), std::max(16.0, pill.top() - rect.top()));
}

// Builds the part of the row's outline that belongs to one cell. A cell that is both first and
// last gets a closed rounded shape, a first or last cell one open at its inner side, and a middle
// cell two separate horizontal lines. The radius must not exceed half the width or height, or the
// straight pieces run backwards.
QPainterPath TheaterTableDelegate::_outline_path(const QRectF& rect, double radius, bool is_first, bool is_last) {
    const double left = rect.left();
    const double right = rect.right();
    const double top = rect.top();
    const double bottom = rect.bottom();
    const double r = radius;
    const double s = is_first ? r : 0.0;

    QPainterPath path;
    path.moveTo(left + s, top);
    if (is_last) {
        path.lineTo(right - r, top);
        path.quadTo(right, top, right, top + r);
        path.lineTo(right, bottom - r);
        path.quadTo(right, bottom, right - r, bottom);
    } else {
        // An inner edge: no vertical stroke between neighbouring cells.
        path.lineTo(right, top);
        path.moveTo(right, bottom);
    }
    path.lineTo(left + s, bottom);
    if (is_first) {
        path.quadTo(left, bottom, left, bottom - r);
        path.lineTo(left, top + r);
        path.quadTo(left, top, left + r, top);
    }
    return path;
}

}  // namespace tarvo::views
