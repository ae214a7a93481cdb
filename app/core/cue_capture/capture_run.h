#pragma once
// What the capture sessions of one process run share: the run id that tells
// their leftovers from those of earlier runs, the installation key path,
// and the withdrawal counter and latch through which a consent withdrawal
// reaches every session writer without playback waiting for it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvo::core::cue_capture {

class CaptureRun {
public:
    explicit CaptureRun(std::optional<std::filesystem::path> key_path = std::nullopt);

    const std::string run_id;  // 32 lower-case hex digits
    const std::optional<std::filesystem::path> key_path;
    // Moved only by the GUI thread; writers and the cleanup thread load it.
    std::atomic<std::int64_t> generation{0};
    // Taken by a writer around its folder creation and final manifest, and
    // for an instant by the cleanup thread before a full purge.
    std::timed_mutex latch;

    // One more withdrawal; never takes the latch.
    void withdraw();
};

using CaptureRunPtr = std::shared_ptr<CaptureRun>;

}  // namespace tarvo::core::cue_capture
