#pragma once
// Keeps the capture root in bounds: a routine pass removes leftovers of
// earlier runs and surplus or expired pending sessions, a full pass after a
// consent withdrawal removes everything and the installation key. The
// scheduler runs one pass at a time on its own thread ("cue-capture-cleanup").
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/cue_capture/capture_run.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::cue_capture {

class CueCaptureConsent;

inline constexpr int STARTUP_DELAY_MS = 60000;
inline constexpr double WRITER_WAIT_S = 5.0;
inline constexpr double LATCH_WAIT_S = 5.0;
inline constexpr double ORPHAN_AGE_S = 86400;
inline constexpr double PENDING_MAX_AGE_S = 2592000;
inline constexpr int PENDING_MAX_COUNT = 20;

// A capture session that was ended and may still be writing; both calls are
// safe from any thread.
struct FinishingCapture {
    std::function<bool()> is_writing;
    std::function<bool(double)> wait;
};

// The manifest of a session folder when it is a JSON object of the cue_ids
// tier; nullopt for a missing, undecodable or foreign one. A manifest that
// cannot be opened for now raises std::filesystem::filesystem_error.
std::optional<utils::Json> read_manifest(const std::filesystem::path& directory);
// The same test on manifest bytes already read.
std::optional<utils::Json> parse_manifest(const std::string& bytes);

bool full_pass(const std::filesystem::path& root, CaptureRun& run, std::int64_t generation,
               const std::vector<FinishingCapture>& captures);
bool routine_pass(const std::filesystem::path& root, const std::string& run_id,
                  std::optional<double> now = std::nullopt);

// "Cue capture cleanup: <message>: <error type>".
void log_cleanup_problem(const QString& message, const QString& type_name);

class CueCaptureCleanup : public QObject {
    Q_OBJECT
public:
    CueCaptureCleanup(CueCaptureConsent* consent, CaptureRunPtr run,
                      std::optional<std::filesystem::path> root = std::nullopt,
                      int startup_delay_ms = STARTUP_DELAY_MS, QObject* parent = nullptr);
    ~CueCaptureCleanup() override;

    const std::filesystem::path& root() const { return _root; }
    bool is_running() const { return _running; }
    void start();
    void request(const std::vector<FinishingCapture>& captures = {});

signals:
    void purgeCleared();
    void _passFinished(bool complete, qint64 generation);

private:
    struct Relay;
    void _launch();
    void _on_pass_finished(bool complete, qint64 generation);

    CueCaptureConsent* _consent;
    CaptureRunPtr _run;
    std::filesystem::path _root;
    bool _running = false;
    bool _running_full = false;
    bool _rerun = false;
    std::vector<FinishingCapture> _captures;
    QTimer* _startup_timer = nullptr;
    std::shared_ptr<Relay> _relay;
};

}  // namespace tarvo::core::cue_capture
