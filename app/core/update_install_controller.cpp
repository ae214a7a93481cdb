/*
 * Takes an installer from offer to opened file through the states idle, waiting for a show,
 * downloading, paused, ready and failed. start() either begins the download or waits for a running
 * show to end, and a timer keeps comparing the show state with the download. The download runs on
 * a worker thread that posts progress and outcome to the application object's thread, where the
 * controller's members are changed without a lock. Each post carries a generation number, and
 * stopping a worker raises the current one, so late news from an abandoned download is ignored.
 * install() verifies the finished file again before launching it.
 */
#include "app/core/update_install_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <map>
#include <mutex>
#include <typeinfo>
#include <variant>

#include "app/core/update_check.h"

namespace tarvo::core {

namespace {

Q_LOGGING_CATEGORY(lcInstall, "app.core.update_installer")

// A stopped worker is not awaited, so its successor on the same installer
// waits here until the stopped one has let go of the partial file.
std::shared_ptr<std::mutex> file_lock(const QString& part_path) {
    // The registry holds weak pointers, so a mutex lives only as long as some worker keeps it.
    // registry_mutex protects the map alone and is not held during a download.
    static std::mutex registry_mutex;
    static std::map<QString, std::weak_ptr<std::mutex>> registry;
    std::lock_guard<std::mutex> guard(registry_mutex);
    std::shared_ptr<std::mutex> lock = registry[part_path].lock();
    // Null for a path seen for the first time and for one whose earlier workers have all gone;
    // both get a new mutex.
    if (!lock) {
        lock = std::make_shared<std::mutex>();
        registry[part_path] = lock;
    }
    return lock;
}

}  // namespace

// How a worker ended: the path of the finished file, a stop, or an error.
struct UpdateInstallController::Outcome {
    std::variant<QString, DownloadStopped, DownloadError> value;
};

UpdateInstallController::UpdateInstallController(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
    // Empty hooks get their defaults here, so later code can call these three without testing
    // them. The other hooks may stay empty and are tested where they are used.
    if (!_options.downloader_factory)
        _options.downloader_factory = [](const InstallerSpec& s, const QString& folder,
                                         InstallerDownloader::Progress progress, const QString& user_agent) {
            return std::make_shared<InstallerDownloader>(s, folder, std::move(progress), user_agent);
        };
    if (!_options.launcher) _options.launcher = launch_installer;
    if (!_options.editor_running) _options.editor_running = macos_editor_running;
    _show_timer = new QTimer(this);
    _show_timer->setInterval(show_poll_interval_ms());
    connect(_show_timer, &QTimer::timeout, this, &UpdateInstallController::_poll_show);
}

UpdateInstallController::UpdateInstallController(QObject* parent) : UpdateInstallController(Options{}, parent) {}

// Stops the worker without waiting for it. The worker shares ownership of its downloader, and its
// later posts find the guard empty.
UpdateInstallController::~UpdateInstallController() { _stop_worker(); }

// The floor of 50 ms keeps a zero or negative option from making the timer fire without pause.
int UpdateInstallController::show_poll_interval_ms() const { return std::max(50, _options.show_poll_ms); }

const config::UpdateCheckSettings& UpdateInstallController::_active_settings() const {
    return _options.settings ? *_options.settings : config::get_update_settings();
}

bool UpdateInstallController::enabled() const {
    return in_app_install_enabled(_options.settings ? &*_options.settings : nullptr);
}

QString UpdateInstallController::directory() const { return _options.directory.value_or(installer_dir()); }

bool UpdateInstallController::show_active() const {
    if (!_options.is_show_active) return false;
    try {
        return _options.is_show_active();
    } catch (const std::exception& error) {
        qCDebug(lcInstall).noquote() << QStringLiteral("Reading the show state failed") << QString::fromUtf8(error.what());
        // A state that cannot be read counts as a running show, so that doubt holds the download
        // and the installation back.
        return true;
    } catch (...) {
        qCDebug(lcInstall).noquote() << QStringLiteral("Reading the show state failed");
        return true;
    }
}

bool UpdateInstallController::offers(const std::optional<InstallerSpec>& candidate) const {
    if (!candidate || !enabled()) return false;
    // A url_allowed hook replaces the settings' link rule altogether; it is not an additional
    // test.
    if (_options.url_allowed) return _options.url_allowed(candidate->url);
    const config::UpdateCheckSettings& s = _active_settings();
    return update_checker::is_allowed_installer_url(candidate->url, &s, candidate->kind);
}

void UpdateInstallController::offer(const std::optional<InstallerSpec>& candidate) {
    // Order matters: a different installer first resets the controller to idle, and only then can
    // the next line take it over. During a download the same installer changes nothing, and an
    // empty candidate leaves spec alone.
    if (candidate && spec && *spec != *candidate && state != QLatin1String(STATE_IDLE)) _reset();
    if (candidate && state == QLatin1String(STATE_IDLE)) spec = candidate;
    _cleanup(candidate);
}

void UpdateInstallController::_cleanup(const std::optional<InstallerSpec>& keep) {
    QString version;
    if (_options.current_version) {
        version = *_options.current_version;
    } else {
        try {
            const auto& provider = _active_settings().current_version_provider;
            version = provider ? provider() : QString();
        } catch (...) {
            // Without a known version it cannot be told which files are outdated, so nothing is
            // cleaned up.
            return;
        }
    }
    // The worker is using files in this folder, so cleaning waits for a later offer.
    if (state == QLatin1String(STATE_DOWNLOADING)) return;
    cleanup_downloads(directory(), version, keep ? keep : spec);
}

bool UpdateInstallController::start(const std::optional<InstallerSpec>& candidate) {
    // A copy, because _reset() below clears spec and the wanted installer must survive that.
    const std::optional<InstallerSpec> wanted = candidate ? candidate : spec;
    if (!wanted || !offers(wanted)) return false;
    if (spec && *spec != *wanted) _reset();
    spec = wanted;
    // Repeated calls are harmless: a running or finished download of the same installer is kept
    // and counts as success.
    if (state == QLatin1String(STATE_DOWNLOADING) || state == QLatin1String(STATE_READY)) return true;
    total_bytes = spec->size;
    error_code.clear();
    error_detail.clear();
    resumable = false;
    if (show_active())
        _set_state(STATE_WAITING_FOR_SHOW);
    else
        _begin_download();
    // Runs during a download as well, since the poll is what notices a show starting.
    _show_timer->start();
    return true;
}

void UpdateInstallController::pause() {
    if (state == QLatin1String(STATE_DOWNLOADING)) {
        // Stopping makes the worker's outcome stale, so the paused state has to be set here.
        _stop_worker();
        _set_state(STATE_PAUSED);
    } else if (state == QLatin1String(STATE_WAITING_FOR_SHOW)) {
        _set_state(STATE_PAUSED);
    }
}

void UpdateInstallController::discard() {
    // Kept across _reset() and put back at the end, so that start() without an argument can fetch
    // the same installer again.
    const std::optional<InstallerSpec> held = spec;
    _reset();
    if (!held) return;
    const QDir folder(directory());
    for (const char* suffix : {"", ".part", ".part.json"})
        unlink_file(folder.filePath(held->file_name() + QString::fromLatin1(suffix)));
    spec = held;
}

InstallLaunchResult UpdateInstallController::install() {
    if (state != QLatin1String(STATE_READY) || !installer_path || !spec) return {false, QStringLiteral("not_ready"), {}};
    if (show_active()) return {false, QStringLiteral("show"), {}};
    const bool package = spec->kind == QLatin1String(INSTALLER_KIND_PKG);
    // Only the package kind is held back by a running editor; for other kinds the hook is not even
    // called.
    if (package && _options.editor_running()) return {false, QStringLiteral("editor_running"), {}};
    // The file may have changed on disk since its download, so it is checked again right before
    // opening. A mismatch deletes it and moves to failed, not resumable.
    if (!verify_installer(*installer_path, *spec)) {
        unlink_file(*installer_path);
        installer_path.reset();
        _fail(QString::fromLatin1(ERROR_CHECKSUM), QString(), false);
        return {false, QStringLiteral("verify"), {}};
    }
    const QString language = _options.language_provider ? _options.language_provider() : current_installer_language();
    const QStringList args = package ? QStringList() : QStringList{installer_language_argument(language)};
    try {
        _options.launcher(*installer_path, args);
    } catch (const LaunchError& error) {
        QString text = QString::fromUtf8(error.what());
        if (text.isEmpty()) text = QStringLiteral("LaunchError");
        qCWarning(lcInstall).noquote() << QStringLiteral("Opening the installer failed: %1").arg(text);
        // The state stays ready after a failed launch, so install() can be tried again without a
        // new download.
        return {false, QStringLiteral("launch"), text};
    }
    qCInfo(lcInstall).noquote() << QStringLiteral("Installer opened: %1").arg(*installer_path);
    return {true, {}, {}};
}

void UpdateInstallController::shutdown() {
    // The timer goes first, because a later poll could begin a new download. The state is left as
    // it was and no signal is sent.
    _show_timer->stop();
    _stop_worker();
}

void UpdateInstallController::_set_state(const char* new_state) {
    state = QString::fromLatin1(new_state);
    // Stopped before the signal, so that a handler calling start() gets a timer that keeps
    // running. Paused and ready leave it on: a finished installer still needs news of shows.
    if (state == QLatin1String(STATE_IDLE) || state == QLatin1String(STATE_FAILED)) _show_timer->stop();
    emit state_changed();
}

void UpdateInstallController::_fail(const QString& code, const QString& detail, bool can_resume) {
    error_code = code;
    error_detail = detail;
    resumable = can_resume;
    _set_state(STATE_FAILED);
}

void UpdateInstallController::_stop_worker() {
    // Raising the number cuts the worker off at once, even from calls already queued; stop() only
    // asks it to end and nothing waits for it.
    ++_generation;
    std::shared_ptr<InstallerDownloader> running = std::move(_downloader);
    _downloader.reset();
    if (running) running->stop();
}

void UpdateInstallController::_reset() {
    _stop_worker();
    spec.reset();
    installer_path.reset();
    done_bytes = 0;
    total_bytes = 0;
    error_code.clear();
    error_detail.clear();
    resumable = false;
    // Set last, so that handlers of the signal see the cleared fields.
    _set_state(STATE_IDLE);
}

void UpdateInstallController::_begin_download() {
    // If this download is number 5, a queued call from number 4 no longer matches and is dropped.
    const int generation = ++_generation;
    QString version;
    try {
        const auto& provider = _active_settings().current_version_provider;
        version = provider ? provider() : QString();
    } catch (...) {
        // A failing version provider does not prevent the download; the user agent is then just
        // "Tarvo", without a number.
        version.clear();
    }
    const QPointer<UpdateInstallController> guard(this);
    const auto deliver = [guard](std::function<void(UpdateInstallController*)> call) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [guard, call = std::move(call)] { if (guard) call(guard.data()); }, Qt::QueuedConnection);
    };
    InstallerDownloader::Progress progress = [deliver, generation](std::int64_t done, std::int64_t total) {
        deliver([generation, done, total](UpdateInstallController* c) { c->_on_worker_progress(generation, done, total); });
    };
    std::shared_ptr<InstallerDownloader> downloader = _options.downloader_factory(
        *spec, directory(), std::move(progress),
        version.isEmpty() ? QStringLiteral("Tarvo") : QStringLiteral("Tarvo/") + version);
    // Stored before the state signal, so that a handler calling pause() finds a downloader to
    // stop.
    _downloader = downloader;
    _set_state(STATE_DOWNLOADING);

    QThread* worker = QThread::create([downloader, deliver, generation] {
        auto outcome = std::make_shared<Outcome>();
        const std::shared_ptr<std::mutex> lock = file_lock(downloader->part_path());
        try {
            // Waits here while a stopped predecessor still works on the same partial file. The
            // lock is released before the outcome is delivered.
            std::lock_guard<std::mutex> hold(*lock);
            outcome->value = downloader->run();
        } catch (const DownloadError& error) {
            outcome->value = error;
        } catch (const DownloadStopped& stopped) {
            outcome->value = stopped;
        } catch (const std::exception& error) {
            qCCritical(lcInstall).noquote() << QStringLiteral("Installer download crashed") << typeid(error).name()
                                            << QString::fromUtf8(error.what());
            // An unforeseen exception is logged and turned into an ERROR_IO outcome, so the
            // controller still leaves the downloading state.
            outcome->value = DownloadError(QString::fromLatin1(ERROR_IO), QString::fromUtf8(error.what()), true);
        }
        deliver([generation, outcome](UpdateInstallController* c) { c->_on_worker_finished(generation, outcome); });
    });
    worker->setObjectName(QStringLiteral("installer-download"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

void UpdateInstallController::_on_worker_progress(int generation, qint64 done, qint64 total) {
    if (generation != _generation) return;
    done_bytes = done;
    total_bytes = total;
    emit progress_changed(done, total);
}

void UpdateInstallController::_on_worker_finished(int generation, const std::shared_ptr<Outcome>& outcome) {
    // Must come before the reset below: a stale outcome would otherwise drop the downloader of its
    // successor.
    if (generation != _generation) return;
    _downloader.reset();
    if (const QString* path = std::get_if<QString>(&outcome->value)) {
        installer_path = *path;
        // Both set to the full size, so that progress ends at 100 percent even if the last
        // progress call was short of it.
        done_bytes = total_bytes = spec ? spec->size : 0;
        _set_state(STATE_READY);
        qCInfo(lcInstall).noquote() << QStringLiteral("Installer downloaded and verified: %1").arg(*path);
    } else if (std::holds_alternative<DownloadStopped>(outcome->value)) {
        // Stops made by this controller have already raised the generation and do not get here;
        // this handles a download that reports a stop on its own.
        if (state == QLatin1String(STATE_DOWNLOADING)) _set_state(STATE_PAUSED);
    } else {
        const DownloadError& error = std::get<DownloadError>(outcome->value);
        qCWarning(lcInstall).noquote() << QStringLiteral("Installer download failed: %1").arg(QString::fromUtf8(error.what()));
        _fail(error.code, error.detail, error.resumable);
    }
}

void UpdateInstallController::_poll_show() {
    const bool active = show_active();
    const bool changed = active != _show_active_last;
    _show_active_last = active;
    // A paused download matches neither branch, so a pause made by the operator outlasts the end
    // of a show.
    if (active && state == QLatin1String(STATE_DOWNLOADING)) {
        qCInfo(lcInstall).noquote() << QStringLiteral("A show started; pausing the installer download");
        _stop_worker();
        _set_state(STATE_WAITING_FOR_SHOW);
    } else if (!active && state == QLatin1String(STATE_WAITING_FOR_SHOW)) {
        qCInfo(lcInstall).noquote() << QStringLiteral("The show ended; continuing the installer download");
        _begin_download();
    } else if (changed && state == QLatin1String(STATE_READY)) {
        emit state_changed();
    }
}

}  // namespace tarvo::core
