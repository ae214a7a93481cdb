// A subtitle line measures and draws as a QLabel with the same settings:
// sizes equal, pixels equal within antialiasing, on a plain and on a scaled
// canvas; text it does not handle goes through QLabel's own drawing.
#include "app/views/subtitle_line_label.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <gtest/gtest.h>

#include "app/views/glyph_mask_cache.h"

using tarvo::views::GlyphMaskCache;
using tarvo::views::SubtitleLineLabel;

namespace {

const QString CHINESE = QStringLiteral("第 42 句台词，在三块屏幕上同时显示，长到要折成两行。");
const QString LATIN = QStringLiteral("Line 42, shown on three screens at once & wrapped <here>.");

// The rich text the output window gives a line.
QString rich(const QString& text, int percent = 130) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"))
        .replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return QStringLiteral("<div style=\"line-height:%1%;\">").arg(percent) + escaped + QStringLiteral("</div>");
}

QFont canvas_font(const QString& family, int pixels, bool bold = true) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// From 64 px on, a bold of a font without a bold face is ours, not QLabel's
// (see the bold test below): pixel comparisons with QLabel use its regular.
QFont chinese_canvas_font(int pixels) {
    return canvas_font(QStringLiteral("WenQuanYi Micro Hei"), pixels, pixels < 64);
}

struct LineSetup {
    QString text;
    QFont font;
    QString color;
    Qt::Alignment alignment = Qt::AlignCenter;
    bool wrap = true;
    QSize size{900, 300};
};

void configure(QLabel& label, const LineSetup& setup) {
    label.setTextFormat(Qt::RichText);
    label.setWordWrap(setup.wrap);
    label.setAlignment(setup.alignment);
    label.setFont(setup.font);
    label.setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: rgba(16, 16, 16, 160); "
                                       "border: none; border-radius: 5px; }")
                            .arg(setup.color));
    label.setText(setup.text);
    label.resize(setup.size);
    label.ensurePolished();
}

QImage drawn(QLabel& label, const QTransform& canvas) {
    const QRectF mapped = canvas.mapRect(QRectF(QPointF(0, 0), QSizeF(label.size())));
    QImage image(mapped.size().toSize() + QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setTransform(canvas * QTransform::fromTranslate(2 - mapped.x(), 2 - mapped.y()));
    label.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

struct Difference {
    int largest = 0;     // of one channel of one pixel
    double mean = 0;     // over all channels of all pixels
    int inked = 0;       // pixels Qt drew as text or background
    int off = 0;         // pixels more than a few levels away
};

Difference compare(const QImage& a, const QImage& b) {
    Difference d;
    long long total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (q != qRgb(0, 0, 0)) ++d.inked;
            int pixel = 0;
            for (int c : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                pixel = std::max(pixel, c);
                total += c;
            }
            d.largest = std::max(d.largest, pixel);
            if (pixel > 8) ++d.off;
        }
    }
    d.mean = static_cast<double>(total) / (3.0 * a.width() * a.height());
    return d;
}

struct DrawCase {
    const char* name;
    LineSetup setup;
    QTransform canvas;
};

}  // namespace

TEST(SubtitleLineLabel, SizesAreThoseOfQLabel) {
    const std::vector<LineSetup> setups = {
        {rich(CHINESE), canvas_font(QStringLiteral("WenQuanYi Micro Hei"), 75), QStringLiteral("#FFFFFF")},
        {rich(QStringLiteral("Ben:\n") + LATIN), canvas_font(QStringLiteral("Liberation Sans"), 56),
         QStringLiteral("#FFE08A"), Qt::AlignLeft | Qt::AlignVCenter},
        {rich(LATIN, 80), canvas_font(QStringLiteral("WenQuanYi Micro Hei"), 30), QStringLiteral("#FFFFFF"),
         Qt::AlignRight | Qt::AlignVCenter},
        {rich(CHINESE), canvas_font(QStringLiteral("WenQuanYi Micro Hei"), 40), QStringLiteral("#FFFFFF"),
         Qt::AlignCenter, false},
    };
    for (std::size_t i = 0; i < setups.size(); ++i) {
        SubtitleLineLabel ours;
        QLabel qt;
        configure(ours, setups[i]);
        configure(qt, setups[i]);
        ours.setMargin(i == 2 ? 3 : 0);
        qt.setMargin(i == 2 ? 3 : 0);
        EXPECT_EQ(ours.sizeHint(), qt.sizeHint()) << "setup " << i;
        EXPECT_EQ(ours.minimumSizeHint(), qt.minimumSizeHint()) << "setup " << i;
        for (int width : {0, 1, 90, 333, 900, 1760, QWIDGETSIZE_MAX, -1}) {
            EXPECT_EQ(ours.heightForWidth(width), qt.heightForWidth(width)) << "setup " << i << ", width " << width;
        }
        // Asked again after a change of text and of font.
        const QString other = rich(QStringLiteral("短句。"));
        ours.setText(other);
        qt.setText(other);
        EXPECT_EQ(ours.heightForWidth(700), qt.heightForWidth(700)) << "setup " << i;
        ours.setFont(canvas_font(QStringLiteral("Liberation Sans"), 90));
        qt.setFont(canvas_font(QStringLiteral("Liberation Sans"), 90));
        EXPECT_EQ(ours.heightForWidth(700), qt.heightForWidth(700)) << "setup " << i;
        EXPECT_EQ(ours.sizeHint(), qt.sizeHint()) << "setup " << i;
    }
}

TEST(SubtitleLineLabel, DrawsWhatQLabelDraws) {
    QTransform scaled;
    scaled.scale(1.5, 1.5);
    QTransform shrunk;
    shrunk.scale(0.625, 0.5);
    QTransform turned;
    turned.rotate(90);
    const std::vector<DrawCase> cases = {
        {"chinese, white", {rich(CHINESE), chinese_canvas_font(75), "#FFFFFF"}, {}},
        {"latin, yellow, left",
         {rich(QStringLiteral("Ben:\n") + LATIN), canvas_font(QStringLiteral("Liberation Sans"), 56), "#FFE08A",
          Qt::AlignLeft | Qt::AlignVCenter},
         {}},
        {"chinese on a scaled canvas", {rich(CHINESE), chinese_canvas_font(75), "#9AD0FF"},
         scaled},
        {"latin on a shrunk canvas, right",
         {rich(LATIN), canvas_font(QStringLiteral("WenQuanYi Micro Hei"), 56), "#D4D4D4", Qt::AlignRight | Qt::AlignVCenter},
         shrunk},
        {"chinese, turned canvas", {rich(CHINESE, 100), chinese_canvas_font(70), "#FFFFFF"},
         turned},
        {"small latin, tight lines", {rich(LATIN, 80), canvas_font(QStringLiteral("Liberation Sans"), 30), "#FFFFFF"}, {}},
    };
    for (const DrawCase& c : cases) {
        SubtitleLineLabel ours;
        QLabel qt;
        configure(ours, c.setup);
        configure(qt, c.setup);
        const QImage expected = drawn(qt, c.canvas);
        const QImage actual = drawn(ours, c.canvas);
        EXPECT_TRUE(ours.last_paint_used_glyph_masks()) << c.name;
        ASSERT_EQ(actual.size(), expected.size()) << c.name;
        const Difference d = compare(actual, expected);
        EXPECT_GT(d.inked, 1000) << c.name;
        // Rounding of the blend moves a level here and there; sub-pixel
        // steps of 1/16 move an edge pixel by a few levels at most.
        EXPECT_LE(d.largest, 48) << c.name;
        EXPECT_LT(d.mean, 0.2) << c.name;
        EXPECT_LT(d.off, d.inked / 1000) << c.name;
        // Drawn again from the masks now cached: the same pixels.
        const qsizetype misses = GlyphMaskCache::shared().misses();
        EXPECT_EQ(drawn(ours, c.canvas), actual) << c.name;
        EXPECT_EQ(GlyphMaskCache::shared().misses(), misses) << c.name;
    }
}

// Sum of the red channel: white text on a dark box.
long long ink(const QImage& image) {
    long long total = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) total += qRed(image.pixel(x, y));
    return total;
}

// WenQuanYi Micro Hei has no bold face: asked for bold, Qt thickens its
// regular outlines below 64 pixels and draws them as they are above. Below,
// the line draws what QLabel draws, also where the device size passes 64;
// above, it keeps the bold, thickened as much as Qt thickens smaller text.
TEST(SubtitleLineLabel, BoldOfAFontWithoutABoldFaceAtEverySize) {
    const QString family = QStringLiteral("WenQuanYi Micro Hei");
    ASSERT_EQ(QFontInfo(canvas_font(family, 60)).family(), family);
    QTransform scaled;
    scaled.scale(1.5, 1.5);
    QTransform shrunk;
    shrunk.scale(0.75, 0.75);
    const auto weight_ratio = [&](QLabel& bold, QLabel& regular, const QTransform& canvas) {
        const QImage background = [&] {
            QLabel empty;
            configure(empty, {rich(QStringLiteral(" ")), bold.font(), QStringLiteral("#FFFFFF")});
            empty.resize(bold.size());
            return drawn(empty, canvas);
        }();
        const double base = static_cast<double>(ink(background));
        return (ink(drawn(bold, canvas)) - base) / (ink(drawn(regular, canvas)) - base);
    };
    // How much Qt's own thickening adds, measured on QLabel at 60 px.
    double qt_ratio = 0;
    {
        QLabel bold;
        QLabel regular;
        LineSetup setup{rich(CHINESE), canvas_font(family, 60), QStringLiteral("#FFFFFF")};
        configure(bold, setup);
        setup.font.setBold(false);
        configure(regular, setup);
        qt_ratio = weight_ratio(bold, regular, {});
        ASSERT_GT(qt_ratio, 1.1);  // a bold that shows
    }
    const struct {
        const char* name;
        int pixels;
        QTransform canvas;
        bool as_qlabel;  // below 64 px: pixels as QLabel's
    } cases[] = {
        {"60 px (Qt's glyph cache)", 60, {}, true},
        {"60 px on a scaled canvas (90 device px)", 60, scaled, true},
        {"80 px", 80, {}, false},
        {"80 px on a shrunk canvas (60 device px)", 80, shrunk, false},
        {"120 px", 120, {}, false},
    };
    for (const auto& c : cases) {
        const LineSetup setup{rich(CHINESE), canvas_font(family, c.pixels), QStringLiteral("#FFFFFF")};
        SubtitleLineLabel ours;
        QLabel qt;
        configure(ours, setup);
        configure(qt, setup);
        if (c.as_qlabel) {
            const QImage expected = drawn(qt, c.canvas);
            const QImage actual = drawn(ours, c.canvas);
            ASSERT_EQ(actual.size(), expected.size()) << c.name;
            const Difference d = compare(actual, expected);
            EXPECT_GT(d.inked, 1000) << c.name;
            EXPECT_LE(d.largest, 48) << c.name;
            EXPECT_LT(d.mean, 0.2) << c.name;
            EXPECT_LT(d.off, d.inked / 1000) << c.name;
            continue;
        }
        LineSetup thin = setup;
        thin.font.setBold(false);
        QLabel regular;
        configure(regular, thin);
        const double ratio = weight_ratio(ours, regular, c.canvas);
        EXPECT_GT(ratio, 1 + (qt_ratio - 1) * 0.75) << c.name;
        EXPECT_LT(ratio, 1 + (qt_ratio - 1) * 1.25) << c.name;
    }
}

TEST(SubtitleLineLabel, WhatItDoesNotHandleIsQLabelsDrawing) {
    const QFont font = canvas_font(QStringLiteral("Liberation Sans"), 70);
    const std::vector<QString> texts = {
        QStringLiteral("<u>underlined</u> words"),
        QStringLiteral("<span style=\"color:#ff0000\">red</span> words"),
        QStringLiteral("<a href=\"x\">link</a> words"),
        QStringLiteral("<ul><li>one</li><li>two</li></ul>"),
        QStringLiteral("<table><tr><td>cell</td></tr></table>"),
    };
    for (const QString& text : texts) {
        SubtitleLineLabel ours;
        QLabel qt;
        configure(ours, {text, font, "#FFFFFF"});
        configure(qt, {text, font, "#FFFFFF"});
        EXPECT_EQ(ours.heightForWidth(500), qt.heightForWidth(500)) << text.toStdString();
        EXPECT_EQ(ours.sizeHint(), qt.sizeHint()) << text.toStdString();
        EXPECT_EQ(drawn(ours, {}), drawn(qt, {})) << text.toStdString();
        EXPECT_FALSE(ours.last_paint_used_glyph_masks()) << text.toStdString();
    }
    // Plain text and no text at all.
    for (const auto& [format, text] : {std::pair{Qt::PlainText, QStringLiteral("plain <b>text</b>")},
                                       std::pair{Qt::RichText, QString()}}) {
        SubtitleLineLabel ours;
        QLabel qt;
        configure(ours, {text, font, "#FFFFFF"});
        configure(qt, {text, font, "#FFFFFF"});
        ours.setTextFormat(format);
        qt.setTextFormat(format);
        EXPECT_EQ(ours.heightForWidth(500), qt.heightForWidth(500));
        EXPECT_EQ(ours.sizeHint(), qt.sizeHint());
        EXPECT_EQ(ours.minimumSizeHint(), qt.minimumSizeHint());
        EXPECT_EQ(drawn(ours, {}), drawn(qt, {}));
        EXPECT_FALSE(ours.last_paint_used_glyph_masks());
    }
}

TEST(GlyphMaskCache, OneMaskPerGlyphTransformPositionAndColour) {
    GlyphMaskCache& cache = GlyphMaskCache::shared();
    const QRawFont font = QRawFont::fromFont(canvas_font(QStringLiteral("Liberation Sans"), 90));
    ASSERT_TRUE(font.isValid());
    const QList<quint32> glyphs = font.glyphIndexesForString(QStringLiteral("Ag "));
    ASSERT_EQ(glyphs.size(), 3);
    const QTransform plain;
    QTransform scaled;
    scaled.scale(2, 2);
    const QRgb white = qRgb(255, 255, 255);
    const qsizetype misses = cache.misses();
    const auto first = cache.mask(font, glyphs[0], plain, {0, 0}, white);
    ASSERT_FALSE(first.image.isNull());
    EXPECT_EQ(cache.mask(font, glyphs[0], plain, {0, 0}, white).image, first.image);
    EXPECT_EQ(cache.misses(), misses + 1);
    // Each of these is a mask of its own, drawn for what it stands for.
    const auto other_glyph = cache.mask(font, glyphs[1], plain, {0, 0}, white);
    const auto shifted = cache.mask(font, glyphs[0], plain, {GlyphMaskCache::SUBPIXEL_STEPS / 2, 0}, white);
    const qsizetype fills = cache.outline_fills();
    const auto yellow = cache.mask(font, glyphs[0], plain, {0, 0}, qRgb(255, 224, 138));
    EXPECT_EQ(cache.outline_fills(), fills);
    const auto doubled = cache.mask(font, glyphs[0], scaled, {0, 0}, white);
    EXPECT_EQ(cache.misses(), misses + 5);
    // A new colour tints an outline already filled; a new transform fills it.
    EXPECT_EQ(cache.outline_fills(), fills + 1);
    EXPECT_NE(other_glyph.image, first.image);
    EXPECT_NE(shifted.image, first.image);
    EXPECT_NE(yellow.image, first.image);
    EXPECT_EQ(yellow.image.size(), first.image.size());
    EXPECT_NEAR(doubled.image.width(), 2 * first.image.width(), 4);
    // A space has no ink.
    EXPECT_TRUE(cache.mask(font, glyphs[2], plain, {0, 0}, white).image.isNull());

    // The mask is the glyph's outline filled by Qt: compare with a fill of
    // the same path at the same place.
    const QPointF at(10 + 0.5, 100);
    QImage expected(200, 150, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::black);
    QImage actual = expected;
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path = font.pathForGlyph(glyphs[0]);
        path.setFillRule(Qt::WindingFill);
        painter.translate(at);
        painter.fillPath(path, Qt::white);
    }
    {
        QPainter painter(&actual);
        painter.drawImage(QPoint(10, 100) + shifted.offset, shifted.image);
    }
    const Difference d = compare(actual, expected);
    EXPECT_GT(d.inked, 1000);
    EXPECT_LE(d.largest, 2);
}
