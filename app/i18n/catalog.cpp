/*
 * Turns the compiled-in entries into a hash keyed by source text and answers lookups from it. The
 * hash is built on the first call and never changed afterwards, so the pointers handed out stay
 * valid.
 */
#include "app/i18n/catalog.h"

#include <QHash>

namespace tarvo::i18n {
namespace {

struct RawEntry {
    const char* source;
    const char* en;
    const char* fr;
};

constexpr RawEntry RAW_ENTRIES[] = {
#include "app/i18n/catalog_entries.inc"
};

const QHash<QString, CatalogEntry>& messages() {
    static const QHash<QString, CatalogEntry> table = [] {
        QHash<QString, CatalogEntry> t;
        t.reserve(static_cast<qsizetype>(std::size(RAW_ENTRIES)));
        for (const auto& raw : RAW_ENTRIES) {
            // Inserting an existing key replaces its value, so the last of several entries with
            // the same source wins and catalog_size() counts distinct sources.
            t.insert(QString::fromUtf8(raw.source), {QString::fromUtf8(raw.en), QString::fromUtf8(raw.fr)});
        }
        return t;
    }();
    return table;
}

}  // namespace

const CatalogEntry* catalog_lookup(const QString& source) {
    const auto& t = messages();
    auto it = t.constFind(source);
    return it == t.constEnd() ? nullptr : &it.value();
}

bool catalog_contains(const QString& source) { return messages().contains(source); }

int catalog_size() { return static_cast<int>(messages().size()); }

}  // namespace tarvo::i18n
