/*
 * Runs script saves one at a time on a worker thread and reports each result on the coordinator's
 * thread. A submitted job is queued until _pump hands it to the worker, which encodes it, commits
 * it under an identity check and emits save_finished. _on_worker_finished then caches the result,
 * runs a registered callback, announces it and pumps again. Blocking callers wait in a nested
 * event loop on the coordinator's thread, or on a condition variable elsewhere. Shutdown refuses
 * new jobs, drains, asks a guard and then stops the thread. Without a QCoreApplication, jobs run
 * inside the submitting call.
 */
#include "app/core/autosave/save_worker.h"

#include "app/models/script_file_text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QTimer>
#include <cxxabi.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <typeinfo>
#include <utility>

#include "app/core/autosave/history_snapshots.h"
#include "app/core/autosave/save_backend.h"
#include "app/core/autosave/save_worker_log.h"
#include "app/data/enhanced_script_loader.h"
#include "app/models/script_signature.h"
#include "app/persistence/catalog_read.h"
#include "app/persistence/signature_shadow.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/registered_services.h"

namespace tarvo::core::autosave {

namespace fs = std::filesystem;

namespace {

utils::RegisteredServices<SaveWorkerServices>& registry() {
    // A function-local static is built on first use, so even a caller running during static
    // initialisation finds the defaults in place.
    static utils::RegisteredServices<SaveWorkerServices> r(default_save_worker_services());
    return r;
}

using Clock = std::chrono::steady_clock;
// The steady clock keeps measured times from jumping when the system time is changed.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "Kind: message" of a failure, the kind being the exception class's own name.
QString failure_text(const std::exception& e) {
    int status = 0;
    // typeid gives a mangled name; once demangled, tarvo::core::autosave::SnapshotQtObjectError is
    // cut after its last "::" to SnapshotQtObjectError. If demangling fails the raw name is used,
    // and freeing the null pointer does nothing.
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    QString kind = QString::fromUtf8(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    const qsizetype colon = kind.lastIndexOf(QStringLiteral("::"));
    if (colon >= 0) kind = kind.mid(colon + 2);
    return kind + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

QString sha256_hex(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

// The signature is best effort: a failure leaves it absent.
std::optional<QString> compute_signature(const SaveWorkerServices& s, const Json& map, double& elapsed) {
    const auto start = Clock::now();
    std::optional<QString> signature;
    try {
        // An unset service leaves the signature absent, just as a thrown exception does; the
        // elapsed time is filled in either way.
        if (s.content_signature_from_canonical) signature = s.content_signature_from_canonical(map);
    } catch (const std::exception& e) {
        qCWarning(lcSaveWorker, "save_worker: shadow 签名计算失败（不影响保存）: %s", e.what());
        signature.reset();
    }
    elapsed = ms_since(start);
    return signature;
}

void record_event(const SaveWorkerServices& s, const SignatureEvent& event) {
    // The target is already committed when this runs, so a failure is only logged and cannot turn
    // a finished write into a failed result.
    try {
        if (s.record_signature_event) s.record_signature_event(event);
    } catch (const std::exception& e) {
        qCWarning(lcSaveWorker, "save_worker: shadow 事件记录失败（不影响保存）: %s", e.what());
    }
}

std::string read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // Streaming an empty file sets the fail state on out, not on in, so an empty script reads as
    // an empty string rather than an error.
    out << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return out.str();
}

// The check the writer runs right before its commit; remembers a refusal.
PreReplaceCheck identity_check(const FileIdentityHint& expected, std::shared_ptr<bool> rejected) {
    PreReplaceCheck check;
    // Passes the expectation on to the writer too: with exists false the commit may only create
    // the file, so one that appears after the check is still not replaced.
    check.expected_exists = expected.exists;
    // The flag is shared because std::function copies the lambda; commit_text reads it afterwards
    // to tell a refused commit from a failed write.
    check.check = [expected, rejected](const QString& path) {
        const bool ok = expected.matches(FileIdentityHint::capture(path));
        if (!ok) *rejected = true;
        return ok;
    };
    return check;
}

FileIdentityHint written_hint(const std::vector<WrittenIdentity>& out, const QString& target) {
    // Without an identity from the writer the target is read again. The other branch leaves inode
    // and change time at 0, which matches() treats as not read.
    if (out.empty()) return FileIdentityHint::capture(target);
    return FileIdentityHint{true, out.front().first, out.front().second};
}

std::optional<QString> meta_text(const Json& payload, const char* key) {
    // Absent, non-object and non-string values all end as nullopt, so an odd payload costs the
    // event a field instead of throwing after the file was written.
    if (!payload.is_object()) return std::nullopt;
    const auto meta = payload.find("meta");
    if (meta == payload.end() || !meta->is_object()) return std::nullopt;
    const auto it = meta->find(key);
    if (it == meta->end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString canonical_path(const QString& path) {
    if (path.isEmpty()) return {};
    std::error_code ec;
    // weakly_canonical accepts a target that does not exist yet: links are resolved in the
    // existing leading part and the rest is only normalised.
    const fs::path p = fs::weakly_canonical(fs::absolute(fs::path(path.toStdString()), ec), ec);
    if (ec) return {};
    return QString::fromStdString(p.string());
}

// The part both writers share: hash and sign the encoded text, commit it
// under the expected identity (checked by the writer right before the
// commit) and look at the target once more right after.
struct Commit {
    // Refused means the identity check said no before the commit, Failed any other write failure,
    // and ChangedAfter that the target no longer matched right after it was written.
    enum Outcome { Written, Refused, Failed, ChangedAfter } outcome = Failed;
    SaveResult measured;  // the base result with hash, signature and times
    FileIdentityHint written;
};

Commit commit_text(const SaveResult& base, const std::string& text, const Json& map, const QString& target,
                   const std::optional<FileIdentityHint>& expected, const SaveWorkerServices& services,
                   const char* changed_after_log) {
    Commit c;
    c.measured = base;
    // Hash and signature are taken before the write, so refused and failed results carry them too.
    c.measured.content_hash = sha256_hex(text);
    c.measured.content_signature = compute_signature(services, map, c.measured.signature_ms);
    const auto start = Clock::now();
    LocalFileBackend backend;
    auto rejected = std::make_shared<bool>(false);
    std::vector<WrittenIdentity> identity_out;
    std::optional<PreReplaceCheck> check;
    // Without an expectation no check is passed, so the flag stays false and an unsuccessful write
    // can only be reported as Failed.
    if (expected) check = identity_check(*expected, rejected);
    const bool written = backend.save_utf8(text, target, check ? &*check : nullptr, &identity_out);
    c.measured.write_ms = ms_since(start);
    if (!written) {
        c.outcome = *rejected ? Commit::Refused : Commit::Failed;
        return c;
    }
    c.written = written_hint(identity_out, target);
    // The staged file's size and time; the committed target adds its inode
    // and change time (a rename changes the latter), kept for later checks.
    const FileIdentityHint committed = FileIdentityHint::capture(target);
    // Only size and time can count here when the writer gave the identity: 120 bytes at time 5000
    // passes against the same pair with inode 42, while a target of 121 bytes ends as
    // ChangedAfter.
    if (!c.written.matches(committed)) {
        qCWarning(lcSaveWorker, changed_after_log, qUtf8Printable(target));
        c.outcome = Commit::ChangedAfter;
        return c;
    }
    c.written = committed;
    c.outcome = Commit::Written;
    return c;
}

// The fields every result of a raw write copies from its job.
SaveResult job_result(const RawWriteJob& job) {
    // ok, error and conflict keep their defaults, so whoever returns this record early must set
    // the error.
    SaveResult r;
    r.job_id = job.job_id;
    r.generation = job.intent.generation;
    r.target_path = job.target_path;
    r.reason = job.reason;
    r.intent = job.intent;
    return r;
}

QString job_target(const SaveJob& job) {
    // One generic visitor serves both job kinds; a new kind needs a target_path member to compile
    // here.
    return std::visit([](const auto& j) { return j.target_path; }, job);
}

}  // namespace

void set_save_worker_services(SaveWorkerServices services) {
    registry().set(std::move(services));
}

SaveWorkerServices save_worker_services() {
    return registry().get();
}

SaveWorkerServices default_save_worker_services() {
    SaveWorkerServices s;
    s.serialize_to_dict = [](const models::SubtitleDocument& frozen) {
        // The serialiser completes identity fields in place: it works on a
        // copy of its own so the frozen snapshot stays as it was handed over.
        models::SubtitleDocument copy = frozen.deep_copy();
        return data::EnhancedScriptLoader().serialize_to_dict(copy);
    };
    s.content_signature_from_canonical = &models::content_signature_from_canonical;
    s.get_last_history_signature = [](const QString& doc_id) {
        // No stored signature becomes an empty string, which save_snapshot reads as nothing to
        // compare with, so it writes the history snapshot.
        return persistence::get_last_history_signature(doc_id).value_or(QString());
    };
    s.record_signature_event = [](const SignatureEvent& e) {
        persistence::SignatureEventFacts facts;
        facts.doc_uuid = e.doc_uuid;
        facts.online_script_id = e.online_script_id;
        facts.path = e.path;
        facts.cue_count = e.cue_count;
        // Extra facts that are not a JSON object are dropped; the other fields are still recorded.
        if (e.extra && e.extra->is_object()) facts.extra = *e.extra;
        persistence::record_signature_event(e.kind, e.reason, e.signature, e.elapsed_ms, facts);
    };
    return s;
}

std::string encode_script_json(const Json& map) {
    // The script file's own text form, NaN and infinity tokens included, so
    // what the worker writes reads back exactly.
    return models::encode_script_file_text(map);
}

// ---- SaveWorker ----

void SaveWorker::dispatch(const SaveJob& job) {
    if (const auto* snapshot = std::get_if<ScriptSaveSnapshot>(&job))
        save_snapshot(*snapshot);
    else
        write_raw(std::get<RawWriteJob>(job));
}

// Checks the target, serialises, commits, keeps a history copy, checks the target again and
// records the event. Each return and the handler emit one save_finished; the coordinator clears
// _busy only on that signal, so a path without it would stall the queue.
void SaveWorker::save_snapshot(const ScriptSaveSnapshot& snapshot) {
    SaveResult r;
    r.job_id = snapshot.job_id;
    r.generation = snapshot.generation;
    r.target_path = snapshot.target_path;
    r.reason = snapshot.reason;
    // One copy of the services serves the whole job, so a replacement made meanwhile cannot mix
    // two sets.
    const SaveWorkerServices services = save_worker_services();
    // Takes the result by value, so the measurements made so far travel with the conflict while
    // the caller's record stays unchanged.
    auto conflict = [&](SaveResult out) {
        out.ok = false;
        out.conflict = CONFLICT_EXTERNAL_MODIFIED;
        out.error = ERROR_EXTERNAL_MODIFIED;
        emit save_finished(out);
    };
    try {
        assert_snapshot_qt_free(snapshot);
        // An early test that spares the encoding. It does not settle the matter: commit_text has
        // the writer repeat it right before the commit. Without an expected identity neither test
        // is made.
        if (snapshot.expected_file &&
            !snapshot.expected_file->matches(FileIdentityHint::capture(snapshot.target_path))) {
            qCWarning(lcSaveWorker, "save_worker: 目标文件已被外部修改，中止覆盖: %s",
                      qUtf8Printable(snapshot.target_path));
            conflict(r);
            return;
        }
        const auto start = Clock::now();
        if (!services.serialize_to_dict)
            throw std::runtime_error("no script serialiser is registered");
        const Json map = services.serialize_to_dict(*snapshot.document);
        const std::string text = encode_script_json(map);
        r.encode_ms = ms_since(start);
        Commit commit = commit_text(r, text, map, snapshot.target_path, snapshot.expected_file, services,
                                    "save_worker: 写入后复核发现目标文件被外部修改: %s");
        SaveResult& measured = commit.measured;
        r.write_ms = measured.write_ms;  // an unexpected failure later still reports it
        if (commit.outcome == Commit::Failed) {
            measured.error = ERROR_WRITE_FAILED;
            emit save_finished(measured);
            return;
        }
        // Refused and ChangedAfter give the same result here: in both, the target was not the
        // version the worker expected to find.
        if (commit.outcome != Commit::Written) {
            conflict(measured);
            return;
        }
        const FileIdentityHint hint = commit.written;
        const std::optional<QString>& signature = measured.content_signature;
        const QString& content_hash = *measured.content_hash;

        // The script is already committed, so errors in this block are logged and do not fail the
        // save. history_resolved is set only once the snapshot exists or proves unnecessary.
        if (snapshot.history_path && !snapshot.history_path->isEmpty()) {
            const QString history = *snapshot.history_path;
            try {
                // Stays empty when the signature, the document id or the lookup is missing; an
                // empty value never counts as equal, so the snapshot is then written.
                QString last;
                if (signature && !signature->isEmpty() && !snapshot.doc_id.isEmpty() &&
                    services.get_last_history_signature)
                    last = services.get_last_history_signature(snapshot.doc_id);
                if (!last.isEmpty() && last == *signature) {
                    qCInfo(lcSaveWorker, "save_worker: 内容与最近历史快照一致，跳过快照 %s",
                           qUtf8Printable(history));
                    // Equal content needs no second snapshot: the matter is resolved although
                    // history_created stays false.
                    measured.history_resolved = true;
                } else {
                    const fs::path folder = fs::path(history.toStdString()).parent_path();
                    if (!folder.empty()) persistence::ensure_directory(QString::fromStdString(folder.string()));
                    if (!LocalFileBackend().save_utf8(text, history)) {
                        qCWarning(lcSaveWorker, "save_worker: 历史快照写入失败，视为未创建 %s",
                                  qUtf8Printable(history));
                    } else {
                        measured.history_created = true;
                        measured.history_resolved = true;
                        // Pruning follows a successful write only, so a failed snapshot does not
                        // cost an older one.
                        prune_history_snapshots(QString::fromStdString(folder.string()),
                                                AUTOSAVE_HISTORY_KEEP_COUNT, history);
                        qCInfo(lcSaveWorker, "save_worker: 历史快照已创建 %s", qUtf8Printable(history));
                    }
                }
            } catch (const std::exception& e) {
                qCWarning(lcSaveWorker, "save_worker: 历史快照失败 %s: %s", qUtf8Printable(history),
                          e.what());
            }
        }
        // The history work took time, so the target is read once more, now against the committed
        // identity with its inode and change time. A conflict found here can still report
        // history_created, since the snapshot is not taken back.
        if (!hint.matches(FileIdentityHint::capture(snapshot.target_path))) {
            qCWarning(lcSaveWorker, "save_worker: 维护后最终复核发现目标文件被外部修改: %s",
                      qUtf8Printable(snapshot.target_path));
            conflict(measured);
            return;
        }
        SignatureEvent event;
        event.kind = QStringLiteral("autosave");
        event.reason = snapshot.reason;
        event.signature = signature;
        event.elapsed_ms = measured.signature_ms;
        event.doc_uuid = snapshot.doc_id;
        event.path = snapshot.target_path;
        // A document without a cue list counts as 0 cues.
        event.cue_count = snapshot.document->cues ? static_cast<int>(snapshot.document->cues->size()) : 0;
        Json extra = Json::object();
        extra["generation"] = snapshot.generation;
        extra["content_hash"] = content_hash.toStdString();
        event.extra = extra;
        record_event(services, event);

        measured.ok = true;
        // Has the same form as expected_file, so it can serve as the expectation of a following
        // save.
        measured.written_file = hint;
        emit save_finished(measured);
    } catch (const std::exception& e) {
        qCCritical(lcSaveWorker, "save_worker: 快照保存异常: %s (%s)",
                   qUtf8Printable(snapshot.target_path), e.what());
        // Starts from r because measured is out of scope here; r has the ids, the encode time and,
        // once commit_text has returned, the write time.
        SaveResult failed = r;
        failed.ok = false;
        failed.error = failure_text(e);
        emit save_finished(failed);
    }
}

// Writes an already serialised payload. The order matters: the identity check comes before the
// backup, so no unexpected version is backed up, and the backup before the commit, which replaces
// the version to be kept.
void SaveWorker::write_raw(const RawWriteJob& job) {
    SaveResult r = job_result(job);
    const SaveWorkerServices services = save_worker_services();
    try {
        std::optional<FileIdentityHint> expected;
        // Three cases: force_overwrite drops the expectation, a given expected_file is used as it
        // is, and with neither the target must be absent, so such a job can create a file but not
        // replace one.
        if (!job.force_overwrite) expected = job.expected_file.value_or(FileIdentityHint{false, 0, 0});
        // Separates a known file that changed from a file found where none was expected. A job
        // without expected_file that meets a 900-byte file, for example, ends with
        // ERROR_EXISTS_UNCONFIRMED.
        const QString conflict_error = job.expected_file && job.expected_file->exists
                                           ? ERROR_EXTERNAL_MODIFIED
                                           : ERROR_EXISTS_UNCONFIRMED;
        if (expected && !expected->matches(FileIdentityHint::capture(job.target_path))) {
            qCWarning(lcSaveWorker, "save_worker: 目标文件冲突，中止手动写入: %s (%s)",
                      qUtf8Printable(job.target_path), qUtf8Printable(conflict_error));
            // The conflict code is the same in both cases; only the error text tells them apart.
            r.conflict = CONFLICT_EXTERNAL_MODIFIED;
            r.error = conflict_error;
            emit save_finished(r);
            return;
        }
        if (job.backup_path && !job.backup_path->isEmpty()) {
            try {
                const fs::path target(job.target_path.toStdString());
                const fs::path backup(job.backup_path->toStdString());
                std::error_code ec;
                // A target that does not exist leaves nothing to back up. The error-code overload
                // answers false on a failed lookup instead of throwing.
                if (fs::exists(target, ec)) {
                    if (!backup.parent_path().empty())
                        persistence::ensure_directory(QString::fromStdString(backup.parent_path().string()));
                    // Written whole or not at all: a full disk leaves no truncated
                    // backup behind and prunes nothing.
                    const std::string previous = read_whole_file(target);
                    const utils::AtomicWriteResult copied = utils::write_file_atomic(backup, previous);
                    // Thrown only to reach the handler below, which logs it and lets the save go
                    // on without a backup.
                    if (!copied) throw std::runtime_error(copied.error);
                    prune_history_snapshots(QString::fromStdString(backup.parent_path().string()),
                                            AUTOSAVE_HISTORY_KEEP_COUNT, *job.backup_path);
                    qCInfo(lcSaveWorker, "save_worker: 手动备份已创建 %s",
                           qUtf8Printable(*job.backup_path));
                }
            } catch (const std::exception& e) {
                qCWarning(lcSaveWorker, "save_worker: 手动备份失败（不阻断保存） %s: %s",
                          qUtf8Printable(*job.backup_path), e.what());
            }
        }
        const auto start = Clock::now();
        const std::string text = encode_script_json(job.payload);
        r.encode_ms = ms_since(start);
        // Passes the same expectation again, because making the backup left time for the file to
        // change.
        Commit commit = commit_text(r, text, job.payload, job.target_path, expected, services,
                                    "save_worker: 手动写入后复核发现目标文件被外部修改: %s");
        SaveResult& measured = commit.measured;
        r.write_ms = measured.write_ms;
        if (commit.outcome != Commit::Written) {
            if (commit.outcome == Commit::Failed) {
                measured.error = ERROR_WRITE_FAILED;
            } else {
                measured.conflict = CONFLICT_EXTERNAL_MODIFIED;
                // A refusal repeats the verdict of the early check and so its error. ChangedAfter
                // is an external modification in each case, even for a forced job.
                measured.error = commit.outcome == Commit::Refused ? conflict_error : ERROR_EXTERNAL_MODIFIED;
            }
            emit save_finished(measured);
            return;
        }
        const FileIdentityHint hint = commit.written;
        const std::optional<QString>& signature = measured.content_signature;

        SignatureEvent event;
        event.kind = QStringLiteral("manual_save");
        event.reason = job.reason;
        event.signature = signature;
        event.elapsed_ms = measured.signature_ms;
        event.doc_uuid = meta_text(job.payload, "doc_uuid");
        event.online_script_id = meta_text(job.payload, "online_script_id");
        event.path = job.target_path;
        // A payload whose cues are missing or not an array leaves cue_count at its default.
        if (job.payload.is_object() && job.payload.contains("cues") && job.payload["cues"].is_array())
            event.cue_count = static_cast<int>(job.payload["cues"].size());
        event.extra = job.shadow_extra;
        record_event(services, event);

        measured.ok = true;
        measured.written_file = hint;
        emit save_finished(measured);
    } catch (const std::exception& e) {
        qCCritical(lcSaveWorker, "save_worker: 手动写入异常: %s (%s)", qUtf8Printable(job.target_path),
                   e.what());
        SaveResult failed = r;
        failed.error = failure_text(e);
        emit save_finished(failed);
    }
}

// ---- SaveCoordinator ----

// One-shot, waitable from a thread without an event loop.
struct LoadMigrationRequest::Completion {
    QMutex mutex;
    QWaitCondition condition;
    std::optional<SaveResult> result;

    // The first result wins and later ones are ignored. It is stored under the mutex before the
    // wake-up, so a waiter that arrives late finds it without sleeping.
    void settle(const SaveResult& r) {
        QMutexLocker locker(&mutex);
        if (result) return;
        result = r;
        condition.wakeAll();
    }
    std::optional<SaveResult> wait(int timeout_ms) {
        QMutexLocker locker(&mutex);
        QDeadlineTimer deadline(timeout_ms);
        // A wake-up without a result goes back to waiting on the same deadline, so repeated
        // wake-ups do not extend the timeout.
        while (!result)
            if (!condition.wait(&mutex, deadline)) break;
        return result;
    }
};


SaveCoordinator::SaveCoordinator(QObject* parent) : QObject(parent) {
    // Queued connections copy their arguments into events, so these types are registered before
    // the first signal.
    qRegisterMetaType<SaveResult>();
    qRegisterMetaType<SaveJob>();
    qRegisterMetaType<LoadMigrationRequest>();
    // Connected to itself and queued: the signal is emitted on a foreign thread, while the slot
    // must run on the coordinator's thread, where the queue is used without a lock.
    connect(this, &SaveCoordinator::_load_migration_requested, this,
            &SaveCoordinator::_submit_load_migration, Qt::QueuedConnection);
    // Created without a parent, because a QObject that has one cannot be moved to another thread.
    _worker = new SaveWorker();
    // Without an application object there is no event loop to count on for queued results, so jobs
    // run directly in the calling thread.
    _inline = QCoreApplication::instance() == nullptr;
    if (!_inline) {
        _thread = new QThread(this);
        _worker->moveToThread(_thread);
        connect(this, &SaveCoordinator::_job_requested, _worker, &SaveWorker::dispatch,
                Qt::QueuedConnection);
        _thread->start();
    }
    // The default connection type fits both modes: queued back to this thread when the worker
    // lives elsewhere, a direct call when it runs inline.
    connect(_worker, &SaveWorker::save_finished, this, &SaveCoordinator::_on_worker_finished);
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { shutdown(); });  // result ignored
}

SaveCoordinator::~SaveCoordinator() {
    if (_thread) {
        _thread->quit();
        // A worker thread that does not stop is left to finish on its own,
        // never destroyed while it runs (the worker goes with it).
        if (!_thread->wait(THREAD_STOP_MS)) {
            _thread->setParent(nullptr);
            connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
            connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
            return;
        }
    }
    // Keeps a retired thread from calling _forget_stopping_thread on a coordinator that is being
    // torn down.
    for (QThread* t : _stopping_threads) t->disconnect(this);
    // A worker left on a retired thread that still runs goes when that thread ends.
    QThread* worker_thread = _worker->thread();
    if (worker_thread && worker_thread != QThread::currentThread() && worker_thread->isRunning()) {
        connect(worker_thread, &QThread::finished, _worker, &QObject::deleteLater);
        return;
    }
    // Reached only when no other running thread holds the worker, so none of its slots can be in
    // progress there.
    delete _worker;
}

// True means accepted, not written: the outcome comes through finished.
bool SaveCoordinator::submit(const SaveJob& job) {
    if (!_accepting) {
        qCWarning(lcSaveWorker, "SaveCoordinator: 已停止接收新任务，拒绝投递: %s",
                  qUtf8Printable(job_target(job)));
        return false;
    }
    _queue.push_back(job);
    _pump();
    return true;
}

void SaveCoordinator::_pump() {
    // One job in flight at a time keeps the writes in submission order.
    if (_busy || _queue.empty()) return;
    // A thread asked to quit would not take the job and _busy would stay set, so the job remains
    // in the queue.
    if (_quit_requested && !_inline) return;
    // Kept outside the queue while it runs, so is_path_pending still finds its target.
    _current_job = _queue.front();
    _queue.pop_front();
    _busy = true;
    if (_inline)
        _worker->dispatch(*_current_job);
    else
        emit _job_requested(*_current_job);
}

// Holds results for callers that ask after the job has ended. A repeated job id replaces its older
// entry, and beyond the limit the oldest go first, so a very late caller can find nothing.
void SaveCoordinator::_cache(const SaveResult& result) {
    _recent_results.erase(std::remove_if(_recent_results.begin(), _recent_results.end(),
                                         [&](const auto& e) { return e.first == result.job_id; }),
                          _recent_results.end());
    _recent_results.emplace_back(result.job_id, result);
    while (_recent_results.size() > static_cast<std::size_t>(RECENT_RESULTS_LIMIT))
        _recent_results.erase(_recent_results.begin());
}

// Reading consumes the entry: a second request for the same id gets nothing.
std::optional<SaveResult> SaveCoordinator::_take_recent(const QString& job_id) {
    for (auto it = _recent_results.begin(); it != _recent_results.end(); ++it)
        if (it->first == job_id) {
            SaveResult r = it->second;
            _recent_results.erase(it);
            return r;
        }
    return std::nullopt;
}

// The job state is cleared before any callback runs, so a callback may submit another job, which
// can start at once; the closing _pump then finds _busy set and does nothing.
void SaveCoordinator::_on_worker_finished(const SaveResult& result) {
    _cache(result);
    _busy = false;
    _current_job.reset();
    if (auto it = _continuations.find(result.job_id); it != _continuations.end()) {
        auto callback = it.value();
        // Removed before the call, so the callback may register again under the same id. The
        // cached copy goes too, as the callback is its receiver.
        _continuations.erase(it);
        _take_recent(result.job_id);
        try {
            callback(result);
        } catch (const std::exception& e) {
            qCWarning(lcSaveWorker, "SaveCoordinator: continuation 执行失败 job=%s: %s",
                      qUtf8Printable(result.job_id), e.what());
        }
    }
    // A waiting loop told to quit here returns only after this method ends, so _pump has already
    // run when wait_idle looks at _busy again.
    emit finished(result);
    _pump();
}

// Waits for one write. A timeout cancels nothing: the job stays queued or running, timed_out marks
// the result as pending, and the real one still arrives through finished.
SaveResult SaveCoordinator::run_write_sync(const RawWriteJob& job, int timeout_ms) {
    SaveResult r = job_result(job);
    if (!_accepting) {
        qCWarning(lcSaveWorker, "SaveCoordinator: 已停止接收新任务，拒绝手动写入: %s",
                  qUtf8Printable(job.target_path));
        r.error = QStringLiteral("保存协调器已停止接收新任务");
        return r;
    }
    // Bypasses the queue; the direct signal has cached the result before wait_for_result looks for
    // it.
    if (_inline)
        _worker->write_raw(job);
    else
        submit(job);
    if (auto result = wait_for_result(job.job_id, timeout_ms)) return *result;
    r.timed_out = true;
    r.error = QStringLiteral("写入仍在进行（等待结果超时）");
    return r;
}

// Must be called on the coordinator's thread, since the loop and the timer become its children.
// The nested event loop goes on delivering other events, so unrelated slots can run before this
// returns.
std::optional<SaveResult> SaveCoordinator::wait_for_result(const QString& job_id, int timeout_ms) {
    if (auto cached = _take_recent(job_id)) return cached;
    // Inline jobs end before their submitter goes on, so there is no later result to wait for.
    if (_inline) return std::nullopt;
    QEventLoop loop(this);
    QTimer timer(this);
    timer.setSingleShot(true);
    std::optional<SaveResult> received;
    // The signal comes for other jobs as well; their results are passed over and the loop goes on.
    const auto handler = connect(this, &SaveCoordinator::finished, &loop, [&](const SaveResult& r) {
        if (r.job_id == job_id) {
            received = r;
            loop.quit();
        }
    });
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    loop.exec();
    timer.stop();
    disconnect(handler);
    // The result was cached before it was announced; dropping that copy keeps it from being
    // delivered twice.
    if (received) _take_recent(job_id);
    return received;
}

SaveResult SaveCoordinator::run_load_migration_sync(const RawWriteJob& job, int timeout_ms) {
    // On the coordinator's own thread a condition wait would block the event loop that has to
    // bring the result, so the nested loop of run_write_sync is used instead.
    if (QThread::currentThread() == thread()) return run_write_sync(job, timeout_ms);
    // The completion is shared, so a result that arrives after this caller timed out still has a
    // live object to settle.
    LoadMigrationRequest request{job, std::make_shared<LoadMigrationRequest::Completion>()};
    emit _load_migration_requested(request);
    if (auto result = request.completion->wait(timeout_ms)) return *result;
    SaveResult r = job_result(job);
    r.timed_out = true;
    r.error = QStringLiteral("身份迁移仍在进行");
    return r;
}

void SaveCoordinator::_submit_load_migration(const LoadMigrationRequest& request) {
    auto completion = request.completion;
    if (!submit(request.job)) {
        SaveResult refused = job_result(request.job);
        refused.error = QStringLiteral("保存协调器已停止接收新任务");
        completion->settle(refused);
        return;
    }
    // Registering after the submit loses nothing: a threaded result needs this thread's event loop
    // to arrive, and an inline one is already in the cache.
    register_continuation(request.job.job_id,
                          [completion](const SaveResult& result) { completion->settle(result); });
}

void SaveCoordinator::register_continuation(const QString& job_id,
                                            std::function<void(const SaveResult&)> callback) {
    if (job_id.isEmpty()) return;
    if (auto cached = _take_recent(job_id)) {
        // The zero timer keeps the callback from running inside the registering call. The result
        // is copied in because its cache entry is gone.
        QTimer::singleShot(0, this, [job_id, callback = std::move(callback), result = *cached] {
            try {
                callback(result);
            } catch (const std::exception& e) {
                qCWarning(lcSaveWorker, "SaveCoordinator: continuation 延迟执行失败 job=%s: %s",
                          qUtf8Printable(job_id), e.what());
            }
        });
        return;
    }
    _continuations.insert(job_id, std::move(callback));
}

bool SaveCoordinator::is_path_pending(const QString& target_path) const {
    const QString wanted = canonical_path(target_path);
    std::vector<QString> candidates;
    if (_current_job) candidates.push_back(job_target(*_current_job));
    for (const auto& job : _queue) candidates.push_back(job_target(job));
    for (const QString& path : candidates) {
        if (path.isEmpty()) continue;
        const QString resolved = wanted.isEmpty() ? QString() : canonical_path(path);
        // Resolved paths let two spellings of one file meet: without links, /work/a/../b.json and
        // /work/b.json are the same target. If either side cannot be resolved, the texts are
        // compared as given.
        if (!wanted.isEmpty() && !resolved.isEmpty()) {
            if (resolved == wanted) return true;
        } else if (path == target_path) {
            return true;
        }
    }
    return false;
}

void SaveCoordinator::discard_pending_for_tests() { _queue.clear(); }

bool SaveCoordinator::wait_idle(int timeout_ms) {
    if (_inline) return true;
    if (!_busy && _queue.empty()) return true;
    QEventLoop loop(this);
    QTimer timer(this);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto handler = connect(this, &SaveCoordinator::finished, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    // Each finished signal ends one round, so the loop is entered again until nothing is left. The
    // rounds share one timer, and its inactivity shows that the time ran out.
    while (_busy || !_queue.empty()) {
        loop.exec();
        if (!timer.isActive()) break;
    }
    timer.stop();
    disconnect(handler);
    return !_busy && _queue.empty();
}

// A false result leaves the thread running but _accepting false, so new jobs are refused until
// resume_after_cancelled_shutdown succeeds.
bool SaveCoordinator::shutdown(bool discard_pending) {
    _accepting = false;
    // Drops only jobs that have not started; the one in flight is still waited for.
    if (discard_pending && !_queue.empty()) {
        qCWarning(lcSaveWorker, "SaveCoordinator: 用户放弃 %d 个尚未开始的保存任务",
                  static_cast<int>(_queue.size()));
        _queue.clear();
    }
    if (!_inline && (_busy || !_queue.empty()) && !wait_idle(SHUTDOWN_DRAIN_MS)) {
        qCWarning(lcSaveWorker, "SaveCoordinator: shutdown 等待排空超时，保留现场不清队列 （排队 %d 个，在途 %s）",
                  static_cast<int>(_queue.size()), _busy ? "1 个" : "无");
        return false;
    }
    // Asked after the drain, so it judges the state with the last results in. A guard that throws
    // a standard exception leaves approved false and counts as a refusal.
    if (_before_stop_guard) {
        bool approved = false;
        try {
            approved = _before_stop_guard();
        } catch (const std::exception& e) {
            qCWarning(lcSaveWorker, "SaveCoordinator: 停止前守卫检查失败: %s", e.what());
        }
        if (!approved) {
            qCInfo(lcSaveWorker, "SaveCoordinator: 停止前状态已变化，取消关闭协调器");
            return false;
        }
    }
    // Inline mode and an already stopped thread end here, so the aboutToQuit call can follow an
    // explicit shutdown.
    if (!_thread || !_thread->isRunning()) return true;
    _thread->quit();
    // The stop can no longer be undone: resuming is refused and _pump hands out nothing.
    _quit_requested = true;
    if (_thread->wait(THREAD_STOP_MS)) return true;
    qCWarning(lcSaveWorker, "SaveCoordinator: worker 线程未能及时退出，保留引用待其自行结束");
    _retire_stopping_thread(_thread);
    _thread = nullptr;
    return true;
}

bool SaveCoordinator::shutdown_guarded(std::function<bool()> before_stop, bool discard_pending) {
    // The guard holds for this one call; Restore puts the former one back on each way out,
    // exceptions included. Draining runs an event loop, so a shutdown started from there asks the
    // same guard.
    auto previous = std::exchange(_before_stop_guard, std::move(before_stop));
    struct Restore {
        SaveCoordinator* self;
        std::function<bool()>& previous;
        ~Restore() { self->_before_stop_guard = std::move(previous); }
    } restore{this, previous};
    return shutdown(discard_pending);
}

bool SaveCoordinator::resume_after_cancelled_shutdown() {
    if (_inline) {
        _accepting = true;
        return true;
    }
    // A quit request is not withdrawn, so only a shutdown that ended before that point, by a drain
    // timeout or the guard, can be resumed.
    if (_quit_requested || !_thread || !_thread->isRunning()) {
        qCWarning(lcSaveWorker, "SaveCoordinator: worker 已请求退出，无法恢复");
        return false;
    }
    _accepting = true;
    _pump();
    return true;
}

void SaveCoordinator::_retire_stopping_thread(QThread* thread) {
    _stopping_threads.push_back(thread);
    // Outlives the coordinator; destroyed on the main thread once finished.
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With the coordinator as context object the lambda runs on its thread, so _stopping_threads
    // needs no lock.
    connect(thread, &QThread::finished, this, [this, thread] { _forget_stopping_thread(thread); });
}

void SaveCoordinator::_forget_stopping_thread(QThread* thread) {
    _stopping_threads.erase(std::remove(_stopping_threads.begin(), _stopping_threads.end(), thread),
                            _stopping_threads.end());
}

namespace {
QPointer<SaveCoordinator>& shared_coordinator() {
    // The QPointer turns null when the coordinator is deleted elsewhere, so the next
    // get_save_coordinator creates a new one instead of returning a dangling pointer.
    static QPointer<SaveCoordinator> shared;
    return shared;
}
}  // namespace

SaveCoordinator* get_save_coordinator() {
    auto& shared = shared_coordinator();
    // The first caller's thread becomes the coordinator's thread, and its event loop has to
    // deliver the results. After a shutdown the same stopped instance is still returned.
    if (!shared) shared = new SaveCoordinator(nullptr);
    return shared;
}

bool shutdown_shared_coordinator(std::function<bool()> before_stop) {
    SaveCoordinator* c = shared_coordinator();
    // Nothing to stop counts as success, and no coordinator is created just for that.
    if (!c) return true;
    return before_stop ? c->shutdown_guarded(std::move(before_stop)) : c->shutdown();
}

bool discard_and_shutdown_shared_coordinator(std::function<bool()> before_stop) {
    SaveCoordinator* c = shared_coordinator();
    if (!c) return true;
    // The true argument drops the jobs not yet started; the guard is asked all the same.
    return before_stop ? c->shutdown_guarded(std::move(before_stop), true) : c->shutdown(true);
}

bool resume_shared_coordinator() {
    SaveCoordinator* c = shared_coordinator();
    return c ? c->resume_after_cancelled_shutdown() : true;
}

void reset_save_coordinator_for_tests() {
    SaveCoordinator* c = shared_coordinator();
    if (!c) return;
    // The first attempt drains normally; if it times out or is refused, the second drops the queue
    // and waits only for the job in flight.
    if (!c->shutdown()) c->shutdown(true);
    c->discard_pending_for_tests();
    // Cleared before the delete, so a lookup made during destruction does not find the dying
    // object.
    shared_coordinator() = nullptr;
    delete c;
}

}  // namespace tarvo::core::autosave
