/*
 * Shows the translation languages already present and those that can be added, and passes add and
 * remove requests to two handlers supplied by the owner. The visible texts are translated, while
 * the untranslated name travels in the item data and is what the handlers receive. The rest of the
 * code keeps the drop-down's pop-up under control: a tracker notices it opening and closing, a
 * timer polls while it is open, and an application-wide key filter catches Escape. These paths
 * share _active_combo and _active_combo_popup, which are set while a pop-up is open.
 */
#include "app/views/script_language_manager_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::views {

// Has three answers: true or false when the owner of the foreground window is known, nullopt when
// it is not. Callers must decide what unknown means; the poll takes it as no reason to close.
std::optional<bool> foreground_window_of_other_process() {
#ifdef Q_OS_WIN
    HWND window = GetForegroundWindow();
    // Windows can briefly report no foreground window, for instance while activation moves from
    // one window to another.
    if (!window) return std::nullopt;
    // Starts at 0 so that a failed lookup can be recognised below.
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (!process) return std::nullopt;
    return process != GetCurrentProcessId();
#else
    // Only Windows is asked; elsewhere the poll watches visibility alone.
    return std::nullopt;
#endif
}

// ---- the two helper objects ----

ScriptLanguageManagerDialog::ComboPopupTracker::ComboPopupTracker(QComboBox* combo, QWidget* popup,
                                                                    ScriptLanguageManagerDialog* owner)
    : QObject(combo), _tracked_combo(combo), _tracked_popup(popup), _owner(owner) {}

bool ScriptLanguageManagerDialog::ComboPopupTracker::eventFilter(QObject* watched, QEvent* event) {
    // The dialog's destructor clears the owner, after which events just pass through.
    if (_owner) {
        // Closing a pop-up can raise both Close and Hide. The first one clears the active pair, so
        // the second finds nothing left to dismiss.
        if (event->type() == QEvent::Show)
            _owner->_activate_combo_popup(_tracked_combo, _tracked_popup);
        else if (event->type() == QEvent::Hide || event->type() == QEvent::Close)
            _owner->_dismiss_active_combo_popup(QStringLiteral("popup-hidden"));
    }
    return QObject::eventFilter(watched, event);  // never consumed
}

ScriptLanguageManagerDialog::DialogGlobalKeyFilter::DialogGlobalKeyFilter(ScriptLanguageManagerDialog* owner)
    : QObject(owner), _owner(owner) {}

bool ScriptLanguageManagerDialog::DialogGlobalKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application passes here: the type is tested first.
    const QEvent::Type type = event->type();
    // Both types are delivered as QKeyEvent, which makes the cast below valid.
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    // Without an open pop-up Escape goes on as usual, so the dialog still reacts to it in its
    // normal way.
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape || !_owner->_active_combo)
        return QObject::eventFilter(watched, event);
    // Accepting ShortcutOverride tells Qt to deliver the key as an ordinary KeyPress rather than
    // trigger a shortcut. The pop-up is dismissed on that second event, and returning true keeps
    // the key from also reaching the dialog, where Escape would reject it.
    event->accept();
    if (type == QEvent::KeyPress) _owner->_dismiss_active_combo_popup(QStringLiteral("esc-key"));
    return true;
}

// ---- the dialog ----

ScriptLanguageManagerDialog::ScriptLanguageManagerDialog(QWidget* parent) : FluentFramelessDialogBase(parent) {
    // Created before _setup_ui, because the tracker installed there leads to methods that start
    // and stop this timer without testing it.
    _combo_focus_timer = new QTimer(this);
    _combo_focus_timer->setInterval(FOCUS_POLL_MS);
    connect(_combo_focus_timer, &QTimer::timeout, this, [this] { _check_combo_popup_focus(); });
    _setup_ui();
    _install_global_key_filter();
}

ScriptLanguageManagerDialog::~ScriptLanguageManagerDialog() {
    // The drop-down and its pop-up go with the base class's children, after
    // this object's members: their trackers and destroyed-hooks must not
    // reach back into it then.
    _combo_focus_timer->stop();
    for (auto& [combo, tracker] : _combo_popup_trackers) {
        if (tracker) tracker->_owner = nullptr;
        // Cuts the destroyed connection made in _polish_combo_popup, so _cleanup_tracker is not
        // called on a map that is already gone.
        QObject::disconnect(combo, &QObject::destroyed, this, nullptr);
    }
    _combo_popup_trackers.clear();
    // Needed when the dialog is destroyed without a closeEvent having removed the filter; after
    // one, the pointer is null and nothing happens here.
    if (qApp && _global_key_filter) qApp->removeEventFilter(_global_key_filter);
}

void ScriptLanguageManagerDialog::_setup_ui() {
    ui::set_window_title(this, i18n::tr("剧本语言管理"));
    setModal(true);
    resize(560, 420);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(28, 16, 28, 24);
    root->setSpacing(12);
    root->addWidget(make_role_label(i18n::tr("剧本语言管理"), QString(), "headline", this));
    root->addWidget(make_role_label(
        i18n::tr("统一管理当前剧本的翻译语言。可添加新的翻译语言，也可删除已有翻译语言列。"), QString(), "hint", this, true));
    root->addSpacing(4);
    root->addWidget(make_role_label(i18n::tr("当前翻译语言"), QString(), "section", this));
    current_language_list = new QListWidget(this);
    current_language_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The slot uses both buttons and the combo box, which are created further down. The list and
    // the combo box must therefore stay empty until those exist, or a change of current entry
    // would reach null widgets.
    connect(current_language_list, &QListWidget::currentRowChanged, this, [this](int) { _update_button_states(); });
    root->addWidget(current_language_list, 1);
    summary_label = make_role_label(QString(), QString(), "caption", this);
    root->addWidget(summary_label);

    auto* panel = new QWidget(this);
    auto* panel_layout = new QHBoxLayout(panel);
    panel_layout->setContentsMargins(0, 4, 0, 0);
    panel_layout->setSpacing(8);
    available_language_combo = new QComboBox(panel);
    available_language_combo->setMinimumWidth(220);
    connect(available_language_combo, &QComboBox::currentIndexChanged, this, [this](int) { _update_button_states(); });
    // Called before the first opening, so the tracker is in place when the pop-up's first Show
    // event comes.
    _polish_combo_popup(available_language_combo);
    panel_layout->addWidget(available_language_combo, 1);
    add_button = new QPushButton(panel);
    ui::set_text(add_button, i18n::tr("添加所选语言"));
    connect(add_button, &QPushButton::clicked, this, [this] { _handle_add_clicked(); });
    remove_button = new QPushButton(panel);
    ui::set_text(remove_button, i18n::tr("移除所选语言"));
    connect(remove_button, &QPushButton::clicked, this, [this] { _handle_remove_clicked(); });
    panel_layout->addWidget(add_button);
    panel_layout->addWidget(remove_button);
    root->addWidget(panel);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 8, 0, 0);
    footer->setSpacing(8);
    footer->addStretch();
    close_button = new QPushButton(this);
    ui::set_text(close_button, i18n::tr("关闭"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    close_button->setProperty("default", true);
    footer->addWidget(close_button);
    root->addLayout(footer);
    // Both buttons start disabled: there are no entries and no handlers yet.
    _update_button_states();
}

// The button states are not worked out again here. Set the handlers before calling
// set_language_state, whose last step does that.
void ScriptLanguageManagerDialog::set_handlers(LanguageHandler add_handler, LanguageHandler remove_handler) {
    _add_handler = std::move(add_handler);
    _remove_handler = std::move(remove_handler);
}

// Replaces the contents of both lists. The names passed in are the untranslated ones and serve as
// identifiers as well as keys for tr.
void ScriptLanguageManagerDialog::set_language_state(const QStringList& current_languages,
                                                     const QStringList& available_languages,
                                                     const QMap<QString, QString>& language_codes) {
    _language_codes = language_codes;
    ui::clear(current_language_list);
    for (const QString& name : current_languages) {
        QListWidgetItem* item = ui::add_item(current_language_list, i18n::tr(name));
        // The handlers get this name, not the visible text, which depends on the interface
        // language.
        item->setData(Qt::UserRole, name);
    }
    {
        // Adding the first entry to an empty combo box makes it current and would signal a change
        // before its data is set. The blocker holds that back, and the call at the end updates the
        // buttons once.
        const QSignalBlocker blocker(available_language_combo);
        available_language_combo->clear();
        for (const QString& name : available_languages) {
            ui::add_item(available_language_combo, i18n::tr(name));
            // The entry just added is the last one, hence count() - 1. The default role is
            // Qt::UserRole, the one currentData() reads on a click.
            available_language_combo->setItemData(available_language_combo->count() - 1, name);
        }
    }
    // A count of one has texts of its own: the count words follow the number.
    const std::size_t added = current_languages.size();
    const std::size_t more = available_languages.size();
    // Zero takes the general wording: 0 added and 1 available picks the third text with v0 = 0,
    // while 1 added and 3 available picks the second with v1 = 3. Both values are passed each
    // time, although some texts use one or neither.
    const char* summary = added == 1 && more == 1 ? "当前已添加 1 种翻译语言，可继续添加 1 种。"
                          : added == 1            ? "当前已添加 1 种翻译语言，可继续添加 {v1} 种。"
                          : more == 1             ? "当前已添加 {v0} 种翻译语言，可继续添加 1 种。"
                                                  : "当前已添加 {v0} 种翻译语言，可继续添加 {v1} 种。";
    ui::set_text(summary_label, i18n::tr(summary, i18n::TextValues{{QStringLiteral("v0"), static_cast<long long>(added)},
                                                                   {QStringLiteral("v1"), static_cast<long long>(more)}}));
    _update_button_states();
}

// A button needs both an entry to act on and a handler to call. Run this after any change to the
// lists, the selection or the handlers.
void ScriptLanguageManagerDialog::_update_button_states() {
    const bool addable = available_language_combo->count() > 0 && available_language_combo->currentIndex() >= 0;
    const bool selected = current_language_list->currentItem() != nullptr;
    add_button->setEnabled(addable && static_cast<bool>(_add_handler));
    remove_button->setEnabled(selected && static_cast<bool>(_remove_handler));
}

void ScriptLanguageManagerDialog::_handle_add_clicked() {
    const QString name = available_language_combo->currentData().toString();
    if (name.isEmpty() || !_add_handler) return;
    // This method does not edit the lists itself; new contents come in through set_language_state.
    // A false return leaves the button states as they were.
    if (_add_handler(name)) _update_button_states();
}

void ScriptLanguageManagerDialog::_handle_remove_clicked() {
    QListWidgetItem* item = current_language_list->currentItem();
    if (!item || !_remove_handler) return;
    // Copied out of the item before the handler runs, since the handler may refill the list and
    // thereby delete the item.
    const QString name = item->data(Qt::UserRole).toString();
    if (name.isEmpty()) return;
    if (_remove_handler(name)) _update_button_states();
}

// ---- pop-up handling ----

void ScriptLanguageManagerDialog::_polish_combo_popup(QComboBox* combo_box) {
    // The name ties the style rules to this one view. The combo box made in _setup_ui has no
    // object name, so its view becomes "scriptLanguagePopupView".
    const QString name =
        (combo_box->objectName().isEmpty() ? QStringLiteral("scriptLanguage") : combo_box->objectName()) +
        QStringLiteral("PopupView");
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
    const QString selector = QStringLiteral("QListView#") + name;
    ui::themed(view, selector +
                         QStringLiteral(" { background: $surface; border: 1px solid $border; border-radius: 8px; "
                                        "padding: 4px; outline: none; color: $text; }\n") +
                         selector +
                         QStringLiteral("::item { padding: 5px 10px; min-height: 24px; border-radius: 4px; "
                                        "margin: 1px 0; }\n") +
                         selector + QStringLiteral("::item:hover { background: $accent_soft; }\n") + selector +
                         QStringLiteral("::item:selected { background: $accent_soft_hover; color: $accent_text; }"));
    // Asking for the view has already made the combo box build its pop-up container, so window()
    // can find it before it is ever shown.
    QWidget* popup = view->window();
    if (!popup) return;
    // Guards against treating the dialog itself as the pop-up. Qt::Popup consists of several bits,
    // one of them shared with Qt::Window, so the masked value must equal the whole flag; a test
    // for non-zero would accept any ordinary window.
    const bool own_popup = popup != combo_box->window() && (popup->windowFlags() & Qt::Popup) == Qt::Popup;
    if (own_popup) {
        // The view draws a border with rounded corners; a frame, shadow or opaque background on
        // the container would show as a square behind them.
        popup->setAttribute(Qt::WA_TranslucentBackground, true);
        popup->setWindowFlag(Qt::FramelessWindowHint, true);
        popup->setWindowFlag(Qt::NoDropShadowWindowHint, true);
        popup->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    }
    if (!own_popup) return;
    // A second call for the same combo box renews the styling but adds no second filter, which
    // would report each event twice.
    if (_combo_popup_trackers.count(combo_box)) return;
    auto* tracker = new ComboPopupTracker(combo_box, popup, this);
    popup->installEventFilter(tracker);
    _combo_popup_trackers[combo_box] = tracker;
    connect(combo_box, &QObject::destroyed, this, [this](QObject* gone) { _cleanup_tracker(gone); });
}

// Runs from the destroyed signal, when the combo box part of the object is already gone, so the
// pointer serves as a map key and is not dereferenced. The tracker needs no delete here because it
// is a child of the combo box.
void ScriptLanguageManagerDialog::_cleanup_tracker(const QObject* combo_box) { _combo_popup_trackers.erase(combo_box); }

void ScriptLanguageManagerDialog::_activate_combo_popup(QComboBox* combo_box, QWidget* popup_window) {
    if (!combo_box || !popup_window) return;
    _active_combo = combo_box;
    _active_combo_popup = popup_window;
    // Polling runs just while a pop-up is open; a start on a running timer begins the interval
    // anew.
    _combo_focus_timer->start();
}

// The common way out for Escape, loss of the foreground, a pop-up that hid itself and the closing
// dialog. Calling it with nothing open is harmless.
void ScriptLanguageManagerDialog::_dismiss_active_combo_popup(const QString& reason) {
    _combo_focus_timer->stop();
    // Forgotten before hiding, so the Hide event this raises finds nothing to do.
    const QPointer<QComboBox> combo = _active_combo;
    const QPointer<QWidget> popup = _active_combo_popup;
    _active_combo = nullptr;
    _active_combo_popup = nullptr;
    // The nested call raised by hiding finds both pointers null and leaves the first reason in
    // place: after Escape it stays "esc-key" and does not turn into "popup-hidden".
    if (combo || popup) _last_dismiss_reason = reason;
    if (combo) combo->hidePopup();
    // The local QPointer turns null if hidePopup destroyed the pop-up. close() is the fallback for
    // one that is still visible.
    if (popup && popup->isVisible()) popup->close();
}

void ScriptLanguageManagerDialog::_check_combo_popup_focus() {
    // The pop-up vanished without the tracker reporting it, or one of the two objects was
    // destroyed. The state is just forgotten, with no reason recorded.
    if (!_active_combo || !_active_combo_popup || !_active_combo_popup->isVisible()) {
        _combo_focus_timer->stop();
        _active_combo = nullptr;
        _active_combo_popup = nullptr;
        return;
    }
    // An unknown foreground counts as our own, so a moment without a foreground window does not
    // shut the pop-up.
    if (foreground_window_of_other_process().value_or(false))
        _dismiss_active_combo_popup(QStringLiteral("win32-fg-check"));
}

void ScriptLanguageManagerDialog::_install_global_key_filter() {
    if (!qApp || _global_key_filter) return;
    _global_key_filter = new DialogGlobalKeyFilter(this);
    // Installed on the application because the pop-up is a window of its own, and a filter on the
    // dialog would not see keys sent to it.
    qApp->installEventFilter(_global_key_filter);
}

void ScriptLanguageManagerDialog::closeEvent(QCloseEvent* event) {
    // Comes first, while the pop-up and its tracker still work, so no pop-up stays on screen after
    // the dialog has closed.
    _dismiss_active_combo_popup(QStringLiteral("dialog-close"));
    if (qApp && _global_key_filter) {
        // An application-wide filter would otherwise keep receiving every event for as long as the
        // closed dialog object exists.
        qApp->removeEventFilter(_global_key_filter);
        _global_key_filter = nullptr;  // destroyed with the dialog
    }
    FluentFramelessDialogBase::closeEvent(event);
}

}  // namespace tarvo::views
