#pragma once
// The console's autosave controller: tracks unsaved changes of the open
// script with a dirty flag and a monotonic generation, debounces edits into
// snapshots, submits them to the save coordinator one at a time (latest
// wins while busy) and settles each result under the console's file lock.
// Main thread only; reports through two signals, never a dialog.
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/autosave/save_backend.h"
#include "app/core/autosave/save_records.h"

class QTimer;

namespace tarvo::core::autosave {

class SaveCoordinator;

// What the manager reads and writes of the open-script controller.
class AutosaveScriptSource {
public:
    virtual ~AutosaveScriptSource() = default;
    virtual models::SubtitleDocument* document() = 0;  // nullptr before a load
    virtual QString filepath() const = 0;               // empty when never saved
    virtual models::CueListPtr cues() const = 0;
    virtual std::optional<FileIdentityHint> last_file_identity() const = 0;
    virtual void set_last_file_identity(const FileIdentityHint& identity) = 0;
};

constexpr int DEBOUNCE_MS = 2000;
constexpr int SNAPSHOT_MS = 60000;
constexpr int EDIT_DEFER_MS = 1000;
constexpr int AUTOSAVE_HISTORY_INTERVAL_SEC = 300;
constexpr int FLUSH_TIMEOUT_MS = 10000;
constexpr int SHUTDOWN_FLUSH_TIMEOUT_MS = 15000;
// A timed autosave of a script with more cues than this copies them this
// many at a time between events, so the interface keeps answering.
constexpr std::size_t SNAPSHOT_SLICE_CUES = 1000;

inline const QString STATUS_MODIFIED = QStringLiteral("已修改（未保存）");
inline const QString STATUS_SAVING = QStringLiteral("自动保存中…");
inline const QString STATUS_SAVED = QStringLiteral("已自动保存");
inline const QString STATUS_FAILED = QStringLiteral("自动保存失败");
inline const QString STATUS_CLEAN = QStringLiteral("就绪");

class AutosaveManager : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<LocalFileBackend> backend;  // default: a new one
        std::shared_ptr<SyncAdapter> sync_adapter;  // default: NoopSyncAdapter
        int debounce_ms = DEBOUNCE_MS;
        int snapshot_ms = SNAPSHOT_MS;
        SaveCoordinator* coordinator = nullptr;  // default: the shared one
        int flush_timeout_ms = FLUSH_TIMEOUT_MS;
        int shutdown_timeout_ms = SHUTDOWN_FLUSH_TIMEOUT_MS;
    };
    AutosaveManager(AutosaveScriptSource* script_data, const Options& options, QObject* parent = nullptr);
    explicit AutosaveManager(AutosaveScriptSource* script_data, QObject* parent = nullptr);

    void mark_dirty(const QString& source = QStringLiteral("unknown"));
    void mark_saved();
    void on_manual_save() { mark_saved(); }
    void record_committed_external_write(const SaveResult& result);
    // What the console calls after each committed manual save and Save As
    // (the job's intent carries current_generation() from when its document
    // was taken): the write's identity becomes the baseline, then the
    // document counts as saved.
    void on_manual_save_committed(const SaveResult& result);
    void update_script_data(AutosaveScriptSource* script_data);

    void set_pre_save_hook(std::function<void()> hook) { _pre_save_hook = std::move(hook); }
    void set_is_editing_checker(std::function<bool()> checker) { _is_editing_checker = std::move(checker); }
    // `after` answers false when the file lock could not be taken again.
    void set_around_write_hooks(std::function<void()> before, std::function<bool()> after) {
        _before_write = std::move(before);
        _after_write = std::move(after);
    }
    static QString get_draft_path(const QString& doc_id) { return LocalFileBackend::draft_path_for(doc_id); }

    bool is_busy_saving() const { return _inflight_snapshot.has_value(); }
    // True while a timed autosave is still copying the cues.
    bool is_taking_snapshot() const { return _sliced != nullptr; }
    bool is_dirty() const { return _dirty; }
    std::int64_t current_generation() const { return _generation; }
    std::optional<QString> last_autosave_path() const { return _last_autosave_path; }
    double last_snapshot_main_ms = 0.0;

    // Bounded: true when the document is saved at the end.
    bool flush_pending(const QString& reason = QStringLiteral("explicit"));
    bool shutdown_save();
    void resume_after_cancelled_shutdown();

    static bool _paths_equal(const QString& a, const QString& b);

signals:
    void status_changed(const QString& status);
    void save_failed(const QString& detail);

private slots:
    void _on_debounce_timeout();
    void _on_deferred_save();
    void _on_snapshot_timeout();
    void _on_job_finished(const tarvo::core::autosave::SaveResult& result);

private:
    // Cues saved without a speaker, reported by their first five ids.
    struct BlankSpeakers {
        int count = 0;
        QStringList ids;
        void note(const models::Cue& cue);
        void report() const;
    };
    // A copy of the open script taken in slices; it holds only while the
    // script is the same one at the same generation.
    struct SlicedSnapshot {
        QString reason;
        QString target_path;
        std::int64_t generation = 0;
        models::SubtitleDocument* source = nullptr;
        models::CueListPtr cues;
        std::size_t cue_count = 0;
        std::size_t next = 0;
        std::unique_ptr<models::SubtitleDocument> copy;
        BlankSpeakers blank;
        double main_ms = 0.0;
    };

    // `sliced`: a timed save, whose copy of a large script may be taken in slices.
    std::optional<ScriptSaveSnapshot> _request_save(const QString& reason, bool force = false, bool sliced = false);
    bool _deliver(const ScriptSaveSnapshot& snapshot);
    // Whether saves to `target` are paused by an outside change (logged).
    bool _paused_by_conflict(const QString& target) const;
    // The cues being edited: the source's own list, else the document's.
    models::CueListPtr _current_cues() const;
    void _submit_snapshot(ScriptSaveSnapshot snapshot);
    models::SubtitleDocument* _prepare_document();
    ScriptSaveSnapshot _build_snapshot(const QString& reason, const QString& target_path);
    ScriptSaveSnapshot _finish_snapshot(const QString& reason, const QString& target_path,
                                        const models::SubtitleDocument& source,
                                        std::shared_ptr<const models::SubtitleDocument> copy);
    void _start_sliced_snapshot(const QString& reason, const QString& target_path);
    void _continue_sliced_snapshot();
    void _cancel_sliced_snapshot();
    QString _resolve_save_path();
    QString _get_doc_id();
    std::optional<QString> _decide_history_path(const QString& reason, const QString& doc_id, bool formal);
    QStringList _stale_draft_candidates(const QString& doc_id, bool formal);
    void _emit_failure(const QString& detail);
    bool _run_after_write_hook();
    // A snapshot waits while the worker is busy or another write of its
    // target is queued: its expected identity is taken after that write.
    bool _must_wait(const QString& target) const;
    void _pump_pending();
    void _adopt_foreign_commit(const SaveResult& result);
    void _finalize_snapshot_maintenance(const ScriptSaveSnapshot& snapshot, const SaveResult& result);
    std::optional<QString> _wait_id(const std::optional<ScriptSaveSnapshot>& submitted) const;

    AutosaveScriptSource* _script_data = nullptr;
    std::shared_ptr<LocalFileBackend> _backend;
    std::shared_ptr<SyncAdapter> _sync;
    SaveCoordinator* _coordinator = nullptr;
    int _flush_timeout_ms = FLUSH_TIMEOUT_MS;
    int _shutdown_timeout_ms = SHUTDOWN_FLUSH_TIMEOUT_MS;
    bool _dirty = false;
    std::int64_t _generation = 0;
    std::optional<ScriptSaveSnapshot> _pending_snapshot;
    std::optional<ScriptSaveSnapshot> _inflight_snapshot;
    QSet<QString> _superseded_job_ids;
    std::optional<QString> _conflicted_path;
    std::optional<FileIdentityHint> _last_known_hint;
    std::optional<QString> _last_autosave_path;
    double _last_history_snapshot_at = 0.0;
    std::optional<QString> _fallback_doc_id;
    std::function<void()> _pre_save_hook;
    std::function<bool()> _is_editing_checker;
    std::function<void()> _before_write;
    std::function<bool()> _after_write;
    QString _deferred_reason;
    QTimer* _defer_timer = nullptr;
    QTimer* _debounce_timer = nullptr;
    QTimer* _snapshot_timer = nullptr;
    QTimer* _slice_timer = nullptr;
    std::unique_ptr<SlicedSnapshot> _sliced;
};

}  // namespace tarvo::core::autosave
