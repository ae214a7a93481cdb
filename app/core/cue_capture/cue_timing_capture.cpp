/*
 * Listens to the player's cue changes on the GUI thread, copies what each event needs into a job
 * and passes it to a session writer that does the recording. start must run first; the other entry
 * points do nothing, or report an idle state, without an active session or a writer. A timer polls
 * the writer for progress and failure. Errors met while following the show end the session through
 * one path, which stops listening, requests a "failed" end and tells the owner.
 */
#include "app/core/cue_capture/cue_timing_capture.h"

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/player.h"
#include "app/data/script_data.h"
#include "app/utils/clock.h"

namespace tarvo::core::cue_capture {

namespace {

// error must hold an exception, because rethrowing a null pointer is undefined; callers pass
// std::current_exception() from inside a catch block.
void log_exception(const QString& message, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_problem(SessionWriter::LOG_DETAIL, message, e);
    } catch (...) {
        qCWarning(lcCueTimingCapture).noquote() << message + QStringLiteral(": unknown_error");
    }
}

}  // namespace

CueTimingCapture::CueTimingCapture(SubtitlePlayer* player, data::ScriptData* script_data, Options options,
                                   QObject* parent)
    : QObject(parent),
      _player(player),
      _script_data(script_data),
      _blackout(options.blackout),
      _root(options.root ? *options.root : capture_root()),
      _max_pending(options.max_pending),
      _on_recorded(std::move(options.on_recorded)),
      _on_failure(std::move(options.on_failure)),
      _context(std::move(options.context)),
      _capture_run(options.run ? std::move(options.run) : std::make_shared<CaptureRun>()) {
    // A default that can be swapped before start, which calls it once per session. All writers
    // made here share the run passed in, so a caller-supplied run links the session to whatever
    // else holds it.
    writer_factory = [](const std::filesystem::path& root, int max_pending, const CaptureRunPtr& run) {
        return std::make_shared<SessionWriter>(root, max_pending, run);
    };
}

CueTimingCapture::CueTimingCapture(SubtitlePlayer* player, data::ScriptData* script_data)
    : CueTimingCapture(player, script_data, Options{}) {}

CueTimingCapture::~CueTimingCapture() { _disconnect(); }

std::optional<std::filesystem::path> CueTimingCapture::directory() const {
    return _writer ? _writer->directory() : std::nullopt;
}
int CueTimingCapture::written_count() const { return _writer ? _writer->written_switches() : 0; }
int CueTimingCapture::dropped_count() const { return _writer ? _writer->dropped_jobs() : 0; }
bool CueTimingCapture::script_copy_failed() const { return _writer ? _writer->script_copy_failed() : false; }
bool CueTimingCapture::is_writing() const { return _writer ? _writer->is_running() : false; }

// The lambdas hold their own shared pointer to the writer, so the handle stays valid after this
// object is destroyed and keeps the writer alive. Before start there is no writer, and the handle
// reports idle and an immediately successful wait.
FinishingCapture CueTimingCapture::finishing_handle() const {
    SessionWriterPtr writer = _writer;
    if (!writer) return {[] { return false; }, [](double) { return true; }};
    return {[writer] { return writer->is_running(); }, [writer](double timeout) { return writer->wait(timeout); }};
}

// If the callback throws, the assignment does not happen and _last_context keeps the earlier
// record.
utils::Json CueTimingCapture::_read_context() {
    _last_context = _context ? _context() : utils::Json(nullptr);
    return _last_context;
}

void CueTimingCapture::note_state() {
    if (!_active) return;
    try {
        _read_context();
    } catch (...) {
        const auto error = std::current_exception();
        log_exception(QStringLiteral("Cue timing capture could not read the show state"), error);
        _give_up(error);
    }
}

// Both clocks are read first, so the opening time does not include the reads below. Script,
// position and context are gathered before a writer exists; a context callback that throws here
// leaves no writer to end.
void CueTimingCapture::start() {
    const std::int64_t wall_ns = utils::wall_clock_ns();
    const std::int64_t perf_ns = utils::monotonic_ns();
    _shown_cue = _player ? _player->current_cue() : nullptr;
    const ScriptInfo script = _script_info();
    const OptionalView cue = _position_view();
    const utils::Json context = _read_context();
    _writer = writer_factory(_root, _max_pending, _capture_run);
    _writer->begin();
    try {
        _writer->submit_open_session(wall_ns, perf_ns, script, cue, _blackout, context);
        _connect();
        _active = true;
        _poll_timer = new QTimer(this);
        _poll_timer->setInterval(POLL_INTERVAL_MS);
        connect(_poll_timer, &QTimer::timeout, this, &CueTimingCapture::poll);
        _poll_timer->start();
    } catch (...) {
        // The writer has already begun, so it must be told to end before the error goes to the
        // caller. _on_failure is not called on this path, since the exception itself carries the
        // news.
        _stop_listening();
        _writer->request_end(wall_ns, perf_ns, QStringLiteral("failed"), nullptr, 0);
        throw;
    }
}

void CueTimingCapture::_on_cue_changed(const models::CuePtr& cue) {
    // Compares the shared pointer, not the content: a repeated signal for the same cue object is
    // not counted as a switch.
    if (cue == _shown_cue) return;
    try {
        // _player is a QPointer and turns null when the player is destroyed; the throw sends that
        // case through the failure path below.
        if (!_player) throw std::logic_error("player is gone");
        const models::CueListPtr cues = _player->cues;
        const int index = _player->current_index();
        const CueSwitchMark mark = _player->last_switch;
        _shown_cue = cue;
        // Counted before the views are built, so the first switch has ordinal 1 and a switch that
        // fails below is still included in the final count sent by _give_up.
        ++_switch_count;
        SwitchJob job;
        job.mark = mark;
        job.ordinal = _switch_count;
        job.index = index;
        // previous and following are neighbours in the list, while shown comes from the switch
        // mark. With index 10 and from_index 2, previous is cue 9, following is cue 11 and shown
        // is cue 2.
        job.previous = _view(cues, index - 1);
        job.current = _view(cues, index);
        job.following = _view(cues, index + 1);
        job.shown = _view(cues, mark.from_index);
        job.blackout = _blackout;
        job.cue_count = cues ? static_cast<int>(cues->size()) : 0;
        job.context = _switch_context();
        _writer->submit_switch(std::move(job));
    } catch (...) {
        const auto error = std::current_exception();
        log_exception(QStringLiteral("Cue timing capture could not read the switch"), error);
        _give_up(error);
    }
}

void CueTimingCapture::note_blackout(bool active) {
    if (active == _blackout) return;
    // Stored even when no capture is active, because start passes the current value to the writer
    // as the session's opening state.
    _blackout = active;
    if (!_active) return;
    try {
        _writer->submit_record_blackout(utils::wall_clock_ns(), utils::monotonic_ns(), active, _read_context());
    } catch (...) {
        const auto error = std::current_exception();
        log_exception(QStringLiteral("Cue timing capture could not note the blackout"), error);
        _give_up(error);
    }
}

void CueTimingCapture::rebind(SubtitlePlayer* player, data::ScriptData* script_data) {
    if (!_active) return;
    try {
        // The old player is disconnected before the members change, so its signals cannot be
        // recorded against the new script. _shown_cue is then taken from the new player, so that a
        // signal repeating its current cue is not recorded as a switch. Connecting comes last,
        // after the writer has received the new binding, so later switches follow it in the job
        // order.
        _disconnect();
        _player = player;
        _script_data = script_data;
        _shown_cue = _player ? _player->current_cue() : nullptr;
        _writer->submit_bind_script(utils::wall_clock_ns(), utils::monotonic_ns(), _script_info(), _position_view(),
                                    _blackout, _read_context());
        _connect();
    } catch (...) {
        const auto error = std::current_exception();
        log_exception(QStringLiteral("Cue timing capture could not follow the new script"), error);
        _give_up(error);
    }
}

void CueTimingCapture::end(const QString& reason) {
    if (!_active) return;
    // Listening stops before the times are taken, so no switch can be submitted after the end
    // request. It also clears _active, which makes a second end return at once.
    _stop_listening();
    const std::int64_t wall_ns = utils::wall_clock_ns();
    const std::int64_t perf_ns = utils::monotonic_ns();
    utils::Json context;
    try {
        context = _read_context();
    } catch (...) {
        // The end request goes out all the same, so the writer thread ends.
        _writer->request_end(wall_ns, perf_ns, reason, nullptr, _switch_count);
        throw;
    }
    _writer->request_end(wall_ns, perf_ns, reason, context, _switch_count);
}

bool CueTimingCapture::wait(double timeout) {
    // Without a writer there is nothing to wait for, which counts as success; an exception from
    // the writer's wait is reported as false, like a wait that did not finish.
    if (!_writer) return true;
    try {
        return _writer->wait(timeout);
    } catch (...) {
        return false;
    }
}

void CueTimingCapture::poll() {
    if (!_writer || !_active) return;
    // Failure is looked at before progress. _give_up clears _active and stops the timer, so one
    // writer failure is reported only once.
    if (auto failure = _writer->failure()) {
        _give_up(failure);
        return;
    }
    const std::tuple<int, int, bool> news{_writer->written_switches(), _writer->dropped_jobs(),
                                          _writer->script_copy_failed()};
    // A change in any of the three values triggers the callback, though it receives only the
    // written count; a new dropped job alone is enough. _reported starts at 0, 0 and false, so an
    // untouched writer causes no call.
    if (news == _reported) return;
    _reported = news;
    if (_on_recorded) _on_recorded(_writer->written_switches());
}

void CueTimingCapture::_give_up(std::exception_ptr error) {
    // The session is made inactive before the handler runs, so a handler that calls end finds
    // nothing left to do. The end request also precedes the handler, whose own exceptions are
    // logged and go no further.
    _stop_listening();
    if (_writer)
        _writer->request_end(utils::wall_clock_ns(), utils::monotonic_ns(), QStringLiteral("failed"), nullptr,
                             _switch_count);
    if (!_on_failure) return;
    try {
        _on_failure(error);
    } catch (...) {
        log_exception(QStringLiteral("Cue timing failure handler failed"), std::current_exception());
    }
}

void CueTimingCapture::_stop_listening() {
    _active = false;
    _disconnect();
    if (_poll_timer) {
        _poll_timer->stop();
        // This can run inside poll, which the timer's own timeout signal calls. deleteLater
        // postpones the deletion to the event loop, so the sender is not destroyed while it is
        // still emitting.
        _poll_timer->deleteLater();
        _poll_timer = nullptr;
    }
}

void CueTimingCapture::_connect() {
    if (!_player) return;
    _cue_connection = connect(_player, &SubtitlePlayer::cueChanged, this, &CueTimingCapture::_on_cue_changed);
}

void CueTimingCapture::_disconnect() {
    if (_cue_connection) QObject::disconnect(_cue_connection);
    _cue_connection = {};
}

// The range check lets callers ask for neighbours without testing the ends: with three cues, index
// -1 or 3 gives nullopt, as does a missing list or a null cue.
OptionalView CueTimingCapture::_view(const models::CueListPtr& cues, int index) const {
    if (!cues || index < 0 || index >= static_cast<int>(cues->size())) return std::nullopt;
    const models::CuePtr& cue = (*cues)[static_cast<std::size_t>(index)];
    if (!cue) return std::nullopt;
    CueView view;
    view.index = index;
    view.id = cue->id;
    view.character = cue->character;
    view.line = cue->line;
    return view;
}

OptionalView CueTimingCapture::_position_view() const {
    if (!_player) return std::nullopt;
    return _view(_player->cues, _player->current_index());
}

ScriptInfo CueTimingCapture::_script_info() const {
    ScriptInfo info;
    info.cue_count = _player ? _player->total_cues() : 0;
    // Without script data or a document, only the cue count is filled in; the languages and
    // doc_uuid keep their defaults.
    const models::SubtitleDocument* document = _script_data ? _script_data->document() : nullptr;
    if (document) {
        for (const QString& code : document->meta.language) info.source_languages << code;
        info.doc_uuid = document->doc_uuid;
    }
    return info;
}

}  // namespace tarvo::core::cue_capture
