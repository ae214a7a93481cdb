/*
 * Watches an open script for edits and saves it in the background: mark_dirty restarts a debounce
 * timer, the timers ask _request_save for a snapshot, and the save coordinator writes that copy
 * and reports back to _on_job_finished. Large scripts are copied in slices between events to keep
 * the interface responsive. _generation ties this together, since a result clears the dirty flag
 * only if no edit raised the number after the copy. One own job is tracked in flight and one
 * snapshot held back, a newer one replacing it. An outside change of the target pauses saving
 * until mark_saved or update_script_data.
 */
#include "app/core/autosave/autosave_manager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <filesystem>

#include "app/core/autosave/save_worker.h"
#include "app/persistence/catalog_queue.h"
#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcAutosave, "app.core.autosave.autosave_manager")

namespace tarvo::core::autosave {

namespace fs = std::filesystem;

namespace {
double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// weakly_canonical also accepts a path whose last parts do not exist yet, so a target can be
// compared before its first write. Any filesystem error it reports yields nothing.
std::optional<QString> resolved(const QString& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path.toStdString()), ec);
    if (ec) return std::nullopt;
    const fs::path p = fs::weakly_canonical(abs, ec);
    if (ec) return std::nullopt;
    return QString::fromStdString(p.string());
}

// A snapshot is let go of last where its result is handled; freeing a large
// script's cues there would stall the interface, so that thread hands them
// to a pool thread.
void free_snapshot_document(const models::SubtitleDocument* document) {
    // While the application closes (its last windows go) there may be no
    // pool any more.
    QThreadPool* pool = nullptr;
    if (QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        pool = QThreadPool::globalInstance();
    if (pool == nullptr) {
        delete document;
        return;
    }
    pool->start([document] { delete document; });
}
}  // namespace

// Counts every cue with a missing or blank character but keeps only the first five ids: seven such
// cues give count 7 and five ids, and report then adds the ellipsis.
void AutosaveManager::BlankSpeakers::note(const models::Cue& cue) {
    if (cue.character && !utils::is_blank(*cue.character)) return;
    if (++count <= 5) ids << QString::number(cue.id);
}

void AutosaveManager::BlankSpeakers::report() const {
    if (count == 0) return;
    qCWarning(lcAutosave, "AutosaveManager: %d cue(s) have empty character field – saving draft as-is (ids: [%s]%s)",
              count, qUtf8Printable(ids.join(QStringLiteral(", "))), count > 5 ? " …" : "");
}

AutosaveManager::AutosaveManager(AutosaveScriptSource* script_data, QObject* parent)
    : AutosaveManager(script_data, Options(), parent) {}

AutosaveManager::AutosaveManager(AutosaveScriptSource* script_data, const Options& options, QObject* parent)
    : QObject(parent),
      _script_data(script_data),
      _backend(options.backend ? options.backend : std::make_shared<LocalFileBackend>()),
      _sync(options.sync_adapter ? options.sync_adapter : std::make_shared<NoopSyncAdapter>()),
      _coordinator(options.coordinator ? options.coordinator : get_save_coordinator()),
      _flush_timeout_ms(options.flush_timeout_ms),
      _shutdown_timeout_ms(options.shutdown_timeout_ms) {
    connect(_coordinator, &SaveCoordinator::finished, this, &AutosaveManager::_on_job_finished);
    // The baseline comes from the identity the source reports. Without a path there is no
    // baseline, as a draft is submitted without an expected identity.
    if (auto identity = _script_data ? _script_data->last_file_identity() : std::nullopt)
        _last_known_hint = identity;
    else if (_script_data && !_script_data->filepath().isEmpty())
        _last_known_hint = FileIdentityHint{false};

    _defer_timer = new QTimer(this);
    _defer_timer->setSingleShot(true);
    _defer_timer->setInterval(EDIT_DEFER_MS);
    connect(_defer_timer, &QTimer::timeout, this, &AutosaveManager::_on_deferred_save);
    _debounce_timer = new QTimer(this);
    _debounce_timer->setSingleShot(true);
    _debounce_timer->setInterval(options.debounce_ms);
    connect(_debounce_timer, &QTimer::timeout, this, &AutosaveManager::_on_debounce_timeout);
    // This timer repeats. Steady typing keeps restarting the debounce timer, and without this one
    // no save would be asked for until a pause.
    _snapshot_timer = new QTimer(this);
    _snapshot_timer->setInterval(options.snapshot_ms);
    connect(_snapshot_timer, &QTimer::timeout, this, &AutosaveManager::_on_snapshot_timeout);
    _snapshot_timer->start();
    _slice_timer = new QTimer(this);
    _slice_timer->setSingleShot(true);
    // With a zero interval the next slice runs once the event loop comes round again, so input is
    // handled between slices.
    _slice_timer->setInterval(0);
    connect(_slice_timer, &QTimer::timeout, this, &AutosaveManager::_continue_sliced_snapshot);
    qCInfo(lcAutosave, "AutosaveManager ready (async worker) – debounce=%dms, snapshot=%ds",
           options.debounce_ms, options.snapshot_ms / 1000);
}

// ---- dirty state ----

void AutosaveManager::mark_dirty(const QString& source) {
    if (!_script_data || !_script_data->document()) {
        qCDebug(lcAutosave, "AutosaveManager: mark_dirty ignored – no document loaded [source=%s]",
                qUtf8Printable(source));
        return;
    }
    // Raised on every edit, also when already dirty: it is how a finished job or a running copy is
    // recognised as older than the text.
    ++_generation;
    if (!_dirty) {
        qCDebug(lcAutosave, "AutosaveManager: document marked dirty [source=%s]", qUtf8Printable(source));
        _dirty = true;
        emit status_changed(STATUS_MODIFIED);
    }
    // start() restarts a running timer, so the delay counts from the last edit: with 2000 ms,
    // edits at 0 and 1500 fire once at 3500.
    _debounce_timer->start();
}

// Takes the caller's word that the content is stored and writes nothing. A job in flight and a
// held-back snapshot are left alone; a pause after a conflict is lifted.
void AutosaveManager::mark_saved() {
    if (_dirty) qCDebug(lcAutosave, "AutosaveManager: dirty flag cleared");
    _dirty = false;
    // The baseline is what the controller itself confirmed, never a fresh
    // look, which would adopt the newer outside version as ours.
    if (_conflicted_path && _script_data && !_script_data->filepath().isEmpty())
        _last_known_hint = _script_data->last_file_identity().value_or(FileIdentityHint{false});
    _conflicted_path.reset();
    _debounce_timer->stop();
    _cancel_sliced_snapshot();
    emit status_changed(STATUS_CLEAN);
}

// Moves the baseline only for a verified commit to the file that is open now. Without it the next
// autosave would carry the identity from before that write and could be taken for a conflict.
void AutosaveManager::record_committed_external_write(const SaveResult& result) {
    if (!result.commit_verified || !result.written_file) return;
    if (!_script_data || !_script_data->document()) return;
    if (!_paths_equal(result.target_path, _resolve_save_path())) return;
    _last_known_hint = result.written_file;
}

void AutosaveManager::on_manual_save_committed(const SaveResult& result) {
    record_committed_external_write(result);
    mark_saved();
}

// A manual save finished while a snapshot was held back: one whose content
// that save already wrote is dropped, a newer one leaves later with the
// identity the save committed (taken when it is submitted).
void AutosaveManager::_adopt_foreign_commit(const SaveResult& result) {
    if (!result.ok || !result.written_file) return;
    if (!_script_data || !_script_data->document()) return;
    // Another job of this process wrote the open file: its identity is ours,
    // not an outside change. The console confirms the commit only after its
    // wait returns; the same check is made here (only while the disk still
    // shows that write) so that a held-back snapshot leaves on that identity.
    if (_paths_equal(result.target_path, _resolve_save_path()) &&
        result.written_file->matches(FileIdentityHint::capture(result.target_path))) {
        _last_known_hint = result.written_file;
    }
    if (!result.intent || !result.intent->affects_current_document) return;
    // A held-back generation 7 is covered by a save of 7 or 8, while a held-back 9 is newer than 8
    // and stays.
    if (_pending_snapshot && _pending_snapshot->generation <= result.generation) {
        qCDebug(lcAutosave, "AutosaveManager: pending snapshot (gen=%lld) already written by %s (gen=%lld) – dropped",
                static_cast<long long>(_pending_snapshot->generation), qUtf8Printable(result.reason),
                static_cast<long long>(result.generation));
        _pending_snapshot.reset();
    }
}

// Switches to another script without saving the former one; a caller who wants its edits kept must
// flush first. Everything tied to the old document is dropped, so that its snapshot, conflict or
// draft id cannot reach the new one.
void AutosaveManager::update_script_data(AutosaveScriptSource* script_data) {
    _script_data = script_data;
    _dirty = false;
    _pending_snapshot.reset();
    _conflicted_path.reset();
    _fallback_doc_id.reset();
    // The running job is not called back. Its id is remembered so that _on_job_finished runs the
    // after-write hook for it but does not apply its result to the new script.
    if (_inflight_snapshot) {
        _superseded_job_ids.insert(_inflight_snapshot->job_id);
        _inflight_snapshot.reset();
    }
    ++_generation;
    const QString path = _script_data ? _script_data->filepath() : QString();
    if (!path.isEmpty())
        _last_known_hint = _script_data->last_file_identity().value_or(FileIdentityHint{false});
    else
        _last_known_hint.reset();
    _last_autosave_path.reset();
    _debounce_timer->stop();
    _cancel_sliced_snapshot();
    emit status_changed(STATUS_CLEAN);
    models::SubtitleDocument* doc = _script_data ? _script_data->document() : nullptr;
    qCInfo(lcAutosave, "AutosaveManager: tracking new ScriptData (doc_uuid=%s)",
           doc ? qUtf8Printable(doc->doc_uuid.value_or(QString())) : "N/A");
}

void AutosaveManager::_on_debounce_timeout() {
    if (!_dirty) return;
    qCDebug(lcAutosave, "AutosaveManager: debounce fired");
    _request_save(QStringLiteral("debounce"), false, true);
}

void AutosaveManager::_on_snapshot_timeout() {
    if (!_dirty) return;
    qCDebug(lcAutosave, "AutosaveManager: periodic snapshot fired");
    _request_save(QStringLiteral("snapshot"), false, true);
}

// The request passes the editor check again, so it can be put off repeatedly, each time with a
// longer reason: debounce_deferred, then debounce_deferred_deferred.
void AutosaveManager::_on_deferred_save() {
    _request_save(_deferred_reason.isEmpty() ? QStringLiteral("deferred") : _deferred_reason, false, true);
}

// ---- building and submitting snapshots ----

std::optional<ScriptSaveSnapshot> AutosaveManager::_request_save(const QString& reason, bool force, bool sliced) {
    // A save that must be taken now takes the whole copy itself.
    if (!sliced) _cancel_sliced_snapshot();
    if (!_script_data || !_script_data->document()) {
        qCDebug(lcAutosave, "AutosaveManager: skip save – document is None [reason=%s]", qUtf8Printable(reason));
        _dirty = false;
        emit status_changed(STATUS_CLEAN);
        return std::nullopt;
    }
    // A forced save skips this test, as a flush or shutdown cannot wait for the editor to close.
    if (!force && _is_editing_checker && _is_editing_checker()) {
        qCDebug(lcAutosave, "AutosaveManager: cell editor active – deferring save by %dms [reason=%s]",
                EDIT_DEFER_MS, qUtf8Printable(reason));
        _deferred_reason = reason + QStringLiteral("_deferred");
        _defer_timer->start(EDIT_DEFER_MS);
        return std::nullopt;
    }
    const QString target = _resolve_save_path();
    if (_paused_by_conflict(target)) return std::nullopt;
    if (sliced) {
        const models::CueListPtr cues = _current_cues();
        if (cues && cues->size() > SNAPSHOT_SLICE_CUES) {
            // A copy of this very generation and target is already under way. Starting over at
            // each timer would throw away its finished slices.
            if (_sliced && _sliced->generation == _generation && _sliced->target_path == target) return std::nullopt;
            _cancel_sliced_snapshot();
            _start_sliced_snapshot(reason, target);
            return std::nullopt;
        }
    }
    ScriptSaveSnapshot snapshot;
    try {
        snapshot = _build_snapshot(reason, target);
    } catch (const std::exception& e) {
        qCCritical(lcAutosave, "AutosaveManager: could not build snapshot for autosave: %s", e.what());
        _emit_failure(QStringLiteral("快照提取失败: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    _deliver(snapshot);
    // Returned whether it was submitted or held back, since flush_pending and shutdown_save wait
    // on its job id. The early exits above return nothing.
    return snapshot;
}

// Submits the snapshot, or holds it back while the worker is busy with its
// target. False when its target is paused by an outside change.
bool AutosaveManager::_deliver(const ScriptSaveSnapshot& snapshot) {
    // Tested again because a sliced copy takes several turns of the event loop, in which a running
    // job may have reported a conflict.
    if (_paused_by_conflict(snapshot.target_path)) return false;
    if (_must_wait(snapshot.target_path)) {
        const bool replaced = _pending_snapshot.has_value();
        // One place is enough: each snapshot holds the whole document, so the newer one makes the
        // older one needless.
        _pending_snapshot = snapshot;
        qCDebug(lcAutosave, "AutosaveManager: worker busy – %s pending snapshot (gen=%lld)",
                replaced ? "replaced" : "registered", static_cast<long long>(snapshot.generation));
        return true;
    }
    _submit_snapshot(snapshot);
    return true;
}

bool AutosaveManager::_paused_by_conflict(const QString& target) const {
    if (!_conflicted_path || !_paths_equal(*_conflicted_path, target)) return false;
    qCDebug(lcAutosave, "AutosaveManager: 外部修改冲突未解除，自动保存暂停: %s", qUtf8Printable(target));
    return true;
}

// The source's own list goes before the document's. The shared pointer itself is returned, not a
// copy, so callers can tell a replaced list by comparing pointers.
models::CueListPtr AutosaveManager::_current_cues() const {
    models::SubtitleDocument* document = _script_data ? _script_data->document() : nullptr;
    if (!document) return nullptr;
    if (models::CueListPtr cues = _script_data->cues()) return cues;
    return document->cues;
}

// Copies everything but the cues and notes what the copy started from: document, list, count and
// generation. _continue_sliced_snapshot compares these on each turn before it takes more cues.
void AutosaveManager::_start_sliced_snapshot(const QString& reason, const QString& target_path) {
    const auto t0 = std::chrono::steady_clock::now();
    models::SubtitleDocument* document = nullptr;
    try {
        document = _prepare_document();
    } catch (const std::exception& e) {
        qCCritical(lcAutosave, "AutosaveManager: could not build snapshot for autosave: %s", e.what());
        _emit_failure(QStringLiteral("快照提取失败: ") + QString::fromUtf8(e.what()));
        return;
    }
    auto sliced = std::make_unique<SlicedSnapshot>();
    sliced->reason = reason;
    sliced->target_path = target_path;
    // Read after _prepare_document, so an edit reported by the pre-save hook belongs to this copy
    // and does not make it stale.
    sliced->generation = _generation;
    sliced->source = document;
    sliced->cues = document->cues;
    sliced->cue_count = document->cues->size();
    sliced->copy = std::make_unique<models::SubtitleDocument>(document->copy_without_cues());
    sliced->copy->cues->reserve(sliced->cue_count);
    sliced->main_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    _sliced = std::move(sliced);
    qCDebug(lcAutosave, "AutosaveManager: copying %zu cues in slices (gen=%lld, reason=%s)", _sliced->cue_count,
            static_cast<long long>(_sliced->generation), qUtf8Printable(reason));
    _slice_timer->start();
}

void AutosaveManager::_continue_sliced_snapshot() {
    if (!_sliced) return;
    SlicedSnapshot& sliced = *_sliced;
    const auto t0 = std::chrono::steady_clock::now();
    models::SubtitleDocument* current = _script_data ? _script_data->document() : nullptr;
    const models::CueListPtr cues = _current_cues();
    // A copy is only good if all its slices come from one state. The size catches cues added or
    // removed in place without a new generation, and it is read last because cues is known to be
    // non-null only after the pointers match.
    if (current != sliced.source || _generation != sliced.generation || cues != sliced.cues ||
        cues->size() != sliced.cue_count) {
        // An edit in between: its own debounce takes the next copy.
        qCDebug(lcAutosave, "AutosaveManager: script changed while it was copied – copy dropped (gen=%lld→%lld)",
                static_cast<long long>(sliced.generation), static_cast<long long>(_generation));
        _sliced.reset();
        // The dropped copy may have been the only save on its way, so a dirty document gets its
        // timer back.
        if (_dirty && !_debounce_timer->isActive()) _debounce_timer->start();
        return;
    }
    // The last slice is cut to what is left: with slices of 500, 1200 cues end at 500, 1000 and
    // 1200 in three turns.
    const std::size_t end = std::min(sliced.cue_count, sliced.next + SNAPSHOT_SLICE_CUES);
    for (; sliced.next < end; ++sliced.next) {
        sliced.copy->cues->push_back(std::make_shared<models::Cue>(*(*sliced.cues)[sliced.next]));
        sliced.blank.note(*sliced.copy->cues->back());
    }
    sliced.main_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (sliced.next < sliced.cue_count) {
        _slice_timer->start();
        return;
    }
    // Moved out before delivery. In inline mode the result arrives inside submit, and a follow-up
    // save may start a new sliced copy, which needs this member free.
    const std::unique_ptr<SlicedSnapshot> done = std::move(_sliced);
    const auto t1 = std::chrono::steady_clock::now();
    const std::shared_ptr<const models::SubtitleDocument> copy(done->copy.release(), free_snapshot_document);
    done->blank.report();
    const ScriptSaveSnapshot snapshot = _finish_snapshot(done->reason, done->target_path, *done->source, copy);
    last_snapshot_main_ms =
        done->main_ms + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
    _deliver(snapshot);
}

void AutosaveManager::_cancel_sliced_snapshot() {
    _slice_timer->stop();
    _sliced.reset();
}

void AutosaveManager::_submit_snapshot(ScriptSaveSnapshot snapshot) {
    const QString path = _script_data ? _script_data->filepath() : QString();
    // Only the script's own file is checked against an expected identity; a draft, or a target the
    // script has since left, goes out without one.
    const bool formal = !path.isEmpty() && _paths_equal(path, snapshot.target_path);
    // The expected identity is taken as the snapshot leaves: a held-back
    // snapshot carries what the job before it wrote.
    const std::optional<FileIdentityHint> expected = formal ? _last_known_hint : std::nullopt;
    if (expected != snapshot.expected_file) snapshot.expected_file = expected;
    _inflight_snapshot = snapshot;  // before submit: inline mode delivers inside it
    emit status_changed(STATUS_SAVING);
    if (_before_write) {
        try {
            _before_write();
        } catch (const std::exception& e) {
            qCWarning(lcAutosave, "AutosaveManager: _before_write hook raised: %s", e.what());
        }
    }
    _coordinator->submit(snapshot);
    qCDebug(lcAutosave, "AutosaveManager: snapshot submitted (gen=%lld, target=%s, reason=%s)",
            static_cast<long long>(snapshot.generation), qUtf8Printable(snapshot.target_path),
            qUtf8Printable(snapshot.reason));
}

// The hook runs before the document is read, so changes it makes are part of the copy, and an
// exception from it does not stop the save. A missing document throws, which ends as a failure
// message in _request_save or _start_sliced_snapshot.
models::SubtitleDocument* AutosaveManager::_prepare_document() {
    if (_pre_save_hook) {
        try {
            _pre_save_hook();
        } catch (const std::exception& e) {
            qCWarning(lcAutosave, "AutosaveManager: pre_save_hook raised %s – continuing anyway", e.what());
        }
    }
    models::SubtitleDocument* document = _script_data ? _script_data->document() : nullptr;
    if (!document) throw std::invalid_argument("ScriptData.document is None – nothing to save");
    // Shares the list, so the document and the source point to the same cues from here on; the
    // sliced copy's pointer test relies on it.
    if (auto cues = _script_data->cues()) document->cues = cues;
    return document;
}

ScriptSaveSnapshot AutosaveManager::_build_snapshot(const QString& reason, const QString& target_path) {
    const auto t0 = std::chrono::steady_clock::now();
    models::SubtitleDocument* document = _prepare_document();
    const std::shared_ptr<const models::SubtitleDocument> copy(new models::SubtitleDocument(document->deep_copy()),
                                                               free_snapshot_document);
    // Checked on the copy, whose cues were just read and are still in cache.
    AutosaveManager::BlankSpeakers blank;
    for (const auto& cue : *copy->cues) blank.note(*cue);
    blank.report();
    ScriptSaveSnapshot snapshot = _finish_snapshot(reason, target_path, *document, copy);
    last_snapshot_main_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return snapshot;
}

// Last step of both the whole and the sliced copy. The generation read here fits the copy, since
// the sliced path has just checked it and the whole path did not return to the event loop after
// copying.
ScriptSaveSnapshot AutosaveManager::_finish_snapshot(const QString& reason, const QString& target_path,
                                                     const models::SubtitleDocument& source,
                                                     std::shared_ptr<const models::SubtitleDocument> copy) {
    const bool formal = !_script_data->filepath().isEmpty();
    const QString doc_id = _get_doc_id();
    ScriptSaveSnapshot snapshot;
    snapshot.job_id = new_job_id();
    snapshot.generation = _generation;
    snapshot.target_path = target_path;
    snapshot.document = std::move(copy);
    snapshot.doc_id = doc_id;
    snapshot.doc_hash = source.doc_hash;
    if (!source.meta.title.isEmpty()) snapshot.title = source.meta.title;
    // Provisional: _submit_snapshot renews it, as a snapshot may wait behind a job that changes
    // the file.
    if (formal) snapshot.expected_file = _last_known_hint;
    snapshot.history_path = _decide_history_path(reason, doc_id, formal);
    snapshot.stale_draft_paths = _stale_draft_candidates(doc_id, formal);
    snapshot.reason = reason;
    return snapshot;
}

QString AutosaveManager::_resolve_save_path() {
    const QString path = _script_data ? _script_data->filepath() : QString();
    if (!path.isEmpty()) return path;
    return LocalFileBackend::draft_path_for(_get_doc_id());
}

// Compares where the paths lead, so "a/../b.json" equals "b.json" when a is a plain directory. If
// either cannot be resolved, the text as given decides.
bool AutosaveManager::_paths_equal(const QString& a, const QString& b) {
    const auto ra = resolved(a);
    const auto rb = resolved(b);
    if (!ra || !rb) return a == b;
    return *ra == *rb;
}

// Takes the document's uuid, else the file name without its last extension ("ep1.json" gives
// "ep1"), else an id made once. That one is kept until update_script_data, so repeated drafts land
// in one file.
QString AutosaveManager::_get_doc_id() {
    models::SubtitleDocument* doc = _script_data ? _script_data->document() : nullptr;
    if (doc && doc->doc_uuid && !doc->doc_uuid->isEmpty()) return *doc->doc_uuid;
    const QString path = _script_data ? _script_data->filepath() : QString();
    if (!path.isEmpty()) return QString::fromStdString(fs::path(path.toStdString()).stem().string());
    if (!_fallback_doc_id) _fallback_doc_id = QUuid::createUuid().toString(QUuid::Id128);
    return *_fallback_doc_id;
}

std::optional<QString> AutosaveManager::_decide_history_path(const QString& reason, const QString& doc_id,
                                                             bool formal) {
    if (!formal) return std::nullopt;
    // _last_history_snapshot_at moves only when a result reports history_resolved, so a history
    // copy that did not come about is due again at the next save.
    const bool due = reason == QStringLiteral("shutdown") ||
                     monotonic_seconds() - _last_history_snapshot_at >= AUTOSAVE_HISTORY_INTERVAL_SEC;
    if (!due) return std::nullopt;
    return persistence::build_script_history_path(doc_id, _script_data->filepath());
}

// Only names the drafts; they are removed after a good save in _finalize_snapshot_maintenance. The
// list is non-empty exactly for a script with its own file, which _on_job_finished uses as its
// formal flag.
QStringList AutosaveManager::_stale_draft_candidates(const QString& doc_id, bool formal) {
    if (!formal) return {};
    QStringList candidates{LocalFileBackend::draft_path_for(doc_id)};
    if (auto legacy = persistence::get_legacy_script_draft_path(doc_id)) candidates << *legacy;
    return candidates;
}

void AutosaveManager::_emit_failure(const QString& detail) {
    emit status_changed(STATUS_FAILED);
    emit save_failed(detail);
    qCCritical(lcAutosave, "AutosaveManager: save failed – %s", qUtf8Printable(detail));
}

// ---- results ----

bool AutosaveManager::_run_after_write_hook() {
    // No hook counts as success, while a throwing one counts as false, which _on_job_finished
    // treats as a lost lock.
    if (!_after_write) return true;
    try {
        return _after_write();
    } catch (const std::exception& e) {
        qCWarning(lcAutosave, "AutosaveManager: _after_write hook raised: %s", e.what());
        return false;
    }
}

bool AutosaveManager::_must_wait(const QString& target) const {
    // A job's result is announced before the next queued job starts, so a
    // write of the same file may still be waiting when the worker looks idle.
    return _coordinator->is_busy() || _coordinator->is_path_pending(target);
}

void AutosaveManager::_pump_pending() {
    if (!_pending_snapshot || _must_wait(_pending_snapshot->target_path)) return;
    // Copied out and cleared before submitting: in inline mode the result comes back through here
    // inside submit, and a slot still filled would be sent twice.
    ScriptSaveSnapshot next = *_pending_snapshot;
    _pending_snapshot.reset();
    _submit_snapshot(next);
}

void AutosaveManager::_on_job_finished(const SaveResult& incoming) {
    // The job belonged to a script replaced by update_script_data. The hook must still run, since
    // it pairs with the one called before the write, but status, baseline and dirty flag stay
    // untouched.
    if (_superseded_job_ids.remove(incoming.job_id)) {
        _run_after_write_hook();
        _pump_pending();
        return;
    }
    // Not the job in flight, yet it may have written the open file or content a held-back snapshot
    // still carries.
    if (!_inflight_snapshot || _inflight_snapshot->job_id != incoming.job_id) {
        _adopt_foreign_commit(incoming);
        _pump_pending();
        return;
    }
    const ScriptSaveSnapshot snapshot = *_inflight_snapshot;
    _inflight_snapshot.reset();
    const bool lock_restored = _run_after_write_hook();
    SaveResult result = incoming;
    if (result.ok) {
        // A reported success is checked against the disk once more. If the file no longer matches
        // what the job wrote, or the lock was not regained, the save counts as a conflict, so
        // another writer's version is not taken as our baseline.
        const FileIdentityHint current = FileIdentityHint::capture(result.target_path);
        if (!lock_restored || !result.written_file || !result.written_file->matches(current)) {
            result.ok = false;
            result.conflict = CONFLICT_EXTERNAL_MODIFIED;
            result.error = lock_restored ? QStringLiteral("目标文件在自动保存提交确认前被外部修改")
                                         : QStringLiteral("自动保存完成后无法重新取得文件锁");
        }
    }
    if (result.ok) {
        _last_known_hint = result.written_file;
        _last_autosave_path = result.target_path;
        _finalize_snapshot_maintenance(snapshot, result);
        if (result.history_resolved) _last_history_snapshot_at = monotonic_seconds();
        // The source is given the same identity as this manager, because mark_saved and
        // update_script_data read it back from there.
        if (result.written_file && _script_data) _script_data->set_last_file_identity(*result.written_file);
        qCInfo(lcAutosave,
               "AutosaveManager: autosave OK [reason=%s, gen=%lld, path=%s, encode=%.1fms, write=%.1fms, "
               "snapshot_main=%.1fms]",
               qUtf8Printable(result.reason), static_cast<long long>(result.generation),
               qUtf8Printable(result.target_path), result.encode_ms, result.write_ms, last_snapshot_main_ms);
        // The manifest's synced write runs on the manifest writer so the
        // interface thread does not wait for the disk; later manifest reads
        // and writes wait for it, so the order of the facts is kept.
        persistence::ScriptRecordValues values;
        values.title = snapshot.title;
        values.doc_hash = snapshot.doc_hash;
        values.online_script_id = snapshot.document ? snapshot.document->online_script_id : std::nullopt;
        values.content_signature = result.content_signature;
        if (result.written_file && result.written_file->exists) {
            values.observed_size = result.written_file->size;
            values.observed_mtime_ns = result.written_file->mtime_ns;
        }
        // Everything is captured by value, since the task may run after this method has returned.
        // Errors are caught inside it, as a try block on this thread could not reach them there.
        persistence::submit_manifest_write([doc_id = snapshot.doc_id, path = result.target_path, values,
                                            formal = !snapshot.stale_draft_paths.isEmpty()] {
            try {
                persistence::record_autosave(doc_id, path, values, formal);
            } catch (const std::exception& e) {
                qCWarning(lcAutosave, "AutosaveManager: manifest update failed: %s", e.what());
            }
        });
        _sync->enqueue_change(result.target_path, snapshot.doc_id);
        // Clean only if nothing was edited after the copy: a result of generation 5 settles a
        // current 5, but with a current 6 the document stays dirty and is saved again later.
        if (_dirty && result.generation >= _generation) {
            _dirty = false;
            emit status_changed(STATUS_SAVED);
        } else if (_dirty) {
            qCDebug(lcAutosave, "AutosaveManager: stale generation completed (result=%lld, current=%lld) – document stays dirty",
                    static_cast<long long>(result.generation), static_cast<long long>(_generation));
        }
    } else if (result.conflict == CONFLICT_EXTERNAL_MODIFIED) {
        // From here _paused_by_conflict blocks this target. A held-back snapshot for the same file
        // is dropped too, or _pump_pending would still submit it.
        _conflicted_path = result.target_path;
        if (_pending_snapshot && _paths_equal(_pending_snapshot->target_path, result.target_path))
            _pending_snapshot.reset();
        _emit_failure(QStringLiteral("目标文件已被外部修改，自动保存已暂停：") + result.target_path +
                      QStringLiteral("（可另存为副本保留当前内容，或重新打开该文件丢弃本地改动）"));
    } else {
        _emit_failure(result.error && !result.error->isEmpty() ? *result.error
                                                                : QStringLiteral("写入失败: ") + result.target_path);
    }
    _pump_pending();
    // The held-back snapshot goes first; a follow-up is made only when nothing else is on its way.
    // It needs a good result, so a failing write is not retried at once but left to the next
    // timer.
    if (result.ok && _dirty && !_pending_snapshot && !_coordinator->is_busy() && !_inflight_snapshot &&
        _script_data && _script_data->document())
        _request_save(QStringLiteral("followup"), false, true);
}

void AutosaveManager::_finalize_snapshot_maintenance(const ScriptSaveSnapshot& snapshot, const SaveResult& result) {
    if (result.history_created && result.content_signature && !result.content_signature->isEmpty() &&
        !snapshot.doc_id.isEmpty()) {
        try {
            persistence::submit_catalog_meta(persistence::HISTORY_SIGNATURE_META_PREFIX + snapshot.doc_id,
                                             *result.content_signature, persistence::get_catalog_db_path());
        } catch (const std::exception& e) {
            qCWarning(lcAutosave, "AutosaveManager: 历史签名登记失败 %s: %s", qUtf8Printable(snapshot.doc_id), e.what());
        }
    }
    if (result.generation < _generation) return;  // the drafts may still be needed for recovery
    const auto target = resolved(result.target_path);
    for (const QString& draft : snapshot.stale_draft_paths) {
        try {
            std::error_code ec;
            if (!fs::exists(fs::path(draft.toStdString()), ec)) continue;
            // Keeps a draft that is the file just written. Two paths that cannot be resolved
            // compare equal too, so in doubt nothing is removed.
            if (resolved(draft) == target) continue;
            if (!fs::remove(fs::path(draft.toStdString()), ec) || ec)
                throw std::runtime_error(ec ? ec.message() : "not removed");
            qCInfo(lcAutosave, "AutosaveManager: 已清理旧草稿 %s", qUtf8Printable(draft));
        } catch (const std::exception& e) {
            qCWarning(lcAutosave, "AutosaveManager: 旧草稿清理失败 %s: %s", qUtf8Printable(draft), e.what());
        }
    }
}

// ---- bounded flush and shutdown ----

std::optional<QString> AutosaveManager::_wait_id(const std::optional<ScriptSaveSnapshot>& submitted) const {
    if (submitted) return submitted->job_id;
    if (_inflight_snapshot) return _inflight_snapshot->job_id;
    return std::nullopt;
}

bool AutosaveManager::flush_pending(const QString& reason) {
    _debounce_timer->stop();
    _defer_timer->stop();
    std::optional<ScriptSaveSnapshot> submitted;
    if (_dirty) submitted = _request_save(reason, true);
    const auto wait_id = _wait_id(submitted);
    // Nothing to wait for is success only when clean; a dirty document here was held up by a
    // conflict or a failed copy.
    if (!wait_id) return !_dirty;
    const auto result = _coordinator->wait_for_result(*wait_id, _flush_timeout_ms);
    if (!result) {
        qCCritical(lcAutosave, "AutosaveManager: flush 等待超时 [reason=%s]", qUtf8Printable(reason));
        _emit_failure(QStringLiteral("保存等待超时（") + QString::number(_flush_timeout_ms) + QStringLiteral("ms）"));
        return false;
    }
    // The job's own success is not enough: an edit made after the copy, or a result turned into a
    // conflict in _on_job_finished, leaves the document dirty.
    return result->ok && !_dirty;
}

bool AutosaveManager::shutdown_save() {
    _debounce_timer->stop();
    // Stops the repeating timer as well, so a shutdown that is called off needs
    // resume_after_cancelled_shutdown to get periodic saves back.
    _snapshot_timer->stop();
    _defer_timer->stop();
    std::optional<ScriptSaveSnapshot> submitted;
    if (_dirty) {
        qCInfo(lcAutosave, "AutosaveManager: shutdown save triggered");
        // This exact reason makes _decide_history_path ask for a history copy of a script with its
        // own file, whatever time has passed.
        submitted = _request_save(QStringLiteral("shutdown"), true);
    }
    const auto wait_id = _wait_id(submitted);
    if (!wait_id) {
        if (_dirty) {
            qCCritical(lcAutosave, "AutosaveManager: shutdown 时保存未能执行（冲突暂停=%s），文档仍 dirty",
                       _conflicted_path ? qUtf8Printable(*_conflicted_path) : "None");
            _emit_failure(QStringLiteral("关闭前保存未能执行：文档仍有未保存修改"));
            return false;
        }
        qCDebug(lcAutosave, "AutosaveManager: shutdown – document is clean, skipping save");
        return true;
    }
    const auto result = _coordinator->wait_for_result(*wait_id, _shutdown_timeout_ms);
    if (!result) {
        qCCritical(lcAutosave, "AutosaveManager: shutdown flush 超时");
        _emit_failure(QStringLiteral("关闭前保存等待超时（") + QString::number(_shutdown_timeout_ms) +
                      QStringLiteral("ms）"));
        return false;
    }
    if (!result->ok) {
        qCCritical(lcAutosave, "AutosaveManager: shutdown flush 失败: %s",
                   qUtf8Printable(result->error.value_or(QString())));
        return false;
    }
    // The draft's manifest record must be on disk before the process ends.
    persistence::flush_manifest_writes();
    return !_dirty;
}

// A deferred save stopped by shutdown_save is not restored as such; for a dirty document the
// debounce timer takes its place.
void AutosaveManager::resume_after_cancelled_shutdown() {
    _snapshot_timer->start();
    if (_dirty) _debounce_timer->start();
}

}  // namespace tarvo::core::autosave
