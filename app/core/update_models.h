#pragma once
// Value records of the update check: the installer a manifest offers, the
// parsed manifest judged against a version, and the outcome of one check
// with its provenance. Immutable once made, so they cross threads freely.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tarvo::core {

inline constexpr const char* INSTALLER_FILE_PREFIX = "Tarvo_Suite_Setup_";
inline constexpr const char* MACOS_INSTALLER_FILE_PREFIX = "Tarvo_Suite_";
inline constexpr const char* INSTALLER_KIND_EXE = "exe";
inline constexpr const char* INSTALLER_KIND_PKG = "pkg";
// Largest accepted installer, inclusive: 4 GiB.
inline constexpr std::int64_t INSTALLER_MAX_SIZE = 4294967296LL;

// The running platform's identifier: "darwin", "win32" or "linux".
QString running_platform_name();

// "pkg" for "darwin" exactly, "exe" for every other name; an absent or
// empty name means the running platform.
QString installer_kind_for_platform(const std::optional<QString>& platform_name = std::nullopt);

// The full installer a manifest offers for download inside the application.
class InstallerSpec {
public:
    QString version;
    QString url;
    QString sha256;
    std::int64_t size = 0;
    QString kind = QString::fromLatin1(INSTALLER_KIND_EXE);

    // Tarvo_Suite_<version>.pkg for kind "pkg", else Tarvo_Suite_Setup_<version>.exe.
    QString file_name() const;
    bool operator==(const InstallerSpec& other) const = default;
};

// One parsed manifest.
class UpdateInfo {
public:
    // The newest release version; never empty in a validated manifest.
    QString latest_version;
    // The version the manifest is judged against (the running one in a check).
    QString current_version;
    std::optional<QString> minimum_supported_version;
    QStringList release_notes;
    QString download_url;
    QString download_url_windows;
    QString download_url_macos;
    std::optional<InstallerSpec> installer;

    // The current version compares below the minimum supported one. Throws
    // the version parser's error for an unparsable version once a minimum
    // is present.
    bool is_force_update() const;
};

// The outcome of one update check.
class UpdateCheckResult {
public:
    std::optional<UpdateInfo> update_info;  // only when a newer version was found
    std::optional<QString> error_message;
    std::optional<QString> source;  // "network", "cache", "fallback"; absent without manifest data
    std::optional<QString> network_error;
    std::optional<double> data_time;

    bool has_update() const { return update_info.has_value(); }
    bool is_failed() const { return error_message && !error_message->isEmpty(); }
    bool network_confirmed() const;
};

}  // namespace tarvo::core

Q_DECLARE_METATYPE(tarvo::core::UpdateCheckResult)
