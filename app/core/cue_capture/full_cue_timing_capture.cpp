#include "app/core/cue_capture/full_cue_timing_capture.h"

#include "app/core/player.h"
#include "app/utils/json_bridge.h"

namespace tarvo::core::cue_capture {

FullCueTimingCapture::FullCueTimingCapture(SubtitlePlayer* player, data::ScriptData* script_data, Options options,
                                           QObject* parent)
    : CueTimingCapture(player, script_data, std::move(options), parent), _text_player(player) {}

void FullCueTimingCapture::rebind(SubtitlePlayer* player, data::ScriptData* script_data) {
    if (is_active()) _text_player = player;
    CueTimingCapture::rebind(player, script_data);
}

utils::Json FullCueTimingCapture::_switch_context() {
    // The record read at start or at the last show-state change; no file or
    // settings work per switch.
    utils::Json record = last_context().is_object() ? last_context() : utils::Json::object();
    const models::CuePtr cue = _text_player ? _text_player->current_cue() : nullptr;
    record["text"] = cue ? utils::to_json(cue->line) : utils::Json(nullptr);
    return record;
}

}  // namespace tarvo::core::cue_capture
