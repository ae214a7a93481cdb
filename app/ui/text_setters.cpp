/*
 * Shows a text on a widget, action, menu or view item and hands the i18n registry what it needs to
 * set that text again later. Setters for QObjects go through bind_slot(), which builds a slot of
 * apply and read closures. List and table items are not QObjects, so set_item_text() stores the
 * translation in the item's data and retain_item() binds it through the view once the item is
 * placed. Items should therefore be inserted and cleared with the functions here, so that text,
 * binding and item lifetime stay together.
 */
#include "app/ui/text_setters.h"

#include "app/i18n/bindings.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>

namespace tarvo::ui {
namespace {

// Sets the rendered text and hands the slot to the registry. Closures hold
// the object by QPointer so a destroyed widget is never touched.
template <typename T, typename Set, typename Get>
void bind_slot(T* object, const TextValue& text, const char* method, QString key, Set set, Get get,
          QObject* signal_owner = nullptr, std::function<bool()> editable = {}) {
    // A null object is ignored, so the setters built on this accept null.
    if (!object) {
        return;
    }
    set(object, i18n::rendered(text));
    QPointer<T> guard(object);
    i18n::TextSlot slot;
    slot.method = QString::fromLatin1(method);
    // The key tells apart several slots of one object that share a method, such as the tabs of a
    // tab widget; with no key given, the method name serves.
    slot.key = key.isEmpty() ? slot.method : key;
    slot.apply = [guard, set](const QString& value) {
        if (guard) {
            set(guard.data(), value);
        }
    };
    slot.read = [guard, get]() { return guard ? get(guard.data()) : QString(); };
    slot.editable = std::move(editable);
    slot.signal_owner = signal_owner;
    // Plain texts are passed on as well, because that is how an earlier binding of the same slot
    // gets released.
    i18n::remember(object, object, text, std::move(slot));
}

// The translated text an item carries until (and while) it sits in a view.
constexpr int BOUND_TEXT_ROLE = Qt::UserRole + 0x7A51;

bool list_holds(QListWidget* list, const QListWidgetItem* item) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i) == item) {
            return true;
        }
    }
    return false;
}

// Searches the headers as well as the cells, since header items are bound the same way. Positions
// without an item yield null, which cannot match because retain_item() turns null items away. The
// worst case visits each cell, and this runs on every apply and read of a bound item.
bool table_holds(QTableWidget* table, const QTableWidgetItem* item) {
    for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeaderItem(c) == item) {
            return true;
        }
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->verticalHeaderItem(r) == item) {
            return true;
        }
        for (int c = 0; c < table->columnCount(); ++c) {
            if (table->item(r, c) == item) {
                return true;
            }
        }
    }
    return false;
}

// Liveness of items comes from their view: the item pointer is compared,
// never followed, until the view says it still holds it.
template <typename View, typename Item>
void retain_item(View* view, Item* item, bool (*holds)(View*, const Item*)) {
    // An item not yet in a view stops here with its translation still in BOUND_TEXT_ROLE;
    // add_item() or set_item() calls this again after inserting it.
    if (!view || !item) {
        return;
    }
    const QVariant carried = item->data(BOUND_TEXT_ROLE);
    // No translation is carried, so a binding left from an earlier translated text is dropped;
    // otherwise it could later overwrite the plain text.
    if (!carried.canConvert<i18n::LocalizedText>() || !carried.isValid()) {
        i18n::unbind_text(view, item, QStringLiteral("setText"));
        return;
    }
    QPointer<View> guard(view);
    // The view is tested before the search, so a destroyed view ends the check without touching
    // the item.
    auto alive = [guard, item, holds]() { return guard && holds(guard.data(), item); };
    i18n::TextSlot slot;
    slot.method = QStringLiteral("setText");
    slot.key = slot.method;
    slot.apply = [alive, item](const QString& v) {
        if (alive()) {
            item->setText(v);
        }
    };
    slot.read = [alive, item]() { return alive() ? item->text() : QString(); };
    slot.signal_owner = view;
    // The view stands in as the QObject and the item pointer identifies the slot, so many items of
    // one view can be bound side by side.
    i18n::remember(view, item, TextValue(carried.value<i18n::LocalizedText>()), std::move(slot));
    i18n::set_item_liveness(view, item, alive);
}

template <typename Item>
void set_item_text(Item* item, const TextValue& text) {
    if (!item) {
        return;
    }
    item->setText(i18n::rendered(text));
    if (const i18n::LocalizedText* localized = text.localized()) {
        item->setData(BOUND_TEXT_ROLE, QVariant::fromValue(*localized));
    } else {
        // Clearing the role is what makes retain_item() unbind an item that changes from
        // translated to plain text.
        item->setData(BOUND_TEXT_ROLE, QVariant());
    }
}

template <typename T>
std::function<bool()> editable_of(T* edit) {
    // Asks the widget at call time, so a later setReadOnly() is noticed; a destroyed or null edit
    // counts as not editable.
    QPointer<T> guard(edit);
    return [guard]() { return guard && !guard->isReadOnly(); };
}

}  // namespace

// Generates one overload per widget class. The empty key makes the method name the key, so an
// object has one slot per method and a second call replaces the first text.
#define TARVO_SIMPLE_SETTER(Func, Type, Method, Setter, Getter)                                           \
    void Func(Type* object, const TextValue& text) {                                                     \
        bind_slot(object, text, Method, QString(), [](Type* o, const QString& v) { o->Setter(v); },            \
             [](Type* o) { return o->Getter(); });                                                        \
    }

TARVO_SIMPLE_SETTER(set_text, QLabel, "setText", setText, text)
TARVO_SIMPLE_SETTER(set_text, QAbstractButton, "setText", setText, text)
TARVO_SIMPLE_SETTER(set_text, QAction, "setText", setText, text)
TARVO_SIMPLE_SETTER(set_window_title, QWidget, "setWindowTitle", setWindowTitle, windowTitle)
TARVO_SIMPLE_SETTER(set_tool_tip, QWidget, "setToolTip", setToolTip, toolTip)
TARVO_SIMPLE_SETTER(set_status_tip, QWidget, "setStatusTip", setStatusTip, statusTip)
TARVO_SIMPLE_SETTER(set_whats_this, QWidget, "setWhatsThis", setWhatsThis, whatsThis)
TARVO_SIMPLE_SETTER(set_accessible_name, QWidget, "setAccessibleName", setAccessibleName, accessibleName)
TARVO_SIMPLE_SETTER(set_title, QGroupBox, "setTitle", setTitle, title)
TARVO_SIMPLE_SETTER(set_title, QMenu, "setTitle", setTitle, title)
TARVO_SIMPLE_SETTER(set_placeholder_text, QLineEdit, "setPlaceholderText", setPlaceholderText, placeholderText)
TARVO_SIMPLE_SETTER(set_placeholder_text, QTextEdit, "setPlaceholderText", setPlaceholderText, placeholderText)
TARVO_SIMPLE_SETTER(set_placeholder_text, QPlainTextEdit, "setPlaceholderText", setPlaceholderText,
                    placeholderText)
TARVO_SIMPLE_SETTER(set_label_text, QProgressDialog, "setLabelText", setLabelText, labelText)
#undef TARVO_SIMPLE_SETTER

#define TARVO_SPIN_SETTER(Func, Type, Method, Setter, Getter)                                             \
    void Func(Type* object, const TextValue& text) {                                                     \
        bind_slot(object, text, Method, QString(), [](Type* o, const QString& v) { o->Setter(v); },            \
             [](Type* o) { return o->Getter(); }, object);                                                \
    }

TARVO_SPIN_SETTER(set_prefix, QSpinBox, "setPrefix", setPrefix, prefix)
TARVO_SPIN_SETTER(set_suffix, QSpinBox, "setSuffix", setSuffix, suffix)
TARVO_SPIN_SETTER(set_prefix, QDoubleSpinBox, "setPrefix", setPrefix, prefix)
TARVO_SPIN_SETTER(set_suffix, QDoubleSpinBox, "setSuffix", setSuffix, suffix)
#undef TARVO_SPIN_SETTER

void set_tab_text(QTabWidget* tabs, int index, const TextValue& text) {
    // The index is part of the key and is captured by value: tab 2 gets "setTabText/2". The
    // binding belongs to the position, not to the page that was there when it was made.
    bind_slot(tabs, text, "setTabText", QStringLiteral("setTabText/%1").arg(index),
         [index](QTabWidget* o, const QString& v) { o->setTabText(index, v); },
         [index](QTabWidget* o) { return o->tabText(index); });
}

void set_item_text(QComboBox* combo, int index, const TextValue& text) {
    bind_slot(combo, text, "setItemText", QStringLiteral("setItemText/%1").arg(index),
         [index](QComboBox* o, const QString& v) { o->setItemText(index, v); },
         [index](QComboBox* o) { return o->itemText(index); }, combo);
}

void add_item(QComboBox* combo, const TextValue& text) {
    if (!combo) {
        return;
    }
    combo->addItem(i18n::rendered(text));
    // The new item sits at the end, so its slot index is count() - 1; a third item is bound as
    // "setItemText/2".
    set_item_text(combo, combo->count() - 1, text);
}

void set_plain_text(QTextEdit* edit, const TextValue& text) {
    // In an editable field the text is rendered first and passed as plain, so it is shown in the
    // current language but not bound. A null edit takes the same branch and is then ignored by
    // bind_slot(). editable_of() covers edits that become editable after binding.
    bind_slot(edit, edit && edit->isReadOnly() ? text : TextValue(i18n::rendered(text)), "setPlainText", QString(),
         [](QTextEdit* o, const QString& v) { o->setPlainText(v); }, [](QTextEdit* o) { return o->toPlainText(); },
         nullptr, editable_of(edit));
}

void set_html(QTextEdit* edit, const TextValue& text) {
    // toHtml() returns Qt's own serialisation of the document, so what the slot reads differs from
    // the markup that was applied.
    bind_slot(edit, edit && edit->isReadOnly() ? text : TextValue(i18n::rendered(text)), "setHtml", QString(),
         [](QTextEdit* o, const QString& v) { o->setHtml(v); }, [](QTextEdit* o) { return o->toHtml(); }, nullptr,
         editable_of(edit));
}

void set_plain_text(QPlainTextEdit* edit, const TextValue& text) {
    bind_slot(edit, edit && edit->isReadOnly() ? text : TextValue(i18n::rendered(text)), "setPlainText", QString(),
         [](QPlainTextEdit* o, const QString& v) { o->setPlainText(v); },
         [](QPlainTextEdit* o) { return o->toPlainText(); }, nullptr, editable_of(edit));
}

void set_text(QListWidgetItem* item, const TextValue& text) {
    set_item_text(item, text);
    if (item) {
        // Binds at once if the item is already in a list; before that listWidget() is null and
        // retain_item() does nothing.
        retain_item(item->listWidget(), item, &list_holds);
    }
}

void set_text(QTableWidgetItem* item, const TextValue& text) {
    set_item_text(item, text);
    if (item) {
        retain_item(item->tableWidget(), item, &table_holds);
    }
}

QListWidgetItem* add_item(QListWidget* list, const TextValue& text) {
    auto* item = new QListWidgetItem;
    // The translation must be on the item before add_item() inserts it, because retain_item()
    // looks for it there. The list owns the item; the returned pointer is borrowed.
    set_item_text(item, text);
    add_item(list, item);
    return item;
}

void add_item(QListWidget* list, QListWidgetItem* item) {
    list->addItem(item);
    retain_item(list, item, &list_holds);
}

void set_item(QTableWidget* table, int row, int column, QTableWidgetItem* item) {
    // The table takes ownership and deletes an item that was in the cell before. Inserting comes
    // before binding because table_holds() has to find the item.
    table->setItem(row, column, item);
    retain_item(table, item, &table_holds);
}

void set_horizontal_header_item(QTableWidget* table, int column, QTableWidgetItem* item) {
    table->setHorizontalHeaderItem(column, item);
    retain_item(table, item, &table_holds);
}

void set_horizontal_header_labels(QTableWidget* table, const std::vector<TextValue>& labels) {
    // The column count grows but does not shrink: three labels on five columns leave five. The
    // columns must exist first, as the table does not take a header item for a missing one.
    if (table->columnCount() < static_cast<int>(labels.size())) {
        table->setColumnCount(static_cast<int>(labels.size()));
    }
    for (size_t i = 0; i < labels.size(); ++i) {
        auto* item = new QTableWidgetItem;
        set_item_text(item, labels[i]);
        set_horizontal_header_item(table, static_cast<int>(i), item);
    }
}

void clear(QListWidget* list) {
    // Bindings go first, while the item pointers they are filed under are still valid;
    // list->clear() deletes the items.
    i18n::release_items(list);
    list->clear();
}

void clear(QTableWidget* table) {
    i18n::release_items(table);
    table->clear();
}

void clear_contents(QTableWidget* table) {
    // Header items stay, and so do their bindings.
    QSet<const void*> headers;
    for (int c = 0; c < table->columnCount(); ++c) {
        // A section without a header item adds null, which matches no bound item.
        headers.insert(table->horizontalHeaderItem(c));
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        headers.insert(table->verticalHeaderItem(r));
    }
    i18n::release_items(table, [&headers](const void* item) { return headers.contains(item); });
    table->clearContents();
}

QAction* add_action(QMenu* menu, const TextValue& text) {
    QAction* action = menu->addAction(i18n::rendered(text));
    // A new action has no earlier binding to release, so plain text needs no further call.
    if (text.localized()) {
        set_text(action, text);
    }
    return action;
}

QMenu* add_menu(QMenu* menu, const TextValue& text) {
    QMenu* sub = menu->addMenu(i18n::rendered(text));
    if (text.localized()) {
        set_title(sub, text);
    }
    return sub;
}

void unbind_text(QObject* object, const char* method) { i18n::unbind_text(object, QString::fromLatin1(method)); }

}  // namespace tarvo::ui
