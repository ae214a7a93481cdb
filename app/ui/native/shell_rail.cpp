// The navigation rail and its buttons.
#include "app/ui/native/shell.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/theme.h"

namespace tarvo::ui::native {

// The button's look is fixed here for good: its size, its text style and whether it can be
// checked. The caption is set as the text in both styles, but only the captioned style draws it.
RailButton::RailButton(Icon icon, const QString& caption, const QString& tooltip, bool checkable, bool show_caption,
                       QWidget* parent)
    : QToolButton(parent) {
    // Set before the widget is first polished, so the sheet's property selector matches without a
    // repolish.
    setProperty("nav", true);
    setCheckable(checkable);
    setIcon(native::icon(icon));
    setIconSize(QSize(20, 20));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(tooltip);
    // An icon-only button shows no words, so a screen reader depends on this name; the caption
    // stands in when the tooltip is empty.
    setAccessibleName(tooltip.isEmpty() ? caption : tooltip);
    setText(caption);
    if (show_caption) {
        setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // A captioned entry is as wide as the rail (56 px), while an icon-only one of 40 px leaves
        // 8 px free on each side.
        setFixedSize(56, 52);
    } else {
        setToolButtonStyle(Qt::ToolButtonIconOnly);
        setFixedSize(40, 40);
    }
}

// Passes false for checkable, which is why set_current() and the accent bar pass over this button.
RailMenuButton::RailMenuButton(Icon icon, const QString& caption, const QString& tooltip, QWidget* parent)
    : RailButton(icon, caption, tooltip, false, false, parent) {
    setProperty("railMenu", true);
}

void RailMenuButton::paintEvent(QPaintEvent* event) {
    // The base paints the sheet's tile and the icon first; the triangle has to come after it to
    // stay on top.
    RailButton::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::color(QStringLiteral("text_muted")));
    const double w = width();
    const double h = height();
    QPainterPath path;
    // Right-angled triangle with 5 px legs, its right angle 5 px in from the bottom-right corner.
    // On a 40 by 40 button the points are (35, 30), (35, 35) and (30, 35).
    path.moveTo(w - 5.0, h - 10.0);
    path.lineTo(w - 5.0, h - 5.0);
    path.lineTo(w - 10.0, h - 5.0);
    path.closeSubpath();
    p.drawPath(path);
}

NavigationRail::NavigationRail(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("navigationRail"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(RAIL_WIDTH);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 8, 0, 12);
    root->setSpacing(6);
    _top = new QVBoxLayout();
    _top->setSpacing(6);
    root->addLayout(_top);
    // The stretch takes up the spare height, which keeps the two groups at opposite ends of the
    // rail.
    root->addStretch(1);
    _bottom = new QVBoxLayout();
    _bottom->setSpacing(4);
    root->addLayout(_bottom);
}

QVBoxLayout* NavigationRail::_layout_for(const QString& position) const {
    return position == QLatin1String(BOTTOM) ? _bottom : _top;
}

// Linear scan by route, so a route never has two entries and the order of first registration is
// kept.
void NavigationRail::_register(const QString& route, RailButton* button) {
    for (auto& entry : items) {
        if (entry.first == route) {
            entry.second = button;
            return;
        }
    }
    // The QPointer turns null when its button is destroyed, so code that walks the registry has to
    // test for null.
    items.emplace_back(route, QPointer<RailButton>(button));
}

RailButton* NavigationRail::add_item(const QString& route, Icon icon, const QString& text,
                                     const RailItemOptions& options) {
    auto* button = new RailButton(icon, text, options.tooltip.isEmpty() ? text : options.tooltip, options.selectable,
                                  options.caption, this);
    // The rail paints the accent bar, not the button, so a change of the checked state has to
    // repaint the rail as well.
    if (options.selectable) connect(button, &QToolButton::toggled, this, &NavigationRail::_on_entry_toggled);
    if (options.on_click) {
        // Copied because options is only a reference, often to a temporary, while the connection
        // lasts as long as the button and the rail.
        auto callback = options.on_click;
        connect(button, &QToolButton::clicked, this, [callback](bool) { callback(); });
    }
    _layout_for(options.position)->addWidget(button, 0, Qt::AlignHCenter);
    _register(route, button);
    return button;
}

RailMenuButton* NavigationRail::add_menu_button(const QString& route, Icon icon, const QString& text,
                                                std::function<void()> on_click, const QString& tooltip) {
    auto* button = new RailMenuButton(icon, text, tooltip.isEmpty() ? text : tooltip, this);
    connect(button, &QToolButton::clicked, this, [on_click](bool) {
        // Calling an empty std::function throws, so a menu button without an action must be
        // checked for here.
        if (on_click) on_click();
    });
    // Inserted at index 0, with its rule at index 1, so the pair heads the group even when other
    // entries were added before it.
    _top->insertWidget(0, button, 0, Qt::AlignHCenter);
    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("railSeparator"));
    rule->setFixedSize(24, 1);
    _top->insertWidget(1, rule, 0, Qt::AlignHCenter);
    _register(route, button);
    return button;
}

QLabel* NavigationRail::add_caption(const QString& position) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("railCaption"));
    label->setAlignment(Qt::AlignHCenter);
    // Captions wrap inside the rail: longer translations would be cut off.
    label->setWordWrap(true);
    // Word wrap needs a bounded width; this gives 52 px, 2 px less than the rail on each side.
    label->setFixedWidth(RAIL_WIDTH - 4);
    // Starts hidden; the caller sets the text and shows the label through the returned pointer.
    label->hide();
    ui::themed(label, QStringLiteral("color: $warning; font-size: 10px;"));
    _layout_for(position)->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

void NavigationRail::add_separator(const QString& position) {
    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("railSeparator"));
    rule->setFixedSize(32, 1);
    _layout_for(position)->addWidget(rule, 0, Qt::AlignHCenter);
}

// Also gives nullptr for a registered route whose button has since been destroyed.
RailButton* NavigationRail::widget(const QString& route) const {
    for (const auto& [key, button] : items) {
        if (key == route) return button.data();
    }
    return nullptr;
}

// Works through setChecked(), which emits toggled but not clicked: the accent bar is repainted,
// yet no on_click callback runs.
void NavigationRail::set_current(const QString& route) {
    RailButton* target = widget(route);
    if (!target || !target->isCheckable()) return;
    // The buttons are in no exclusive group, so the other entries are unchecked by hand.
    for (const auto& entry : items) {
        RailButton* button = entry.second.data();
        if (button && button->isCheckable() && button != target) button->setChecked(false);
    }
    target->setChecked(true);
}

void NavigationRail::_on_entry_toggled(bool) { update(); }

void NavigationRail::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    std::vector<RailButton*> marked;
    for (const auto& entry : items) {
        RailButton* button = entry.second.data();
        // A hidden button can still be checked, and it must not leave a bar behind in the gap.
        if (button && button->isCheckable() && button->isChecked() && button->isVisible()) marked.push_back(button);
    }
    if (marked.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::color(QStringLiteral("accent")));
    for (RailButton* button : marked) {
        // The buttons are children of the rail, so their geometry is already in the coordinates
        // painted here.
        const QRect g = button->geometry();
        // The bar is 3 px wide and stops 9 px short of the button at both ends. A 40 px button
        // with its top at 100 gets a bar from y 109 that is 22 px high.
        p.drawRoundedRect(QRectF(1.5, g.top() + 9, 3, g.height() - 18), 1.5, 1.5);
    }
}

}  // namespace tarvo::ui::native
