#pragma once
// The built-in interface text catalogue: Chinese source text to its English
// and French renderings. Built once, read-only, any thread.
#include <QString>
#include <utility>

namespace tarvo::i18n {

struct CatalogEntry {
    QString en;
    QString fr;
};

// nullptr when the source has no entry.
const CatalogEntry* catalog_lookup(const QString& source);
bool catalog_contains(const QString& source);
int catalog_size();

}  // namespace tarvo::i18n
