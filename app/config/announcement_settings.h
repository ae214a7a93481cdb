#pragma once
// Every parameter of the announcement service, as one immutable record. A
// different configuration is a new record handed to the service; values that
// change while the program runs are reached through providers at use.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

namespace tarvo::config {

// Announcement entries in their dictionary form (the announcement service
// owns the record type).
using AnnouncementEntries = std::vector<nlohmann::ordered_json>;

struct AnnouncementSettings {
    bool enabled = true;
    QString endpoint_url = default_endpoint_url();
    QString channel = QStringLiteral("stable");
    QString product = QStringLiteral("tarvo");
    bool cache_enabled = true;
    double cache_ttl_seconds = 21600.0;
    QString cache_file_path;  // empty: announcements_cache.json in the cache folder
    QString state_file_path;  // empty: announcements_state.json in the config folder
    double refresh_period_seconds = 21600.0;
    std::vector<double> retry_delays_seconds{60.0, 300.0, 900.0};
    double request_timeout_seconds = 5.0;
    qint64 max_document_bytes = 262144;
    QStringList allowed_link_hosts = default_link_hosts();
    std::function<QString()> current_version_provider = default_version;
    std::function<QString()> edition_provider = default_edition;
    std::function<QString()> language_provider = current_language;
    std::function<QDateTime()> clock = utc_now;
    std::function<AnnouncementEntries()> built_in_entries_provider = no_built_in_entries;

    static QString default_endpoint_url();
    static QStringList default_link_hosts();
    static QString default_version();
    static QString default_edition();
    static QString current_language();
    static QDateTime utc_now();
    static AnnouncementEntries no_built_in_entries();
    // The entries that ship with the application (the cue-capture notice),
    // supplied by the capture module; none until it registers them.
    static AnnouncementEntries shipped_entries();
    static void set_shipped_entries_source(std::function<AnnouncementEntries()> source);
};

// The shipped record: defaults, with the shipped built-in entries.
const AnnouncementSettings& get_announcement_settings();

}  // namespace tarvo::config
