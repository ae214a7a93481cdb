/*
 * Maintains a SQLite index of scripts, the paths they were seen at, their revisions and their
 * recovery points. Opening a connection also brings the schema up to date, so the record functions
 * can assume the current tables. Those functions run their statements on the caller's connection,
 * and the event function at the end combines them into one transaction. A script's row has to
 * exist before its paths, revisions or recovery points, because these refer to it by foreign key.
 * The shared connection and the device provider are process-wide, each behind its own mutex.
 */
#include "app/persistence/script_catalog.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <cerrno>
#include <mutex>

#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"
#include "app/utils/json_bridge.h"
#include "app/utils/path_key.h"

Q_LOGGING_CATEGORY(lcScriptCatalog, "app.persistence.script_catalog")

namespace tarvo::persistence {

namespace {

// The complete current schema, run for a database without a version. A new column has to be added
// both here and as a migration step, because a fresh database skips the steps and an existing one
// skips this list. The UNIQUE pair in script_paths is what the ON CONFLICT clause of
// upsert_script_path needs as its target.
const char* const SCHEMA_STATEMENTS[] = {
    "CREATE TABLE IF NOT EXISTS catalog_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS scripts ("
    " doc_uuid TEXT PRIMARY KEY,"
    " online_script_id TEXT,"
    " title TEXT,"
    " doc_hash TEXT,"
    " current_content_signature TEXT,"
    " current_revision_id TEXT,"
    " manifest_updated_at TEXT,"
    " first_seen_at TEXT NOT NULL,"
    " last_opened_at TEXT,"
    " updated_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS script_paths ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " doc_uuid TEXT NOT NULL REFERENCES scripts(doc_uuid) ON DELETE CASCADE,"
    " normalized_path TEXT NOT NULL,"
    " availability TEXT NOT NULL DEFAULT 'unknown',"
    " last_seen_size INTEGER,"
    " last_seen_mtime_ns INTEGER,"
    " last_verified_signature TEXT,"
    " first_seen_at TEXT NOT NULL,"
    " last_seen_at TEXT NOT NULL,"
    " UNIQUE (doc_uuid, normalized_path))",
    "CREATE TABLE IF NOT EXISTS revisions ("
    " revision_id TEXT PRIMARY KEY,"
    " doc_uuid TEXT NOT NULL REFERENCES scripts(doc_uuid) ON DELETE CASCADE,"
    " parent_revision_id TEXT,"
    " content_signature TEXT,"
    " created_at TEXT NOT NULL,"
    " device_id TEXT,"
    " sync_state TEXT NOT NULL DEFAULT 'local')",
    "CREATE TABLE IF NOT EXISTS recovery_points ("
    " recovery_id TEXT PRIMARY KEY,"
    " doc_uuid TEXT NOT NULL REFERENCES scripts(doc_uuid) ON DELETE CASCADE,"
    " revision_id TEXT,"
    " path TEXT NOT NULL,"
    " created_at TEXT NOT NULL,"
    " recovery_epoch TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_script_paths_doc ON script_paths(doc_uuid)",
    "CREATE INDEX IF NOT EXISTS idx_recovery_points_doc ON recovery_points(doc_uuid)",
};
// Each step raises the schema by one version. The added columns have no default, so existing rows
// hold NULL there.
const char* const MIGRATION_V1_TO_V2[] = {"ALTER TABLE scripts ADD COLUMN manifest_updated_at TEXT"};
const char* const MIGRATION_V2_TO_V3[] = {"ALTER TABLE scripts ADD COLUMN current_revision_id TEXT"};
const char* const MIGRATION_V3_TO_V4[] = {"ALTER TABLE recovery_points ADD COLUMN recovery_epoch TEXT"};

// Guards the creation and reset of the shared pointer, not the statements later run through the
// connection.
std::mutex g_shared_lock;
CatalogConnectionPtr g_shared_conn;
std::mutex g_device_lock;
DeviceIdProvider g_device_provider;

// A missing value becomes JSON null, which the COALESCE updates below take as "keep what is
// stored". An engaged empty string is not null and does overwrite.
Json opt(const std::optional<QString>& v) { return v ? Json(utils::to_utf8(*v)) : Json(nullptr); }
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json txt(const QString& v) { return Json(utils::to_utf8(v)); }

bool non_empty(const std::optional<QString>& v) { return v && !v->isEmpty(); }

int parse_version(const std::string& text) {
    // Only a plain decimal integer (optionally signed, surrounding blanks) is a version.
    std::size_t b = text.find_first_not_of(" \t\n\r\f\v");
    // When the text is all blanks both searches give npos, and the next line tests b before it
    // uses e.
    std::size_t e = text.find_last_not_of(" \t\n\r\f\v");
    const std::string t = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    // For " +4 " the trimmed text is "+4" and the digits start at index 1, giving 4. A lone sign
    // or empty text has no digit and is refused by the next line; "4.0" fails in the loop.
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i >= t.size()) throw CatalogSchemaError("invalid literal for int() with base 10: '" + text + "'");
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9')
            throw CatalogSchemaError("invalid literal for int() with base 10: '" + text + "'");
    return std::stoi(t);
}

// Looks in sqlite_master first, because selecting from catalog_meta in a new database would fail
// with a missing table. No table and no version row both give 0, which makes migrate_catalog run
// the full schema.
int stored_version(CatalogConnection& conn) {
    const auto tables = conn.query("SELECT name FROM sqlite_master WHERE type='table'");
    bool has_meta = false;
    for (const auto& row : tables) has_meta = has_meta || row["name"] == "catalog_meta";
    if (!has_meta) return 0;
    const auto row = conn.query_one("SELECT value FROM catalog_meta WHERE key=?", {"catalog_schema_version"});
    if (!row) return 0;
    const Json& v = (*row)["value"];
    if (v.is_number_integer()) return v.get<int>();
    return parse_version(v.is_string() ? v.get<std::string>() : v.dump());
}

// The where and tail parts are pasted into the SQL as they are, so values must travel in params,
// in the order of their placeholders. A script that was never opened is ranked by its last update
// instead.
std::vector<CatalogRow> ordered_scripts(CatalogConnection& conn, const std::string& where,
                                        std::vector<Json> params, const std::string& tail) {
    return conn.query("SELECT * FROM scripts" + where +
                          " ORDER BY COALESCE(last_opened_at, updated_at) DESC" + tail,
                      params);
}

}  // namespace

// A missing column, an SQL NULL and a value that is not text all give nullopt, so callers cannot
// tell these cases apart.
std::optional<QString> row_text(const CatalogRow& row, const char* column) {
    const auto it = row.find(column);
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return utils::from_utf8(it->get<std::string>());
}

QString catalog_now_iso() { return utils::now_iso_local(); }

QString catalog_normalize_path(const QString& path) { return utils::normalize_path_key(path); }

QString new_catalog_id() { return QUuid::createUuid().toString(QUuid::Id128); }

void set_device_id_provider(DeviceIdProvider provider) {
    std::lock_guard<std::mutex> guard(g_device_lock);
    g_device_provider = std::move(provider);
}

std::optional<QString> get_device_id_best_effort() {
    // The provider is copied under the lock and called after it is released. A slow provider then
    // blocks nobody, and one that registers a replacement does not deadlock on the non-recursive
    // mutex.
    DeviceIdProvider provider;
    {
        std::lock_guard<std::mutex> guard(g_device_lock);
        provider = g_device_provider;
    }
    if (!provider) return std::nullopt;
    try {
        const QString id = provider();
        // Only a null string counts as no identifier; an empty but non-null one is returned.
        if (id.isNull()) return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

CatalogConnectionPtr connect_catalog(const QString& db_path) {
    const QString path = db_path.isEmpty() ? get_catalog_db_path() : db_path;
    ensure_directory(QFileInfo(path).absolutePath());
    auto conn = SqliteConnection::open(path, CATALOG_BUSY_TIMEOUT_MS);
    try {
        conn->exec("PRAGMA journal_mode=WAL");
        conn->exec("PRAGMA busy_timeout=" + std::to_string(CATALOG_BUSY_TIMEOUT_MS));
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it is
        // set on every open and before the migration. Without it the ON DELETE CASCADE clauses
        // have no effect.
        conn->exec("PRAGMA foreign_keys=ON");
        migrate_catalog(*conn);
    } catch (...) {
        // Closed here so that a failed migration leaves no open handle, then the original error
        // goes on to the caller.
        conn->close();
        throw;
    }
    return conn;
}

void migrate_catalog(CatalogConnection& conn) {
    const int current = stored_version(conn);
    // A database written by a newer schema is refused before anything in it changes.
    if (current > CATALOG_SCHEMA_VERSION)
        throw CatalogSchemaError("catalog schema 版本过新（" + std::to_string(current) + " > " +
                                 std::to_string(CATALOG_SCHEMA_VERSION) + "），请升级应用或删除 catalog 重建");
    if (current == CATALOG_SCHEMA_VERSION) return;
    // The schema statements and the version row belong to one transaction, so a failure midway
    // cannot leave new columns behind under the old version number.
    conn.begin();
    with_transaction(conn, [&] {
        // The conditions chain the steps. From version 2 the full schema and the first step are
        // skipped and the last two run; from version 1 all three steps run; from 0 only the full
        // schema does.
        if (current == 0)
            for (const char* sql : SCHEMA_STATEMENTS) conn.exec(sql);
        if (current >= 1 && current < 2)
            for (const char* sql : MIGRATION_V1_TO_V2) conn.exec(sql);
        if (current >= 1 && current < 3)
            for (const char* sql : MIGRATION_V2_TO_V3) conn.exec(sql);
        if (current >= 1 && current < 4)
            for (const char* sql : MIGRATION_V3_TO_V4) conn.exec(sql);
        conn.exec("INSERT OR REPLACE INTO catalog_meta(key, value) VALUES(?, ?)",
                  {"catalog_schema_version", std::to_string(CATALOG_SCHEMA_VERSION)});
    });
}

// Unlike stored_version, this does not check that catalog_meta exists, so it expects a database
// that has been migrated.
int get_catalog_schema_version(CatalogConnection& conn) {
    const auto row = conn.query_one("SELECT value FROM catalog_meta WHERE key=?", {"catalog_schema_version"});
    if (!row) return 0;
    const Json& v = (*row)["value"];
    if (v.is_number_integer()) return v.get<int>();
    return parse_version(v.is_string() ? v.get<std::string>() : v.dump());
}

std::optional<QString> get_meta_value(CatalogConnection& conn, const QString& key) {
    if (get_catalog_schema_version(conn) == 0) return std::nullopt;
    const auto row = conn.query_one("SELECT value FROM catalog_meta WHERE key=?", {txt(key)});
    if (!row) return std::nullopt;
    return row_text(*row, "value");
}

void set_meta_value(CatalogConnection& conn, const QString& key, const QString& value) {
    conn.exec("INSERT OR REPLACE INTO catalog_meta(key, value) VALUES(?, ?)", {txt(key), txt(value)});
}

CatalogConnection& get_shared_catalog() {
    std::lock_guard<std::mutex> guard(g_shared_lock);
    // Opened under the lock so that two first callers cannot both create a connection. If opening
    // throws, the pointer stays empty and the next call tries again.
    if (!g_shared_conn) g_shared_conn = connect_catalog();
    return *g_shared_conn;
}

void reset_catalog_for_tests() {
    std::lock_guard<std::mutex> guard(g_shared_lock);
    if (g_shared_conn) {
        // A failure to close is dropped so that the pointer is still reset. References handed out
        // earlier by get_shared_catalog dangle afterwards.
        try {
            g_shared_conn->close();
        } catch (...) {
        }
    }
    g_shared_conn.reset();
}

// ---- record operations ----

void upsert_script(CatalogConnection& conn, const QString& doc_uuid, const ScriptUpsert& v) {
    // One timestamp serves every time column of the row. On a conflict, first_seen_at is not in
    // the update list and keeps its first value, while updated_at is replaced each time. A call
    // that carries just a title changes the title and leaves the stored hash, signature and
    // revision alone.
    const QString now = catalog_now_iso();
    conn.exec(
        "INSERT INTO scripts(doc_uuid, online_script_id, title, doc_hash, current_content_signature,"
        " current_revision_id, manifest_updated_at, first_seen_at, last_opened_at, updated_at)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(doc_uuid) DO UPDATE SET"
        " online_script_id=COALESCE(excluded.online_script_id, scripts.online_script_id),"
        " title=COALESCE(excluded.title, scripts.title),"
        " doc_hash=COALESCE(excluded.doc_hash, scripts.doc_hash),"
        " current_content_signature=COALESCE(excluded.current_content_signature,"
        " scripts.current_content_signature),"
        " current_revision_id=COALESCE(excluded.current_revision_id, scripts.current_revision_id),"
        " manifest_updated_at=COALESCE(excluded.manifest_updated_at, scripts.manifest_updated_at),"
        " last_opened_at=COALESCE(excluded.last_opened_at, scripts.last_opened_at),"
        " updated_at=excluded.updated_at",
        {txt(doc_uuid), opt(v.online_script_id), opt(v.title), opt(v.doc_hash), opt(v.content_signature),
         opt(v.current_revision_id), opt(v.manifest_updated_at), txt(now),
         v.opened ? txt(now) : Json(nullptr), txt(now)});
}

void upsert_script_path(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                        const PathUpsert& v) {
    // The normalized path is half of the unique key, so different spellings of one path share a
    // row. Take a row with size 100 and signature s1: a call with size 120 and no signature
    // changes availability and last_seen_at but keeps 100 and s1. On a first insert the size and
    // time are stored even without a signature.
    const QString normalized = catalog_normalize_path(path);
    const QString now = catalog_now_iso();
    // Size, time and signature are one observation: replaced together only
    // when a signature comes with them.
    conn.exec(
        "INSERT INTO script_paths(doc_uuid, normalized_path, availability, last_seen_size,"
        " last_seen_mtime_ns, last_verified_signature, first_seen_at, last_seen_at)"
        " VALUES(?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(doc_uuid, normalized_path) DO UPDATE SET"
        " availability=excluded.availability,"
        " last_seen_size=CASE WHEN excluded.last_verified_signature IS NOT NULL"
        " THEN excluded.last_seen_size ELSE script_paths.last_seen_size END,"
        " last_seen_mtime_ns=CASE WHEN excluded.last_verified_signature IS NOT NULL"
        " THEN excluded.last_seen_mtime_ns ELSE script_paths.last_seen_mtime_ns END,"
        " last_verified_signature=COALESCE(excluded.last_verified_signature,"
        " script_paths.last_verified_signature),"
        " last_seen_at=excluded.last_seen_at",
        {txt(doc_uuid), txt(normalized), txt(v.availability), opt(v.size), opt(v.mtime_ns), opt(v.signature),
         txt(now), txt(now)});
}

void set_path_availability(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                           const QString& availability) {
    // An update alone: a path not recorded for this script changes no row and is not added.
    conn.exec("UPDATE script_paths SET availability=?, last_seen_at=? WHERE doc_uuid=? AND normalized_path=?",
              {txt(availability), txt(catalog_now_iso()), txt(doc_uuid), txt(catalog_normalize_path(path))});
}

void remove_script_path(CatalogConnection& conn, const QString& doc_uuid, const QString& path) {
    conn.exec("DELETE FROM script_paths WHERE doc_uuid=? AND normalized_path=?",
              {txt(doc_uuid), txt(catalog_normalize_path(path))});
}

std::vector<CatalogRow> find_scripts_by_signature(CatalogConnection& conn, const std::optional<QString>& signature,
                                                  const std::optional<QString>& exclude_doc_uuid) {
    // A missing signature is bound as NULL, and "= NULL" is true for no row, so the result is
    // empty instead of all scripts without a signature.
    if (exclude_doc_uuid)
        return ordered_scripts(conn, " WHERE current_content_signature=? AND doc_uuid<>?",
                               {opt(signature), opt(exclude_doc_uuid)}, "");
    return ordered_scripts(conn, " WHERE current_content_signature=?", {opt(signature)}, "");
}

std::optional<CatalogRow> find_script_by_online_id(CatalogConnection& conn,
                                                   const std::optional<QString>& online_script_id,
                                                   const std::optional<QString>& exclude_doc_uuid) {
    // The column has no unique constraint, so several scripts may carry one online id; the limit
    // picks the most recently opened of them.
    std::vector<CatalogRow> rows;
    if (exclude_doc_uuid)
        rows = ordered_scripts(conn, " WHERE online_script_id=? AND doc_uuid<>?",
                               {opt(online_script_id), opt(exclude_doc_uuid)}, " LIMIT 1");
    else
        rows = ordered_scripts(conn, " WHERE online_script_id=?", {opt(online_script_id)}, " LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<CatalogRow> find_path_candidates_by_size(CatalogConnection& conn, std::int64_t size) {
    // Returns path rows, not script rows. Equal size does not prove equal content, and rows
    // without a recorded size never match.
    return conn.query("SELECT * FROM script_paths WHERE last_seen_size=?", {size});
}

std::vector<CatalogRow> list_revisions(CatalogConnection& conn, const QString& doc_uuid) {
    return conn.query("SELECT * FROM revisions WHERE doc_uuid=? ORDER BY created_at DESC", {txt(doc_uuid)});
}

QString insert_revision(CatalogConnection& conn, const QString& doc_uuid, const RevisionInsert& v) {
    // A missing or empty id gets a fresh one. With OR IGNORE, an id that already exists leaves its
    // old row unchanged and is still returned. A missing script row is an error all the same,
    // since IGNORE does not cover foreign keys.
    const QString rid = non_empty(v.revision_id) ? *v.revision_id : new_catalog_id();
    conn.exec(
        "INSERT OR IGNORE INTO revisions(revision_id, doc_uuid, parent_revision_id, content_signature,"
        " created_at, device_id, sync_state) VALUES(?, ?, ?, ?, ?, ?, 'local')",
        {txt(rid), txt(doc_uuid), opt(v.parent_revision_id), opt(v.content_signature), txt(catalog_now_iso()),
         opt(v.device_id)});
    return rid;
}

QString insert_recovery_point(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                              const RecoveryPointInsert& v) {
    // Every call adds a row under a new id, even for a path already recorded;
    // recovery_point_exists is the way to test beforehand. The path is stored as given, without
    // normalizing, so both functions need the same spelling.
    const QString rid = new_catalog_id();
    conn.exec(
        "INSERT INTO recovery_points(recovery_id, doc_uuid, revision_id, path, created_at, recovery_epoch)"
        " VALUES(?, ?, ?, ?, ?, ?)",
        {txt(rid), txt(doc_uuid), opt(v.revision_id), txt(path),
         txt(non_empty(v.created_at) ? *v.created_at : catalog_now_iso()), opt(v.recovery_epoch)});
    return rid;
}

bool recovery_point_exists(CatalogConnection& conn, const QString& doc_uuid, const QString& path,
                           const std::optional<QString>& recovery_epoch) {
    // IS instead of = lets a missing epoch match rows whose epoch is NULL; with = such a search
    // would find nothing.
    return conn
        .query_one("SELECT 1 AS found FROM recovery_points WHERE doc_uuid=? AND path=? AND recovery_epoch IS ?"
                   " LIMIT 1",
                   {txt(doc_uuid), txt(path), opt(recovery_epoch)})
        .has_value();
}

void remove_recovery_points(CatalogConnection& conn, const QString& doc_uuid) {
    conn.exec("DELETE FROM recovery_points WHERE doc_uuid=?", {txt(doc_uuid)});
}

std::optional<CatalogRow> get_script(CatalogConnection& conn, const QString& doc_uuid) {
    return conn.query_one("SELECT * FROM scripts WHERE doc_uuid=?", {txt(doc_uuid)});
}

std::vector<CatalogRow> list_paths(CatalogConnection& conn, const QString& doc_uuid) {
    return conn.query("SELECT * FROM script_paths WHERE doc_uuid=? ORDER BY last_seen_at DESC", {txt(doc_uuid)});
}

std::vector<CatalogRow> list_recent_scripts(CatalogConnection& conn, std::int64_t limit) {
    // The limit is the sole placeholder here because the where part is empty. SQLite reads a
    // negative limit as no limit.
    return ordered_scripts(conn, "", {limit}, " LIMIT ?");
}

std::vector<CatalogRow> list_recovery_points(CatalogConnection& conn, const QString& doc_uuid) {
    return conn.query("SELECT * FROM recovery_points WHERE doc_uuid=? ORDER BY created_at DESC", {txt(doc_uuid)});
}

std::int64_t count_scripts(CatalogConnection& conn) {
    const auto row = conn.query_one("SELECT COUNT(*) AS n FROM scripts");
    return row ? (*row)["n"].get<std::int64_t>() : 0;
}

bool backfill_script_row(CatalogConnection& conn, const QString& doc_uuid, const BackfillScriptRow& v) {
    // An existing row wins whole; its empty columns are not filled in.
    if (get_script(conn, doc_uuid)) return false;
    const QString now = catalog_now_iso();
    // The signature is left NULL, so the first event that brings one counts as a change and
    // creates a revision. The given updated_at also becomes manifest_updated_at, against which
    // catalog_note_event later measures the age of events.
    conn.exec(
        "INSERT INTO scripts(doc_uuid, online_script_id, title, doc_hash, current_content_signature,"
        " manifest_updated_at, first_seen_at, last_opened_at, updated_at) VALUES(?, ?, ?, ?, NULL, ?, ?, ?, ?)",
        {txt(doc_uuid), opt(v.online_script_id), opt(v.title), opt(v.doc_hash), opt(v.updated_at),
         txt(non_empty(v.first_seen_at) ? *v.first_seen_at : now), opt(v.last_opened_at),
         txt(non_empty(v.updated_at) ? *v.updated_at : now)});
    return true;
}

// ---- event application ----

namespace {

struct FileStat {
    std::int64_t size;
    std::int64_t mtime_ns;
};

// stat() follows links; an OS error gives no value.
std::optional<FileStat> stat_file(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return std::nullopt;
    // Widened to 64 bits before the multiplication: 2 s and 5 ns become 2000000005.
    return FileStat{static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

void catalog_note_event(const QString& kind, const QString& doc_uuid, const CatalogEventOptions& o) {
    // Without a path in the options the empty string selects the default catalogue.
    auto conn = connect_catalog(o.db_path.value_or(QString()));
    std::optional<std::int64_t> size = o.observed_size;
    std::optional<std::int64_t> mtime_ns = o.observed_mtime_ns;
    // With a signature the observed size and time are kept as passed, even if absent, since a
    // fresh stat could describe a later state of the file than the signature does. Without one, a
    // single missing value causes both to be taken anew, so that they come from the same stat.
    if (!o.content_signature && non_empty(o.file_path) && (!o.observed_size || !o.observed_mtime_ns)) {
        if (const auto st = stat_file(*o.file_path)) {
            size = st->size;
            mtime_ns = st->mtime_ns;
        }
    }

    std::vector<std::pair<QString, QString>> sibling_availability;
    // The other known paths are checked before the transaction begins, so slow file access does
    // not prolong it. The event's own path is left out because it is written as available below.
    // If the query fails, the event goes on without updating the others.
    try {
        const QString own = non_empty(o.file_path) ? catalog_normalize_path(*o.file_path) : QString();
        for (const auto& row : conn->query("SELECT normalized_path FROM script_paths WHERE doc_uuid=?",
                                           {txt(doc_uuid)})) {
            const QString path = row_text(row, "normalized_path").value_or(QString());
            if (non_empty(o.file_path) && path == own) continue;
            sibling_availability.emplace_back(
                path, stat_file(path) ? QStringLiteral("available") : QStringLiteral("missing"));
        }
    } catch (const SqliteError&) {
        sibling_availability.clear();
    }

    with_transaction(*conn, [&] {
        if (o.manifest_updated_at) {
            const auto row = conn->query_one("SELECT manifest_updated_at FROM scripts WHERE doc_uuid=?",
                                             {txt(doc_uuid)});
            // No row, or a row without a manifest time, gives nothing to compare with, and the
            // event is accepted.
            const std::optional<QString> existing = row ? row_text(*row, "manifest_updated_at") : std::nullopt;
            if (non_empty(existing) && utils::iso_newer(existing, o.manifest_updated_at)) {
                qCInfo(lcScriptCatalog).noquote()
                    << QStringLiteral("catalog: 拒绝旧事件覆盖新状态 doc=%1 (catalog manifest_updated_at=%2 > 事件=%3, kind=%4)")
                           .arg(doc_uuid, *existing, *o.manifest_updated_at, kind);
                // Leaves just the lambda, before its first write; the connection is still closed
                // at the end.
                return;
            }
        }
        // Must be read before upsert_script, which overwrites both columns.
        const auto prior = conn->query_one(
            "SELECT current_content_signature, current_revision_id FROM scripts WHERE doc_uuid=?", {txt(doc_uuid)});
        std::optional<QString> new_revision_id;
        // Compared with the current signature alone. Stored s1 and event s1 give no revision, s2
        // gives one, and a later return to s1 gives another. An event without a signature creates
        // none.
        if (non_empty(o.content_signature) &&
            (!prior || row_text(*prior, "current_content_signature") != o.content_signature))
            new_revision_id = new_catalog_id();

        ScriptUpsert up;
        up.title = o.title;
        up.doc_hash = o.doc_hash;
        up.online_script_id = o.online_script_id;
        up.content_signature = o.content_signature;
        up.manifest_updated_at = o.manifest_updated_at;
        // Without a new revision this is empty, and the upsert keeps the current one.
        up.current_revision_id = new_revision_id;
        // Other kinds of event leave last_opened_at alone, so saving does not count as opening.
        up.opened = kind == QLatin1String("load");
        // Comes before the revision, path and recovery rows, which refer to this one.
        upsert_script(*conn, doc_uuid, up);

        if (new_revision_id) {
            RevisionInsert rev;
            rev.content_signature = o.content_signature;
            // The revision that was current until now becomes the parent, which links the
            // revisions into a chain; the first has none.
            rev.parent_revision_id = prior ? row_text(*prior, "current_revision_id") : std::nullopt;
            rev.device_id = get_device_id_best_effort();
            // The same id was just stored as the script's current revision, so the two rows agree.
            rev.revision_id = new_revision_id;
            insert_revision(*conn, doc_uuid, rev);
        }
        if (non_empty(o.file_path)) {
            PathUpsert path;
            path.availability = QStringLiteral("available");
            path.signature = o.content_signature;
            path.size = size;
            path.mtime_ns = mtime_ns;
            upsert_script_path(*conn, doc_uuid, *o.file_path, path);
        }
        // These paths were read from the table and are already in its stored form, so they are
        // matched without normalizing again.
        for (const auto& [path, availability] : sibling_availability)
            conn->exec("UPDATE script_paths SET availability=?, last_seen_at=? WHERE doc_uuid=? AND normalized_path=?",
                       {txt(availability), txt(catalog_now_iso()), txt(doc_uuid), txt(path)});
        // Removal precedes the insert below, so a recovery event that also retires old points ends
        // with exactly its own new one.
        if (o.retire_recovery) remove_recovery_points(*conn, doc_uuid);
        if (kind == QLatin1String("recovery") && non_empty(o.recovered_from)) {
            RecoveryPointInsert rp;
            rp.recovery_epoch = o.recovery_epoch;
            insert_recovery_point(*conn, doc_uuid, *o.recovered_from, rp);
        }
    });
    conn->close();
}

}  // namespace tarvo::persistence
