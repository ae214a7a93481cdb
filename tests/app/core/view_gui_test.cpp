/*
 * Drives a SubtitleWindow with simulated key presses and reads its label to see which cue the
 * player has chosen. The window shows a cue when the player reports a move, so the label follows
 * the order of the keys, and a player that does not move leaves it as it was. Both tests build the
 * player first, because the window is given its address.
 */
#include "app/core/view.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app/core/player.h"

using tarvo::core::SubtitlePlayer;
using tarvo::core::SubtitleWindow;

namespace {
// The second cue has an empty character name, so its label is a bare colon above the line.
std::shared_ptr<tarvo::models::CueList> three_cues() {
    auto cues = std::make_shared<tarvo::models::CueList>();
    cues->push_back(std::make_shared<tarvo::models::Cue>(1, QStringLiteral("A"), QStringLiteral("B")));
    cues->push_back(std::make_shared<tarvo::models::Cue>(2, QString(), QStringLiteral("second")));
    cues->push_back(std::make_shared<tarvo::models::Cue>(3, QStringLiteral("C"), QStringLiteral("third")));
    return cues;
}
}  // namespace

TEST(MinimalSubtitleWindow, ShowsFirstCueAndSteps) {
    SubtitlePlayer player(three_cues());
    SubtitleWindow window(&player);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(window.label->text(), "A:\nB");
    QTest::keyClick(&window, Qt::Key_End);
    EXPECT_EQ(window.label->text(), "C:\nthird");
    QTest::keyClick(&window, Qt::Key_Down);
    // The last cue is the end: Down neither wraps to the first cue nor clears the label.
    EXPECT_EQ(window.label->text(), "C:\nthird");
    QTest::keyClick(&window, Qt::Key_PageUp);
    EXPECT_EQ(window.label->text(), ":\nsecond");
    QTest::keyClick(&window, Qt::Key_Home);
    EXPECT_EQ(window.label->text(), "A:\nB");
    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_EQ(window.label->text(), "A:\nB");
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}

TEST(MinimalSubtitleWindow, PreselectedAndEmptyPlayers) {
    SubtitlePlayer selected(three_cues());
    selected.go(0);
    SubtitleWindow window(&selected);
    EXPECT_EQ(window.label->text(), QString());  // the constructor's go(0) is silent

    SubtitlePlayer empty(std::make_shared<tarvo::models::CueList>());
    SubtitleWindow empty_window(&empty);
    // With no cues these keys find nothing to select, so the label must stay empty.
    for (auto key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End}) QTest::keyClick(&empty_window, key);
    EXPECT_EQ(empty_window.label->text(), QString());
}
