// The console's status line, error box and log feed, and its cue commands on
// a real script loaded from a .qivs file written by the test.
#include <QAbstractButton>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/cue_editor.h"
#include "app/i18n/i18n.h"
#include "app/views/destructive_action_dialog.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"

using tarvo::views::DestructiveActionDialog;
using tarvo::views::MainConsoleWindow;

using namespace console_test;

// The empty subclass gives these tests a suite name of their own, while set-up and tear-down come
// from ConsoleFixture.
class ConsoleCueCommands : public ConsoleFixture {};

// The cases walk down a fallback chain: the label wins, then the status bar, then the log together
// with its view. Whichever sink takes the message, the ones after it have to stay silent.
TEST_F(ConsoleCueCommands, StatusMessagesLandInExactlyOneSink) {
    Console console;
    auto* log_view = new QTextEdit(&console);
    console.set_widget_attribute("log_display", log_view);
    struct Case {
        const char* name;
        bool label;
        bool bar;
    } cases[] = {{"label", true, true}, {"bar", false, true}, {"log", false, false}};
    for (const Case& c : cases) {
        // A new capture in each pass keeps the records of the previous case out of the counts.
        tarvo::testing::LogCapture log;
        log_view->clear();
        QLabel* label = c.label ? new QLabel(&console) : nullptr;
        // The second and third case register a null label, which has to count as having no label.
        console.set_widget_attribute("status_label", label);
        // The local pointer keeps the bar reachable while the third case sets the member to null;
        // the end of the pass puts it back for the next user.
        QStatusBar* bar = console.status_bar;
        if (!c.bar) console.status_bar = nullptr;
        console.update_status(QStringLiteral("msg %1").arg(c.name));
        if (c.label) { EXPECT_EQ(label->text(), "msg label"); }
        if (c.label || c.bar) {
            EXPECT_EQ(log.count_containing("Status: "), 0) << c.name;
            EXPECT_TRUE(log_view->toPlainText().isEmpty()) << c.name;
        }
        if (!c.label && c.bar) { EXPECT_EQ(bar->currentMessage(), "msg bar"); }
        // This can be checked because the label case runs first, before another case has put a
        // message into the bar.
        if (c.label) { EXPECT_TRUE(bar->currentMessage().isEmpty()); }
        if (!c.label && !c.bar) {
            EXPECT_EQ(log.count_containing("Status: msg log"), 1);
            EXPECT_EQ(log_view->toPlainText(), "[STATUS] msg log");
        }
        console.status_bar = bar;
        delete label;
    }
    // The bar's message is temporary; the label's is not.
    QTest::qWait(3200);
    // "msg bar" was put there by the second case and the third ran without a bar, so just the 3.2
    // second wait can have removed it.
    EXPECT_TRUE(console.status_bar->currentMessage().isEmpty());
}

TEST_F(ConsoleCueCommands, LogFeedDropsDebugRecordsAndScrollsToTheNewest) {
    // It is declared before the console and therefore destroyed after it, so the console does not
    // outlive the view it was given.
    QTextEdit shown_view;  // a window of its own, so that it lays its text out
    Console console;
    console.add_log_message("nowhere", 40);  // no log view: nothing to do
    QTextEdit* view = &shown_view;
    // The three levels that are shown leave 60 lines, far more than 60 pixels of height can hold,
    // which gives the scroll bar a range to move in.
    view->resize(200, 60);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    console.set_widget_attribute("log_display", view);
    // Level 10 is dropped and 20, 30 and 40 pass. The level is part of the text, so a line found
    // by contains() cannot come from an earlier round.
    for (auto [level, expected] : {std::pair{10, false}, {20, true}, {30, true}, {40, true}}) {
        const QString text = QStringLiteral("level %1").arg(level);
        for (int i = 0; i < 20; ++i) console.add_log_message(text, level);
        EXPECT_EQ(view->toPlainText().contains(text), expected) << level;
    }
    // Once the view has laid its text out, each new line scrolls to the end.
    QApplication::processEvents();
    // Going back to the top first makes the last check depend on the new message, not on a
    // position left by the earlier ones.
    view->verticalScrollBar()->setValue(0);
    console.add_log_message("newest", 20);
    // Without overflow, value and maximum would both be 0 and the next check would pass without
    // any scrolling.
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

TEST_F(ConsoleCueCommands, ErrorBoxLogsOnlyAfterItWasClosed) {
    Console console;
    tarvo::testing::LogCapture log;
    ModalAnswerer answer;
    // A count cannot be -1, so a callback that did not run is told apart from one that found no
    // record.
    int logged_while_open = -1;
    answer.on_box = [&] { logged_while_open = log.count_containing("100% broken"); };
    // The percent sign shows that the text goes to the box and the log as it is and is not read as
    // a format string.
    console.show_error("100% broken");
    EXPECT_EQ(answer.seen, QStringList{"错误|100% broken"});
    EXPECT_EQ(logged_while_open, 0);
    EXPECT_EQ(log.count_containing("100% broken"), 1);
    EXPECT_TRUE(log.lines().filter("100% broken").value(0).startsWith("[CRITICAL]"));
}

TEST_F(ConsoleCueCommands, AddDuplicateAndMoveFollowTheSelectionModelOrder) {
    Console console;
    wire(console);
    open(console, numbered_document(4));

    console.add_cue();  // nothing selected: at the end
    EXPECT_EQ(lines(console).size(), 5);
    EXPECT_TRUE(lines(console).last().isEmpty());
    // The new cue becomes the selected one: row 4, the last of five.
    EXPECT_EQ(console.script_table->selectionModel()->selectedRows().value(0).row(), 4);

    // The new cue goes below row 2 and lands at index 3. Were the topmost selected row the anchor,
    // the empty line would be at index 1.
    select_rows(console, {2, 0});  // first in the selection model's order: row 2
    console.add_cue();
    EXPECT_EQ(lines(console).mid(0, 4), (QStringList{"line 1", "line 2", "line 3", ""}));

    select_rows(console, {1, 0, 2});
    console.duplicate_cue();
    EXPECT_EQ(lines(console).mid(0, 4), (QStringList{"line 1", "line 2", "line 2", "line 3"}));
    EXPECT_EQ(status(console), "已复制台词");

    const QStringList before = lines(console);
    // Moving the first cue up or the last one down has no target row, so the script has to stay as
    // it was.
    console._move_cue_up(0);
    console._move_cue_down(before.size() - 1);
    EXPECT_EQ(lines(console), before);
    console._move_cue_down(0);
    EXPECT_EQ(lines(console).mid(0, 2), (QStringList{"line 2", "line 1"}));
    EXPECT_EQ(status(console), "已将第 1 行台词下移到第 2 行");
    console._move_cue_up(3);
    EXPECT_EQ(status(console), "已将第 4 行台词上移到第 3 行");

    // From here on a modal error box is expected; without something to answer it, the call would
    // not return.
    ModalAnswerer answer;
    console.script_table->clearSelection();
    console.duplicate_cue();
    EXPECT_EQ(answer.seen, QStringList{"错误|请先选择要复制的台词"});
}

TEST_F(ConsoleCueCommands, UndoRedoDriveTheHistoryButtons) {
    Console console;
    wire(console);
    QPushButton undo, redo;
    console.set_widget_attribute("undo_btn", &undo);
    console.set_widget_attribute("redo_btn", &redo);
    open(console, numbered_document(2));
    // An empty history as the starting point lets the button states below follow from the one
    // added cue.
    console.cue_editor->clear_history();
    EXPECT_FALSE(undo.isEnabled());

    console.undo_edit();
    EXPECT_EQ(status(console), "没有可撤销的操作");
    console.add_cue();
    EXPECT_TRUE(undo.isEnabled());
    EXPECT_FALSE(redo.isEnabled());
    // The command is fetched by name and called with the bool that a button's clicked signal
    // carries. Undo takes the three cues back to two, and redo brings the third one back.
    console.command("undo_edit")(false);
    EXPECT_EQ(lines(console).size(), 2);
    EXPECT_FALSE(undo.isEnabled());
    EXPECT_TRUE(redo.isEnabled());
    console.command("redo_edit")(false);
    EXPECT_EQ(lines(console).size(), 3);
    // This checks that a callable is registered under these names; it runs none of them.
    for (const char* name : {"add_cue", "delete_cue", "select_all_cues", "duplicate_cue", "show_subtitle_window",
                             "show_debug_window"}) {
        EXPECT_TRUE(static_cast<bool>(console.command(name))) << name;
    }
}

TEST_F(ConsoleCueCommands, DeletionPreviewSummaryAndStatus) {
    Console console;
    wire(console);
    auto doc = numbered_document(9);
    (*doc.cues)[0]->character = QString();
    (*doc.cues)[1]->line = QString(20, QChar('x'));
    (*doc.cues)[2]->line = QString(21, QChar('y'));
    // The changes go in before the document is handed over: cue 1 has no character, cue 2 has 20
    // letters and cue 3 has 21, one on either side of the preview's cut.
    open(console, std::move(doc));

    ModalAnswerer answer;
    // Refusing the first dialog lets its preview be read while the nine cues stay in place for the
    // later steps.
    answer.accept_deletion = false;
    select_rows(console, {0, 1, 2, 3, 4, 5, 6});
    console.delete_cue();
    ASSERT_EQ(answer.deletion_meta.size(), 1);
    EXPECT_EQ(lines(console).size(), 9) << "a cancelled dialog changes nothing";
    EXPECT_EQ(answer.deletion_names.value(0), "7 条台词");
    const QStringList preview = answer.deletion_meta.value(0).split('\n');
    // Seven rows are selected: five get a line each, and a sixth line counts the remaining 7 - 5 =
    // 2.
    ASSERT_EQ(preview.size(), 6);
    EXPECT_EQ(preview[0], "第1行: (无角色) - line 1");
    EXPECT_EQ(preview[1], "第2行: B - " + QString(20, QChar('x')));
    EXPECT_EQ(preview[2], "第3行: A - " + QString(20, QChar('y')) + "...");
    EXPECT_EQ(preview[4], "第5行: A - line 5");
    EXPECT_EQ(preview[5], "... 以及其他 2 条台词");

    answer.accept_deletion = true;
    // Both rows belong to B, yet the status names B once, so repeated characters are merged. Nine
    // cues become seven.
    select_rows(console, {3, 1});
    console.delete_cue();
    EXPECT_EQ(answer.deletion_names.value(1), "2 条台词");
    EXPECT_EQ(lines(console).size(), 7);
    EXPECT_EQ(status(console), "已删除 2 条台词（涉及角色: B）");

    select_rows(console, {0});  // the cue without a character
    console.delete_cue();
    EXPECT_EQ(answer.deletion_names.value(2), "1 条台词");
    // With no character to name, the whole bracket is left out instead of being shown empty.
    EXPECT_EQ(status(console), "已删除 1 条台词");

    console.select_all_cues();
    console.delete_cue();
    EXPECT_TRUE(lines(console).isEmpty());
    EXPECT_FALSE(console.script_table->selectionModel()->hasSelection());
    console.delete_cue();
    // With no cues left the call ends in an error box. Being entry 0, it also shows that the
    // earlier deletions raised none.
    EXPECT_EQ(answer.seen.value(0), "错误|没有可删除的台词数据");
}

TEST_F(ConsoleCueCommands, DeletedCharacterNamesAreSortedAndCutAtThirtyCharacters) {
    struct Case {
        QStringList names;
        // The 30 characters include the separator: 14 + 1 + 15 = 30 stays whole, while 15 + 1 + 15
        // = 31 is cut to 15 + 1 + 14 and gets dots on top.
        QString shown;
    } cases[] = {
        {{"Zed", "Amy"}, "Amy、Zed"},
        {{QString(14, 'a'), QString(15, 'b')}, QString(14, 'a') + "、" + QString(15, 'b')},  // exactly 30
        {{QString(15, 'a'), QString(15, 'b')}, QString(15, 'a') + "、" + QString(14, 'b') + "..."},
    };
    for (const Case& c : cases) {
        Console console;
        wire(console);
        auto doc = numbered_document(3);
        // Zed is put on the first row and Amy on the second, so the expected "Amy、Zed" cannot come
        // from row order. The third cue is not selected and its character must not appear.
        for (int i = 0; i < c.names.size(); ++i) (*doc.cues)[i]->character = c.names[i];
        open(console, std::move(doc));
        ModalAnswerer answer;
        select_rows(console, {0, 1});
        console.delete_cue();
        EXPECT_EQ(status(console), "已删除 2 条台词（涉及角色: " + c.shown + "）");
    }
}

TEST_F(ConsoleCueCommands, SelectionRequestsRespectTheCharacterFilter) {
    Console console;
    wire(console);
    open(console, numbered_document(4));  // A, B, A, B
    console.script_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{"B"});
    ASSERT_EQ(console.script_model->rowCount(), 2);
    // The argument is an index into the whole script: cue 3 is the second B, so it becomes row 1
    // of the filtered table, and the next check maps that row back to 3.
    console._select_row(3);
    EXPECT_EQ(console.script_table->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(console._selected_script_actual_rows(), QList<int>{3});
    // A cue that the filter hides clears the earlier selection; keeping it would leave cue 3 as
    // the target of the next command.
    console._select_row(2);  // hidden by the filter
    EXPECT_FALSE(console.script_table->selectionModel()->hasSelection());

    ModalAnswerer answer;
    select_rows(console, {0});
    console.delete_cue();
    EXPECT_EQ(lines(console), (QStringList{"line 1", "line 3", "line 4"}));
}
