#include "app/views/glyph_mask_cache.h"

#include <QCoreApplication>
#include <QPainter>
#include <QFont>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace tarvo::views {

bool GlyphMaskCache::Key::operator==(const Key& other) const {
    return glyph == other.glyph && sx == other.sx && sy == other.sy && color == other.color && m11 == other.m11 &&
           m12 == other.m12 && m21 == other.m21 && m22 == other.m22 && font == other.font;
}

size_t qHash(const GlyphMaskCache::Key& key, size_t seed) {
    return qHashMulti(seed, key.font, key.glyph, key.sx, key.sy, key.color, key.m11, key.m12, key.m21, key.m22);
}

GlyphMaskCache::GlyphMaskCache() : _masks(MAX_BYTES), _coverages(MAX_BYTES / 4) {}

GlyphMaskCache& GlyphMaskCache::shared() {
    static GlyphMaskCache cache;
    static const bool released_with_application = [] {
        // The keys hold font engines, which must go before the application.
        qAddPostRoutine([] { GlyphMaskCache::shared().clear(); });
        return true;
    }();
    Q_UNUSED(released_with_application);
    return cache;
}

namespace {

quint16 big_endian_16(const QByteArray& table, int offset) {
    if (table.size() < offset + 2) return 0;
    return static_cast<quint16>((static_cast<quint8>(table[offset]) << 8) | static_cast<quint8>(table[offset + 1]));
}

// Qt thickens the outlines of a font that has no bold face when bold is
// asked for, but only below 64 pixels; above that it draws the regular face,
// and a subtitle line would lose its bold at the sizes a stage needs. Those
// are the fonts, asked bold, whose outlines come unthickened.
}  // namespace

bool GlyphMaskCache::thickens(const QRawFont& font) {
    if (font.weight() < QFont::Bold || font.pixelSize() < 64) return false;
    const QByteArray os2 = font.fontTable("OS/2");
    const QByteArray head = font.fontTable("head");
    const QByteArray post = font.fontTable("post");
    if (os2.size() < 6 || head.size() < 46) return false;
    const bool bold_face = big_endian_16(os2, 4) >= 700 || (big_endian_16(head, 44) & 1);
    const bool fixed_pitch = post.size() >= 16 && (post[12] || post[13] || post[14] || post[15]);
    return !bold_face && !fixed_pitch;
}

GlyphMaskCache::Mask GlyphMaskCache::_coverage(const Key& key) {
    if (const Mask* found = _coverages.object(key)) return *found;
    ++_outline_fills;
    // The outline as the raster engine fills it for large text: the glyph's
    // path, winding fill, antialiased, in device space.
    QPainterPath path = key.font.pathForGlyph(key.glyph);
    path.setFillRule(Qt::WindingFill);
    // Thickened as Qt thickens smaller text (FreeType's emboldening): the
    // outline moves out by a 48th of the em on every side.
    QPainterPath thickening;
    if (!path.isEmpty() && thickens(key.font)) {
        QPainterPathStroker stroker;
        stroker.setWidth(key.font.pixelSize() / 24.0);
        stroker.setJoinStyle(Qt::MiterJoin);
        thickening = stroker.createStroke(path);
        thickening.setFillRule(Qt::WindingFill);
    }
    const QTransform place(key.m11, key.m12, key.m21, key.m22, static_cast<qreal>(key.sx) / SUBPIXEL_STEPS,
                           static_cast<qreal>(key.sy) / SUBPIXEL_STEPS);
    Mask made;
    if (!path.isEmpty()) {
        const QRect box = place.map(thickening.isEmpty() ? path : thickening)
                              .boundingRect()
                              .united(place.map(path).boundingRect())
                              .toAlignedRect()
                              .adjusted(-1, -1, 1, 1);
        made.offset = box.topLeft();
        made.image = QImage(box.size(), QImage::Format_Alpha8);
        made.image.fill(0);
        QPainter painter(&made.image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setTransform(place * QTransform::fromTranslate(-box.x(), -box.y()));
        painter.fillPath(path, Qt::white);
        // The stroke is opaque wherever the fill's edge lies, so the two
        // antialiased fills add up to the thickened outline's own coverage.
        if (!thickening.isEmpty()) painter.fillPath(thickening, Qt::white);
    }
    _coverages.insert(key, new Mask(made), made.image.sizeInBytes() + static_cast<qsizetype>(sizeof(Key) + sizeof(Mask)));
    return made;
}

GlyphMaskCache::Mask GlyphMaskCache::mask(const QRawFont& font, quint32 glyph, const QTransform& linear, QPoint subpixel,
                                          QRgb color) {
    Key key{font, glyph, linear.m11(), linear.m12(), linear.m21(), linear.m22(), subpixel.x(), subpixel.y(), color};
    if (const Mask* found = _masks.object(key)) return *found;

    ++_misses;
    // One outline fill serves every colour: a new colour only tints it.
    Key outline = key;
    outline.color = 0;
    const Mask coverage = _coverage(outline);
    Mask made;
    made.offset = coverage.offset;
    if (!coverage.image.isNull()) {
        made.image = QImage(coverage.image.size(), QImage::Format_ARGB32_Premultiplied);
        const QRgb ink = qPremultiply(color);
        for (int y = 0; y < made.image.height(); ++y) {
            const uchar* from = coverage.image.constScanLine(y);
            auto* to = reinterpret_cast<QRgb*>(made.image.scanLine(y));
            for (int x = 0; x < made.image.width(); ++x) {
                // The raster engine's product of a colour and a coverage.
                const uint a = from[x];
                uint rb = (ink & 0xff00ff) * a;
                rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
                uint ag = ((ink >> 8) & 0xff00ff) * a;
                ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
                to[x] = rb | ag;
            }
        }
    }
    _masks.insert(key, new Mask(made), made.image.sizeInBytes() + static_cast<qsizetype>(sizeof(Key) + sizeof(Mask)));
    return made;
}

}  // namespace tarvo::views
