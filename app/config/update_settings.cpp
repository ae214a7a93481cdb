/*
 * Chooses between the build's update-check record, made once on first use, and an override set for
 * the process. The override is a plain static without a lock, which is why it has to be in place
 * before other threads read it.
 */
#include "app/config/update_settings.h"

#include "app/config/announcement_settings.h"
#include "app/config/service_hosts.h"
#include "app/version/version.h"

namespace tarvo::config {

QStringList UpdateCheckSettings::default_download_hosts() {
    QStringList hosts = AnnouncementSettings::default_link_hosts();
    hosts << QString::fromLatin1(DOWNLOAD_HOST);
    return hosts;
}

QString UpdateCheckSettings::default_version() { return version::get_app_version(); }

nlohmann::ordered_json UpdateCheckSettings::canned_manifest() {
    const std::string home = WEBSITE_HOME_URL;
    nlohmann::ordered_json m;
    m["latest_version"] = "1.1.0";
    m["minimum_supported_version"] = "1.0.0";
    // Two plain strings in braces become a JSON array; the library would build an object only if
    // every element were itself a two-element array starting with a string.
    m["release_notes"] = {"修复若干问题", "优化字幕切换稳定性"};
    m["download_url"] = home;
    m["download_url_windows"] = home;
    m["download_url_macos"] = home;
    return m;
}

namespace {
std::optional<UpdateCheckSettings>& overridden() {
    static std::optional<UpdateCheckSettings> value;
    return value;
}
}  // namespace

void override_update_settings(std::optional<UpdateCheckSettings> settings) { overridden() = std::move(settings); }

const UpdateCheckSettings& get_update_settings() {
    // The reference points into the override's storage, so it must not be kept across another
    // override_update_settings call.
    if (overridden()) return *overridden();
    static const UpdateCheckSettings shipped = [] {
        UpdateCheckSettings s;
        s.manifest_url = QString::fromLatin1(SERVICE_BASE_URL) + QStringLiteral("/api/user/update/check");
        s.download_page_url = QString::fromLatin1(WEBSITE_HOME_URL);
        return s;
    }();
    return shipped;
}

}  // namespace tarvo::config
