/*
 * Runs update checks on worker threads, one at a time, and announces each result on the
 * application object's thread. Manual, automatic and scheduled requests all end in _launch(),
 * which marks the controller busy and starts the worker. The worker posts its result to
 * _on_worker_finished(), which clears the marks, emits the signal, then informs the scheduler and
 * starts a queued manual check. The flags have no lock, because the worker never reads or writes
 * them.
 */
#include "app/core/update_check_controller.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <exception>

#include "app/core/refresh_scheduler.h"
#include "app/core/update_check.h"
#include "app/core/update_checker.h"

namespace tarvo::core {

namespace {
Q_LOGGING_CATEGORY(lcController, "app.core.update_checker")
}

UpdateCheckController::UpdateCheckController(const config::UpdateCheckSettings* settings, QObject* parent)
    : QObject(parent),
      _settings(std::make_shared<const config::UpdateCheckSettings>(settings ? *settings
                                                                              : config::get_update_settings())) {
    qRegisterMetaType<UpdateCheckResult>();
    // The margin lengthens the configured period: 3600 seconds become 3660 for the scheduler.
    _scheduler = new RefreshScheduler([this] { return _run_scheduled_check(); },
                                      double(_settings->periodic_check_seconds) + PERIOD_MARGIN_SECONDS,
                                      _settings->retry_delays_seconds, QStringLiteral("update check"), this);
}

UpdateCheckController::~UpdateCheckController() {
    // The QPointer is null once the finished thread has been deleted. After the time limit a slow
    // worker simply goes on, which works because it shares ownership of the settings and reaches
    // the controller only through the guard.
    if (_worker) _worker->wait(WORKER_JOIN_TIMEOUT_MS);
}

void UpdateCheckController::start() {
    if (_started) return;
    _started = true;
    _scheduler->start();
}

void UpdateCheckController::stop() { _scheduler->stop(); }

bool UpdateCheckController::request_check(bool force_refresh) {
    if (_is_running) {
        qCDebug(lcController).noquote()
            << QStringLiteral("Update check request ignored because another update check is still running.");
        return false;
    }
    _launch(force_refresh, false);
    return true;
}

bool UpdateCheckController::request_manual_check() {
    if ((_is_running && _running_manual) || (_is_running && _manual_pending)) {
        qCDebug(lcController).noquote() << QStringLiteral("Manual update check merged into the one already in progress.");
        return false;
    }
    if (_is_running) {
        _manual_pending = true;
        qCDebug(lcController).noquote() << QStringLiteral("Manual update check queued behind the running automatic check.");
        return true;
    }
    // Pending without running occurs only while _on_worker_finished() is emitting, so this call
    // comes from a result handler and merges into the check about to start.
    if (_manual_pending) return false;  // delivering a result; the queued check starts next
    _launch(true, true);
    return true;
}

bool UpdateCheckController::_run_scheduled_check() {
    if (_is_running) {
        qCDebug(lcController).noquote()
            << QStringLiteral("Scheduled update check deferred because another update check is still running.");
        return false;
    }
    // The third argument marks the check as the scheduler's own, so that its outcome is reported
    // back to it.
    _launch(false, false, true);
    return true;
}

void UpdateCheckController::_launch(bool force_refresh, bool manual, bool scheduled) {
    _is_running = true;
    _running_manual = manual;
    _running_scheduled = scheduled;
    // The worker never touches the controller: it hands its result to the
    // application object, and the GUI thread drops it when the controller
    // has gone in the meantime.
    const QPointer<UpdateCheckController> guard(this);
    // A local copy for the lambda to capture; it keeps the settings alive if the controller is
    // destroyed during the check.
    std::shared_ptr<const config::UpdateCheckSettings> settings = _settings;
    QThread* worker = QThread::create([guard, settings, force_refresh, manual] {
        UpdateCheckResult result;
        try {
            result = update_checker::check_for_update_detailed(settings.get(), force_refresh);
        } catch (const std::exception& error) {
            qCWarning(lcController).noquote()
                << QStringLiteral("Unexpected update check worker failure: %1").arg(QString::fromUtf8(error.what()));
            result = UpdateCheckResult{};
            result.error_message = update_checker::describe_error(error);
        }
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app,
                [guard, result, manual] {
                    if (guard) guard->_on_worker_finished(result, manual);
                },
                Qt::QueuedConnection);
        }
    });
    worker->setObjectName(manual ? QStringLiteral("UpdateCheckWorkerManual") : QStringLiteral("UpdateCheckWorker"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    _worker = worker;
    worker->start();
}

void UpdateCheckController::_on_worker_finished(const UpdateCheckResult& result, bool manual) {
    // Saved before the flags are cleared, because a handler of the signal may launch another check
    // and overwrite them.
    const bool was_scheduled = _running_scheduled;
    _is_running = false;
    _running_manual = false;
    _running_scheduled = false;
    // The destructor does its work when the function is left, after the signal's direct handlers
    // have run.
    struct AfterDelivery {
        UpdateCheckController* self;
        bool was_scheduled;
        const UpdateCheckResult& result;
        ~AfterDelivery() {
            if (was_scheduled) self->_scheduler->report(!result.network_error && !result.is_failed());
            // A handler may have started a check of its own; the queued
            // manual check then waits for that one instead of running beside it.
            if (self->_manual_pending && !self->_is_running) {
                // Cleared before the launch, so that one queued request leads to one check.
                self->_manual_pending = false;
                self->_launch(true, true);
            }
        }
    } after{this, was_scheduled, result};
    emit check_completed(result, manual);
}

}  // namespace tarvo::core
