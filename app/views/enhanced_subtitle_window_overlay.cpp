// The rehearsal-only guide over an output window's picture and the window's
// switches that show it and keep it aligned with the real safe area.
#include <QGraphicsView>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"

namespace tarvo::views {

namespace {
// Draws a click-through guide over an output window's picture: corner marks, an optional output
// region outline, a dashed safe area and a text tag. The window passes canvas size, safe
// rectangle, transform and margins to the overlay through set_layout_guide, which stores them,
// rewrites the tag and asks for a repaint. Painting then maps the safe rectangle with the stored
// transform, so the guide is only as current as the last sync. The window functions at the end
// push that state and decide visibility from the preview flag and blackout.
constexpr int GUIDE_INSET = 18;
constexpr int GUIDE_MIN_ARM = 26;
// Lower limit for the tag's left edge, used when the label is almost as wide as the overlay or
// wider.
constexpr int TAG_MIN_LEFT = 12;
}  // namespace

SubtitleAdjustmentOverlay::SubtitleAdjustmentOverlay(QWidget* parent) : QWidget(parent) {
    // Mouse events pass to whatever lies beneath, so the overlay never blocks work on the window
    // while it is shown.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    _label = new QLabel(this);
    _label->setAlignment(Qt::AlignCenter);
    _label->setStyleSheet(QStringLiteral("color: ") + QLatin1String(GUIDE_TEXT) + QStringLiteral("; background: ") +
                          QLatin1String(GUIDE_TAG) +
                          QStringLiteral(";border: none; border-radius: 12px; padding: 6px 14px; font-size: 13pt; "
                                         "font-weight: 600;"));
    // Starts hidden; _sync_adjustment_overlay_visibility shows it once the preview is on and there
    // is no blackout.
    hide();
    _refresh_label();
}

void SubtitleAdjustmentOverlay::set_logical_size(std::pair<int, int> logical_size) {
    _logical_size = logical_size;
    _refresh_label();
}

void SubtitleAdjustmentOverlay::set_layout_guide(std::pair<int, int> logical_size, const QRectF& logical_safe_rect,
                                                  const QTransform& canvas_transform,
                                                  std::pair<int, int> requested_margins,
                                                  std::pair<int, int> effective_margins,
                                                  std::optional<QRectF> output_region_rect,
                                                  bool custom_output_region) {
    _logical_size = logical_size;
    _logical_safe_rect = logical_safe_rect;
    _canvas_transform = canvas_transform;
    _requested_margins = requested_margins;
    _effective_margins = effective_margins;
    // Without a region the whole overlay counts as output. This takes the overlay's size at the
    // time of the call, so the geometry has to be set before the guide is passed in.
    _output_region_rect = output_region_rect ? *output_region_rect : QRectF(rect());
    _custom_output_region = custom_output_region;
    _refresh_label();
    update();
}

// Returns the safe area in overlay coordinates, cut to both the output region and the widget.
// mapRect gives the upright bounding box, so a canvas turned by 90 degrees still yields a plain
// rectangle. If nothing is left after clipping the result is a null rectangle, which paintEvent
// skips.
QRectF SubtitleAdjustmentOverlay::mapped_safe_rect() const {
    const QRectF mapped = _canvas_transform.mapRect(_logical_safe_rect);
    const QRectF clipped = mapped.intersected(_output_region_rect).intersected(QRectF(rect()));
    return clipped.isEmpty() ? QRectF() : clipped;
}

void SubtitleAdjustmentOverlay::_refresh_label() {
    using i18n::tr;
    const auto number = [](int value) { return static_cast<long long>(value); };
    // One number per axis when the request was met in full, otherwise requested→effective.
    // Requested 96 / 54 with effective 80 / 54 reads "96→80 / 54→54", because one differing axis
    // switches both to the arrow form.
    i18n::LocalizedText margins =
        _requested_margins == _effective_margins
            ? tr("安全区 {v0} / {v1} px",
                 {{QStringLiteral("v0"), number(_effective_margins.first)},
                  {QStringLiteral("v1"), number(_effective_margins.second)}})
            : tr("安全区 {v0}→{v1} / {v2}→{v3} px",
                 {{QStringLiteral("v0"), number(_requested_margins.first)},
                  {QStringLiteral("v1"), number(_effective_margins.first)},
                  {QStringLiteral("v2"), number(_requested_margins.second)},
                  {QStringLiteral("v3"), number(_effective_margins.second)}});
    ui::set_text(_label, tr("字幕微调预览  ·  {v0}×{v1}  ·  {v2}", {{QStringLiteral("v0"), number(_logical_size.first)},
                                                                  {QStringLiteral("v1"), number(_logical_size.second)},
                                                                  {QStringLiteral("v2"), margins}}));
    // The label must take its new text width before it is placed, since centring is computed from
    // that width.
    _label->adjustSize();
    _position_label();
}

void SubtitleAdjustmentOverlay::_position_label() {
    // Centres the tag horizontally but keeps its left edge at 12 or more. In a 400 wide overlay a
    // 300 wide label lands at 50; a 390 wide one would land at 5 and is moved to 12.
    _label->move(std::max(TAG_MIN_LEFT, (width() - _label->width()) / 2), GUIDE_INSET);
}

void SubtitleAdjustmentOverlay::resizeEvent(QResizeEvent* event) {
    _position_label();
    QWidget::resizeEvent(event);
}

void SubtitleAdjustmentOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();

    QPen corner_pen{QColor(QLatin1String(GUIDE_LINE))};
    corner_pen.setWidth(4);
    corner_pen.setCapStyle(Qt::RoundCap);
    painter.setPen(corner_pen);
    // Arms are a ninth of the shorter side: 1920×1080 gives 120, while 200×150 gives 16 and is
    // raised to 26.
    const int arm = std::max(GUIDE_MIN_ARM, std::min(w, h) / 9);
    const int left = GUIDE_INSET;
    const int top = GUIDE_INSET;
    // The extra 1 accounts for the last pixel column being w - 1. For w = 1920 the mark sits at
    // 1901, 18 pixels in from column 1919, matching the left side.
    const int right = w - GUIDE_INSET - 1;
    const int bottom = h - GUIDE_INSET - 1;
    // Each row is a corner point followed by the x and y directions in which its arms run,
    // pointing inward. The bottom right corner therefore uses -1, -1.
    const int corners[4][4] = {{left, top, 1, 1}, {right, top, -1, 1}, {left, bottom, 1, -1}, {right, bottom, -1, -1}};
    for (const auto& [x, y, sx, sy] : corners) {
        painter.drawLine(x, y, x + sx * arm, y);
        painter.drawLine(x, y, x, y + sy * arm);
    }

    if (_custom_output_region) {
        const QRectF region = _output_region_rect.intersected(QRectF(rect()));
        if (region.width() > 1 && region.height() > 1) {
            QPen region_pen{QColor(251, 146, 60, 225)};
            region_pen.setWidth(3);
            painter.setPen(region_pen);
            // Half the 3 pixel pen lies on either side of the path, so insetting by 1.5 keeps the
            // whole stroke inside the region and clear of the clipped widget edge.
            painter.drawRect(region.adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }

    const QRectF guide = mapped_safe_rect();
    if (guide.width() > 1 && guide.height() > 1) {
        QPen safe_pen{QColor(QLatin1String(GUIDE_LINE))};
        safe_pen.setWidth(2);
        safe_pen.setStyle(Qt::DashLine);
        painter.setPen(safe_pen);
        const qreal l = guide.left();
        const qreal t = guide.top();
        const qreal r = guide.left() + guide.width();
        const qreal b = guide.top() + guide.height();
        // The four edges are separate lines, so the dash pattern starts afresh at each corner.
        painter.drawLine(QPointF(l, t), QPointF(r, t));
        painter.drawLine(QPointF(r, t), QPointF(r, b));
        painter.drawLine(QPointF(r, b), QPointF(l, b));
        painter.drawLine(QPointF(l, b), QPointF(l, t));
    }
    // The painter is closed before the base handler runs, as a widget may have only one active
    // painter at a time.
    painter.end();
    QWidget::paintEvent(event);
}

void EnhancedSubtitleWindow::set_adjustment_preview_enabled(bool enabled) {
    // The flag is stored even when there is no overlay, so the choice is not lost.
    _adjustment_preview_enabled = enabled;
    if (!_adjustment_overlay) return;
    // The overlay takes the viewport's rectangle first, because the guide sync that follows may
    // fall back to the overlay's own size and clips to it.
    _adjustment_overlay->setGeometry(_canvas_view->viewport()->rect());
    _sync_adjustment_layout_guide();
    _sync_adjustment_overlay_visibility();
}

void EnhancedSubtitleWindow::_sync_adjustment_overlay_visibility() {
    if (!_adjustment_overlay) return;
    // Blackout hides the guide without clearing the preview flag, so the next sync after blackout
    // ends brings it back.
    const bool visible = _adjustment_preview_enabled && !blackout;
    _adjustment_overlay->setVisible(visible);
    if (visible) _adjustment_overlay->raise();
}

// Passes on the transform and region last computed by _refresh_screen_transform, so after a change
// of size or configuration that has to run first. Margins are read from the content widget at the
// time of the call.
void EnhancedSubtitleWindow::_sync_adjustment_layout_guide() {
    if (!_adjustment_overlay || !_content_widget) return;
    _adjustment_overlay->set_layout_guide(_logical_canvas_size, QRectF(_content_widget->safe_rect()), _canvas_transform,
                                          _content_widget->get_requested_safe_margins(),
                                          _content_widget->get_effective_safe_margins(), _viewport_output_region,
                                          _screen_config.output_region_mode == core::OutputRegionMode::CUSTOM);
}

}  // namespace tarvo::views
