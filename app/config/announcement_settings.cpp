/*
 * Supplies the defaults and providers of the announcement settings, and the one shared record.
 * That record holds a pointer to shipped_entries, which looks up the registered source at every
 * call, so a source may be registered before or after the record is first built.
 */
#include "app/config/announcement_settings.h"

#include "app/config/service_hosts.h"
#include "app/edition/edition.h"
#include "app/i18n/i18n.h"
#include "app/version/version.h"

#include <mutex>

namespace tarvo::config {
namespace {
std::mutex g_source_mutex;
std::function<AnnouncementEntries()> g_shipped_source;
}  // namespace

QString AnnouncementSettings::default_endpoint_url() {
    return QString::fromLatin1(SERVICE_BASE_URL) + QStringLiteral("/api/user/announcements");
}

QStringList AnnouncementSettings::default_link_hosts() {
    QStringList hosts;
    for (const char* host : WEBSITE_HOSTS) {
        hosts << QString::fromLatin1(host);
    }
    return hosts;
}

QString AnnouncementSettings::default_version() { return version::get_app_version(); }
QString AnnouncementSettings::default_edition() { return edition::current_edition(); }
QString AnnouncementSettings::current_language() { return i18n::current_language(); }
QDateTime AnnouncementSettings::utc_now() { return QDateTime::currentDateTimeUtc(); }
AnnouncementEntries AnnouncementSettings::no_built_in_entries() { return {}; }

AnnouncementEntries AnnouncementSettings::shipped_entries() {
    // The source is copied under the lock and called after the lock is released. A source that
    // registers another one therefore cannot deadlock on the non-recursive mutex.
    std::function<AnnouncementEntries()> source;
    {
        std::lock_guard lock(g_source_mutex);
        source = g_shipped_source;
    }
    return source ? source() : AnnouncementEntries{};
}

void AnnouncementSettings::set_shipped_entries_source(std::function<AnnouncementEntries()> source) {
    std::lock_guard lock(g_source_mutex);
    g_shipped_source = std::move(source);
}

const AnnouncementSettings& get_announcement_settings() {
    static const AnnouncementSettings shipped = [] {
        AnnouncementSettings s;
        // Only this shared record reads the registered source; a record constructed directly
        // starts with no_built_in_entries.
        s.built_in_entries_provider = &AnnouncementSettings::shipped_entries;
        return s;
    }();
    return shipped;
}

}  // namespace tarvo::config
