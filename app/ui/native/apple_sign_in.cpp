/*
 * Draws and sizes a sign-in button whose logo and title scale with its height. The size hint and
 * the painting share logo_width and title_font, so the width that is asked for matches what gets
 * drawn. Painting goes through an off-screen pixmap, and the theme's surface colour only decides
 * whether an outline is added. A theme change needs just a repaint, while a font change also makes
 * the layout ask for the size again.
 */
#include "app/ui/native/apple_sign_in.h"

#include <QCoreApplication>
#include <QDir>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>
#include <cmath>

#include "app/ui/theme.h"
#include "app/utils/rounding.h"
#include "app/views/fluent_dialog_base.h"

Q_LOGGING_CATEGORY(lcAppleSignIn, "app.ui.native.apple_sign_in")

namespace tarvo::ui::native {

namespace {
int half_even(double value) { return static_cast<int>(utils::round_half_even(value)); }

QPainterPath rounded_path(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}
}  // namespace

QString logo_path() {
    // Resolved on the first call and kept for the rest of the process. The fallback beside the
    // executable is returned without checking that it exists; the constructor's isValid test
    // reports a file that can't be loaded.
    static const QString path = [] {
        const QString relative = QStringLiteral("sign_in_with_apple/siwa_left_aligned_black_medium.svg");
        const QString found = views::application_asset(relative);
        if (!found.isEmpty()) return found;
        return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("app/assets/") + relative);
    }();
    return path;
}

QString style_for(const Palette& palette) {
    const QColor surface(palette.value(QStringLiteral("surface")));
    // Lightness below one half counts as dark: #202020 is about 0.13 and gets no outline, while
    // #FFFFFF is 1.0 and gets one, since a white body would vanish on it.
    return QString::fromLatin1(surface.lightnessF() < 0.5 ? WHITE : WHITE_OUTLINE);
}

AppleSignInButton::AppleSignInButton(const QString& text, QWidget* parent, std::optional<int> height)
    : QAbstractButton(parent), _fixed_height(height) {
    _logo = new QSvgRenderer(logo_path(), this);
    // A logo that fails to load is only logged. Its view box is then empty, logo_width returns 0
    // and the title is centred alone.
    if (!_logo->isValid()) qCWarning(lcAppleSignIn, "Sign in with Apple logo missing: %s", qPrintable(logo_path()));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this] { _on_theme_changed(); });
}

QString AppleSignInButton::appearance() const { return style_for(ui::palette()); }

int AppleSignInButton::button_height() const {
    // A fixed height is only raised to the minimum: 20 becomes 30, but 32 stays 32 although the
    // default is 34. Without one, a 16 px font line gives 34 and a 24 px line gives 38.
    if (_fixed_height) return std::max(MIN_HEIGHT, *_fixed_height);
    return std::max({MIN_HEIGHT, DEFAULT_HEIGHT, QFontMetrics(font()).height() + BUTTON_CHROME});
}

QFont AppleSignInButton::title_font(std::optional<int> height) const {
    QFont f = font();
    // Zero counts as not given, so the pixel size is never computed from it. A height of 34 gives
    // 34 * 0.43 = 14.62, rounded to 15 px.
    const int h = (height && *height != 0) ? *height : button_height();
    f.setPixelSize(half_even(h * TITLE_HEIGHT_RATIO));
    f.setWeight(QFont::Medium);
    return f;
}

double AppleSignInButton::logo_width(double height) const {
    const QRectF box = _logo ? _logo->viewBoxF() : QRectF();
    // Keeps the artwork's aspect ratio: a 24 by 48 view box at height 34 is 17 wide. The test also
    // avoids dividing by an empty view box.
    return box.height() > 0 ? height * box.width() / box.height() : 0.0;
}

double AppleSignInButton::_content_width(double height) const {
    return logo_width(height) + QFontMetricsF(title_font(half_even(height))).horizontalAdvance(text());
}

QSize AppleSignInButton::sizeHint() const {
    const int h = button_height();
    // Logo and title may fill 84 % of the width, leaving 8 % on either side. Content 150 wide asks
    // for 179; content 100 wide works out at 120 and is raised to 140.
    const int w = static_cast<int>(std::ceil(_content_width(h) / (1.0 - 2.0 * RIGHT_MARGIN_RATIO)));
    return {std::max(MIN_WIDTH, w), h};
}

QSize AppleSignInButton::minimumSizeHint() const { return sizeHint(); }

void AppleSignInButton::_on_theme_changed() { update(); }

void AppleSignInButton::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    // Only focus that arrives by keyboard earns the ring, so a mouse click focuses the button
    // without showing it.
    _keyboard_focus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                      reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void AppleSignInButton::focusOutEvent(QFocusEvent* event) {
    _keyboard_focus = false;
    QAbstractButton::focusOutEvent(event);
}

void AppleSignInButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange) updateGeometry();
}

void AppleSignInButton::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    const double ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: 200 by 34 at ratio 1.5
    // allocates 300 by 51.
    QPixmap image(half_even(width() * ratio), half_even(height() * ratio));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter composer(&image);
    composer.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    _paint_button(&composer, QRectF(rect()));
    composer.end();
    QPainter painter(this);
    // Fading the finished picture keeps its layers from showing through one another, as they would
    // if each were drawn translucent.
    painter.setOpacity(isEnabled() ? 1.0 : DISABLED_OPACITY);
    painter.drawPixmap(0, 0, image);
}

void AppleSignInButton::_paint_button(QPainter* painter, const QRectF& r) {
    const QPainterPath body = rounded_path(r, CORNER_RADIUS);
    painter->fillPath(body, QColor(QStringLiteral("#FFFFFF")));
    const double h = r.height();
    const double lw = logo_width(h);
    const QFont font = title_font(half_even(h));
    const double tw = QFontMetricsF(font).horizontalAdvance(text());
    // Centres logo and title as one group: width 200, logo 34 and title 116 start at 25. If they
    // don't fit, they start at the left edge and the title is cut off on the right.
    const double x0 = r.left() + std::max(0.0, (r.width() - lw - tw) / 2.0);
    painter->save();
    // Keeps the full-height artwork inside the rounded corners. The restore below lifts the clip
    // before the shade and the strokes are drawn.
    painter->setClipPath(body);
    if (_logo->isValid()) _logo->render(painter, QRectF(x0, r.top(), lw, h));
    painter->setFont(font);
    painter->setPen(QColor(QStringLiteral("#000000")));
    painter->drawText(QRectF(x0 + lw, r.top(), r.right() - x0 - lw, h), Qt::AlignLeft | Qt::AlignVCenter, text());
    painter->restore();
    if (isEnabled() && (isDown() || underMouse())) {
        painter->fillPath(body, QColor(0, 0, 0, isDown() ? PRESSED_SHADE : HOVER_SHADE));
    }
    if (_keyboard_focus && hasFocus()) {
        // A pen is centred on its path, so the 2 px ring is inset by 1 px to stay inside the
        // widget. It replaces the outline, hence the early return.
        painter->strokePath(rounded_path(r.adjusted(1, 1, -1, -1), CORNER_RADIUS - 0.5),
                            QPen(ui::color(QStringLiteral("focus")), 2));
        return;
    }
    if (appearance() == QLatin1String(WHITE_OUTLINE)) {
        painter->strokePath(rounded_path(r.adjusted(0.5, 0.5, -0.5, -0.5), CORNER_RADIUS - 0.5),
                            QPen(QColor(QStringLiteral("#000000")), 1));
    }
}

}  // namespace tarvo::ui::native
