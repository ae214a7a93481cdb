#pragma once
// The main-window shell: a full-width top bar over a narrow icon rail and a
// tinted page canvas with one rounded inner corner, a dimming scrim while a
// modal dialog is open, and count badges pinned on rail entries. Everything
// here lives on the GUI thread; colours are read from the palette in force
// at paint time or through the shell's themed style sheet.
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "app/ui/native/frame.h"
#include "app/ui/native/icons.h"

class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class QVariantAnimation;

namespace tarvo::ui {
class Palette;
}

namespace tarvo::ui::native {

// Rail groups: BOTTOM selects the lower group, every other value the upper.
inline constexpr const char* TOP = "top";
inline constexpr const char* BOTTOM = "bottom";

inline constexpr int APP_BAR_HEIGHT = MAC_UNIFIED_TITLE_BAR_HEIGHT;
inline constexpr int RAIL_WIDTH = 56;
inline constexpr int CANVAS_CORNER_RADIUS = 12;
inline constexpr int SCRIM_FADE_MS = 160;
inline constexpr int SCRIM_MAX_ALPHA_DARK = 110;
inline constexpr int SCRIM_MAX_ALPHA_LIGHT = 60;

extern const char* const SHELL_TEMPLATE;

// A rail entry: a line icon, its name as tooltip and optionally as caption.
// The shell sheet styles it through the "nav" property.
class RailButton : public QToolButton {
    Q_OBJECT
public:
    RailButton(Icon icon, const QString& caption, const QString& tooltip, bool checkable, bool show_caption = false,
               QWidget* parent = nullptr);
};

// The rail entry that opens a menu: an outlined tile with a small corner
// triangle pointing at the menu.
class RailMenuButton : public RailButton {
    Q_OBJECT
public:
    RailMenuButton(Icon icon, const QString& caption, const QString& tooltip, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

struct RailItemOptions {
    std::function<void()> on_click;
    bool selectable = false;
    QString position = QString::fromLatin1(TOP);
    QString tooltip;
    bool caption = false;
};

// The icon strip at the left of the shell: a top group headed by the menu
// button, a bottom group for actions, and an accent bar beside the checked
// page button. Entries are only ever added.
class NavigationRail : public QFrame {
    Q_OBJECT
public:
    explicit NavigationRail(QWidget* parent = nullptr);

    RailButton* add_item(const QString& route, Icon icon, const QString& text, const RailItemOptions& options = {});
    RailMenuButton* add_menu_button(const QString& route, Icon icon, const QString& text,
                                    std::function<void()> on_click, const QString& tooltip = {});
    QLabel* add_caption(const QString& position = QString::fromLatin1(BOTTOM));
    void add_separator(const QString& position = QString::fromLatin1(BOTTOM));
    // The button registered under the route, or nullptr.
    RailButton* widget(const QString& route) const;
    // Unchecks every other checkable entry and checks this one; unknown
    // routes, actions and the menu button change nothing.
    void set_current(const QString& route);
    QVBoxLayout* _layout_for(const QString& position) const;

    // Registry in insertion order; a route used again replaces its entry in place.
    std::vector<std::pair<QString, QPointer<RailButton>>> items;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _register(const QString& route, RailButton* button);
    void _on_entry_toggled(bool checked);

    QVBoxLayout* _top = nullptr;
    QVBoxLayout* _bottom = nullptr;
};

// Small count or "!" pill at the top-right corner of a rail entry.
enum class BadgeLevel { ATTENTION, ERROR };
QString badge_level_value(BadgeLevel level);

class Badge : public QWidget {
    Q_OBJECT
public:
    Badge(QWidget* target, const QString& text, BadgeLevel level = BadgeLevel::ATTENTION);
    QString text() const { return _text; }
    void setText(const QString& text);
    void setLevel(BadgeLevel level);
    // Width of the pill's box for a text advance: 18 to 20 px.
    static double pill_box_width(double advance, int widget_width = 20);

    BadgeLevel level;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

// The shell's top bar and title strip: brand, title with a status line,
// a trailing slot and, where the frame draws them, the window buttons.
class AppBar : public QFrame {
    Q_OBJECT
public:
    explicit AppBar(QWidget* window);

    QLabel* brand = nullptr;
    QLabel* title = nullptr;
    QLabel* meta = nullptr;
    QHBoxLayout* trailing = nullptr;
    WindowControls* controls = nullptr;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

// Paints the frame colour over the canvas's top-left corner outside a
// quarter circle, so the canvas seems rounded against the frame.
class CanvasCorner : public QWidget {
    Q_OBJECT
public:
    explicit CanvasCorner(QWidget* canvas);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Translucent backdrop over the host while a modal dialog is open; fades in
// on reveal, disappears at once on conceal, lets the mouse through.
class Scrim : public QWidget {
    Q_OBJECT
public:
    explicit Scrim(QWidget* host);
    void reveal();
    void conceal();
    void _step(const QVariant& value);
    double level() const { return _level; }
    // Alpha painted for a level in the palette's mode.
    static int alpha_for(double level, bool dark);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QVariantAnimation* _animation = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _level = 0.0;
};

// The console's top-level frame: app bar over the rail and the page canvas.
class ShellWindow : public FrameMixin<QWidget>, public ModalBackdropHost {
    Q_OBJECT
public:
    explicit ShellWindow(QWidget* parent = nullptr);

    std::vector<QWidget*> frame_drag_strips() const override;
    RailButton* addSubInterface(QWidget* widget, Icon icon, const QString& text,
                                const QString& position = QString::fromLatin1(TOP));
    void switchTo(QWidget* widget);
    // Shown while at least one distinct owner asks for it.
    void set_modal_backdrop(QWidget* owner, bool shown) override;
    void _refresh_brand(const QIcon& icon = QIcon());
    void _sync_rail_to_page(int index);
    // Route under which a page was added, empty for none.
    QString route_of(QWidget* page) const;
    int backdrop_owner_count() const { return static_cast<int>(_backdrop_owners.size()); }
    bool _shell_restyled = false;

    AppBar* appBar = nullptr;
    NavigationRail* rail = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    CanvasCorner* canvasCorner = nullptr;
    Scrim* scrim = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Identities only: an owner is never dereferenced or kept alive.
    std::set<const void*> _backdrop_owners;
    std::vector<std::pair<QPointer<QWidget>, QString>> _routes;
};

}  // namespace tarvo::ui::native
