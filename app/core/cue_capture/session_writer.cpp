/*
 * Records a capture session as a folder holding an append-only events file and a manifest that is
 * replaced as a whole. Callers queue closures under _mutex; _run() executes them in order on a
 * detached thread until it meets the end job, then _finish() closes the events file and _settle()
 * decides whether the folder stays. open_session has to run before the other recording jobs, since
 * it sets the time origin and opens the file. Two things halt writing early: a stored failure and
 * a change of the run's generation. In both cases the queue is still drained, so the end job is
 * reached.
 */
#include "app/core/cue_capture/session_writer.h"

#include <QDateTime>
#include <QTimeZone>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/core/cue_capture/capture_locations.h"
#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/cue_capture/syllable_estimate.h"
#include "app/data/language_catalogue.h"
#include "app/data/script_data.h"
#include "app/edition/edition.h"
#include "app/version/version.h"

namespace tarvo::core::cue_capture {

namespace fs = std::filesystem;
using utils::Json;

namespace {

// Waits before the second and third attempt of a refused manifest rename.
constexpr double MANIFEST_RETRY_S[] = {0.1, 0.3};

const char* platform_name() {
#if defined(Q_OS_MACOS)
    return "darwin";
#elif defined(Q_OS_WIN)
    return "win32";
#else
    return "linux";
#endif
}

// Keeps non-ASCII characters as they are and substitutes invalid UTF-8 instead of throwing, so a
// damaged string can't end the capture.
std::string scalar_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Recurses by hand because the compact dump puts no space after separators: an object with a = 1
// and b = [2, 3] becomes {"a": 1, "b": [2, 3]}. Keys pass through scalar_text too, which quotes
// and escapes them.
void append_spaced(std::string& out, const Json& value) {
    if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += scalar_text(Json(it.key()));
            out += ": ";
            append_spaced(out, it.value());
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const Json& item : value) {
            if (!first) out += ", ";
            first = false;
            append_spaced(out, item);
        }
        out.push_back(']');
    } else {
        out += scalar_text(value);
    }
}

std::string to_std(const QString& text) { return text.toUtf8().toStdString(); }

// Built on first use and shared by all writers; initialising a function-local static is
// thread-safe.
const std::set<QString>& catalogue_codes() {
    static const std::set<QString> codes = [] {
        std::set<QString> out;
        for (const auto& item : data::supported_language_items()) out.insert(item.second);
        return out;
    }();
    return codes;
}

}  // namespace

// With any other reason _settle() deletes the folder of a session that didn't fail, however good
// its figures are.
bool is_uploadable_end_reason(const QString& reason) {
    return reason == QLatin1String("app_closed") || reason == QLatin1String("idle") ||
           reason == QLatin1String("script_changed") || reason == QLatin1String("output_stopped");
}

std::string event_line(const Json& record) {
    std::string out;
    append_spaced(out, record);
    return out;
}

std::string manifest_text(const Json& manifest) {
    return manifest.dump(2, ' ', false, Json::error_handler_t::replace);
}

// The generation is read from _capture_run, which works because that member is declared, and so
// initialised, before _generation. Without a run the writer makes one of its own.
SessionWriter::SessionWriter(fs::path root, int max_pending, CaptureRunPtr run)
    : _root(std::move(root)),
      _max_pending(max_pending),
      _capture_run(run ? std::move(run) : std::make_shared<CaptureRun>()),
      _generation(_capture_run->generation.load()) {}

// The thread holds a shared_ptr to the writer, so this can't run while jobs are still being
// written. It closes a file that _finish() never got to.
SessionWriter::~SessionWriter() {
    if (_events) std::fclose(_events);
}

void SessionWriter::begin() {
    {
        // Checking and setting the flag under one lock makes a second call do nothing, so two
        // threads never share the queue. Jobs queued before begin() wait for the thread.
        std::lock_guard lock(_mutex);
        if (_started) return;
        _started = true;
    }
    // Detached: the writer never keeps the process alive.
    std::thread([self = shared_from_this()] {
        name_current_thread("cue-timing-writer");
        self->_run();
    }).detach();
}

std::size_t SessionWriter::pending_jobs() const {
    std::lock_guard lock(_mutex);
    return _jobs.size();
}

void SessionWriter::_enqueue(Job job) {
    {
        std::lock_guard lock(_mutex);
        _jobs.push_back(std::move(job));
    }
    _wake.notify_one();
}

// The limit counts every waiting job, not just switches, yet only switches are refused. A limit of
// zero or less refuses them all. The refused switch leaves a gap in the ordinals, which
// record_switch() reports as dropped_before.
void SessionWriter::submit_switch(SwitchJob job) {
    if (pending_jobs() >= static_cast<std::size_t>(std::max(0, _max_pending))) {
        _dropped_jobs.fetch_add(1);
        return;
    }
    _enqueue(Job{[this, job = std::move(job)] { record_switch(job); }});
}

void SessionWriter::submit(std::function<void()> op) { _enqueue(Job{std::move(op)}); }

void SessionWriter::submit_open_session(std::int64_t wall_ns, std::int64_t perf_ns, ScriptInfo script,
                                        OptionalView cue, bool blackout, Json context) {
    // Captures by value, since the job runs on the writer thread after the caller's arguments are
    // gone.
    submit([=, this] { open_session(wall_ns, perf_ns, script, cue, blackout, context); });
}

void SessionWriter::submit_bind_script(std::int64_t wall_ns, std::int64_t perf_ns, ScriptInfo script,
                                       OptionalView cue, bool blackout, Json context) {
    submit([=, this] { bind_script(wall_ns, perf_ns, script, cue, blackout, context); });
}

void SessionWriter::submit_record_blackout(std::int64_t wall_ns, std::int64_t perf_ns, bool active, Json context) {
    submit([=, this] { record_blackout(wall_ns, perf_ns, active, context); });
}

// Queued at the tail like any other job, so everything submitted earlier is handled before the
// session ends. Jobs queued after it are not run.
void SessionWriter::request_end(std::int64_t wall_ns, std::int64_t perf_ns, const QString& reason, Json context,
                                int seen_switches) {
    Job job;
    job.end = true;
    job.wall_ns = wall_ns;
    job.perf_ns = perf_ns;
    job.reason = reason;
    job.context = std::move(context);
    job.seen_switches = seen_switches;
    _enqueue(std::move(job));
}

bool SessionWriter::wait(double timeout) {
    std::unique_lock lock(_mutex);
    // A writer that was never started has nothing to wait for. The predicate covers a thread that
    // finished before this call, and a negative timeout only checks the state.
    if (!_started) return true;
    const auto limit = std::chrono::duration<double>(std::max(0.0, timeout));
    return _ended.wait_for(lock, limit, [this] { return _finished; });
}

bool SessionWriter::is_running() const {
    std::lock_guard lock(_mutex);
    return _started && !_finished;
}

std::exception_ptr SessionWriter::failure() const {
    std::lock_guard lock(_mutex);
    return _failure;
}

std::optional<fs::path> SessionWriter::directory() const {
    std::lock_guard lock(_mutex);
    return _directory;
}

// True once the run's generation differs from the one taken at construction; it never resets the
// stored value, so each caller reads the current state.
bool SessionWriter::_revoked() const { return _capture_run->generation.load() != _generation; }

void SessionWriter::_run() {
    try {
        Job end;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [this] { return !_jobs.empty(); });
                job = std::move(_jobs.front());
                _jobs.pop_front();
            }
            if (job.end) {
                end = std::move(job);
                break;
            }
            // The job runs without _mutex held, so a slow disk doesn't block the submitting side.
            // After a failure or a withdrawal, jobs are taken off the queue but skipped.
            if (!failure() && !_revoked()) {
                try {
                    job.op();
                } catch (...) {
                    _stop_writing(std::current_exception());
                }
            }
        }
        _finish(end.wall_ns, end.perf_ns, end.reason, end.seen_switches);
    } catch (const std::exception& error) {
        log_problem(LOG_DETAIL, QStringLiteral("Cue timing writer stopped"), error);
    } catch (...) {
        qCWarning(lcCueTimingCapture).noquote() << QStringLiteral("Cue timing writer stopped: unknown_error");
    }
    {
        // Reached even when _finish() throws; otherwise wait() would sit out its full timeout and
        // is_running() would stay true.
        std::lock_guard lock(_mutex);
        _finished = true;
    }
    _ended.notify_all();
}

// Publishes the failure first, which makes _run() skip later jobs, then rethrows it locally just
// to get at its type for the log.
void SessionWriter::_stop_writing(std::exception_ptr error) {
    {
        std::lock_guard lock(_mutex);
        _failure = error;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_problem(LOG_DETAIL, QStringLiteral("Cue timing capture stopped"), e);
    } catch (...) {
        qCWarning(lcCueTimingCapture).noquote() << QStringLiteral("Cue timing capture stopped: unknown_error");
    }
}

// ---- jobs ----

void SessionWriter::open_session(std::int64_t wall_ns, std::int64_t perf_ns, const ScriptInfo& script,
                                 const OptionalView& cue, bool blackout, const Json&) {
    // Set before any event is written, as each t_ms is measured from this point.
    _start_perf_ns = perf_ns;
    _use_script(script);
    _quality = SessionQuality(script.cue_count);
    {
        // The generation check and the folder creation share one hold of the latch, so code that
        // takes the same latch can't act between them.
        std::lock_guard latch(_capture_run->latch);
        if (_revoked()) return;
        _open_folder(wall_ns);
    }
    const auto folder = directory();
    // No folder means _open_folder() found a withdrawal and undid its work. Later jobs are skipped
    // for the same reason, so the missing events file isn't touched.
    if (!folder) return;
    _events = std::fopen((*folder / EVENTS_FILE).c_str(), "ab");
    if (!_events) throw std::system_error(errno, std::generic_category(), "cannot open the events file");
    _manifest = Json::object();
    _manifest["schema_version"] = SCHEMA_VERSION;
    _manifest["tier"] = TIER;
    _manifest["end_reason"] = nullptr;
    _manifest["switch_count"] = 0;
    _manifest["dropped_events"] = 0;
    Json app = Json::object();
    app["version"] = to_std(version::get_app_version());
    app["edition"] = to_std(edition::current_edition());
    app["platform"] = platform_name();
    _manifest["app"] = app;
    // Must come before the first manifest write so that the file on disk already carries the
    // upload id, date and script key.
    _on_session_opened(wall_ns);
    _refresh_manifest();
    _write_event("session_start", perf_ns, _position_fields(cue, blackout));
}

void SessionWriter::bind_script(std::int64_t, std::int64_t perf_ns, const ScriptInfo& script,
                                const OptionalView& cue, bool blackout, const Json&) {
    _use_script(script);
    _quality = SessionQuality(script.cue_count);
    // The next switch gets no dwell, because the time since the last one belongs to the old
    // script. Role numbers and quality figures restart as well, while _seq, _last_ordinal and
    // _switch_count run on through the session.
    _last_switch_ms.reset();
    _role_numbers.clear();
    _write_event("script_bound", perf_ns, _position_fields(cue, blackout));
}

void SessionWriter::record_blackout(std::int64_t, std::int64_t perf_ns, bool active, const Json&) {
    Json fields = Json::object();
    fields["active"] = active;
    _write_event("blackout", perf_ns, fields);
}

void SessionWriter::record_switch(const SwitchJob& job) {
    const double t_ms = _elapsed_ms(job.mark.perf_ns);
    // Ordinals are expected to rise by one from 1. If the last was 4 and this one is 7, two
    // switches were dropped, and the dwell stays null because the time since ordinal 4 spans cues
    // that weren't recorded.
    const int dropped_before = job.ordinal - _last_ordinal - 1;
    std::optional<double> dwell;
    if (_last_switch_ms && dropped_before == 0) dwell = round_places(t_ms - *_last_switch_ms, 3);
    _last_ordinal = job.ordinal;
    // Updated for system switches too, so an operator switch at 8000 after a system one at 5000
    // has a dwell of 3000.
    _last_switch_ms = t_ms;
    const QString source = classify_switch_source(job.mark.reason);
    std::optional<int> step;
    // A negative from_index means there was no cue to step from. Moving from 4 to 5 gives 1, and
    // from 5 back to 2 gives -3.
    if (job.mark.from_index >= 0) step = job.index - job.mark.from_index;
    const auto speaker = [](const OptionalView& view) { return view ? view->character : std::nullopt; };
    // The first cue is no change of speaker. A missing cue and a cue without a character compare
    // as equal.
    const bool speaker_changed = job.previous.has_value() && speaker(job.previous) != speaker(job.current);
    Json fields = Json::object();
    fields["source"] = to_std(source);
    fields["step"] = step ? Json(*step) : Json(nullptr);
    fields["dwell_ms"] = dwell ? Json(*dwell) : Json(nullptr);
    fields["dropped_before"] = dropped_before;
    fields["speaker_changed"] = speaker_changed;
    fields["blackout"] = job.blackout;
    fields["previous_cue"] = _cue_fields(job.previous);
    fields["current_cue"] = _cue_fields(job.current);
    fields["next_cue"] = _cue_fields(job.following);
    // Only a capture that asks for it records a context; the release one never does.
    if (!job.context.is_null()) fields["context"] = job.context;
    _write_event("cue_switch", job.mark.perf_ns, fields);
    // Counted after the line is written: if the write throws, this switch ends up in
    // dropped_events rather than switch_count.
    _switch_count.fetch_add(1);
    _quality.add(source, step, dwell, job.index, t_ms, job.cue_count);
}

// Call this before building any cue or position fields, as they read _script and _language.
void SessionWriter::_use_script(const ScriptInfo& script) {
    _script = script;
    _language = syllable_language(script.source_languages);
}

void SessionWriter::_open_folder(std::int64_t) {
    const auto& uuid = _script.doc_uuid;
    const auto& key_path = _capture_run->key_path;
    // Set only here, so the key names the script the session opened with, even if another is bound
    // later.
    if (uuid && !uuid->isEmpty() && key_path) _script_key = script_key(*key_path, *uuid);
    const fs::path folder = _create_session_dir();
    {
        std::lock_guard lock(_mutex);
        _directory = folder;
    }
    // A withdrawal may arrive while the folder is being made. Then the key file and the folder go,
    // and the path is cleared last because _delete_directory() looks it up. That call locks _mutex
    // itself, so the lock here is taken only afterwards.
    if (_revoked()) {
        if (key_path) ::unlink(key_path->c_str());
        _delete_directory();
        std::lock_guard lock(_mutex);
        _directory.reset();
    }
}

fs::path SessionWriter::_create_session_dir() {
    fs::create_directories(_root);
    const fs::path folder = _root / random_hex(16);
    // create_directory returns false for an existing folder; throwing keeps two sessions from
    // mixing their files.
    if (!fs::create_directory(folder)) {
        throw fs::filesystem_error("session folder exists", folder, std::make_error_code(std::errc::file_exists));
    }
    return folder;
}

void SessionWriter::_delete_directory() {
    const auto folder = directory();
    if (!folder) return;
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log_problem(LOG_DETAIL, QStringLiteral("Cue timing session folder not deleted"),
                    fs::filesystem_error("remove", *folder, ec));
    }
}

// ---- ending and settling ----

void SessionWriter::_finish(std::int64_t wall_ns, std::int64_t perf_ns, const QString& reason, int seen_switches) {
    // If the closing event can't be written, the failure is stored here, so the end reason below
    // becomes "failed".
    if (!failure() && !_revoked() && _events) {
        try {
            Json fields = Json::object();
            fields["end_reason"] = to_std(reason);
            _write_event("session_end", perf_ns, fields);
        } catch (...) {
            _stop_writing(std::current_exception());
        }
    }
    // Without a folder the session never opened or was withdrawn while opening, so there is
    // nothing to settle.
    if (!directory()) return;
    _close_events();
    const bool failed = static_cast<bool>(failure());
    _manifest["end_reason"] = failed ? std::string("failed") : to_std(reason);
    _manifest["switch_count"] = _switch_count.load();
    // Covers switches refused by a full queue and those skipped after a failure: 50 seen and 47
    // written gives 3.
    _manifest["dropped_events"] = seen_switches - _switch_count.load();
    (void)wall_ns;
    _settle(perf_ns, reason);
}

void SessionWriter::_close_events() {
    if (!_events) return;
    std::FILE* file = _events;
    // Cleared before fclose, because the stream is unusable afterwards even on error and the
    // destructor would close it again.
    _events = nullptr;
    if (std::fclose(file) != 0) {
        log_problem(LOG_DETAIL, QStringLiteral("Cue timing events file did not close cleanly"),
                    std::system_error(errno, std::generic_category()));
    }
}

// Three outcomes: a session worth keeping is marked pending, a failed one keeps its folder without
// that mark, and the rest are deleted. For example, a span of 540000 ms is below the 600000 the
// policy asks for, so that folder goes.
void SessionWriter::_settle(std::int64_t perf_ns, const QString& reason) {
    _manifest["duration_ms"] = _elapsed_ms(perf_ns);
    _manifest["cue_count_max"] = _quality.cue_count_max;
    _manifest["quality"] = _quality.summary();
    const bool failed = static_cast<bool>(failure());
    const bool keep = !failed && _worth_keeping(reason);
    {
        std::lock_guard latch(_capture_run->latch);
        if (!_revoked() && (keep || failed)) {
            if (keep) _manifest["upload_state"] = UPLOAD_STATE_PENDING;
            _refresh_manifest();
        }
    }
    // The generation is read again after the latch is released, so a withdrawal that came during
    // the manifest write still removes the folder.
    if (_revoked() || !(keep || failed)) _delete_directory();
}

bool SessionWriter::_worth_keeping(const QString& reason) const {
    return is_uploadable_end_reason(reason) && _quality.failures().isEmpty();
}

double SessionWriter::_elapsed_ms(std::int64_t perf_ns) const {
    // Subtracts as integers before converting, which keeps precision for large clock values:
    // 1,234,567,890 ns after the start gives 1234.568.
    return round_places(static_cast<double>(perf_ns - _start_perf_ns) / 1'000'000.0, 3);
}

// A failed manifest write is logged and doesn't count as a session failure, unlike a failed event
// write, which stops the recording.
void SessionWriter::_refresh_manifest() {
    try {
        _write_manifest();
    } catch (const std::exception& error) {
        log_problem(LOG_DETAIL, QStringLiteral("Cue timing manifest update skipped"), error);
    }
}

void SessionWriter::_write_manifest() {
    const auto folder = directory();
    if (!folder) throw std::logic_error("no session folder");
    const std::string text = manifest_text(_manifest);
    // Written beside the target and renamed over it, so a reader finds the old or the new manifest
    // but no half-written one. The sync comes before the rename so that the contents are pushed
    // out before the name points to them.
    const fs::path temp = *folder / (std::string(SESSION_FILE) + ".tmp");
    const fs::path target = *folder / SESSION_FILE;
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) throw fs::filesystem_error("cannot write the manifest", temp, std::error_code(errno, std::generic_category()));
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                         ::fsync(fileno(file)) == 0;
    // Saved now because fclose may overwrite errno, and the first error is the one to report.
    const int write_errno = errno;
    if (std::fclose(file) != 0 || !written) {
        throw fs::filesystem_error("cannot write the manifest", temp,
                                   std::error_code(written ? errno : write_errno, std::generic_category()));
    }
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        fs::rename(temp, target, ec);
        if (!ec) return;
        const bool refused = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
        // Only permission errors are retried, after 0.1 s and 0.3 s. The third refusal throws,
        // which also keeps attempt within the two entries of the wait table.
        if (!refused || attempt >= 2) throw fs::filesystem_error("cannot replace the manifest", target, ec);
        std::this_thread::sleep_for(std::chrono::duration<double>(MANIFEST_RETRY_S[attempt]));
    }
}

void SessionWriter::_write_event(const char* type, std::int64_t perf_ns, Json fields) {
    Json record = Json::object();
    record["type"] = type;
    record["seq"] = _seq;
    record["t_ms"] = _elapsed_ms(perf_ns);
    // Merged after the common members, so a field called type, seq or t_ms would replace them.
    for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = it.value();
    ++_seq;
    _write_line(record);
}

void SessionWriter::_write_line(const Json& record) {
    if (!_events) throw std::logic_error("events file is not open");
    std::string line = event_line(record);
    line.push_back('\n');
    // Flushed per line so that events already written outlive a crash of the process.
    if (std::fwrite(line.data(), 1, line.size(), _events) != line.size() || std::fflush(_events) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot append an event");
    }
}

void SessionWriter::_on_session_opened(std::int64_t wall_ns) {
    _manifest["upload_id"] = random_hex(16);
    // The date is taken in UTC: a session started at 01:30 in a UTC+2 zone carries the previous
    // day's date.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(wall_ns / 1000000, Qt::UTC);
    _manifest["started_date"] = to_std(start.date().toString(QStringLiteral("yyyy-MM-dd")));
    _manifest["duration_ms"] = nullptr;
    _manifest["script_key"] = _script_key ? Json(*_script_key) : Json(nullptr);
    _manifest["cue_count_max"] = _quality.cue_count_max;
    _manifest["quality"] = nullptr;
    _manifest["upload_state"] = nullptr;
    _manifest["run_id"] = _capture_run->run_id;
}

Json SessionWriter::_position_fields(const OptionalView& cue, bool blackout) {
    Json fields = Json::object();
    fields["cue_count"] = _script.cue_count;
    fields["source_languages"] = _source_languages();
    // Joins the language with the version of the syllable rules, so counts made under different
    // rules can be told apart.
    if (_language) fields["syllable_method"] = to_std(*_language + QStringLiteral("-v") + QString::number(RULES_VERSION));
    else fields["syllable_method"] = nullptr;
    fields["blackout"] = blackout;
    fields["current_cue"] = _cue_fields(cue);
    return fields;
}

// Stores the index, id, role number and text shape, not the line or the character's name. Stage
// information has a null role and is marked by its own flag. A missing cue becomes null.
Json SessionWriter::_cue_fields(const OptionalView& cue) {
    if (!cue) return nullptr;
    const bool stage = cue->character && *cue->character == data::SYSTEM_STAGE_INFO_ROLE;
    Json out = Json::object();
    out["index"] = cue->index;
    out["id"] = cue->id;
    out["role"] = stage ? Json(nullptr) : _role_number(cue->character);
    out["is_stage_info"] = stage;
    const Json shape = text_shape(cue->line, _language);
    for (auto it = shape.begin(); it != shape.end(); ++it) out[it.key()] = it.value();
    return out;
}

// Numbers follow first appearance: characters A, B, A give 1, 2, 1. A switch asks for the
// previous, current and next cue in that order, so a role may get its number before its cue is
// shown.
Json SessionWriter::_role_number(const std::optional<QString>& character) {
    if (!character || character->isEmpty()) return nullptr;
    auto it = _role_numbers.find(*character);
    if (it != _role_numbers.end()) return it->second;
    const int number = static_cast<int>(_role_numbers.size()) + 1;
    _role_numbers.emplace(*character, number);
    return number;
}

Json SessionWriter::_source_languages() const {
    Json out = Json::array();
    for (const QString& code : _script.source_languages) {
        const QString normalized = data::normalize_language_code(code);
        // A code outside the catalogue becomes "other", so free text from a script doesn't reach
        // the file. Entries aren't merged: two unknown codes give two "other" items.
        out.push_back(catalogue_codes().count(normalized) ? to_std(normalized) : std::string("other"));
    }
    return out;
}

}  // namespace tarvo::core::cue_capture
