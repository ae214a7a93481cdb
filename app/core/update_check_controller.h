#pragma once
// Runs update checks off the GUI thread and reports each result back on it.
// Owns the automatic timetable (one check after start(), then one per
// period, retries after failures) and serves the operator's "check now".
// At most one check runs at a time: a manual request during an automatic
// check is queued behind it, manual requests during a manual check (running
// or queued) merge into it, so each burst of manual requests yields exactly
// one result with manual == true. GUI-thread object.
#include <QObject>
#include <QPointer>
#include <QThread>
#include <memory>

#include "app/config/update_settings.h"
#include "app/core/update_models.h"

namespace tarvo::core {

class RefreshScheduler;

class UpdateCheckController : public QObject {
    Q_OBJECT
public:
    // Seconds added to the configured period before the timetable gets it.
    static constexpr double PERIOD_MARGIN_SECONDS = 60.0;

    // How long the controller's end waits for a check still running, so that
    // the check does not outlive its console; a check held up longer (a slow
    // network) is left to end on its own and its result is dropped.
    static constexpr int WORKER_JOIN_TIMEOUT_MS = 3000;

    // Without settings the build's settings are used.
    explicit UpdateCheckController(const config::UpdateCheckSettings* settings = nullptr, QObject* parent = nullptr);
    ~UpdateCheckController() override;

    bool is_running() const { return _is_running; }
    // Begins automatic checking once; later calls do nothing.
    void start();
    // Ends automatic checking; a running check still reports.
    void stop();
    // An automatic check; false (nothing queued) while another one runs.
    bool request_check(bool force_refresh = false);
    // A forced check the operator asked for; false when merged into a
    // manual check that is already running or queued.
    bool request_manual_check();

    RefreshScheduler* scheduler() const { return _scheduler; }
    const config::UpdateCheckSettings& settings() const { return *_settings; }

signals:
    void check_completed(const tarvo::core::UpdateCheckResult& result, bool manual);

private:
    bool _run_scheduled_check();
    void _launch(bool force_refresh, bool manual, bool scheduled = false);
    void _on_worker_finished(const UpdateCheckResult& result, bool manual);

    // Shared with the worker threads, which only read it.
    std::shared_ptr<const config::UpdateCheckSettings> _settings;
    bool _started = false;
    bool _is_running = false;
    bool _running_manual = false;
    bool _running_scheduled = false;
    bool _manual_pending = false;
    RefreshScheduler* _scheduler = nullptr;
    QPointer<QThread> _worker;  // the running check, if any
};

}  // namespace tarvo::core
