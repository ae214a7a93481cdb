#pragma once
// The internal edition's manual capture: every switch the release capture
// records, and with each one the shown subtitle text and the console's
// context record (online session identity, output mode, live state,
// tracker) as it stood at the last show-state change.
#include <QPointer>

#include "app/core/cue_capture/cue_timing_capture.h"

namespace tarvo::core::cue_capture {

class FullCueTimingCapture : public CueTimingCapture {
    Q_OBJECT
public:
    FullCueTimingCapture(SubtitlePlayer* player, data::ScriptData* script_data, Options options,
                         QObject* parent = nullptr);

    void rebind(SubtitlePlayer* player, data::ScriptData* script_data) override;

protected:
    utils::Json _switch_context() override;

private:
    QPointer<SubtitlePlayer> _text_player;
};

}  // namespace tarvo::core::cue_capture
