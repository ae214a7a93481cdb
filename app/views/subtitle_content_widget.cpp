#include "app/views/subtitle_content_widget.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <cmath>

#include "app/views/subtitle_line_label.h"

namespace tarvo::views {

namespace {
int truncated(double value) { return static_cast<int>(std::trunc(value)); }
}  // namespace

SubtitleContentWidget::SubtitleContentWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SubtitleContentWidget"));
    setStyleSheet(QStringLiteral("background-color: black;"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);

    safe_area = new QWidget(this);
    safe_area->setObjectName(QStringLiteral("SubtitleSafeArea"));
    safe_area->setStyleSheet(QStringLiteral("background: transparent;"));
    safe_area->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    subtitle_block = new QWidget(safe_area);
    subtitle_block->setObjectName(QStringLiteral("SubtitleBlock"));
    subtitle_block->setStyleSheet(QStringLiteral("background: transparent;"));
    subtitle_block->setAttribute(Qt::WA_TransparentForMouseEvents, true);

    layout = new QVBoxLayout(subtitle_block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    primary_label = _make_label();
    layout->addWidget(primary_label);
    separator = new QFrame();
    separator->setFrameShape(QFrame::HLine);
    separator->setStyleSheet(QStringLiteral("QFrame { color: white; background-color: white; max-height: 2px; }"));
    layout->addWidget(separator);
    separator->hide();
    secondary_label = _make_label();
    layout->addWidget(secondary_label);
    secondary_label->hide();
    primary_label->installEventFilter(this);
    secondary_label->installEventFilter(this);

    _relayout_subtitle_block();
}

QLabel* SubtitleContentWidget::_make_label() {
    auto* label = new SubtitleLineLabel();
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

void SubtitleContentWidget::set_language_spacing(double spacing) {
    layout->setSpacing(std::max(0, truncated(spacing)));
    refresh_geometry();
}

std::pair<int, int> SubtitleContentWidget::set_safe_margins(double horizontal, double vertical) {
    _requested_horizontal_margin = std::max(0, truncated(horizontal));
    _requested_vertical_margin = std::max(0, truncated(vertical));
    _relayout_subtitle_block();
    return get_effective_safe_margins();
}

void SubtitleContentWidget::set_position_offset(double x, double y) {
    _position_offset_x = truncated(x);
    _position_offset_y = truncated(y);
    _relayout_subtitle_block();
}

QRect SubtitleContentWidget::safe_rect() const {
    return QRect(_effective_horizontal_margin, _effective_vertical_margin,
                 std::max(1, width() - 2 * _effective_horizontal_margin),
                 std::max(1, height() - 2 * _effective_vertical_margin));
}

void SubtitleContentWidget::refresh_geometry() {
    // Qt invalidates the block's layout itself when a line's text, font,
    // style or visibility changes; invalidating it here as well would lay
    // unchanged text out again and repaint a window that shows the same.
    _relayout_subtitle_block();
}

void SubtitleContentWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _relayout_subtitle_block();
}

std::pair<int, int> SubtitleContentWidget::_minimum_content_extent() const {
    const int primary_height = std::max(1, QFontMetrics(primary_label->font()).lineSpacing());
    int minimum_width = std::max(32, 2 * primary_height);
    int minimum_height = primary_height;
    if (!secondary_label->isHidden()) {
        const int secondary_height = std::max(1, QFontMetrics(secondary_label->font()).lineSpacing());
        const int separator_height = separator->isHidden() ? 0 : 2;
        const int gaps = separator_height != 0 ? 2 : 1;
        minimum_height += secondary_height + separator_height + std::max(0, layout->spacing()) * gaps;
        minimum_width = std::max(minimum_width, 2 * secondary_height);
    }
    return {std::min(width(), minimum_width), std::min(height(), minimum_height)};
}

void SubtitleContentWidget::_relayout_subtitle_block() {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) return;
    const auto [minimum_width, minimum_height] = _minimum_content_extent();
    const int largest_h = std::max(0, (w - std::max(1, minimum_width)) / 2);
    const int largest_v = std::max(0, (h - std::max(1, minimum_height)) / 2);
    _effective_horizontal_margin = std::min(_requested_horizontal_margin, largest_h);
    _effective_vertical_margin = std::min(_requested_vertical_margin, largest_v);
    const QRect safe = safe_rect();
    safe_area->setGeometry(safe);

    const int block_width = safe.width();
    // The height the lines need at this width, asked of the layout without
    // stretching the block first: every resize of a line makes it lay its
    // text out again.
    int preferred = layout->totalHeightForWidth(block_width);
    if (preferred < 0) preferred = layout->totalSizeHint().height();
    const int block_height = std::min(safe.height(), std::max(1, std::max(minimum_height, preferred)));

    const int resting_y = (safe.height() - block_height) / 2;
    int x = _position_offset_x;
    int y = resting_y + _position_offset_y;
    x = std::max(1 - block_width, std::min(safe.width() - 1, x));
    y = std::max(1 - block_height, std::min(safe.height() - 1, y));
    subtitle_block->setGeometry(x, y, block_width, block_height);
    // A layout that runs (here or on the resize above) drops its
    // height-for-width answers; ask again now, so that a later call with
    // nothing changed finds them and does not make the lines lay their text
    // out, and repaint, once more.
    layout->activate();
    layout->totalHeightForWidth(block_width);
    _lay_out_resized_lines();
}

bool SubtitleContentWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == primary_label) _primary_resized = true;
        if (watched == secondary_label) _secondary_resized = true;
    }
    return QWidget::eventFilter(watched, event);
}

void SubtitleContentWidget::_lay_out_resized_lines() {
    // A resized label lays its text out again on its next paint and asks
    // for another paint from inside it, so every changed line would be
    // painted twice. Asking for its height at its own width lays the text
    // out now, before the paint.
    const auto lay_out = [](QLabel* label, bool& resized) {
        if (!resized || label->isHidden()) return;
        resized = false;
        label->heightForWidth(label->width());
    };
    lay_out(primary_label, _primary_resized);
    lay_out(secondary_label, _secondary_resized);
}

}  // namespace tarvo::views
