#pragma once
// The local script catalogue: a rebuildable SQLite index of the scripts the
// console has met (identities, path aliases, revisions, recovery points).
// The script files and manifests stay the authority on content.
//
// Record operations take an open connection and never open, commit, roll
// back or close it: the caller owns the transaction. Database errors reach
// the caller as SqliteError; nothing here logs except the refusal of an
// outdated event.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "app/persistence/sqlite_connection.h"

namespace tarvo::persistence {

constexpr int CATALOG_SCHEMA_VERSION = 4;
constexpr int CATALOG_BUSY_TIMEOUT_MS = 5000;
inline const QString HISTORY_SIGNATURE_META_PREFIX = QStringLiteral("history_signature:");

using CatalogConnection = SqliteConnection;
using CatalogConnectionPtr = std::unique_ptr<SqliteConnection>;
using CatalogRow = Json;  // column name -> value

class CatalogSchemaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- database, connection, migrations ----

// Opens the catalogue at `db_path` (empty: get_catalog_db_path()), creates
// its folder, sets WAL, busy time-out and foreign keys, migrates to version 4.
CatalogConnectionPtr connect_catalog(const QString& db_path = QString());
void migrate_catalog(CatalogConnection& conn);
int get_catalog_schema_version(CatalogConnection& conn);
std::optional<QString> get_meta_value(CatalogConnection& conn, const QString& key);
void set_meta_value(CatalogConnection& conn, const QString& key, const QString& value);

// Process-wide connection on the default path, opened on first use; usable
// only on the thread that opened it.
CatalogConnection& get_shared_catalog();
void reset_catalog_for_tests();

QString catalog_now_iso();
QString catalog_normalize_path(const QString& path);

// Device identifier of this installation, none on any failure. The device
// identity component registers its provider; without one there is none.
using DeviceIdProvider = std::function<QString()>;
void set_device_id_provider(DeviceIdProvider provider);
std::optional<QString> get_device_id_best_effort();

QString new_catalog_id();  // random version-4 UUID as 32 lower-case hex digits

// ---- record operations ----

struct ScriptUpsert {
    std::optional<QString> title, doc_hash, online_script_id, content_signature, current_revision_id,
        manifest_updated_at;
    bool opened = false;
};
void upsert_script(CatalogConnection& conn, const QString& doc_uuid, const ScriptUpsert& values = {});

struct PathUpsert {
    QString availability = QStringLiteral("available");
    std::optional<QString> signature;
    std::optional<std::int64_t> size, mtime_ns;
};
void upsert_script_path(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                        const PathUpsert& values = {});
void set_path_availability(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                           const QString& availability);
void remove_script_path(CatalogConnection& conn, const QString& doc_uuid, const QString& path);

std::vector<CatalogRow> find_scripts_by_signature(CatalogConnection& conn,
                                                  const std::optional<QString>& signature,
                                                  const std::optional<QString>& exclude_doc_uuid = std::nullopt);
std::optional<CatalogRow> find_script_by_online_id(CatalogConnection& conn,
                                                   const std::optional<QString>& online_script_id,
                                                   const std::optional<QString>& exclude_doc_uuid = std::nullopt);
std::vector<CatalogRow> find_path_candidates_by_size(CatalogConnection& conn, std::int64_t size);
std::vector<CatalogRow> list_revisions(CatalogConnection& conn, const QString& doc_uuid);

struct RevisionInsert {
    std::optional<QString> content_signature, parent_revision_id, device_id, revision_id;
};
QString insert_revision(CatalogConnection& conn, const QString& doc_uuid, const RevisionInsert& values = {});

struct RecoveryPointInsert {
    std::optional<QString> revision_id, created_at, recovery_epoch;
};
QString insert_recovery_point(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                              const RecoveryPointInsert& values = {});
bool recovery_point_exists(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                           const std::optional<QString>& recovery_epoch = std::nullopt);
void remove_recovery_points(CatalogConnection& conn, const QString& doc_uuid);

std::optional<CatalogRow> get_script(CatalogConnection& conn, const QString& doc_uuid);
std::vector<CatalogRow> list_paths(CatalogConnection& conn, const QString& doc_uuid);
std::vector<CatalogRow> list_recent_scripts(CatalogConnection& conn, std::int64_t limit = 20);
std::vector<CatalogRow> list_recovery_points(CatalogConnection& conn, const QString& doc_uuid);
std::int64_t count_scripts(CatalogConnection& conn);

struct BackfillScriptRow {
    std::optional<QString> title, doc_hash, online_script_id, first_seen_at, last_opened_at, updated_at;
};
// Inserts only when the script has no row; true when it inserted.
bool backfill_script_row(CatalogConnection& conn, const QString& doc_uuid, const BackfillScriptRow& values = {});

// ---- event application ----

struct CatalogEventOptions {
    std::optional<QString> file_path, title, doc_hash, online_script_id, content_signature,
        recovered_from, manifest_updated_at;
    std::optional<std::int64_t> observed_size, observed_mtime_ns;
    bool retire_recovery = false;
    std::optional<QString> recovery_epoch;
    std::optional<QString> db_path;
};

// Applies one "load", "manual_save", "autosave", "recovery" or "alias"
// event in one transaction on a connection of its own. An event older than
// the manifest version already recorded is refused whole (logged at info).
// Throws on failure; nothing of a failed event remains.
void catalog_note_event(const QString& kind, const QString& doc_uuid, const CatalogEventOptions& options = {});

// Opens a connection (empty path: the default catalogue), runs `work` on it
// and closes it on every path; errors reach the caller.
template <typename F>
auto with_catalog_connection(const QString& db_path, F&& work) {
    auto conn = connect_catalog(db_path);
    try {
        if constexpr (std::is_void_v<decltype(work(*conn))>) {
            work(*conn);
            conn->close();
        } else {
            auto result = work(*conn);
            conn->close();
            return result;
        }
    } catch (...) {
        conn->close();
        throw;
    }
}

// Small helpers for reading rows.
std::optional<QString> row_text(const CatalogRow& row, const char* column);

}  // namespace tarvo::persistence
