#include "app/ui/text_fit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QWidget>

#include "app/ui/compact_toolbar_buttons.h"

namespace tarvo::ui {

bool _fits_from_text(const QWidget* widget) {
    if (qobject_cast<const QToolButton*>(widget)) return false;
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return !button->text().isEmpty();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return !label->text().isEmpty() && !label->wordWrap();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->count() > 0;
    return false;
}

void _fit_widget(QWidget* widget) {
    if (widget->minimumWidth() == widget->maximumWidth()) return;
    if (qobject_cast<ElidingToolbarButton*>(widget)) return;
    QVariant stored = widget->property(_DESIGNED_MIN_WIDTH);
    if (!stored.isValid()) {
        stored = widget->minimumWidth();
        widget->setProperty(_DESIGNED_MIN_WIDTH, stored);
    }
    const int designed = stored.toInt();
    if (designed == 0) {
        if (widget->minimumWidth() != 0) widget->setMinimumWidth(0);
        return;
    }
    const int needed = widget->minimumSizeHint().width();
    widget->setMinimumWidth(designed > needed ? designed : 0);
}

void fit_window_text(QWidget* window) {
    if (!window) return;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (_fits_from_text(child)) _fit_widget(child);
    }
    QLayout* layout = window->layout();
    if (!layout || !window->isWindow()) return;
    layout->invalidate();
    const QSize needed = layout->totalMinimumSize();
    const QSize old_minimum = window->minimumSize();
    const QSize new_minimum = old_minimum.expandedTo(needed);
    const QSize fitted = QLayout::closestAcceptableSize(window, window->size().expandedTo(new_minimum));
    if (fitted != window->size()) window->resize(fitted);
    if (new_minimum != old_minimum) window->setMinimumSize(new_minimum);
    layout->activate();
}

}  // namespace tarvo::ui
