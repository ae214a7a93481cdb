/*
 * Answers questions about scripts from the catalogue, with the manifests as a fallback or as a
 * second source to merge. List queries go through one gateway that gives no value when the
 * catalogue is switched off or fails. Recent scripts and recovery points are merged with manifest
 * data, while script paths turn to the manifest only if the catalogue gives none. A retirement
 * time derived from the manifest decides which recovery points still count, and so shapes the
 * draft candidates. Catalogue errors are logged and end in a fallback or an empty answer; errors
 * from loading a manifest reach the caller, except in the draft search.
 */
#include "app/persistence/catalog_read.h"

#include <QLoggingCategory>

#include <algorithm>
#include <limits>
#include <map>

#include "app/persistence/catalog_flags.h"
#include "app/persistence/catalog_rebuild.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"
#include "app/utils/path_key.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcCatalogRead, "app.persistence.catalog_read")

namespace tarvo::persistence {

using utils::Json;

namespace {

// The autosave path is left out on purpose of the checks below: these keys stand for the script's
// formal files, and effective_recovery_retired_at compares the autosave path with them.
const char* const READ_PATH_KEYS[] = {"original_path", "last_known_path", "last_loaded_path", "last_manual_save_path"};
const char* const DRAFT_SUFFIXES[] = {".autosave.qivs", "draft.json"};

bool non_empty(const std::optional<QString>& v) { return v && !v->isEmpty(); }
Json j(const std::optional<QString>& v) { return v ? Json(utils::to_utf8(*v)) : Json(nullptr); }
std::optional<QString> text(const Json& row, const char* key) { return manifest_text(row, key); }
// A missing value reads as empty text, which sorts below other text and so comes last in the
// newest-first lists.
QString sort_text(const Json& row, const char* key) { return text(row, key).value_or(QString()); }
bool ucs4_greater(const QString& a, const QString& b) { return utils::compare_code_points(a, b) > 0; }

template <typename F>
auto with_read_connection(F&& work) {
    return with_catalog_connection(QString(), std::forward<F>(work));
}

// Empty parts are dropped, so a doubled or trailing slash makes no difference when paths are
// compared.
QStringList components(const QString& absolute) { return absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

}  // namespace

// A path that cannot be normalised counts as none, so one bad entry drops out of a list instead of
// ending the whole query.
std::optional<QString> read_normalize_key(const std::optional<QString>& path) {
    if (!non_empty(path)) return std::nullopt;
    try {
        return utils::normalize_path_key(*path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::int64_t> read_parse_iso(const std::optional<QString>& value) {
    if (!non_empty(value)) return std::nullopt;
    const auto parsed = utils::parse_iso_datetime(*value);
    if (!parsed) return std::nullopt;
    return utils::iso_epoch_micros(*parsed);
}

QStringList iter_manifest_doc_ids() { return manifest_doc_ids(); }

// No value means that the catalogue is off or failed; an empty vector means that it answered and
// had no rows. read_recent_scripts depends on the difference. An absent doc_id reaches the reader
// as an empty string.
std::optional<std::vector<ReadRow>> catalog_rows(
    const std::optional<QString>& doc_id,
    const std::function<std::vector<ReadRow>(CatalogConnection&, const QString&)>& reader) {
    if (!catalog_read_enabled()) return std::nullopt;
    try {
        return with_read_connection([&](CatalogConnection& c) { return reader(c, doc_id.value_or(QString())); });
    } catch (const std::exception& e) {
        qCWarning(lcCatalogRead).noquote() << QStringLiteral("catalog 读取失败，回退 manifest: %1").arg(e.what());
        return std::nullopt;
    }
}

// ---- recent scripts and paths ----

std::vector<ReadRow> manifest_recent_rows() {
    std::vector<ReadRow> rows;
    for (const QString& id : iter_manifest_doc_ids()) {
        const Manifest m = load_script_manifest(id);
        Json e = Json::object();
        e["doc_uuid"] = utils::to_utf8(id);
        e["title"] = m.value("title", Json(nullptr));
        const auto loaded = text(m, "last_loaded_at");
        // A script without a recorded load takes its update time instead, so it still gets a
        // sensible place in the order.
        e["last_opened_at"] = non_empty(loaded) ? j(loaded) : m.value("updated_at", Json(nullptr));
        e["last_known_path"] = m.value("last_known_path", Json(nullptr));
        e["updated_at"] = m.value("updated_at", Json(nullptr));
        e["source"] = "manifest";
        rows.push_back(std::move(e));
    }
    // The times are compared as text, not parsed. The sort is stable, so scripts with equal times
    // keep the order of the manifest ids.
    std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return ucs4_greater(sort_text(a, "last_opened_at"), sort_text(b, "last_opened_at"));
    });
    return rows;
}

// The limit goes to the catalogue query, but the manifests are read in full and the cut comes
// after sorting. With limit 2, catalogue rows A and B and manifests A, B and C, a C opened last
// heads the result, and the older of A and B falls off.
std::vector<ReadRow> read_recent_scripts(std::int64_t limit) {
    const auto catalog = catalog_rows(std::nullopt, [&](CatalogConnection& c, const QString&) {
        return list_recent_scripts(c, limit);
    });
    std::vector<ReadRow> manifests = manifest_recent_rows();
    // A negative limit becomes 0 and gives an empty list; cast directly it would turn into a huge
    // size.
    const std::size_t cap = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    std::vector<ReadRow> out;
    if (!catalog) {
        out = std::move(manifests);
    } else {
        std::map<QString, std::size_t> index;
        for (std::size_t i = 0; i < manifests.size(); ++i) index[sort_text(manifests[i], "doc_uuid")] = i;
        // Marks the manifests matched by a catalogue row, so that the loop further down adds only
        // those the catalogue did not return.
        std::vector<bool> used(manifests.size(), false);
        for (const Json& row : *catalog) {
            const auto it = index.find(sort_text(row, "doc_uuid"));
            if (it == index.end()) {
                out.push_back(row);
                continue;
            }
            const Json& m = manifests[it->second];
            used[it->second] = true;
            index.erase(it);
            const auto mt = read_parse_iso(text(m, "updated_at"));
            const auto ct = read_parse_iso(text(row, "updated_at"));
            // The manifest has to be strictly newer to win. A manifest of 10:00:05 against a row
            // of 10:00:00 is merged; with equal times, or a time that cannot be read, the
            // catalogue row stands.
            if (!mt || !ct || *mt <= *ct) {
                out.push_back(row);
                continue;
            }
            Json merged = row;
            if (non_empty(text(m, "title"))) merged["title"] = m["title"];
            if (non_empty(text(m, "last_opened_at"))) merged["last_opened_at"] = m["last_opened_at"];
            // Unlike title and opening time, the path is taken over even when the manifest has
            // none: the row must not keep a path that the newer manifest no longer holds.
            merged["last_known_path"] = non_empty(text(m, "last_known_path")) ? m["last_known_path"] : Json(nullptr);
            merged["source"] = "manifest-newer";
            out.push_back(std::move(merged));
        }
        for (std::size_t i = 0; i < manifests.size(); ++i)
            if (!used[i]) out.push_back(manifests[i]);
        std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
            // Rows from both sources are mixed by now, so they are sorted afresh. A row without an
            // opening time is ranked by its update time.
            auto key = [](const Json& r) {
                const QString opened = sort_text(r, "last_opened_at");
                return opened.isEmpty() ? sort_text(r, "updated_at") : opened;
            };
            return ucs4_greater(key(a), key(b));
        });
    }
    if (out.size() > cap) out.resize(cap);
    return out;
}

QStringList read_script_paths(const QString& doc_id) {
    const auto rows = catalog_rows(doc_id, [](CatalogConnection& c, const QString& id) { return list_paths(c, id); });
    QStringList paths;
    // An empty answer is treated like a failed one here, and the two sources are not merged.
    // Manifest paths are returned as stored, so duplicates among them are found by exact text
    // only.
    if (rows && !rows->empty()) {
        for (const Json& r : *rows) paths << sort_text(r, "normalized_path");
        return paths;
    }
    const Manifest m = load_script_manifest(doc_id);
    for (const char* key : READ_PATH_KEYS) {
        const auto v = text(m, key);
        if (non_empty(v) && !paths.contains(*v)) paths << *v;
    }
    return paths;
}

// ---- recovery points and draft candidates ----

std::optional<QString> effective_recovery_retired_at(const Manifest& m) {
    std::vector<std::optional<QString>> boundaries = {text(m, "recovery_retired_at"), text(m, "last_manual_save_at")};
    const auto autosave = read_normalize_key(text(m, "last_autosave_path"));
    if (autosave) {
        bool formal = false;
        // The autosave key has a value here, so a manifest path that is absent or cannot be
        // normalised does not equal it.
        for (const char* key : READ_PATH_KEYS) formal = formal || read_normalize_key(text(m, key)) == autosave;
        const auto doc = text(m, "doc_uuid");
        const bool internal = non_empty(doc) && is_internal_store_path(*doc, *autosave);
        // An autosave written onto a formal file works like a save and retires what came before.
        // One inside the script's store folder must not add its time: the point's own time would
        // then not be later than the boundary, and the autosave would retire itself.
        if (formal && !internal) boundaries.push_back(text(m, "last_autosave_at"));
    }
    std::optional<QString> best;
    std::int64_t best_at = 0;
    for (const auto& b : boundaries) {
        const auto at = read_parse_iso(b);
        if (!at) continue;
        if (!best || *at > best_at) {
            best = b;
            best_at = *at;
        }
    }
    return best;
}

// Without a readable retirement time a point is active, even if it has no time of its own.
// Otherwise its time must be readable and strictly later: a retirement at 10:00 drops a point of
// 10:00 and keeps one of 10:01.
bool recovery_point_is_active(const std::optional<QString>& created_at, const std::optional<QString>& retired_at) {
    const auto retired = read_parse_iso(retired_at);
    if (!retired) return true;
    const auto created = read_parse_iso(created_at);
    return created && *created > *retired;
}

std::vector<ReadRow> manifest_recovery_points(const QString& doc_id, const std::optional<Manifest>& given) {
    // An absent or empty manifest is loaded here. read_recovery_index passes the one it holds, so
    // both work from the same state.
    const Manifest m = given && !given->empty() ? *given : load_script_manifest(doc_id);
    const auto retired = effective_recovery_retired_at(m);
    std::vector<ReadRow> points;
    auto entry = [](const Json& path, const Json& at) {
        Json e = Json::object();
        e["path"] = path;
        e["created_at"] = at.is_string() ? at : Json(nullptr);
        e["source"] = "manifest";
        return e;
    };
    // The contains test has to come first, because a const JSON object must not be indexed with a
    // missing key. A non-null value lets last_recovered_from through without a look at its time;
    // the autosave entry is tested by time in either case.
    const bool retired_field = m.contains("recovery_retired_at") && !m["recovery_retired_at"].is_null();
    if (non_empty(text(m, "last_recovered_from")) &&
        (retired_field || recovery_point_is_active(text(m, "last_recovered_at"), retired)))
        points.push_back(entry(m["last_recovered_from"], m.value("last_recovered_at", Json(nullptr))));
    if (non_empty(text(m, "last_autosave_path")) && recovery_point_is_active(text(m, "last_autosave_at"), retired))
        points.push_back(entry(m["last_autosave_path"], m.value("last_autosave_at", Json(nullptr))));
    return points;
}

bool has_recovery_retirement(const std::optional<QString>& doc_id) {
    // Works from the manifest alone, so the catalogue read switch has no effect on the answer.
    if (!non_empty(doc_id)) return false;
    return effective_recovery_retired_at(load_script_manifest(*doc_id)).has_value();
}

std::vector<ReadRow> read_recovery_index(const QString& doc_id) {
    const Manifest m = load_script_manifest(doc_id);
    const auto retired = effective_recovery_retired_at(m);
    const auto epoch = text(m, "recovery_epoch");
    const auto rows = catalog_rows(doc_id, [](CatalogConnection& c, const QString& id) {
        return list_recovery_points(c, id);
    });
    std::vector<QString> keys;
    std::map<QString, Json> entries;
    // The map holds the entries and the vector the order in which their keys first came, since a
    // std::map iterates in key order. A replaced entry keeps its place, which matters for ties in
    // the stable sort.
    auto put = [&](const QString& key, const Json& e, bool replace) {
        if (!entries.count(key)) {
            keys.push_back(key);
            entries[key] = e;
        } else if (replace) {
            entries[key] = e;
        }
    };
    for (const Json& row : rows.value_or(std::vector<ReadRow>{})) {
        // If the manifest has a recovery_epoch, only catalogue rows of that epoch count: with e2,
        // a row of e1 or without an epoch is skipped. Without an epoch, a retirement time drops
        // the catalogue rows altogether, and with neither they are all kept.
        if (non_empty(epoch) ? text(row, "recovery_epoch") != epoch : retired.has_value()) continue;
        if (const auto key = read_normalize_key(text(row, "path"))) put(*key, row, false);
    }
    // Manifest entries go in second and with replace set, so for the same path key they take
    // precedence over the catalogue row.
    for (const Json& e : manifest_recovery_points(doc_id, m))
        if (const auto key = read_normalize_key(text(e, "path"))) put(*key, e, true);
    std::vector<ReadRow> out;
    for (const QString& k : keys) out.push_back(entries[k]);
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        // The pairs sort in descending order: newest first, and at equal times an entry with
        // source "manifest" (1) before another (0). An unreadable time takes the smallest value
        // and ends up last.
        auto key = [](const Json& r) {
            const auto at = read_parse_iso(text(r, "created_at"));
            return std::make_pair(at.value_or(std::numeric_limits<std::int64_t>::min()),
                                  r.value("source", Json(nullptr)) == "manifest" ? 1 : 0);
        };
        return key(a) > key(b);
    });
    return out;
}

QStringList find_catalog_draft_candidates(const std::optional<QString>& doc_id) {
    if (!non_empty(doc_id)) return {};
    QStringList candidates;
    // Takes a path only if it ends in a draft suffix, ignoring case. The normalised key is stored,
    // so a file offered twice appears once, at its first place.
    auto offer = [&](const std::optional<QString>& path) {
        if (!non_empty(path)) return;
        const QString lower = path->toLower();
        bool draft = false;
        for (const char* suffix : DRAFT_SUFFIXES) draft = draft || lower.endsWith(QLatin1String(suffix));
        if (!draft) return;
        const auto key = read_normalize_key(path);
        if (key && !candidates.contains(*key)) candidates << *key;
    };
    try {
        for (const Json& e : read_recovery_index(*doc_id)) offer(text(e, "path"));
        // Script paths carry no time, so after a retirement it cannot be told whether such a draft
        // is outdated. Only the entries of the recovery index, already filtered, are returned
        // then.
        if (effective_recovery_retired_at(load_script_manifest(*doc_id))) return candidates;
        for (const QString& p : read_script_paths(*doc_id)) offer(p);
        return candidates;
    } catch (const std::exception& e) {
        qCWarning(lcCatalogRead).noquote() << QStringLiteral("catalog 草稿候选读取失败: %1").arg(e.what());
        // Candidates found before the failure are dropped as well, so the caller gets a complete
        // list or none.
        return {};
    }
}

// ---- identity conflicts and signatures ----

bool is_internal_store_path(const QString& doc_id, const QString& path) {
    try {
        const QStringList store = components(utils::normalize_path_key(get_script_store_dir(doc_id)));
        const QStringList target = components(utils::normalize_path_key(path));
        // Compared part by part, not as text: with the store /s/ab, the path /s/ab/x is inside,
        // but /s/abc is not, although it begins with the same characters. The store folder itself
        // counts as inside.
        if (target.size() < store.size()) return false;
        for (qsizetype i = 0; i < store.size(); ++i)
            if (target[i] != store[i]) return false;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QStringList catalog_formal_paths(const QString& doc_id) {
    const auto rows = catalog_rows(doc_id, [](CatalogConnection& c, const QString& id) { return list_paths(c, id); });
    QStringList paths;
    // An empty result can mean that there are no paths outside the store, or that the catalogue is
    // off or failed; callers cannot tell which.
    for (const Json& r : rows.value_or(std::vector<ReadRow>{})) {
        const QString p = sort_text(r, "normalized_path");
        if (!is_internal_store_path(doc_id, p)) paths << p;
    }
    return paths;
}

PathConflict classify_path_conflict(const QString& doc_id, const std::optional<QString>& file_path) {
    // If the catalogue is off or cannot be read, the list stays empty and the conflict check runs
    // on its other arguments alone.
    const QStringList extra = catalog_read_enabled() ? catalog_formal_paths(doc_id) : QStringList();
    return classify_script_path_conflict(doc_id, file_path, extra);
}

std::optional<QString> signature_for_doc(const QString& doc_id) {
    if (!catalog_read_enabled()) return std::nullopt;
    try {
        return with_read_connection([&](CatalogConnection& c) -> std::optional<QString> {
            const auto row = c.query_one("SELECT current_content_signature FROM scripts WHERE doc_uuid=?",
                                         {utils::to_utf8(doc_id)});
            if (!row) return std::nullopt;
            const auto sig = row_text(*row, "current_content_signature");
            // An empty stored signature is returned as none, so a caller that compares signatures
            // does not match two unset ones.
            return non_empty(sig) ? sig : std::nullopt;
        });
    } catch (const std::exception& e) {
        qCWarning(lcCatalogRead).noquote()
            << QStringLiteral("catalog 签名读取失败（doc=%1）: %2").arg(doc_id, e.what());
        return std::nullopt;
    }
}

// Looks for a known script that the file can be treated as: first by online id, then by content
// signature, with at least one of them needed. The file path serves the log message only. A failed
// lookup gives the same answer as no match, so opening the file can go on.
Json resolve_signature_alias(const std::optional<QString>& doc_id, const QString& file_path,
                             const std::optional<QString>& signature, const SignatureAliasQuery& q) {
    const Json no_match = {{"status", "no_match"}};
    if (!catalog_read_enabled()) return no_match;
    if (!non_empty(signature) && !non_empty(q.online_script_id)) return no_match;
    auto alias = [](const char* match, const Json& row) {
        Json r = Json::object();
        r["status"] = "alias";
        r["match"] = match;
        r["canonical_doc_uuid"] = row.value("doc_uuid", Json(nullptr));
        r["online_script_id"] = row.value("online_script_id", Json(nullptr));
        r["title"] = row.value("title", Json(nullptr));
        return r;
    };
    try {
        return with_read_connection([&](CatalogConnection& c) -> Json {
            if (non_empty(q.online_script_id)) {
                if (const auto row = find_script_by_online_id(c, q.online_script_id, doc_id))
                    return alias("online_id", *row);
                // An authoritative online id that is not found ends the search here, so a script
                // that merely has the same content is not taken instead.
                if (q.online_id_authoritative) return {{"status", "no_match"}, {"reason", "online_id_unknown"}};
            }
            if (!non_empty(signature)) return no_match;
            const auto rows = find_scripts_by_signature(c, signature, doc_id);
            // Several scripts with the same signature leave no ground for choosing one, so their
            // ids are returned as candidates and no alias is made.
            if (rows.size() > 1) {
                qCWarning(lcCatalogRead).noquote()
                    << QStringLiteral("签名归并候选不唯一（%1 个），保持文件自身身份: %2").arg(rows.size()).arg(file_path);
                Json r = Json::object();
                r["status"] = "ambiguous";
                r["candidates"] = Json::array();
                for (const Json& row : rows) r["candidates"].push_back(row.value("doc_uuid", Json(nullptr)));
                return r;
            }
            if (rows.empty()) return no_match;
            return alias("signature", rows.front());
        });
    } catch (const std::exception& e) {
        qCWarning(lcCatalogRead).noquote() << QStringLiteral("签名归并解析失败（不影响打开）: %1").arg(e.what());
        return no_match;
    }
}

std::optional<QString> get_cached_signature_for_path(const QString& doc_id, const QString& file_path,
                                                     std::optional<std::int64_t> size,
                                                     std::optional<std::int64_t> mtime_ns) {
    // Without both file values there is no way to tell whether the file has changed since its
    // signature was recorded.
    if (!catalog_read_enabled() || !size || !mtime_ns) return std::nullopt;
    try {
        // If the path cannot be normalised, the query gets null for it. In SQL a comparison with
        // NULL is not true, so no row is found.
        const auto key = read_normalize_key(file_path);
        return with_read_connection([&](CatalogConnection& c) -> std::optional<QString> {
            const auto row = c.query_one(
                "SELECT last_seen_size, last_seen_mtime_ns, last_verified_signature FROM script_paths"
                " WHERE doc_uuid=? AND normalized_path=?",
                {utils::to_utf8(doc_id), j(key)});
            if (!row) return std::nullopt;
            const auto sig = row_text(*row, "last_verified_signature");
            if (!non_empty(sig)) return std::nullopt;
            // A recorded 0, null or non-integer becomes -1, so an unset column does not match a
            // real file. A recorded size of 0 is turned down in the same way, and no cached
            // signature is returned.
            auto recorded = [&](const char* col) -> std::int64_t {
                const Json& v = (*row)[col];
                const std::int64_t n = v.is_number_integer() ? v.get<std::int64_t>() : 0;
                return n == 0 ? -1 : n;
            };
            // Both values must be equal: the same size with a different modification time gives no
            // signature, and the same holds the other way round.
            if (recorded("last_seen_size") == *size && recorded("last_seen_mtime_ns") == *mtime_ns) return sig;
            return std::nullopt;
        });
    } catch (const std::exception& e) {
        qCWarning(lcCatalogRead).noquote() << QStringLiteral("路径签名缓存读取失败（将重新计算）: %1").arg(e.what());
        return std::nullopt;
    }
}

std::optional<QString> get_last_history_signature(const QString& doc_id) {
    try {
        // Read even when the catalogue switch is off, and with no manifest to fall back on. The
        // key is the prefix followed by the document id, so each script has its own entry.
        return with_read_connection([&](CatalogConnection& c) {
            return get_meta_value(c, HISTORY_SIGNATURE_META_PREFIX + doc_id);
        });
    } catch (const std::exception& e) {
        qCWarning(lcCatalogRead).noquote()
            << QStringLiteral("历史快照签名读取失败（doc=%1）: %2").arg(doc_id, e.what());
        return std::nullopt;
    }
}

}  // namespace tarvo::persistence
