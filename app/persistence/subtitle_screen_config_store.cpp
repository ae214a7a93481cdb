/*
 * Loads and saves the per-window screen settings as one JSON document. The free functions do the
 * disk work and word the warnings; the class on top turns the parsed document into records and
 * keeps the warning and rewrite flag of its latest load. load() reads the file, checks root,
 * version and window_settings in that order, then takes the windows one by one; a failed check
 * ends in defaults plus an Outcome. save() validates its records before write() changes the disk.
 * load() does not write defaults back, it only reports through needs_rewrite() that a rewrite is
 * wanted.
 */
#include "app/persistence/subtitle_screen_config_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/persistence/storage_paths.h"
#include "app/persistence/owner_only_write.h"

Q_LOGGING_CATEGORY(lcSubtitleScreenConfigStore, "app.persistence.subtitle_screen_config_store")

namespace tarvo::persistence::screen_config_file {

using utils::Json;

namespace {

QString local_stamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")); }

// Python-like plain text of a stored version value.
QString plain_text(const Json* v) {
    // A missing key, passed as a null pointer, and a stored JSON null read the same.
    if (!v || v->is_null()) return QStringLiteral("None");
    if (v->is_string()) return utils::from_utf8(v->get<std::string>());
    if (v->is_boolean()) return v->get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    // Numbers, arrays and objects come out as JSON on a single line, so the number 2 gives "2".
    return QString::fromStdString(v->dump(-1, ' ', false));
}

// Strings get quotes so that a warning tells the text '1' from the number 1, which would otherwise
// print alike.
QString display_text(const Json* v) {
    if (v && v->is_string()) return QLatin1Char('\'') + utils::from_utf8(v->get<std::string>()) + QLatin1Char('\'');
    return plain_text(v);
}

// Makes a stored version fit for a file name: each run of other characters becomes one "_", then
// dots and underscores at both ends go. The string "2/beta." gives "2_beta", a missing version
// gives "None", and ".." leaves nothing and gives "unknown".
QString version_tag(const Json* v) {
    static const QRegularExpression not_allowed(QStringLiteral("[^A-Za-z0-9._-]+"));
    QString tag = plain_text(v).replace(not_allowed, QStringLiteral("_"));
    qsizetype b = 0, e = tag.size();
    auto strip = [](QChar c) { return c == QLatin1Char('.') || c == QLatin1Char('_'); };
    while (b < e && strip(tag[b])) ++b;
    while (e > b && strip(tag[e - 1])) --e;
    tag = tag.mid(b, e - b);
    return tag.isEmpty() ? QStringLiteral("unknown") : tag;
}

// Renames `path` to the sibling `name`; the file name on success.
std::optional<QString> move_aside(const QString& path, const QString& name, const char* failure_log) {
    const QString target = QFileInfo(path).dir().filePath(name);
    // When the rename fails the file stays where it was. The empty result tells the callers to
    // leave the move out of their warning; they still go on with defaults.
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) == 0) return name;
    // Read before the log line is built: building it may change errno.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    qCWarning(lcSubtitleScreenConfigStore).noquote() << failure_log << ":" << reason;
    return std::nullopt;
}

}  // namespace

QString default_path() { return get_subtitle_screen_config_path(); }

// The kind starts as Missing, turns Damaged once the path is known to exist and becomes Parsed
// only at the very end, so each early return already carries the right kind. A file that cannot be
// opened therefore counts as Damaged too. `value` holds the document only for Parsed.
ReadResult read(const QString& path) {
    ReadResult r;
    if (!QFileInfo::exists(path)) return r;
    r.kind = ReadResult::Kind::Damaged;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = f.errorString();
        return r;
    }
    const QByteArray bytes = f.readAll();
    const std::string raw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!utils::is_valid_utf8(raw)) {
        r.error = QStringLiteral("'utf-8' codec can't decode the file");
        return r;
    }
    try {
        // An empty file is not a JSON document either: the parser throws and the kind stays
        // Damaged.
        r.value = Json::parse(raw);
    } catch (const std::exception& e) {
        r.error = QString::fromUtf8(e.what());
        return r;
    }
    r.kind = ReadResult::Kind::Parsed;
    return r;
}

// The parser's or system's error text goes to the log alone; the warning for the user stays
// general and names the new file only when the move worked.
Outcome isolate_corrupt(const QString& path, const QString& error) {
    const auto moved = move_aside(path, QStringLiteral("subtitle_screen_config.corrupt-") + local_stamp() + ".json",
                                  "Could not isolate corrupt subtitle screen config");
    Outcome o;
    o.last_warning = QStringLiteral("字幕屏幕配置损坏，已恢复默认值") +
                     (moved ? QStringLiteral("，损坏文件已移至 ") + *moved : QString());
    // arg() with two arguments fills both places in one pass, so a "%2" inside the warning text is
    // not taken for a place marker.
    qCWarning(lcSubtitleScreenConfigStore).noquote() << QStringLiteral("%1: %2").arg(*o.last_warning, error);
    return o;
}

// The version appears twice in different forms: the string "2.0" becomes unsupported-v2.0 in the
// file name and '2.0' with quotes in the warning.
Outcome isolate_unsupported(const QString& path, const Json* version) {
    const auto moved =
        move_aside(path,
                   QStringLiteral("subtitle_screen_config.unsupported-v") + version_tag(version) + "-" + local_stamp() +
                       ".json",
                   "Could not isolate unsupported subtitle screen config");
    Outcome o;
    o.last_warning = QStringLiteral("不支持的字幕屏幕配置版本: ") + display_text(version) +
                     QStringLiteral("，已恢复默认值") + (moved ? QStringLiteral("，原配置已移至 ") + *moved : QString());
    qCWarning(lcSubtitleScreenConfigStore).noquote() << *o.last_warning;
    return o;
}

// The file stays in place here, since its root and version were accepted; the outcome asks for a
// rewrite instead.
Outcome invalid_window_settings() {
    Outcome o;
    o.last_warning = QStringLiteral("字幕屏幕配置中的 window_settings 无效，已使用默认值");
    o.needs_rewrite = true;
    qCWarning(lcSubtitleScreenConfigStore).noquote() << *o.last_warning;
    return o;
}

// Unlike the other outcomes this one logs nothing, because load() has already logged each bad
// window with its own error. Ids 1 and 3 are listed as "1、3".
Outcome invalid_windows(const std::vector<int>& window_ids) {
    QStringList ids;
    for (int id : window_ids) ids << QString::number(id);
    Outcome o;
    o.last_warning = QStringLiteral("字幕窗口 ") + ids.join(QStringLiteral("、")) + QStringLiteral(" 的屏幕配置无效，已恢复默认值");
    o.needs_rewrite = true;
    return o;
}

void log_invalid_window(int window_id, const char* error) {
    qCWarning(lcSubtitleScreenConfigStore).noquote()
        << QStringLiteral("Invalid subtitle screen config for window %1").arg(window_id) << "-" << error;
}

QString mismatch_message(int key, int window_id) {
    return QStringLiteral("窗口配置键 %1 与配置 window_id %2 不一致").arg(key).arg(window_id);
}

void write(const QString& path, const Json& window_settings) {
    Json doc = Json::object();
    doc["schema_version"] = SCHEMA_VERSION;
    doc["window_settings"] = window_settings;
    // Time and offset come from one clock reading, so they agree even around a daylight-saving
    // change.
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // The offset is in seconds. Its sign is written separately and the digits come from the
    // absolute value, or both parts would carry a minus: -12600 gives 210 minutes and so "-03:30",
    // 19800 gives 330 and so "+05:30".
    const int abs_min = std::abs(offset) / 60;
    doc["updated_at"] = utils::to_utf8(now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                                       (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
                                       QStringLiteral("%1:%2").arg(abs_min / 60, 2, 10, QLatin1Char('0'))
                                           .arg(abs_min % 60, 2, 10, QLatin1Char('0')));
    // Has to come before the replacement, as the folder may not exist at the first save.
    ensure_directory(QFileInfo(path).path());
    replace_owner_only_file(path, doc.dump(2, ' ', false) + "\n");
}

}  // namespace tarvo::persistence::screen_config_file

namespace tarvo::persistence {

using core::SubtitleScreenConfigError;
using utils::Json;
using core::SubtitleWindowScreenConfig;

SubtitleScreenConfigStore::SubtitleScreenConfigStore(std::optional<QString> path)
    : _path(path ? *path : screen_config_file::default_path()) {}

SubtitleScreenConfigStore::Configs SubtitleScreenConfigStore::defaults() const {
    Configs configs;
    for (int id : core::SUBTITLE_WINDOW_IDS) configs.emplace(id, SubtitleWindowScreenConfig::default_for(id));
    return configs;
}

// The shared ending of the failed checks in load(): takes over both parts of the outcome and
// answers with defaults for the whole set of windows.
SubtitleScreenConfigStore::Configs SubtitleScreenConfigStore::apply(const screen_config_file::Outcome& outcome) {
    _last_warning = outcome.last_warning;
    _needs_rewrite = outcome.needs_rewrite;
    return defaults();
}

SubtitleScreenConfigStore::Configs SubtitleScreenConfigStore::load() {
    using namespace screen_config_file;
    // Cleared first, so that a good load does not keep the report of an earlier bad one.
    _last_warning.reset();
    _needs_rewrite = false;
    const ReadResult read_result = read(_path);
    // A missing file is a normal state: defaults, no warning and no rewrite request.
    if (read_result.kind == ReadResult::Kind::Missing) return defaults();
    if (read_result.kind == ReadResult::Kind::Damaged) return apply(isolate_corrupt(_path, read_result.error));
    const Json& doc = read_result.value;
    // A root such as [] is valid JSON but has no keys. Without this check it would be reported as
    // an unsupported version.
    if (!doc.is_object()) return apply(isolate_corrupt(_path, QStringLiteral("配置根节点必须是对象")));
    const auto version = doc.find("schema_version");
    // 1 and 1.0 pass; a boolean is not a version number.
    const bool supported = version != doc.end() && version->is_number() && version->get<double>() == SCHEMA_VERSION;
    if (!supported) return apply(isolate_unsupported(_path, version == doc.end() ? nullptr : &*version));
    const auto settings_it = doc.find("window_settings");
    // An absent window_settings key counts as an empty object and gives defaults without a
    // warning. A key that holds null or another non-object is reported below.
    const Json settings = settings_it == doc.end() ? Json::object() : *settings_it;
    if (!settings.is_object()) return apply(invalid_window_settings());
    Configs configs;
    std::vector<int> invalid;
    for (int id : core::SUBTITLE_WINDOW_IDS) {
        // JSON object keys are strings, so id 2 is looked up as "2".
        const auto entry = settings.find(std::to_string(id));
        if (entry == settings.end() || entry->is_null()) {
            configs.emplace(id, SubtitleWindowScreenConfig::default_for(id));
            continue;
        }
        try {
            // Catching the configuration error per window lets one bad record cost only its own
            // settings. An exception of an unrelated type would leave load().
            configs.emplace(id, SubtitleWindowScreenConfig::from_dict(id, *entry));
        } catch (const SubtitleScreenConfigError& e) {
            log_invalid_window(id, e.what());
            configs.emplace(id, SubtitleWindowScreenConfig::default_for(id));
            invalid.push_back(id);
        }
    }
    if (!invalid.empty()) {
        const Outcome o = invalid_windows(invalid);
        _last_warning = o.last_warning;
        _needs_rewrite = o.needs_rewrite;
    }
    return configs;
}

// Works in two passes, first validating and then building the JSON, so a rejected record throws
// while the file is still untouched. Entries under ids outside SUBTITLE_WINDOW_IDS are ignored.
// The warning and rewrite flag are not changed and go on describing the latest load().
void SubtitleScreenConfigStore::save(const Configs& configs) {
    std::vector<SubtitleWindowScreenConfig> checked;
    for (int id : core::SUBTITLE_WINDOW_IDS) {
        const auto it = configs.find(id);
        const SubtitleWindowScreenConfig record =
            it == configs.end() ? SubtitleWindowScreenConfig::default_for(id) : it->second;
        // The map key decides where a record is stored. A record with window_id 2 under key 1
        // would land in the entry of window 1, so it is refused.
        if (record.window_id != id)
            throw SubtitleScreenConfigError(screen_config_file::mismatch_message(id, record.window_id));
        checked.push_back(record.validated());
    }
    Json settings = Json::object();
    std::size_t i = 0;
    // `checked` was filled in the order of this same id list, so the running index pairs each id
    // with its own record.
    for (int id : core::SUBTITLE_WINDOW_IDS) settings[std::to_string(id)] = checked[i++].to_dict();
    screen_config_file::write(_path, settings);
}

}  // namespace tarvo::persistence
