/*
 * Keeps a process-wide list of entries, one per anchor and identity, each holding the slots whose
 * text came from a LocalizedText. remember() adds, replaces or drops a slot after its text was
 * set; refresh() walks a snapshot of the list, drops slots that no longer show what was applied,
 * then renders and applies the rest. They share g_refreshing, which makes remember() ignore calls
 * that come from appliers during a refresh.
 */
#include "app/i18n/bindings.h"

#include <QPointer>
#include <vector>

namespace tarvo::i18n {
namespace {

struct Record {
    TextSlot slot;
    LocalizedText value;
    // Read back through the getter after applying, not copied from the rendered string, so a
    // widget that stores its text in another form does not look changed.
    QString previous;
};

struct Entry {
    QPointer<QObject> anchor;
    const void* identity = nullptr;
    std::function<bool()> alive;  // items only
    std::vector<Record> records;  // in order of first binding
};

std::vector<Entry>& registry() {
    static std::vector<Entry> entries;
    return entries;
}

bool g_refreshing = false;

// An entry without a liveness test lasts as long as its anchor.
void purge_dead() {
    auto& r = registry();
    std::erase_if(r, [](const Entry& e) { return e.anchor.isNull() || (e.alive && !e.alive()); });
}

// The result points into the vector, so an insertion or erasure in registry() invalidates it.
Entry* find_entry(QObject* anchor, const void* identity) {
    for (auto& e : registry()) {
        if (e.anchor.data() == anchor && e.identity == identity) {
            return &e;
        }
    }
    return nullptr;
}

struct RefreshGuard {
    RefreshGuard() { g_refreshing = true; }
    ~RefreshGuard() { g_refreshing = false; }
};

// Restores the signal state found at construction instead of simply unblocking, so an owner that
// was already blocked stays blocked. The QPointer covers an owner destroyed by an applier.
struct BlockGuard {
    QPointer<QObject> owner;
    bool before = false;
    explicit BlockGuard(QObject* o) : owner(o) {
        if (owner) {
            before = owner->blockSignals(true);
        }
    }
    ~BlockGuard() {
        if (owner) {
            owner->blockSignals(before);
        }
    }
};

}  // namespace

void remember(QObject* anchor, const void* identity, const TextValue& value, TextSlot slot) {
    if (g_refreshing || !anchor) {
        return;
    }
    // Must precede the lookup: purging moves entries, and a new item at a reused address could
    // otherwise match a dead item's entry.
    purge_dead();
    Entry* entry = find_entry(anchor, identity);
    const LocalizedText* text = value.localized();
    if (!entry) {
        if (!text) {
            return;
        }
        registry().push_back(Entry{QPointer<QObject>(anchor), identity, {}, {}});
        entry = &registry().back();
    }
    // Slots match on the full key, so binding "setTabText/2" again replaces its record and leaves
    // "setTabText/3" alone.
    auto it = std::find_if(entry->records.begin(), entry->records.end(),
                           [&](const Record& r) { return r.slot.key == slot.key; });
    if (!text) {
        if (it != entry->records.end()) {
            entry->records.erase(it);
        }
        return;
    }
    Record record{slot, *text, slot.read ? slot.read() : QString()};
    if (it != entry->records.end()) {
        *it = std::move(record);
    } else {
        entry->records.push_back(std::move(record));
    }
}

void unbind_text(QObject* anchor, const void* identity, const QString& method) {
    if (Entry* entry = find_entry(anchor, identity)) {
        // A prefix match: "setTabText" releases "setTabText/2" and "setTabText/3" together.
        std::erase_if(entry->records, [&](const Record& r) { return r.slot.key.startsWith(method); });
    }
}

void release_items(QObject* view, const std::function<bool(const void*)>& keep) {
    std::erase_if(registry(), [&](const Entry& e) {
        // The view's own texts are registered with the view as identity and survive the release of
        // its items.
        if (e.anchor.data() != view || e.identity == view) {
            return false;
        }
        return !(keep && keep(e.identity));
    });
}

void set_item_liveness(QObject* view, const void* item, std::function<bool()> alive) {
    // Has an effect only after remember() has created the item's entry.
    if (Entry* entry = find_entry(view, item)) {
        entry->alive = std::move(alive);
    }
}

void refresh() {
    RefreshGuard guard;
    purge_dead();
    // Snapshot of identities: appliers may create or destroy objects.
    std::vector<std::pair<QPointer<QObject>, const void*>> order;
    for (const auto& e : registry()) {
        order.emplace_back(e.anchor, e.identity);
    }
    for (const auto& [anchor, identity] : order) {
        if (anchor.isNull()) {
            continue;
        }
        Entry* entry = find_entry(anchor.data(), identity);
        if (!entry || (entry->alive && !entry->alive())) {
            continue;
        }
        std::vector<Record> kept;
        for (auto& record : entry->records) {
            // A record left out of kept loses its binding, so later language switches leave that
            // text alone too.
            if (record.slot.editable && record.slot.editable()) {
                continue;
            }
            if (record.slot.read && record.slot.read() != record.previous) {
                continue;  // changed by another path since it was applied
            }
            kept.push_back(record);
        }
        entry->records = kept;
        QObject* signal_owner = kept.empty() ? nullptr : kept.front().slot.signal_owner;
        BlockGuard block(signal_owner);
        for (size_t i = 0; i < kept.size(); ++i) {
            Record& record = entry->records[i];
            record.slot.apply(record.value.render());
            record.previous = record.slot.read ? record.slot.read() : QString();
            entry = find_entry(anchor.data(), identity);  // the applier may not add records, but stay safe
            if (!entry) {
                break;
            }
        }
    }
}

bool is_refreshing() { return g_refreshing; }

bool has_binding(QObject* anchor, const void* identity, const QString& key) {
    if (Entry* entry = find_entry(anchor, identity)) {
        return std::any_of(entry->records.begin(), entry->records.end(),
                           [&](const Record& r) { return r.slot.key == key; });
    }
    return false;
}

int registered_object_count() {
    purge_dead();
    return static_cast<int>(registry().size());
}

}  // namespace tarvo::i18n
