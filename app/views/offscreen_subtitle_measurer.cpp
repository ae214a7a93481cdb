/*
 * Displays a cue in a real preview window and works out, from its labels and separator, the
 * rectangle the subtitle fills. configure() sizes and styles the window, measure_cue() puts a cue
 * into it, and both end in _flush_preview() so that layout has settled before
 * _capture_measurement() reads it. Call configure() before the first measure_cue(), and neither
 * after close(), because both use the window pointer unchecked. Block and safe area are both taken
 * from the content widget, so overflow() can compare them directly.
 */
#include "app/views/offscreen_subtitle_measurer.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

#include "app/core/subtitle_screen_config.h"
#include "app/models/script_contract.h"
#include "app/views/preview_subtitle_window.h"
#include "app/views/subtitle_content_widget.h"

namespace tarvo::views {

namespace {
std::array<int, 4> rect_fields(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QRect to_rect(const std::array<int, 4>& r) { return QRect(r[0], r[1], r[2], r[3]); }

// Where a block of `block` pixels starts on one axis of a span: at its
// start, flush with its end (Qt's last pixel, start + extent - 1), or
// centred (justify and no flag centre too).
int aligned_start(bool at_start, bool at_end, int start, int extent, int block) {
    if (at_start) return start;
    // A block of 30 in a span of 100 starting at 10 starts at 80 and covers 80 to 109. A block
    // longer than the span starts before it, while the centred case below is held at the span's
    // start and runs past its end.
    if (at_end) return start + extent - 1 - block + 1;
    return start + std::max(0, (extent - block) / 2);
}
}  // namespace

bool RenderedSubtitleMeasurement::overflow() const {
    // With nothing drawn, block_rect is all zeros and could lie outside the safe area, so an empty
    // cue must be sorted out before the comparison.
    if (visible_blocks <= 0) return false;
    // Touching the grown edge still fits: with a safe area starting at x 100, a block at x 96
    // passes and one at x 95 overflows.
    return !to_rect(safe_rect).adjusted(-4, -4, 4, 4).contains(to_rect(block_rect));
}

OffscreenSubtitleMeasurer::OffscreenSubtitleMeasurer(QWidget* parent) {
    _preview = new PreviewSubtitleWindow(parent);
    // Must be set before show(). The window still has to count as shown, because
    // _capture_measurement() skips widgets whose isVisible() is false.
    _preview->setAttribute(Qt::WA_DontShowOnScreen, true);
    _preview->show();
}

// The pointer is null after close() or once a parent has destroyed the window, and then nothing is
// left to delete.
OffscreenSubtitleMeasurer::~OffscreenSubtitleMeasurer() {
    // Without a parent nobody else would destroy the window.
    if (_preview && !_preview->parent()) delete _preview.data();
}

// The control character between the parts keeps the end of the scene key from running into the
// style text.
QString OffscreenSubtitleMeasurer::_make_style_signature(const core::SubtitleSceneSpec& scene_spec,
                                                         const StyleSettings& style_settings, bool hide_character_name) {
    // The canonical form sorts every mapping's keys, so equal mappings in
    // any member order give equal text.
    return scene_spec.key + QChar(0x1F) + QString::fromUtf8(models::canonical_json_bytes(style_settings)) + QChar(0x1F) +
           (hide_character_name ? QStringLiteral("1") : QStringLiteral("0"));
}

void OffscreenSubtitleMeasurer::configure(const core::SubtitleSceneSpec& scene_spec,
                                          const StyleSettings& style_settings, bool hide_character_name) {
    const QString signature = _make_style_signature(scene_spec, style_settings, hide_character_name);
    // Width and height are not compared, so one scene key must stand for one size.
    if (_configured_scene_key == scene_spec.key && _last_style_signature == signature) return;
    PreviewSubtitleWindow* preview = _preview.data();
    preview->setFixedSize(scene_spec.width, scene_spec.height);
    // Lets the resize take effect before the style is applied. Other pending events of the
    // application run here too, so slots may be called in the middle of configure().
    QApplication::processEvents();
    preview->ensurePolished();
    core::SubtitleWindowScreenConfig config(1);
    config.resolution_source = core::ResolutionSource::CUSTOM;
    config.custom_width = scene_spec.width;
    config.custom_height = scene_spec.height;
    preview->apply_screen_config(config, std::pair<double, double>(scene_spec.width, scene_spec.height));
    preview->set_character_name_visible(!hide_character_name);
    preview->apply_unified_style(style_settings);
    preview->update_font_sizes();
    _flush_preview();
    // Recorded last, so a configuration cut short by an exception is run again by the next call
    // instead of being skipped.
    _configured_scene_key = scene_spec.key;
    _last_style_signature = signature;
}

RenderedSubtitleMeasurement OffscreenSubtitleMeasurer::measure_cue(const models::CuePtr& cue,
                                                                   const core::SubtitleSceneSpec&) {
    PreviewSubtitleWindow* preview = _preview.data();
    preview->preview_cue = cue;
    preview->placeholder()->set_current_cue(cue);
    preview->display_cue(cue);
    // Visibility and geometry are read from the live widgets, which would otherwise still reflect
    // the previous cue.
    _flush_preview();
    return _capture_measurement();
}

void OffscreenSubtitleMeasurer::close() {
    if (!_preview) return;
    _preview->hide();
    // Deletion waits for the event loop, while the pointer is cleared at once so that the
    // destructor does not delete the window a second time.
    _preview->deleteLater();
    _preview = nullptr;
}

void OffscreenSubtitleMeasurer::_flush_preview() {
    PreviewSubtitleWindow* preview = _preview.data();
    preview->updateGeometry();
    preview->_content_widget->refresh_geometry();
    preview->force_render_update();
    // Delivers the layout requests posted by the calls above; without it the geometry read next
    // could be stale.
    QApplication::processEvents();
}

RenderedSubtitleMeasurement OffscreenSubtitleMeasurer::_capture_measurement() const {
    const PreviewSubtitleWindow* preview = _preview.data();
    QRect block;
    bool clipped = false;
    int counted = 0;
    for (QWidget* widget : {static_cast<QWidget*>(preview->primary_label), static_cast<QWidget*>(preview->separator),
                            static_cast<QWidget*>(preview->secondary_label)}) {
        if (!widget || !widget->isVisible()) continue;
        QRect rect;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A blank label can still occupy space in the layout, but must not enlarge the block
            // or be counted.
            if (label->text().trimmed().isEmpty()) continue;
            const auto [label_rect, label_clipped] = _measure_label_rect(label);
            clipped = clipped || label_clipped;
            rect = label_rect;
        } else {
            rect = _map_widget_rect(widget);
        }
        if (rect.isEmpty()) continue;
        // Rectangles 100,500,300,40 and 150,550,200,40 (x, y, width, height) unite to
        // 100,500,300,90, so gaps between the pieces belong to the block.
        block = block.isEmpty() ? rect : block.united(rect);
        ++counted;
    }
    RenderedSubtitleMeasurement m;
    m.block_rect = block.isEmpty() ? std::array<int, 4>{0, 0, 0, 0} : rect_fields(block);
    m.safe_rect = rect_fields(preview->_content_widget->safe_rect());
    m.clipped = clipped;
    m.visible_blocks = counted;
    return m;
}

QRect OffscreenSubtitleMeasurer::_map_widget_rect(QWidget* widget) const {
    const QRect own = widget->rect();
    return QRect(widget->mapTo(_preview->_content_widget, own.topLeft()), own.size());
}

// A label may be much larger than its text, so the text is laid out again in a document with the
// label's font and width, then placed by the label's alignment.
std::pair<QRect, bool> OffscreenSubtitleMeasurer::_measure_label_rect(QLabel* label) const {
    const QRect content_rect = label->contentsRect();
    if (content_rect.isEmpty()) return {QRect(), false};
    const int padding = _extract_uniform_padding(label);
    // Content 400 wide with padding 12 leaves 376 for text. The floor of 1 matters because a
    // negative text width would turn wrapping off in QTextDocument.
    const int available_text_width = std::max(1, content_rect.width() - 2 * padding);

    QTextDocument document;
    // The document's default margin would otherwise be added to the measured size.
    document.setDocumentMargin(0);
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    document.setTextWidth(static_cast<double>(available_text_width));
    const int text_width = std::max(
        1, static_cast<int>(std::ceil(std::min<double>(available_text_width, document.idealWidth()))));
    const int text_height = std::max(1, static_cast<int>(std::ceil(document.size().height())));
    const int block_width = text_width + 2 * padding;
    const int block_height = text_height + 2 * padding;

    const Qt::Alignment alignment = label->alignment();
    const int x = aligned_start(alignment & Qt::AlignLeft, alignment & Qt::AlignRight, content_rect.left(),
                                content_rect.width(), block_width);
    const int y = aligned_start(alignment & Qt::AlignTop, alignment & Qt::AlignBottom, content_rect.top(),
                                content_rect.height(), block_height);
    const QPoint top_left = label->mapTo(_preview->_content_widget, content_rect.topLeft());
    // x and y are in label coordinates, so only their offset within the content rectangle is added
    // to the mapped corner.
    const QRect rect(top_left.x() + (x - content_rect.left()), top_left.y() + (y - content_rect.top()), block_width,
                     block_height);
    // Text width was capped above, so text too long for one line shows up as extra height. In a
    // content height of 100, a block of 108 passes and 109 is clipped.
    const bool clipped = (block_width > content_rect.width() + CLIP_TOLERANCE) ||
                         (block_height > content_rect.height() + CLIP_TOLERANCE);
    return {rect, clipped};
}

int OffscreenSubtitleMeasurer::_extract_uniform_padding(const QLabel* label) {
    // Takes the first number of the first match: "padding: 4px 12px" gives 4, and "padding-left:
    // 6px" does not match. Only the label's own style sheet is read, not one set on a parent.
    static const QRegularExpression PADDING(QStringLiteral("padding\\s*:\\s*(\\d+)px"));
    const QRegularExpressionMatch match = PADDING.match(label->styleSheet());
    if (!match.hasMatch()) return 0;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    // Digits too large for an int make toInt() fail and count as no padding.
    return ok ? std::max(0, value) : 0;
}

}  // namespace tarvo::views
