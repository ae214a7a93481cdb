// Cell text, fonts and row heights of the performance table.
#include <QAbstractItemModel>
#include <QBrush>
#include <QFontMetrics>
#include <QPainter>
#include <QTableView>
#include <algorithm>

#include "app/utils/unicode_text.h"
#include "app/views/script_table_model.h"
#include "app/views/theater_table_delegate.h"

namespace tarvo::views {

namespace {
// Floor for wrap and elide widths, so a very narrow column never yields a zero or negative width.
constexpr int MIN_TEXT_WIDTH = 12;
// Taken off the measured text width at the row's outer left and right ends.
constexpr double OUTER_EDGE = 12.0;

// Used for drawing, measuring and the memo key alike, so that the measured line breaks are those
// of the drawn text and CRLF and LF variants share one entry.
QString normalised(const QString& text) {
    QString out(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

// Display text of a cell, or none when it is missing or blank.
std::optional<QString> shown_text(const QModelIndex& index) {
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QString text = value.toString();
    if (utils::is_blank(text)) return std::nullopt;
    return text;
}

// Comes to 8 + 8 + 2 * 3 = 22 pixels on top of the wrapped text. It has to follow the insets
// _paint_text applies, or rows become too low for their text.
constexpr double text_cell_extra() {
    return TheaterTableDelegate::WRAP_INSET_TOP + TheaterTableDelegate::WRAP_INSET_BOTTOM +
           2 * TheaterTableDelegate::TOP_BOTTOM_MARGIN;
}
}  // namespace

void TheaterTableDelegate::_paint_text(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index, const QRectF& rect, const QString& text,
                                       bool is_selected, const QColor& accent) const {
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // A foreground that is not stored as a brush, a bare QColor for instance, is ignored here and
    // the main text colour is used.
    QColor colour = foreground.typeId() == QMetaType::QBrush ? foreground.value<QBrush>().color() : TEXT_MAIN();
    if (!colour.isValid()) colour = TEXT_MAIN();
    // Outside the selected row the number steps back: fully muted without a tint, or moved 45
    // percent toward the muted colour when the row has a valid accent.
    if (!is_selected && index.column() == ScriptTableModel::COLUMN_ID) {
        colour = accent.isValid() ? _blend(colour, TEXT_MUTED(), 0.45) : TEXT_MUTED();
    }

    // The font has to be set before the metrics are taken, because painter->fontMetrics()
    // describes the painter's current font.
    painter->setFont(_font_for_index(index, option.font));
    const QFontMetrics metrics = painter->fontMetrics();
    if (index.column() == ScriptTableModel::COLUMN_ID) {
        // The number cell is a single centred line: line feeds become two spaces and the excess is
        // elided. It does not wrap, which is why sizeHint can give this column the normal height
        // without measuring.
        QString one_line(text);
        one_line.replace(QLatin1Char('\n'), QStringLiteral("  "));
        const int width = std::max(MIN_TEXT_WIDTH, static_cast<int>(rect.width()));
        painter->setPen(colour);
        painter->drawText(rect, Qt::AlignCenter, metrics.elidedText(one_line, Qt::ElideRight, width));
        return;
    }
    painter->setPen(colour);
    const QRectF text_rect = rect.adjusted(TEXT_INSET_LEFT, WRAP_INSET_TOP, -TEXT_INSET_RIGHT, -WRAP_INSET_BOTTOM);
    painter->drawText(text_rect, static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap),
                      normalised(text));
}

// Both the painting and the height calculations get their font here, so a bold cell is also
// measured in bold. Without a font from the model the base font is returned as it is.
QFont TheaterTableDelegate::_font_for_index(const QModelIndex& index, const QFont& base_font) {
    QFont font(base_font);
    const QVariant value = index.data(Qt::FontRole);
    if (value.typeId() != QMetaType::QFont) return font;
    // Only the style flags: the table's family and size stay.
    const QFont model_font = value.value<QFont>();
    font.setBold(model_font.bold());
    font.setItalic(model_font.italic());
    font.setUnderline(model_font.underline());
    font.setOverline(model_font.overline());
    font.setStrikeOut(model_font.strikeOut());
    return font;
}

// Only the height carries meaning; the width is 0 because column widths are not derived from the
// cells.
QSize TheaterTableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.column() == ScriptTableModel::COLUMN_ID) return QSize(0, ROW_HEIGHT_NORMAL);
    const std::optional<QString> text = shown_text(index);
    if (!text) return QSize(0, ROW_HEIGHT_NORMAL);

    int width = 0;
    QFont base_font;
    // With a table view as parent, the real column width and the view's font are used, as in
    // row_height. Otherwise the option's rectangle and font have to do, without any deduction for
    // the outer edges.
    if (const auto* view = qobject_cast<const QTableView*>(parent())) {
        const int column_count = index.model() ? index.model()->columnCount(index.parent()) : 0;
        width = _selected_text_width(view, index.column(), column_count);
        base_font = view->font();
    } else {
        width = std::max(MIN_TEXT_WIDTH,
                         static_cast<int>(option.rect.width() - TEXT_INSET_LEFT - TEXT_INSET_RIGHT));
        base_font = option.font;
    }
    const QFont font = _font_for_index(index, base_font);
    const int cell = static_cast<int>(_wrapped_text_height(*text, font, width) + text_cell_extra());
    // A text 40 high needs 62 and stays at the normal 70; one 60 high needs 82 and gets it.
    return QSize(0, std::max(ROW_HEIGHT_NORMAL, cell));
}

// Width left for text once the outer edges and insets are gone. In a table of five columns, a
// first column 200 wide leaves 200 - 12 - 14 - 12 = 162 and an inner one 174. A single column
// counts as first and last and loses both edges.
int TheaterTableDelegate::_selected_text_width(const QTableView* view, int column, int column_count) const {
    const double width = view->columnWidth(column);
    const double left = column == 0 ? OUTER_EDGE : 0.0;
    const double right = column == std::max(column_count - 1, 0) ? OUTER_EDGE : 0.0;
    return std::max(MIN_TEXT_WIDTH,
                    static_cast<int>(width - left - right - TEXT_INSET_LEFT - TEXT_INSET_RIGHT));
}

// The tallest cell decides. A null view, a view without a model or a row out of range gives the
// normal height.
int TheaterTableDelegate::row_height(const QTableView* view, int row) const {
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model || row < 0 || row >= model->rowCount()) return ROW_HEIGHT_NORMAL;
    int height = ROW_HEIGHT_NORMAL;
    const int column_count = model->columnCount();
    const QFont base_font = view->font();
    // Column 0 never contributes to the height. Hidden columns are skipped too, as their text
    // would otherwise stretch the row with nothing to show for it.
    for (int column = 1; column < column_count; ++column) {
        if (view->isColumnHidden(column)) continue;
        const QModelIndex index = model->index(row, column);
        const std::optional<QString> text = shown_text(index);
        if (!text) continue;
        const int width = _selected_text_width(view, column, column_count);
        const QFont font = _font_for_index(index, base_font);
        const int cell = static_cast<int>(_wrapped_text_height(*text, font, width) + text_cell_extra());
        height = std::max(height, cell);
    }
    return height;
}

int TheaterTableDelegate::selected_row_height(const QTableView* view, int row) const {
    return std::max(ROW_HEIGHT_SELECTED_MIN, row_height(view, row));
}

int TheaterTableDelegate::_wrapped_text_height(const QString& text, const QFont& font, int width) const {
    const QString norm = normalised(text);
    const int wrap_width = std::max(MIN_TEXT_WIDTH, width);
    // The font description is part of the key, so after a change of font or column width the old
    // heights are simply no longer found and need no invalidation.
    WrapKey key{font.toString(), wrap_width, norm};
    if (auto found = _wrap_height_cache.find(key); found != _wrap_height_cache.end()) return found->second;

    const QFontMetrics metrics(font);
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, wrap_width, 10000), static_cast<int>(Qt::TextWordWrap), norm);
    // At least one line of the font, even if the bounding rectangle comes out lower.
    const int height = std::max(bounds.height(), metrics.height());
    // Emptied whole when full: a show's texts are few, and the memo needs no order.
    if (_wrap_height_cache.size() >= WRAP_CACHE_LIMIT) _wrap_height_cache.clear();
    _wrap_height_cache.emplace(std::move(key), height);
    return height;
}

}  // namespace tarvo::views
