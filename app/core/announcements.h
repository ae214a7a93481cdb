#pragma once
// The announcement service: the records of one announcement document, its
// validation, the targeting and localisation of its items for this build,
// the fetch with its cache file, the persistent read state and the
// controller that publishes snapshots to the interface. The server document
// is untrusted input; everything here is checked before it is used.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/config/announcement_settings.h"

class QTimer;

namespace tarvo::core {

class RefreshScheduler;

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr int MAX_ITEMS = 50;
inline constexpr int MAX_READ_IDS = 500;
inline constexpr int TITLE_MAX_CHARS = 120;
inline constexpr int BODY_MAX_CHARS = 2000;
inline constexpr int LINK_LABEL_MAX_CHARS = 40;
inline constexpr const char* FALLBACK_LANGUAGE = "zh";
inline constexpr const char* LEVEL_INFO = "info";
inline constexpr const char* LEVEL_IMPORTANT = "important";
inline constexpr int MAX_BOUNDARY_WAIT_SECONDS = 86400;

// A UTC instant with microsecond resolution.
struct Instant {
    std::int64_t micros = 0;  // since 1970-01-01T00:00:00Z
    auto operator<=>(const Instant&) const = default;
    static Instant from_datetime(const QDateTime& time);  // zone-less values count as UTC
    QDateTime to_datetime() const;                        // UTC, milliseconds
    double epoch_seconds() const { return static_cast<double>(micros) / 1e6; }
};

// Language code -> text, in document order; compared as maps.
struct LanguageMap {
    std::vector<std::pair<QString, QString>> pairs;
    const QString* find(const QString& key) const;
    bool operator==(const LanguageMap& other) const;
};

using IdSet = std::set<QString>;

// A validated item exactly as published: all languages, all targeting.
struct AnnouncementEntry {
    QString id;
    QString level;
    Instant published_at;
    LanguageMap title;
    LanguageMap body;
    std::optional<Instant> start_at;
    std::optional<Instant> end_at;
    std::optional<QString> min_version;
    std::optional<QString> max_version;
    std::optional<IdSet> platforms;
    std::optional<IdSet> editions;
    std::optional<QString> link_url;
    std::optional<LanguageMap> link_label;
    bool operator==(const AnnouncementEntry&) const = default;
};

// One visible announcement in the interface language.
struct Announcement {
    QString id;
    QString level;
    QString title;
    QString body;
    Instant published_at;
    std::optional<QString> link_url;
    std::optional<QString> link_label;
    bool operator==(const Announcement&) const = default;
};

// What the console shows at one moment.
class AnnouncementSnapshot {
public:
    std::vector<Announcement> items;
    IdSet unread_ids;
    std::optional<QString> source;
    std::optional<QString> network_error;
    std::optional<double> data_time;

    int unread_count() const { return static_cast<int>(unread_ids.size()); }
    bool has_unread_important() const;
    bool operator==(const AnnouncementSnapshot&) const = default;
};

// Nothing loaded yet.
const AnnouncementSnapshot& empty_snapshot();

struct CachedDocument {
    nlohmann::ordered_json document;
    double cached_at = 0;
};

struct FetchOutcome {
    std::optional<std::vector<AnnouncementEntry>> entries;
    std::optional<QString> source;
    std::optional<QString> network_error;
    std::optional<double> data_time;
    bool operator==(const FetchOutcome&) const = default;
};

// A request was attempted and failed.
class FetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one failure of document and item validation.
class AnnouncementValidationError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---- parsing and validation ----

Instant parse_timestamp(const nlohmann::ordered_json& value);
bool is_allowed_link_url(const nlohmann::ordered_json& url, const QStringList& allowed_hosts);
AnnouncementEntry parse_entry(const nlohmann::ordered_json& item, const QStringList& allowed_link_hosts);
// Structure only; the items are not examined.
void validate_document(const nlohmann::ordered_json& document);
// Valid items of an accepted document; bad and duplicate items are logged
// and skipped. Never throws on a document validate_document accepted.
std::vector<AnnouncementEntry> parse_entries(const nlohmann::ordered_json& document,
                                             const QStringList& allowed_link_hosts);
// Python-style quoted form of a JSON value for messages.
QString quoted_value(const nlohmann::ordered_json& value);

// ---- targeting, localisation and snapshots ----

std::optional<QString> normalize_platform(const std::optional<QString>& name = std::nullopt);
std::optional<QString> select_localized(const std::optional<LanguageMap>& mapping, const std::optional<QString>& language);
bool _version_in_range(const AnnouncementEntry& entry, const std::optional<QString>& current_version);
bool is_visible(const AnnouncementEntry& entry, const Instant& now, const std::optional<QString>& current_version,
                const std::optional<QString>& platform, const std::optional<QString>& edition);
Announcement localize(const AnnouncementEntry& entry, const QString& language);
std::optional<QString> _current_version(const config::AnnouncementSettings& settings);

struct SnapshotInputs {
    IdSet read_ids;
    std::optional<QString> source;
    std::optional<QString> network_error;
    std::optional<double> data_time;
    std::optional<Instant> now;
    std::optional<std::optional<QString>> platform;  // unset: the running system's
};
AnnouncementSnapshot build_snapshot(const std::vector<AnnouncementEntry>& entries,
                                    const config::AnnouncementSettings& settings, const SnapshotInputs& inputs = {});
std::optional<Instant> next_time_boundary(const std::vector<AnnouncementEntry>& entries, const Instant& now);

// Built-in entries in their dictionary form (the settings' provider) turned
// into records; an item that does not validate is skipped with a warning.
std::vector<AnnouncementEntry> entries_from_dicts(const config::AnnouncementEntries& dicts);

// ---- fetch and cache ----

QString _cache_path(const config::AnnouncementSettings& settings);
QString _state_path(const config::AnnouncementSettings& settings);
QString build_request_url(const config::AnnouncementSettings& settings,
                          const std::optional<QString>& platform_name = std::nullopt);
std::optional<CachedDocument> _load_cached_document(const config::AnnouncementSettings& settings,
                                                     const QString& request_url, bool allow_stale = false);
double _write_cached_document(const config::AnnouncementSettings& settings, const QString& request_url,
                              const nlohmann::ordered_json& document);
// Decodes a response body by its Content-Type charset and parses it as
// JSON. Throws AnnouncementContentError for a known charset that does not
// decode and for bad JSON, std::runtime_error for an unknown charset.
nlohmann::ordered_json decode_announcement_body(const std::string& body, const std::string& content_type);
class AnnouncementContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
FetchOutcome load_cached_announcements(const config::AnnouncementSettings* settings = nullptr);
FetchOutcome fetch_announcements(const config::AnnouncementSettings* settings = nullptr, bool force_refresh = false);

// ---- read state ----

class ReadStateStore {
public:
    explicit ReadStateStore(QString path, int limit = MAX_READ_IDS);
    IdSet read_ids() const;
    // Records the ids as read (most recent last); true when the stored list
    // changed. Non-text and empty values are skipped.
    bool mark_read(const std::vector<nlohmann::ordered_json>& ids);
    bool mark_read(const QStringList& ids);
    const QStringList& ordered_ids() const { return _ids; }

private:
    QStringList _load();
    void _save();
    QString _path;
    int _limit;
    QStringList _ids;
};

// ---- controller ----

// Keeps the console's snapshot current: the cache at start, then refreshes
// on the shared schedule, each fetch on a short-lived worker thread whose
// result comes back queued. Lives on the GUI thread.
class AnnouncementController : public QObject {
    Q_OBJECT
public:
    explicit AnnouncementController(const config::AnnouncementSettings* settings = nullptr, QObject* parent = nullptr);
    ~AnnouncementController() override;

    bool is_running() const { return _is_running; }
    void start(int initial_delay_ms = 0);
    bool refresh_now();
    AnnouncementSnapshot snapshot() const { return _snapshot; }
    void mark_read(const QStringList& ids);
    void stop();

    // Test access.
    RefreshScheduler* scheduler() const { return _scheduler; }
    QTimer* boundary_timer() const { return _boundary_timer; }
    bool _scheduled_run();

signals:
    void snapshot_changed(const tarvo::core::AnnouncementSnapshot& snapshot);
    void _worker_finished(const tarvo::core::FetchOutcome& outcome, bool scheduled);

private:
    void _launch(bool force_refresh, bool scheduled);
    void _start_worker(bool force_refresh, bool scheduled);
    void _on_worker_finished(const FetchOutcome& outcome, bool scheduled);
    void _on_time_boundary();
    void _publish(bool emit_changed = true);
    std::vector<AnnouncementEntry> _built_in_entries();
    void _arm_boundary_timer(const Instant& now);

    struct Guard;
    config::AnnouncementSettings _settings;
    ReadStateStore _store;
    std::vector<AnnouncementEntry> _entries;
    std::optional<QString> _source;
    std::optional<QString> _network_error;
    std::optional<double> _data_time;
    AnnouncementSnapshot _snapshot;
    bool _started = false;
    bool _is_running = false;
    RefreshScheduler* _scheduler = nullptr;
    QTimer* _boundary_timer = nullptr;
    std::shared_ptr<Guard> _guard;
};

}  // namespace tarvo::core

Q_DECLARE_METATYPE(tarvo::core::AnnouncementSnapshot)
Q_DECLARE_METATYPE(tarvo::core::FetchOutcome)
