// The two-option pill switch at the top of the pre-show media dialog.
#include <QEasingCurve>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

#include "app/i18n/i18n.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/theme.h"

namespace tarvo::ui {

namespace {
constexpr int SLIDE_MS = 200;
constexpr int TEXT_ROOM = 28;  // around the wider text in one half
constexpr int HEIGHT_ROOM = 16;
}  // namespace

PillToggle::PillToggle(const std::optional<i18n::TextValue>& left_text,
                       const std::optional<i18n::TextValue>& right_text, QWidget* parent)
    : QWidget(parent),
      _left_text(left_text ? *left_text : i18n::TextValue(i18n::tr("图片轮播"))),
      _right_text(right_text ? *right_text : i18n::TextValue(i18n::tr("视频播放"))) {
    // The animation reaches the indicator through the property's name, so a renamed property would
    // stop the slide without a build error. The animation is a child of the switch and is deleted
    // with it.
    _anim = new QPropertyAnimation(this, "indicatorPos", this);
    _anim->setDuration(SLIDE_MS);
    _anim->setEasingCurve(QEasingCurve::InOutCubic);
    _font = QFont();
    _font.setPixelSize(13);
    _font.setWeight(QFont::DemiBold);
    // Must follow the font setup, because the labels are measured with _font. Its demi-bold weight
    // is that of the active label, so either half has room for its text once it becomes active.
    _refresh_language_labels();
    if (i18n::LanguageEvents* language = i18n::events())
        connect(language, &i18n::LanguageEvents::changed, this, [this](const QString& code) {
            _refresh_language_labels(code);
        });
}

// Both halves take the width of the wider text, so the indicator keeps its size as it slides. With
// texts of 40 and 52 pixels, _half_w is 52 + 28 = 80 and the switch is 160 plus twice PADDING
// wide.
void PillToggle::_refresh_language_labels(const QString&) {
    const QFontMetrics metrics(_font);
    const int text_width =
        std::max(metrics.horizontalAdvance(i18n::rendered(_left_text)), metrics.horizontalAdvance(i18n::rendered(_right_text)));
    _half_w = text_width + TEXT_ROOM;
    setFixedSize(_half_w * 2 + PADDING * 2, metrics.height() + HEIGHT_ROOM);
    update();
}

// Sets the state from code. toggled is not emitted, so a caller must update whatever depends on
// the mode itself.
void PillToggle::setChecked(bool checked) {
    if (checked == _checked) return;
    _checked = checked;
    _indicator_x = checked ? 1.0 : 0.0;
    update();
}

// Painting and mouse handling read _enabled, not QWidget's flag. Call this through a PillToggle
// pointer: QWidget::setEnabled is not virtual and would leave _enabled as it was.
void PillToggle::setEnabled(bool enabled) {
    _enabled = enabled;
    QWidget::setEnabled(enabled);
    update();
}

void PillToggle::_set_indicator_pos(double value) {
    _indicator_x = value;
    update();
}

void PillToggle::mousePressEvent(QMouseEvent* event) {
    if (!_enabled) return;
    const bool click_right = event->position().x() > width() / 2.0;  // any button counts
    // A click picks a side and does not flip the switch, so pressing the half that is already
    // active does nothing.
    if (click_right == _checked) return;
    _checked = click_right;
    _anim->stop();
    // Starts from where the indicator is drawn now. A click in the middle of a slide, say at 0.4,
    // turns back from 0.4 without a jump.
    _anim->setStartValue(_indicator_x);
    _anim->setEndValue(click_right ? 1.0 : 0.0);
    _anim->start();
    // Sent at once, while the indicator is still sliding.
    emit toggled(_checked);
}

void PillToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double pad = PADDING;
    const double r = RADIUS;
    const Palette& pal = tarvo::ui::palette();
    const auto token = [&pal](const char* name) { return QColor(pal.value(QString::fromLatin1(name))); };

    painter.setPen(Qt::NoPen);
    painter.setBrush(token(_enabled ? "inset" : "surface_alt"));
    // The outer radius is larger by the padding, which keeps the corners concentric with those of
    // the indicator.
    painter.drawRoundedRect(QRectF(0, 0, w, h), r + pad, r + pad);

    const double ind_w = _half_w;
    const double ind_h = h - 2 * pad;
    const double x = pad + _indicator_x * _half_w;
    painter.setBrush(token("surface"));
    painter.setPen(QPen(token("border"), 1));
    painter.drawRoundedRect(QRectF(x + 0.5, pad + 0.5, ind_w - 1, ind_h - 1), r, r);

    const QRectF left_box(pad, 0, _half_w, h);
    const QRectF right_box(pad + _half_w, 0, _half_w, h);
    const QColor active = token(_enabled ? "accent_text" : "text_disabled");
    const QColor inactive = token(_enabled ? "text_secondary" : "text_disabled");
    const QFont active_font = _font;
    QFont inactive_font = _font;
    inactive_font.setWeight(QFont::Normal);
    // The bold label changes sides when the indicator crosses the middle; exactly 0.5 counts as
    // right.
    const bool left_active = _indicator_x < 0.5;

    painter.setFont(left_active ? active_font : inactive_font);
    painter.setPen(left_active ? active : inactive);
    painter.drawText(left_box, Qt::AlignCenter, i18n::rendered(_left_text));
    painter.setFont(left_active ? inactive_font : active_font);
    painter.setPen(left_active ? inactive : active);
    painter.drawText(right_box, Qt::AlignCenter, i18n::rendered(_right_text));
    painter.end();
}

}  // namespace tarvo::ui
