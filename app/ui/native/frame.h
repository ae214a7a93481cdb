#pragma once
// Window chrome without the system title bar: the frame mode, window
// buttons and the drag-strip rule, the frame mixin, and the frameless dialog
// with its title strip.
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/i18n/localized_text.h"
#include "app/ui/native/icons.h"

class QWindow;

namespace tarvo::ui::native {

inline constexpr int MAC_TRAFFIC_LIGHTS_WIDTH = 78;
inline constexpr int MAC_UNIFIED_LIGHTS_WIDTH = 92;
inline constexpr int MAC_UNIFIED_TITLE_BAR_HEIGHT = 52;
// Width of the band along the window edges that resizes a frameless window.
inline constexpr int RESIZE_BORDER = 6;
// Answers to the Windows hit test.
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;
inline constexpr int HTLEFT = 10;
inline constexpr int HTRIGHT = 11;
inline constexpr int HTTOP = 12;
inline constexpr int HTTOPLEFT = 13;
inline constexpr int HTTOPRIGHT = 14;
inline constexpr int HTBOTTOM = 15;
inline constexpr int HTBOTTOMLEFT = 16;
inline constexpr int HTBOTTOMRIGHT = 17;

// Where a point of a caption-less window lies: a corner or border (when
// resizable), the caption (on a drag strip) or the client area.
int hit_test(const QSize& size, const QPoint& point, bool resizable, bool on_strip);

// Reading of TARVO_SYSTEM_FRAME: true, false or none.
std::optional<bool> _system_frame_setting();
bool use_system_frame();
QString platform_name();
bool _qt_has_expanded_client_area_hint();
// The decision table of frame_mode for a platform, hint and switch reading.
QString _frame_mode_for(const QString& platform, bool has_hint, std::optional<bool> setting);
QString frame_mode();
bool draws_window_buttons();
int leading_inset(bool tall = false);

// Quiet icon button of a title strip; "close" or "normal" in `windowButton`.
class WindowButton : public QPushButton {
    Q_OBJECT
public:
    // The tooltip is also the accessible name; both follow the interface language.
    WindowButton(Icon icon, const i18n::TextValue& tooltip, QWidget* parent = nullptr, bool close = false);
    void set_kind(Icon icon);
    Icon kind;
};

// Minimise, maximise/restore and close for one window, following its state.
class WindowControls : public QWidget {
    Q_OBJECT
public:
    explicit WindowControls(QWidget* window, bool minimize = true, bool maximize = true, QWidget* parent = nullptr);
    void toggle_maximized();
    void sync_state();
    bool eventFilter(QObject* watched, QEvent* event) override;

    WindowButton* minimize_button = nullptr;
    WindowButton* maximize_button = nullptr;
    WindowButton* close_button = nullptr;

private:
    QPointer<QWidget> _window_ref;
};

// A point (strip coordinates) on the strip but on no button or widget marked
// `interactive` drags the window.
bool is_drag_point(QWidget* strip, const QPoint& point);
bool on_drag_strip(const std::vector<QWidget*>& strips, const QPoint& global_point);

// What the chrome needs of a window on the frame mixin, without its type.
class FrameWindow {
public:
    virtual ~FrameWindow() = default;
    virtual std::vector<QWidget*> frame_drag_strips() const { return {}; }
    void setResizeEnabled(bool enabled) { _frame_resizable = enabled; }
    QString frame_mode() const { return _frame_mode; }

    QString _frame_mode = QStringLiteral("system");
    bool _frame_resizable = true;
    bool _frame_minimizable = true;
    bool _frame_tall_title_bar = false;
    QObject* _frame_helper = nullptr;
    bool _frame_styles_restored = false;
};

// Moves a frameless window by its drag strips and resizes it by its edges
// through the native window's system move and resize. Watches the presses
// of the whole application, since any child of the window may get them.
class QtFrameHelper : public QObject {
    Q_OBJECT
public:
    QtFrameHelper(QWidget* window, FrameWindow* frame, bool resize = true);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Edges under a point in window coordinates (none when not resizing).
    Qt::Edges _edges(const QWidget* w, const QPoint& point) const;

private:
    QPointer<QWidget> _window_ref;
    FrameWindow* _frame;
    bool _resize;
};

// Window set-up shared by the mixin: flags and helper for the mode.
void _init_frame(QWidget* window, FrameWindow* frame, bool minimizable, bool tall_title_bar);
void _frame_after_show(QWidget* window, FrameWindow* frame);
bool _frame_native_event(QWidget* window, FrameWindow* frame, void* message, qintptr* result);

template <class QtWindow>
class FrameMixin : public QtWindow, public FrameWindow {
public:
    using QtWindow::QtWindow;
    void init_frame(bool minimizable = true, bool tall_title_bar = false) {
        _init_frame(this, this, minimizable, tall_title_bar);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QtWindow::showEvent(event);
        _frame_after_show(this, this);
    }
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override {
        if (_frame_native_event(this, this, message, result)) return true;
        return QtWindow::nativeEvent(type, message, result);
    }
};

// A window that can dim itself while modal dialogs it owns are shown.
class ModalBackdropHost {
public:
    virtual ~ModalBackdropHost() = default;
    virtual void set_modal_backdrop(QWidget* owner, bool shown) = 0;
};

class WindowControls;

// The 40 px title strip of a frameless dialog.
class DialogTitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int HEIGHT = 40;
    explicit DialogTitleBar(QDialog* dialog);
    void setTitle(const QString& title);
    void setIcon(const QIcon& icon);

    QLabel* titleLabel = nullptr;
    WindowButton* closeBtn = nullptr;
    WindowControls* controls = nullptr;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class FramelessDialog : public FrameMixin<QDialog> {
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget* parent = nullptr);
    std::vector<QWidget*> frame_drag_strips() const override;
    void setTitleBar(QWidget* title_bar);
    void _place_title_bar();
    void _set_backdrop(bool shown);

    QWidget* titleBar = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<bool> _backdrop_shown;
};

}  // namespace tarvo::ui::native
