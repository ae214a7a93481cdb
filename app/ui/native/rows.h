#pragma once
// Row blocks of the cue tables: the current row, the rows of a coloured
// character and the hovered row drawn as one rounded block across the row's
// visible cells, assembled from per-cell pieces by the item delegate.
// Colours come from the theme at paint time; nothing is cached.
#include <QColor>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QStyledItemDelegate>
#include <optional>
#include <utility>

class QAbstractItemView;
class QHeaderView;
class QPainter;

namespace tarvo::ui::native {

inline constexpr const char* HOVER_ROW_PROPERTY = "cueHoverRow";
inline constexpr double CHARACTER_TINT_LIGHT = 0.28;
inline constexpr double CHARACTER_TINT_DARK = 0.22;
inline constexpr double CHARACTER_TINT_HOVER = 0.06;
inline constexpr double CHARACTER_TINT_CURRENT = 0.12;
// Smallest HSV saturation that counts as a character colour: greys and
// white would only lay a band over every row.
inline constexpr double ACCENT_SATURATION_FLOOR = 0.08;

// Logical indices of the first and last visible sections in visual order,
// or (-1, -1).
std::pair<int, int> edge_columns(const QHeaderView* header);
QPainterPath row_block_path(const QRectF& cell, bool first, bool last, double radius);
QPainterPath paint_row_block(QPainter* painter, const QRectF& cell, bool first, bool last, const QColor& fill,
                             const std::optional<QColor>& bar = std::nullopt, double radius = 8.0,
                             double bar_width = 3.0);
// The opaque colour of a saturated, visible brush; none for anything else.
std::optional<QColor> character_accent(const QVariant& brush);
QColor blend(const QColor& base, const QColor& accent, double weight);
std::optional<QColor> character_row_fill(const std::optional<QColor>& accent, bool current, bool hovered);
int hovered_row(const QAbstractItemView* view);

// Records the row under the pointer in the view's "cueHoverRow" property
// (Qt itself only reports the single cell under the pointer). A child of the
// view; never consumes an event.
class RowHoverTracker : public QObject {
    Q_OBJECT
public:
    explicit RowHoverTracker(QAbstractItemView* view);
    bool eventFilter(QObject* watched, QEvent* event) override;
    static void _set_row(QAbstractItemView* view, int row);

private:
    // Held as a plain object: while the view is destroyed its viewport still
    // reports Hide, and only qobject_cast can tell it is no view any more.
    QPointer<QObject> _view;
};

// Turns a QStyledItemDelegate into a row-block painter: the block under the
// cell, then the cell's content without Qt's selection, hover, focus and
// background painting.
class RowBlockDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr double ROW_GAP = 2.0;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace tarvo::ui::native
