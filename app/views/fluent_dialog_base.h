#pragma once
// Themed foundations of every dialog and utility window: the generated
// dialog style sheet, the dialog mixin (style composition with the window's
// own "$token" rules, text-driven sizing and a one-time growth on first
// show, theme following, combo-box pop-up fixes) and the three base classes.
#include <QDialog>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <unordered_map>

#include "app/i18n/localized_text.h"
#include "app/ui/native/frame.h"

class QComboBox;
class QLabel;
class QPushButton;
class QShowEvent;

namespace tarvo::ui {
class Palette;
}

namespace tarvo::views {

// True while the dark palette is in force.
bool _dark();
// The shared dialog rules for the light (false) or dark (true) palette,
// colours and glyph images written in.
QString _build_dialog_qss(bool dark);
// Rules of the frameless chrome: title strip, its caption, window buttons.
QString _build_integrated_dialog_qss(bool dark);
// Rules of one combo box's pop-up list, scoped to the list's object name.
QString _build_combo_popup_qss(bool dark, const QString& popup_name);

// Size of a window after its one-time growth on first show: the designed
// size grown by `growth` (the width never below the size hint), capped at
// `screen_share` of the available area when there is a screen, then held
// inside the window's own limits (the minimum wins). Products are rounded
// half to even.
QSize grown_default_size(const QSize& designed, int hint_width, const QSize& minimum, const QSize& maximum,
                         const std::optional<QRect>& available, double growth = 1.15, double screen_share = 0.85);

// Rules of a dialog sheet limited to windows of class `scope`.
QString _scoped_qss(const QString& qss, const QString& scope);
// The dialog look for Qt's message, input and progress dialogs.
QString standard_dialog_qss(const ui::Palette& palette);
// Adds the standard dialog rules to the application style sheet (once).
void register_standard_dialog_style();

// Keeps the dialog sheet plus the window's own rules on a window that is not
// built on the mixin, across theme switches.
class DialogStyler : public QObject {
    Q_OBJECT
public:
    explicit DialogStyler(QWidget* window, const QString& extra = {});
    void apply();
    QString _extra;
};
void apply_dialog_style(QWidget* window, const QString& extra = {});

// Dialog parts whose text follows the interface language: a label with an
// object name (empty for none), an optional style role and word wrap; a
// push button.
QLabel* make_role_label(const i18n::TextValue& text, const QString& object_name, const char* role, QWidget* parent,
                        bool word_wrap = false);
QPushButton* make_text_button(const i18n::TextValue& text, QWidget* parent);

class FluentDialogMixin;

class ComboPopupTracker : public QObject {
    Q_OBJECT
public:
    ComboPopupTracker(QComboBox* combo, QWidget* popup, QObject* owner_object, FluentDialogMixin* owner);
    bool eventFilter(QObject* watched, QEvent* event) override;
    QPointer<QComboBox> _tracked_combo;
    QPointer<QWidget> _tracked_popup;
    QPointer<QObject> _owner_object;
    FluentDialogMixin* _owner;
};

class ComboPopupGlobalKeyFilter : public QObject {
    Q_OBJECT
public:
    ComboPopupGlobalKeyFilter(QObject* parent, FluentDialogMixin* owner) : QObject(parent), _owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FluentDialogMixin* _owner;
};

// The window-independent half of the themed windows; `FluentWindow` joins it
// to a Qt window class.
class FluentDialogMixin {
public:
    static constexpr double DEFAULT_SIZE_GROWTH = 1.15;
    static constexpr double MAX_SCREEN_SHARE = 0.85;

    // The Qt window's children (combo boxes, their pop-ups) outlive this part
    // of the object: it detaches everything that would call back into it.
    virtual ~FluentDialogMixin();

    virtual QString _base_dialog_qss(bool dark) const;
    virtual QString _compose_dialog_qss() const;
    virtual void _apply_fluent_style();
    virtual void append_dialog_style(const QString& style_template);
    virtual void fit_text();
    virtual void _refit_text_if_visible();
    virtual void _after_first_show();
    virtual void _grow_default_size();
    virtual void _connect_theme_change();
    virtual void _on_theme_changed();

    const QStringList& dialog_style_templates() const { return _dialog_style_templates; }

    // Combo-box pop-up fixes.
    void polish_combo_popup(QComboBox* combo_box);
    virtual void _ensure_combo_popup_support();
    virtual void _install_combo_popup_global_key_filter();
    virtual void _activate_combo_popup(QComboBox* combo_box, QWidget* popup_window);
    virtual void _dismiss_active_combo_popup(const QString& reason = {});
    virtual void _check_combo_popup_focus();

    bool _combo_popup_support_initialized = false;
    QPointer<QComboBox> _active_combo;
    QPointer<QWidget> _active_combo_popup;
    std::unordered_map<const QComboBox*, ComboPopupTracker*> _combo_popup_trackers;
    QTimer* _combo_popup_focus_timer = nullptr;
    ComboPopupGlobalKeyFilter* _combo_popup_global_key_filter = nullptr;

    std::optional<QSize> _designed_size;
    bool _default_size_settled = false;

protected:
    explicit FluentDialogMixin(QWidget* self) : _self(self) {}
    // The mixin's steps of a show event, after the window class's own.
    void _mixin_show_event();

private:
    QWidget* _self;
    QStringList _dialog_style_templates;
};

template <class QtWindow>
class FluentWindow : public QtWindow, public FluentDialogMixin {
public:
    explicit FluentWindow(QWidget* parent = nullptr) : QtWindow(parent), FluentDialogMixin(this) {}

protected:
    void showEvent(QShowEvent* event) override {
        QtWindow::showEvent(event);
        _mixin_show_event();
    }
};

// A QDialog that keeps the system caption.
class FluentDialogBase : public FluentWindow<QDialog> {
    Q_OBJECT
public:
    explicit FluentDialogBase(QWidget* parent = nullptr);
};

class FluentMainWindowBase : public FluentWindow<QMainWindow> {
    Q_OBJECT
public:
    explicit FluentMainWindowBase(QWidget* parent = nullptr);
};

// Dialog without the system caption: a quiet title strip over one content
// surface, the window title shown as a headline in the body.
class FluentFramelessDialogBase : public FluentWindow<ui::native::FramelessDialog> {
    Q_OBJECT
public:
    explicit FluentFramelessDialogBase(QWidget* parent = nullptr);

    QString _base_dialog_qss(bool dark) const override;
    void refresh_integrated_dialog_chrome();
    void _install_integrated_chrome();
    void _sync_title_bar_text(const QString& title);
    void _sync_headline();
    void _sync_title_bar_icon(const QIcon& icon);
    void _ensure_window_icon();
    void _sync_content_margins();

    std::optional<QMargins> _base_content_margins;
    int _title_bar_spacing = 8;
    QLabel* _auto_headline = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

// Absolute path of an asset of the application ("Pelsa.ico", ...), empty
// when it is not installed.
QString application_asset(const QString& relative);

}  // namespace tarvo::views
