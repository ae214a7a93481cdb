#pragma once
// The update check itself: the installer link rule and the choice of a
// download link, the manifest's request address, parsing and validation,
// the one-entry manifest cache and the check that ties them together. The
// version functions, the general link rule and the HTTPS opener are the
// update checker's shared vocabulary (update_checker.h). Every function is
// stateless apart from the cache file and may run on any thread.
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "app/core/update_models.h"

namespace tarvo::config {
struct UpdateCheckSettings;
}

namespace tarvo::core::update_checker {

using Json = nlohmann::ordered_json;

// A manifest or one of its values that the rules refuse; what() is the
// fixed English message.
class InvalidManifest : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---- link policy ----

// An allowed download link without query or fragment whose path ends in
// "." + kind (compared in lower case).
bool is_allowed_installer_url(const QString& url, const config::UpdateCheckSettings* settings = nullptr,
                              const QString& kind = QString::fromLatin1(INSTALLER_KIND_EXE));
// The first allowed link in the platform's order of preference, unchanged;
// empty (with a warning naming the refused ones) when none is allowed.
QString select_download_url(const UpdateInfo& update_info, const config::UpdateCheckSettings* settings = nullptr,
                            const std::optional<QString>& current_platform = std::nullopt);

// ---- manifest ----

// The manifest address with any platform/channel pairs replaced by the
// platform and the normalised channel; empty for a blank address. Throws
// InvalidManifest when the address cannot be split.
QString build_manifest_request_url(const QString& manifest_url,
                                   const std::optional<QString>& current_platform = std::nullopt,
                                   const std::optional<QString>& update_channel = std::nullopt);
// A manifest value read as trimmed text (null "None", true "True", ...).
QString read_text(const Json* value);
QStringList normalize_release_notes(const Json* value);
// The installer block, or nothing (logged) when absent or unusable.
std::optional<InstallerSpec> parse_installer_spec(const Json& payload, const QString& version,
                                                  const config::UpdateCheckSettings* settings = nullptr,
                                                  const std::optional<QString>& platform_name = std::nullopt);
// Throws InvalidManifest or the version parser's error.
UpdateInfo parse_update_payload(const Json& payload, const QString& current_version);
void validate_update_payload(const Json& payload);

// ---- cache ----

struct CachedEntry {
    Json payload;
    double cached_at = 0.0;
};

QString get_cache_path(const config::UpdateCheckSettings& settings);
// Never throws for a missing, unreadable or malformed file.
std::optional<CachedEntry> load_cached_entry(const config::UpdateCheckSettings& settings, const QString& request_url,
                                             bool allow_stale = false);
// Returns the acceptance time, also when nothing could be written.
double write_cached_payload(const config::UpdateCheckSettings& settings, const QString& request_url,
                            const Json& payload);
// When the service last returned a valid manifest for the current request
// address; nothing when unknown.
std::optional<double> get_last_network_success_at(const config::UpdateCheckSettings* settings = nullptr);

// ---- the check ----

struct PayloadOutcome {
    Json payload;
    QString source;
    std::optional<double> data_time;
    std::optional<QString> network_error;
};

// A request was made and failed and no stored manifest could stand in.
class ManifestFetchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest manifest body read; a longer answer counts as a failed request
// (a stored manifest then stands in), so a hostile or broken server cannot
// make the console buffer without bound.
inline constexpr std::int64_t MAX_MANIFEST_BYTES = 1048576;

// Fetches the request address and parses the body as JSON (any value).
Json fetch_manifest(const config::UpdateCheckSettings& settings, const QString& manifest_url);
std::optional<PayloadOutcome> load_payload(const config::UpdateCheckSettings& settings, bool force_refresh = false);
// Never throws: every failure comes back as a result.
UpdateCheckResult check_for_update_detailed(const config::UpdateCheckSettings* settings = nullptr,
                                            bool force_refresh = false);
std::optional<UpdateInfo> check_for_update(const config::UpdateCheckSettings* settings = nullptr,
                                           bool force_refresh = false);

}  // namespace tarvo::core::update_checker
