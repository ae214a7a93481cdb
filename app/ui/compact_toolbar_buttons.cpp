/*
 * Draws toolbar icons as vector strokes and shortens captions that do not fit. The icon engine
 * takes its colour from the palette at each paint and scales one drawing to the wanted size. The
 * eliding button and label keep the full caption in text() and work out the short form anew both
 * for painting and for tooltips, so the two agree on whether something is cut off.
 */
#include "app/ui/compact_toolbar_buttons.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <QToolTip>

#include "app/ui/theme.h"

namespace tarvo::ui {

namespace {
constexpr double GRID = 24.0;
constexpr double STROKE = 1.7;

// Draws the arrow head through its tip at (3, 9), then moves back to the tip so that the curved
// shaft starts there as well.
void draw_undo(QPainter* p) {
    QPainterPath path(QPointF(8, 4));
    path.lineTo(3, 9);
    path.lineTo(8, 14);
    path.moveTo(3, 9);
    path.lineTo(14, 9);
    path.cubicTo(QPointF(22, 9), QPointF(22, 20), QPointF(14, 20));
    p->drawPath(path);
}

const char* ICON_BUTTON_QSS =
    "QToolButton { border: none; border-radius: 6px; background: transparent; padding: 6px; }\n"
    "QToolButton:hover { background: $accent_soft; }\n"
    "QToolButton:pressed { background: $accent_soft_hover; }\n"
    "QToolButton:disabled { background: transparent; }";
}  // namespace

void ActionIconEngine::paint(QPainter* p, const QRect& rect, QIcon::Mode mode, QIcon::State) {
    // Paired with the restore() at the end, so the caller's painter gets its own transform and pen
    // back.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->translate(rect.x(), rect.y());
    // Maps the 24-unit grid onto the rectangle. At 20 by 20 the factor is about 0.83, and the 1.7
    // stroke shrinks with it to about 1.4.
    p->scale(rect.width() / GRID, rect.height() / GRID);
    const QColor colour(ui::palette().value(mode == QIcon::Disabled ? QStringLiteral("text_disabled")
                                                                : QStringLiteral("text_secondary")));
    QPen pen(colour, STROKE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    // A name that matches no branch draws nothing and leaves the icon blank.
    if (action == QLatin1String("add")) {
        p->drawLine(QPointF(12, 4), QPointF(12, 20));
        p->drawLine(QPointF(4, 12), QPointF(20, 12));
    } else if (action == QLatin1String("copy")) {
        p->drawRoundedRect(QRectF(8, 8, 12, 12), 2, 2);
        QPainterPath back(QPointF(5, 16));
        back.lineTo(4, 16);
        back.lineTo(4, 4);
        back.lineTo(16, 4);
        back.lineTo(16, 5);
        p->drawPath(back);
    } else if (action == QLatin1String("delete")) {
        p->drawLine(QPointF(4, 6), QPointF(20, 6));
        p->drawLine(QPointF(9, 3), QPointF(15, 3));
        p->drawRoundedRect(QRectF(6, 6, 12, 15), 2, 2);
        p->drawLine(QPointF(10, 10), QPointF(10, 17));
        p->drawLine(QPointF(14, 10), QPointF(14, 17));
    } else if (action == QLatin1String("select_all")) {
        // Only the frame is dashed; the pen goes back to solid for the tick.
        QPen dashed = p->pen();
        dashed.setStyle(Qt::DashLine);
        p->setPen(dashed);
        p->drawRect(QRectF(3, 3, 18, 18));
        dashed.setStyle(Qt::SolidLine);
        p->setPen(dashed);
        QPainterPath tick(QPointF(7, 12));
        tick.lineTo(11, 16);
        tick.lineTo(17, 8);
        p->drawPath(tick);
    } else if (action == QLatin1String("search")) {
        p->drawEllipse(QRectF(3, 3, 13, 13));
        p->drawLine(QPointF(14, 14), QPointF(21, 21));
    } else if (action == QLatin1String("undo")) {
        draw_undo(p);
    } else if (action == QLatin1String("redo")) {
        // Mirrors the undo arrow: shift and flip together turn x into 24 - x, so the tip at 3
        // lands at 21.
        p->translate(24, 0);
        p->scale(-1, 1);
        draw_undo(p);
    }
    p->restore();
}

QPixmap ActionIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    QPixmap pm(size);
    // A new pixmap has undefined contents, so it is cleared before the strokes are drawn.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    painter.end();
    return pm;
}

QIconEngine* ActionIconEngine::clone() const { return new ActionIconEngine(action); }

IconToolbarButton::IconToolbarButton(const QString& action, QWidget* parent) : QToolButton(parent) {
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFixedSize(36, 36);
    setIconSize(QSize(20, 20));
    // QIcon takes ownership of the engine.
    setIcon(QIcon(new ActionIconEngine(action)));
    themed(this, QString::fromLatin1(ICON_BUTTON_QSS));
}

// The style shows the icon alone, so the text reaches the user through the tooltip and screen
// readers through the accessible name.
void IconToolbarButton::setText(const QString& text) {
    QToolButton::setText(text);
    setAccessibleName(text);
    setToolTip(text);
}

ElidingToolbarButton::ElidingToolbarButton(QWidget* parent) : QPushButton(parent) {}

void ElidingToolbarButton::setText(const QString& text) {
    QPushButton::setText(text);
    setToolTip(text);
}

// The inherited width follows the caption and would keep a layout from squeezing the button. 64
// lets it shrink, while the height stays as the style wants it.
QSize ElidingToolbarButton::minimumSizeHint() const { return {64, QPushButton::minimumSizeHint().height()}; }

// Text that fits the style's contents rectangle comes back unchanged, which event() uses as its
// test for a cut caption.
QString ElidingToolbarButton::_elided_text(const QStyleOptionButton& option) const {
    const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    return fontMetrics().elidedText(text(), Qt::ElideRight, contents.width());
}

bool ElidingToolbarButton::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString label = text();
        const QString tip = toolTip();
        // Steps in only when the caption is cut and the tooltip does not already show it.
        // setText() makes both equal, so this matters after a separate setToolTip(): a cut "Export
        // all" with the tip "Ctrl+E" shows both, on two lines.
        if (_elided_text(option) != label && tip != label) {
            const QString shown = tip.isEmpty() ? label : label + QLatin1Char('\n') + tip;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), shown, this);
            return true;
        }
    }
    return QPushButton::event(event);
}

void ElidingToolbarButton::paintEvent(QPaintEvent*) {
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only the style option gets the short text; text() keeps the full caption for the next,
    // perhaps wider, paint.
    option.text = _elided_text(option);
    QPainter painter(this);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
}

QSize ElidingLabel::minimumSizeHint() const { return {32, QLabel::minimumSizeHint().height()}; }

QString ElidingLabel::_elided() const {
    // A wrapping label shows its whole text on as many lines as it needs.
    if (wordWrap()) return text();
    // The margin counts on both sides and the indent once; Qt's default indent of -1 counts as 0.
    // A contents width of 100 with margin 2 and indent 4 leaves 92.
    const int available = contentsRect().width() - 2 * margin() - std::max(indent(), 0);
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(available, 0));
}

bool ElidingLabel::event(QEvent* event) {
    // A tooltip set by the caller wins; the full text is shown only when there is none and the
    // label is cut.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && _elided() != text()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
    const QString elided = _elided();
    // Uncut text, wrapped text included, is left to QLabel's own painting.
    if (elided == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // QLabel's painting is bypassed on this path, so the frame has to be drawn here.
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), elided,
                          foregroundRole());
}

}  // namespace tarvo::ui
