/*
 * Keeps one JSON manifest per script and mirrors each recorded fact to the catalogue. A record
 * call turns its arguments into a ManifestUpdate, and update_script_manifest loads the stored
 * record, merges the update and saves it; after that a catalogue event goes out with the saved
 * version time. Loading and saving first wait for the ManifestWriter queue, so they see the
 * results of jobs handed over earlier. The writer's queue and the submitter override are shared
 * between threads, each behind its own mutex.
 */
#include "app/persistence/script_store_manifest.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/persistence/catalog_queue.h"
#include "app/persistence/owner_only_write.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/iso_time.h"
#include "app/utils/path_key.h"

Q_LOGGING_CATEGORY(lcScriptStoreManifest, "app.persistence.script_store_manifest")

namespace tarvo::persistence {

using utils::Json;

namespace {

// Times that normalize_manifest_timestamps turns to null when unusable. "updated_at" is not listed
// because it is repaired from the file time instead.
const char* const TIME_KEYS[] = {"last_loaded_at", "last_manual_save_at", "last_autosave_at", "last_recovered_at",
                                 "recovery_retired_at"};

std::mutex g_submitter_lock;
detail::CatalogEventSubmitter g_submitter;

// A first-in, first-out queue with one worker thread. _lock guards _jobs, _running, _stopping and
// the start of _thread; a job runs with it released, so submit() does not wait for running work
// and a job may submit another.
class ManifestWriter {
public:
    ~ManifestWriter() {
        {
            // The flag changes under the lock so that the worker cannot miss it between testing
            // its wait condition and going to sleep. join() then lasts until the queue is drained.
            std::lock_guard<std::mutex> guard(_lock);
            _stopping = true;
        }
        _wake.notify_all();
        if (_thread.joinable()) _thread.join();
    }
    void submit(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> guard(_lock);
            // The first job starts the thread, so a process that submits none has no worker.
            if (!_thread.joinable()) _thread = std::thread([this] { run(); });
            _jobs.push_back(std::move(job));
        }
        _wake.notify_all();
    }
    bool flush(double timeout_s) {
        // A job that loads or saves a manifest gets here on the worker thread. It would wait for
        // its own end, since _running stays true until it returns, so the call succeeds at once.
        if (std::this_thread::get_id() == _worker_id) return true;
        std::unique_lock<std::mutex> guard(_lock);
        // An empty queue is not enough: the last job has already left _jobs while it still runs,
        // and _running covers that time.
        return _idle.wait_for(guard, std::chrono::duration<double>(timeout_s),
                              [this] { return _jobs.empty() && !_running; });
    }

private:
    void run() {
        // Set before the first job, so flush() can recognise a call made from inside one. The
        // member is atomic because flush() reads it without _lock.
        _worker_id = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(_lock);
        for (;;) {
            _wake.wait(guard, [this] { return _stopping || !_jobs.empty(); });
            // Jobs still queued at exit are written before the thread ends.
            if (_jobs.empty()) return;
            std::function<void()> job = std::move(_jobs.front());
            _jobs.pop_front();
            _running = true;
            guard.unlock();
            // An exception that leaves a thread function ends the process. Here a failed job is
            // logged, _running is still cleared below and the next job gets its turn.
            try {
                job();
            } catch (const std::exception& e) {
                qCWarning(lcScriptStoreManifest).noquote() << QStringLiteral("manifest 写入任务失败: %1").arg(e.what());
            } catch (...) {
                qCWarning(lcScriptStoreManifest).noquote() << QStringLiteral("manifest 写入任务失败");
            }
            guard.lock();
            _running = false;
            _idle.notify_all();
        }
    }

    std::mutex _lock;
    std::condition_variable _wake, _idle;
    std::deque<std::function<void()>> _jobs;
    std::thread _thread;
    std::atomic<std::thread::id> _worker_id{};
    bool _running = false;
    bool _stopping = false;
};

ManifestWriter& manifest_writer() {
    static ManifestWriter writer;
    return writer;
}

Json j(const QString& text) { return Json(utils::to_utf8(text)); }
// An absent value becomes JSON null, which manifest_text reads back as absent.
Json j(const std::optional<QString>& text) { return text ? j(*text) : Json(nullptr); }
bool non_empty(const std::optional<QString>& v) { return v && !v->isEmpty(); }

// The full record with null where nothing is known yet. Loading lays the stored values over it, so
// the known keys exist even when the file lacks some.
Manifest default_manifest(const QString& doc_id) {
    Manifest m = Json::object();
    m["schema_version"] = MANIFEST_SCHEMA_VERSION;
    m["doc_uuid"] = j(doc_id);
    m["script_store_dir"] = j(get_script_store_dir(doc_id));
    m["draft_path"] = j(get_script_draft_path(doc_id));
    m["history_dir"] = j(get_script_history_dir(doc_id));
    for (const char* key : {"original_path", "last_known_path", "last_loaded_path", "last_loaded_at",
                            "last_manual_save_path", "last_manual_save_at", "last_autosave_path", "last_autosave_at",
                            "last_recovered_from", "last_recovered_at", "recovery_retired_at", "recovery_epoch",
                            "online_script_id", "title", "doc_hash"})
        m[key] = nullptr;
    m["updated_at"] = j(utils::now_iso_local());
    return m;
}

// These members follow from the doc id and the current storage location. Load and save both stamp
// them, so a value stored in the file does not win over the computed one.
void stamp_derived(Manifest& m, const QString& doc_id) {
    m["schema_version"] = MANIFEST_SCHEMA_VERSION;
    m["doc_uuid"] = j(doc_id);
    m["script_store_dir"] = j(get_script_store_dir(doc_id));
    m["draft_path"] = j(get_script_draft_path(doc_id));
    m["history_dir"] = j(get_script_history_dir(doc_id));
}

std::optional<QString> manifest_mtime_iso(const QString& path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds go into one 64-bit count: 2 s and 5 ns give 2000000005.
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return utils::format_iso_local(utils::local_parts_of_epoch_ns(ns));
}

// Returns true just when "updated_at" was replaced, since that alone makes load write the file
// back. Other unusable times turn null in memory and reach the disk with the next write.
bool normalize_manifest_timestamps(Manifest& m, const QString& path) {
    bool repaired = false;
    const auto updated = coerce_iso_timestamp(m.contains("updated_at") ? m["updated_at"] : Json(nullptr));
    if (!updated) {
        // Null when the file time cannot be read; load then skips the write-back.
        m["updated_at"] = j(manifest_mtime_iso(path));
        repaired = true;
    }
    for (const char* key : TIME_KEYS) m[key] = j(coerce_iso_timestamp(m.contains(key) ? m[key] : Json(nullptr)));
    return repaired;
}

void write_manifest_atomic(const QString& path, const Manifest& m) {
    // Indents by two spaces and keeps non-ASCII text as UTF-8 instead of escaping it.
    replace_owner_only_file(path, m.dump(2, ' ', false));
}

// By now the manifest is saved, so a std::exception from the catalogue side is logged and goes no
// further. The options are taken by value because db_path is filled in here.
void dual_write_catalog(const QString& kind, const QString& doc_id, CatalogEventOptions options) {
    try {
        // Copied out under the lock and called without it, so a submitter can replace the
        // submitter without deadlock.
        detail::CatalogEventSubmitter submitter;
        {
            std::lock_guard<std::mutex> guard(g_submitter_lock);
            submitter = g_submitter;
        }
        options.db_path = get_catalog_db_path();
        if (submitter)
            submitter(kind, doc_id, options);
        else
            submit_catalog_event(kind, doc_id, options);
    } catch (const std::exception& e) {
        qCWarning(lcScriptStoreManifest).noquote()
            << QStringLiteral("manifest→catalog 双写入队失败（不影响正式保存）[%1]: %2").arg(kind, e.what());
    }
}

// The event carries the path as the caller gave it, while the manifest holds the normalised key.
// manifest_updated_at ties the event to the manifest version just saved.
CatalogEventOptions event_options(const QString& file_path, const ScriptRecordValues& v, const Manifest& saved) {
    CatalogEventOptions o;
    o.file_path = file_path;
    o.title = v.title;
    o.doc_hash = v.doc_hash;
    o.online_script_id = v.online_script_id;
    o.content_signature = v.content_signature;
    o.observed_size = v.observed_size;
    o.observed_mtime_ns = v.observed_mtime_ns;
    o.manifest_updated_at = manifest_text(saved, "updated_at");
    return o;
}

ManifestUpdate document_update(const ScriptRecordValues& v) {
    ManifestUpdate u;
    u.title = v.title;
    u.doc_hash = v.doc_hash;
    u.online_script_id = v.online_script_id;
    return u;
}

bool path_exists(const QString& path) {
    struct stat st {};
    // Any stat failure counts as absent, not just a missing file.
    return ::stat(path.toLocal8Bit().constData(), &st) == 0;
}

}  // namespace

std::optional<QString> manifest_text(const Manifest& m, const char* key) {
    const auto it = m.find(key);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return utils::from_utf8(it->get<std::string>());
}

std::optional<QString> manifest_normalize_path(const std::optional<QString>& path) {
    if (!non_empty(path)) return std::nullopt;
    return utils::normalize_path_key(*path);
}

std::optional<QString> coerce_iso_timestamp(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = utils::from_utf8(value.get<std::string>());
    if (text.trimmed().isEmpty()) return std::nullopt;
    // Parsing is a check alone: the text comes back as stored, with its own precision and offset.
    if (!utils::parse_iso_datetime(text)) return std::nullopt;
    return text;
}

Manifest load_script_manifest(const QString& doc_id) {
    flush_manifest_writes();
    const QString path = get_script_manifest_path(doc_id);
    if (!QFileInfo::exists(path)) return default_manifest(doc_id);
    // Stays null when the file cannot be opened, has a read error, is not valid UTF-8 or starts
    // with a byte order mark; malformed JSON gives a discarded value. Neither is an object, so
    // these cases all end in the default record.
    Json data;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const std::string raw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (file.error() == QFileDevice::NoError && utils::is_valid_utf8(raw) && !bytes.startsWith("\xEF\xBB\xBF"))
            data = Json::parse(raw, nullptr, false);
    }
    if (!data.is_object()) return default_manifest(doc_id);
    Manifest m = default_manifest(doc_id);
    // A stored object without "updated_at" must not take the current time:
    // it is repaired from the file time like any unusable value, so reading
    // an unchanged manifest twice gives the same version time.
    if (!data.contains("updated_at")) m["updated_at"] = nullptr;
    // Stored values replace the defaults, and keys unknown here are carried along, so a load
    // followed by a save does not lose them.
    for (auto it = data.begin(); it != data.end(); ++it) m[it.key()] = it.value();
    stamp_derived(m, doc_id);
    // Once stored, the repaired time no longer depends on the file's modification time, which this
    // very write changes.
    if (normalize_manifest_timestamps(m, path) && !m["updated_at"].is_null()) {
        try {
            write_manifest_atomic(path, m);
        } catch (const std::exception& e) {
            qCWarning(lcScriptStoreManifest).noquote()
                << QStringLiteral("manifest 时间戳修复写回失败（不影响读取）[%1]: %2").arg(doc_id, e.what());
        }
    }
    return m;
}

// Changes the caller's object as well as returning a copy, so m ends up with the same "updated_at"
// as the file. If the write throws, m already carries the new stamps.
Manifest save_script_manifest(const QString& doc_id, Manifest& m) {
    flush_manifest_writes();
    const QString path = get_script_manifest_path(doc_id);
    ensure_directory(QFileInfo(path).path());
    stamp_derived(m, doc_id);
    m["updated_at"] = j(utils::now_iso_local());
    write_manifest_atomic(path, m);
    return m;
}

// Loads, merges and saves. An absent field leaves the stored value alone, and an empty path
// normalises to none and so counts as absent.
Manifest update_script_manifest(const QString& doc_id, const ManifestUpdate& u) {
    Manifest m = load_script_manifest(doc_id);
    const auto original = manifest_normalize_path(u.original_path);
    const auto loaded = manifest_normalize_path(u.loaded_path);
    const auto manual = manifest_normalize_path(u.manual_save_path);
    const auto autosave = manifest_normalize_path(u.autosave_path);
    const auto recovered = manifest_normalize_path(u.recovered_from);
    // A title or hash that is present but empty is stored and clears the old text, whereas an
    // empty online id is ignored and the known id stays.
    if (u.title) m["title"] = j(*u.title);
    if (u.doc_hash) m["doc_hash"] = j(*u.doc_hash);
    if (non_empty(u.online_script_id)) m["online_script_id"] = j(*u.online_script_id);
    if (non_empty(original)) m["original_path"] = j(*original);
    // Fills original_path just when it is still missing: loading "a" and later saving as "b" keeps
    // "a". An explicit original path, handled above, does replace it.
    const auto primary = non_empty(manual) ? manual : loaded;
    if (non_empty(primary) && !non_empty(manifest_text(m, "original_path"))) m["original_path"] = j(*primary);
    if (non_empty(loaded)) {
        m["last_loaded_path"] = j(*loaded);
        m["last_loaded_at"] = j(utils::now_iso_local());
        m["last_known_path"] = j(*loaded);
    }
    // Follows the loaded block so that the save path wins last_known_path when both are given. An
    // autosave leaves last_known_path as it is.
    if (non_empty(manual)) {
        m["last_manual_save_path"] = j(*manual);
        m["last_manual_save_at"] = j(utils::now_iso_local());
        m["last_known_path"] = j(*manual);
    }
    if (non_empty(autosave)) {
        m["last_autosave_path"] = j(*autosave);
        m["last_autosave_at"] = j(utils::now_iso_local());
    }
    if (non_empty(recovered)) {
        m["last_recovered_from"] = j(*recovered);
        m["last_recovered_at"] = j(utils::now_iso_local());
    }
    // Follows the recovered block, so retirement wins when both arrive in one update.
    // record_recovery later passes the new random epoch on to the catalogue.
    if (u.retire_recovery) {
        m["last_recovered_from"] = nullptr;
        m["last_recovered_at"] = nullptr;
        m["recovery_retired_at"] = j(utils::now_iso_local());
        m["recovery_epoch"] = j(QUuid::createUuid().toString(QUuid::Id128));
    }
    return save_script_manifest(doc_id, m);
}

Manifest record_script_loaded(const QString& doc_id, const QString& file_path, const ScriptRecordValues& v) {
    ManifestUpdate u = document_update(v);
    u.loaded_path = file_path;
    // If this throws, no event is queued, so the catalogue does not learn of a load that the
    // manifest failed to record. The other record functions keep the same order.
    const Manifest saved = update_script_manifest(doc_id, u);
    dual_write_catalog(QStringLiteral("load"), doc_id, event_options(file_path, v, saved));
    return saved;
}

Manifest record_manual_save(const QString& doc_id, const QString& file_path, const ScriptRecordValues& v) {
    ManifestUpdate u = document_update(v);
    u.manual_save_path = file_path;
    // Recovery is retired twice, here for the manifest and below in the event, so that both stores
    // agree.
    u.retire_recovery = true;
    const Manifest saved = update_script_manifest(doc_id, u);
    CatalogEventOptions o = event_options(file_path, v, saved);
    o.retire_recovery = true;
    dual_write_catalog(QStringLiteral("manual_save"), doc_id, o);
    return saved;
}

Manifest record_autosave(const QString& doc_id, const QString& autosave_path, const ScriptRecordValues& v,
                         bool formal_save) {
    ManifestUpdate u = document_update(v);
    u.autosave_path = autosave_path;
    // A plain autosave leaves the recovery members alone. With formal_save they are retired as by
    // a manual save, but the last_manual_save members stay unchanged.
    u.retire_recovery = formal_save;
    const Manifest saved = update_script_manifest(doc_id, u);
    CatalogEventOptions o = event_options(autosave_path, v, saved);
    o.retire_recovery = formal_save;
    dual_write_catalog(QStringLiteral("autosave"), doc_id, o);
    return saved;
}

Manifest record_recovery(const QString& doc_id, const QString& file_path, const QString& recovered_from,
                         const ScriptRecordValues& v, const std::optional<QString>& original_path) {
    ManifestUpdate u = document_update(v);
    u.original_path = original_path;
    u.loaded_path = file_path;
    u.recovered_from = recovered_from;
    const Manifest saved = update_script_manifest(doc_id, u);
    CatalogEventOptions o = event_options(file_path, v, saved);
    o.recovered_from = recovered_from;
    // The epoch comes from the saved record, not from the caller; it is absent while the manifest
    // holds none.
    o.recovery_epoch = manifest_text(saved, "recovery_epoch");
    dual_write_catalog(QStringLiteral("recovery"), doc_id, o);
    return saved;
}

// Compares the path with those the manifest and the caller know. With /a/x known and /b/x given,
// the status is "copied" while /a/x still exists and "moved" once it is gone. Without any known
// path it is "untracked".
PathConflict classify_script_path_conflict(const QString& doc_id, const std::optional<QString>& file_path,
                                           const QStringList& extra_known_paths) {
    PathConflict r;
    r.manifest = load_script_manifest(doc_id);
    r.current_path = manifest_normalize_path(file_path);
    auto add = [&](const std::optional<QString>& value) {
        const auto p = manifest_normalize_path(value);
        // Comparison is by normalised key, so spellings that share a key are listed once, at the
        // place of the first.
        if (non_empty(p) && !r.known_paths.contains(*p)) r.known_paths << *p;
    };
    for (const char* key : {"original_path", "last_known_path", "last_loaded_path", "last_manual_save_path"})
        add(manifest_text(r.manifest, key));
    for (const QString& extra : extra_known_paths) add(extra);
    // Tested after the list is built, so the caller gets known_paths even for a script without a
    // path.
    if (!r.current_path) {
        r.status = QStringLiteral("untracked");
        return r;
    }
    if (r.known_paths.contains(*r.current_path)) {
        r.status = QStringLiteral("tracked");
        return r;
    }
    for (const QString& p : r.known_paths)
        if (p != *r.current_path && path_exists(p)) r.existing_conflicting_paths << p;
    if (!r.existing_conflicting_paths.isEmpty())
        r.status = QStringLiteral("copied");
    else if (!r.known_paths.isEmpty())
        r.status = QStringLiteral("moved");
    else
        r.status = QStringLiteral("untracked");
    return r;
}

void submit_manifest_write(std::function<void()> job) { manifest_writer().submit(std::move(job)); }

bool flush_manifest_writes(double timeout_s) {
    const bool done = manifest_writer().flush(timeout_s);
    if (!done) qCWarning(lcScriptStoreManifest) << "manifest writes still pending after" << timeout_s << "s";
    return done;
}

namespace detail {
void set_manifest_event_submitter_for_tests(CatalogEventSubmitter submitter) {
    std::lock_guard<std::mutex> guard(g_submitter_lock);
    g_submitter = std::move(submitter);
}
}  // namespace detail

}  // namespace tarvo::persistence
