#pragma once
// Registry of live text bindings. Qt's setters cannot be patched, so every
// widget sets its translatable texts through a call layer (app/ui/text_setters)
// that hands the slot to this registry; a language switch re-applies them.
//
// Objects are held by QPointer and never kept alive. List and table items are
// no QObjects: they are registered under their view with an identity of
// their own and a liveness test that asks the view.
#include "app/i18n/localized_text.h"

#include <QObject>
#include <QString>
#include <functional>

namespace tarvo::i18n {

// One text slot of one object, reachable by closures over the object.
struct TextSlot {
    QString method;                              // setter name, e.g. "setTabText"
    QString key;                                 // method plus leading args, e.g. "setTabText/2"
    std::function<void(const QString&)> apply;   // the real setter
    std::function<QString()> read;               // the matching getter
    std::function<bool()> editable;              // rich-text slots only: true once the edit is not read-only
    QObject* signal_owner = nullptr;             // blocked while the slot is re-applied
};

// Records a translated value for the slot (`value` a LocalizedText), or
// releases the slot's earlier binding (plain value). The caller has already
// applied the text. `anchor` is the object (or an item's view); `identity`
// tells apart items of one view and is the anchor itself for plain objects.
void remember(QObject* anchor, const void* identity, const TextValue& value, TextSlot slot);

// Releases every slot of the object whose key starts with `method`.
void unbind_text(QObject* anchor, const void* identity, const QString& method);
inline void unbind_text(QObject* object, const QString& method) { unbind_text(object, object, method); }

// Forgets items of a view being cleared; `keep` spares items (the header
// items when only a table's cells are cleared).
void release_items(QObject* view, const std::function<bool(const void* item)>& keep = {});

// Liveness of an item entry; items whose test fails are purged.
void set_item_liveness(QObject* view, const void* item, std::function<bool()> alive);

// Re-renders and re-applies every remembered slot; a slot whose text was
// changed behind the registry, or an editable rich-text slot, is released.
void refresh();

bool is_refreshing();
bool has_binding(QObject* anchor, const void* identity, const QString& key);
int registered_object_count();

}  // namespace tarvo::i18n
