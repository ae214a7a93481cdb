/*
 * Turns signals from output, live state, consent and player into the start and end of a capture
 * session. The entry points store what they heard and mostly call _reassess, which compares
 * _want() with the current state. A start is deferred through a zero timer to _on_start_due, so it
 * never runs inside the signal that asked for it. Ends go through _end_session, which moves the
 * recorder from _capture to _finishing, where wait() and a purge can still reach it. At exit,
 * end() has to come before wait(), because wait() looks only at _finishing.
 */
#include "app/core/cue_capture/cue_capture_auto.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <chrono>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/edition/edition.h"
#include "app/utils/clock.h"

namespace tarvo::core::cue_capture {

Q_LOGGING_CATEGORY(lcAuto, "app.core.cue_capture_auto")

namespace {
const QString OUTPUT_THEATER = QStringLiteral("theater");
const QString OUTPUT_HIDDEN = QStringLiteral("hidden");
const QString LIVE_IDLE = QStringLiteral("idle");

void warn(const QString& format, const QString& type_name) {
    qCWarning(lcAuto).noquote() << format.arg(type_name);
}
}  // namespace

QString CueCaptureAutoSession::state_text(State state) {
    switch (state) {
    case State::IDLE: return QStringLiteral("idle");
    case State::RUNNING: return QStringLiteral("running");
    case State::GRACE: return QStringLiteral("grace");
    case State::WAITING_SWITCH: return QStringLiteral("waiting_switch");
    case State::LATCHED_OFF: return QStringLiteral("latched_off");
    case State::CLOSED: return QStringLiteral("closed");
    }
    return {};
}

template <typename F>
void CueCaptureAutoSession::_guarded(const char* name, F&& body) {
    // Anything thrown ends here, so no exception reaches the Qt event loop or the caller. Steps of
    // the body after the throw are skipped.
    try {
        body();
    } catch (...) {
        qCWarning(lcAuto).noquote() << QStringLiteral("Cue capture %1 failed: %2")
                                           .arg(QString::fromLatin1(name), current_exception_type_name());
    }
}

CueCaptureAutoSession::CueCaptureAutoSession(CueCaptureConsent* consent, CueCaptureCleanup* cleanup,
                                             CaptureRunPtr run, Options options, QObject* parent)
    : QObject(parent), _consent(consent), _cleanup(cleanup), _run(std::move(run)) {
    _blackout = options.blackout ? std::move(options.blackout) : [] { return false; };
    _request_tick = options.request_tick ? std::move(options.request_tick) : [] { return false; };
    _root = options.root ? *options.root : upload_root();
    _clock = options.clock ? std::move(options.clock) : [] { return utils::monotonic_ns(); };
    _capture_class = options.capture_class
                         ? std::move(options.capture_class)
                         : [](SubtitlePlayer* player, data::ScriptData* script, CueTimingCapture::Options o) {
                               return std::make_shared<CueTimingCapture>(player, script, std::move(o));
                           };
    _upload_enabled = options.upload_enabled ? *options.upload_enabled : edition::cue_capture_upload_enabled();
    _output_mode = options.coordinator ? enum_value(options.coordinator->mode()) : OUTPUT_HIDDEN;
    _live_state = LIVE_IDLE;
    if (options.live_state) {
        const QString state = options.live_state();
        if (!state.isEmpty()) _live_state = state;
    }
    _start_timer = _timer(0, &CueCaptureAutoSession::_on_start_due, true);
    _grace_timer = _timer(GRACE_MS, &CueCaptureAutoSession::_on_grace_elapsed, true);
    _idle_timer = _timer(IDLE_CHECK_MS, &CueCaptureAutoSession::_on_idle_check, false);
    _tick_timer = _timer(TICK_MS, &CueCaptureAutoSession::_on_tick_due, true);
    connect(_consent, &CueCaptureConsent::changed, this, &CueCaptureAutoSession::on_consent_changed);
    connect(_cleanup, &CueCaptureCleanup::purgeCleared, this, &CueCaptureAutoSession::on_purge_cleared);
    if (options.coordinator)
        connect(options.coordinator, &SubtitleOutputCoordinator::modeChanged, this,
                &CueCaptureAutoSession::on_output_mode);
    // start(ms) also replaces the timer's interval, so the first tick comes after 120 s and
    // _on_tick_due has to pass TICK_MS itself.
    if (_upload_enabled) _tick_timer->start(FIRST_TICK_MS);
}

CueCaptureAutoSession::~CueCaptureAutoSession() {
    if (_waiting_connection) QObject::disconnect(_waiting_connection);
}

QTimer* CueCaptureAutoSession::_timer(int interval_ms, void (CueCaptureAutoSession::*slot)(), bool single_shot) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(single_shot);
    timer->setInterval(interval_ms);
    connect(timer, &QTimer::timeout, this, slot);
    return timer;
}

// The one condition for wanting a session, read afresh on each call. _player is a QPointer and
// turns null when the player is destroyed; _script is a plain pointer, so whoever owns the script
// has to rebind before deleting it.
bool CueCaptureAutoSession::_want() const {
    return _consent->granted() && !_consent->purge_pending() && !_closing && _output_mode == OUTPUT_THEATER &&
           _live_state == LIVE_IDLE && _player && _script;
}

// ---- entry points ----

void CueCaptureAutoSession::on_output_mode(const QString& mode) {
    _guarded("on_output_mode", [&] {
        _output_mode = mode;
        _reassess();
    });
}

void CueCaptureAutoSession::on_live_state(const QString& state) {
    _guarded("on_live_state", [&] {
        _live_state = state;
        if (_live_state != LIVE_IDLE && (_state == State::RUNNING || _state == State::GRACE)) {
            _end_session(QString::fromLatin1(ONLINE_STARTED));
            _state = State::IDLE;
        }
        _reassess();
    });
}

void CueCaptureAutoSession::on_consent_changed(bool granted) {
    _guarded("on_consent_changed", [&] {
        if (!granted) {
            _withdraw();
            return;
        }
        // Consent given again while an old purge is unfinished asks for another pass; _want()
        // stays false until purgeCleared brings a new _reassess.
        if (_consent->purge_pending()) _cleanup->request();
        _reassess();
    });
}

void CueCaptureAutoSession::on_purge_cleared() {
    _guarded("on_purge_cleared", [&] { _reassess(); });
}

void CueCaptureAutoSession::note_blackout(bool active) {
    _guarded("note_blackout", [&] {
        if (_capture) _capture->note_blackout(active);
    });
}

void CueCaptureAutoSession::rebind(SubtitlePlayer* player, data::ScriptData* script) {
    _guarded("rebind", [&] {
        // A session never crosses scripts: this is the end of it, not a rebind.
        if (_state == State::CLOSED) return;
        if (player == _player.data() && script == _script) return;
        _stop_waiting();
        _player = player;
        _script = script;
        if (_state == State::RUNNING || _state == State::GRACE) _end_session(QStringLiteral("script_changed"));
        // A failure latch outlives a change of script: _reassess releases it only once _want() is
        // false, for example after a rebind to no player.
        if (_state != State::LATCHED_OFF) _state = State::IDLE;
        _reassess();
    });
}

void CueCaptureAutoSession::end(const QString& reason) {
    // The app is closing for certain: only ever called past every way to cancel it.
    _guarded("end", [&] {
        _closing = true;
        _start_pending = false;
        _start_timer->stop();
        _stop_waiting();
        _end_session(reason);
        // Has to follow _end_session, which may start this timer again through _defer_tick.
        _tick_timer->stop();
        _state = State::CLOSED;
    });
}

bool CueCaptureAutoSession::wait(double timeout) {
    // Not for use while subtitles are playing.
    try {
        using clock = std::chrono::steady_clock;
        // One deadline covers all recorders. With a timeout of 1.0 s, if the first takes 0.7 s the
        // second gets 0.3 s; after the deadline the rest are still asked, with 0 s. An empty list
        // gives true.
        const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                                 std::chrono::duration<double>(timeout));
        bool all = true;
        for (const auto& recorder : _finishing) {
            const double left = std::max(0.0, std::chrono::duration<double>(deadline - clock::now()).count());
            if (!recorder->wait(left)) all = false;
        }
        return all;
    } catch (...) {
        warn(QStringLiteral("Cue capture wait failed: %1"), current_exception_type_name());
        return false;
    }
}

// ---- state machine ----

void CueCaptureAutoSession::_reassess() {
    const bool want = _want();
    switch (_state) {
    case State::IDLE:
        if (want) _schedule_start();
        break;
    case State::RUNNING:
        if (!want) {
            _grace_timer->start();
            _state = State::GRACE;
        }
        break;
    case State::GRACE:
        if (want) {
            _grace_timer->stop();
            _state = State::RUNNING;
        }
        break;
    case State::WAITING_SWITCH:
        if (!want) {
            _stop_waiting();
            _state = State::IDLE;
        }
        break;
    case State::LATCHED_OFF:
        // After a failure a new start needs _want() to turn false once; otherwise a recorder that
        // fails each time would be started over and over.
        if (!want) _state = State::IDLE;
        break;
    case State::CLOSED:
        break;
    }
}

void CueCaptureAutoSession::_schedule_start() {
    if (_start_pending) return;
    _start_pending = true;
    _start_timer->start();
}

void CueCaptureAutoSession::_on_start_due() {
    _guarded("_on_start_due", [&] {
        if (!_start_pending) return;
        _start_pending = false;
        // WAITING_SWITCH is allowed because _on_waiting_switch schedules a start without leaving
        // that state. In any other state the request is out of date and is dropped.
        if (_state != State::IDLE && _state != State::WAITING_SWITCH) return;
        _stop_waiting();
        if (!_want()) {
            _state = State::IDLE;
            return;
        }
        _start_session();
    });
}

void CueCaptureAutoSession::_start_session() {
    // Taken as the baseline for the idle check, so a last cue switch from long before the session
    // does not end it at the first check.
    _session_started_ns = _clock();
    std::shared_ptr<CueTimingCapture> recorder;
    try {
        CueTimingCapture::Options options;
        options.blackout = static_cast<bool>(_blackout());
        options.root = _root;
        QPointer<CueCaptureAutoSession> self(this);
        options.on_failure = [self](std::exception_ptr error) {
            if (self) self->_on_capture_failed(error);
        };
        options.run = _run;
        recorder = _capture_class(_player, _script, std::move(options));
        recorder->start();
    } catch (...) {
        warn(QStringLiteral("Cue capture did not start: %1"), current_exception_type_name());
        _state = State::LATCHED_OFF;
        return;
    }
    _capture = recorder;
    _idle_timer->start();
    _state = State::RUNNING;
}

// Leaves _state alone; each caller sets the state that follows. Without a recorder only the two
// timers are stopped.
void CueCaptureAutoSession::_end_session(const QString& reason) {
    _grace_timer->stop();
    _idle_timer->stop();
    std::shared_ptr<CueTimingCapture> recorder = std::move(_capture);
    _capture.reset();
    if (!recorder) return;
    std::vector<std::shared_ptr<CueTimingCapture>> still;
    for (auto& r : _finishing)
        if (r->is_writing()) still.push_back(r);
    // Put in the list before end() is called, so that a recorder whose end() throws is still
    // waited for and still handed to a purge.
    still.push_back(recorder);
    _finishing = std::move(still);
    _defer_tick();
    try {
        recorder->end(reason);
    } catch (...) {
        warn(QStringLiteral("Cue capture did not end cleanly: %1"), current_exception_type_name());
    }
}

std::vector<FinishingCapture> CueCaptureAutoSession::_finishing_handles() const {
    std::vector<FinishingCapture> out;
    for (const auto& r : _finishing) out.push_back(r->finishing_handle());
    return out;
}

void CueCaptureAutoSession::_withdraw() {
    // The order matters. The counter goes up first, so that a full pass already running stops as
    // outdated and the one requested below starts from the new value; the session ends before the
    // request so that its recorder is among the handles.
    _run->withdraw();
    _stop_waiting();
    _end_session(QString::fromLatin1(WITHDRAWN));
    if (_state != State::CLOSED) _state = State::IDLE;
    _cleanup->request(_finishing_handles());
}

void CueCaptureAutoSession::_on_grace_elapsed() {
    _guarded("_on_grace_elapsed", [&] {
        if (_state != State::GRACE) return;
        _end_session(QStringLiteral("output_stopped"));
        _state = State::IDLE;
        _reassess();
    });
}

void CueCaptureAutoSession::_on_idle_check() {
    _guarded("_on_idle_check", [&] {
        if (_state != State::RUNNING) return;
        std::int64_t last = _session_started_ns;
        // Idle time runs from the later of session start and last cue switch, so _clock must share
        // the time base of perf_ns. With a start at minute 0 and a last switch at minute 10, the
        // session ends at the first check past minute 55.
        if (_player) last = std::max<std::int64_t>(last, _player->last_switch.perf_ns);
        if (_clock() - last > IDLE_LIMIT_NS) {
            _end_session(QStringLiteral("idle"));
            _wait_for_switch();
        }
    });
}

void CueCaptureAutoSession::_wait_for_switch() {
    _waiting_cue = _player ? _player->current_cue() : nullptr;
    if (_player)
        _waiting_connection =
            connect(_player, &SubtitlePlayer::cueChanged, this, &CueCaptureAutoSession::_on_waiting_switch);
    _listening = true;
    _state = State::WAITING_SWITCH;
}

void CueCaptureAutoSession::_on_waiting_switch(const models::CuePtr& cue) {
    _guarded("_on_waiting_switch", [&] {
        // With cue A showing when the session went idle, another signal for A is ignored, while B,
        // or no cue at all, schedules a start.
        if (cue == _waiting_cue) return;
        _waiting_cue = cue;
        if (_state == State::WAITING_SWITCH) _schedule_start();
    });
}

void CueCaptureAutoSession::_stop_waiting() {
    if (!_listening) return;
    _listening = false;
    if (_waiting_connection) QObject::disconnect(_waiting_connection);
    _waiting_connection = {};
}

void CueCaptureAutoSession::_on_capture_failed(std::exception_ptr error) {
    _guarded("_on_capture_failed", [&] {
        try {
            std::rethrow_exception(error);
        } catch (...) {
            warn(QStringLiteral("Cue capture stopped: %1"), current_exception_type_name());
        }
        _grace_timer->stop();
        _idle_timer->stop();
        std::shared_ptr<CueTimingCapture> recorder = std::move(_capture);
        _capture.reset();
        // end() is not called on a recorder that failed, but it is kept in the list, since its
        // writer may still be busy and wait() and a purge must cover it.
        if (recorder) _finishing.push_back(recorder);
        _state = _want() ? State::LATCHED_OFF : State::IDLE;
    });
}

void CueCaptureAutoSession::_defer_tick() {
    if (!_upload_enabled) return;
    const double span = TICK_AFTER_SESSION_MAX_MS - TICK_AFTER_SESSION_MIN_MS;
    // Somewhere from 10 minutes up to 2 hours: a draw of 0.5 gives 600000 + 3300000 = 3900000 ms,
    // or 65 minutes. Starting the timer again replaces the tick that was due.
    const int delay = static_cast<int>(TICK_AFTER_SESSION_MIN_MS + QRandomGenerator::global()->generateDouble() * span);
    _tick_timer->start(delay);
}

void CueCaptureAutoSession::_on_tick_due() {
    _guarded("_on_tick_due", [&] {
        // Armed before the checks, so an early return or an exception from _request_tick does not
        // stop the hourly ticks.
        _tick_timer->start(TICK_MS);
        if (!_consent->granted() || _consent->purge_pending()) return;
        if (_output_mode == OUTPUT_HIDDEN && _live_state == LIVE_IDLE) (void)_request_tick();
    });
}

}  // namespace tarvo::core::cue_capture
