/*
 * Fills the script catalogue in two ways: by opening script files found in folders, and by copying
 * what the manifests say without opening the scripts. The folder scan reads each file first and
 * then writes its script and path rows in a small transaction. The two manifest passes share one
 * gathering step, which loads manifests and stats their paths before the transaction starts, and
 * they reuse the same row builders. Backfill leaves a marker in the catalogue and does its work
 * only while that marker is absent, whereas reconcile compares and repairs on every call.
 */
#include "app/persistence/catalog_rebuild.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <mutex>
#include <set>

#include "app/data/enhanced_script_loader.h"
#include "app/models/script_signature.h"
#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"
#include "app/utils/path_key.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcCatalogRebuild, "app.persistence.catalog_rebuild")

namespace tarvo::persistence {

using utils::Json;

namespace {

// Has last_autosave_path in addition to the keys in MANIFEST_PATH_KEYS, so an autosave path gets a
// catalogue row, while its folder is not added to the scan on that account.
const char* const BACKFILL_PATH_KEYS[] = {"original_path", "last_known_path", "last_loaded_path",
                                          "last_manual_save_path", "last_autosave_path"};


// One manifest path as stat found it. Size and mtime_ns are set together when availability is
// "available" and are both none when it is "missing".
struct Observation {
    QString path;
    QString availability;
    std::optional<std::int64_t> size, mtime_ns;
};

// A manifest with its stat results, detached from the database. The same path under two keys
// appears twice in paths, so consumers must cope with duplicates.
struct ManifestEntry {
    QString doc_id;
    Manifest manifest;
    std::vector<Observation> paths;
};

struct FileStat {
    std::int64_t size, mtime_ns;
    bool operator==(const FileStat& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
};

// Follows symbolic links, and gives none on any failure, so a file behind an unreadable folder
// looks the same as an absent one. The time is folded into one nanosecond count: 5 s and 7 ns
// become 5000000007.
std::optional<FileStat> stat_path(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return std::nullopt;
    return FileStat{static_cast<std::int64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool non_empty(const std::optional<QString>& v) { return v && !v->isEmpty(); }

QString report_text(const Json& report) { return QString::fromStdString(report.dump()); }

// Does all the manifest and file access up front, so callers can hold their write transaction for
// database work alone. Empty or absent path keys yield no observation, and a document with no
// paths still gets an entry, because its script row is needed too.
std::vector<ManifestEntry> collect_manifest_entries(const QStringList& doc_ids) {
    std::vector<ManifestEntry> entries;
    for (const QString& id : doc_ids) {
        ManifestEntry e{id, load_script_manifest(id), {}};
        for (const char* key : BACKFILL_PATH_KEYS) {
            const auto value = manifest_text(e.manifest, key);
            if (!non_empty(value)) continue;
            if (const auto st = stat_path(*value))
                e.paths.push_back({*value, QStringLiteral("available"), st->size, st->mtime_ns});
            else
                e.paths.push_back({*value, QStringLiteral("missing"), std::nullopt, std::nullopt});
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The manifest's updated_at also serves as first_seen_at, as no separate first-seen time is read
// here. Absent keys stay none in the row.
BackfillScriptRow backfill_values(const Manifest& m) {
    BackfillScriptRow row;
    row.title = manifest_text(m, "title");
    row.doc_hash = manifest_text(m, "doc_hash");
    row.online_script_id = manifest_text(m, "online_script_id");
    row.first_seen_at = manifest_text(m, "updated_at");
    row.updated_at = manifest_text(m, "updated_at");
    row.last_opened_at = manifest_text(m, "last_loaded_at");
    return row;
}

// Leaves the signature unset, because the manifest passes only stat the file and never read its
// content.
PathUpsert observed(const Observation& o) {
    PathUpsert p;
    p.availability = o.availability;
    p.size = o.size;
    p.mtime_ns = o.mtime_ns;
    return p;
}

// Adds the manifest's recovery point unless one with that path and epoch exists.
bool add_recovery_point(CatalogConnection& conn, const ManifestEntry& e) {
    // Without a recovery source there is no point to record. The epoch is part of the lookup, so
    // the same source path recovered under a new epoch is added as another point, while a repeated
    // pass over an unchanged manifest adds nothing.
    const auto from = manifest_text(e.manifest, "last_recovered_from");
    if (!non_empty(from)) return false;
    const auto epoch = manifest_text(e.manifest, "recovery_epoch");
    if (recovery_point_exists(conn, e.doc_id, *from, epoch)) return false;
    RecoveryPointInsert rp;
    rp.created_at = manifest_text(e.manifest, "last_recovered_at");
    rp.recovery_epoch = epoch;
    insert_recovery_point(conn, e.doc_id, *from, rp);
    return true;
}


}  // namespace

// The loader is held by a shared pointer captured by value, so it outlives this function and
// copies of the returned reader share it.
RebuildScriptReader make_script_file_reader() {
    auto loader = std::make_shared<data::EnhancedScriptLoader>();
    return [loader](const QString& path) {
        models::SubtitleDocument document = loader->load_script(path);
        RebuildScriptInfo info;
        info.doc_uuid = document.doc_uuid;
        info.title = document.meta.title;
        info.doc_hash = document.doc_hash;
        info.online_script_id = document.online_script_id;
        // The signature is computed only for a document with an id, since the rebuild skips the
        // others anyway. A failing computation costs just the signature; a failing load_script
        // still throws to the caller.
        if (non_empty(info.doc_uuid)) {
            try {
                info.content_signature = models::compute_content_signature(document).first;
            } catch (const std::exception&) {
                info.content_signature.reset();
            }
        }
        return info;
    };
}

QStringList manifest_doc_ids() {
    const QString root = get_script_store_root();
    QStringList ids;
    if (!QFileInfo(root).isDir()) return ids;
    for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (QFileInfo::exists(root + QLatin1Char('/') + name + QStringLiteral("/manifest.json"))) ids << name;
    }
    // QString's own operator< compares UTF-16 units, which would put characters above U+FFFF
    // before those from U+E000 to U+FFFF; the explicit comparison fixes the order of the ids.
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
    return ids;
}

// Candidates are gathered in priority order: the default root, legacy roots, parent folders of
// manifest paths, then the extra folders. The first spelling of a folder wins, so this order also
// decides the order of scanning.
std::vector<QString> iter_rebuild_scan_dirs(const QStringList& extra_dirs) {
    std::vector<QString> candidates;
    candidates.push_back(get_default_user_scripts_root());
    for (const QString& legacy : get_legacy_user_scripts_roots()) candidates.push_back(legacy);
    const QString store = get_script_store_root();
    if (QFileInfo(store).isDir()) {
        QStringList manifests;
        for (const QString& name : QDir(store).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString p = store + QLatin1Char('/') + name + QStringLiteral("/manifest.json");
            if (QFileInfo::exists(p)) manifests << p;
        }
        std::sort(manifests.begin(), manifests.end());
        for (const QString& p : manifests) {
            QFile f(p);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QByteArray bytes = f.readAll();
            const Json data = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
            // With exceptions switched off, a parse failure gives a discarded value, which is not
            // an object either, so one damaged manifest loses only its own folders.
            if (!data.is_object()) continue;  // also not JSON or not an object
            for (const char* key : MANIFEST_PATH_KEYS) {
                const auto value = manifest_text(data, key);
                // Keeps the parent folder: "/a/b/x.qivs" contributes "/a/b".
                if (non_empty(value)) candidates.push_back(QFileInfo(*value).path());
            }
        }
    }
    for (const QString& extra : extra_dirs) candidates.push_back(extra);

    std::set<QString> taken;
    std::vector<QString> result;
    for (const QString& c : candidates) {
        QString key;
        try {
            const QString abs = utils::normalize_path_key(c);
            const QString resolved = QFileInfo(abs).canonicalFilePath();
            // canonicalFilePath resolves symbolic links, so a link and its target count as one
            // folder. It is empty for a path that does not exist, and then the normalized path
            // serves as the key.
            key = resolved.isEmpty() ? abs : resolved;
        } catch (const std::exception&) {
            continue;
        }
        if (taken.count(key)) continue;
        if (!QFileInfo(c).isDir()) continue;
        taken.insert(key);
        // The key is for comparison only; the caller receives the folder as it was spelled.
        result.push_back(c);
    }
    return result;
}

Json rebuild_catalog(const RebuildOptions& options) {
    const std::vector<QString> dirs = options.scan_dirs ? *options.scan_dirs : iter_rebuild_scan_dirs();
    const RebuildScriptReader reader = options.reader ? options.reader : make_script_file_reader();

    Json report = Json::object();
    report["dirs"] = Json::array();
    for (const QString& d : dirs) report["dirs"].push_back(utils::to_utf8(d));
    int scanned = 0, indexed = 0, skipped = 0;
    bool truncated = false;

    with_catalog_connection(options.db_path, [&](CatalogConnection& catalog) {
        CatalogConnection* conn = &catalog;
        for (const QString& dir : dirs) {
            QStringList files;
            for (const QString& name : QDir(dir).entryList({QStringLiteral("*.qivs")}, QDir::Files | QDir::Hidden))
                files << dir + QLatin1Char('/') + name;
            std::sort(files.begin(), files.end());
            for (const QString& file : files) {
                // The limit covers all folders together and is tested before a file is counted.
                // With a limit of 3 and two folders of two files, the second folder stops at its
                // second file and truncated is set; with a limit of 4 all are read and it stays
                // false. After the limit, later folders stop at their first file.
                if (scanned >= options.max_files) {
                    truncated = true;
                    break;
                }
                ++scanned;
                // Taken before the read, to be compared with a second stat after it.
                const auto first = stat_path(file);
                RebuildScriptInfo info;
                try {
                    info = reader(file);
                } catch (const std::exception& e) {
                    qCInfo(lcCatalogRebuild).noquote()
                        << QStringLiteral("catalog 重建跳过损坏文件 %1: %2").arg(file, e.what());
                    ++skipped;
                    continue;
                }
                // A readable script without an id has no key for its rows, so it is counted under
                // skipped_corrupt as well. Thus scanned equals indexed plus skipped at the end.
                if (!non_empty(info.doc_uuid)) {
                    ++skipped;
                    continue;
                }
                const auto second = stat_path(file);
                PathUpsert path;
                path.signature = info.content_signature;
                // Size and time are stored only if they did not change around the read. If the
                // file grew from 100 to 120 bytes meanwhile, they stay unset, so the signature is
                // not paired with figures from different content.
                if (second && first && *first == *second) {
                    path.size = second->size;
                    path.mtime_ns = second->mtime_ns;
                }
                // The script row and its path row belong together, so they share a transaction. It
                // is opened per file, after the slow read.
                with_transaction(*conn, [&] {
                    ScriptUpsert up;
                    up.title = info.title;
                    up.doc_hash = info.doc_hash;
                    up.online_script_id = info.online_script_id;
                    up.content_signature = info.content_signature;
                    upsert_script(*conn, *info.doc_uuid, up);
                    upsert_script_path(*conn, *info.doc_uuid, file, path);
                });
                ++indexed;
            }
        }
    });
    report["scanned"] = scanned;
    report["indexed"] = indexed;
    report["skipped_corrupt"] = skipped;
    report["truncated"] = truncated;
    qCInfo(lcCatalogRebuild).noquote() << QStringLiteral("catalog 重建完成: %1").arg(report_text(report));
    return report;
}

Json backfill_catalog_from_manifest(const QString& db_path) {
    return with_catalog_connection(db_path, [&](CatalogConnection& conn) -> Json {
        Json report = {{"docs", 0}, {"inserted_scripts", 0}, {"paths", 0}, {"recovery_points", 0},
                       {"skipped_marker", false}};
        // An existing marker ends the run before any manifest is loaded, with the counts left at
        // zero.
        if (non_empty(get_meta_value(conn, QStringLiteral("backfill_completed_at")))) {
            report["skipped_marker"] = true;
            qCInfo(lcCatalogRebuild).noquote() << QStringLiteral("manifest→catalog backfill 已完成过，跳过");
            return report;
        }
        const auto entries = collect_manifest_entries(manifest_doc_ids());
        report["docs"] = entries.size();
        int inserted = 0, paths = 0, points = 0;
        with_transaction(conn, [&] {
            for (const auto& e : entries) {
                if (backfill_script_row(conn, e.doc_id, backfill_values(e.manifest))) ++inserted;
                for (const auto& o : e.paths) {
                    // Duplicates are not filtered here: one path under two keys is upserted twice
                    // and adds 2 to the paths count.
                    upsert_script_path(conn, e.doc_id, o.path, observed(o));
                    ++paths;
                }
                if (add_recovery_point(conn, e)) ++points;
            }
            // Written last and inside the same transaction as the rows, so an exception while
            // copying never reaches it and the next run starts over.
            set_meta_value(conn, QStringLiteral("backfill_completed_at"), catalog_now_iso());
        });
        report["inserted_scripts"] = inserted;
        report["paths"] = paths;
        report["recovery_points"] = points;
        qCInfo(lcCatalogRebuild).noquote() << QStringLiteral("manifest→catalog backfill 完成: %1").arg(report_text(report));
        return report;
    });
}

Json reconcile_catalog_with_manifest(const QString& db_path, double tolerance_seconds) {
    return with_catalog_connection(db_path, [&](CatalogConnection& conn) -> Json {
        Json report = {{"docs", 0}, {"repaired_scripts", 0}, {"updated_scripts", 0}, {"added_paths", 0},
                       {"added_recovery_points", 0}};
        const auto entries = collect_manifest_entries(manifest_doc_ids());
        report["docs"] = entries.size();
        int repaired = 0, updated = 0, added_paths = 0, added_points = 0;
        // Seconds become microseconds to match IsoInstant. With a tolerance of 2.0, a manifest 3 s
        // newer than the catalogue has drifted, while one exactly 2 s newer has not.
        const auto tolerance_us = static_cast<std::int64_t>(tolerance_seconds * 1e6);
        auto parse = [](const std::optional<QString>& v) -> std::optional<utils::IsoInstant> {
            if (!non_empty(v)) return std::nullopt;
            return utils::parse_iso_datetime(*v);
        };
        with_transaction(conn, [&] {
            for (const auto& e : entries) {
                const auto script = get_script(conn, e.doc_id);
                if (!script) {
                    if (backfill_script_row(conn, e.doc_id, backfill_values(e.manifest))) ++repaired;
                } else {
                    const auto m_updated_text = manifest_text(e.manifest, "updated_at");
                    const auto m_updated = parse(m_updated_text);
                    const auto c_updated = parse(row_text(*script, "updated_at"));
                    // A pair of which only one carries an offset is no time drift.
                    const bool time_drift = m_updated && c_updated && m_updated->has_offset == c_updated->has_offset &&
                                            m_updated->micros > c_updated->micros + tolerance_us;
                    const auto title = manifest_text(e.manifest, "title");
                    const auto doc_hash = manifest_text(e.manifest, "doc_hash");
                    const auto loaded = manifest_text(e.manifest, "last_loaded_at");
                    // A field the manifest lacks is no drift, but a value the catalogue lacks is.
                    const bool field_drift = (title && title != row_text(*script, "title")) ||
                                             (doc_hash && doc_hash != row_text(*script, "doc_hash")) ||
                                             (loaded && loaded != row_text(*script, "last_opened_at"));
                    // A readable manifest time is required in either case, because it is written
                    // to updated_at. A differing field suffices even when the times agree.
                    if (m_updated && (time_drift || field_drift)) {
                        auto val = [](const std::optional<QString>& v) {
                            return v ? Json(utils::to_utf8(*v)) : Json(nullptr);
                        };
                        // Absent manifest fields are bound as null, and COALESCE then keeps the
                        // stored column, so an incomplete manifest cannot erase catalogue data.
                        conn.exec(
                            "UPDATE scripts SET title=COALESCE(?, title), doc_hash=COALESCE(?, doc_hash),"
                            " online_script_id=COALESCE(?, online_script_id),"
                            " last_opened_at=COALESCE(?, last_opened_at), updated_at=?, manifest_updated_at=?"
                            " WHERE doc_uuid=?",
                            {val(title), val(doc_hash), val(manifest_text(e.manifest, "online_script_id")), val(loaded),
                             val(m_updated_text), val(m_updated_text), utils::to_utf8(e.doc_id)});
                        ++updated;
                    }
                }
                std::set<QString> known;
                for (const auto& row : list_paths(conn, e.doc_id)) {
                    try {
                        // Stored paths go through the same normalization as the manifest paths
                        // below, so the two sides compare in one form. A row that cannot be
                        // normalized is left out.
                        known.insert(catalog_normalize_path(row_text(row, "normalized_path").value_or(QString())));
                    } catch (const utils::HomeFolderError&) {
                    }
                }
                for (const auto& o : e.paths) {
                    QString key;
                    try {
                        key = catalog_normalize_path(o.path);
                    } catch (const utils::HomeFolderError&) {
                        continue;
                    }
                    if (known.count(key)) continue;
                    upsert_script_path(conn, e.doc_id, o.path, observed(o));
                    // Remembering the key makes a path listed under several manifest keys count
                    // once.
                    known.insert(key);
                    ++added_paths;
                }
                if (add_recovery_point(conn, e)) ++added_points;
            }
        });
        report["repaired_scripts"] = repaired;
        report["updated_scripts"] = updated;
        report["added_paths"] = added_paths;
        report["added_recovery_points"] = added_points;
        // A pass that changed nothing logs at debug level, which keeps routine runs out of the
        // info log.
        if (repaired || updated || added_paths || added_points)
            qCInfo(lcCatalogRebuild).noquote()
                << QStringLiteral("manifest→catalog 增量 reconcile 修复漂移: %1").arg(report_text(report));
        else
            qCDebug(lcCatalogRebuild).noquote()
                << QStringLiteral("manifest→catalog 增量 reconcile 无漂移: %1").arg(report_text(report));
        return report;
    });
}

}  // namespace tarvo::persistence
