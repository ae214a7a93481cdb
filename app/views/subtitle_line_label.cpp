/*
 * Lays a label's rich text out in a document of its own and paints large or thickened glyphs from
 * cached masks, leaving smaller ones to Qt. Size queries and painting both go through
 * _ensure_document, which refills the document when text, font or alignment changed and decides
 * whether the content can be handled here; if not, QLabel does the work. Computed sizes are kept
 * per asked width until content or geometry changes. Size queries and painting share one document,
 * so painting must set its own width again before it reads lines.
 */
#include "app/views/subtitle_line_label.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPaintEngine>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <cmath>

#include "app/views/glyph_mask_cache.h"

namespace tarvo::views {

namespace {

// What QLabel's document would draw beyond plain glyphs in one colour.
bool plain_glyphs_only(const QTextDocument& document) {
    // Tables are frames too, so any child of the root frame rules them out together with nested
    // frames.
    const QTextFrame* root = document.rootFrame();
    if (!root->childFrames().isEmpty()) return false;
    const QTextFrameFormat frame = root->frameFormat();
    if (frame.hasProperty(QTextFormat::BackgroundBrush) || frame.border() > 0) return false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.textList()) return false;
        // A horizontal rule is stored as a property of its block, not as a fragment, so it must be
        // looked for here.
        const QTextBlockFormat format = block.blockFormat();
        if (format.hasProperty(QTextFormat::BackgroundBrush) ||
            format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            return false;
        // One coloured or underlined fragment turns the whole document away, because painting uses
        // a single ink for all glyphs and draws no decoration.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat chars = it.fragment().charFormat();
            if (chars.isImageFormat() || chars.isAnchor() || chars.hasProperty(QTextFormat::ForegroundBrush) ||
                chars.hasProperty(QTextFormat::BackgroundBrush) || chars.hasProperty(QTextFormat::TextOutline) ||
                chars.fontUnderline() || chars.fontOverline() || chars.fontStrikeOut())
                return false;
        }
    }
    return true;
}

// Qt's raster engine caches glyphs up to this many device pixels and fills
// the outlines of larger ones.
constexpr qreal QT_CACHED_GLYPH_LIMIT = 64;

// The tolerance absorbs rounding left by inverting a matrix: 2.0000001 counts as whole, 2.5 does
// not.
bool whole(qreal value) { return std::abs(value - std::round(value)) < 1e-6; }

// A device coordinate split into a whole pixel and sub-pixel steps.
std::pair<int, int> split(qreal value) {
    // Rounding down, not toward zero, keeps the fraction non-negative: -0.25 becomes pixel -1 with
    // fraction 0.75.
    qreal pixel = std::floor(value);
    int steps = static_cast<int>(std::lround((value - pixel) * GlyphMaskCache::SUBPIXEL_STEPS));
    // Rounding can reach a full pixel, which has no step of its own: with four steps, 2.9 would
    // give step 4 and so becomes pixel 3, step 0.
    if (steps == GlyphMaskCache::SUBPIXEL_STEPS) {
        pixel += 1;
        steps = 0;
    }
    return {static_cast<int>(pixel), steps};
}

}  // namespace

SubtitleLineLabel::SubtitleLineLabel(QWidget* parent) : QLabel(parent) {
    _document.setUndoRedoEnabled(false);
    // QLabel lays its text out without a document margin.
    _document.setDocumentMargin(0);
}

// Resolves the alignment against the text direction, so callers can test for plain left or right;
// the wrap bit travels along in the same value.
int SubtitleLineLabel::_visual_alignment() const {
    const int align = alignment() | (wordWrap() ? Qt::TextWordWrap : 0);
    return QStyle::visualAlignment(_document.defaultTextOption().textDirection(), QFlag(align));
}

// Must return true before _document is used; false sends the caller to QLabel.
bool SubtitleLineLabel::_ensure_document() const {
    const QString current = text();
    // Empty, plain and shortcut text take QLabel's other roads.
    if (current.isEmpty() || buddy()) return false;
    const Qt::TextFormat format = textFormat();
    if (format != Qt::RichText && !(format == Qt::AutoText && Qt::mightBeRichText(current))) return false;

    Content wanted{current, font(), static_cast<int>(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0)};
    // A refusal is remembered as well, so unsuitable text is not parsed again at every query.
    if (_has_content && wanted == _content) return _handled;
    _sizes.clear();
    _content = std::move(wanted);
    _has_content = true;

    // A null page size keeps the document from laying the new text out at a
    // width nobody asked for; the first width asked lays it out.
    _document.setPageSize(QSizeF(0, 0));
    _laid_out_width.reset();
    QTextOption option = _document.defaultTextOption();
    option.setAlignment(QFlag(_content.alignment));
    option.setWrapMode((_content.alignment & Qt::TextWordWrap) ? QTextOption::WordWrap : QTextOption::ManualWrap);
    // The font and the text option are set only when they differ, as each setter makes the
    // document lay itself out again.
    if (_document.defaultFont() != _content.font) _document.setDefaultFont(_content.font);
    const QTextOption before = _document.defaultTextOption();
    if (before.alignment() != option.alignment() || before.wrapMode() != option.wrapMode())
        _document.setDefaultTextOption(option);
    _document.setHtml(_content.text);
    // Comes after setHtml because loading HTML can change the root frame's format.
    QTextFrameFormat frame = _document.rootFrame()->frameFormat();
    const QTextFrameFormat read = frame;
    frame.setMargin(0);
    if (frame != read) _document.rootFrame()->setFrameFormat(frame);
    // Images, lists, tables and decorations stay with QLabel, sizes included.
    _handled = plain_glyphs_only(_document);
    return _handled;
}

// Clearing the flag before QLabel reacts makes any size query from there on rebuild the document,
// although text and font still compare equal.
void SubtitleLineLabel::changeEvent(QEvent* event) {
    // Installed fonts changed: the same QFont may stand for other glyphs.
    if (event->type() == QEvent::ApplicationFontChange) _has_content = false;
    QLabel::changeEvent(event);
}

// Every width change goes through here or is recorded by hand after adjustSize, otherwise the
// early return would trust a stale width. -1 means no limit.
void SubtitleLineLabel::_set_text_width(qreal width) const {
    if (_laid_out_width && *_laid_out_width == width) return;
    _document.setTextWidth(width);
    _laid_out_width = width;
}

// A negative indent with a frame is derived from the letter x: an advance of 10 and a margin of 2
// give 6. _document_rect uses half the advance less one margin, here 3. Without a frame it stays
// negative and adds nothing.
int SubtitleLineLabel::_indent_for_size() const {
    int m = indent();
    if (m < 0 && frameWidth()) m = fontMetrics().horizontalAdvance(QLatin1Char('x')) - margin() * 2;
    return m;
}

QSize SubtitleLineLabel::_size_for_width(int w) const {
    // These values affect the result but are not part of the content key, so a change in them has
    // to empty the cache here.
    const Geometry geometry{contentsMargins(), minimumSize(), margin(), indent(), frameWidth()};
    if (!(geometry == _answered_for)) {
        _sizes.clear();
        _answered_for = geometry;
    }
    if (const auto found = _sizes.find(w); found != _sizes.end()) return found->second;
    // The answer is stored under the width asked for, not the raised one, so the same question
    // finds it next time.
    const int asked = w;

    // This also catches -1: with a minimum width of 100, the unconstrained query is laid out as
    // 100.
    if (minimumWidth() > 0) w = std::max(w, minimumWidth());
    const QMargins cm = geometry.contents_margins;
    const QSize contents_margin(cm.left() + cm.right(), cm.top() + cm.bottom());
    int hextra = 2 * margin();
    int vextra = hextra;
    const int align = _visual_alignment();
    const int m = _indent_for_size();
    // The indent counts only on an axis aligned to an edge; centred text gets none.
    if (m > 0) {
        if ((align & Qt::AlignLeft) || (align & Qt::AlignRight)) hextra += m;
        if ((align & Qt::AlignTop) || (align & Qt::AlignBottom)) vextra += m;
    }
    if (align & Qt::TextWordWrap) {
        if (w >= 0) {
            // For example, width 200 with margin 4 and contents margins of 10 on both sides leaves
            // 200 - 8 - 20 = 172 for the text.
            _set_text_width(std::max(w - hextra - contents_margin.width(), 0));
        } else {
            // adjustSize picks a width itself, so it is read back to keep the record true.
            _document.adjustSize();
            _laid_out_width = _document.textWidth();
        }
    } else {
        _set_text_width(-1);
    }
    const QSizeF laid_out = _document.size();
    // Rounded up so that a fractional last pixel still fits: 31.2 becomes 32.
    const QSize text_size(static_cast<int>(std::ceil(laid_out.width())), static_cast<int>(std::ceil(laid_out.height())));
    const QSize result = (QSize(text_size.width() + hextra, text_size.height() + vextra) + contents_margin)
                             .expandedTo(minimumSize());
    _sizes.emplace(asked, result);
    return result;
}

int SubtitleLineLabel::heightForWidth(int width) const {
    if (!_ensure_document()) return QLabel::heightForWidth(width);
    return _size_for_width(width).height();
}

// Width 0 breaks at every chance and yields the narrowest width, while the largest widget width
// yields the height with the fewest breaks. Polishing comes first because a style sheet may change
// the font that the content key holds.
QSize SubtitleLineLabel::minimumSizeHint() const {
    ensurePolished();
    if (!_ensure_document()) return QLabel::minimumSizeHint();
    const QSize hint = _size_for_width(-1);
    QSize minimum(_size_for_width(0).width(), _size_for_width(QWIDGETSIZE_MAX).height());
    if (hint.height() < minimum.height()) minimum.rheight() = hint.height();
    return minimum;
}

QSize SubtitleLineLabel::sizeHint() const {
    ensurePolished();
    if (!_ensure_document()) return QLabel::sizeHint();
    return _size_for_width(-1);
}

QRect SubtitleLineLabel::_document_rect() const {
    QRect cr = contentsRect();
    cr.adjust(margin(), margin(), -margin(), -margin());
    const int align = _visual_alignment();
    int m = indent();
    if (m < 0 && frameWidth()) m = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    if (m > 0) {
        if (align & Qt::AlignLeft) cr.setLeft(cr.left() + m);
        if (align & Qt::AlignRight) cr.setRight(cr.right() - m);
        if (align & Qt::AlignTop) cr.setTop(cr.top() + m);
        if (align & Qt::AlignBottom) cr.setBottom(cr.bottom() - m);
    }
    return cr;
}

void SubtitleLineLabel::paintEvent(QPaintEvent* event) {
    // Stays false on both fallback paths and turns true only at the end.
    _last_paint_from_masks = false;
    // Selections and a cursor are QLabel's to draw.
    const bool selectable =
        textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable);
    if (!isEnabled() || selectable || !_ensure_document()) {
        QLabel::paintEvent(event);
        return;
    }
    const QPalette::ColorGroup group = isActiveWindow() ? QPalette::Active : QPalette::Inactive;
    const QBrush ink = palette().brush(group, foregroundRole());
    QPainter painter(this);
    bool fits = ink.style() == Qt::SolidPattern && !(font().styleStrategy() & QFont::NoAntialias) &&
                painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster &&
                painter.deviceTransform().type() < QTransform::TxProject &&
                painter.testRenderHint(QPainter::TextAntialiasing);
    // Masks are blitted in device pixels, through a world transform that
    // undoes whatever lies between the painter's world and the device.
    QTransform to_device;
    if (fits) {
        // With the world transform reset, the device transform is just what lies beneath it; its
        // inverse should cancel that out. Anything left but a whole-pixel shift would resample the
        // masks, and a matrix without an inverse clears fits as well.
        painter.save();
        painter.setWorldTransform(QTransform());
        to_device = painter.deviceTransform().inverted(&fits);
        painter.setWorldTransform(to_device);
        const QTransform check = painter.deviceTransform();
        fits = fits && check.type() <= QTransform::TxTranslate && whole(check.dx()) && whole(check.dy());
        painter.restore();
    }
    if (!fits) {
        // This painter has to end before QLabel opens its own on the same widget.
        painter.end();
        QLabel::paintEvent(event);
        return;
    }

    // From here on what QLabel::paintEvent does for rich text.
    drawFrame(&painter);
    const QRect document_rect = _document_rect();
    _set_text_width(document_rect.width());
    const qreal text_height = _document.size().height();
    qreal yo = 0;
    if (alignment() & Qt::AlignVCenter) {
        // Text taller than the rectangle starts at its top: height 100 with text 60 gives 20, with
        // text 140 gives 0.
        yo = std::max((document_rect.height() - text_height) / 2, qreal(0));
    } else if (alignment() & Qt::AlignBottom) {
        yo = std::max(document_rect.height() - text_height, qreal(0));
    }
    const QRectF lr =
        QRectF(document_rect.x(), yo + document_rect.y(), document_rect.width(), document_rect.height()).toAlignedRect();
    painter.save();
    painter.translate(lr.topLeft());
    painter.setClipRect(lr.translated(-lr.x(), -lr.y()));
    painter.setPen(ink.color());
    const QTransform world = painter.worldTransform();
    const QTransform device = painter.deviceTransform();
    // The shift is left out so that a glyph's mask does not depend on its place; only the
    // sub-pixel steps carry position into the request.
    const QTransform linear(device.m11(), device.m12(), device.m21(), device.m22(), 0, 0);
    // The root of the area factor gives a mean scale, also under rotation: doubling both axes has
    // determinant 4 and scale 2, so a 40 pixel font counts as 80 and takes masks.
    const qreal scale = std::sqrt(std::abs(linear.determinant()));
    const QRgb color = ink.color().rgba();
    GlyphMaskCache& cache = GlyphMaskCache::shared();
    for (QTextBlock block = _document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout) continue;
        const QPointF origin = layout->position();
        // A block's layout does not hold its text: ask line by line.
        for (int line = 0; line < layout->lineCount(); ++line) {
            for (const QGlyphRun& run : layout->lineAt(line).glyphRuns()) {
                const QRawFont raw = run.rawFont();
                if (raw.pixelSize() * scale <= QT_CACHED_GLYPH_LIMIT && !GlyphMaskCache::thickens(raw)) {
                    // Small enough for Qt's own glyph cache: Qt draws it.
                    painter.setWorldTransform(world);
                    painter.drawGlyphRun(origin, run);
                    continue;
                }
                painter.setWorldTransform(to_device);
                const QList<quint32> glyphs = run.glyphIndexes();
                const QList<QPointF> positions = run.positions();
                for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                    // Mapped with the full device transform, shift included, since the image is
                    // drawn in device pixels.
                    const QPointF at = device.map(origin + positions[i]);
                    const auto [x, sx] = split(at.x());
                    const auto [y, sy] = split(at.y());
                    const GlyphMaskCache::Mask mask = cache.mask(raw, glyphs[i], linear, QPoint(sx, sy), color);
                    if (!mask.image.isNull()) painter.drawImage(QPoint(x, y) + mask.offset, mask.image);
                }
            }
        }
    }
    painter.restore();
    _last_paint_from_masks = true;
}

}  // namespace tarvo::views
