/*
 * Keeps a short list of script paths in a JSON file and holds nothing in memory between calls.
 * Recording and removing load the file, change the list and write it back whole, while clearing
 * just writes an empty list. A path is normalized before it is compared or stored, so plain string
 * equality is enough to find it again. A damaged or foreign document reads as an empty list.
 */
#include "app/persistence/recent_subtitles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "app/persistence/script_file_format.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_bridge.h"
#include "app/utils/path_key.h"

Q_LOGGING_CATEGORY(lcRecentSubtitles, "app.persistence.recent_subtitles")

namespace tarvo::persistence {

using utils::Json;

namespace {

constexpr int SCHEMA = 1;

// An engaged but empty path is used as it stands; only nullopt selects the default file.
QString resolve(const std::optional<QString>& path) { return path ? *path : get_recent_subtitles_path(); }

// Absolute, tilde expanded, ".." folded lexically; links are not resolved.
QString normalize(const QString& path) { return QDir::cleanPath(utils::normalize_path_key(path)); }

bool same_path(const QString& a, const QString& b) { return a == b; }

// The suffix tests run on a lower-cased copy, while the folder test below keeps the case of the
// path.
bool is_recordable(const QString& normalized) {
    const QString lower = normalized.toLower();
    if (!lower.endsWith(SCRIPT_FILE_EXTENSION) || lower.endsWith(AUTOSAVE_COMPOSITE_SUFFIX)) return false;
    QString root;
    try {
        root = normalize(get_internal_data_root());
    } catch (const std::exception&) {
        // Without a known data root nothing can be inside it, so the file is accepted.
        return true;
    }
    // Comparing whole components keeps a similar folder name apart: with root /d/app, the file
    // /d/app2/x differs at the second component and is accepted, where a plain prefix test would
    // match it.
    const QStringList file_parts = normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList root_parts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (file_parts.size() < root_parts.size()) return true;
    for (qsizetype i = 0; i < root_parts.size(); ++i)
        if (file_parts[i] != root_parts[i]) return true;
    return false;
}

void write_list(const QStringList& paths, const QString& store) {
    try {
        ensure_directory(QFileInfo(store).path());
        Json doc = Json::object();
        doc["schema"] = SCHEMA;
        doc["paths"] = Json::array();
        for (const QString& p : paths) doc["paths"].push_back(utils::to_utf8(p));
        const auto result = utils::write_file_atomic(std::filesystem::path(store.toStdString()), doc.dump(2, ' ', false));
        // Thrown so that a failed write ends in the same log line as a folder or serialization
        // error.
        if (!result) throw std::runtime_error(result.error);
    } catch (const std::exception& e) {
        qCWarning(lcRecentSubtitles).noquote() << QStringLiteral("写入最近字幕列表失败: %1").arg(e.what());
    }
}

}  // namespace

QString get_recent_subtitles_path() { return get_config_root() + QStringLiteral("/recent_subtitles.json"); }

QStringList load_recent_subtitles(const std::optional<QString>& path) {
    const QString store = resolve(path);
    if (!QFileInfo::exists(store)) return {};
    QFile f(store);
    Json data;
    bool ok = f.open(QIODevice::ReadOnly);
    QString error = f.errorString();
    if (ok) {
        const QByteArray bytes = f.readAll();
        const std::string raw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // Bytes that are not UTF-8, and a byte-order mark, read like broken JSON.
        if (!utils::is_valid_utf8(raw) || bytes.startsWith("\xEF\xBB\xBF")) {
            ok = false;
            error = QStringLiteral("not valid UTF-8 JSON text");
        } else {
            // With exceptions off, broken or empty text gives a discarded value instead of a
            // throw.
            data = Json::parse(raw, nullptr, false);
            if (data.is_discarded()) {
                ok = false;
                error = QStringLiteral("invalid JSON");
            }
        }
    }
    if (!ok) {
        qCWarning(lcRecentSubtitles).noquote() << QStringLiteral("读取最近字幕列表失败，将忽略: %1").arg(error);
        return {};
    }
    if (!data.is_object()) return {};
    const auto schema = data.find("schema");
    // Compared as a double, so 1 and 1.0 both pass and 1.5 does not.
    if (schema == data.end() || !schema->is_number() || schema->get<double>() != SCHEMA) return {};
    const auto list = data.find("paths");
    if (list == data.end() || !list->is_array()) return {};
    QStringList paths;
    for (const Json& item : *list) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) continue;
        const QString p = utils::from_utf8(item.get<std::string>());
        bool seen = false;
        for (const QString& q : paths) seen = seen || same_path(p, q);
        if (!seen) paths << p;
    }
    // Cut after duplicates are dropped: 12 entries with one repeat give 11, then 10. Cutting first
    // would leave 9 if the repeat were near the top.
    return paths.mid(0, MAX_RECENT_SUBTITLES);
}

bool record_recent_subtitle(const QString& file_path, const std::optional<QString>& path) {
    if (file_path.isEmpty()) return false;
    const QString normalized = normalize(file_path);
    if (!is_recordable(normalized)) return false;
    const QString store = resolve(path);
    QStringList paths;
    paths << normalized;
    // Skipping the old entry moves a known path to the front instead of listing it twice. With 10
    // others stored, the new path makes 11 and the oldest falls off.
    for (const QString& p : load_recent_subtitles(store))
        if (!same_path(p, normalized)) paths << p;
    write_list(paths.mid(0, MAX_RECENT_SUBTITLES), store);
    return true;
}

void remove_recent_subtitle(const QString& file_path, const std::optional<QString>& path) {
    const QString store = resolve(path);
    const QString normalized = normalize(file_path);
    const QStringList current = load_recent_subtitles(store);
    QStringList kept;
    for (const QString& p : current)
        if (!same_path(p, normalized)) kept << p;
    // An unknown path leaves the file untouched, and a missing file is not created.
    if (kept.size() != current.size()) write_list(kept, store);
}

void clear_recent_subtitles(const std::optional<QString>& path) { write_list({}, resolve(path)); }

}  // namespace tarvo::persistence
