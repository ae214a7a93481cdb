// Records, targeting, localisation and snapshot building.
#include <QTimeZone>
#include <algorithm>
#include <tuple>

#include "app/core/announcements.h"
#include "app/core/announcements_private.h"
#include "app/core/update_checker.h"

namespace tarvo::core {

// Turns announcement entries into what one user sees: entries are filtered by time window,
// version, platform and edition, put into one language, sorted, and marked unread against a set of
// read ids. build_snapshot drives that path and reads the settings' text providers through
// safe_call, so a failing provider only leaves a value unknown. is_visible hides an entry whose
// restriction cannot be checked against an unknown value. next_time_boundary uses the same start
// and end times to tell when that filter can next change.
Instant Instant::from_datetime(const QDateTime& time) {
    return Instant{time.toMSecsSinceEpoch() * 1000};
}

QDateTime Instant::to_datetime() const {
    std::int64_t ms = micros / 1000;
    // Integer division rounds toward zero, so times before 1970 need one step down to stay a
    // floor: -1500 micros divides to -1 with remainder -500 and becomes -2 ms.
    if (micros % 1000 < 0) --ms;
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

// The match is exact and case sensitive. The pointer leads into pairs, so it holds only until
// pairs is changed.
const QString* LanguageMap::find(const QString& key) const {
    for (const auto& [k, v] : pairs)
        if (k == key) return &v;
    return nullptr;
}

// Order of the pairs does not matter. With equal sizes and unique keys one walk is enough, as no
// extra key can hide in the other map.
bool LanguageMap::operator==(const LanguageMap& other) const {
    if (pairs.size() != other.pairs.size()) return false;
    for (const auto& [k, v] : pairs) {
        const QString* theirs = other.find(k);
        if (!theirs || *theirs != v) return false;
    }
    return true;
}

bool AnnouncementSnapshot::has_unread_important() const {
    for (const Announcement& item : items)
        if (item.level == QLatin1String(LEVEL_IMPORTANT) && unread_ids.count(item.id)) return true;
    return false;
}

const AnnouncementSnapshot& empty_snapshot() {
    static const AnnouncementSnapshot empty;
    return empty;
}

namespace {

QString running_platform() {
#if defined(__APPLE__)
    return QStringLiteral("darwin");
#elif defined(_WIN32)
    return QStringLiteral("win32");
#else
    return QStringLiteral("linux");
#endif
}

// Yields nothing for an unset provider, a null string or any exception; a blank but non-null
// string comes back empty, which build_snapshot tests for separately.
std::optional<QString> safe_call(const std::function<QString()>& provider, const char* what) {
    try {
        if (!provider) throw std::bad_function_call();
        const QString value = provider();
        if (value.isNull()) return std::nullopt;
        return value.trimmed();
    } catch (const std::exception& error) {
        qCWarning(lcAnnouncements).noquote() << QStringLiteral("Announcements: unable to read %1: %2")
                                                    .arg(QString::fromLatin1(what), update_checker::describe_error(error));
    } catch (...) {
        qCWarning(lcAnnouncements).noquote()
            << QStringLiteral("Announcements: unable to read %1: unknown error").arg(QString::fromLatin1(what));
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> _safe_call(const std::function<QString()>& provider, const char* what) {
    return safe_call(provider, what);
}

// "windows" gives "win32", "darwin" stays, and "linux" gives nothing, which hides entries limited
// to certain platforms.
std::optional<QString> normalize_platform(const std::optional<QString>& name) {
    const QString value = name ? *name : running_platform();
    if (value.startsWith(QLatin1String("win"))) return QStringLiteral("win32");
    if (value == QLatin1String("darwin")) return value;
    return std::nullopt;
}

// Tries ever looser matches and returns the first hit: for "zh_TW" the key "zh-TW", then any key
// equal apart from case, then "zh", then FALLBACK_LANGUAGE. A blank language goes straight to the
// fallback.
std::optional<QString> select_localized(const std::optional<LanguageMap>& mapping, const std::optional<QString>& language) {
    if (!mapping || mapping->pairs.empty()) return std::nullopt;
    QString code = language ? language->trimmed() : QString();
    code.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (!code.isEmpty()) {
        if (const QString* exact = mapping->find(code)) return *exact;
        const QString lower = code.toLower();
        for (const auto& [key, text] : mapping->pairs)
            if (key.toLower() == lower) return text;
        const QString base = lower.section(QLatin1Char('-'), 0, 0);
        if (const QString* by_base = mapping->find(base)) return *by_base;
    }
    if (const QString* fallback = mapping->find(QString::fromLatin1(FALLBACK_LANGUAGE))) return *fallback;
    return std::nullopt;
}

// Both bounds are inclusive, as a comparison of 0 passes. A missing or unparsable version hides an
// entry that has a bound but never one without.
bool _version_in_range(const AnnouncementEntry& entry, const std::optional<QString>& current_version) {
    if (!entry.min_version && !entry.max_version) return true;
    if (!current_version) return false;
    try {
        if (entry.min_version && update_checker::compare_versions(*current_version, *entry.min_version) < 0) return false;
        if (entry.max_version && update_checker::compare_versions(*current_version, *entry.max_version) > 0) return false;
    } catch (const update_checker::InvalidVersion&) {
        return false;
    }
    return true;
}

// The time window is half open: with start 100 and end 200 the entry shows at 100 and at 199 but
// not at 200. An absent platform or edition list means no limit, while an empty list matches
// nobody.
bool is_visible(const AnnouncementEntry& entry, const Instant& now, const std::optional<QString>& current_version,
                const std::optional<QString>& platform, const std::optional<QString>& edition) {
    if (entry.start_at && now < *entry.start_at) return false;
    if (entry.end_at && now >= *entry.end_at) return false;
    if (!_version_in_range(entry, current_version)) return false;
    if (entry.platforms && (!platform || !entry.platforms->count(*platform))) return false;
    if (entry.editions && (!edition || !entry.editions->count(*edition))) return false;
    return true;
}

Announcement localize(const AnnouncementEntry& entry, const QString& language) {
    Announcement a;
    a.id = entry.id;
    a.level = entry.level;
    a.published_at = entry.published_at;
    a.link_url = entry.link_url;
    // A missing title or body becomes an empty string, but a missing link label stays unset.
    a.title = select_localized(entry.title, language).value_or(QString());
    a.body = select_localized(entry.body, language).value_or(QString());
    a.link_label = select_localized(entry.link_label, language);
    return a;
}

std::optional<QString> _current_version(const config::AnnouncementSettings& settings) {
    const std::optional<QString> version = safe_call(settings.current_version_provider, "current version");
    if (!version) return std::nullopt;
    try {
        // Parsed only as a check; the text itself is returned.
        update_checker::parse_version(*version);
    } catch (const update_checker::InvalidVersion&) {
        qCWarning(lcAnnouncements).noquote()
            << QStringLiteral("Announcements: current version %1 is not numeric").arg(update_checker::quoted(*version));
        return std::nullopt;
    }
    return version;
}

AnnouncementSnapshot build_snapshot(const std::vector<AnnouncementEntry>& entries,
                                    const config::AnnouncementSettings& settings, const SnapshotInputs& inputs) {
    const Instant now = inputs.now ? *inputs.now : Instant::from_datetime(settings.clock());
    const std::optional<QString> version = _current_version(settings);
    const std::optional<QString> edition = safe_call(settings.edition_provider, "edition");
    std::optional<QString> language = safe_call(settings.language_provider, "interface language");
    if (!language || language->isEmpty()) language = QString::fromLatin1(FALLBACK_LANGUAGE);
    const std::optional<QString> platform = inputs.platform ? *inputs.platform : normalize_platform();

    AnnouncementSnapshot snapshot;
    for (const AnnouncementEntry& entry : entries)
        if (is_visible(entry, now, version, platform, edition)) snapshot.items.push_back(localize(entry, *language));
    std::stable_sort(snapshot.items.begin(), snapshot.items.end(), [](const Announcement& a, const Announcement& b) {
        const auto key = [](const Announcement& x) {
            // Lower keys come first: important before the rest, then newest first through the
            // negated time, then by id for a fixed order. Ordinary items from 9 and 5 get (1, -9)
            // and (1, -5), so 9 leads.
            return std::make_tuple(x.level == QLatin1String(LEVEL_IMPORTANT) ? 0 : 1, -x.published_at.micros, x.id);
        };
        return key(a) < key(b);
    });
    for (const Announcement& item : snapshot.items)
        if (!inputs.read_ids.count(item.id)) snapshot.unread_ids.insert(item.id);
    snapshot.source = inputs.source;
    snapshot.network_error = inputs.network_error;
    snapshot.data_time = inputs.data_time;
    return snapshot;
}

std::optional<Instant> next_time_boundary(const std::vector<AnnouncementEntry>& entries, const Instant& now) {
    std::optional<Instant> best;
    // A time equal to now has already taken effect in is_visible, so only later ones count. With
    // now 100 and times 100, 150 and 200 the result is 150.
    for (const AnnouncementEntry& entry : entries)
        for (const std::optional<Instant>& t : {entry.start_at, entry.end_at})
            if (t && *t > now && (!best || *t < *best)) best = t;
    return best;
}

std::vector<AnnouncementEntry> entries_from_dicts(const config::AnnouncementEntries& dicts) {
    std::vector<AnnouncementEntry> entries;
    const QStringList hosts = config::AnnouncementSettings::default_link_hosts();
    for (const nlohmann::ordered_json& dict : dicts) {
        // Caught per entry, so one invalid dict is logged and skipped while the others are kept in
        // their order.
        try {
            entries.push_back(parse_entry(dict, hosts));
        } catch (const AnnouncementValidationError& error) {
            qCWarning(lcAnnouncements).noquote()
                << QStringLiteral("Skipping invalid built-in announcement: %1").arg(QString::fromUtf8(error.what()));
        }
    }
    return entries;
}

}  // namespace tarvo::core
