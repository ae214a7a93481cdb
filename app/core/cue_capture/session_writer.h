#pragma once
// One capture session on disk, written on a background thread of its own
// ("cue-timing-writer") so that the show never waits for the disk. The GUI
// side queues jobs and reads a few published fields; the writer never calls
// back. A write failure stops the writing, not the writer; a withdrawal
// (the run's generation moved) stops it too, and the folder is removed.
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/session_quality.h"
#include "app/core/player.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::cue_capture {

inline constexpr int SCHEMA_VERSION = 4;
inline constexpr int MAX_PENDING_SWITCHES = 4096;

// The immutable view of one row that the GUI side hands over.
struct CueView {
    int index = 0;
    qint64 id = 0;
    std::optional<QString> character;
    QString line;
};
using OptionalView = std::optional<CueView>;

// The script record: cue_count, source_languages (as declared), doc_uuid.
struct ScriptInfo {
    int cue_count = 0;
    QStringList source_languages;
    std::optional<QString> doc_uuid;
};

struct SwitchJob {
    CueSwitchMark mark;
    int ordinal = 0;
    int index = 0;
    OptionalView previous;
    OptionalView current;
    OptionalView following;
    OptionalView shown;
    bool blackout = false;
    int cue_count = 0;
    utils::Json context;
};

// "app_closed", "idle", "script_changed", "output_stopped".
bool is_uploadable_end_reason(const QString& reason);

class SessionWriter : public std::enable_shared_from_this<SessionWriter> {
public:
    static constexpr const char* TIER = "cue_ids";
    static constexpr bool LOG_DETAIL = false;

    SessionWriter(std::filesystem::path root, int max_pending = MAX_PENDING_SWITCHES, CaptureRunPtr run = nullptr);
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    // ---- GUI thread: none of these blocks or touches a file ----
    // Starts the thread; the writer must be owned by a shared_ptr.
    void begin();
    void submit_switch(SwitchJob job);
    void submit_open_session(std::int64_t wall_ns, std::int64_t perf_ns, ScriptInfo script, OptionalView cue,
                             bool blackout, utils::Json context = {});
    void submit_bind_script(std::int64_t wall_ns, std::int64_t perf_ns, ScriptInfo script, OptionalView cue,
                            bool blackout, utils::Json context = {});
    void submit_record_blackout(std::int64_t wall_ns, std::int64_t perf_ns, bool active, utils::Json context = {});
    // Any other job; never dropped.
    void submit(std::function<void()> job);
    void request_end(std::int64_t wall_ns, std::int64_t perf_ns, const QString& reason, utils::Json context,
                     int seen_switches);
    // True when the thread has ended within `timeout` seconds.
    bool wait(double timeout);

    int written_switches() const { return _switch_count.load(); }
    bool is_running() const;
    std::exception_ptr failure() const;
    std::optional<std::filesystem::path> directory() const;
    int dropped_jobs() const { return _dropped_jobs.load(); }
    bool script_copy_failed() const { return false; }
    std::size_t pending_jobs() const;

    // ---- writer thread ----
    void open_session(std::int64_t wall_ns, std::int64_t perf_ns, const ScriptInfo& script, const OptionalView& cue,
                      bool blackout, const utils::Json& context);
    void bind_script(std::int64_t wall_ns, std::int64_t perf_ns, const ScriptInfo& script, const OptionalView& cue,
                     bool blackout, const utils::Json& context);
    void record_blackout(std::int64_t wall_ns, std::int64_t perf_ns, bool active, const utils::Json& context);
    void record_switch(const SwitchJob& job);

private:
    struct Job {
        std::function<void()> op;
        bool end = false;
        std::int64_t wall_ns = 0;
        std::int64_t perf_ns = 0;
        QString reason;
        utils::Json context;
        int seen_switches = 0;
    };

    bool _revoked() const;
    void _enqueue(Job job);
    void _run();
    void _stop_writing(std::exception_ptr error);
    void _use_script(const ScriptInfo& script);
    void _open_folder(std::int64_t wall_ns);
    std::filesystem::path _create_session_dir();
    void _delete_directory();
    void _finish(std::int64_t wall_ns, std::int64_t perf_ns, const QString& reason, int seen_switches);
    void _settle(std::int64_t perf_ns, const QString& reason);
    bool _worth_keeping(const QString& reason) const;
    double _elapsed_ms(std::int64_t perf_ns) const;
    void _refresh_manifest();
    void _write_manifest();
    void _write_event(const char* type, std::int64_t perf_ns, utils::Json fields);
    void _write_line(const utils::Json& record);
    void _on_session_opened(std::int64_t wall_ns);
    utils::Json _position_fields(const OptionalView& cue, bool blackout);
    utils::Json _cue_fields(const OptionalView& cue);
    utils::Json _role_number(const std::optional<QString>& character);
    utils::Json _source_languages() const;
    void _close_events();

    const std::filesystem::path _root;
    const int _max_pending;
    const CaptureRunPtr _capture_run;
    const std::int64_t _generation;

    mutable std::mutex _mutex;  // queue and the published fields
    std::condition_variable _wake;
    std::condition_variable _ended;
    std::deque<Job> _jobs;
    bool _started = false;
    bool _finished = false;
    std::exception_ptr _failure;
    std::optional<std::filesystem::path> _directory;
    std::atomic<int> _dropped_jobs{0};
    std::atomic<int> _switch_count{0};

    // Writer thread only.
    std::FILE* _events = nullptr;
    int _seq = 0;
    int _last_ordinal = 0;
    std::int64_t _start_perf_ns = 0;
    std::optional<double> _last_switch_ms;
    std::map<QString, int> _role_numbers;
    std::optional<QString> _language;
    ScriptInfo _script;
    std::optional<std::string> _script_key;
    utils::Json _manifest = utils::Json::object();
    SessionQuality _quality{0};
};

using SessionWriterPtr = std::shared_ptr<SessionWriter>;

// One JSON line with ", " and ": " between members, non-ASCII kept.
std::string event_line(const utils::Json& record);
// The manifest text: two-space indent, no final line end.
std::string manifest_text(const utils::Json& manifest);

}  // namespace tarvo::core::cue_capture
