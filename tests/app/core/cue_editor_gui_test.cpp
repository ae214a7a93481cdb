/*
 * Exercises the cue editor together with a real table model and a fake script document. Edits made
 * through the editor or through the model's setData become history records, and the tests compare
 * rows, anchors and signals after the edit, its undo and its redo. Anchors point at cues by
 * number, and numbers follow the row order, so every insert, removal or move has to carry the
 * anchors along. A cut also opens a pending transaction, identified by a token, which a matching
 * paste closes.
 */
#include "app/core/cue_editor.h"

#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>

#include "support/fake_script_document.h"

#include "app/utils/character_manager.h"
#include "app/views/script_table_model.h"

using tarvo::core::CueEditor;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::CueListPtr;
using tarvo::models::ScriptAnchor;
using tarvo::models::SubtitleDocument;
using tarvo::views::ScriptTableModel;

namespace {
using FakeScript = tarvo::testing::FakeScriptDocument;

// The model and the script are declared before the editor because the editor is built on their
// addresses and must be destroyed first.
struct Fixture {
    FakeScript script;
    ScriptTableModel model;
    CueEditor editor;
    std::vector<tarvo::models::CuePtr> clipboard;  // the console's row clipboard

    // Cues are numbered from 1 in row order, so row r has id r + 1; anchors in the tests use that
    // number as text.
    explicit Fixture(std::initializer_list<std::pair<const char*, const char*>> rows, int limit = 50)
        : editor(&model, &script, limit) {
        auto list = std::make_shared<CueList>();
        qint64 id = 1;
        for (const auto& [character, line] : rows) {
            std::optional<QString> c;
            // A null pointer gives a cue with no character, which is not the same as a blank name.
            if (character) c = QString::fromUtf8(character);
            list->push_back(std::make_shared<Cue>(id++, c, QString::fromUtf8(line)));
        }
        script.document_.cues = list;
        // Model and document hold the same list object, so a change to a cue through one is seen
        // through the other.
        model.set_cues(list);
    }
    // An empty line shows up as two commas in a row, as in "0,,1".
    QString lines() const {
        QStringList out;
        for (const auto& cue : *model.get_cues()) out << cue->line;
        return out.join(",");
    }
    QString ids() const {
        QStringList out;
        for (const auto& cue : *model.get_cues()) out << QString::number(cue->id);
        return out.join(",");
    }
    // Returns the anchor inside the document, so that a test can set its status at once, before it
    // adds another anchor.
    ScriptAnchor& add_anchor(const char* id, const char* line_id, const char* edge) {
        ScriptAnchor anchor;
        anchor.anchor_id = id;
        anchor.line_id = line_id;
        anchor.edge = edge;
        script.document_.anchors.push_back(anchor);
        return script.document_.anchors.back();
    }
    const ScriptAnchor& anchor(int i) const { return script.document_.anchors.at(i); }
};

// Gives an empty string when no status was sent, instead of reading from an empty spy.
QString last_status(const QSignalSpy& spy) { return spy.isEmpty() ? QString() : spy.last().at(0).toString(); }
}  // namespace

TEST(CueEditor, EmptyHistoryAnswersWithAStatusOnly) {
    Fixture f({{"A", "a"}});
    QSignalSpy status(&f.editor, &CueEditor::status_changed);
    QSignalSpy history(&f.editor, &CueEditor::history_changed);
    // Both calls fail with a message, and since the stacks did not change, history_changed stays
    // silent.
    EXPECT_FALSE(f.editor.undo());
    EXPECT_FALSE(f.editor.redo());
    ASSERT_EQ(status.count(), 2);
    EXPECT_EQ(status.at(0).at(0).toString(), "没有可撤销的操作");
    EXPECT_EQ(status.at(1).at(0).toString(), "没有可重做的操作");
    EXPECT_EQ(history.count(), 0);
}

TEST(CueEditor, HistoryLimitDropsTheOldestRecord) {
    Fixture f({{"A", "a"}});
    // 51 records against a limit of 50 leave 50.
    for (int i = 0; i < 51; ++i) f.editor.add_cue(-1);
    EXPECT_EQ(f.editor.undo_stack().size(), 50u);

    // With a limit of 0 the row is still added but no record stays, and history_changed reports
    // that with false.
    Fixture zero({{"A", "a"}}, 0);
    QSignalSpy history(&zero.editor, &CueEditor::history_changed);
    zero.editor.add_cue(-1);
    EXPECT_TRUE(zero.editor.undo_stack().empty());
    EXPECT_EQ(history.last().at(0).toBool(), false);
}

TEST(CueEditor, ReindexNumbersCuesAndCharactersAndHandsTheListOver) {
    Fixture f({{"A", "1"}, {"B", "2"}, {"A", "3"}, {nullptr, "4"}, {"A", "5"}, {"  ", "6"}, {"A ", "7"}});
    // All cues get the same number, so the result can only come from the row order.
    for (auto& cue : *f.model.get_cues()) cue->id = 99;
    QSignalSpy reindexed(&f.editor, &CueEditor::reindexed);
    f.editor.reindex();
    EXPECT_EQ(f.ids(), "1,2,3,4,5,6,7");
    QList<int> indexes;
    for (const auto& cue : *f.model.get_cues()) indexes << cue->character_cue_index;
    // Each character counts its own cues: the rows of A get 1, 2 and 3. A missing or blank name
    // gets -1. "A " with a trailing space counts as another character and starts at 1.
    EXPECT_EQ(indexes, (QList<int>{1, 1, 2, -1, 3, -1, 1}));
    EXPECT_EQ(reindexed.count(), 1);
    // Compares the list pointers, not just the contents.
    EXPECT_EQ(f.script.cues(), f.model.get_cues());
    EXPECT_TRUE(f.model.is_modified());

    Fixture empty({});
    // With no cues left, even an anchor that was waiting for review becomes broken, and the table
    // sends no layout change.
    empty.add_anchor("x", "1", "before").status = "needs_review";
    QSignalSpy layout(&empty.model, &QAbstractItemModel::layoutChanged);
    empty.editor.reindex();
    EXPECT_EQ(empty.anchor(0).status, "broken");
    EXPECT_EQ(empty.anchor(0).status_reason, "script_empty");
    EXPECT_EQ(layout.count(), 0);
}

TEST(CueEditor, AddDeleteDuplicateRecordAndUndoRedo) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}, {"A", "6"}, {"A", "7"},
               {"A", "8"}, {"A", "9"}});
    QSignalSpy select(&f.editor, &CueEditor::selection_requested);
    QSignalSpy status(&f.editor, &CueEditor::status_changed);
    QSignalSpy deleted(&f.editor, &CueEditor::cues_deleted);
    EXPECT_TRUE(f.editor.add_cue(4));
    // The new row goes below the given one, at index 5, and the message counts rows from 1 and so
    // says 6.
    EXPECT_EQ(select.last().at(0).toInt(), 5);
    EXPECT_EQ(last_status(status), "已在第 6 行插入新台词，请填写角色和内容");
    EXPECT_EQ(f.model.get_cues()->at(5)->line, "");
    // Text typed into the new row survives undo and redo.
    f.model.get_cues()->at(5)->line = "typed";
    // The text was set on the cue directly and has no record of its own. Undo must therefore take
    // the row as it is now, or redo would bring back an empty line.
    EXPECT_TRUE(f.editor.undo());
    EXPECT_EQ(f.lines(), "0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(select.last().at(0).toInt(), 4);
    EXPECT_TRUE(f.editor.redo());
    EXPECT_EQ(f.lines(), "0,1,2,3,4,typed,5,6,7,8,9");
    f.editor.undo();

    // Number 9 is the row with text "8". Three rows above it are deleted next, so the anchor must
    // move to 9 - 3 = 6.
    f.add_anchor("a8", "9", "before");
    EXPECT_EQ(f.editor.delete_cues({2, 7, 5}), 3);
    EXPECT_EQ(f.lines(), "0,1,3,4,6,8,9");
    // Rows are given unsorted but reported, and kept in the record, in ascending order with their
    // old positions.
    EXPECT_EQ(deleted.last().at(0).value<QList<int>>(), (QList<int>{2, 5, 7}));
    EXPECT_EQ(select.last().at(0).toInt(), 2);
    const auto& items = f.editor.undo_stack().back()->items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(*items[0].index, 2);
    EXPECT_EQ(*items[2].index, 7);
    EXPECT_EQ(f.anchor(0).line_id, "6");
    f.editor.undo();
    EXPECT_EQ(f.lines(), "0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(f.anchor(0).line_id, "9");
    f.editor.redo();
    EXPECT_EQ(f.lines(), "0,1,3,4,6,8,9");
    EXPECT_EQ(f.anchor(0).line_id, "6");
    f.editor.undo();

    EXPECT_EQ(f.editor.delete_cues({3, 40}), 1);
    // Row 40 does not exist. It is left out of the count but still appears in the signal, so a
    // receiver cannot take each reported row as deleted.
    EXPECT_EQ(deleted.last().at(0).value<QList<int>>(), (QList<int>{3, 40}));
    EXPECT_EQ(f.editor.delete_cues({}), 0);
    EXPECT_EQ(f.editor.delete_cues({-1, 99}), 0);

    // Nine rows are left after the last delete, so row 8 is the last one and its copy lands at 9.
    // Row 10 is then just past the end and is refused.
    EXPECT_TRUE(f.editor.duplicate_cue(8));
    EXPECT_EQ(f.model.get_cues()->at(9)->line, "9");
    EXPECT_EQ(select.last().at(0).toInt(), 9);
    EXPECT_EQ(last_status(status), "已复制台词");
    EXPECT_FALSE(f.editor.duplicate_cue(10));
    f.editor.undo();
    EXPECT_EQ(f.model.get_cues()->size(), 9u);
    EXPECT_EQ(select.last().at(0).toInt(), 8);
    EXPECT_EQ(last_status(status), "已撤销复制台词");
}

TEST(CueEditor, DeletingEveryRowClearsTheSelection) {
    Fixture f({{"A", "0"}, {"A", "1"}});
    QSignalSpy select(&f.editor, &CueEditor::selection_requested);
    EXPECT_EQ(f.editor.delete_cues({0, 1}), 2);
    // -1 asks for no selection, since no row is left.
    EXPECT_EQ(select.last().at(0).toInt(), -1);
}

TEST(CueEditor, CellEditsMergePerCellAndUndoWithoutNewRecords) {
    Fixture f({{"A", "first"}, {"B", "second"}});
    f.model.add_language_column("English", "en", std::nullopt, false);
    auto& model = f.model;
    // Two edits in a row to the same cell make one record, which keeps the first old value and the
    // last new one: "first" to "C".
    model.setData(model.index(0, 2), "B");
    model.setData(model.index(0, 2), "C");
    ASSERT_EQ(f.editor.undo_stack().size(), 1u);
    EXPECT_EQ(f.editor.undo_stack().back()->old_value, "first");
    EXPECT_EQ(f.editor.undo_stack().back()->new_value, "C");
    model.setData(model.index(0, 3), "hello");
    // An edit of another cell came between, so this one starts a third record although the first
    // record is for the same cell.
    model.setData(model.index(0, 2), "D");
    EXPECT_EQ(f.editor.undo_stack().size(), 3u);

    // Undo writes to the cue without sending cell_changed; otherwise its own writes would be
    // recorded as new edits.
    QSignalSpy cells(&model, &ScriptTableModel::cell_changed);
    f.editor.undo();
    EXPECT_EQ(model.get_cues()->at(0)->line, "C");
    f.editor.undo();
    EXPECT_EQ(model.get_cues()->at(0)->translation.value("en"), "");
    f.editor.undo();
    EXPECT_EQ(model.get_cues()->at(0)->line, "first");
    EXPECT_EQ(cells.count(), 0);
    f.editor.redo();
    EXPECT_EQ(model.get_cues()->at(0)->line, "C");

    // Writing back an empty character makes it absent; column 0 is refused.
    model.setData(model.index(1, 1), "X");
    f.editor.undo();
    EXPECT_EQ(model.get_cues()->at(1)->character, "B");
}

TEST(CueEditor, MergeJoinsTextsAndRetargetsAnchors) {
    // The first two names differ only in surrounding spaces, which merging ignores; the third is
    // another character.
    Fixture f({{"甲", "你好 "}, {" 甲 ", "  世界"}, {"乙", "x"}});
    f.model.get_cues()->at(0)->translation.set("en", "Hi ");
    f.model.get_cues()->at(1)->translation.set("ja", " こんにちは");
    f.add_anchor("ub", "1", "before");
    f.add_anchor("ua", "1", "after");
    f.add_anchor("lb", "2", "before");
    f.add_anchor("la", "2", "after");
    f.add_anchor("nr", "2", "after").status = "needs_review";
    // Row 1 has a different speaker below it, row 2 is the last row, and -1 is no row. A refused
    // merge leaves no record.
    EXPECT_FALSE(f.editor.merge_adjacent(1));
    EXPECT_FALSE(f.editor.merge_adjacent(2));
    EXPECT_FALSE(f.editor.merge_adjacent(-1));
    EXPECT_TRUE(f.editor.undo_stack().empty());

    ASSERT_TRUE(f.editor.merge_adjacent(0));
    // Each part is trimmed and joined with one space. A translation that only one of the cues has
    // is kept, trimmed, without a joining space.
    EXPECT_EQ(f.lines(), "你好 世界,x");
    const auto& merged = *f.model.get_cues()->at(0);
    EXPECT_EQ(merged.translation.value("en"), "Hi");
    EXPECT_EQ(merged.translation.value("ja"), "こんにちは");
    // The outer edges survive the merge: before the upper cue and after the lower one are still
    // the start and end of the joined cue, so those anchors are relocated. The two anchors at the
    // seam now lie inside the text and need review.
    EXPECT_EQ(f.anchor(0).status, "relocated");
    EXPECT_EQ(f.anchor(0).status_reason, "segments_merged");
    EXPECT_EQ(f.anchor(1).status, "needs_review");
    EXPECT_EQ(f.anchor(1).status_reason, "merge_crossed_anchor");
    EXPECT_EQ(f.anchor(2).status, "needs_review");
    EXPECT_EQ(f.anchor(3).status, "relocated");
    EXPECT_EQ(f.anchor(3).line_id, "1");
    // An anchor already waiting for review keeps its state and gets no new reason.
    EXPECT_EQ(f.anchor(4).status, "needs_review");
    EXPECT_EQ(f.anchor(4).status_reason, std::nullopt);

    f.editor.undo();
    EXPECT_EQ(f.lines(), "你好 ,  世界,x");
    // Undo restores the status and the target of each anchor as well as the untrimmed texts.
    EXPECT_EQ(f.anchor(0).status, "exact");
    EXPECT_EQ(f.anchor(3).line_id, "2");
    f.editor.redo();
    EXPECT_EQ(f.lines(), "你好 世界,x");
    EXPECT_EQ(f.anchor(3).line_id, "1");
}

TEST(CueEditor, MergeAndSplitTextRules) {
    EXPECT_EQ(CueEditor::_merge_text_with_space("A ", "  "), "A");
    // The ideographic space counts as blank too, so two blank parts give an empty string rather
    // than a lone space.
    EXPECT_EQ(CueEditor::_merge_text_with_space(" ", "\u3000"), "");
    // The position counts characters before the cut, and spaces next to the cut are dropped from
    // both parts.
    EXPECT_EQ(CueEditor::_split_text("abc def", 3), std::make_pair(QString("abc"), QString("def")));
    EXPECT_EQ(CueEditor::_split_text(" ab", 1), std::make_pair(QString(""), QString("ab")));
    EXPECT_EQ(CueEditor::_split_text("ab  ", 2), std::make_pair(QString("ab"), QString("")));
    // Positions count code points, not UTF-16 units.
    EXPECT_EQ(CueEditor::_split_text(QString::fromUtf8("😀😀x"), 2).second, "x");
}

TEST(CueEditor, SplitCutsLineAndTranslationsAndUndoes) {
    Fixture f({{"A", "abcd"}, {"B", "z"}});
    auto& cue = *f.model.get_cues()->at(0);
    // These two have no position of their own. Half of 5 and of 3 characters is 2.5 and 1.5, and
    // both are expected to be cut after 2.
    cue.translation.set("five", "vwxyz");
    cue.translation.set("three", "abc");
    cue.translation.set("given", "hello");
    cue.notes = "note";
    cue.extras["x"] = 1;
    f.add_anchor("b", "1", "before");
    f.add_anchor("a", "1", "after");
    // A cut at the start or the end would leave one part empty and is refused. The "z" in row 1
    // has a single character, so position 1 is its end.
    EXPECT_FALSE(f.editor.split_cue(0, 0));
    EXPECT_FALSE(f.editor.split_cue(0, 4));
    EXPECT_FALSE(f.editor.split_cue(1, 1));
    // 99 lies past the end of "hello", so the first part keeps all of it and the second gets an
    // empty text. "extra" names a language the cue has no text for, and the second part still gets
    // an entry for it.
    tarvo::utils::OrderedMap<QString, int> positions{{"given", 99}, {"extra", 1}};
    ASSERT_TRUE(f.editor.split_cue(0, 2, positions));
    const auto& cues = *f.model.get_cues();
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0]->line, "ab");
    EXPECT_EQ(cues[1]->line, "cd");
    EXPECT_EQ(cues[0]->translation.value("five"), "vw");
    EXPECT_EQ(cues[0]->translation.value("three"), "ab");
    EXPECT_EQ(cues[0]->translation.value("given"), "hello");
    EXPECT_EQ(cues[1]->translation.value("given"), "");
    EXPECT_TRUE(cues[1]->translation.contains("extra"));
    // Notes are copied to the second part, while extras stay with the first only.
    EXPECT_EQ(cues[1]->notes, "note");
    EXPECT_TRUE(cues[1]->extras.empty());
    EXPECT_EQ(cues[0]->extras["x"], 1);
    EXPECT_EQ(f.ids(), "1,2,3");
    // The anchor before the cue stays with the first part; the one after it has to follow the end
    // of the text to the second part, cue 2.
    EXPECT_EQ(f.anchor(0).line_id, "1");
    EXPECT_EQ(f.anchor(1).line_id, "2");
    EXPECT_EQ(f.anchor(1).status_reason, "segment_split");

    f.editor.undo();
    EXPECT_EQ(f.lines(), "abcd,z");
    EXPECT_EQ(f.anchor(1).line_id, "1");
    f.editor.redo();
    EXPECT_EQ(f.lines(), "ab,cd,z");
    EXPECT_EQ(f.anchor(1).line_id, "2");
}

TEST(CueEditor, MoveAndUndo) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}});
    QSignalSpy status(&f.editor, &CueEditor::status_changed);
    // Moving a row onto itself does nothing, and 5 is past the last of five rows.
    EXPECT_FALSE(f.editor.move_cue(2, 2));
    EXPECT_FALSE(f.editor.move_cue(2, 5));
    // The target is the row where the cue ends up: 1 to 3 lets "2" and "3" move up and puts "1"
    // between "3" and "4".
    EXPECT_TRUE(f.editor.move_cue(1, 3));
    EXPECT_EQ(f.lines(), "0,2,3,1,4");
    EXPECT_EQ(last_status(status), "已移动台词（行 2 → 行 4）");
    f.editor.undo();
    EXPECT_EQ(f.lines(), "0,1,2,3,4");
    EXPECT_EQ(last_status(status), "已撤销移动台词（行 4 → 行 2）");
    f.editor.redo();
    EXPECT_EQ(f.lines(), "0,2,3,1,4");
}

TEST(CueEditor, DirectCutAndPasteBecomeOneMove) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}, {"A", "6"}, {"A", "7"},
               {"A", "8"}});
    QSignalSpy cut(&f.editor, &CueEditor::cut_transaction_changed);
    // 7 is the token of this cut. A paste has to bring the same token to be taken as its second
    // half.
    auto snapshot = f.editor.cut_cue(4, 7);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(cut.last().at(0).toMap().value("source_row").toInt(), 4);
    // The target row counts in the list without the cut cue: of the eight rows left, 7 is the
    // place just before "8".
    auto row = f.editor.complete_cut_move(7, 4, 7, snapshot);
    ASSERT_EQ(row, 7);
    EXPECT_EQ(f.lines(), "0,1,2,3,5,6,7,4,8");
    // The cut's record is replaced by a single move, so one undo takes back both halves.
    ASSERT_EQ(f.editor.undo_stack().size(), 1u);
    EXPECT_EQ(f.editor.undo_stack().back()->type, "move");
    // An invalid value tells listeners that no cut is pending any more.
    EXPECT_FALSE(cut.last().at(0).isValid());
    f.editor.undo();
    EXPECT_EQ(f.lines(), "0,1,2,3,4,5,6,7,8");
}

TEST(CueEditor, CutWithActionsBetweenPastesAsRestore) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}});
    auto snapshot = f.editor.cut_cue(4, 1);
    f.editor.add_cue(0);  // inserts at row 1: the cut position moves to 5
    // The caller still passes the old row 4; the editor goes by the row it has tracked, 5, and
    // stores that in the record.
    auto row = f.editor.complete_cut_move(1, 4, 2, snapshot);
    ASSERT_EQ(row, 2);
    const auto& top = *f.editor.undo_stack().back();
    // The add lies between cut and paste in the history, so the two cannot be joined into one move
    // and the paste gets a record of its own.
    EXPECT_EQ(top.type, "cut_restore");
    EXPECT_EQ(top.cut_source_row, 5);
    f.editor.undo();  // takes the paste back and reopens the cut
    EXPECT_TRUE(f.editor.redo_stack().size() == 1);
    EXPECT_EQ(f.lines(), "0,,1,2,3,5");

    // Pasting back onto the cut row is not a move.
    Fixture g({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}});
    // Cut and paste at the same row would be a move from 4 to 4, so both records stay.
    auto s = g.editor.cut_cue(4, 3);
    g.editor.complete_cut_move(3, 4, 4, s);
    ASSERT_EQ(g.editor.undo_stack().size(), 2u);
    EXPECT_EQ(g.editor.undo_stack().back()->type, "cut_restore");

    // A paste with another token is a plain add and leaves the cut pending.
    Fixture h({{"A", "0"}, {"A", "1"}, {"A", "2"}});
    // The cut has token 5 and the paste below brings 6. The pasted row at 0 then pushes the
    // pending cut row from 2 to 3.
    auto t = h.editor.cut_cue(2, 5);
    h.editor.complete_cut_move(6, 0, 0, t);
    EXPECT_EQ(h.editor.undo_stack().back()->type, "add");
    EXPECT_TRUE(h.editor._has_pending_cut_transaction(5));
    EXPECT_EQ(h.editor._pending_cut_source_row(), 3);
}

TEST(CueEditor, MultiRowCutAndPaste) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}, {"A", "6"}, {"A", "7"},
               {"A", "8"}, {"A", "9"}});
    // Nothing to cut, or only rows outside the table, gives no snapshots.
    EXPECT_FALSE(f.editor.cut_cues({}, 1));
    EXPECT_FALSE(f.editor.cut_cues({10, 11}, 1));
    // The rows are unsorted, but the snapshots come back in row order, and the lowest row, 2,
    // stands for the whole cut.
    auto snapshots = f.editor.cut_cues({2, 7, 4}, 9);
    ASSERT_TRUE(snapshots);
    ASSERT_EQ(snapshots->size(), 3u);
    EXPECT_EQ(snapshots->at(0)->line, "2");
    EXPECT_EQ(snapshots->at(2)->line, "7");
    EXPECT_EQ(f.editor._pending_cut_source_row(), 2);
    EXPECT_EQ(f.lines(), "0,1,3,5,6,8,9");
    // An edit between cut and paste, so that undo has three separate records to walk back through.
    f.model.setData(f.model.index(0, 2), "edited");
    // The console pastes copies of the cut snapshots.
    std::vector<tarvo::models::CuePtr> clipboard;
    for (const auto& s : *snapshots) clipboard.push_back(CueEditor::_clone_cue(s));
    // The three cues go in as one block at row 2, although they came from rows 2, 4 and 7.
    auto row = f.editor.complete_multi_cut_move(9, 2, clipboard);
    ASSERT_EQ(row, 2);
    EXPECT_EQ(f.lines(), "edited,1,2,4,7,3,5,6,8,9");
    ASSERT_EQ(f.editor.undo_stack().size(), 3u);
    EXPECT_EQ(f.editor.undo_stack()[0]->type, "cut_pending_multi");
    EXPECT_EQ(f.editor.undo_stack()[1]->type, "text_edit");
    EXPECT_EQ(f.editor.undo_stack()[2]->type, "cut_restore_multi");
    EXPECT_FALSE(f.editor._has_pending_cut_transaction());
    // Changing a handed snapshot changes nothing in the table.
    clipboard.at(0)->line = "changed";
    // The table must hold cues of its own; if it shared the clipboard's objects, a later change
    // there would alter the script without a record.
    EXPECT_EQ(f.model.get_cues()->at(2)->line, "2");

    f.editor.undo();
    EXPECT_EQ(f.lines(), "edited,1,3,5,6,8,9");
    // Taking back the paste reopens the cut under its old token, so it can be pasted again.
    EXPECT_TRUE(f.editor._has_pending_cut_transaction(9));
    f.editor.undo();
    f.editor.undo();
    EXPECT_EQ(f.lines(), "0,1,2,3,4,5,6,7,8,9");
    // Undoing the cut itself closes the transaction, and redoing it below opens it again with
    // token 9.
    EXPECT_FALSE(f.editor._has_pending_cut_transaction());
    f.editor.redo();
    EXPECT_EQ(f.lines(), "0,1,3,5,6,8,9");
    EXPECT_TRUE(f.editor._has_pending_cut_transaction(9));
}

TEST(CueEditor, InsertSnapshotsAsOneAddRecord) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}, {"A", "6"}, {"A", "7"}});
    auto a = std::make_shared<Cue>(42, QString("X"), QString("x"));
    a->translation.set("en", "ex");
    auto b = std::make_shared<Cue>(43, QString("Y"), QString("y"));
    // Row 20 is past the end, so the cues are appended; the result is the row of the first one, 8.
    EXPECT_EQ(f.editor.insert_cue_snapshots(20, {a, b}), 8);
    EXPECT_EQ(f.model.get_cues()->at(8)->translation.value("en"), "ex");
    // Both cues share one record, so a single undo removes them together.
    EXPECT_EQ(f.editor.undo_stack().back()->items.size(), 2u);
    f.editor.undo();
    EXPECT_EQ(f.model.get_cues()->size(), 8u);
    f.editor.redo();
    EXPECT_EQ(f.lines(), "0,1,2,3,4,5,6,7,x,y");
}

TEST(CueEditor, RedoFailuresKeepTheRecord) {
    Fixture f({{"A", "ab"}, {"A", "cd"}});
    f.editor.merge_adjacent(0);
    f.editor.undo();
    // The row the merge needs is gone.
    f.model.remove_cue(1);
    // Removed through the model, which adds no record, so the history does not know that the rows
    // are gone.
    f.model.remove_cue(0);
    QSignalSpy status(&f.editor, &CueEditor::status_changed);
    EXPECT_FALSE(f.editor.redo());
    EXPECT_EQ(last_status(status), "重做融合失败：目标行已不存在");
    // A failed redo leaves its record on the redo stack instead of losing it.
    EXPECT_EQ(f.editor.redo_stack().size(), 1u);
}

TEST(CueEditor, PendingCutTracksInsertsAndDeletes) {
    Fixture f({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}, {"A", "6"}});
    f.editor.cut_cue(4, 1);
    f.editor.add_cue(1);  // insert at 2
    // A row added above the gap moves it down from 4 to 5, and deleting row 3 moves it back up.
    EXPECT_EQ(f.editor._pending_cut_source_row(), 5);
    f.editor.delete_cues({3});
    EXPECT_EQ(f.editor._pending_cut_source_row(), 4);
    f.editor.delete_cues({4});
    // Deleting the row that now sits at the gap does not move it, since no row above it went away.
    EXPECT_EQ(f.editor._pending_cut_source_row(), 4);
    QSignalSpy cut(&f.editor, &CueEditor::cut_transaction_changed);
    QSignalSpy history(&f.editor, &CueEditor::history_changed);
    // Clearing the history also ends the pending cut. The second call finds none and sends no
    // further cut signal.
    f.editor.clear_history();
    ASSERT_EQ(cut.count(), 1);
    EXPECT_FALSE(cut.at(0).at(0).isValid());
    EXPECT_EQ(history.count(), 1);
    f.editor.clear_history();
    EXPECT_EQ(cut.count(), 1);
}

// A re-inserted snapshot still carries its old number, which another cue may
// hold by now (renumbered since, or the original of a pasted copy). The
// anchors of that other cue must stay live and on their own line.
TEST(CueEditor, ReinsertedSnapshotsLeaveOtherAnchorsOnTheirLines) {
    using Step = std::function<void(CueEditor&, ScriptTableModel&)>;
    const std::vector<std::pair<const char*, Step>> cases = {
        {"redo add", [](CueEditor& e, ScriptTableModel&) { e.add_cue(0); e.undo(); e.redo(); }},
        {"redo duplicate", [](CueEditor& e, ScriptTableModel&) { e.duplicate_cue(0); e.undo(); e.redo(); }},
        {"undo cut", [](CueEditor& e, ScriptTableModel&) { e.cut_cue(0, 1); e.undo(); }},
        {"cut and paste", [](CueEditor& e, ScriptTableModel&) { e.complete_cut_move(1, 0, 2, e.cut_cue(0, 1)); }},
        {"paste a copy", [](CueEditor& e, ScriptTableModel& m) {
             // The copy carries number 2, the same as the cue it was taken from, so two cues share
             // a number until renumbering.
             e.insert_cue_snapshot(0, CueEditor::_clone_cue(m.get_cues()->at(1)));
         }},
    };
    for (const auto& [name, step] : cases) {
        Fixture f({{"A", "zero"}, {"B", "one"}, {"C", "two"}});
        // Number 2 is the cue "one" and number 3 is "two". The loop below looks for those texts,
        // whatever their numbers have become.
        f.add_anchor("x", "2", "before");
        f.add_anchor("y", "3", "after");
        step(f.editor, f.model);
        for (int i = 0; i < 2; ++i) {
            const ScriptAnchor& a = f.anchor(i);
            EXPECT_NE(a.status, "needs_review") << name << " " << i;
            // Resolves the anchor to a row and then compares the text, because an anchor with a
            // good status could still point at the wrong cue.
            const int row = f.model.get_row_by_cue_id(a.line_id.toLongLong());
            ASSERT_GE(row, 0) << name << " " << i;
            EXPECT_EQ(f.model.get_cues()->at(row)->line, i == 0 ? "one" : "two") << name;
        }
    }
}

// Undo and redo reach the cell that was edited even after a language column
// was added in front of it, whatever kind of column it is.
TEST(CueEditor, CellUndoFollowsTheEditedColumnAcrossNewLanguages) {
    struct Case {
        const char* name;
        int column;  // with English at 3 and Notes at 4
        std::function<QString(const Fixture&)> read;
    };
    const std::vector<Case> cases = {
        {"extra column", 4, [](const Fixture& f) { return f.model.extra_columns.at("Notes").value(0); }},
        {"translation", 3, [](const Fixture& f) { return f.model.get_cues()->at(0)->translation.value("en"); }},
        {"line", 2, [](const Fixture& f) { return f.model.get_cues()->at(0)->line; }},
    };
    for (const auto& c : cases) {
        Fixture f({{"A", "first"}, {"B", "second"}});
        f.model.add_language_column("English", "en", std::nullopt, false);
        f.model.extra_columns.set("Notes", {"old"});
        // The extra column was set directly, so the column list must be rebuilt before index 4
        // refers to Notes.
        f.model._update_current_columns();
        if (c.column == 3) f.model.setData(f.model.index(0, 3), "old");
        if (c.column == 2) f.model.setData(f.model.index(0, 2), "old");
        // Drops the records of the setup edits. Otherwise "old" and "new" in the same cell would
        // merge into one record, and undo would go back past "old".
        f.editor.clear_history();
        ASSERT_TRUE(f.model.setData(f.model.index(0, c.column), "new")) << c.name;
        ASSERT_EQ(c.read(f), "new") << c.name;

        // French lands before Notes and after English: positions shift.
        ASSERT_TRUE(f.model.add_language_column("French", "fr", std::nullopt, false));
        // French has taken position 4 and Notes has moved to 5. An undo that went by the stored
        // position would write the old note into French, which the check for an empty French text
        // catches.
        f.editor.undo();
        EXPECT_EQ(c.read(f), "old") << c.name;
        EXPECT_EQ(f.model.get_cues()->at(0)->translation.value("fr"), "") << c.name;
        f.editor.redo();
        EXPECT_EQ(c.read(f), "new") << c.name;
        EXPECT_EQ(f.model.get_cues()->at(0)->translation.value("fr"), "") << c.name;
    }
}

// Two edits at one position but of different columns are two records.
TEST(CueEditor, EditsOfTwoColumnsAtOnePositionDoNotMerge) {
    Fixture f({{"A", "first"}});
    f.model.extra_columns.set("Notes", {"n"});
    f.model._update_current_columns();
    // Notes is at position 3 here. English then takes that position, so the next edit has the same
    // row and column number but another target.
    f.model.setData(f.model.index(0, 3), "n2");
    f.model.add_language_column("English", "en", std::nullopt, false);
    f.model.setData(f.model.index(0, 3), "hello");
    EXPECT_EQ(f.editor.undo_stack().size(), 2u);
    f.editor.undo();
    f.editor.undo();
    EXPECT_EQ(f.model.extra_columns.at("Notes").value(0), "n");
    EXPECT_EQ(f.model.get_cues()->at(0)->translation.value("en"), "");
}

// A cut breaks the anchors of its cue; undoing the cut, a multi-row cut, or a
// cut-and-paste move puts them back as they were.
TEST(CueEditor, UndoOfACutRestoresTheCutCuesAnchors) {
    using Step = std::function<void(CueEditor&)>;
    const std::vector<std::pair<const char*, Step>> cases = {
        {"cut", [](CueEditor& e) { e.cut_cue(1, 5); }},
        {"multi cut", [](CueEditor& e) { e.cut_cues({1, 2}, 5); }},
        {"cut and paste move", [](CueEditor& e) { e.complete_cut_move(5, 1, 3, e.cut_cue(1, 5)); }},
        {"cut and paste elsewhere", [](CueEditor& e) {
             auto snapshot = e.cut_cue(1, 5);
             e.add_cue(0);
             e.complete_cut_move(5, 1, 3, snapshot);
             e.undo();  // the paste
             e.undo();  // the add; the cut's undo follows below
         }},
        {"multi cut and paste", [](CueEditor& e) {
             auto snapshots = e.cut_cues({1, 2}, 5);
             e.complete_multi_cut_move(5, 2, *snapshots);
             e.undo();  // the paste
         }},
    };
    for (const auto& [name, step] : cases) {
        Fixture f({{"A", "zero"}, {"B", "one"}, {"C", "two"}, {"D", "three"}, {"E", "four"}});
        f.add_anchor("b", "2", "before");
        f.add_anchor("a", "3", "after");
        // A copy taken before the step, to compare every anchor with afterwards.
        const auto before = f.script.document_.anchors;
        step(f.editor);
        // The anchor stays broken even where the cue has been pasted back: the paste does not
        // repair what the cut broke, only undoing the cut does.
        EXPECT_EQ(f.anchor(0).status, "broken") << name;
        f.editor.undo();
        // Each step leaves exactly one record to undo, the cut or the move it was joined into, so
        // a single undo must give all five rows back.
        EXPECT_EQ(f.lines(), "zero,one,two,three,four") << name;
        ASSERT_EQ(f.script.document_.anchors.size(), before.size()) << name;
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(f.anchor(i).status, before[i].status) << name << " " << i;
            EXPECT_EQ(f.anchor(i).status_reason, before[i].status_reason) << name << " " << i;
            EXPECT_EQ(f.anchor(i).line_id, before[i].line_id) << name << " " << i;
        }
        // Redo breaks them again the way the cut did.
        f.editor.redo();
        // In the cases that undid a paste first, this redoes the cut and not the paste.
        EXPECT_EQ(f.anchor(0).status, "broken") << name;
    }
}

// Undoing an insert gives the anchors back exactly as they were, status and
// reason included, not as renumbering left them; redo gives back the state
// after the insert.
TEST(CueEditor, UndoOfAnInsertGivesBackTheAnchorsAsTheyWere) {
    using Step = std::function<void(CueEditor&, ScriptTableModel&)>;
    const std::vector<std::pair<const char*, Step>> cases = {
        {"add", [](CueEditor& e, ScriptTableModel&) { e.add_cue(0); }},
        {"duplicate", [](CueEditor& e, ScriptTableModel&) { e.duplicate_cue(0); }},
        {"paste a copy at row 0", [](CueEditor& e, ScriptTableModel& m) {
             e.insert_cue_snapshot(0, CueEditor::_clone_cue(m.get_cues()->at(2)));
         }},
        {"paste two copies", [](CueEditor& e, ScriptTableModel& m) {
             e.insert_cue_snapshots(0, {CueEditor::_clone_cue(m.get_cues()->at(0)),
                                        CueEditor::_clone_cue(m.get_cues()->at(2))});
         }},
        {"paste of a cut after another edit", [](CueEditor& e, ScriptTableModel& m) {
             // Row 3 has no anchor, so the cut itself harms none. The edit that follows keeps the
             // paste from becoming a move, and the undo below takes back just the paste.
             auto snapshot = e.cut_cue(3, 7);
             m.setData(m.index(0, 2), "changed");
             e.complete_cut_move(7, 3, 0, CueEditor::_clone_cue(snapshot));
         }},
        {"paste of a multi-row cut after another edit", [](CueEditor& e, ScriptTableModel& m) {
             auto snapshots = e.cut_cues({3}, 7);
             m.setData(m.index(0, 2), "changed");
             e.complete_multi_cut_move(7, 0, *snapshots);
         }},
    };
    for (const auto& [name, step] : cases) {
        Fixture f({{"A", "zero"}, {"B", "one"}, {"C", "two"}, {"D", "three"}});
        f.add_anchor("x", "3", "before");
        // Starts with a status and a reason other than the defaults, so an undo that only
        // corrected the numbers, or reset the anchor to "exact", would be noticed.
        ScriptAnchor& split = f.add_anchor("y", "2", "after");
        split.status = "relocated";
        split.status_reason = "segment_split";
        step(f.editor, f.model);
        // The state right after the insert, which redo must reproduce field by field.
        const auto after = f.script.document_.anchors;
        f.editor.undo();
        const auto undone = f.script.document_.anchors;
        ASSERT_EQ(undone.size(), 2u) << name;
        EXPECT_EQ(undone[0].line_id, "3") << name;
        EXPECT_EQ(undone[0].status, "exact") << name;
        EXPECT_EQ(undone[0].status_reason, std::nullopt) << name;
        EXPECT_EQ(undone[1].line_id, "2") << name;
        EXPECT_EQ(undone[1].status, "relocated") << name;
        EXPECT_EQ(undone[1].status_reason, "segment_split") << name;
        f.editor.redo();
        EXPECT_EQ(f.script.document_.anchors, after) << name;
    }
}

// Removing a language leaves nothing of it in the history or in what a paste
// brings back: undo restores the document as it was, in the languages it has
// now, and adding the language again starts it empty.
TEST(CueEditor, ARemovedLanguageDoesNotComeBackThroughHistoryOrPaste) {
    using Step = std::function<void(Fixture&)>;
    // The first step runs while English exists and puts its texts into the history or the
    // clipboard; the second runs after the removal and brings those cues back.
    struct Case {
        const char* name;
        Step before_removal;
        Step after_removal;
    };
    const std::vector<Case> cases = {
        {"undo of a delete", [](Fixture& f) { f.editor.delete_cues({1}); }, [](Fixture& f) { f.editor.undo(); }},
        {"redo of a delete's undo", [](Fixture& f) { f.editor.delete_cues({1}); f.editor.undo(); f.editor.redo(); },
         [](Fixture& f) { f.editor.undo(); }},
        {"undo of a merge", [](Fixture& f) { f.editor.merge_adjacent(0); }, [](Fixture& f) { f.editor.undo(); }},
        {"undo of a split", [](Fixture& f) { f.editor.split_cue(1, 1); }, [](Fixture& f) { f.editor.undo(); }},
        {"undo of a cut", [](Fixture& f) { f.editor.cut_cue(1, 3); }, [](Fixture& f) { f.editor.undo(); }},
        {"paste of a cut", [](Fixture& f) { f.clipboard = {CueEditor::_clone_cue(f.editor.cut_cue(1, 3))}; },
         [](Fixture& f) { f.editor.complete_cut_move(3, 1, 2, f.clipboard.front()); }},
        {"paste of a copy", [](Fixture& f) { f.clipboard = {CueEditor::_clone_cue(f.model.get_cues()->at(1))}; },
         [](Fixture& f) { f.editor.insert_cue_snapshots(0, f.clipboard); }},
        {"undo of a cell edit", [](Fixture& f) { f.model.setData(f.model.index(1, 3), "edited"); },
         [](Fixture& f) { f.editor.undo(); }},
    };
    for (const auto& c : cases) {
        // All rows have the same character because the merge case needs equal speakers.
        Fixture f({{"A", "zero"}, {"A", "one"}, {"A", "two"}});
        ASSERT_TRUE(f.model.add_language_column("English", "en", QStringList{"e0", "e1", "e2"}, true));
        ASSERT_TRUE(f.model.add_language_column("French", "fr", QStringList{"f0", "f1", "f2"}, true));
        c.before_removal(f);
        // The column is removed by its title, while the cues store the texts under the code "en".
        ASSERT_TRUE(f.model.remove_language_column("English")) << c.name;
        c.after_removal(f);
        // French has to survive in each cue, so dropping all translations from restored cues would
        // fail as well.
        for (const auto& cue : *f.model.get_cues()) {
            EXPECT_FALSE(cue->translation.contains("en")) << c.name << " " << cue->line.toStdString();
            EXPECT_TRUE(cue->translation.contains("fr")) << c.name << " " << cue->line.toStdString();
        }
        // Back again: the language starts empty, and history writes nothing into it.
        ASSERT_TRUE(f.model.add_language_column("English", "en", std::nullopt, true)) << c.name;
        while (f.editor.can_undo()) f.editor.undo();
        while (f.editor.can_redo()) f.editor.redo();
        // Running the whole history both ways must not bring back any of e0 to e2, nor the text of
        // the cell edit, now that an "en" column exists again.
        for (const auto& cue : *f.model.get_cues())
            EXPECT_EQ(cue->translation.value("en"), "") << c.name << " " << cue->line.toStdString();
    }
}
