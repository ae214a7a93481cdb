#include "app/ui/text_setters.h"

#include "app/i18n/bindings.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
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
    if (!object) {
        return;
    }
    set(object, i18n::rendered(text));
    QPointer<T> guard(object);
    i18n::TextSlot slot;
    slot.method = QString::fromLatin1(method);
    slot.key = key.isEmpty() ? slot.method : key;
    slot.apply = [guard, set](const QString& value) {
        if (guard) {
            set(guard.data(), value);
        }
    };
    slot.read = [guard, get]() { return guard ? get(guard.data()) : QString(); };
    slot.editable = std::move(editable);
    slot.signal_owner = signal_owner;
    i18n::remember(object, object, text, std::move(slot));
}

template <typename T>
std::function<bool()> editable_of(T* edit) {
    QPointer<T> guard(edit);
    return [guard]() { return guard && !guard->isReadOnly(); };
}

}  // namespace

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
    set_item_text(combo, combo->count() - 1, text);
}

void set_plain_text(QTextEdit* edit, const TextValue& text) {
    bind_slot(edit, edit && edit->isReadOnly() ? text : TextValue(i18n::rendered(text)), "setPlainText", QString(),
         [](QTextEdit* o, const QString& v) { o->setPlainText(v); }, [](QTextEdit* o) { return o->toPlainText(); },
         nullptr, editable_of(edit));
}

void set_html(QTextEdit* edit, const TextValue& text) {
    bind_slot(edit, edit && edit->isReadOnly() ? text : TextValue(i18n::rendered(text)), "setHtml", QString(),
         [](QTextEdit* o, const QString& v) { o->setHtml(v); }, [](QTextEdit* o) { return o->toHtml(); }, nullptr,
         editable_of(edit));
}

void set_plain_text(QPlainTextEdit* edit, const TextValue& text) {
    bind_slot(edit, edit && edit->isReadOnly() ? text : TextValue(i18n::rendered(text)), "setPlainText", QString(),
         [](QPlainTextEdit* o, const QString& v) { o->setPlainText(v); },
         [](QPlainTextEdit* o) { return o->toPlainText(); }, nullptr, editable_of(edit));
}

QAction* add_action(QMenu* menu, const TextValue& text) {
    QAction* action = menu->addAction(i18n::rendered(text));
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
