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
inline constexpr const char* MACOS_WAIT_AND_OPEN =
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

// A process to start detached from the console: the program and its
// arguments (argv[0] first), its working folder, and how far it is cut off.
struct DetachedProcess {
    QStringList argv;
    QString working_directory;
    bool null_standard_streams = false;  // input, output and error on the null device
    bool close_other_descriptors = false;  // no further inherited descriptor
    bool new_session = false;  // as with setsid: outlives the console and its terminal
};
// Starts the process and returns without waiting or keeping a handle.
// Throws LaunchError when it cannot be started.
using ProcessStarter = std::function<void(const DetachedProcess&)>;
// The platform's own start (POSIX: fork, the requested detachment, exec;
// the child is re-parented so that no zombie is left). Elsewhere it throws.
void start_detached_process(const DetachedProcess& process);

// Starts a ".pkg" hand-off that opens the package in the macOS Installer
// once process `pid` (default: this one) has exited, giving up after
// MACOS_OPEN_WAIT_SECONDS. `popen` defaults to start_detached_process.
void launch_installer_macos(const QString& path, std::optional<qint64> pid = std::nullopt,
                            const ProcessStarter& popen = {});
// Starts the installer detached; a ".pkg" goes to launch_installer_macos.
// Throws LaunchError (always for other files on platforms other than Windows).
void launch_installer(const QString& path, const QStringList& args);
// The seven-entry argument vector of the macOS hand-off process.
QStringList macos_handoff_arguments(const QString& path, qint64 pid);
// True when the companion editor runs (asked of AppKit at call time); false,
// after a debug line, wherever that cannot be asked.
bool macos_editor_running();
bool in_app_install_enabled(const config::UpdateCheckSettings* settings = nullptr);
QString current_installer_language();

}  // namespace tarvo::core
