#include "app/views/theater_table_delegate.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>
#include <algorithm>

#include "app/ui/native/rows.h"
#include "app/ui/theme.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
// Class-wide colour state; a function-local static so that nothing of Qt is
// built while the program's statics are initialised.
struct ThemeColours {
    const ui::Palette* theme = nullptr;
    QColor base_bg = QColor(0xFF, 0xFF, 0xFF);
    QColor text_main = QColor(0x11, 0x18, 0x27);
    QColor text_muted = QColor(0x47, 0x55, 0x69);
    QColor accent_active = QColor(0xF9, 0x73, 0x16);
};

ThemeColours& colours() {
    static ThemeColours state;
    return state;
}

constexpr double END_INSET = 12.0;
constexpr double BLOCK_RADIUS = 10.0;
constexpr double BAR_WIDTH = 4.0;
constexpr int DEFAULT_ASSIST_OPACITY = 45;
}  // namespace

TheaterTableDelegate::TheaterTableDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const ui::Palette* TheaterTableDelegate::THEME() { return colours().theme; }
const QColor& TheaterTableDelegate::BASE_BG() { return colours().base_bg; }
const QColor& TheaterTableDelegate::TEXT_MAIN() { return colours().text_main; }
const QColor& TheaterTableDelegate::TEXT_MUTED() { return colours().text_muted; }
const QColor& TheaterTableDelegate::ACCENT_ACTIVE() { return colours().accent_active; }

void TheaterTableDelegate::_sync_theme() {
    const ui::Palette& in_force = ui::palette();
    ThemeColours& state = colours();
    if (state.theme == &in_force) return;
    state.theme = &in_force;
    state.base_bg = QColor(in_force.value(QStringLiteral("canvas")));
    state.text_main = QColor(in_force.value(QStringLiteral("text")));
    state.text_muted = QColor(in_force.value(QStringLiteral("text_secondary")));
    state.accent_active = QColor(in_force.value(QStringLiteral("cue_marker")));
}

QColor TheaterTableDelegate::_background_accent(const QVariant& background) {
    return ui::native::character_accent(background).value_or(QColor());
}

QColor TheaterTableDelegate::_row_fill_color(const QColor& accent, bool is_selected, bool is_hover) {
    const std::optional<QColor> character = accent.isValid() ? std::optional<QColor>(accent) : std::nullopt;
    return ui::native::character_row_fill(character, is_selected, is_hover).value_or(QColor(0, 0, 0, 0));
}

QColor TheaterTableDelegate::_blend(const QColor& base, const QColor& accent, double weight) {
    const double w = std::max(0.0, std::min(1.0, weight));
    const double inv = 1.0 - w;
    auto channel = [&](int b, int a) { return static_cast<int>(b * inv + a * w); };
    return QColor(channel(base.red(), accent.red()), channel(base.green(), accent.green()),
                  channel(base.blue(), accent.blue()), 255);
}

QColor TheaterTableDelegate::_assist_fill_color(const QColor& accent, int opacity, bool hovered) {
    const int clamped = std::max(10, std::min(100, opacity));
    double weight = 0.12 + 0.45 * clamped / 100.0;
    if (hovered) weight += 0.04;
    return _blend(BASE_BG(), accent, weight);
}

void TheaterTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    _sync_theme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);

    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QWidget* widget = option.widget;
    bool hovered = false;
    if (widget && widget->property(ui::native::HOVER_ROW_PROPERTY).isValid()) {
        hovered = ui::native::hovered_row(qobject_cast<const QAbstractItemView*>(widget)) == index.row();
    } else {
        hovered = option.state.testFlag(QStyle::State_MouseOver);
    }

    const int column_count = index.model() ? index.model()->columnCount(index.parent()) : 0;
    int first = 0;
    int last = std::max(column_count - 1, 0);
    if (const auto* table = qobject_cast<const QTableView*>(widget)) {
        std::tie(first, last) = ui::native::edge_columns(table->horizontalHeader());
    }
    const bool is_first = index.column() == first;
    const bool is_last = index.column() == last;

    QRectF block(option.rect);
    block.adjust(is_first ? END_INSET : 0.0, TOP_BOTTOM_MARGIN, is_last ? -END_INSET : 0.0, -TOP_BOTTOM_MARGIN);

    std::optional<QVariantMap> assist;
    const QVariant assist_data = index.data(ScriptTableModel::ASSIST_ROLE);
    if (assist_data.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = assist_data.toMap();
        if (map.value(QStringLiteral("color")).typeId() == QMetaType::QColor) assist = map;
    }

    QColor accent;
    QColor fill;
    if (assist) {
        accent = assist->value(QStringLiteral("color")).value<QColor>();
        const QVariant opacity_value = assist->value(QStringLiteral("opacity"));
        int opacity = opacity_value.isNull() ? 0 : static_cast<int>(opacity_value.toDouble());
        if (opacity == 0) opacity = DEFAULT_ASSIST_OPACITY;
        fill = _assist_fill_color(accent, opacity, hovered);
    } else {
        accent = _background_accent(index.data(Qt::BackgroundRole));
        fill = _row_fill_color(accent, selected, hovered);
    }

    if (fill.alpha() > 0 || selected) {
        ui::native::paint_row_block(painter, block, is_first, is_last, fill,
                                    selected ? std::optional<QColor>(ACCENT_ACTIVE()) : std::nullopt,
                                    BLOCK_RADIUS, BAR_WIDTH);
    }
    if (assist) {
        const QVariant progress_value = assist->value(QStringLiteral("progress"));
        const std::optional<double> progress =
            progress_value.isNull() ? std::nullopt : std::optional<double>(progress_value.toDouble());
        _paint_assist_overlay(painter, block, accent, progress, index.column(), is_first, is_last);
    }

    const QVariant display = index.data(Qt::DisplayRole);
    const QString text = display.isValid() ? display.toString() : QString();
    QRectF text_rect = block;
    if (assist && is_first) text_rect = _paint_assist_badge(painter, block, accent);
    _paint_text(painter, option, index, text_rect, text, selected, accent);
    painter->restore();
}

}  // namespace tarvo::views
