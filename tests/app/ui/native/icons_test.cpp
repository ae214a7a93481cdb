/*
 * Renders icons to images and judges the result by its pixels: that something is drawn, that the
 * colour follows mode, state and theme, and that the shape is centred and scales. The draw helper
 * goes through QIcon, while some checks call GlyphEngine directly to reach names, pixel ratios and
 * target rectangles of their own. The colour test switches the application-wide theme to dark and
 * then back to light, so that later tests start from light again.
 */
#include "app/ui/native/icons.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/ui/theme.h"

using namespace tarvo::ui::native;

namespace {
// Edge pixels are partly transparent, so the most opaque one shows the ink colour best. Ties keep
// the first pixel in row order, and a fully transparent image gives alpha 0, which the callers
// read as nothing drawn.
QColor strongest(const QImage& image) {
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha()) best = image.pixelColor(x, y);
    return best;
}
QImage draw(const QIcon& icon, int side, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off) {
    return icon.pixmap(QSize(side, side), 1.0, mode, state).toImage();
}
}  // namespace

TEST(LineIcons, EveryMemberHasADrawing) {
    // The loop relies on the enumerators running without gaps from 0 to UPDATE; a member placed
    // after UPDATE would not be tested.
    for (int i = 0; i <= static_cast<int>(Icon::UPDATE); ++i) {
        const Icon member = static_cast<Icon>(i);
        const QImage image = draw(icon(member), 24);
        EXPECT_GT(strongest(image).alpha(), 0) << glyph_key(member).toStdString();
    }
    EXPECT_EQ(glyph_key(Icon::APPEARANCE), "contrast");
    // A name without a drawing still yields a pixmap, only a fully transparent one.
    GlyphEngine unknown("nothing", std::nullopt);
    EXPECT_EQ(strongest(unknown.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage()).alpha(), 0);
}

TEST(LineIcons, ColourFollowsModeStateAndTheme) {
    const QIcon edit = icon(Icon::EDIT);
    // Drops the alpha, so that the comparison with an opaque hex colour concerns the ink alone.
    auto rgb = [](const QColor& c) { return QColor(c.red(), c.green(), c.blue()); };
    EXPECT_EQ(rgb(strongest(draw(edit, 96))), QColor("#52695F"));
    EXPECT_EQ(rgb(strongest(draw(edit, 96, QIcon::Active))), QColor("#52695F"));
    EXPECT_EQ(rgb(strongest(draw(edit, 96, QIcon::Selected))), QColor("#344E61"));
    EXPECT_EQ(rgb(strongest(draw(edit, 96, QIcon::Normal, QIcon::On))), QColor("#344E61"));
    // Disabled wins over On, and the whole colour is compared here, so it must also be opaque.
    EXPECT_EQ(strongest(draw(edit, 96, QIcon::Disabled, QIcon::On)), QColor("#A3ADA6"));
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(rgb(strongest(draw(edit, 96))), QColor("#A3B4AA"));
    tarvo::ui::apply(qApp, QStringLiteral("light"));

    const QIcon red = icon(Icon::MINIMIZE, QColor(Qt::red));  // one stroke: no overlap
    EXPECT_EQ(strongest(draw(red, 96)), QColor(Qt::red));
    // A fixed colour has no theme variant for Disabled and is faded instead, to an alpha of about
    // 102 of 255.
    EXPECT_NEAR(strongest(draw(red, 96, QIcon::Disabled)).alphaF(), 0.4, 0.01);
    EXPECT_EQ(strongest(draw(red, 96)).alpha(), 255);
}

TEST(LineIcons, GridIsCentredSquareAndPixmapsScale) {
    GlyphEngine engine("minimize", std::nullopt);
    const QPixmap hi = engine.scaledPixmap(QSize(16, 16), QIcon::Normal, QIcon::Off, 2.0);
    EXPECT_EQ(hi.size(), QSize(32, 32));
    EXPECT_EQ(hi.devicePixelRatio(), 2.0);
    // 15 x 1.5 is 22.5, and the half pixel must not round up to 23.
    EXPECT_EQ(engine.scaledPixmap(QSize(15, 15), QIcon::Normal, QIcon::Off, 1.5).size(), QSize(22, 22));
    // 30 x 20: the glyph sits in the 20 x 20 square from x = 5.
    QImage wide(30, 20, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    QPainter painter(&wide);
    engine.paint(&painter, QRect(0, 0, 30, 20), QIcon::Normal, QIcon::Off);
    painter.end();
    // "minimize" runs from x = 6.5 to 17.5 units: 10.4 .. 19.6 px after the shift.
    EXPECT_EQ(qAlpha(wide.pixel(8, 10)), 0);
    EXPECT_GT(qAlpha(wide.pixel(12, 10)), 0);
    EXPECT_EQ(qAlpha(wide.pixel(22, 10)), 0);
    // chevron_right is chevron_down turned 270 degrees.
    const QImage down = draw(icon(Icon::CHEVRON_DOWN), 24);
    const QImage right = draw(icon(Icon::CHEVRON_RIGHT), 24);
    QTransform turn;
    turn.rotate(270);
    const QImage turned = down.transformed(turn);
    int worst = 0;
    // Turning a 24 x 24 image keeps its size, so pixels compare one to one. Only alpha counts, and
    // the limit of 12 leaves room for antialiasing differences.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) worst = std::max(worst, std::abs(qAlpha(turned.pixel(x, y)) - qAlpha(right.pixel(x, y))));
    EXPECT_LE(worst, 12);
}
