// The controller that keeps the console's announcement snapshot current.
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <mutex>
#include <thread>

#include "app/core/announcements.h"
#include "app/core/announcements_private.h"
#include "app/core/refresh_scheduler.h"
#include "app/core/update_checker.h"

namespace tarvo::core {

// The worker's handle on its controller: cleared when the controller goes,
// so a late result is dropped instead of reaching freed state.
struct AnnouncementController::Guard {
    // Held by the worker from its owner check through the emit, and by the destructor while it
    // clears the owner, so the controller cannot go away between the two.
    std::mutex mutex;
    AnnouncementController* owner = nullptr;
};

AnnouncementController::AnnouncementController(const config::AnnouncementSettings* settings, QObject* parent)
    : QObject(parent),
      _settings(settings ? *settings : config::get_announcement_settings()),
      _store(_state_path(_settings)),
      _snapshot(empty_snapshot()),
      _guard(std::make_shared<Guard>()) {
    static const int registered = [] {
        qRegisterMetaType<AnnouncementSnapshot>("tarvo::core::AnnouncementSnapshot");
        qRegisterMetaType<FetchOutcome>("tarvo::core::FetchOutcome");
        return 0;
    }();
    (void)registered;
    _guard->owner = this;
    _scheduler = new RefreshScheduler([this] { return _scheduled_run(); }, _settings.refresh_period_seconds,
                                      _settings.retry_delays_seconds, QStringLiteral("announcements"), this);
    _boundary_timer = new QTimer(this);
    _boundary_timer->setSingleShot(true);
    connect(_boundary_timer, &QTimer::timeout, this, &AnnouncementController::_on_time_boundary);
    // The worker emits from its own thread; queued delivery moves the handling to the controller's
    // thread, so the entries, source and running flag need no lock.
    connect(this, &AnnouncementController::_worker_finished, this, &AnnouncementController::_on_worker_finished,
            Qt::QueuedConnection);
}

AnnouncementController::~AnnouncementController() {
    std::lock_guard lock(_guard->mutex);
    _guard->owner = nullptr;
}

void AnnouncementController::start(int initial_delay_ms) {
    if (_started) return;
    if (!_settings.enabled) {
        qCInfo(lcAnnouncements).noquote() << QStringLiteral("Announcements disabled by configuration.");
        return;
    }
    _started = true;
    // Accepts a cached document of whatever age. Publishing it before the scheduler starts puts
    // the last known items on screen without waiting for the first fetch.
    const FetchOutcome outcome = load_cached_announcements(&_settings);
    if (outcome.entries) {
        _entries = *outcome.entries;
        _source = outcome.source;
        _data_time = outcome.data_time;
    }
    _publish(true);
    _scheduler->start(initial_delay_ms);
}

bool AnnouncementController::refresh_now() {
    // Does not look at `_started`, so a manual refresh also works before start() and after stop().
    // False means disabled or already fetching.
    if (!_settings.enabled || _is_running) return false;
    _launch(true, false);
    return true;
}

bool AnnouncementController::_scheduled_run() {
    if (_is_running) return false;
    _launch(false, true);
    return true;
}

void AnnouncementController::_launch(bool force_refresh, bool scheduled) {
    _is_running = true;
    // Daemon-like: the thread is detached and never awaited; it reaches the
    // controller only through the guard. A thread that cannot be created
    // leaves nothing running, so the flag is cleared before the error goes on.
    try {
        _start_worker(force_refresh, scheduled);
    } catch (...) {
        _is_running = false;
        throw;
    }
}

void AnnouncementController::_start_worker(bool force_refresh, bool scheduled) {
    // The thread works on copies: the shared guard outlives the controller if need be, and the
    // settings are not read through `this`.
    std::thread([guard = _guard, settings = _settings, force_refresh, scheduled] {
        FetchOutcome outcome;
        try {
            outcome = fetch_announcements(&settings, force_refresh);
        } catch (const std::exception& error) {
            qCWarning(lcAnnouncements).noquote()
                << QStringLiteral("Unexpected announcements worker failure: %1").arg(update_checker::describe_error(error));
            // A failure must still become an outcome: only the finished handler clears
            // `_is_running` after a launch, and while it stays set both refresh paths refuse to
            // run.
            outcome = FetchOutcome{std::nullopt, std::nullopt, update_checker::describe_error(error), std::nullopt};
        } catch (...) {
            qCWarning(lcAnnouncements).noquote() << QStringLiteral("Unexpected announcements worker failure: unknown");
            outcome = FetchOutcome{std::nullopt, std::nullopt, QStringLiteral("unknown error"), std::nullopt};
        }
        // Taken after the fetch, so a controller being destroyed does not wait for the network, at
        // most for an emit in progress.
        std::lock_guard lock(guard->mutex);
        if (!guard->owner) {
            qCDebug(lcAnnouncements).noquote() << QStringLiteral("Announcements controller gone before the fetch finished");
            return;
        }
        emit guard->owner->_worker_finished(outcome, scheduled);
    }).detach();
}

void AnnouncementController::_on_worker_finished(const FetchOutcome& outcome, bool scheduled) {
    _is_running = false;
    const bool failed = outcome.network_error && !outcome.network_error->isEmpty();
    // Entries win even when an error came with them, as with a cached fallback. An error alone
    // keeps the items already held and marks them as fallback, or clears source and time when
    // there are none. With neither, as for an empty endpoint, all three stay as they were.
    if (outcome.entries) {
        _entries = *outcome.entries;
        _source = outcome.source;
        _data_time = outcome.data_time;
    } else if (failed && !_entries.empty()) {
        _source = QString::fromLatin1(update_checker::SOURCE_FALLBACK);
    } else if (failed) {
        _source.reset();
        _data_time.reset();
    }
    _network_error = outcome.network_error;
    _publish(true);
    // Manual refreshes are not reported, so their result does not shift the schedule.
    if (scheduled) _scheduler->report(!outcome.network_error.has_value());
}

void AnnouncementController::_on_time_boundary() {
    const AnnouncementSnapshot previous = _snapshot;
    _publish(false);
    // The timer can fire with nothing visible changed, for instance after a capped wait; comparing
    // first spares listeners a needless update.
    if (!(_snapshot == previous)) emit snapshot_changed(_snapshot);
}

void AnnouncementController::_publish(bool emit_changed) {
    // One reading of the clock serves both the visibility test and the timer, so a boundary cannot
    // slip between them.
    const Instant now = Instant::from_datetime(_settings.clock());
    std::vector<AnnouncementEntry> entries = _built_in_entries();
    entries.insert(entries.end(), _entries.begin(), _entries.end());
    SnapshotInputs inputs;
    inputs.read_ids = _store.read_ids();
    inputs.source = _source;
    inputs.network_error = _network_error;
    inputs.data_time = _data_time;
    inputs.now = now;
    _snapshot = build_snapshot(entries, _settings, inputs);
    _arm_boundary_timer(now);
    if (emit_changed) emit snapshot_changed(_snapshot);
}

std::vector<AnnouncementEntry> AnnouncementController::_built_in_entries() {
    // A failing provider costs only the built-in items; the fetched ones are still published.
    try {
        if (!_settings.built_in_entries_provider) return {};
        return entries_from_dicts(_settings.built_in_entries_provider());
    } catch (const std::exception& error) {
        qCWarning(lcAnnouncements).noquote()
            << QStringLiteral("Built-in announcements unavailable: %1").arg(QString::fromLatin1(typeid(error).name()));
    } catch (...) {
        qCWarning(lcAnnouncements).noquote() << QStringLiteral("Built-in announcements unavailable: unknown");
    }
    return {};
}

void AnnouncementController::_arm_boundary_timer(const Instant& now) {
    _boundary_timer->stop();
    // A late worker result or mark_read() after stop() still publishes, but must not bring the
    // timer back.
    if (!_started) return;
    const std::optional<Instant> boundary = next_time_boundary(_entries, now);
    if (!boundary) return;
    // The extra second makes the timer fire after the boundary rather than just before it: 0.4 s
    // away gives 1400 ms. The cap keeps the milliseconds within int; a boundary three days off
    // wakes after 86400 s, and publishing then arms the next wait.
    double seconds = static_cast<double>(boundary->micros - now.micros) / 1e6 + 1.0;
    seconds = std::min(std::max(seconds, 1.0), static_cast<double>(MAX_BOUNDARY_WAIT_SECONDS));
    _boundary_timer->start(static_cast<int>(seconds * 1000.0));
}

void AnnouncementController::mark_read(const QStringList& ids) {
    _store.mark_read(ids);
    _publish(true);
}

void AnnouncementController::stop() {
    // A fetch already running is not cancelled; its result is still taken in and published.
    _started = false;
    _scheduler->stop();
    _boundary_timer->stop();
}

}  // namespace tarvo::core
