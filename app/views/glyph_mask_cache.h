#pragma once
// Glyphs of large text, rendered once and blitted afterwards. Qt's raster
// engine keeps a glyph cache only for small text; above that it fills every
// glyph outline again on every paint. These masks are the same outlines
// filled by the same rasteriser, once per font, glyph, device transform,
// sub-pixel position and colour; a font asked bold that has no bold face is
// thickened at every size (Qt itself stops at 64 pixels).
#include <QCache>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRawFont>
#include <QRgb>
#include <QTransform>

namespace tarvo::views {

class GlyphMaskCache {
public:
    // Sub-pixel positions per device pixel on each axis.
    static constexpr int SUBPIXEL_STEPS = 16;
    // Bytes of masks kept; the least recently used go first.
    static constexpr qsizetype MAX_BYTES = 160 * 1024 * 1024;

    struct Mask {
        QImage image;   // premultiplied colour (or coverage), empty for a glyph with no ink
        QPoint offset;  // of the image's top left from the glyph's whole-pixel origin
    };

    static GlyphMaskCache& shared();

    // A font asked bold without a bold face, at a size where Qt draws its
    // outlines unthickened (64 pixels and more); its masks are thickened.
    static bool thickens(const QRawFont& font);

    // `linear` is the device transform without its translation; `subpixel`
    // counts SUBPIXEL_STEPS on each axis.
    Mask mask(const QRawFont& font, quint32 glyph, const QTransform& linear, QPoint subpixel, QRgb color);

    qsizetype byte_count() const { return _masks.totalCost(); }
    qsizetype size() const { return _masks.size(); }
    // Masks made, and glyph outlines filled to make them.
    qsizetype misses() const { return _misses; }
    qsizetype outline_fills() const { return _outline_fills; }
    void clear() {
        _masks.clear();
        _coverages.clear();
    }

    struct Key {
        QRawFont font;  // held: keeps the font engine, and so its identity, alive
        quint32 glyph = 0;
        qreal m11 = 1, m12 = 0, m21 = 0, m22 = 1;
        int sx = 0, sy = 0;
        QRgb color = 0;
        bool operator==(const Key& other) const;
    };

private:
    GlyphMaskCache();
    // Coverage of one outline (colour 0 in the key), shared by its colours.
    Mask _coverage(const Key& key);
    QCache<Key, Mask> _masks;
    QCache<Key, Mask> _coverages;
    qsizetype _misses = 0;
    qsizetype _outline_fills = 0;
};

size_t qHash(const GlyphMaskCache::Key& key, size_t seed = 0);

}  // namespace tarvo::views
