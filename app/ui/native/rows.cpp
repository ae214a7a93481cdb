/*
 * Draws table rows as rounded blocks although Qt paints cell by cell. RowHoverTracker stores the
 * row under the pointer in a property of the view; RowBlockDelegate::paint reads it back, takes
 * the character colour from the model's background brush and lets character_row_fill choose the
 * fill. The delegate then paints its cell's slice of the block and leaves the content to the base
 * class, with the native row effects switched off.
 */
#include "app/ui/native/rows.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>
#include <algorithm>
#include <cmath>

#include "app/ui/theme.h"

namespace tarvo::ui::native {

// Walks in visual order because sections can be moved and hidden: with logical order 2, 0, 1 on
// screen and 2 hidden, the result is (0, 1). A single visible column is both first and last.
std::pair<int, int> edge_columns(const QHeaderView* header) {
    int first = -1;
    int last = -1;
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (header->isSectionHidden(logical)) continue;
        if (first < 0) first = logical;
        last = logical;
    }
    return {first, last};
}

QPainterPath row_block_path(const QRectF& cell, bool first, bool last, double radius) {
    QRectF block = cell;
    // Pushes the rounded corners out of the cell on sides that join a neighbour, and the
    // intersection cuts them off. With radius 8, a middle cell from 100 to 200 becomes a block
    // from 84 to 216, whose curves end at 92 and start at 208.
    if (!first) block.setLeft(block.left() - 2 * radius);
    if (!last) block.setRight(block.right() + 2 * radius);
    QPainterPath rounded;
    rounded.addRoundedRect(block, radius, radius);
    QPainterPath plain;
    plain.addRect(cell);
    return rounded.intersected(plain);
}

QPainterPath paint_row_block(QPainter* painter, const QRectF& cell, bool first, bool last, const QColor& fill,
                             const std::optional<QColor>& bar, double radius, double bar_width) {
    const QPainterPath path = row_block_path(cell, first, last, radius);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->fillPath(path, fill);
    if (bar && first) {
        // Clipping to the block makes the bar follow its rounded left corners; restore() lifts the
        // clip.
        painter->setClipPath(path);
        painter->fillRect(QRectF(cell.left(), cell.top(), bar_width, cell.height()), *bar);
    }
    painter->restore();
    return path;
}

std::optional<QColor> character_accent(const QVariant& value) {
    // A cell without a background yields an invalid variant and ends here, as does a variant
    // holding a bare QColor.
    if (value.typeId() != QMetaType::QBrush) return std::nullopt;
    const QColor colour = value.value<QBrush>().color();
    if (!colour.isValid() || colour.alpha() <= 0 || colour.hsvSaturationF() < ACCENT_SATURATION_FLOOR) {
        return std::nullopt;
    }
    return QColor(colour.red(), colour.green(), colour.blue());
}

QColor blend(const QColor& base, const QColor& accent, double weight) {
    // The weight is clamped so that channels stay between the two inputs. Base 100 and accent 200
    // at weight 0.28 give 72 + 56 = 128.
    const double w = std::max(0.0, std::min(1.0, weight));
    const double inv = 1.0 - w;
    // Ties go to the even integer.
    auto channel = [&](int b, int a) { return static_cast<int>(std::nearbyint(b * inv + a * w)); };
    return QColor(channel(base.red(), accent.red()), channel(base.green(), accent.green()),
                  channel(base.blue(), accent.blue()));
}

std::optional<QColor> character_row_fill(const std::optional<QColor>& accent, bool current, bool hovered) {
    // The current row wins over hover, and an accent only tints it. An empty result means no block
    // is drawn.
    if (current) {
        const QColor c = color(QStringLiteral("current"));
        return accent ? blend(c, *accent, CHARACTER_TINT_CURRENT) : c;
    }
    if (!accent) {
        if (hovered) return color(QStringLiteral("row_hover"));
        return std::nullopt;
    }
    double weight = is_dark() ? CHARACTER_TINT_DARK : CHARACTER_TINT_LIGHT;
    // A hovered character row in the dark theme is blended at 0.22 + 0.06 = 0.28.
    if (hovered) weight += CHARACTER_TINT_HOVER;
    return blend(color(QStringLiteral("canvas")), *accent, weight);
}

int hovered_row(const QAbstractItemView* view) {
    if (!view) return -1;
    const QVariant value = view->property(HOVER_ROW_PROPERTY);
    // An unset property is not an int and reads as -1, which matches no valid row.
    return value.typeId() == QMetaType::Int ? value.toInt() : -1;
}

RowHoverTracker::RowHoverTracker(QAbstractItemView* view) : QObject(view), _view(view) {
    // Without tracking, moves arrive only while a button is held. The viewport, not the view,
    // receives them, so the filter is installed there.
    view->setMouseTracking(true);
    view->viewport()->setMouseTracking(true);
    view->setProperty(HOVER_ROW_PROPERTY, -1);
    view->viewport()->installEventFilter(this);
}

bool RowHoverTracker::eventFilter(QObject*, QEvent* event) {
    auto* view = qobject_cast<QAbstractItemView*>(_view.data());
    if (!view) return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const int y = static_cast<int>(static_cast<QMouseEvent*>(event)->position().y());
        int row = -1;
        if (auto* table = qobject_cast<QTableView*>(view)) {
            // Asks by height alone, so the area right of the last column still counts as part of
            // the row. Below the last row this gives -1.
            row = table->rowAt(y);
        } else {
            row = view->indexAt(QPoint(0, y)).row();
        }
        _set_row(view, row);
        break;
    }
    case QEvent::Leave:
    case QEvent::Hide:
        _set_row(view, -1);
        break;
    default:
        break;
    }
    return false;
}

void RowHoverTracker::_set_row(QAbstractItemView* view, int row) {
    // Skips moves within one row, which would otherwise repaint the viewport each time.
    if (row == hovered_row(view)) return;
    view->setProperty(HOVER_ROW_PROPERTY, row);
    view->viewport()->update();
}

void RowBlockDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const auto* table = qobject_cast<const QTableView*>(option.widget);
    int first = index.column();
    int last = index.column();
    // In a view that is not a table, first and last stay at the cell's own column, so the cell
    // gets a complete block.
    if (table && table->horizontalHeader()) std::tie(first, last) = edge_columns(table->horizontalHeader());
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const auto accent = character_accent(index.data(Qt::BackgroundRole));
    const auto fill = character_row_fill(accent, selected, hovered_row(view) == index.row());
    if (fill) {
        QRectF cell(option.rect);
        // Trimming both edges leaves 4 pixels between neighbouring blocks; a 30 pixel row gets a
        // 26 pixel block.
        cell.setTop(cell.top() + ROW_GAP);
        cell.setBottom(cell.bottom() - ROW_GAP);
        paint_row_block(painter, cell, index.column() == first, index.column() == last, *fill,
                        selected ? std::optional<QColor>(color(QStringLiteral("current_bar"))) : std::nullopt);
    }
    QStyleOptionViewItem plain(option);
    // Cleared on a copy after the states were read above; otherwise the style would paint its own
    // selection and hover over the block.
    plain.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    QStyledItemDelegate::paint(painter, plain, index);
}

void RowBlockDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Must follow the base call, which fills the brush from the model; that brush would cover the
    // block already painted.
    option->backgroundBrush = QBrush();
}

}  // namespace tarvo::ui::native
