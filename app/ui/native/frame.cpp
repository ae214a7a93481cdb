/*
 * Picks a window's frame mode and supplies the title strip, buttons, dragging and resizing that a
 * frameless window lacks. _init_frame stores the mode in the FrameWindow and sets the flags before
 * the window is shown; _frame_after_show does the native steps that follow. Pointer input then
 * takes one of two routes, the application-wide filter of QtFrameHelper or the native hit test of
 * _frame_native_event, and both ask the window for its drag strips. FramelessDialog builds on this
 * and also tells its parent's window when a modal dialog appears or goes.
 */
#include "app/ui/native/frame.h"

#include <QBoxLayout>
#include <QHideEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QCoreApplication>
#include <QWindow>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "platforms/window_frame.h"


namespace tarvo::ui::native {

std::optional<bool> _system_frame_setting() {
    // Case and surrounding blanks don't matter, so " Yes " reads as true. Unset, empty and unknown
    // words all give none, which has to stay distinct from false because _frame_mode_for treats
    // the two differently on Windows.
    const QString value = qEnvironmentVariable("TARVO_SYSTEM_FRAME").trimmed().toLower();
    static const QStringList TRUE_WORDS = {"1", "true", "yes", "on"};
    static const QStringList FALSE_WORDS = {"0", "false", "no", "off"};
    if (TRUE_WORDS.contains(value)) return true;
    if (FALSE_WORDS.contains(value)) return false;
    return std::nullopt;
}

bool use_system_frame() { return _system_frame_setting() == std::optional<bool>(true); }

QString platform_name() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

// The version test must match the one in _init_frame, where the flags behind the "mac" mode are
// compiled in only from Qt 6.9.
bool _qt_has_expanded_client_area_hint() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
    return true;
#else
    return false;
#endif
}

QString _frame_mode_for(const QString& platform, bool has_hint, std::optional<bool> setting) {
    // An explicit true wins on every platform. Otherwise mac without the hint falls through to
    // "qt", Windows goes frameless only on an explicit false, and the remaining platforms get "qt"
    // whether the setting is false or none.
    if (setting == std::optional<bool>(true)) return QStringLiteral("system");
    if (platform == QLatin1String("mac") && has_hint) return QStringLiteral("mac");
    if (platform == QLatin1String("windows"))
        return setting == std::optional<bool>(false) ? QStringLiteral("windows") : QStringLiteral("system");
    return QStringLiteral("qt");
}

QString frame_mode() {
    return _frame_mode_for(platform_name(), _qt_has_expanded_client_area_hint(), _system_frame_setting());
}

bool draws_window_buttons() {
    // Works the mode out afresh from the environment instead of reading a window's stored
    // _frame_mode, so the variable has to keep its value while windows exist for the two to agree.
    const QString mode = frame_mode();
    return mode == QLatin1String("qt") || mode == QLatin1String("windows");
}

int leading_inset(bool tall) {
    // Only in "mac" mode do the system's own buttons lie over the content, so only there must a
    // strip leave room at its leading edge.
    if (frame_mode() != QLatin1String("mac")) return 0;
    return tall ? MAC_UNIFIED_LIGHTS_WIDTH : MAC_TRAFFIC_LIGHTS_WIDTH;
}

// ---- window buttons ------------------------------------------------------

WindowButton::WindowButton(Icon icon_kind, const i18n::TextValue& tooltip, QWidget* parent, bool close)
    : QPushButton(parent), kind(icon_kind) {
    setProperty("windowButton", close ? QStringLiteral("close") : QStringLiteral("normal"));
    ui::set_tool_tip(this, tooltip);
    ui::set_accessible_name(this, tooltip);
    // Clicking a window button leaves the keyboard focus where it was, and Tab skips it.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(40, 30);
    setIconSize(QSize(16, 16));
    set_kind(icon_kind);
}

void WindowButton::set_kind(Icon icon_kind) {
    kind = icon_kind;
    setIcon(native::icon(icon_kind));
}

WindowControls::WindowControls(QWidget* window, bool minimize, bool maximize, QWidget* parent)
    : QWidget(parent), _window_ref(window) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (minimize) {
        minimize_button = new WindowButton(Icon::MINIMIZE, i18n::tr("最小化"), this);
        connect(minimize_button, &QPushButton::clicked, window, &QWidget::showMinimized);
        row->addWidget(minimize_button);
    }
    if (maximize) {
        maximize_button = new WindowButton(Icon::MAXIMIZE, i18n::tr("最大化"), this);
        connect(maximize_button, &QPushButton::clicked, this, &WindowControls::toggle_maximized);
        row->addWidget(maximize_button);
    }
    close_button = new WindowButton(Icon::CLOSE, i18n::tr("关闭"), this, true);
    connect(close_button, &QPushButton::clicked, window, &QWidget::close);
    row->addWidget(close_button);
    // Watching the window itself catches state changes from any source, such as a double click on
    // the title strip or the system, and not just from these buttons. The window must not be null
    // here.
    window->installEventFilter(this);
    sync_state();
}

void WindowControls::toggle_maximized() {
    QWidget* window = _window_ref.data();
    if (!window) return;
    if (window->isMaximized()) {
        window->showNormal();
    } else {
        window->showMaximized();
    }
}

void WindowControls::sync_state() {
    QWidget* window = _window_ref.data();
    // The pointer clears itself when the window is destroyed, and maximize_button stays null when
    // the constructor was told to leave it out.
    if (!window || !maximize_button) return;
    const bool maximized = window->isMaximized();
    maximize_button->set_kind(maximized ? Icon::RESTORE : Icon::MAXIMIZE);
    // The accessible name keeps the text given at construction.
    ui::set_tool_tip(maximize_button, i18n::tr(maximized ? "还原" : "最大化"));
}

bool WindowControls::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && watched == _window_ref.data()) sync_state();
    // The event is only observed; returning false lets the window process it as usual.
    return false;
}

bool is_drag_point(QWidget* strip, const QPoint& point) {
    if (!strip || !strip->isVisible() || !strip->rect().contains(point)) return false;
    QWidget* child = strip->childAt(point);
    // Walks from the deepest child up to the strip, so a label inside a button still counts as the
    // button. With no child at the point the loop is skipped and the bare strip drags.
    while (child && child != strip) {
        if (qobject_cast<QAbstractButton*>(child) || child->property("interactive").toBool()) return false;
        child = child->parentWidget();
    }
    return true;
}

bool on_drag_strip(const std::vector<QWidget*>& strips, const QPoint& global_point) {
    for (QWidget* strip : strips) {
        if (strip && is_drag_point(strip, strip->mapFromGlobal(global_point))) return true;
    }
    return false;
}

// ---- frame helper and mixin ----------------------------------------------

int hit_test(const QSize& size, const QPoint& point, bool resizable, bool on_strip) {
    if (resizable) {
        const bool left = point.x() < RESIZE_BORDER;
        const bool right = point.x() >= size.width() - RESIZE_BORDER;
        const bool top = point.y() < RESIZE_BORDER;
        const bool bottom = point.y() >= size.height() - RESIZE_BORDER;
        // Corners come before sides because a corner point satisfies both. In an 800 by 600 window
        // (3, 3) is top left, and (797, 300) is the right border since 797 >= 794. Borders also
        // beat the strip, so the top 6 px of a title strip resize instead of move.
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
    }
    return on_strip ? HTCAPTION : HTCLIENT;
}

QtFrameHelper::QtFrameHelper(QWidget* window, FrameWindow* frame, bool resize)
    : QObject(window), _window_ref(window), _frame(frame), _resize(resize) {
    // The helper is a child of the window and dies with it, and Qt then drops the filter.
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

Qt::Edges QtFrameHelper::_edges(const QWidget* w, const QPoint& point) const {
    Qt::Edges edges;
    // _frame_resizable is read at each press, so setResizeEnabled takes effect at once. With no
    // edges reported, a press can still drag the window by a strip.
    if (!_resize || w->isMaximized() || w->isFullScreen() || !_frame->_frame_resizable) return edges;
    if (point.x() < RESIZE_BORDER) edges |= Qt::LeftEdge;
    if (point.x() >= w->width() - RESIZE_BORDER) edges |= Qt::RightEdge;
    if (point.y() < RESIZE_BORDER) edges |= Qt::TopEdge;
    if (point.y() >= w->height() - RESIZE_BORDER) edges |= Qt::BottomEdge;
    return edges;
}

bool QtFrameHelper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    QWidget* window = _window_ref.data();
    // A dialog is its own window() even when it has a parent, so presses inside it don't move the
    // parent. The widget type test above must come first, as the filter also sees objects that are
    // not widgets.
    if (!window || static_cast<QWidget*>(watched)->window() != window) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    QWindow* handle = window->windowHandle();
    if (!handle) return false;
    const QPoint global = mouse->globalPosition().toPoint();
    const Qt::Edges edges = _edges(window, window->mapFromGlobal(global));
    // Edges are tried before strips, and returning true keeps the press from the widget
    // underneath. If the platform refuses the resize, the strip test still runs; if it refuses the
    // move, the press is delivered normally.
    if (edges && handle->startSystemResize(edges)) return true;
    if (on_drag_strip(_frame->frame_drag_strips(), global)) return handle->startSystemMove();
    return false;
}

void _init_frame(QWidget* window, FrameWindow* frame, bool minimizable, bool tall_title_bar) {
    // The mode is fixed here for the window's lifetime. Call this before showing the window,
    // because changing window flags hides a visible one.
    frame->_frame_mode = frame_mode();
    frame->_frame_minimizable = minimizable;
    frame->_frame_tall_title_bar = tall_title_bar;
    const QString& mode = frame->_frame_mode;
    if (mode == QLatin1String("mac")) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 9, 0)
        window->setWindowFlag(Qt::ExpandedClientAreaHint, true);
        window->setWindowFlag(Qt::NoTitleBarBackgroundHint, true);
        window->setAttribute(Qt::WA_ContentsMarginsRespectsSafeArea, false);
#endif
        // Passing false leaves resizing to the system frame, which this mode keeps; the helper
        // only handles dragging.
        frame->_frame_helper = new QtFrameHelper(window, frame, false);
    } else if (mode == QLatin1String("qt") || mode == QLatin1String("windows")) {
        window->setWindowFlag(Qt::FramelessWindowHint, true);
        // The "windows" mode gets no helper, since _frame_native_event answers its hit tests.
        if (mode == QLatin1String("qt")) frame->_frame_helper = new QtFrameHelper(window, frame, true);
    }
}

void _frame_after_show(QWidget* window, FrameWindow* frame) {
    if (frame->_frame_mode == QLatin1String("mac")) {
        platforms::_mac_title_visibility(window, true);
        if (frame->_frame_tall_title_bar) platforms::_mac_unified_title_bar(window);
    } else if (frame->_frame_mode == QLatin1String("windows") && !frame->_frame_styles_restored) {
        // The styles are restored on the first show only, using the resizable and minimizable
        // flags as they stand then. The macOS steps run on every show.
        frame->_frame_styles_restored = true;
        platforms::_windows_restore_frame_styles(window, frame->_frame_resizable, frame->_frame_minimizable);
    }
}

bool _frame_native_event(QWidget* window, FrameWindow* frame, void* message, qintptr* result) {
    if (frame->_frame_mode != QLatin1String("windows")) return false;
    try {
        const auto [handled, value] = platforms::_windows_native_event(window, message, [&](const QPoint& client) {
            // A maximised window has no resize band, so its strip drags right up to the top edge.
            const bool resizable = !window->isMaximized() && frame->_frame_resizable;
            const bool strip = on_drag_strip(frame->frame_drag_strips(), window->mapToGlobal(client));
            return hit_test(window->size(), client, resizable, strip);
        });
        // The caller's result is written only for a handled message, and a null pointer is
        // tolerated.
        if (handled && result) *result = value;
        return handled;
    } catch (...) {
        return false;  // Qt handles the message itself
    }
}

// ---- dialog title strip and frameless dialog -----------------------------

DialogTitleBar::DialogTitleBar(QDialog* dialog) : QWidget(dialog) {
    setObjectName(QStringLiteral("dialogTitleBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(this);
    // In "mac" mode the title starts at 16 + 78 = 94 px, clear of the system's buttons; elsewhere
    // it starts at 16.
    row->setContentsMargins(16 + leading_inset(false), 0, 6, 0);
    row->setSpacing(8);
    titleLabel = new QLabel(dialog->windowTitle(), this);
    titleLabel->setObjectName(QStringLiteral("dialogTitleLabel"));
    // Presses on the title text go to the strip behind it, so the text doesn't get in the way of
    // dragging or double clicks.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    row->addWidget(titleLabel);
    row->addStretch(1);
    // Without drawn buttons, closeBtn and controls stay null, so callers must test them.
    if (draws_window_buttons()) {
        controls = new WindowControls(dialog, false, false, this);
        closeBtn = controls->close_button;
        row->addWidget(controls, 0, Qt::AlignTop);
    }
    setFixedHeight(HEIGHT);
}

void DialogTitleBar::setTitle(const QString& title) { titleLabel->setText(title); }

void DialogTitleBar::setIcon(const QIcon&) {}

void DialogTitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget* dialog = window();
    // QWidget and FrameWindow are unrelated bases, so this needs a dynamic cast. A dialog without
    // the mixin counts as resizable, but one with equal minimum and maximum sizes is never
    // maximised here.
    auto* frame = dynamic_cast<FrameWindow*>(dialog);
    const bool resizable = frame ? frame->_frame_resizable : true;
    if (event->button() == Qt::LeftButton && resizable && dialog->maximumSize() != dialog->minimumSize()) {
        if (dialog->isMaximized()) {
            dialog->showNormal();
        } else {
            dialog->showMaximized();
        }
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

FramelessDialog::FramelessDialog(QWidget* parent) : FrameMixin<QDialog>(parent) {
    // Must run before the test below, because _frame_mode reads "system" until it is set and no
    // title strip would be made.
    init_frame();
    if (_frame_mode != QLatin1String("system")) setTitleBar(new DialogTitleBar(this));
}

std::vector<QWidget*> FramelessDialog::frame_drag_strips() const {
    if (!titleBar) return {};
    return {titleBar};
}

void FramelessDialog::setTitleBar(QWidget* title_bar) {
    // Setting the same bar again must not delete it. A replaced bar lives on until control returns
    // to the event loop, so it can be swapped from one of its own handlers.
    if (titleBar && titleBar != title_bar) titleBar->deleteLater();
    titleBar = title_bar;
    // The dialog takes ownership, and title_bar must not be null. Reparenting hides a widget,
    // hence the show below.
    title_bar->setParent(this);
    title_bar->raise();
    title_bar->show();
    _place_title_bar();
}

void FramelessDialog::_place_title_bar() {
    if (!titleBar) return;
    // The bar is placed by hand over the dialog's top edge and keeps its own height, so the
    // content has to leave that room free.
    titleBar->setGeometry(0, 0, width(), titleBar->height());
}

void FramelessDialog::resizeEvent(QResizeEvent* event) {
    FrameMixin<QDialog>::resizeEvent(event);
    _place_title_bar();
}

void FramelessDialog::showEvent(QShowEvent* event) {
    FrameMixin<QDialog>::showEvent(event);
    _set_backdrop(true);
}

void FramelessDialog::hideEvent(QHideEvent* event) {
    _set_backdrop(false);
    FrameMixin<QDialog>::hideEvent(event);
}

void FramelessDialog::_set_backdrop(bool shown) {
    // An unset state counts as not shown, so a hide without an earlier successful show does
    // nothing and repeated calls reach the host once.
    if (_backdrop_shown.value_or(false) == shown) return;
    // Modality is checked only when showing, so a backdrop that was put up is still removed if the
    // dialog has become non-modal meanwhile.
    if (shown && windowModality() == Qt::NonModal && !isModal()) return;
    QWidget* owner = parentWidget();
    QWidget* host = owner ? owner->window() : nullptr;
    auto* hook = dynamic_cast<ModalBackdropHost*>(host);
    // The cast gives null both for a dialog without a parent and for a window that is no backdrop
    // host. The state then stays unrecorded, and a later show tries again.
    if (!hook) return;
    hook->set_modal_backdrop(this, shown);
    _backdrop_shown = shown;
}

}  // namespace tarvo::ui::native
