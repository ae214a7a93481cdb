/*
 * Compares the macOS shortcut table with the one for other systems, entry by entry, and checks
 * that callers may change the map they are given.
 */
#include "platforms/macos/shortcuts.h"

#include <QKeySequence>
#include <gtest/gtest.h>

using namespace tarvo::platforms;

TEST(ShortcutsTest, BothTablesHoldTheSameThirteenActions) {
    const auto& mac = mac_shortcut_map();
    const auto& other = default_shortcut_map();
    ASSERT_EQ(mac.size(), 13u);
    ASSERT_EQ(other.size(), 13u);
    for (size_t i = 0; i < mac.size(); ++i) {
        // Compared by position, so the order of the actions must agree too, not only their names.
        EXPECT_EQ(mac[i].first, other[i].first);
        EXPECT_FALSE(mac[i].second.isEmpty());
        EXPECT_FALSE(QKeySequence(other[i].second).isEmpty()) << other[i].second.toStdString();
    }
    EXPECT_EQ(shortcut_for(other, "move_up"), "Ctrl+W");
    EXPECT_EQ(shortcut_for(other, "move_down"), "Ctrl+S");
    // Compared as parsed key sequences, so the spelling in the table does not matter.
    EXPECT_EQ(QKeySequence(shortcut_for(mac, "move_up")), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Up));
    EXPECT_EQ(QKeySequence(shortcut_for(mac, "delete_cue")), QKeySequence(Qt::Key_Backspace));
}

TEST(ShortcutsTest, CallersGetTheirOwnCopy) {
    auto first = get_shortcut_map();
    first.erase(first.begin());
    EXPECT_EQ(get_shortcut_map().size(), 13u);
}
