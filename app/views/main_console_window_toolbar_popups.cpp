// Themed, tracked pop-ups of the toolbar drop-downs: closed on Escape and,
// on Windows, when another program comes to the foreground.
#include <QComboBox>
#include <QEvent>
#include <QListView>
#include <QTimer>

#include "app/ui/theme.h"
#include "app/views/main_console_window.h"
#include "app/views/toolbar_combo_popup_tracker.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tarvo::views {

namespace {
// Gives toolbar drop-downs a themed pop-up list and keeps track of the one that is open. Polishing
// prepares the list view and puts one event filter on its pop-up window; the filter's Show event
// records drop-down and pop-up as active and starts the focus timer, while Hide or Close ends that
// state. The focus check ends it through the same dismiss method when another program comes
// forward. The timer must exist before a pop-up is shown, because it is used without a null check.
QString popup_view_qss(const QString& name) {
    const QString view = QStringLiteral("QListView#") + name;
    return view + QStringLiteral(" { background: $surface; border: 1px solid $border; border-radius: 8px; "
                                 "padding: 4px; outline: none; color: $text; }") +
           view + QStringLiteral("::item { padding: 5px 10px; min-height: 24px; border-radius: 4px; margin: 1px 0; }") +
           view + QStringLiteral("::item:hover { background: $accent_soft; }") + view +
           QStringLiteral("::item:selected { background: $accent_soft_hover; color: $accent_text; }");
}
}  // namespace

// The tracker is a child of the drop-down, so Qt deletes it together with that widget.
ToolbarComboPopupTracker::ToolbarComboPopupTracker(MainConsoleWindow* owner, QComboBox* tracked_combo,
                                                     QWidget* tracked_popup)
    : QObject(tracked_combo), _owner(owner), _tracked_combo(tracked_combo), _tracked_popup(tracked_popup) {}

bool ToolbarComboPopupTracker::eventFilter(QObject*, QEvent* event) {
    if (!_owner) return false;
    switch (event->type()) {
    case QEvent::Show:
        _owner->_activate_toolbar_combo_popup(_tracked_combo.data(), _tracked_popup.data());
        break;
    case QEvent::Hide:
    case QEvent::Close:
        _owner->_dismiss_active_toolbar_combo_popup(QStringLiteral("popup-hidden"));
        break;
    default:
        break;
    }
    // The event is only observed; the pop-up still has to handle its own showing and hiding.
    return false;
}

bool another_program_in_foreground() {
#ifdef Q_OS_WIN
    const HWND foreground = GetForegroundWindow();
    // Windows can report no foreground window for a moment while activation moves; that does not
    // count as another program, so the pop-up stays open.
    if (!foreground) return false;
    DWORD process_id = 0;  // unreadable owner counts as another program
    GetWindowThreadProcessId(foreground, &process_id);
    return process_id != GetCurrentProcessId();
#else
    return false;
#endif
}

// Can be called repeatedly for one drop-down: the styling is applied again, but the tracker is
// installed once.
void MainConsoleWindow::_polish_toolbar_combo_popup(QComboBox* combo_box) {
    if (!combo_box) return;
    // A drop-down named langCombo gets the view name langComboPopupView. The style sheet selects
    // by this name, so its rules stay with this list.
    const QString name = combo_box->objectName().isEmpty() ? QStringLiteral("toolbarPopupView")
                                                            : combo_box->objectName() + QStringLiteral("PopupView");
    auto* view = qobject_cast<QListView*>(combo_box->view());
    if (!view) {
        view = new QListView(combo_box);
        combo_box->setView(view);
    }
    view->setObjectName(name);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui::themed(view, popup_view_qss(name));

    QWidget* popup = view->window();
    if (!popup) return;
    // When the view does not sit in a pop-up of its own, window() can be the console window, and
    // the changes below would make that one frameless and transparent.
    const bool own_popup = popup != combo_box->window() && popup->windowType() == Qt::Popup;
    if (!own_popup) return;
    // Rounded panel without dark square corners around it.
    popup->setAttribute(Qt::WA_TranslucentBackground);
    // setWindowFlags hides a window that is showing, so polishing belongs before the pop-up is
    // opened.
    popup->setWindowFlags(popup->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    popup->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    if (_toolbar_combo_popup_trackers.contains(combo_box)) return;

    auto* tracker = new ToolbarComboPopupTracker(this, combo_box, popup);
    popup->installEventFilter(tracker);
    _toolbar_combo_popup_trackers.insert(combo_box, tracker);
    // The captured pointer serves purely as a key here; by the time destroyed is emitted, the
    // object is no longer a usable drop-down.
    connect(combo_box, &QObject::destroyed, this,
            [this, combo_box](QObject*) { _toolbar_combo_popup_trackers.remove(combo_box); });
}

// Just one pair is tracked: opening a second drop-down replaces the first, and the timer restarts.
void MainConsoleWindow::_activate_toolbar_combo_popup(QComboBox* combo_box, QWidget* popup_window) {
    if (!combo_box || !popup_window) return;
    _active_toolbar_combo = combo_box;
    _active_toolbar_combo_popup = popup_window;
    _toolbar_combo_focus_timer->start();
}

void MainConsoleWindow::_dismiss_active_toolbar_combo_popup(const QString&) {
    _toolbar_combo_focus_timer->stop();
    // Cleared before acting: hiding raises the pop-up's Hide event, whose
    // nested dismissal then finds nothing to do.
    const QPointer<QComboBox> combo = _active_toolbar_combo;
    const QPointer<QWidget> popup = _active_toolbar_combo_popup;
    _active_toolbar_combo.clear();
    _active_toolbar_combo_popup.clear();
    // A pop-up that is already hidden needs no hidePopup: that is also the
    // case while the drop-down itself is being destroyed, when calling into
    // it would touch a half-destroyed object (even reading the guard as a
    // drop-down would).
    const bool still_shown = !popup || popup->isVisible();
    if (still_shown && combo) combo->hidePopup();
    // Covers what hidePopup did not close, for instance when the drop-down is already gone but its
    // pop-up is still visible.
    if (popup && popup->isVisible()) popup->close();
}

void MainConsoleWindow::_check_toolbar_combo_popup_focus() {
    // A pop-up that vanished without a dismissal leaves nothing to close, so only the timer and
    // the two pointers are reset.
    if (!_active_toolbar_combo || !_active_toolbar_combo_popup || !_active_toolbar_combo_popup->isVisible()) {
        _toolbar_combo_focus_timer->stop();
        _active_toolbar_combo.clear();
        _active_toolbar_combo_popup.clear();
        return;
    }
    if (another_program_in_foreground()) _dismiss_active_toolbar_combo_popup(QStringLiteral("win32-fg-check"));
}

}  // namespace tarvo::views
