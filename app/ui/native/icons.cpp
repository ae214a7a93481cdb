/*
 * Turns an Icon value into a QIcon whose engine redraws the glyph as strokes instead of loading an
 * image. icon() maps the value to a key and hands it, with an optional fixed colour, to a
 * GlyphEngine. Pixmap requests go through scaledPixmap into paint, which fits the 24-unit grid
 * into the target rectangle, picks the colour and lets _draw select the shape by key. The enum
 * order, the key table and the branches in _draw therefore have to agree.
 */
#include "app/ui/native/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>
#include <initializer_list>

#include "app/ui/theme.h"
#include "app/utils/rounding.h"

namespace tarvo::ui::native {

namespace {
// Indexed by the numeric value of Icon, so both lists must keep the same order: Icon::CLOSE is 5
// and KEYS[5] is "close". The names need not match, as APPEARANCE maps to "contrast". Too few
// entries would leave null pointers at the end.
constexpr std::array<const char*, 24> KEYS = {
    "add", "contrast", "check", "chevron_down", "chevron_right", "close", "developer_tools", "document",
    "edit", "folder", "globe", "history", "info", "maximize", "megaphone", "minimize", "people", "remove",
    "restore", "save_as", "search", "settings", "stage", "update",
};

// Borrows the painter and draws with whatever pen, brush and transform it has at that moment, so
// _draw sets those first.
struct Pen {
    QPainter* p;
    void line(double x1, double y1, double x2, double y2) const { p->drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
    void box(double x, double y, double w, double h, double r) const { p->drawRoundedRect(QRectF(x, y, w, h), r, r); }
    // Needs at least one point, because the first is read before the loop. Closing the path gives
    // the start corner a proper join instead of two line caps.
    void poly(std::initializer_list<QPointF> points, bool closed = false) const {
        auto it = points.begin();
        QPainterPath path(*it);
        for (++it; it != points.end(); ++it) path.lineTo(*it);
        if (closed) path.closeSubpath();
        p->drawPath(path);
    }
    void ellipse(double x, double y, double w, double h) const { p->drawEllipse(QRectF(x, y, w, h)); }
    void curve(QPointF p0, QPointF c1, QPointF c2, QPointF p3) const {
        QPainterPath path(p0);
        path.cubicTo(c1, c2, p3);
        p->drawPath(path);
    }
};
}  // namespace

QString glyph_key(Icon member) { return QString::fromLatin1(KEYS[static_cast<std::size_t>(member)]); }

QIcon icon(Icon member, const std::optional<QColor>& color) { return QIcon(new GlyphEngine(glyph_key(member), color)); }

// Disabled is tested first, so a checked but disabled icon still looks disabled.
QColor GlyphEngine::_theme_color(QIcon::Mode mode, QIcon::State state) {
    if (mode == QIcon::Disabled) return ui::color(QStringLiteral("text_disabled"));
    if (mode == QIcon::Selected || state == QIcon::On) return ui::color(QStringLiteral("accent_text"));
    return ui::color(QStringLiteral("text_secondary"));
}

void GlyphEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    const double side = std::min(rect.width(), rect.height());
    // _draw changes the pen and brush, and the chevrons also the transform; the matching restore
    // gives the caller its state back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Centres the square drawing area in units of rect, so this must come before the scaling. A
    // 40x24 rectangle has side 24 and shifts the glyph right by 8.
    painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
    painter->scale(side / 24.0, side / 24.0);
    QColor colour;
    if (_color) {
        colour = *_color;
        // Replaces the pinned colour's own alpha; the two are not multiplied.
        if (mode == QIcon::Disabled) colour.setAlphaF(0.4f);
    } else {
        colour = _theme_color(mode, state);
    }
    _draw(_name, painter, colour);
    painter->restore();
}

QPixmap GlyphEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap GlyphEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    QPixmap pm(static_cast<int>(utils::round_half_even(size.width() * scale)),
               static_cast<int>(utils::round_half_even(size.height() * scale)));
    // A new pixmap has undefined content, so it is cleared before the strokes go on.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(&painter, pm.rect(), mode, state);
    painter.end();
    // Set after painting: with the ratio already in place the painter would scale by it again,
    // while pm.rect() is in raw pixels, and the glyph would overflow.
    pm.setDevicePixelRatio(scale);
    return pm;
}

// QIcon calls this when a shared icon has to detach; key and pinned colour are the engine's whole
// state.
QIconEngine* GlyphEngine::clone() const { return new GlyphEngine(_name, _color); }

void GlyphEngine::_draw(const QString& name, QPainter* p, const QColor& color) {
    // The width is in grid units and scales with the glyph: 1.7 becomes 3.4 pixels at a side of
    // 48.
    p->setPen(QPen(color, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    const Pen d{p};
    const std::string key = name.toStdString();
    if (key == "add") {
        d.line(12, 5, 12, 19);
        d.line(5, 12, 19, 12);
    } else if (key == "contrast") {
        d.ellipse(4, 4, 16, 16);
        QPainterPath half(QPointF(12, 4));
        // Starts at the top (90 degrees) and sweeps 180 degrees clockwise to the bottom, so
        // closing the path along the diameter fills the right half.
        half.arcTo(QRectF(4, 4, 16, 16), 90, -180);
        half.closeSubpath();
        p->fillPath(half, color);
    } else if (key == "check") {
        d.poly({{5, 12.5}, {10, 17}, {19, 7}});
    } else if (key == "chevron_down" || key == "chevron_right") {
        p->translate(12, 12);
        // One shape around the origin serves both keys. Turning it by 270 degrees moves the tip
        // from (0, 2.5) to (2.5, 0), which points right.
        p->rotate(key == "chevron_down" ? 0 : 270);
        d.poly({{-5, -2.5}, {0, 2.5}, {5, -2.5}});
    } else if (key == "close") {
        d.line(7, 7, 17, 17);
        d.line(17, 7, 7, 17);
    } else if (key == "developer_tools") {
        d.poly({{8.5, 7}, {3.5, 12}, {8.5, 17}});
        d.poly({{15.5, 7}, {20.5, 12}, {15.5, 17}});
        d.line(13.5, 5, 10.5, 19);
    } else if (key == "document") {
        d.poly({{6, 3}, {14.5, 3}, {19, 7.5}, {19, 21}, {6, 21}}, true);
        d.poly({{14.5, 3}, {14.5, 7.5}, {19, 7.5}});
        d.line(9, 12, 16, 12);
        d.line(9, 16, 16, 16);
    } else if (key == "edit") {
        d.box(4, 3, 16, 18, 2.5);
        d.line(8, 8.5, 16, 8.5);
        d.line(8, 12.5, 16, 12.5);
        d.line(8, 16.5, 12.5, 16.5);
    } else if (key == "folder") {
        d.poly({{3, 18.5}, {3, 6.5}, {4.5, 5}, {9.5, 5}, {11.5, 7.5}, {19.5, 7.5}, {21, 9}, {21, 18.5}, {19.5, 20},
                {4.5, 20}, {3, 18.5}},
               true);
        d.line(3, 10.5, 21, 10.5);
    } else if (key == "globe") {
        d.ellipse(3.5, 3.5, 17, 17);
        d.ellipse(8, 3.5, 8, 17);
        d.line(3.5, 12, 20.5, 12);
        d.line(5.3, 7.8, 18.7, 7.8);
        d.line(5.3, 16.2, 18.7, 16.2);
    } else if (key == "history") {
        // drawArc counts in sixteenths of a degree: start 210, sweep 300 clockwise, leaving a 60
        // degree gap at the lower left.
        p->drawArc(QRectF(4, 4, 16, 16), 3360, -4800);
        d.poly({{4.2, 8.5}, {5.2, 12.2}, {8.8, 11}});
        d.poly({{12, 8}, {12, 12.5}, {15, 14.5}});
    } else if (key == "info") {
        d.ellipse(3.5, 3.5, 17, 17);
        d.line(12, 11, 12, 16.5);
        // A point is drawn as a disc as wide as the pen, here 2.4 units, and needs the round cap
        // for that.
        p->setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
        p->drawPoint(QPointF(12, 7.8));
    } else if (key == "maximize") {
        d.box(6.5, 6.5, 11, 11, 1.5);
    } else if (key == "megaphone") {
        d.poly({{4, 10}, {4, 14}, {8, 14}, {17, 19}, {17, 5}, {8, 10}}, true);
        d.line(8, 10, 8, 14);
        d.poly({{7, 14}, {8.5, 19.5}, {11, 19.5}, {10, 15.5}});
        d.line(19.5, 10, 21, 9.5);
        d.line(19.5, 14, 21, 14.5);
    } else if (key == "minimize") {
        d.line(6.5, 12, 17.5, 12);
    } else if (key == "people") {
        d.ellipse(5.5, 5, 6.5, 6.5);
        d.curve({3, 19.5}, {3, 13.5}, {14.5, 13.5}, {14.5, 19.5});
        p->drawArc(QRectF(13.5, 6, 5, 5), -960, 3680);
        d.curve({16.5, 13.8}, {19.5, 14.2}, {21, 16.5}, {21, 19.5});
    } else if (key == "remove") {
        d.line(5, 12, 19, 12);
    } else if (key == "restore") {
        d.box(5.5, 8.5, 10, 10, 1.5);
        // Shapes are not filled, so the rear window is drawn only where the front box would not
        // cover it.
        d.poly({{8.5, 5.5}, {17, 5.5}, {18.5, 7}, {18.5, 15.5}});
    } else if (key == "save_as") {
        d.poly({{4, 4}, {16.5, 4}, {20, 7.5}, {20, 20}, {4, 20}}, true);
        d.box(8, 4, 7, 5, 0.8);
        d.box(7.5, 13, 9, 7, 0.8);
    } else if (key == "search") {
        d.ellipse(4, 4, 12, 12);
        d.line(14.5, 14.5, 20, 20);
    } else if (key == "settings") {
        // Pairs are row y and knob centre x. The line breaks at the knob's radius of 2.2, since it
        // would show through the unfilled circle: for x = 15 it stops at 12.8 and resumes at 17.2.
        for (auto [y, x] : {std::pair{7.0, 15.0}, std::pair{12.0, 8.5}, std::pair{17.0, 13.5}}) {
            d.line(4, y, x - 2.2, y);
            d.line(x + 2.2, y, 20, y);
            d.ellipse(x - 2.2, y - 2.2, 4.4, 4.4);
        }
    } else if (key == "stage") {
        d.box(3, 4, 18, 13, 2.5);
        d.line(12, 17, 12, 20.5);
        d.line(8, 20.5, 16, 20.5);
        d.line(7.5, 12, 16.5, 12);
        d.line(9, 14.5, 15, 14.5);
    } else if (key == "update") {
        d.ellipse(3.5, 3.5, 17, 17);
        d.line(12, 7.5, 12, 15.5);
        d.poly({{8.5, 12.5}, {12, 16}, {15.5, 12.5}});
    }
}

}  // namespace tarvo::ui::native
