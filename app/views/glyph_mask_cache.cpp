#include "app/views/glyph_mask_cache.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

namespace tarvo::views {

bool GlyphMaskCache::Key::operator==(const Key& other) const {
    return glyph == other.glyph && sx == other.sx && sy == other.sy && color == other.color && m11 == other.m11 &&
           m12 == other.m12 && m21 == other.m21 && m22 == other.m22 && font == other.font;
}

size_t qHash(const GlyphMaskCache::Key& key, size_t seed) {
    return qHashMulti(seed, key.font, key.glyph, key.sx, key.sy, key.color, key.m11, key.m12, key.m21, key.m22);
}

GlyphMaskCache::GlyphMaskCache() : _masks(MAX_BYTES) {}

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

GlyphMaskCache::Mask GlyphMaskCache::mask(const QRawFont& font, quint32 glyph, const QTransform& linear, QPoint subpixel,
                                          QRgb color) {
    Key key{font, glyph, linear.m11(), linear.m12(), linear.m21(), linear.m22(), subpixel.x(), subpixel.y(), color};
    if (const Mask* found = _masks.object(key)) return *found;

    ++_misses;
    // The outline as the raster engine fills it for large text: the glyph's
    // path, winding fill, antialiased, in device space.
    QPainterPath path = font.pathForGlyph(glyph);
    path.setFillRule(Qt::WindingFill);
    const QTransform place(linear.m11(), linear.m12(), linear.m21(), linear.m22(),
                           static_cast<qreal>(subpixel.x()) / SUBPIXEL_STEPS,
                           static_cast<qreal>(subpixel.y()) / SUBPIXEL_STEPS);
    Mask made;
    if (!path.isEmpty()) {
        const QRect box = place.map(path).boundingRect().toAlignedRect().adjusted(-1, -1, 1, 1);
        made.offset = box.topLeft();
        made.image = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
        made.image.fill(Qt::transparent);
        QPainter painter(&made.image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setTransform(place * QTransform::fromTranslate(-box.x(), -box.y()));
        painter.fillPath(path, QColor::fromRgba(color));
    }
    const qsizetype cost = made.image.sizeInBytes() + static_cast<qsizetype>(sizeof(Key) + sizeof(Mask));
    _masks.insert(key, new Mask(made), cost);
    return made;
}

}  // namespace tarvo::views
