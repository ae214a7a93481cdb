#pragma once
// Rebuilding the catalogue's basic index from script files in a bounded set
// of folders, and the start-up backfill and reconcile from the manifests.
// Each opens its own connection, closes it on every path, lets database
// errors reach the caller and returns a plain report (JSON object, keys in
// report order).
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::persistence {

constexpr int DEFAULT_MAX_FILES = 2000;

// The manifest keys whose paths say where the script file lives.
inline const char* const MANIFEST_PATH_KEYS[] = {"original_path", "last_known_path", "last_loaded_path",
                                                 "last_manual_save_path"};

// What the rebuild needs of one script file. The reader throws on any file
// that cannot be read as a script; `content_signature` is none when the
// signature could not be computed.
struct RebuildScriptInfo {
    std::optional<QString> doc_uuid, title, doc_hash, online_script_id, content_signature;
};
using RebuildScriptReader = std::function<RebuildScriptInfo(const QString& path)>;
// One reader for a whole run: the script file reader (one loader instance)
// with the content signature; a signature that cannot be computed is none.
RebuildScriptReader make_script_file_reader();

std::vector<QString> iter_rebuild_scan_dirs(const QStringList& extra_dirs = {});

struct RebuildOptions {
    std::optional<std::vector<QString>> scan_dirs;  // given (even empty): exactly these
    int max_files = DEFAULT_MAX_FILES;
    QString db_path;
    RebuildScriptReader reader;  // empty: make_script_file_reader()
};
utils::Json rebuild_catalog(const RebuildOptions& options = {});

utils::Json backfill_catalog_from_manifest(const QString& db_path = QString());
utils::Json reconcile_catalog_with_manifest(const QString& db_path = QString(), double tolerance_seconds = 0.0);

QStringList manifest_doc_ids();

}  // namespace tarvo::persistence
