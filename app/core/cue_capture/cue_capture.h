#pragma once
// What the console does with whichever capture is in force, manual or
// automatic: follow a new player and script, note a blackout, end, and
// wait for the writing to finish when the program closes.
#include <QString>

namespace tarvo::data {
class ScriptData;
}
namespace tarvo::core {
class SubtitlePlayer;
}

namespace tarvo::core::cue_capture {

class CueCapture {
public:
    virtual ~CueCapture() = default;
    virtual void rebind(SubtitlePlayer* player, data::ScriptData* script_data) = 0;
    virtual void note_blackout(bool active) = 0;
    virtual void end(const QString& reason) = 0;
    // Not for use while subtitles are playing.
    virtual bool wait(double timeout) = 0;
};

}  // namespace tarvo::core::cue_capture
