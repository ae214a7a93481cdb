/*
 * Stops designed minimum widths from squeezing longer texts, and lays out action buttons in a row
 * that can break. fit_window_text() sends the descendants accepted by fits_from_text() to
 * fit_widget(), which switches their explicit minimum on or off, then enlarges the window to its
 * layout's new minimum. The designed width is kept on the widget as a dynamic property, so
 * repeated passes start from the same number. ActionRowLayout takes both its height and its
 * geometry from rows(), which keeps the two in step.
 */
#include "app/ui/text_fit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace tarvo::ui {
namespace {

// The widget kit's eliding button keeps its own minimum; it is recognised by
// class name so this module needs nothing of the kit.
bool is_eliding_toolbar_button(const QWidget* widget) {
    // className() includes the namespace, hence the match on the ending; walking superClass() also
    // catches subclasses.
    for (const QMetaObject* meta = widget->metaObject(); meta; meta = meta->superClass()) {
        if (QByteArray(meta->className()).endsWith("ElidingToolbarButton")) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool fits_from_text(const QWidget* widget) {
    // QToolButton derives from QAbstractButton, so it has to be ruled out before the general
    // button test accepts it.
    if (qobject_cast<const QToolButton*>(widget)) {
        return false;
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return !button->text().isEmpty();
    }
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        return !label->text().isEmpty() && !label->wordWrap();
    }
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->count() > 0;
    }
    return false;
}

void fit_widget(QWidget* widget) {
    // Equal minimum and maximum mean a fixed width, which is left alone.
    if (widget->minimumWidth() == widget->maximumWidth() || is_eliding_toolbar_button(widget)) {
        return;
    }
    // The first pass records the minimum before it is changed here; later passes cannot take it
    // from minimumWidth(), which may be 0 from an earlier fit.
    QVariant designed = widget->property(DESIGNED_MIN_WIDTH_PROPERTY);
    if (!designed.isValid()) {
        designed = widget->minimumWidth();
        widget->setProperty(DESIGNED_MIN_WIDTH_PROPERTY, designed);
    }
    const int designed_min = designed.toInt();
    if (designed_min == 0) {
        if (widget->minimumWidth() != 0) {
            widget->setMinimumWidth(0);
        }
        return;
    }
    // With an explicit minimum of 0, Qt layouts fall back to minimumSizeHint(). A designed 120
    // with text needing 150 gives 0, so the layout grants 150; once a shorter text needs 90, the
    // 120 comes back.
    const int needed = widget->minimumSizeHint().width();
    widget->setMinimumWidth(designed_min > needed ? designed_min : 0);
}

void fit_window_text(QWidget* window) {
    if (!window) {
        return;
    }
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (fits_from_text(child)) {
            fit_widget(child);
        }
    }
    QLayout* layout = window->layout();
    if (!layout || !window->isWindow()) {
        return;
    }
    layout->invalidate();
    const QSize needed = layout->totalMinimumSize();
    const QSize old_min = window->minimumSize();
    // Takes the larger value per dimension: 400x300 with a need of 450x280 gives 450x300.
    const QSize new_min = old_min.expandedTo(needed);
    const QSize fitted = QLayout::closestAcceptableSize(window, window->size().expandedTo(new_min));
    // Resizing comes first because setMinimumSize() would itself enlarge a smaller window, to the
    // bare minimum instead of the fitted size.
    if (fitted != window->size()) {
        window->resize(fitted);
    }
    if (new_min != old_min) {
        window->setMinimumSize(new_min);
    }
    layout->activate();
}

ActionRowLayout::ActionRowLayout(QWidget* parent, int spacing, bool even) : QLayout(parent), _even(even) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items; deleting a widget's item leaves the widget to its parent.
ActionRowLayout::~ActionRowLayout() {
    qDeleteAll(_items);
}

void ActionRowLayout::addItem(QLayoutItem* item) { _items.append(item); }
int ActionRowLayout::count() const { return static_cast<int>(_items.size()); }
QLayoutItem* ActionRowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}
QLayoutItem* ActionRowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}
Qt::Orientations ActionRowLayout::expandingDirections() const { return Qt::Horizontal; }
bool ActionRowLayout::hasHeightForWidth() const { return true; }

QList<QLayoutItem*> ActionRowLayout::visible_items() const {
    QList<QLayoutItem*> out;
    for (QLayoutItem* item : _items) {
        if (!item->isEmpty()) {
            out.append(item);
        }
    }
    return out;
}

int ActionRowLayout::row_height(const QList<QLayoutItem*>& row) {
    int h = 0;
    for (QLayoutItem* item : row) {
        h = std::max(h, item->sizeHint().height());
    }
    return h;
}

// Keeps one row if the hints fit; otherwise the first item stands alone and the rest fill rows
// greedily. Hints 100, 80, 80, 80 with spacing 7 and width 200 need 361, so the rows become {100},
// {80, 80} and {80}.
QList<QList<QLayoutItem*>> ActionRowLayout::rows(int width) const {
    const QList<QLayoutItem*> items = visible_items();
    if (items.isEmpty()) {
        return {};
    }
    const int s = spacing();
    int total = s * (static_cast<int>(items.size()) - 1);
    for (QLayoutItem* item : items) {
        total += item->sizeHint().width();
    }
    if (total <= width || items.size() == 1) {
        return {items};
    }
    QList<QList<QLayoutItem*>> out{{items.first()}};
    QList<QLayoutItem*> current;
    int used = 0;
    for (qsizetype i = 1; i < items.size(); ++i) {
        const int hint = items[i]->sizeHint().width();
        if (!current.isEmpty() && used + s + hint > width) {
            out.append(current);
            current.clear();
            used = 0;
        }
        used += hint + (current.isEmpty() ? 0 : s);
        current.append(items[i]);
    }
    if (!current.isEmpty()) {
        out.append(current);
    }
    return out;
}

void ActionRowLayout::setGeometry(const QRect& rect) {
    // contentsRect() works from the rectangle the base class stores, so this call must come first.
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    const int w = area.width();
    const int s = spacing();
    int y = area.top();
    const auto all_rows = rows(w);
    for (qsizetype r = 0; r < all_rows.size(); ++r) {
        const auto& row = all_rows[r];
        const int n = static_cast<int>(row.size());
        int hints = 0;
        for (QLayoutItem* item : row) {
            hints += item->sizeHint().width();
        }
        const int spare = w - hints - s * (n - 1);
        QList<int> widths;
        // rows() lets several items share a row only if they fit, so this is a lone item too wide
        // for the area, cut to its width.
        if (spare < 0) {
            const int each = (w - s * (n - 1)) / n;
            for (int i = 0; i < n; ++i) {
                widths.append(each);
            }
        } else if (r == 0 && !_even) {
            // The first item absorbs the surplus: width 300, hints 100 and 60, spacing 7 leave
            // 133, giving 233 and 60.
            for (int i = 0; i < n; ++i) {
                widths.append(row[i]->sizeHint().width() + (i == 0 ? spare : 0));
            }
        } else {
            // The last item also takes the division remainder: a surplus of 133 over two items
            // adds 66 and 67, so the row ends flush.
            const int share = spare / n;
            for (int i = 0; i < n; ++i) {
                widths.append(row[i]->sizeHint().width() + share + (i == n - 1 ? spare - share * n : 0));
            }
        }
        const int h = row_height(row);
        int x = area.left();
        for (int i = 0; i < n; ++i) {
            row[i]->setGeometry(QRect(x, y, widths[i], h));
            x += widths[i] + s;
        }
        y += h + s;
    }
}

int ActionRowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const auto all_rows = rows(width - m.left() - m.right());
    if (all_rows.isEmpty()) {
        return 0;
    }
    int h = spacing() * (static_cast<int>(all_rows.size()) - 1) + m.top() + m.bottom();
    for (const auto& row : all_rows) {
        h += row_height(row);
    }
    return h;
}

QSize ActionRowLayout::sizeHint() const {
    const QList<QLayoutItem*> items = visible_items();
    if (items.isEmpty()) {
        return {0, 0};
    }
    const QMargins m = contentsMargins();
    int w = spacing() * (static_cast<int>(items.size()) - 1) + m.left() + m.right();
    for (QLayoutItem* item : items) {
        w += item->sizeHint().width();
    }
    return {w, row_height(items) + m.top() + m.bottom()};
}

// The width can go down to the widest single item because the others wrap; the height this costs
// is reported by heightForWidth().
QSize ActionRowLayout::minimumSize() const {
    const QList<QLayoutItem*> items = visible_items();
    if (items.isEmpty()) {
        return {0, 0};
    }
    const QMargins m = contentsMargins();
    int w = 0;
    for (QLayoutItem* item : items) {
        w = std::max(w, item->minimumSize().width());
    }
    return {w + m.left() + m.right(), row_height(items) + m.top() + m.bottom()};
}

}  // namespace tarvo::ui
