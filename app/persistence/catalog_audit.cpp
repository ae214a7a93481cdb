/*
 * Cross-checks script manifests against the catalogue and gathers the disagreements as JSON
 * records. Each pass of the loop looks for the script's catalogue row, then compares the two path
 * sets, the update times and the recorded recovery source. Without a catalogue row the other
 * checks are skipped for that script. Paths from both sides go through the same normalisation
 * first, so plain set lookups are enough to match them.
 */
#include "app/persistence/catalog_audit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/persistence/catalog_rebuild.h"
#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"
#include "app/utils/iso_time.h"
#include "app/utils/path_key.h"
#include "app/utils/unicode_text.h"

namespace tarvo::persistence {

using utils::Json;

namespace {

// The autosave path counts as current here. Without its key, a catalogued autosave file that is
// still on disk would be reported as unknown.
const char* const AUDIT_PATH_KEYS[] = {"original_path", "last_known_path", "last_loaded_path", "last_manual_save_path",
                                       "last_autosave_path"};

// A JSON value the manifest may hold where a path belongs: text is a path;
// null, false, 0 and empty containers mean none; anything else cannot be
// interpreted and ends the audit.
std::optional<QString> path_value(const Json& value) {
    if (value.is_string()) {
        const QString text = utils::from_utf8(value.get<std::string>());
        if (text.isEmpty()) return std::nullopt;
        return utils::normalize_path_key(text);
    }
    // The comparison with 0 also covers 0.0. Values such as true, 7 or a filled array fall through
    // to the throw.
    const bool empty = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                       (value.is_number() && value == 0) || ((value.is_array() || value.is_object()) && value.empty());
    if (empty) return std::nullopt;
    throw std::invalid_argument("manifest path value is not text: " + value.dump());
}

std::optional<QString> normalize(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return std::nullopt;
    return utils::normalize_path_key(*path);
}

bool exists_now(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) == 0) return true;
    // These two codes alone prove that the path is not there. Other errors, such as a denied
    // permission, leave the question open and therefore throw.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::runtime_error("cannot check " + path.toStdString() + ": " + std::strerror(errno));
}

Json sorted_list(std::vector<QString> paths) {
    // QString's own order compares UTF-16 units, which puts characters beyond U+FFFF before some
    // that lie below it; comparing code points avoids that.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
    Json list = Json::array();
    for (const QString& p : paths) list.push_back(utils::to_utf8(p));
    return list;
}

Json record(const QString& doc, const char* issue) {
    Json r = Json::object();
    r["doc_uuid"] = utils::to_utf8(doc);
    r["issue"] = issue;
    return r;
}

}  // namespace

Json audit_catalog(const QString& db_path) {
    const QStringList doc_ids = manifest_doc_ids();
    Json mismatches = Json::array();
    int checked = 0;
    with_catalog_connection(db_path, [&](CatalogConnection& catalog) {
        CatalogConnection* conn = &catalog;
        // The manifest ids drive the loop, so a catalogue row whose script has no manifest is not
        // looked at.
        for (const QString& doc : doc_ids) {
            ++checked;
            const Manifest manifest = load_script_manifest(doc);
            const auto script = get_script(*conn, doc);
            if (!script) {
                mismatches.push_back(record(doc, "catalog 缺少 scripts 行"));
                continue;
            }
            std::set<QString> current;
            for (const char* key : AUDIT_PATH_KEYS) {
                const auto it = manifest.find(key);
                if (it == manifest.end()) continue;
                if (const auto p = path_value(*it)) current.insert(*p);
            }
            std::set<QString> catalog;
            for (const auto& row : list_paths(*conn, doc))
                if (const auto p = normalize(row_text(row, "normalized_path"))) catalog.insert(*p);

            std::vector<QString> missing, unknown;
            for (const QString& p : current)
                if (!catalog.count(p)) missing.push_back(p);
            // The two directions differ: a manifest path is missing whether or not its file
            // exists, but an extra catalogue path counts only while it is on disk. With manifest
            // {a, b} and catalogue {b, c, d}, a is missing, c is unknown if it exists, and a
            // deleted d is passed over.
            for (const QString& p : catalog)
                if (!current.count(p) && exists_now(p)) unknown.push_back(p);
            if (!missing.empty()) {
                Json r = record(doc, "manifest 当前路径在 catalog 缺失");
                r["paths"] = sorted_list(missing);
                mismatches.push_back(r);
            }
            if (!unknown.empty()) {
                Json r = record(doc, "catalog 存在 manifest 未知的现存路径");
                r["paths"] = sorted_list(unknown);
                mismatches.push_back(r);
            }

            const auto m_text = manifest_text(manifest, "updated_at");
            const auto c_text = row_text(*script, "updated_at");
            // A missing, empty or unparsable time on either side skips the time check without a
            // record.
            const auto m_time = m_text && !m_text->isEmpty() ? utils::parse_iso_datetime(*m_text) : std::nullopt;
            const auto c_time = c_text && !c_text->isEmpty() ? utils::parse_iso_datetime(*c_text) : std::nullopt;
            if (m_time && c_time) {
                // A time with an offset and one without share no common zero point, so their
                // micros cannot be compared.
                if (m_time->has_offset != c_time->has_offset)
                    throw std::invalid_argument("can't compare offset-naive and offset-aware datetimes");
                // Only a catalogue that lags by more than the tolerance is reported. For a
                // manifest time of 10:00:10 the limit is 10:00:05: a catalogue time of 10:00:05
                // passes and 10:00:04 does not.
                if (c_time->micros < m_time->micros - std::int64_t(CATALOG_AUDIT_TIME_TOLERANCE_S) * 1000000) {
                    Json r = record(doc, "catalog 更新时间早于 manifest（疑似 Gate 5 后漏写）");
                    r["manifest_updated_at"] = utils::to_utf8(*m_text);
                    r["catalog_updated_at"] = utils::to_utf8(*c_text);
                    mismatches.push_back(r);
                }
            }

            const auto rec_it = manifest.find("last_recovered_from");
            const auto source = rec_it == manifest.end() ? std::nullopt : path_value(*rec_it);
            if (source) {
                std::set<QString> points;
                for (const auto& row : list_recovery_points(*conn, doc))
                    if (const auto p = normalize(row_text(row, "path"))) points.insert(*p);
                // Checked one way only: recovery points that the catalogue has and the manifest
                // does not name are no mismatch.
                if (!points.count(*source)) {
                    Json r = record(doc, "catalog 缺少 manifest 记录的恢复点");
                    r["path"] = utils::to_utf8(*source);
                    mismatches.push_back(r);
                }
            }
        }
    });
    Json report = Json::object();
    report["checked"] = checked;
    report["consistent"] = mismatches.empty();
    report["mismatches"] = std::move(mismatches);
    // Key order of the report: checked, mismatches, consistent.
    Json ordered = Json::object();
    ordered["checked"] = report["checked"];
    ordered["mismatches"] = report["mismatches"];
    ordered["consistent"] = report["consistent"];
    return ordered;
}

}  // namespace tarvo::persistence
