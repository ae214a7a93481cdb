#pragma once
// The smallest subtitle display over a player: a frameless full-screen
// window, no pointer, the current cue's character and line in large white
// text on black; the keyboard steps through the cues.
#include <QMainWindow>
#include <QPointer>

#include "app/models/models.h"

class QLabel;

namespace tarvo::core {

class SubtitlePlayer;

class SubtitleWindow : public QMainWindow {
    Q_OBJECT
public:
    // Shows itself full screen and selects the first cue of a new player.
    explicit SubtitleWindow(SubtitlePlayer* player);

    void display_cue(const models::CuePtr& cue);

    QPointer<SubtitlePlayer> player;
    QLabel* label = nullptr;

protected:
    void keyPressEvent(QKeyEvent* ev) override;
};

}  // namespace tarvo::core
