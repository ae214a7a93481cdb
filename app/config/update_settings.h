#pragma once
// Every parameter of the update check and the installer download.
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace tarvo::config {

struct UpdateCheckSettings {
    bool enabled = true;
    QString manifest_url;  // empty: no request
    QString update_channel = QStringLiteral("stable");
    bool cache_enabled = true;
    double cache_ttl_seconds = 86400.0;
    QString cache_file_path;  // empty: update_check_cache.json in the cache folder
    QString download_page_url;
    QString download_url_windows;
    QString download_url_macos;
    QStringList allowed_download_hosts = default_download_hosts();
    std::optional<bool> in_app_install_enabled;  // unset: only when packaged
    double request_timeout_seconds = 3.0;
    double periodic_check_seconds = 86400.0;
    std::vector<double> retry_delays_seconds{60.0, 300.0, 900.0};
    bool use_mock_response = false;
    std::function<QString()> current_version_provider = default_version;
    nlohmann::ordered_json mock_response = canned_manifest();  // each record owns its copy

    static QStringList default_download_hosts();
    static QString default_version();
    static nlohmann::ordered_json canned_manifest();
};

const UpdateCheckSettings& get_update_settings();
// Replaces the build's record for the rest of the process, before any
// thread reads it (test entries keep the console off the real service);
// nullopt restores the build's record.
void override_update_settings(std::optional<UpdateCheckSettings> settings);

}  // namespace tarvo::config
