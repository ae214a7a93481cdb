#pragma once
// Row painter of the performance table: every cell is drawn here (no base
// background, selection, hover or focus frame), as one piece of its row's
// rounded block, with the current cue's accent bar, character tints, the
// AI-ASSIST mark and the cell's wrapped text; it also sizes the rows.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStyledItemDelegate>
#include <map>
#include <optional>
#include <tuple>

class QTableView;

namespace tarvo::ui {
class Palette;
}

namespace tarvo::views {

class TheaterTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr double TEXT_INSET_LEFT = 14.0;
    static constexpr double TEXT_INSET_RIGHT = 12.0;
    static constexpr double WRAP_INSET_TOP = 8.0;
    static constexpr double WRAP_INSET_BOTTOM = 8.0;
    static constexpr double TOP_BOTTOM_MARGIN = 3.0;
    static constexpr int ROW_HEIGHT_NORMAL = 70;
    static constexpr int ROW_HEIGHT_SELECTED_MIN = 82;
    static constexpr double ASSIST_DASH[2] = {3.0, 2.0};
    // Entries of the wrap memo; reaching it empties the memo before a store.
    static constexpr std::size_t WRAP_CACHE_LIMIT = 512;

    explicit TheaterTableDelegate(QObject* parent = nullptr);

    // Colours shared by all instances, taken from the palette in force by
    // _sync_theme; they hold their initial values until the first paint.
    static const ui::Palette* THEME();
    static const QColor& BASE_BG();
    static const QColor& TEXT_MAIN();
    static const QColor& TEXT_MUTED();
    static const QColor& ACCENT_ACTIVE();
    // One identity comparison unless the palette changed since the last call.
    static void _sync_theme();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Row colours.
    static QColor _background_accent(const QVariant& background);
    // Fully transparent black when there is nothing to fill.
    static QColor _row_fill_color(const QColor& accent, bool is_selected, bool is_hover);
    // Per-channel linear blend, truncated toward zero; always opaque.
    static QColor _blend(const QColor& base, const QColor& accent, double weight);
    static QColor _assist_fill_color(const QColor& accent, int opacity, bool hovered);

    // AI-ASSIST mark.
    void _paint_assist_overlay(QPainter* painter, const QRectF& rect, const QColor& accent,
                               std::optional<double> progress, int column, bool is_first, bool is_last) const;
    // Returns the part of the cell left for its text, above the badge.
    QRectF _paint_assist_badge(QPainter* painter, const QRectF& rect, const QColor& accent) const;
    static QPainterPath _outline_path(const QRectF& rect, double radius, bool is_first, bool is_last);

    // Text, fonts and heights.
    void _paint_text(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                     const QRectF& rect, const QString& text, bool is_selected, const QColor& accent) const;
    static QFont _font_for_index(const QModelIndex& index, const QFont& base_font);
    int row_height(const QTableView* view, int row) const;
    int selected_row_height(const QTableView* view, int row) const;
    int _selected_text_width(const QTableView* view, int column, int column_count) const;
    int _wrapped_text_height(const QString& text, const QFont& font, int width) const;

    // (font description, width, text with CRLF as LF) -> height in pixels.
    using WrapKey = std::tuple<QString, int, QString>;
    const std::map<WrapKey, int>& wrap_height_cache() const { return _wrap_height_cache; }

private:
    mutable std::map<WrapKey, int> _wrap_height_cache;
};

}  // namespace tarvo::views
