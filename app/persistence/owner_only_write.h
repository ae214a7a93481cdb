#pragma once
// Replaces a small store file through an exclusive, owner-only temporary
// sibling (".‹stem›_‹random›.tmp"): written, flushed, synced, then renamed
// over the target, so the file keeps owner-only permissions and a reader
// sees the old or the new content. Throws std::runtime_error; no temporary
// file is left behind and the previous file stays as it was.
#include <QString>
#include <string_view>

namespace tarvo::persistence {

void replace_owner_only_file(const QString& path, std::string_view data);

}  // namespace tarvo::persistence
