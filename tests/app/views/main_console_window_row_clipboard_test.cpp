// The console's row clipboard over a loaded script: copies, cuts that a
// paste completes, and the pending cut followed through undo and redo.
#include <gtest/gtest.h>

#include "tests/app/views/console_window_test_support.h"

using namespace console_test;

// Gives each test a fresh console with five numbered lines, an empty clipboard and an empty undo
// history. Counts, cut tokens and row numbers in the tests all rely on that start.
class ConsoleRowClipboard : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        console = std::make_unique<Console>();
        wire(*console);
        open(*console, numbered_document(5));  // line 1 .. line 5
        // Opening the script may leave history behind; clearing it lets undo_steps() count only
        // what the test does.
        console->cue_editor->clear_history();
    }
    void TearDown() override {
        // The console has to be destroyed before the base fixture takes down what it was wired to.
        console.reset();
        ConsoleFixture::TearDown();
    }
    QStringList now() { return lines(*console); }
    std::size_t undo_steps() { return console->cue_editor->undo_stack().size(); }
    std::unique_ptr<Console> console;
};

TEST_F(ConsoleRowClipboard, PasteWithoutContentShowsTheEmptyClipboardBox) {
    ModalAnswerer answer;
    console->_paste_cue_line(0, false);
    EXPECT_EQ(answer.seen, QStringList{"错误|剪贴板为空，请先复制或剪切台词"});
    EXPECT_EQ(now().size(), 5);
}

TEST_F(ConsoleRowClipboard, CopiesSelectedRowsInAscendingOrderAndPastesIndependentCopies) {
    console->_copy_cue_line(1);  // nothing selected: the given row
    EXPECT_EQ(status(*console), "已复制 1 条台词");
    ASSERT_EQ(console->_cue_clipboard.size(), 1u);
    EXPECT_EQ(console->_cue_clipboard[0]->line, "line 2");

    select_rows(*console, {3, 0});  // bottom up; the given row is ignored
    console->_copy_cue_line(4);
    EXPECT_EQ(status(*console), "已复制 2 条台词");
    EXPECT_FALSE(console->_cue_clipboard_cut);

    // The cases build on each other, growing the script from 5 rows to 7, 9, 11 and 13. Rows
    // outside the script append: with 7 rows, -1 lands on row 8 even though "before" is set, and
    // with 9 rows, 99 lands on row 10.
    struct Case {
        int row;
        bool before;
        QStringList expected_head;
        QString status;
    } cases[] = {
        {0, true, {"line 1", "line 4", "line 1"}, "已将 2 条台词粘贴到第 1 行（目标行之前）"},
        {-1, true, {}, "已将 2 条台词粘贴到第 8 行（目标行之前）"},
        {99, false, {}, "已将 2 条台词粘贴到第 10 行（目标行之后）"},
        {1, false, {"line 1", "line 4", "line 1", "line 4"}, "已将 2 条台词粘贴到第 3 行（目标行之后）"},
    };
    for (const Case& c : cases) {
        console->_paste_cue_line(c.row, c.before);
        EXPECT_EQ(status(*console), c.status) << c.row;
        if (!c.expected_head.isEmpty()) { EXPECT_EQ(now().mid(0, c.expected_head.size()), c.expected_head) << c.row; }
    }
    EXPECT_EQ(now().size(), 13);
    // These rows come from the second paste. They were inserted at indexes 7 and 8, and the last
    // paste, at index 2, pushed them down by two.
    EXPECT_EQ(now().mid(9, 2), (QStringList{"line 1", "line 4"})) << "appended at the end";
    // Every paste inserted its own cue objects.
    const auto& cues = *console->script_data->cues();
    // Row 0 belongs to the first paste and row 2 to the last. A shared object would let an edit in
    // one row change the other, or change the clipboard.
    EXPECT_NE(cues[0].get(), cues[2].get());
    EXPECT_NE(cues[0].get(), console->_cue_clipboard[0].get());
}

TEST_F(ConsoleRowClipboard, CutAndPasteOfOneRowIsOneMove) {
    console->_cut_cue_line(0);
    EXPECT_EQ(now(), (QStringList{"line 2", "line 3", "line 4", "line 5"}));
    EXPECT_TRUE(console->_cue_clipboard_cut);
    EXPECT_EQ(console->_cue_clipboard_cut_token, 1);
    EXPECT_EQ(console->_cue_clipboard_source_rows, QList<int>{0});

    console->_paste_cue_line(1, false);  // after "line 3"
    EXPECT_EQ(now(), (QStringList{"line 2", "line 3", "line 1", "line 4", "line 5"}));
    EXPECT_EQ(status(*console), "已将剪切的 1 条台词粘贴到第 3 行");
    EXPECT_FALSE(console->_cue_clipboard_cut);
    EXPECT_FALSE(console->_cue_clipboard_cut_token.has_value());
    // The paste joins the undo step of the cut, so a single undo brings the line back to its old
    // place.
    EXPECT_EQ(undo_steps(), 1u);
    console->undo_edit();
    EXPECT_EQ(now(), (QStringList{"line 1", "line 2", "line 3", "line 4", "line 5"}));

    console->_paste_cue_line(-1, false);  // the copies state: an ordinary paste
    EXPECT_EQ(status(*console), "已将 1 条台词粘贴到第 6 行（目标行之后）");
}

TEST_F(ConsoleRowClipboard, SeveralRowsCutAtOnceArePastedTogetherInTheirOrder) {
    // Selected out of order, yet the source rows are kept ascending. The -1 passed next does no
    // harm because the selection takes precedence.
    select_rows(*console, {4, 0, 2});
    console->_cut_cue_line(-1);
    EXPECT_EQ(now(), (QStringList{"line 2", "line 4"}));
    EXPECT_EQ(console->_cue_clipboard_source_rows, (QList<int>{0, 2, 4}));
    console->script_table->clearSelection();
    console->_paste_cue_line(0, false);
    EXPECT_EQ(now(), (QStringList{"line 2", "line 1", "line 3", "line 5", "line 4"}));
    EXPECT_EQ(status(*console), "已将剪切的 3 条台词粘贴到第 2 行");
    EXPECT_EQ(undo_steps(), 2u) << "the cut and its own restore step";
}

// The cut flag has to follow the history. Once an undo has put the row back, a paste must add a
// copy; a redo removes the row again and makes the cut pending under its old token.
TEST_F(ConsoleRowClipboard, UndoOfTheCutClosesThePendingCutAndPasteInsertsCopies) {
    console->_cut_cue_line(2);
    ASSERT_TRUE(console->_cue_clipboard_cut);
    console->undo_edit();
    EXPECT_EQ(now().size(), 5);
    EXPECT_FALSE(console->_cue_clipboard_cut);
    EXPECT_TRUE(console->_cue_clipboard_source_rows.isEmpty());
    console->redo_edit();  // the cut again: pending once more
    EXPECT_TRUE(console->_cue_clipboard_cut);
    EXPECT_EQ(console->_cue_clipboard_cut_token, 1);

    console->cue_editor->clear_history();  // as when another script is adopted
    EXPECT_FALSE(console->_cue_clipboard_cut);
    // The redone cut left four rows, so the appended copy becomes row 5.
    console->_paste_cue_line(-1, false);
    EXPECT_EQ(now().last(), "line 3");
    EXPECT_EQ(status(*console), "已将 1 条台词粘贴到第 5 行（目标行之后）");
}

// A token is taken before the row is checked. The two refused cuts use up 1 and 2, so the next
// valid one gets 3, while the copied line stays on the clipboard.
TEST_F(ConsoleRowClipboard, ARefusedCutChangesNothingButUsesItsToken) {
    console->_copy_cue_line(0);
    console->_cut_cue_line(-1);
    console->_cut_cue_line(17);
    EXPECT_EQ(console->_cue_clipboard_next_cut_token, 2);
    EXPECT_FALSE(console->_cue_clipboard_cut);
    ASSERT_EQ(console->_cue_clipboard.size(), 1u);
    EXPECT_EQ(console->_cue_clipboard[0]->line, "line 1");
    EXPECT_EQ(now().size(), 5);
    console->_cut_cue_line(1);
    EXPECT_EQ(console->_cue_clipboard_cut_token, 3);
}

TEST_F(ConsoleRowClipboard, MenuCommandsActOnTheFirstSelectedRow) {
    select_rows(*console, {3});
    console->command("copy_cue")(false);
    // Inserting before row 3 pushes the original to row 4, so both rows show the same text.
    console->command("paste_cue_before")(false);
    EXPECT_EQ(now().mid(3, 2), (QStringList{"line 4", "line 4"}));
    console->script_table->clearSelection();
    console->command("cut_cue")(false);  // needs a selection
    EXPECT_EQ(now().size(), 6);
}
