// The shortcut slots act on the first selected row; copy, cut and moves do
// nothing without a selection, pastes then go to the end of the script.
#include <QShortcut>
#include <gtest/gtest.h>

#include "tests/app/views/console_window_test_support.h"

using namespace console_test;

class ConsoleShortcutSlots : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        console = std::make_unique<Console>();
        wire(*console);
        open(*console, numbered_document(4));  // line 1 .. line 4
        // Opening the script must not leave undo steps behind: the undo in the redo test has to
        // take back that test's own paste.
        console->cue_editor->clear_history();
    }
    void TearDown() override {
        console.reset();
        ConsoleFixture::TearDown();
    }
    std::unique_ptr<Console> console;
};

TEST_F(ConsoleShortcutSlots, WithoutSelectionCopyCutAndMovesDoNothing) {
    console->_shortcut_copy_cue();
    console->_shortcut_cut_cue();
    console->_shortcut_move_up();
    console->_shortcut_move_down();
    EXPECT_TRUE(console->_cue_clipboard.empty());
    EXPECT_EQ(lines(*console), (QStringList{"line 1", "line 2", "line 3", "line 4"}));
}

TEST_F(ConsoleShortcutSlots, CopyOfTheSelectionThenPasteWithoutSelectionAppends) {
    select_rows(*console, {1});
    console->_shortcut_copy_cue();
    ASSERT_EQ(console->_cue_clipboard.size(), 1u);
    EXPECT_EQ(console->_cue_clipboard[0]->line, "line 2");

    // Clearing the selection does not empty the clipboard. With no row to paste after, the cue
    // goes to the end of the script.
    select_rows(*console, {});
    console->_shortcut_paste_cue_after();
    EXPECT_EQ(lines(*console).size(), 5);
    EXPECT_EQ(lines(*console).last(), "line 2");
}

TEST_F(ConsoleShortcutSlots, PasteBeforeAndMovesUseTheFirstSelectedRow) {
    select_rows(*console, {3});
    console->_shortcut_copy_cue();
    select_rows(*console, {0});
    console->_shortcut_paste_cue_before();
    EXPECT_EQ(lines(*console).first(), "line 4");

    select_rows(*console, {2});  // "line 2" now
    console->_shortcut_move_up();
    EXPECT_EQ(lines(*console).mid(0, 3), (QStringList{"line 4", "line 2", "line 1"}));
    select_rows(*console, {0});
    console->_shortcut_move_down();
    EXPECT_EQ(lines(*console).mid(0, 2), (QStringList{"line 2", "line 4"}));
}

#ifdef Q_OS_LINUX
// Linux desktops redo with Ctrl+Shift+Z: it redoes as the table's Ctrl+Y does.
TEST_F(ConsoleShortcutSlots, CtrlShiftZRedoesOnLinux) {
    QShortcut* redo = nullptr;
    // Only shortcuts that are direct children of the edit tab are considered, so one belonging to
    // a nested widget cannot be picked by mistake.
    for (QShortcut* s : console->edit_tab->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
        if (s->key() == QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)) redo = s;
    ASSERT_NE(redo, nullptr);
    select_rows(*console, {1});
    console->_shortcut_copy_cue();
    console->_shortcut_paste_cue_after();
    ASSERT_EQ(lines(*console).size(), 5);
    // Takes the pasted cue out again, from five lines back to four, so that the redo has something
    // to restore.
    console->command(QStringLiteral("undo_edit"))(false);
    ASSERT_EQ(lines(*console).size(), 4);
    // Emitting the signal tests the shortcut's connection without needing keyboard focus or a
    // visible window.
    emit redo->activated();
    EXPECT_EQ(lines(*console).size(), 5);
}
#endif
