/*
 * Works out where the program keeps its data, scripts, drafts and backups. Paths are strings
 * joined with "/", and building one creates nothing on disk; ensure_directory is the step that
 * makes folders. Internal files hang off get_internal_data_root(), and a script's files sit in a
 * store folder named by its sanitized id. Backup names carry a time stamp, and the last one issued
 * is shared state under a mutex, so that names built from the clock keep rising within the
 * process.
 */
#include "app/persistence/storage_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/persistence/script_file_format.h"
#include "app/utils/iso_time.h"
#include "app/utils/private_dir.h"
#include "app/utils/unicode_text.h"

namespace tarvo::persistence {

namespace {

// Guards g_last_history_stamp, which is empty until the first stamp is issued.
std::mutex g_history_stamp_lock;
QString g_last_history_stamp;

QString home_folder() {
    const QString home = QDir::homePath();
    // An empty home would turn the joined paths into ones under the root, such as "/Documents", so
    // this throws instead.
    if (home.isEmpty()) throw std::runtime_error("cannot determine the home folder");
    return home;
}

// Adds the separator without looking at either part, so a must not end in "/" and b must not start
// with one.
QString join(const QString& a, const QString& b) { return a + QLatin1Char('/') + b; }

// An unset variable and an empty one both give an empty string, and callers treat them alike.
QString env_value(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Each field is padded to a fixed width, so comparing stamps as text compares them in time: 5
// March 2024, 07:09:02 gives "20240305_070902".
QString second_stamp(const utils::LocalTimeParts& p) {
    return QStringLiteral("%1%2%3_%4%5%6")
        .arg(p.year, 4, 10, QLatin1Char('0'))
        .arg(two(p.month), two(p.day), two(p.hour), two(p.minute), two(p.second));
}

// Adds six digits of microseconds, as in "20240305_070902_000123". next_history_stamp relies on
// this last "_" and on the padding.
QString micro_stamp(const utils::LocalTimeParts& p) {
    return second_stamp(p) + QStringLiteral("_%1").arg(p.microsecond, 6, 10, QLatin1Char('0'));
}

// Letters and numerals of any script are kept, so a Chinese title stays readable; path separators
// and colons are not.
bool is_slug_char(char32_t c) {
    return c == U'-' || c == U'_' || c == U' ' || c == U'.' || utils::is_letter(c) || utils::is_numeric(c);
}

// Picks the id, then the fallback, then the current second. In the last case a call one second
// later gives another key, so a caller that must find the same folder again has to pass one of the
// first two.
QString store_key(const std::optional<QString>& doc_id, const std::optional<QString>& fallback_ts) {
    if (doc_id && !doc_id->isEmpty()) return *doc_id;
    if (fallback_ts && !fallback_ts->isEmpty()) return *fallback_ts;
    return second_stamp(utils::local_now_parts());
}

}  // namespace

QString windows_local_appdata_root() {
    for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
        // cleanPath drops a trailing separator, which join() would otherwise double.
        const QString v = env_value(name);
        if (!v.isEmpty()) return QDir::cleanPath(v);
    }
    return join(join(home_folder(), QStringLiteral("AppData")), QStringLiteral("Local"));
}

QString windows_documents_root() {
    const QString profile = env_value("USERPROFILE");
    if (!profile.isEmpty()) return join(QDir::cleanPath(profile), QStringLiteral("Documents"));
    return join(home_folder(), QStringLiteral("Documents"));
}

QString get_internal_data_root() {
#if defined(Q_OS_MACOS)
    return join(join(join(home_folder(), QStringLiteral("Library")),
                     QStringLiteral("Application Support")),
                APP_STORAGE_NAME);
#elif defined(Q_OS_WIN)
    return join(windows_local_appdata_root(), APP_STORAGE_NAME);
#else
    // The generic location carries no application name, so APP_STORAGE_NAME is added below.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) throw std::runtime_error("cannot determine the data folder");
    return join(base, APP_STORAGE_NAME);
#endif
}

// This and the next getters derive from the internal data root, so a change there moves all of
// them, and an exception thrown there passes through.
QString get_script_store_root() { return join(get_internal_data_root(), QStringLiteral("script_store")); }
QString get_catalog_db_path() { return join(get_internal_data_root(), QStringLiteral("catalog.db")); }
QString get_cache_root() { return join(get_internal_data_root(), QStringLiteral("cache")); }
QString get_logs_root() { return join(get_internal_data_root(), QStringLiteral("logs")); }
QString get_temp_root() { return join(get_internal_data_root(), QStringLiteral("tmp")); }
QString get_config_root() { return join(get_internal_data_root(), QStringLiteral("config")); }
QString get_subtitle_screen_config_path() {
    return join(get_config_root(), QStringLiteral("subtitle_screen_config.json"));
}

QString get_default_user_scripts_root() {
#if defined(Q_OS_WIN)
    const QString docs = windows_documents_root();
#else
    const QString docs = join(home_folder(), QStringLiteral("Documents"));
#endif
    return join(join(join(docs, COMPANY_STORAGE_NAME), APP_STORAGE_NAME), QStringLiteral("Scripts"));
}

std::vector<QString> get_legacy_user_scripts_roots() {
    return {join(join(home_folder(), APP_STORAGE_NAME), QStringLiteral("Scripts"))};
}

QString ensure_directory(const QString& path) {
    // New folders are the user's alone.
    const auto made = utils::create_private_dirs(std::filesystem::path(QFile::encodeName(path).toStdString()));
    if (!made) {
        throw std::filesystem::filesystem_error(made.error, std::filesystem::path(path.toStdString()),
                                                std::make_error_code(std::errc::io_error));
    }
    return path;
}

// Turns free text into one path component that is never empty. For example "../a" becomes ".._a"
// and then "_a", while ".." is trimmed to nothing and gives "unknown".
QString sanitize_slug(const std::optional<QString>& value) {
    const QString raw = utils::strip(value.value_or(QString()));
    if (raw.isEmpty()) return QStringLiteral("unknown");
    QString out;
    // Works on whole code points, so a character outside the basic plane is kept or replaced as
    // one, not as two surrogate halves.
    for (char32_t c : utils::to_code_points(raw)) {
        if (is_slug_char(c))
            out += QString::fromUcs4(&c, 1);
        else
            out += QLatin1Char('_');
    }
    // Trimming follows the replacement and takes only spaces and dots from both ends. The bounds
    // meet when nothing else is left, so mid() then returns an empty string.
    qsizetype b = 0, e = out.size();
    auto strip = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('.'); };
    while (b < e && strip(out[b])) ++b;
    while (e > b && strip(out[e - 1])) --e;
    out = out.mid(b, e - b);
    return out.isEmpty() ? QStringLiteral("unknown") : out;
}

// A missing or empty id gives the folder "unknown"; the draft and history paths avoid that by
// going through store_key first.
QString get_script_store_dir(const std::optional<QString>& doc_id) {
    return join(get_script_store_root(), sanitize_slug(doc_id));
}

QString get_script_manifest_path(const std::optional<QString>& doc_id) {
    return join(get_script_store_dir(doc_id), QStringLiteral("manifest.json"));
}

QString get_script_draft_path(const std::optional<QString>& doc_id,
                              const std::optional<QString>& fallback_ts) {
    return join(get_script_store_dir(store_key(doc_id, fallback_ts)),
                QStringLiteral("draft") + AUTOSAVE_COMPOSITE_SUFFIX);
}

std::optional<QString> get_legacy_script_draft_path(const std::optional<QString>& doc_id) {
    // Without an id the store folder would be the shared "unknown", so no legacy path is offered.
    if (!doc_id || doc_id->isEmpty()) return std::nullopt;
    return join(get_script_store_dir(doc_id), QStringLiteral("draft.json"));
}

QString get_script_history_dir(const std::optional<QString>& doc_id,
                               const std::optional<QString>& fallback_ts) {
    return join(get_script_store_dir(store_key(doc_id, fallback_ts)), QStringLiteral("history"));
}

namespace detail {

// Returns the clock stamp when it is later than the last one issued, otherwise the last one plus a
// microsecond. With "20240305_070902_000123" as the last stamp and the same or an earlier clock,
// the result ends in "_000124". This covers two backups in one microsecond and a clock set back.
QString next_history_stamp(const QString& clock_stamp) {
    QString stamp = clock_stamp;
    // Held from the comparison to the update, so two threads cannot both step on from the same
    // last stamp.
    std::lock_guard<std::mutex> guard(g_history_stamp_lock);
    if (stamp <= g_last_history_stamp) {
        const qsizetype cut = g_last_history_stamp.lastIndexOf(QLatin1Char('_'));
        if (cut >= 0) {
            const QString tail = g_last_history_stamp.mid(cut + 1);
            bool ok = !tail.isEmpty();
            // Digits are checked one by one because toULongLong alone would also accept a sign or
            // surrounding spaces.
            for (QChar c : tail) ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            const qulonglong n = ok ? tail.toULongLong(&ok) : 0;
            if (ok)
                stamp = g_last_history_stamp.left(cut) +
                        QStringLiteral("_%1").arg(n + 1, 6, 10, QLatin1Char('0'));
        }
    }
    g_last_history_stamp = stamp;
    return stamp;
}

// Forgets the last stamp, so the next one is the clock stamp as given.
void reset_history_stamp_for_tests() {
    std::lock_guard<std::mutex> guard(g_history_stamp_lock);
    g_last_history_stamp.clear();
}

}  // namespace detail

QString build_script_history_path(const std::optional<QString>& doc_id,
                                  const std::optional<QString>& source_path,
                                  const std::optional<QDateTime>& timestamp) {
    QString stamp;
    if (timestamp) {
        // A given timestamp is used as it is and leaves the shared stamp alone, so the same time,
        // id and source give the same path twice.
        stamp = micro_stamp(utils::local_parts_of(*timestamp));
    } else {
        const QString clock = micro_stamp(utils::local_now_parts());  // read before the lock
        stamp = detail::next_history_stamp(clock);
    }
    QString stem = QStringLiteral("script");
    if (source_path && !source_path->isEmpty()) {
        // Final component without its last suffix; "/" has none and slugs to "unknown".
        QString name = *source_path;
        while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
        // Keeps what follows the last "/": "/x/talk.v2.qivs/" has lost its trailing slash by now
        // and gives "talk.v2.qivs".
        name = name == QLatin1String("/") ? QString() : name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // Only the last suffix goes, so "talk.v2.qivs" becomes "talk.v2". A dot in first place
        // starts a hidden name, not a suffix, so ".notes" stays whole.
        stem = dot > 0 ? name.left(dot) : name;
    }
    return join(get_script_history_dir(doc_id),
                sanitize_slug(stem) + QStringLiteral("_backup_") + stamp + SCRIPT_FILE_EXTENSION);
}

QString build_default_script_save_path(const QString& filename) {
    // The name is sanitized before the suffix is handled, so trailing dots and spaces are gone by
    // then and an empty name becomes "unknown".
    return join(get_default_user_scripts_root(), ensure_script_suffix(sanitize_slug(filename)));
}

}  // namespace tarvo::persistence
