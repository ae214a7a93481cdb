#pragma once
// Starts and ends release capture sessions from what the show is doing:
// a session runs while formal output reaches the audience, for a user who
// agreed, while no online subtitles run. It only decides; the recorders'
// writer threads and the cleanup thread do every disk operation. Every
// entry point catches and logs the error type only, and returns.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/cue_capture/capture_run.h"
#include "app/core/cue_capture/cue_capture.h"
#include "app/core/cue_capture/cue_timing_capture.h"
#include "app/models/models.h"

namespace tarvo::core {
class SubtitleOutputCoordinator;
}

namespace tarvo::core::cue_capture {

class CueCaptureConsent;
class CueCaptureCleanup;

inline constexpr int GRACE_MS = 90000;
inline constexpr std::int64_t IDLE_LIMIT_NS = 2700000000000LL;
inline constexpr int IDLE_CHECK_MS = 60000;
inline constexpr int FIRST_TICK_MS = 120000;
inline constexpr int TICK_MS = 3600000;
inline constexpr int TICK_AFTER_SESSION_MIN_MS = 600000;
inline constexpr int TICK_AFTER_SESSION_MAX_MS = 7200000;
inline constexpr double EXIT_WAIT_S = 1.0;

class CueCaptureAutoSession : public QObject, public CueCapture {
    Q_OBJECT
public:
    enum class State { IDLE, RUNNING, GRACE, WAITING_SWITCH, LATCHED_OFF, CLOSED };
    static QString state_text(State state);

    using CaptureFactory = std::function<std::shared_ptr<CueTimingCapture>(
        SubtitlePlayer*, data::ScriptData*, CueTimingCapture::Options)>;

    struct Options {
        SubtitleOutputCoordinator* coordinator = nullptr;
        // The live session's state as text ("idle" when none); later changes
        // arrive through on_live_state, which the owner connects.
        std::function<QString()> live_state;
        std::function<bool()> blackout;
        std::function<bool()> request_tick;
        std::optional<std::filesystem::path> root;  // none: upload_root()
        std::function<std::int64_t()> clock;        // none: the monotonic clock
        CaptureFactory capture_class;               // none: CueTimingCapture
        // None: the build's switch, read once here.
        std::optional<bool> upload_enabled;
    };

    CueCaptureAutoSession(CueCaptureConsent* consent, CueCaptureCleanup* cleanup, CaptureRunPtr run,
                          Options options, QObject* parent = nullptr);
    ~CueCaptureAutoSession() override;

    State state() const { return _state; }
    CueTimingCapture* capture() const { return _capture.get(); }
    std::size_t finishing_count() const { return _finishing.size(); }
    QTimer* tick_timer() const { return _tick_timer; }

    void on_output_mode(const QString& mode);
    void on_consent_changed(bool granted);
    void on_purge_cleared();
    void note_blackout(bool active) override;
    void rebind(SubtitlePlayer* player, data::ScriptData* script) override;
    void end(const QString& reason) override;
    void end() { end(QStringLiteral("app_closed")); }
    bool wait(double timeout) override;
    bool wait() { return wait(EXIT_WAIT_S); }

public slots:
    void on_live_state(const QString& state);

public:
    // Timer slots, public for the tests that drive them.
    void _on_start_due();
    void _on_grace_elapsed();
    void _on_idle_check();
    void _on_tick_due();

private:
    template <typename F>
    void _guarded(const char* name, F&& body);
    QTimer* _timer(int interval_ms, void (CueCaptureAutoSession::*slot)(), bool single_shot);
    bool _want() const;
    void _reassess();
    void _schedule_start();
    void _start_session();
    void _end_session(const QString& reason);
    void _withdraw();
    void _wait_for_switch();
    void _stop_waiting();
    void _on_waiting_switch(const models::CuePtr& cue);
    void _on_capture_failed(std::exception_ptr error);
    void _defer_tick();
    std::vector<FinishingCapture> _finishing_handles() const;

    CueCaptureConsent* _consent;
    CueCaptureCleanup* _cleanup;
    CaptureRunPtr _run;
    std::function<bool()> _blackout;
    std::function<bool()> _request_tick;
    std::filesystem::path _root;
    std::function<std::int64_t()> _clock;
    CaptureFactory _capture_class;
    bool _upload_enabled = false;
    State _state = State::IDLE;
    bool _closing = false;
    bool _start_pending = false;
    QString _output_mode;
    QString _live_state;
    QPointer<SubtitlePlayer> _player;
    data::ScriptData* _script = nullptr;
    std::shared_ptr<CueTimingCapture> _capture;
    std::vector<std::shared_ptr<CueTimingCapture>> _finishing;
    models::CuePtr _waiting_cue;
    bool _listening = false;
    QMetaObject::Connection _waiting_connection;
    std::int64_t _session_started_ns = 0;
    QTimer* _start_timer = nullptr;
    QTimer* _grace_timer = nullptr;
    QTimer* _idle_timer = nullptr;
    QTimer* _tick_timer = nullptr;
};

}  // namespace tarvo::core::cue_capture
