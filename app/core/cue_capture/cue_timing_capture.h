#pragma once
// One capture session seen from the GUI thread: it follows the cue player,
// turns every switch, blackout change, script change and the end into a
// job for its session writer, and learns of the writer's progress and
// failures only by polling. It never touches a file or waits, except in
// `wait`, which is for the moment the program closes.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <tuple>

#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture.h"
#include "app/core/cue_capture/cue_capture_cleanup.h"
#include "app/core/cue_capture/session_writer.h"
#include "app/models/models.h"

namespace tarvo::core::cue_capture {

class CueTimingCapture : public QObject, public CueCapture {
    Q_OBJECT
public:
    struct Options {
        bool blackout = false;
        std::optional<std::filesystem::path> root;  // none: capture_root()
        int max_pending = MAX_PENDING_SWITCHES;
        std::function<void(int)> on_recorded;
        std::function<void(std::exception_ptr)> on_failure;
        std::function<utils::Json()> context;
        CaptureRunPtr run;  // none: a private run no withdrawal reaches
    };
    // The writer type; replaceable by a derived capture.
    using WriterFactory =
        std::function<SessionWriterPtr(const std::filesystem::path&, int, const CaptureRunPtr&)>;

    CueTimingCapture(SubtitlePlayer* player, data::ScriptData* script_data, Options options, QObject* parent = nullptr);
    CueTimingCapture(SubtitlePlayer* player, data::ScriptData* script_data = nullptr);
    ~CueTimingCapture() override;

    bool is_active() const { return _active; }
    const std::filesystem::path& root() const { return _root; }
    std::optional<std::filesystem::path> directory() const;
    int switch_count() const { return _switch_count; }
    int written_count() const;
    int dropped_count() const;
    bool script_copy_failed() const;
    bool is_writing() const;
    // For the cleanup: the writer's state, safe from any thread.
    FinishingCapture finishing_handle() const;

    // Raises on failure (after ending the session as failed when the writer ran).
    void start();
    void rebind(SubtitlePlayer* player, data::ScriptData* script_data) override;
    void note_blackout(bool active) override;
    // The show's state changed: the context record is read again while the
    // capture runs; the last one read is kept.
    void note_state();
    const utils::Json& last_context() const { return _last_context; }
    void end(const QString& reason) override;
    void end() { end(QStringLiteral("switched_off")); }
    bool wait(double timeout) override;
    bool wait() { return wait(2.0); }
    void poll();

    WriterFactory writer_factory;

protected:
    virtual utils::Json _switch_context() { return nullptr; }
    utils::Json _read_context();

private:
    void _connect();
    void _disconnect();
    void _stop_listening();
    void _give_up(std::exception_ptr error);
    void _on_cue_changed(const models::CuePtr& cue);
    OptionalView _view(const models::CueListPtr& cues, int index) const;
    OptionalView _position_view() const;
    ScriptInfo _script_info() const;

    QPointer<SubtitlePlayer> _player;
    data::ScriptData* _script_data = nullptr;
    bool _blackout = false;
    std::filesystem::path _root;
    int _max_pending = MAX_PENDING_SWITCHES;
    std::function<void(int)> _on_recorded;
    std::function<void(std::exception_ptr)> _on_failure;
    std::function<utils::Json()> _context;
    utils::Json _last_context;
    CaptureRunPtr _capture_run;
    SessionWriterPtr _writer;
    QTimer* _poll_timer = nullptr;
    bool _active = false;
    int _switch_count = 0;
    models::CuePtr _shown_cue;
    std::tuple<int, int, bool> _reported{0, 0, false};
    QMetaObject::Connection _cue_connection;
};

}  // namespace tarvo::core::cue_capture
