/*
 * Shows the player's cue and turns key presses into player steps. The keys do not touch the text:
 * they move the player, and display_cue() sets the label when cueChanged arrives.
 */
#include "app/core/view.h"

#include <QKeyEvent>
#include <QLabel>

#include "app/core/player.h"

namespace tarvo::core {

SubtitleWindow::SubtitleWindow(SubtitlePlayer* player) : QMainWindow(nullptr), player(player) {
    setWindowFlag(Qt::FramelessWindowHint, true);
    showFullScreen();
    setCursor(Qt::BlankCursor);
    label = new QLabel(QString(), this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font(QStringLiteral("Arial"), 64);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color:#fff;background:#000;padding:40px;"));
    setCentralWidget(label);
    connect(player, &SubtitlePlayer::cueChanged, this, &SubtitleWindow::display_cue);
    // Comes after the connection, so a cueChanged sent during this call already reaches
    // display_cue().
    player->go(0);
}

// A null cue leaves the previous text standing. Without a character the colon and line break
// remain, so the line "Hi" appears below a lone ":".
void SubtitleWindow::display_cue(const models::CuePtr& cue) {
    if (!cue) return;
    label->setText(cue->character.value_or(QString()) + QStringLiteral(":\n") + cue->line);
}

void SubtitleWindow::keyPressEvent(QKeyEvent* ev) {
    if (!player) return;
    switch (ev->key()) {
        case Qt::Key_Down:
        case Qt::Key_Space:
        case Qt::Key_PageDown: player->next(); break;
        case Qt::Key_Up:
        case Qt::Key_PageUp: player->prev(); break;
        case Qt::Key_Home: player->go(0); break;
        case Qt::Key_End: player->go(player->total_cues() - 1); break;
        case Qt::Key_Escape: close(); break;
        default: break;
    }
}

}  // namespace tarvo::core
