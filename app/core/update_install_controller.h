#pragma once
// The GUI-thread state of the one in-app download of a newer version's full
// installer. Nothing is installed silently: the operator starts the
// download, and the installer opens only when asked and after its size and
// SHA-256 were checked again. During a show nothing is downloaded or opened.
// Each download is one InstallerDownloader on a worker thread; results come
// back tagged with a generation, so a stopped worker can never change the
// state.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/config/update_settings.h"
#include "app/core/update_installer.h"
#include "app/core/update_models.h"

class QTimer;

namespace tarvo::core {

class UpdateInstallController : public QObject {
    Q_OBJECT
public:
    using DownloaderFactory = std::function<std::shared_ptr<InstallerDownloader>(
        const InstallerSpec& spec, const QString& directory, InstallerDownloader::Progress progress,
        const QString& user_agent)>;
    using Launcher = std::function<void(const QString& path, const QStringList& args)>;

    // Every collaborator may be left out; see the defaults in the .cpp.
    struct Options {
        std::function<bool()> is_show_active;
        std::optional<config::UpdateCheckSettings> settings;
        std::optional<QString> directory;
        DownloaderFactory downloader_factory;
        Launcher launcher;
        std::function<QString()> language_provider;
        std::function<bool(const QString& url)> url_allowed;
        std::function<bool()> editor_running;
        std::optional<QString> current_version;
        int show_poll_ms = SHOW_POLL_MS;
    };

    explicit UpdateInstallController(Options options, QObject* parent = nullptr);
    explicit UpdateInstallController(QObject* parent = nullptr);
    ~UpdateInstallController() override;

    QString state = QString::fromLatin1(STATE_IDLE);
    std::optional<InstallerSpec> spec;
    QString error_code;
    QString error_detail;
    bool resumable = false;
    std::int64_t done_bytes = 0;
    std::int64_t total_bytes = 0;
    std::optional<QString> installer_path;

    bool enabled() const;
    QString directory() const;
    bool is_active() const { return state != QLatin1String(STATE_IDLE); }
    bool show_active() const;
    bool can_install() const { return state == QLatin1String(STATE_READY) && !show_active(); }
    bool offers(const std::optional<InstallerSpec>& candidate) const;
    void offer(const std::optional<InstallerSpec>& candidate);
    bool start(const std::optional<InstallerSpec>& candidate = std::nullopt);
    void pause();
    void discard();
    InstallLaunchResult install();
    void shutdown();

    int show_poll_interval_ms() const;
    int generation() const { return _generation; }

signals:
    void state_changed();
    void progress_changed(qint64 done, qint64 total);

private:
    const config::UpdateCheckSettings& _active_settings() const;
    void _cleanup(const std::optional<InstallerSpec>& keep);
    void _set_state(const char* new_state);
    void _fail(const QString& code, const QString& detail, bool can_resume);
    void _reset();
    void _stop_worker();
    void _begin_download();
    void _on_worker_progress(int generation, qint64 done, qint64 total);
    struct Outcome;
    void _on_worker_finished(int generation, const std::shared_ptr<Outcome>& outcome);
    void _poll_show();

    Options _options;
    int _generation = 0;
    std::shared_ptr<InstallerDownloader> _downloader;
    bool _show_active_last = false;
    QTimer* _show_timer = nullptr;
};

}  // namespace tarvo::core
