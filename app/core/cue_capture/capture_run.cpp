/*
 * Gives each run a fresh random id and raises the withdrawal counter atomically, without taking
 * the latch.
 */
#include "app/core/cue_capture/capture_run.h"

#include "app/core/cue_capture/capture_locations.h"

namespace tarvo::core::cue_capture {

CaptureRun::CaptureRun(std::optional<std::filesystem::path> path)
    : run_id(random_hex(16)), key_path(std::move(path)) {}

void CaptureRun::withdraw() { generation.fetch_add(1); }

}  // namespace tarvo::core::cue_capture
