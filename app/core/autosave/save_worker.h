#pragma once
// The background save pipeline: one SaveWorker on one worker thread does
// every script write; the SaveCoordinator on the GUI thread queues jobs,
// dispatches them one at a time, routes each result back (continuation
// first, then `finished`) and keeps recent results for late claimers.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "app/core/autosave/save_records.h"

class QThread;

namespace tarvo::core::autosave {

using SaveJob = std::variant<ScriptSaveSnapshot, RawWriteJob>;

// A load-time write handed from a loader thread to the coordinator's thread;
// the waiting thread reads the result only once `done` is set.
struct LoadMigrationRequest {
    struct Completion;
    RawWriteJob job;
    std::shared_ptr<Completion> completion;
};

// One content-signature event of the signature shadow log.
struct SignatureEvent {
    QString kind;
    QString reason;
    std::optional<QString> signature;
    double elapsed_ms = 0.0;
    std::optional<QString> doc_uuid;
    std::optional<QString> online_script_id;
    QString path;
    int cue_count = 0;
    std::optional<Json> extra;
};

// What the worker uses of the script file format and the data layer: the
// real services by default; tests put their own in. Without a serialiser a
// snapshot save fails, without the others it goes on without signature,
// deduplication or shadow event.
struct SaveWorkerServices {
    // The script file's canonical map (strictly schema-checked; throws).
    std::function<Json(const models::SubtitleDocument&)> serialize_to_dict;
    std::function<QString(const Json& canonical)> content_signature_from_canonical;
    std::function<QString(const QString& doc_id)> get_last_history_signature;
    std::function<void(const SignatureEvent&)> record_signature_event;
};
void set_save_worker_services(SaveWorkerServices services);
SaveWorkerServices save_worker_services();
SaveWorkerServices default_save_worker_services();

inline const QString ERROR_EXTERNAL_MODIFIED = QStringLiteral("目标文件在上次读取/保存之后被外部修改");
inline const QString ERROR_EXISTS_UNCONFIRMED = QStringLiteral("目标文件已存在，且本次保存未确认覆盖");
inline const QString ERROR_WRITE_FAILED = QStringLiteral("写入失败（临时文件写入或原子替换未成功）");

// JSON text of a script map: two-space indent, ": ", members in order,
// non-ASCII as is, no trailing line break. Throws on a non-finite number.
std::string encode_script_json(const Json& map);

class SaveWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void save_snapshot(const ScriptSaveSnapshot& snapshot);
    void write_raw(const RawWriteJob& job);

public slots:
    void dispatch(const tarvo::core::autosave::SaveJob& job);

signals:
    void save_finished(const tarvo::core::autosave::SaveResult& result);
};

class SaveCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr int RECENT_RESULTS_LIMIT = 64;
    static constexpr int DEFAULT_WRITE_TIMEOUT_MS = 30000;
    static constexpr int DEFAULT_SHUTDOWN_TIMEOUT_MS = 15000;

    explicit SaveCoordinator(QObject* parent = nullptr);
    ~SaveCoordinator() override;

    bool is_busy() const { return _busy; }
    bool is_inline() const { return _inline; }
    bool submit(const SaveJob& job);
    SaveResult run_write_sync(const RawWriteJob& job, int timeout_ms = DEFAULT_WRITE_TIMEOUT_MS);
    std::optional<SaveResult> wait_for_result(const QString& job_id, int timeout_ms);
    // The same bounded write for a job made on another thread (the script
    // loader's identity migration); blocks that thread at most timeout_ms.
    // A time-out never approves adopting the document.
    SaveResult run_load_migration_sync(const RawWriteJob& job,
                                       int timeout_ms = DEFAULT_WRITE_TIMEOUT_MS);
    void register_continuation(const QString& job_id, std::function<void(const SaveResult&)> callback);
    bool is_path_pending(const QString& target_path) const;
    void discard_pending_for_tests();

    static constexpr int SHUTDOWN_DRAIN_MS = 2000;
    static constexpr int THREAD_STOP_MS = 2000;

    // True when nothing is queued or in flight at the end of the bounded wait.
    bool wait_idle(int timeout_ms = DEFAULT_SHUTDOWN_TIMEOUT_MS);
    // Stops taking jobs and drains; false (with everything left in place,
    // the thread still working) when the drain did not finish in time or
    // the stop guard withdrew its approval. Only never-started jobs are
    // ever discarded, and only when asked.
    bool shutdown(bool discard_pending = false);
    bool shutdown_guarded(std::function<bool()> before_stop, bool discard_pending = false);
    // Back to accepting after a cancelled close, unless the thread was told to quit.
    bool resume_after_cancelled_shutdown();

signals:
    void finished(const tarvo::core::autosave::SaveResult& result);
    void _job_requested(const tarvo::core::autosave::SaveJob& job);
    void _load_migration_requested(const tarvo::core::autosave::LoadMigrationRequest& request);

private slots:
    void _on_worker_finished(const tarvo::core::autosave::SaveResult& result);
    void _submit_load_migration(const tarvo::core::autosave::LoadMigrationRequest& request);

private:
    void _pump();
    void _retire_stopping_thread(QThread* thread);
    void _forget_stopping_thread(QThread* thread);
    void _cache(const SaveResult& result);
    std::optional<SaveResult> _take_recent(const QString& job_id);

    SaveWorker* _worker = nullptr;
    QThread* _thread = nullptr;
    bool _inline = false;
    bool _busy = false;
    bool _accepting = true;
    bool _quit_requested = false;
    std::deque<SaveJob> _queue;
    std::optional<SaveJob> _current_job;
    std::vector<std::pair<QString, SaveResult>> _recent_results;  // oldest first
    QHash<QString, std::function<void(const SaveResult&)>> _continuations;
    std::function<bool()> _before_stop_guard;
    std::vector<QThread*> _stopping_threads;
};

// The process-wide coordinator, created on first use (GUI thread, no parent:
// as a child of the application it would die with a thread still writing).
SaveCoordinator* get_save_coordinator();
bool shutdown_shared_coordinator(std::function<bool()> before_stop = {});
bool discard_and_shutdown_shared_coordinator(std::function<bool()> before_stop = {});
bool resume_shared_coordinator();
void reset_save_coordinator_for_tests();

}  // namespace tarvo::core::autosave

Q_DECLARE_METATYPE(tarvo::core::autosave::SaveJob)
Q_DECLARE_METATYPE(tarvo::core::autosave::LoadMigrationRequest)
