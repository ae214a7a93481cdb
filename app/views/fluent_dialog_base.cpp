/*
 * Composes style sheets from the light or dark palette and puts them on dialogs, windows and
 * combo-box lists, again after each theme change. A window built on the mixin is styled in its
 * constructor, measured and fitted on show, and grown once from a zero-delay timer after its first
 * show. Combo pop-ups report showing and hiding through event filters to the mixin, which
 * remembers the active one so that Escape or a switch to another program can close it. The
 * frameless dialog adds a title strip, a headline and a top margin that are brought up to date
 * again on every show.
 */
#include "app/views/fluent_dialog_base.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QShowEvent>

#include "app/ui/screen_fit.h"
#include "app/ui/native/qss_assets.h"
#include "app/ui/text_fit.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"
#include "app/utils/rounding.h"
#include "platforms/window_frame.h"


namespace tarvo::views {

namespace {
const ui::Palette& palette_for(bool dark) { return dark ? ui::DARK_PALETTE : ui::LIGHT_PALETTE; }

QString token(const ui::Palette& p, const char* name) { return p.value(QString::fromLatin1(name)); }

int rounded(double value) { return static_cast<int>(utils::round_half_even(value)); }
}  // namespace

bool _dark() { return ui::is_dark(); }

QString _build_dialog_qss(bool dark) {
    // The included file supplies the string literal itself. Being static, the text is decoded
    // once, and later calls work on copies of it.
    static const QString RULES = QString::fromUtf8(
#include "app/views/dialog_style_rules.inc"
    );
    const ui::Palette& p = palette_for(dark);
    // Glyph images first, in the fixed order; then the colours.
    const std::pair<const char*, std::pair<const char*, const char*>> images[] = {
        {"check", {"check", "on_accent"}},
        {"dot", {"dot", "on_accent"}},
        {"arrow_down", {"chevron_down", "text_secondary"}},
        {"arrow_up", {"chevron_up", "text_secondary"}},
        {"arrow_down_off", {"chevron_down", "text_disabled"}},
        {"arrow_up_off", {"chevron_up", "text_disabled"}},
    };
    QString sheet = ui::filled_qss(RULES, &p);
    for (const auto& [image, glyph] : images) {
        const QString url = ui::native::url(QString::fromLatin1(glyph.first), token(p, glyph.second));
        // The closing @ is part of the search text, so replacing @arrow_down@ leaves
        // @arrow_down_off@ alone.
        sheet.replace(QLatin1Char('@') + QLatin1String(image) + QLatin1Char('@'), url);
    }
    return sheet;
}

QString _build_integrated_dialog_qss(bool dark) {
    const ui::Palette& p = palette_for(dark);
    // The close button's hover rule must stay after the general one: both selectors have equal
    // weight, so the later rule decides the colour.
    return QStringLiteral(
               "\nQDialog { border: none; background-color: %1; }\n"
               "QWidget#dialogTitleBar { background-color: transparent; border: none; }\n"
               "QLabel#dialogTitleLabel { color: %2; font-size: 12px; }\n"
               "QPushButton[windowButton] { background-color: transparent; border: none; border-radius: 6px;"
               " padding: 0px; min-width: 0px; min-height: 0px; }\n"
               "QPushButton[windowButton]:hover { background-color: %3; }\n"
               "QPushButton[windowButton=\"close\"]:hover { background-color: #C42B35; }\n")
        .arg(token(p, "surface"), token(p, "text_muted"), token(p, "surface_hover"));
}

QString _build_combo_popup_qss(bool dark, const QString& popup_name) {
    const ui::Palette& p = palette_for(dark);
    const QString n = QStringLiteral("QListView#") + popup_name;
    // All values go into one arg() call, which substitutes them in a single pass, so a percent
    // sign inside a value is not taken for another placeholder.
    return QStringLiteral(
               "\n%1 { background: %2; border: 1px solid %3; border-radius: 10px; padding: 4px; outline: none;"
               " color: %4; }\n"
               "%1::item { padding: 5px 10px; min-height: 24px; border-radius: 6px; margin: 1px 0; }\n"
               "%1::item:hover { background: %5; }\n"
               "%1::item:selected { background: %6; color: %7; }\n")
        .arg(n, token(p, "surface"), token(p, "border"), token(p, "text"), token(p, "surface_hover"),
             token(p, "accent_soft"), token(p, "accent_text"));
}

// ---- standard dialogs ------------------------------------------------------

QString _scoped_qss(const QString& qss, const QString& scope) {
    // Comments have to go first, since a brace or comma inside one would upset the matching below.
    static const QRegularExpression COMMENT(QStringLiteral("/\\*.*?\\*/"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // Matches flat rules only: neither the selector part nor the body may contain a brace.
    static const QRegularExpression RULE(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    QString text = qss;
    text.remove(COMMENT);
    QStringList rules;
    auto it = RULE.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        QStringList kept;
        for (QString part : match.captured(1).split(QLatin1Char(','))) {
            part = part.trimmed();
            if (part.isEmpty() || part.startsWith(QLatin1String("QMainWindow")) ||
                part.startsWith(QLatin1String("QWidget#dialog_root")))
                continue;
            // The character after the seven letters of QDialog decides. "QDialog QLabel" becomes
            // "QMessageBox QLabel" for that scope, while "QDialogButtonBox" is a different class
            // and becomes "QMessageBox QDialogButtonBox".
            const bool names_dialog = part.startsWith(QLatin1String("QDialog")) &&
                                      (part.size() == 7 || !(part.at(7).isLetterOrNumber() || part.at(7) == QLatin1Char('_')));
            kept << (names_dialog ? scope + part.mid(7) : scope + QLatin1Char(' ') + part);
        }
        // When every selector was skipped, the body is dropped too; otherwise it would be written
        // out with no selector in front.
        if (kept.isEmpty()) continue;
        rules << kept.join(QStringLiteral(", ")) + QStringLiteral(" {") + match.captured(2) + QLatin1Char('}');
    }
    return rules.join(QLatin1Char('\n'));
}

QString standard_dialog_qss(const ui::Palette& palette) {
    // Matches whole-pixel minimum widths that end in a semicolon; other width declarations stay in
    // the sheet.
    static const QRegularExpression MIN_WIDTH(QStringLiteral("min-width:\\s*\\d+px;"));
    // Of the palette passed in, only its dark flag is used; the colours come from the shared
    // palette for that flag.
    QString sheet = _build_dialog_qss(palette.dark());
    sheet.remove(MIN_WIDTH);
    QStringList parts;
    for (const char* scope : {"QMessageBox", "QInputDialog", "QProgressDialog"})
        parts << _scoped_qss(sheet, QString::fromLatin1(scope));
    return parts.join(QLatin1Char('\n'));
}

void register_standard_dialog_style() {
    ui::register_app_style(QStringLiteral("standard_dialogs"), &standard_dialog_qss);
}

// ---- styler for windows outside the mixin ----------------------------------

DialogStyler::DialogStyler(QWidget* window, const QString& extra) : QObject(window), _extra(extra) {
    // apply_dialog_style() finds an existing styler by this name, so the two strings must stay
    // equal.
    setObjectName(QStringLiteral("dialogStyler"));
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this] { apply(); });
    apply();
}

void DialogStyler::apply() {
    auto* window = qobject_cast<QWidget*>(parent());
    if (!window) return;
    // The extra rules are kept with their tokens unfilled and filled on each call, which lets them
    // follow the theme. They come after the base sheet, so they win over base rules of equal
    // weight.
    const QString extra = _extra.isEmpty() ? QString() : ui::filled_qss(_extra);
    const QString base = _build_dialog_qss(_dark());
    window->setStyleSheet(extra.isEmpty() ? base : base + QLatin1Char('\n') + extra);
}

void apply_dialog_style(QWidget* window, const QString& extra) {
    // A second call replaces the extra rules of the styler already there instead of adding another
    // that would compete for the same style sheet. The search stays with direct children, so a
    // styler belonging to a nested widget is not mistaken for this window's own.
    for (QObject* child : window->findChildren<QObject*>(QStringLiteral("dialogStyler"), Qt::FindDirectChildrenOnly)) {
        if (auto* styler = qobject_cast<DialogStyler*>(child)) {
            styler->_extra = extra;
            styler->apply();
            return;
        }
    }
    // The window is the parent and so deletes the styler.
    new DialogStyler(window, extra);
}

QLabel* make_role_label(const i18n::TextValue& text, const QString& object_name, const char* role, QWidget* parent,
                        bool word_wrap) {
    auto* label = new QLabel(parent);
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    // A null role leaves the property unset, so rules that select by role do not match the label.
    if (role) label->setProperty("role", QString::fromLatin1(role));
    label->setWordWrap(word_wrap);
    ui::set_text(label, text);
    return label;
}

QPushButton* make_text_button(const i18n::TextValue& text, QWidget* parent) {
    auto* button = new QPushButton(parent);
    ui::set_text(button, text);
    return button;
}

// ---- mixin -------------------------------------------------------------------

FluentDialogMixin::~FluentDialogMixin() {
    // The mixin is destroyed before the Qt window base, whose child combo boxes and trackers are
    // still alive at this point. Clearing _owner_object makes a tracker's filter return before it
    // touches its raw _owner pointer. The destroyed connection has to go as well, because its
    // lambda would erase from a map that no longer exists.
    for (auto& [combo, tracker] : _combo_popup_trackers) {
        tracker->_owner_object = nullptr;
        if (QComboBox* box = tracker->_tracked_combo.data()) QObject::disconnect(box, &QObject::destroyed, _self, nullptr);
    }
    // Both are children of the window and would otherwise live until its base destructor, still
    // holding a pointer to this object. They are null if no combo box was ever polished, which
    // delete accepts.
    delete _combo_popup_global_key_filter;
    delete _combo_popup_focus_timer;
}

QString FluentDialogMixin::_base_dialog_qss(bool dark) const { return _build_dialog_qss(dark); }

QString FluentDialogMixin::_compose_dialog_qss() const {
    QStringList extra;
    // Templates are stored unfilled, so each composition picks up the colours of the current
    // theme.
    for (const QString& t : _dialog_style_templates) extra << ui::filled_qss(t);
    const QString base = _base_dialog_qss(_dark());
    return extra.isEmpty() ? base : base + QLatin1Char('\n') + extra.join(QLatin1Char('\n'));
}

namespace {
// Marks the pop-up lists that polish_combo_popup styled, so that a theme
// switch restyles them with the window.
constexpr const char* COMBO_POPUP_PROPERTY = "_tarvo_combo_popup_view";
}  // namespace

void FluentDialogMixin::_apply_fluent_style() {
    _self->setStyleSheet(_compose_dialog_qss());
    // The pop-up lists carry style sheets of their own with colours already written in, so a new
    // window sheet alone would leave them in the old theme.
    for (QListView* view : _self->findChildren<QListView*>()) {
        if (view->property(COMBO_POPUP_PROPERTY).toBool())
            view->setStyleSheet(_build_combo_popup_qss(_dark(), view->objectName()));
    }
    _refit_text_if_visible();
}

void FluentDialogMixin::append_dialog_style(const QString& style_template) {
    // Adding the same template twice has no further effect on the rules. A hidden window is not
    // refitted here, because the next show does that.
    if (!_dialog_style_templates.contains(style_template)) _dialog_style_templates.append(style_template);
    _self->setStyleSheet(_compose_dialog_qss());
    _refit_text_if_visible();
}

void FluentDialogMixin::fit_text() { ui::fit_window_text(_self); }

void FluentDialogMixin::_refit_text_if_visible() {
    if (_self->isVisible()) fit_text();
}

void FluentDialogMixin::_mixin_show_event() {
    // An empty _designed_size marks the first show. The size is taken before fit_text() can change
    // it, since the later growth is computed from it.
    const bool first = !_designed_size;
    if (first) _designed_size = _self->size();
    fit_text();
    // The designed size where the screen has room for it.
    if (first) ui::fit_to_screen(_self);
    // Runs once control is back in the event loop. With the window as context object, the call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, _self, [this] { _after_first_show(); });
}

void FluentDialogMixin::_after_first_show() {
    // A window hidden again before the timer fires leaves _default_size_settled false, so the
    // growth waits for the next show.
    if (!_self->isVisible()) return;
    fit_text();
    if (!_default_size_settled) {
        _default_size_settled = true;
        _grow_default_size();
        // Now with the frame the window system gave it.
        ui::fit_to_screen(_self);
    }
}

QSize grown_default_size(const QSize& designed, int hint_width, const QSize& minimum, const QSize& maximum,
                         const std::optional<QRect>& available, double growth, double screen_share) {
    // With a design of 400 x 300, growth 1.15 and a hint of 500, the size starts as 500 x 345. An
    // available area of 1000 x 380 at a share of 0.85 allows 850 x 323, giving 500 x 323. A
    // minimum height of 350 then raises it to 500 x 350. The screen cap comes after the hint, so a
    // very wide hint can still be cut.
    int width = std::max(rounded(designed.width() * growth), hint_width);
    int height = rounded(designed.height() * growth);
    if (available) {
        width = std::min(width, rounded(available->width() * screen_share));
        height = std::min(height, rounded(available->height() * screen_share));
    }
    width = std::max(minimum.width(), std::min(maximum.width(), width));
    height = std::max(minimum.height(), std::min(maximum.height(), height));
    return {width, height};
}

void FluentDialogMixin::_grow_default_size() {
    QWidget* w = _self;
    // Equal minimum and maximum sizes mean a fixed-size window, which has no room to grow.
    if (w->minimumSize() == w->maximumSize()) return;
    const QSize current = w->size();
    QScreen* screen = w->screen();
    std::optional<QRect> available;
    if (screen) available = screen->availableGeometry();
    // Growth starts from the designed size, not the current one, which fit_text() may have
    // enlarged already; otherwise the two increases would add up.
    QSize target = grown_default_size(_designed_size.value_or(current), w->sizeHint().width(), w->minimumSize(),
                                      w->maximumSize(), available, DEFAULT_SIZE_GROWTH, MAX_SCREEN_SHARE);
    // Adjusts the target to what the window's layout accepts, including height that depends on
    // width.
    target = QLayout::closestAcceptableSize(w, target);
    // Growth in one dimension is enough to go on, and then the whole target is applied.
    if (target.width() <= current.width() && target.height() <= current.height()) return;
    // Taken before the resize, so that the window grows around its centre and not from its top
    // left corner.
    const QPoint centre = w->geometry().center();
    w->resize(target);
    QRect rect = w->geometry();
    rect.moveCenter(centre);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // The outer max makes the left edge win when the window is wider than the area; the next
        // line does the same for the top.
        rect.moveLeft(std::max(area.left(), std::min(rect.left(), area.right() - rect.width())));
        rect.moveTop(std::max(area.top(), std::min(rect.top(), area.bottom() - rect.height())));
    }
    // move() places the frame, geometry() is the client area: keep the
    // frame offset so the client area lands where it was computed.
    w->move(rect.topLeft() - (w->geometry().topLeft() - w->pos()));
}

void FluentDialogMixin::_connect_theme_change() {
    // The handler goes through the virtual _on_theme_changed(), so a window class can add its own
    // work to a theme switch.
    QObject::connect(ui::events(), &ui::ThemeEvents::changed, _self, [this] { _on_theme_changed(); });
}

void FluentDialogMixin::_on_theme_changed() { _apply_fluent_style(); }

// ---- combo-box pop-up fixes ------------------------------------------------

ComboPopupTracker::ComboPopupTracker(QComboBox* combo, QWidget* popup, QObject* owner_object,
                                       FluentDialogMixin* owner)
    : QObject(combo), _tracked_combo(combo), _tracked_popup(popup), _owner_object(owner_object), _owner(owner) {}

bool ComboPopupTracker::eventFilter(QObject*, QEvent* event) {
    // A cleared _owner_object means the mixin is gone and _owner must not be used.
    if (!_owner_object) return false;
    switch (event->type()) {
    case QEvent::Show:
        _owner->_activate_combo_popup(_tracked_combo.data(), _tracked_popup.data());
        break;
    case QEvent::Hide:
    case QEvent::Close:
        _owner->_dismiss_active_combo_popup(QStringLiteral("popup-hidden"));
        break;
    default:
        break;
    }
    // The filter only observes; the pop-up still handles the event itself.
    return false;
}

bool ComboPopupGlobalKeyFilter::eventFilter(QObject*, QEvent* event) {
    const QEvent::Type type = event->type();
    // Qt sends ShortcutOverride before KeyPress. Accepting the first keeps Escape from triggering
    // a shortcut and lets it arrive as a key press, which then closes the pop-up. Returning true
    // for both stops the key from reaching the dialog, where Escape would normally reject it.
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
    // This filter sits on the application and sees keys for all its windows, so Escape passes
    // through untouched unless this window has an active pop-up.
    if (!_owner->_active_combo) return false;
    if (type == QEvent::KeyPress) _owner->_dismiss_active_combo_popup(QStringLiteral("esc-key"));
    event->accept();
    return true;
}

void FluentDialogMixin::polish_combo_popup(QComboBox* combo_box) {
    if (!combo_box) return;
    _ensure_combo_popup_support();
    const QString name =
        (combo_box->objectName().isEmpty() ? QStringLiteral("dialogCombo") : combo_box->objectName()) +
        QStringLiteral("PopupView");
    // The rules select QListView by object name, so any other kind of view is replaced by a list
    // view.
    auto* view = qobject_cast<QListView*>(combo_box->view());
    if (!view) {
        view = new QListView(combo_box);
        combo_box->setView(view);
    }
    // The name must match the one written into the sheet below, and _apply_fluent_style() later
    // reads it back from the view to rebuild that sheet.
    view->setObjectName(name);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setStyleSheet(_build_combo_popup_qss(_dark(), name));
    view->setProperty(COMBO_POPUP_PROPERTY, true);
    QWidget* popup = view->window();
    if (!popup) return;
    // If the list is not inside a pop-up window of its own, the changes below would hit the dialog
    // itself. The list keeps its style, but no tracker is installed.
    if (popup == combo_box->window() || !(popup->windowFlags() & Qt::Popup)) return;
    // Transparency and the missing frame and shadow let the list's rounded corners show without a
    // rectangular window behind them.
    popup->setAttribute(Qt::WA_TranslucentBackground, true);
    popup->setWindowFlag(Qt::FramelessWindowHint, true);
    popup->setWindowFlag(Qt::NoDropShadowWindowHint, true);
    popup->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    // Polishing a combo box again refreshes its look but must not install a second tracker.
    if (_combo_popup_trackers.count(combo_box)) return;
    auto* tracker = new ComboPopupTracker(combo_box, popup, _self, this);
    popup->installEventFilter(tracker);
    _combo_popup_trackers[combo_box] = tracker;
    // The map is keyed by raw pointer. Without this removal, a new combo box at the same address
    // would count as tracked, and the destructor would follow a dangling pointer. The tracker
    // itself is a child of the combo box and dies with it.
    QObject::connect(combo_box, &QObject::destroyed, _self,
                     [this, combo_box] { _combo_popup_trackers.erase(combo_box); });
}

void FluentDialogMixin::_ensure_combo_popup_support() {
    // Runs once per window, on the first polished combo box; repeating it would forget the
    // installed trackers.
    if (_combo_popup_support_initialized) return;
    _active_combo = nullptr;
    _active_combo_popup = nullptr;
    _combo_popup_trackers.clear();
    _combo_popup_focus_timer = new QTimer(_self);
    // The interval is in milliseconds. The timer is only set up here and starts when a pop-up is
    // shown.
    _combo_popup_focus_timer->setInterval(80);
    QObject::connect(_combo_popup_focus_timer, &QTimer::timeout, _self, [this] { _check_combo_popup_focus(); });
    _combo_popup_support_initialized = true;
    _combo_popup_global_key_filter = nullptr;
    _install_combo_popup_global_key_filter();
}

void FluentDialogMixin::_install_combo_popup_global_key_filter() {
    if (_combo_popup_global_key_filter) return;
    // Without an application object there is nothing to filter, and the pointer stays null.
    if (!QApplication::instance()) return;
    _combo_popup_global_key_filter = new ComboPopupGlobalKeyFilter(_self, this);
    QApplication::instance()->installEventFilter(_combo_popup_global_key_filter);
}

void FluentDialogMixin::_activate_combo_popup(QComboBox* combo_box, QWidget* popup_window) {
    if (!combo_box || !popup_window) return;
    _active_combo = combo_box;
    _active_combo_popup = popup_window;
    // The timer exists by now, because trackers are created only after
    // _ensure_combo_popup_support() has run.
    _combo_popup_focus_timer->start();
}

void FluentDialogMixin::_dismiss_active_combo_popup(const QString&) {
    if (_combo_popup_focus_timer) _combo_popup_focus_timer->stop();
    QPointer<QComboBox> combo = _active_combo;
    QPointer<QWidget> popup = _active_combo_popup;
    // The active pointers are cleared before anything is hidden. Hiding sends a Hide event, which
    // re-enters this method through the tracker and must then find nothing left to close. The
    // local copies are guarded pointers, so either widget may vanish in between.
    _active_combo = nullptr;
    _active_combo_popup = nullptr;
    if (combo) combo->hidePopup();
    if (popup && popup->isVisible()) popup->close();
}

void FluentDialogMixin::_check_combo_popup_focus() {
    // Ends the polling when the pop-up has been destroyed or hidden without a dismissal.
    if (!_active_combo || !_active_combo_popup || !_active_combo_popup->isVisible()) {
        if (_combo_popup_focus_timer) _combo_popup_focus_timer->stop();
        _active_combo = nullptr;
        _active_combo_popup = nullptr;
        return;
    }
    // Only Windows can tell; elsewhere the poll just ends the bookkeeping.
    if (platforms::foreground_window_of_other_process())
        _dismiss_active_combo_popup(QStringLiteral("win32-fg-check"));
}

// ---- base classes ------------------------------------------------------------

FluentDialogBase::FluentDialogBase(QWidget* parent) : FluentWindow<QDialog>(parent) {
    // Virtual calls made in a constructor reach no further than the class being built, so
    // overrides in a derived window take effect only from later calls.
    _apply_fluent_style();
    _connect_theme_change();
}

FluentMainWindowBase::FluentMainWindowBase(QWidget* parent) : FluentWindow<QMainWindow>(parent) {
    _apply_fluent_style();
    _connect_theme_change();
}

QString application_asset(const QString& relative) {
    // The installed tree holds app/assets beside the program; a build tree
    // finds it a few folders up, in the source tree.
    QDir dir(QCoreApplication::applicationDirPath());
    // Looks in the program folder and up to three folders above it. From /a/b/c/d these are d, c,
    // b and a, and the nearest match wins.
    for (int level = 0; level < 4; ++level) {
        const QString candidate = dir.filePath(QStringLiteral("app/assets/") + relative);
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).absoluteFilePath();
        if (!dir.cdUp()) break;
    }
    return {};
}

FluentFramelessDialogBase::FluentFramelessDialogBase(QWidget* parent)
    : FluentWindow<ui::native::FramelessDialog>(parent) {
    _apply_fluent_style();
    _connect_theme_change();
    // A derived class usually sets its title and layout after this constructor, so this first pass
    // may find neither; the signals and showEvent() catch up later.
    _install_integrated_chrome();
}

QString FluentFramelessDialogBase::_base_dialog_qss(bool dark) const {
    return _build_dialog_qss(dark) + _build_integrated_dialog_qss(dark);
}

void FluentFramelessDialogBase::_install_integrated_chrome() {
    // Without a title bar, neither the signal connections nor the first refresh are made.
    if (!titleBar) return;
    titleBar->raise();
    connect(this, &QWidget::windowTitleChanged, this, &FluentFramelessDialogBase::_sync_title_bar_text);
    connect(this, &QWidget::windowIconChanged, this, &FluentFramelessDialogBase::_sync_title_bar_icon);
    refresh_integrated_dialog_chrome();
}

void FluentFramelessDialogBase::refresh_integrated_dialog_chrome() {
    // Must come first, since the icon it sets is read two lines below.
    _ensure_window_icon();
    _sync_title_bar_text(windowTitle());
    _sync_title_bar_icon(windowIcon());
    _sync_content_margins();
}

void FluentFramelessDialogBase::_sync_title_bar_text(const QString& title) {
    auto* strip = qobject_cast<ui::native::DialogTitleBar*>(titleBar);
    if (!titleBar) return;
    // A title bar of another class gets no caption here, but the headline is still brought up to
    // date.
    if (strip) strip->setTitle(title);
    _sync_headline();
}

void FluentFramelessDialogBase::_sync_headline() {
    if (!titleBar) return;
    auto* strip = qobject_cast<ui::native::DialogTitleBar*>(titleBar);
    QLabel* caption = strip ? strip->titleLabel : nullptr;
    const QString title = windowTitle();
    bool own_headline = false;
    for (QLabel* label : findChildren<QLabel*>()) {
        // The generated headline has the same role, so it must be left out or it would count as
        // the window's own and hide itself on the next pass.
        if (label != _auto_headline && label->property("role").toString() == QLatin1String("headline")) {
            own_headline = true;
            break;
        }
    }
    // A window with its own headline shows neither the generated one nor the caption, so the title
    // does not appear twice. An empty title hides both as well.
    if (own_headline || title.isEmpty()) {
        if (_auto_headline) _auto_headline->hide();
        if (caption) caption->hide();
        return;
    }
    if (!_auto_headline) {
        // Only a top-to-bottom box layout has a first row to insert into. With another layout, or
        // none yet, nothing is created and a later call tries again.
        auto* box = qobject_cast<QBoxLayout*>(layout());
        if (box && box->direction() == QBoxLayout::TopToBottom) {
            _auto_headline = new QLabel(this);
            _auto_headline->setObjectName(QStringLiteral("dialogHeadline"));
            _auto_headline->setProperty("role", QStringLiteral("headline"));
            _auto_headline->setWordWrap(true);
            box->insertWidget(0, _auto_headline);
        }
    }
    // No headline could be placed, so the title stays visible in the strip's caption.
    if (!_auto_headline) {
        if (caption) caption->show();
        return;
    }
    _auto_headline->setText(title);
    _auto_headline->show();
    if (caption) caption->hide();
}

void FluentFramelessDialogBase::_sync_title_bar_icon(const QIcon& icon) {
    // A null icon leaves the strip's current one in place.
    if (!titleBar || icon.isNull()) return;
    if (auto* strip = qobject_cast<ui::native::DialogTitleBar*>(titleBar)) strip->setIcon(icon);
}

void FluentFramelessDialogBase::_ensure_window_icon() {
    QIcon icon = windowIcon();
    // windowIcon() falls back to the application icon; only an own icon counts.
    if (!testAttribute(Qt::WA_SetWindowIcon)) icon = QIcon();
    // The order is the window's own icon, then one set explicitly on the parent's top-level
    // window, then the bundled file.
    if (icon.isNull()) {
        if (QWidget* owner = parentWidget()) {
            if (QWidget* top = owner->window(); top && top->testAttribute(Qt::WA_SetWindowIcon)) icon = top->windowIcon();
        }
    }
    if (icon.isNull()) {
        const QString path = application_asset(QStringLiteral("Pelsa.ico"));
        if (!path.isEmpty()) icon = QIcon(path);
    }
    // Setting the icon also sets WA_SetWindowIcon, so from the next call on it counts as the
    // window's own and later changes to the parent's icon are not picked up.
    if (!icon.isNull()) setWindowIcon(icon);
}

void FluentFramelessDialogBase::_sync_content_margins() {
    QLayout* box = layout();
    if (!box || !titleBar) return;
    // The layout's margins are remembered once, before they are first overwritten. Margins that a
    // window sets afterwards are replaced by values derived from this copy.
    if (!_base_content_margins) _base_content_margins = box->contentsMargins();
    const QMargins base = *_base_content_margins;
    const int title_height = std::max(titleBar->height(), 36);
    // With a strip 30 high and a spacing of 8, the floor of 36 gives a top margin of 44. A base
    // margin of 11 is raised to 44, while one of 60 stays. Starting from the saved base keeps
    // repeated calls from adding up.
    box->setContentsMargins(base.left(), std::max(base.top(), title_height + _title_bar_spacing), base.right(),
                            base.bottom());
}

void FluentFramelessDialogBase::showEvent(QShowEvent* event) {
    FluentWindow<ui::native::FramelessDialog>::showEvent(event);
    refresh_integrated_dialog_chrome();
    // The base handler has already fitted the text, but the refresh may have added a headline and
    // a larger top margin, so the window is measured again.
    fit_text();
}

void FluentFramelessDialogBase::resizeEvent(QResizeEvent* event) {
    FluentWindow<ui::native::FramelessDialog>::resizeEvent(event);
    // The top margin depends on the strip's height, which is read again after the base class has
    // handled the resize.
    _sync_content_margins();
}

}  // namespace tarvo::views
