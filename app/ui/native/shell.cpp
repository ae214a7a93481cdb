/*
 * Builds the main window: an app bar on top, a navigation rail at the left and a stack of pages on
 * a canvas, with a scrim that can dim it all. addSubInterface puts a page in the stack, records
 * its route and creates the rail entry. Page changes run through the stack, whose currentChanged
 * signal moves the rail's mark, so the stack decides which page is current. The hand-painted parts
 * read their theme colours at each paint.
 */
#include "app/ui/native/shell.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/ui/screen_fit.h"
#include "app/ui/theme.h"

namespace tarvo::ui::native {

// The $ names are not style sheet syntax, so the text goes through ui::themed and is not set
// directly. Selectors match object names and dynamic properties: renaming "shellCanvas" or
// "appBarTitle" in the constructors would silently drop their styling.
const char* const SHELL_TEMPLATE = R"(QWidget#shellBody { background: $chrome; }
QWidget#shellCanvas { background: $canvas; }
QFrame#navigationRail { background: transparent; border: none; }
QFrame#railSeparator { background: $border; border: none; }
QFrame#appBar { background: $chrome; border: none; }
QLabel#appBarTitle { color: $text; font-size: 15px; font-weight: 600; }
QLabel#appBarMeta { color: $text_muted; font-size: 12px; }
QToolButton[nav="true"] { color: $text_secondary; background: transparent; border: 1px solid transparent; border-radius: 10px; padding: 0; font-size: 11px; }
QToolButton[nav="true"]:hover { color: $text; background: $surface_hover; }
QToolButton[nav="true"]:pressed { background: $inset; }
QToolButton[nav="true"]:checked { color: $accent_text; background: $accent_soft_hover; font-weight: 600; }
QToolButton[nav="true"]:focus { border-color: $focus; }
QToolButton[railMenu="true"] { background: $chrome_tile; border: 1px solid $border_strong; }
QToolButton[railMenu="true"]:hover { background: $surface_hover; border-color: $accent_border; }
QToolButton[railMenu="true"]:pressed, QToolButton[railMenu="true"][menuOpen="true"] { background: $inset; border-color: $accent_border; }
QToolButton[railMenu="true"]:focus { border-color: $focus; }
QPushButton[windowButton] { background: transparent; border: none; border-radius: 6px; padding: 0; min-width: 0; min-height: 0; }
QPushButton[windowButton]:hover { background: $surface_hover; }
QPushButton[windowButton="close"]:hover { background: #C42B35; }
)";

// ---- app bar ---------------------------------------------------------------

AppBar::AppBar(QWidget* window) : QFrame(window) {
    setObjectName(QStringLiteral("appBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(APP_BAR_HEIGHT);

    auto* row = new QHBoxLayout(this);
    const int inset = leading_inset(true);
    // A non-zero inset keeps the leading edge free and hides the brand: an inset of 70 gives a
    // margin of 74, while zero gives 14 and a visible brand.
    row->setContentsMargins(inset != 0 ? inset + 4 : 14, 0, 8, 0);
    row->setSpacing(10);

    brand = new QLabel(this);
    brand->setObjectName(QStringLiteral("appBarBrand"));
    // The brand and both labels let mouse input through, so a double click on the title still
    // reaches the bar.
    brand->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    brand->setVisible(inset == 0);
    row->addWidget(brand);
    row->addSpacing(inset != 0 ? 6 : 4);

    auto* column = new QVBoxLayout();
    column->setSpacing(1);
    title = new QLabel(this);
    title->setObjectName(QStringLiteral("appBarTitle"));
    meta = new QLabel(this);
    meta->setObjectName(QStringLiteral("appBarMeta"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    meta->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Equal stretches above and below keep the two labels vertically centred.
    column->addStretch(1);
    column->addWidget(title);
    column->addWidget(meta);
    column->addStretch(1);
    row->addLayout(column);
    row->addStretch(1);

    // Left empty here; widgets added later sit between the stretch and the window buttons.
    trailing = new QHBoxLayout();
    trailing->setSpacing(8);
    row->addLayout(trailing);

    // Stays null when draws_window_buttons() is false, so test it before use.
    controls = nullptr;
    if (draws_window_buttons()) {
        row->addSpacing(4);
        controls = new WindowControls(window, true, true, this);
        row->addWidget(controls, 0, Qt::AlignVCenter);
    }
}

void AppBar::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget* top = window();
    // In "system" mode the double click is left to the base class; otherwise it toggles between
    // maximized and normal.
    if (event->button() == Qt::LeftButton && frame_mode() != QLatin1String("system")) {
        if (top->isMaximized()) {
            top->showNormal();
        } else {
            top->showMaximized();
        }
        event->accept();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

// ---- canvas corner and scrim -------------------------------------------------

CanvasCorner::CanvasCorner(QWidget* canvas) : QWidget(canvas) {
    setObjectName(QStringLiteral("canvasCorner"));
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFixedSize(CANVAS_CORNER_RADIUS, CANVAS_CORNER_RADIUS);
    move(0, 0);
    // The colour is fetched in paintEvent, so a theme change needs just a repaint.
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this](const ui::Palette*) { update(); });
}

void CanvasCorner::paintEvent(QPaintEvent*) {
    const double r = CANVAS_CORNER_RADIUS;
    QPainterPath square;
    square.addRect(QRectF(0, 0, r, r));
    QPainterPath round;
    // The circle is centred on the square's lower right corner. Subtracting it leaves the sliver
    // at the top left, and painting that in the chrome colour makes the canvas look rounded.
    round.addEllipse(QRectF(0, 0, 2 * r, 2 * r));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(square.subtracted(round), ui::color(QStringLiteral("chrome")));
}

Scrim::Scrim(QWidget* host) : QWidget(host) {
    // The scrim dims but does not block input, since clicks pass through to the widgets below.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _level = 0.0;
    _animation = new QVariantAnimation(this);
    _animation->setDuration(SCRIM_FADE_MS);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, &Scrim::_step);
    // The scrim is in no layout, so it follows the host's size by watching its resize events.
    host->installEventFilter(this);
    hide();
}

void Scrim::reveal() {
    if (QWidget* host = parentWidget()) setGeometry(host->rect());
    // Puts the scrim above siblings that were added after it.
    raise();
    show();
    // start() does nothing on a running animation, so it is stopped first. A second reveal
    // therefore fades in again from zero.
    _animation->stop();
    _level = 0.0;
    _animation->start();
}

void Scrim::conceal() {
    // Hiding is immediate, with no fade; stopping first prevents a late step from changing the
    // level.
    _animation->stop();
    _level = 0.0;
    hide();
}

void Scrim::_step(const QVariant& value) {
    _level = value.toDouble();
    update();
}

int Scrim::alpha_for(double level, bool dark) {
    // The fraction is cut off, not rounded. Level 1.0 gives the theme's maximum alpha and 0.0 a
    // fully transparent scrim.
    return static_cast<int>((dark ? SCRIM_MAX_ALPHA_DARK : SCRIM_MAX_ALPHA_LIGHT) * level);
}

bool Scrim::eventFilter(QObject* watched, QEvent* event) {
    // The type check protects the cast below. The event is not consumed, so the host still handles
    // its own resize.
    if (event->type() == QEvent::Resize && watched->isWidgetType()) {
        setGeometry(static_cast<QWidget*>(watched)->rect());
    }
    return false;
}

void Scrim::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor fill = ui::color(QStringLiteral("scrim"));
    fill.setAlpha(alpha_for(_level, ui::is_dark()));
    p.fillRect(rect(), fill);
}

// ---- badges ----------------------------------------------------------------

QString badge_level_value(BadgeLevel level) {
    return level == BadgeLevel::ERROR ? QStringLiteral("error") : QStringLiteral("attention");
}

Badge::Badge(QWidget* target, const QString& text, BadgeLevel level) : QWidget(target), level(level), _text(text) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFixedSize(20, 16);
    // The top right corner is worked out once from the target's current width; the badge does not
    // follow later resizes.
    move(target->width() - width(), 0);
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this](const ui::Palette*) { update(); });
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    show();
}

void Badge::setText(const QString& text) {
    _text = text;
    // The text is painted by hand, so assistive tools can learn it only through the accessible
    // name.
    setAccessibleName(text);
    update();
}

void Badge::setLevel(BadgeLevel value) {
    level = value;
    update();
}

double Badge::pill_box_width(double advance, int widget_width) {
    // At least 18 wide, but the widget's width has the last word. In the 20 pixel badge an advance
    // of 6 gives 18, and one of 14 would need 24 and is held at 20.
    return std::min(static_cast<double>(widget_width), std::max(18.0, advance + 10.0));
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(10);
    font.setBold(true);
    p.setFont(font);
    const double w = pill_box_width(QFontMetricsF(font).horizontalAdvance(_text), width());
    // The 2 pixel outline is centred on the pill's edge, so an inset of 1 keeps its outer half
    // inside the widget.
    const QRectF pill(1, 1, w - 2, height() - 2);
    p.setPen(QPen(ui::color(QStringLiteral("surface")), 2));
    p.setBrush(QColor(level == BadgeLevel::ERROR ? "#C42B35" : "#C9771A"));
    p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.setPen(QColor("#FFFFFF"));
    p.drawText(pill, Qt::AlignCenter, _text);
}

// ---- shell window ------------------------------------------------------------

ShellWindow::ShellWindow(QWidget* parent) : FrameMixin<QWidget>(parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    appBar = new AppBar(this);
    root->addWidget(appBar);

    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("shellBody"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    auto* body_row = new QHBoxLayout(body);
    body_row->setContentsMargins(0, 0, 0, 0);
    body_row->setSpacing(0);

    rail = new NavigationRail(body);
    body_row->addWidget(rail);

    auto* canvas = new QWidget(body);
    canvas->setObjectName(QStringLiteral("shellCanvas"));
    canvas->setAttribute(Qt::WA_StyledBackground, true);
    auto* canvas_column = new QVBoxLayout(canvas);
    canvas_column->setContentsMargins(0, 0, 0, 0);
    canvas_column->setSpacing(0);
    stackedWidget = new QStackedWidget(canvas);
    canvas_column->addWidget(stackedWidget, 1);
    // Created after the stack and with the same parent, so it lies above the pages.
    canvasCorner = new CanvasCorner(canvas);

    body_row->addWidget(canvas, 1);
    root->addWidget(body, 1);

    connect(stackedWidget, &QStackedWidget::currentChanged, this, &ShellWindow::_sync_rail_to_page);
    // Created after the bar and the body, so it starts on top of both.
    scrim = new Scrim(this);
    init_frame(true, true);
    ui::themed(this, QString::fromLatin1(SHELL_TEMPLATE));
    connect(this, &QWidget::windowIconChanged, this, [this](const QIcon& icon) { _refresh_brand(icon); });
}

std::vector<QWidget*> ShellWindow::frame_drag_strips() const { return {appBar}; }

void ShellWindow::showEvent(QShowEvent* event) {
    FrameMixin<QWidget>::showEvent(event);
    // Runs on the first show only, so hiding and showing the window again keeps the size the user
    // gave it.
    if (!_shell_restyled) {
        _shell_restyled = true;
        // The first size where the screen it opens on has room for it, and
        // again once the window system has framed the window.
        fit_to_screen(this);
        // The window is the timer's context, so the call is dropped if the window is destroyed
        // first.
        QTimer::singleShot(0, this, [this] { fit_to_screen(this); });
        // Re-set once with the palette in force now; the registration is replaced.
        ui::themed(this, QString::fromLatin1(SHELL_TEMPLATE));
    }
}

void ShellWindow::_refresh_brand(const QIcon& icon) {
    if (frame_mode() == QLatin1String("mac")) {
        appBar->brand->clear();
        return;
    }
    // windowIcon() falls back to the application's icon when the window has none of its own.
    const QIcon shown = icon.isNull() ? windowIcon() : icon;
    appBar->brand->setPixmap(shown.pixmap(24, 24));
}

QString ShellWindow::route_of(QWidget* page) const {
    for (const auto& [widget, route] : _routes) {
        if (widget == page) return route;
    }
    return {};
}

RailButton* ShellWindow::addSubInterface(QWidget* widget, Icon icon, const QString& text, const QString& position) {
    // Taken before the page is added, so unnamed pages count from zero: the first is "page0" and,
    // after two others, the next is "page2". Object names should be unique, as the route
    // identifies the rail entry.
    const QString route =
        widget->objectName().isEmpty() ? QStringLiteral("page%1").arg(stackedWidget->count()) : widget->objectName();
    stackedWidget->addWidget(widget);
    _routes.emplace_back(QPointer<QWidget>(widget), route);
    // The click handler may outlive the page; the guarded pointer turns null then and the switch
    // is skipped.
    QPointer<QWidget> page(widget);
    RailItemOptions options;
    options.selectable = true;
    options.position = position;
    options.on_click = [this, page]() {
        if (page) switchTo(page);
        // A click on the current page's own entry unchecks it; check it again.
        _sync_rail_to_page(stackedWidget->currentIndex());
    };
    RailButton* button = rail->add_item(route, icon, text, options);
    // Adding the first page already emits currentChanged, but its route and rail entry do not
    // exist at that point, so the mark is set here.
    if (stackedWidget->count() == 1) rail->set_current(route);
    return button;
}

void ShellWindow::_sync_rail_to_page(int) {
    // Reads the page from the stack and ignores the index. An empty stack or a page without a
    // route leaves the rail as it is.
    QWidget* current = stackedWidget->currentWidget();
    if (!current) return;
    const QString route = route_of(current);
    if (!route.isEmpty()) rail->set_current(route);
}

void ShellWindow::switchTo(QWidget* widget) {
    // Ignores widgets that are not in the stack. Switching to the current page emits no signal,
    // which is why the click handler syncs the rail itself.
    if (stackedWidget->indexOf(widget) < 0) return;
    stackedWidget->setCurrentWidget(widget);
}

void ShellWindow::set_modal_backdrop(QWidget* owner, bool shown) {
    // The owner serves only as an identity and is never dereferenced.
    const void* key = owner;
    if (shown) {
        _backdrop_owners.insert(key);
        scrim->reveal();
        return;
    }
    _backdrop_owners.erase(key);
    // Dialogs can overlap: if A and B are shown and A closes, B is still registered and the scrim
    // stays until B closes too. An owner must therefore report its closing, or the window stays
    // dimmed.
    if (_backdrop_owners.empty()) scrim->conceal();
}

}  // namespace tarvo::ui::native
