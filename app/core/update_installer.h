#pragma once
// The in-app installer download: its vocabulary (states, error codes,
// errors, the launch result), the installer files in the download folder
// (verification, tidying), the resumable downloader that one worker thread
// runs, and the hand-off of a verified installer to the operating system.
// Logs to "app.core.update_installer".
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/core/update_models.h"

namespace tarvo::config {
struct UpdateCheckSettings;
}

namespace tarvo::core {

inline constexpr std::int64_t CHUNK_SIZE = 1048576;
inline constexpr double SOCKET_TIMEOUT_SECONDS = 30.0;
inline const std::vector<double> RETRY_DELAYS_SECONDS{5.0, 15.0, 30.0, 60.0, 120.0};
// Free space demanded beyond the bytes still to download.
inline constexpr std::int64_t DISK_MARGIN_BYTES = 67108864;
inline constexpr double PROGRESS_INTERVAL_SECONDS = 0.25;

inline constexpr const char* ERROR_NETWORK = "network";
inline constexpr const char* ERROR_HTTP = "http";
inline constexpr const char* ERROR_DISK_SPACE = "disk_space";
inline constexpr const char* ERROR_CHECKSUM = "checksum";
inline constexpr const char* ERROR_MISMATCH = "mismatch";
inline constexpr const char* ERROR_IO = "io";
inline constexpr const char* ERROR_NOT_ALLOWED = "not_allowed";

inline constexpr const char* STATE_IDLE = "idle";
inline constexpr const char* STATE_WAITING_FOR_SHOW = "waiting_for_show";
inline constexpr const char* STATE_DOWNLOADING = "downloading";
inline constexpr const char* STATE_PAUSED = "paused";
inline constexpr const char* STATE_FAILED = "failed";
inline constexpr const char* STATE_READY = "ready";

inline constexpr int SHOW_POLL_MS = 2000;
inline constexpr int MACOS_OPEN_WAIT_SECONDS = 1800;
inline constexpr const char* MACOS_EDITOR_BUNDLE_ID = "com.quenbro.TarvoEditor";
// The macOS hand-off: waits for the console's exit, then opens the package.
inline constexpr const char* _MACOS_WAIT_AND_OPEN =
    "pid=\"$1\"; pkg=\"$2\"; limit=\"$3\"; waited=0; while kill -0 \"$pid\" 2>/dev/null; do [ \"$waited\" -ge "
    "\"$limit\" ] && exit 0; sleep 1; waited=$((waited + 1)); done; exec /usr/bin/open \"$pkg\"";

// A failure that ends a download.
class DownloadError : public std::runtime_error {
public:
    DownloadError(QString code, QString detail, bool resumable);
    QString code;
    QString detail;
    bool resumable;
};

// The download was stopped on request; its partial file stays.
class DownloadStopped : public std::runtime_error {
public:
    DownloadStopped() : std::runtime_error("download stopped") {}
};

// An operating-system failure to start the installer.
class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InstallLaunchResult {
public:
    bool ok = false;
    QString error;
    QString detail;
    bool operator==(const InstallLaunchResult& other) const = default;
};

// ---- installer files ----

// "updates" under the cache root; creates nothing.
QString installer_dir();
// Removes a file; a missing one is fine, other failures are logged.
void unlink_file(const QString& path);
// An existing file of exactly spec.size bytes with spec's SHA-256.
bool verify_installer(const QString& path, const InstallerSpec& spec);
// Removes stored installers (and their partials) not newer than the running
// version, and partials of any version but keep's.
void cleanup_downloads(const QString& directory, const QString& current_version,
                       const std::optional<InstallerSpec>& keep);

// ---- the downloader ----

// One resumable download of one installer; run() blocks its thread, stop()
// may come from any thread.
class InstallerDownloader {
public:
    using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
    using DiskFree = std::function<std::int64_t(const QString& path)>;

    InstallerDownloader(InstallerSpec spec, QString directory, Progress progress = {},
                        QString user_agent = QStringLiteral("Tarvo"));
    virtual ~InstallerDownloader();

    const InstallerSpec& spec() const { return _spec; }
    const QString& directory() const { return _directory; }
    const QString& user_agent() const { return _user_agent; }
    QString final_path() const;
    QString part_path() const;
    QString meta_path() const;

    void stop();
    bool stopped() const { return _stop_flag.load(); }
    // The verified installer's path; throws DownloadError or DownloadStopped.
    virtual QString run();

    // Test seams: retry delays, free space probe, block size, time-out.
    std::vector<double> retry_delays = RETRY_DELAYS_SECONDS;
    DiskFree disk_free;
    std::int64_t chunk_size = CHUNK_SIZE;
    double timeout = SOCKET_TIMEOUT_SECONDS;

protected:
    std::int64_t _download_once();
    std::pair<std::int64_t, std::optional<QString>> _resume_point();
    void _discard_partial();
    void _write_meta(const std::optional<QString>& etag);
    void _report(std::int64_t done, bool force = false);
    // Waits up to `seconds`; true when stopped meanwhile.
    bool _wait_stop(double seconds);

private:
    InstallerSpec _spec;
    QString _directory;
    Progress _progress;
    QString _user_agent;
    double _last_progress = 0.0;
    std::atomic<bool> _stop_flag{false};
    std::mutex _stop_mutex;
    std::condition_variable _stop_cv;
};

// ---- launch ----

QString installer_language_argument(const QString& language);
// Starts the installer detached; a ".pkg" opens once this process exited.
// Throws LaunchError (always on platforms other than Windows and macOS).
void launch_installer(const QString& path, const QStringList& args);
// The seven-entry argument vector of the macOS hand-off process.
QStringList macos_handoff_arguments(const QString& path, qint64 pid);
bool macos_editor_running();
bool in_app_install_enabled(const config::UpdateCheckSettings* settings = nullptr);
QString current_installer_language();

}  // namespace tarvo::core
