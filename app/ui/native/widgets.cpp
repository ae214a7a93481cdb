/*
 * Builds the kit's basic controls and marks them with properties and object names for the style
 * sheets to select. The label classes differ only in the size, weight and role they hand to one
 * shared constructor, and the push buttons likewise in their variant. In the segmented switch,
 * clicks and setCurrentItem() both end in _select(), which keeps the checked button and the stored
 * key in step.
 */
#include "app/ui/native/widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>

Label::Label(const QString& text, QWidget* parent, int pixel_size, QFont::Weight weight, const char* role)
    : QLabel(text, parent) {
    setProperty("textRole", QString::fromLatin1(role));
    // A font set on the widget holds the size and weight, while the family still comes from the
    // font it had before.
    setFont(tarvo::ui::native::_scaled_font(this, pixel_size, weight));
}

Label::Label(const QString& text, QWidget* parent) : Label(text, parent, 13, QFont::Normal, "body") {}

Label::Label(QWidget* parent) : Label(QString(), parent) {}

CaptionLabel::CaptionLabel(const QString& text, QWidget* parent) : Label(text, parent, 12, QFont::Normal, "caption") {}

StrongBodyLabel::StrongBodyLabel(const QString& text, QWidget* parent)
    : Label(text, parent, 13, QFont::DemiBold, "strong") {}

CardWidget::CardWidget(QWidget* parent) : QFrame(parent) { setAttribute(Qt::WA_StyledBackground, true); }

void CardWidget::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    // Counts as a click only when the left button is released inside the card, so dragging off it
    // before letting go cancels.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

namespace tarvo::ui::native {

// Changes a copy of the widget's font, so family and style carry over. The size is in pixels and
// must be above zero.
QFont _scaled_font(const QWidget* widget, int pixel_size, QFont::Weight weight) {
    QFont font = widget->font();
    font.setPixelSize(pixel_size);
    font.setWeight(weight);
    return font;
}

// Walks the list once through four optional slots: icon, text, parent, icon. Both {icon, text,
// parent} and {text, parent, icon} fit. With {parent, text} the text slot finds a parent and stays
// empty, the parent is taken, and the text is left over. Ordered values win over the named ones.
ButtonArgs _button_args(const std::vector<ButtonArg>& ordered, QWidget* named_parent,
                        const std::optional<QIcon>& named_icon) {
    ButtonArgs out{QString(), named_parent, named_icon};
    std::size_t next = 0;
    auto take_icon = [&] {
        // The type is tested before std::get, which would throw on another alternative; next moves
        // on only when a value is taken.
        if (next < ordered.size() && std::holds_alternative<QIcon>(ordered[next])) out.icon = std::get<QIcon>(ordered[next++]);
    };
    take_icon();
    if (next < ordered.size() && std::holds_alternative<QString>(ordered[next])) out.text = std::get<QString>(ordered[next++]);
    if (next < ordered.size() && std::holds_alternative<QWidget*>(ordered[next])) out.parent = std::get<QWidget*>(ordered[next++]);
    take_icon();
    return out;  // anything left over is dropped
}

PushButton::PushButton(const ButtonArgs& args, const char* variant) : QPushButton(args.text, args.parent) {
    if (args.icon) setIcon(*args.icon);
    setProperty("variant", QString::fromLatin1(variant));
    setCursor(Qt::PointingHandCursor);
}

PushButton::PushButton(const QString& text, QWidget* parent) : PushButton(ButtonArgs{text, parent, std::nullopt}) {}

PushButton::PushButton(const ButtonArgs& args) : PushButton(args, "secondary") {}

PrimaryPushButton::PrimaryPushButton(const QString& text, QWidget* parent)
    : PrimaryPushButton(ButtonArgs{text, parent, std::nullopt}) {}

PrimaryPushButton::PrimaryPushButton(const ButtonArgs& args) : PushButton(args, "primary") {}

SegmentedWidget::SegmentedWidget(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("segmentedWidget"));
    setAttribute(Qt::WA_StyledBackground, true);
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(3, 3, 3, 3);
    _layout->setSpacing(3);
    _group = new QButtonGroup(this);
    // The exclusive group unchecks the previous segment, so _select() only has to check the new
    // one.
    _group->setExclusive(true);
}

QPushButton* SegmentedWidget::addItem(const QString& routeKey, const QString& text, std::function<void()> onClick,
                                      const std::optional<QIcon>& icon) {
    auto* button = new QPushButton(text, this);
    button->setProperty("segment", true);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    if (icon) button->setIcon(*icon);
    _group->addButton(button);
    _layout->addWidget(button, 1);
    items[routeKey] = button;
    connect(button, &QPushButton::clicked, this, [this, routeKey, onClick = std::move(onClick)](bool) {
        // Selection comes before the callback, so onClick already sees the new currentRouteKey().
        // Clicking the current segment again still runs onClick but emits no currentItemChanged.
        _select(routeKey, true);
        if (onClick) onClick();
    });
    // The first segment becomes current without a signal. This has to follow the entry in items,
    // which _select() looks up.
    if (!_current) _select(routeKey, false);
    return button;
}

void SegmentedWidget::setCurrentItem(const QString& routeKey) {
    if (items.count(routeKey)) _select(routeKey, false);
}

void SegmentedWidget::_select(const QString& routeKey, bool emit_signal) {
    // at() throws for an unknown key, hence the check in setCurrentItem().
    items.at(routeKey)->setChecked(true);
    // Compared before _current is overwritten; while nothing is chosen yet, the empty optional
    // differs from every key.
    const bool changed = _current != routeKey;
    _current = routeKey;
    if (emit_signal && changed) emit currentItemChanged(routeKey);
}

// The menu must not be null. Submenus are found at any depth, but only those that exist at the
// time of the call. Changing window flags hides a visible widget, so call this before the menu is
// popped up.
QMenu* round_menu(QMenu* menu) {
    QList<QMenu*> menus{menu};
    menus += menu->findChildren<QMenu*>();
    for (QMenu* m : menus) {
        m->setWindowFlag(Qt::FramelessWindowHint, true);
        m->setWindowFlag(Qt::NoDropShadowWindowHint, true);
        m->setAttribute(Qt::WA_TranslucentBackground, true);
    }
    return menu;
}

}  // namespace tarvo::ui::native
