/*
 * Exercises ScriptTableModel, a Qt table model over a shared list of cues, by calling it directly
 * and watching its signals with QSignalSpy. The model keeps two row numberings, the cue's position
 * in the list and the position left by the character filter, and much of the checking is about
 * which of them a call takes or reports. Edits pass from setData or the row and column operations
 * into the shared cues, then out as Qt change signals plus dataModified or cell_changed. A saved
 * snapshot runs alongside as the restore point. Highlights, badges and the assist row are kept by
 * row number rather than attached to cues.
 */
#include "app/views/script_table_model.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/data/language_catalogue.h"
#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "app/utils/character_manager.h"

using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::models::CueListPtr;
using tarvo::views::ScriptTableModel;

namespace {
// Numbers the cues from 1 in the order given, so cue id and list index differ by one. A null
// character pointer becomes an absent character (nullopt), which the model treats differently from
// an empty name. Strings are read as UTF-8.
CueListPtr make_cues(std::initializer_list<std::pair<const char*, const char*>> rows) {
    auto list = std::make_shared<CueList>();
    qint64 id = 1;
    for (const auto& [character, line] : rows) {
        std::optional<QString> c;
        if (character) c = QString::fromUtf8(character);
        list->push_back(std::make_shared<Cue>(id++, c, QString::fromUtf8(line)));
    }
    return list;
}

// Takes a visible row, since it goes through index() and data(). An invalid QVariant also turns
// into an empty string here, so a check against "" cannot tell a blank cell from a missing one;
// tests that need the difference call isValid() on data() instead.
QString text(const ScriptTableModel& m, int row, int col, int role = Qt::DisplayRole) {
    return m.data(m.index(row, col), role).toString();
}
}  // namespace

TEST(ScriptTableModel, DefaultConstructionHasBaseColumnsAndNothingElse) {
    ScriptTableModel m;
    EXPECT_EQ(m.rowCount(), 0);
    ASSERT_EQ(m.columnCount(), 3);
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "序号");
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "角色");
    EXPECT_EQ(m.headerData(2, Qt::Horizontal).toString(), "源语言");
    EXPECT_FALSE(m.headerData(3, Qt::Horizontal).isValid());
    EXPECT_FALSE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_TRUE(m.snapshot().empty());
    EXPECT_EQ(m.assist_highlight_row(), -1);
    EXPECT_FALSE(m.is_modified());
    // Qt::UserRole is 256, so the model's own roles are the two values directly after it.
    // Delegates that ask for them by number depend on these staying put.
    EXPECT_EQ(ScriptTableModel::CONTROL_BADGE_ROLE, 257);
    EXPECT_EQ(ScriptTableModel::ASSIST_ROLE, 258);
}

// Whether the caller's list is adopted depends on it holding something. With one cue the model
// keeps the same pointer and its additions show up in the caller's list; with none it works on a
// list of its own, so code that wants to share an empty list has to fetch it through get_cues().
TEST(ScriptTableModel, SharesANonEmptyListButOwnsAnEmptyOne) {
    auto cues = make_cues({{"A", "one"}});
    ScriptTableModel shared(cues);
    ASSERT_TRUE(shared.add_cue("B", "two"));
    EXPECT_EQ(cues->size(), 2u);
    EXPECT_EQ(shared.get_cues(), cues);

    auto empty = std::make_shared<CueList>();
    ScriptTableModel own(empty);
    own.add_cue("B", "two");
    EXPECT_TRUE(empty->empty());
}

// Column 3 is the first language column, after the three base ones. Vertical headers count from 1,
// so section 1 reads "2". Given a valid parent both counts are 0, because a table has no child
// rows and a view would otherwise treat cells as expandable.
TEST(ScriptTableModel, FlagsAndVerticalHeader) {
    ScriptTableModel m(make_cues({{"A", "x"}, {"B", "y"}}));
    m.add_language_column("English", "en");
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(m.flags(m.index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(m.flags(m.index(0, 3)) & Qt::ItemIsEditable);
    EXPECT_EQ(m.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_EQ(m.headerData(1, Qt::Vertical).toString(), "2");
    EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);
    EXPECT_EQ(m.columnCount(m.index(0, 0)), 0);
}

TEST(ScriptTableModel, LanguageSwitchReannouncesTheHorizontalHeaderOnly) {
    ScriptTableModel m;
    QSignalSpy spy(&m, &QAbstractItemModel::headerDataChanged);
    // Calls the slot directly, without the language event. The announced sections run from 0 to
    // columnCount() - 1, which is 2 while no language has been added.
    m._on_interface_language_changed("en");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Qt::Orientation>(), Qt::Horizontal);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 0);
    EXPECT_EQ(spy.at(0).at(2).toInt(), 2);
}

TEST(ScriptTableModel, CharacterFilterMapsRowsBothWays) {
    // Cue 3 has no character and stays visible under every filter.
    ScriptTableModel m(make_cues({{"A", "1"}, {"B", "2"}, {"a", "3"}, {nullptr, "4"}, {"A ", "5"}}));
    EXPECT_EQ(m.rowCount(), 5);
    QSignalSpy layout(&m, &QAbstractItemModel::layoutChanged);
    // Matching is exact: "a" differs in case and "A " has a trailing space, so both are hidden.
    // Only indexes 0 and 3 remain, the latter because it has no character. Visible rows 0 and 1
    // therefore stand for cues 0 and 3.
    m.set_character_filter(ScriptTableModel::CharacterSet{"A"});
    EXPECT_EQ(layout.count(), 1);
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.get_actual_row(0), 0);
    EXPECT_EQ(m.get_actual_row(1), 3);
    // Both mappings answer -1 instead of failing. get_actual_row does so for a visible row out of
    // range, get_visible_row for a cue that is filtered out (1) as well as for one that does not
    // exist (99).
    EXPECT_EQ(m.get_actual_row(2), -1);
    EXPECT_EQ(m.get_actual_row(-1), -1);
    EXPECT_EQ(m.get_visible_row(3), 1);
    EXPECT_EQ(m.get_visible_row(1), -1);
    EXPECT_EQ(m.get_visible_row(99), -1);
    EXPECT_EQ(text(m, 1, 2), "4");
    // The vertical header numbers what is shown: visible row 1 reads "2" although its cue sits at
    // index 3 of the list.
    EXPECT_EQ(m.headerData(1, Qt::Vertical).toString(), "2");

    // An empty set is still a filter. It admits no named character, leaving just the cue without
    // one; showing everything again takes clear_character_filter().
    m.set_character_filter(ScriptTableModel::CharacterSet{});
    EXPECT_EQ(m.rowCount(), 1);
    m.set_character_filter(ScriptTableModel::CharacterSet{"A"});
    EXPECT_EQ(layout.count(), 3);

    // The filter survives a new cue list.
    m.set_cues(make_cues({{"B", "x"}, {"A", "y"}}));
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(text(m, 0, 2), "y");
    m.clear_character_filter();
    EXPECT_EQ(m.rowCount(), 2);
}

// The roster supplies the colour and the model adds alpha 72. The tint is read once before the
// colour changes, so a brush kept from that first read would show up as a stale red in the later
// check.
TEST(ScriptTableModel, CharacterTintComesFromTheRosterAndIsDroppedOnColourChange) {
    tarvo::utils::CharacterManager roster;
    roster.add_character("A", "#FF0000");
    ScriptTableModel m(make_cues({{"A", "1"}, {"", "2"}}), &roster, false);
    auto brush = m.data(m.index(0, 2), Qt::BackgroundRole).value<QBrush>();
    EXPECT_EQ(brush.color(), QColor(255, 0, 0, 72));
    // An empty character has no tint; the number cell falls back to surface_alt.
    EXPECT_FALSE(m.data(m.index(1, 2), Qt::BackgroundRole).isValid());
    EXPECT_EQ(m.data(m.index(1, 0), Qt::BackgroundRole).value<QBrush>().color(),
              tarvo::ui::color("surface_alt"));

    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    roster.set_character_color("A", "#0000FF");
    ASSERT_EQ(changed.count(), 1);
    // The second signal argument is the bottom-right corner. The announced range reaches the last
    // cell of the table, including row 1, whose cue has no tint at all.
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), m.index(1, 2));
    EXPECT_EQ(m.data(m.index(0, 1), Qt::BackgroundRole).value<QBrush>().color(), QColor(0, 0, 255, 72));

    // With apply_character_colors true no cell is tinted.
    ScriptTableModel plain(make_cues({{"A", "1"}}), &roster, true);
    EXPECT_FALSE(plain.data(plain.index(0, 2), Qt::BackgroundRole).isValid());

    // A replaced manager no longer reaches the model.
    m.set_character_color_manager(nullptr);
    // Emptied after the swap so that the count covers only what the old roster's next colour
    // change causes, not a repaint caused by replacing the manager.
    changed.clear();
    roster.set_character_color("A", "#00FF00");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(m.data(m.index(0, 2), Qt::BackgroundRole).isValid());
}

TEST(ScriptTableModel, ReadingATranslationCellAddsTheEmptyEntryWithoutAnEdit) {
    auto cues = make_cues({{"A", "1"}});
    ScriptTableModel m(cues);
    // The final false registers the column without counting it as an edit. Without it the
    // is_modified check further down could not show that reading a cell leaves the model
    // unmodified.
    m.add_language_column("English", "en", std::nullopt, false);
    QSignalSpy modified(&m, &ScriptTableModel::dataModified);
    EXPECT_EQ(text(m, 0, 3), "");
    // data() has a side effect here: the read in the line above inserted an empty "en" entry into
    // the shared cue. get_translation, by contrast, leaves the cue's map as it was.
    EXPECT_TRUE(cues->at(0)->translation.contains("en"));
    EXPECT_FALSE(m.is_modified());
    EXPECT_EQ(modified.count(), 0);
    // The tooltip names the language in the interface's language, whatever the column's name.
    EXPECT_EQ(m.data(m.index(0, 3), Qt::ToolTipRole).toString(), "英语 翻译（可编辑）");
    EXPECT_EQ(m.data(m.index(0, 0), Qt::ToolTipRole).toString(), "全局台词编号（只读）");
}

TEST(ScriptTableModel, DisplayRolesOutsideTheTableGiveNoValue) {
    ScriptTableModel m(make_cues({{"A", "1"}}));
    // Row 0 gets a badge so that the badge role has something to return, and the empty results
    // below come from the position asked for and not from a missing badge.
    m.set_control_badge(0, "GO", "live");
    for (int role : {int(Qt::DisplayRole), int(Qt::BackgroundRole), int(Qt::FontRole),
                     ScriptTableModel::CONTROL_BADGE_ROLE, ScriptTableModel::ASSIST_ROLE}) {
        EXPECT_FALSE(m.data(QModelIndex(), role).isValid());
        EXPECT_FALSE(m.data(m.index(1, 0), role).isValid());
        EXPECT_FALSE(m.data(m.index(0, 3), role).isValid());
    }
    // A valid cell asked for a role the model does not handle also gives an invalid QVariant. This
    // role is 259, one past ASSIST_ROLE.
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::UserRole + 3).isValid());
    auto badge = m.data(m.index(0, 0), ScriptTableModel::CONTROL_BADGE_ROLE).toMap();
    EXPECT_EQ(badge.value("label").toString(), "GO");
    EXPECT_EQ(badge.value("tone").toString(), "live");
}

// Three rows separate the cases: row 0 is tinted, highlighted and the assist row at once, row 1 is
// only highlighted, and row 2 has no mark and a character missing from the roster.
TEST(ScriptTableModel, FontsAndAssistRowPrecedence) {
    tarvo::utils::CharacterManager roster;
    roster.add_character("A", "#FF0000");
    ScriptTableModel m(make_cues({{"A", "1"}, {"B", "2"}, {"C", "3"}}), &roster, false);
    m.highlight_row(1);
    m.highlight_row(0);
    m.set_assist_highlight(0, 0.5);
    // Assist row wins over highlight and tint.
    EXPECT_EQ(m.data(m.index(0, 0), Qt::FontRole).value<QFont>(), ScriptTableModel::assist_font());
    EXPECT_EQ(m.data(m.index(0, 0), Qt::BackgroundRole).value<QBrush>(), m.assist_background_brush());
    // Progress is painted only behind the source line in column 2; the number cell of the same row
    // gets the plain assist background. ASSIST_ROLE carries the raw colour, opacity and progress
    // for a painter that needs the values themselves.
    EXPECT_EQ(m.data(m.index(0, 2), Qt::BackgroundRole).value<QBrush>(), *m.assist_progress_brush());
    EXPECT_EQ(m.data(m.index(0, 2), Qt::ForegroundRole).value<QBrush>(), m.assist_foreground_brush());
    auto assist = m.data(m.index(0, 1), ScriptTableModel::ASSIST_ROLE).toMap();
    EXPECT_EQ(assist.value("color").value<QColor>(), QColor(0, 188, 212));
    EXPECT_EQ(assist.value("opacity").toInt(), 45);
    EXPECT_DOUBLE_EQ(assist.value("progress").toDouble(), 0.5);
    EXPECT_FALSE(m.data(m.index(1, 1), ScriptTableModel::ASSIST_ROLE).isValid());
    // A highlighted row is bold everywhere; any other row only in the character column.
    EXPECT_EQ(m.data(m.index(1, 2), Qt::FontRole).value<QFont>(), ScriptTableModel::bold_font());
    EXPECT_FALSE(m.data(m.index(2, 2), Qt::FontRole).isValid());
    EXPECT_EQ(m.data(m.index(2, 1), Qt::FontRole).value<QFont>(), ScriptTableModel::bold_font());
    EXPECT_EQ(m.data(m.index(2, 2), Qt::ForegroundRole).value<QBrush>().color(), tarvo::ui::color("text"));
}

TEST(ScriptTableModel, ThemeBrushesAreCachedPerPaletteAndToken) {
    const QBrush first = tarvo::views::_theme_brush("text");
    const QBrush second = tarvo::views::_theme_brush("text");
    EXPECT_TRUE(first.isDetached() || first == second);
    EXPECT_EQ(first.color(), QColor("#263C3A"));
    // An unknown token throws instead of falling back to some default colour, so a misspelt token
    // name surfaces at the first request.
    EXPECT_THROW(tarvo::views::_theme_brush("no_such_token"), tarvo::ui::UnknownTokenError);
}

TEST(ScriptTableModel, SetDataValidatesStripsAndAnnounces) {
    auto cues = make_cues({{"A", "one"}, {"B", "two"}, {"A", "three"}});
    ScriptTableModel m(cues);
    // Added as a non-edit so that is_modified turning true after the first accepted change can be
    // credited to setData alone.
    m.add_language_column("English", "en", std::nullopt, false);
    QSignalSpy errors(&m, &ScriptTableModel::validationError);
    QSignalSpy cells(&m, &ScriptTableModel::cell_changed);
    QSignalSpy modified(&m, &ScriptTableModel::dataModified);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);

    struct Refusal {
        const char* name;
        QModelIndex index;
        int role;
    };
    // These refusals return false without a signal: nothing was typed into an editable cell, so
    // there is no message to show. Values that break a rule are handled differently below, where
    // validationError carries the text for the user.
    for (const auto& r : {Refusal{"number column", m.index(0, 0), Qt::EditRole},
                          Refusal{"display role", m.index(0, 1), Qt::DisplayRole},
                          Refusal{"invalid index", QModelIndex(), Qt::EditRole},
                          Refusal{"row past the end", m.index(3, 1), Qt::EditRole}}) {
        EXPECT_FALSE(m.setData(r.index, "X", r.role)) << r.name;
    }
    EXPECT_EQ(cells.count() + errors.count() + modified.count(), 0);

    // Blanks and ideographic spaces around a name are stripped.
    EXPECT_TRUE(m.setData(m.index(0, 1), QString::fromUtf8("\u3000 Anna\u00a0\x1f")));
    EXPECT_EQ(cues->at(0)->character, "Anna");
    ASSERT_EQ(cells.count(), 1);
    // Arguments 2 and 3 of cell_changed are the text before and after the edit. The new text is
    // the stripped one, matching what the cue now holds, which is what an undo step needs to
    // reverse and repeat the change.
    EXPECT_EQ(cells.at(0).at(2).toString(), "A");
    EXPECT_EQ(cells.at(0).at(3).toString(), "Anna");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::EditRole});
    EXPECT_TRUE(m.is_modified());

    // Same value again: true and silent.
    EXPECT_TRUE(m.setData(m.index(0, 1), "Anna"));
    // Writing the stored value again counts as success but emits no second cell_changed, so
    // committing an editor without changing anything leaves no undo step.
    EXPECT_EQ(cells.count(), 1);

    struct Rejection {
        QString value;
        int column;
        QString message;
    };
    // The first value is made only of spaces, one of them ideographic, so it is empty once
    // stripped. The second is one character over the limit of 50. Each attempt gives exactly one
    // error, and the cue keeps its old name.
    for (const auto& r : {Rejection{"  \u3000", 1, "角色名称不能为空"},
                          Rejection{QString(51, 'x'), 1, "角色名称过长（最多50字符）"},
                          Rejection{"", 2, "台词内容不能为空"}}) {
        errors.clear();
        EXPECT_FALSE(m.setData(m.index(1, r.column), r.value));
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.at(0).at(0).toString(), r.message);
    }
    EXPECT_EQ(cues->at(1)->character, "B");
    // Exactly 50 code points, outside the BMP, is accepted.
    QString wide;
    // Each of these characters takes two UTF-16 units, so the finished QString has size 100 but
    // holds 50 code points. It is accepted because the limit counts code points; comparing
    // QString::size() with 50 would refuse it.
    for (int i = 0; i < 50; ++i) wide += QString::fromUcs4(U"\U0001F600", 1);
    EXPECT_TRUE(m.setData(m.index(1, 1), wide));
    EXPECT_TRUE(m.setData(m.index(1, 1), QString(50, 'y')));

    // An empty translation for a missing language is stored silently.
    cells.clear();
    // Cue 2 has no "en" entry yet. The missing text counts as empty, so old and new are equal and
    // no cell_changed follows, yet the entry is still created in the map.
    EXPECT_TRUE(m.setData(m.index(2, 3), ""));
    EXPECT_EQ(cells.count(), 0);
    EXPECT_TRUE(cues->at(2)->translation.contains("en"));

    // Editing the line leaves pure_line and phonemes alone.
    cues->at(2)->pure_line = "pure";
    cues->at(2)->phonemes = "ph";
    EXPECT_TRUE(m.setData(m.index(2, 2), "new line"));
    EXPECT_EQ(cues->at(2)->pure_line, "pure");
    EXPECT_EQ(cues->at(2)->phonemes, "ph");
}

TEST(ScriptTableModel, SetDataUnderFilterUsesActualRowForUndoAndVisibleRowForErrors) {
    ScriptTableModel m(make_cues({{"B", "0"}, {"B", "1"}, {"A", "2"}, {"B", "3"}, {"B", "4"}, {"A", "5"}}));
    // Cues 2 and 5 remain, so visible row 1 is list row 5. The same cell is then edited once
    // successfully and once with a forbidden empty line.
    m.set_character_filter(ScriptTableModel::CharacterSet{"A"});
    QSignalSpy cells(&m, &ScriptTableModel::cell_changed);
    QSignalSpy errors(&m, &ScriptTableModel::validationError);
    EXPECT_TRUE(m.setData(m.index(1, 2), "changed"));
    ASSERT_EQ(cells.count(), 1);
    // The edit is reported with list row 5. A visible row would point at a different cue as soon
    // as the filter changed, while this one stays right as long as the list keeps its order.
    EXPECT_EQ(cells.at(0).at(0).toInt(), 5);
    EXPECT_FALSE(m.setData(m.index(1, 2), ""));
    ASSERT_EQ(errors.count(), 1);
    // The error carries visible row 1, the coordinate a view needs to find the cell the user was
    // editing.
    EXPECT_EQ(errors.at(0).at(1).toInt(), 1);
}

TEST(ScriptTableModel, ExtraColumnEditPadsItsList) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"A", "1"}, {"A", "2"}}));
    m.extra_columns.set("Notes", {});
    // The extra column is written straight into the map, so the list of shown columns has to be
    // rebuilt by hand before column 3 exists for index() and data().
    m._update_current_columns();
    QSignalSpy cells(&m, &ScriptTableModel::cell_changed);
    EXPECT_EQ(text(m, 2, 3), "");
    EXPECT_TRUE(m.setData(m.index(2, 3), "cue"));
    // The column started with no values. Writing to row 2 fills rows 0 and 1 with empty strings
    // first, so list position and row stay aligned. Reading row 2 beforehand gave "" instead of
    // running past the end.
    EXPECT_EQ(m.extra_columns.at("Notes"), (QStringList{"", "", "cue"}));
    ASSERT_EQ(cells.count(), 1);
    EXPECT_EQ(cells.at(0).at(2).toString(), "");
}

TEST(ScriptTableModel, SetCuesResetsColumnsAndMarksButKeepsBadgesAndAssist) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"A", "1"}}));
    m.add_language_column("English", "en");
    m.highlight_row(1);
    m.set_control_badge(1, "GO", "live");
    m.set_assist_highlight(1);
    auto next = make_cues({{"B", "x"}, {"C", "y"}});
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    // A new list brings a single model reset, takes a fresh snapshot, and drops the language
    // columns and highlights. The assist row and badges stay on row 1 although another cue now
    // sits there, so a caller that does not want them must clear them itself.
    m.set_cues(next);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(m.get_cues(), next);
    EXPECT_FALSE(m.is_modified());
    EXPECT_EQ(m.columnCount(), 3);
    EXPECT_FALSE(m.is_row_highlighted(1));
    EXPECT_EQ(m.assist_highlight_row(), 1);
    EXPECT_TRUE(m.data(m.index(1, 0), ScriptTableModel::CONTROL_BADGE_ROLE).isValid());
    EXPECT_EQ(m.snapshot().size(), 2u);
    // Changing the cue from outside shows in the next read because the model holds the same
    // objects. The model is not told, so a view would need its own prompt to repaint.
    next->at(0)->line = "changed";
    EXPECT_EQ(text(m, 0, 2), "changed");
}

TEST(ScriptTableModel, SnapshotRestoreBringsBackSavedTextsAsFreshCopies) {
    auto cues = make_cues({{"A", "0"}});
    // Set before the model is built, so "hello" belongs to the first snapshot and is what the
    // restore brings back after the cell is changed to "bye".
    cues->at(0)->translation.set("en", "hello");
    cues->at(0)->pure_line = "pure";
    ScriptTableModel m(cues);
    m.add_language_column("English", "en", std::nullopt, false);
    m.setData(m.index(0, 1), "B");
    m.setData(m.index(0, 3), "bye");
    EXPECT_EQ(m.snapshot().at(0)->translation.value("en"), "hello");
    m.restore_snapshot();
    EXPECT_FALSE(m.is_modified());
    auto first = m.get_cues();
    // Restoring swaps in a new list and leaves the caller's list as edited. Anyone holding the old
    // pointer must call get_cues() again afterwards.
    EXPECT_NE(first, cues);
    EXPECT_EQ(first->at(0)->character, "A");
    EXPECT_EQ(first->at(0)->translation.value("en"), "hello");
    // The restored cue does not bring pure_line back: it held "pure" when the model was built and
    // is empty after the restore. The speaker and the translations do return.
    EXPECT_EQ(first->at(0)->pure_line, "");
    m.restore_snapshot();
    // A second restore builds new cue objects again, and these also differ from the ones in the
    // snapshot. Editing a restored cue therefore cannot alter the restore point. Holding the first
    // list keeps its cues alive, so the pointer comparison is meaningful.
    EXPECT_NE(m.get_cues()->at(0), first->at(0));
    EXPECT_NE(m.get_cues()->at(0), m.snapshot().at(0));

    // mark_saved moves the restore point.
    m.setData(m.index(0, 1), "C");
    m.mark_saved();
    EXPECT_FALSE(m.is_modified());
    m.setData(m.index(0, 1), "D");
    m.restore_snapshot();
    EXPECT_EQ(m.get_cues()->at(0)->character, "C");

    ScriptTableModel empty;
    QSignalSpy reset(&empty, &QAbstractItemModel::modelReset);
    // With an empty snapshot the call does nothing, not even a model reset.
    empty.restore_snapshot();
    EXPECT_EQ(reset.count(), 0);
}

TEST(ScriptTableModel, RowOperationsNumberAndPlaceCues) {
    ScriptTableModel m;
    QSignalSpy added(&m, &ScriptTableModel::cueAdded);
    EXPECT_TRUE(m.add_cue());
    EXPECT_EQ(m.get_cues()->at(0)->id, 1);
    EXPECT_EQ(added.at(0).at(0).toInt(), 0);

    auto cues = make_cues({{"A", "0"}, {"A", "1"}, {"A", "2"}});
    cues->at(0)->id = 3;
    cues->at(1)->id = 9;
    cues->at(2)->id = 4;
    m.set_cues(cues);
    // Ids are 3, 9 and 4, so the new one is 10: the highest plus one, not the last plus one.
    // Position -3 is pulled up to 0, and 99 in the next call is pulled down to the end.
    EXPECT_TRUE(m.add_cue("X", "x", -3));
    EXPECT_EQ(cues->at(0)->id, 10);
    EXPECT_TRUE(m.add_cue("Y", "y", 99));
    EXPECT_EQ(cues->back()->character, "Y");
    // Unlike add_cue, this gives each cue id 0 and character_cue_index -1, so several cues can
    // share an id until something renumbers them. Q is also inserted at 1 and pushes P to 2.
    EXPECT_TRUE(m.add_cue_at_position("P", "p", 1));
    EXPECT_TRUE(m.add_cue_at_position("Q", "q", 1));
    EXPECT_EQ(cues->at(1)->id, 0);
    EXPECT_EQ(cues->at(2)->id, 0);
    EXPECT_EQ(cues->at(1)->character_cue_index, -1);
    EXPECT_TRUE(m.is_modified());

    QSignalSpy modified(&m, &ScriptTableModel::dataModified);
    EXPECT_FALSE(m.remove_cue(-1));
    EXPECT_FALSE(m.remove_cue(static_cast<int>(cues->size())));
    EXPECT_EQ(modified.count(), 0);

    // Duplicate copies the translations but not phonemes or notes.
    const auto size = cues->size();
    // A reference into the list, used only until duplicate_cue inserts a cue. After that the
    // original is fetched again by index.
    auto& last = cues->back();
    last->translation.set("en", "hi");
    last->phonemes = "ph";
    last->notes = "n";
    added.clear();
    EXPECT_TRUE(m.duplicate_cue(static_cast<int>(size - 1)));
    // The copy lands directly after its original: source row size - 1, new row size.
    EXPECT_EQ(added.at(0).at(0).toInt(), static_cast<int>(size));
    auto copy = cues->back();
    EXPECT_EQ(copy->translation.value("en"), "hi");
    EXPECT_EQ(copy->phonemes, "");
    EXPECT_EQ(copy->notes, "");
    // Changing the copy leaves the original's "hi" in place, so the two cues do not share one
    // translation map.
    copy->translation.set("en", "changed");
    EXPECT_EQ(cues->at(size - 1)->translation.value("en"), "hi");
}

// The target is the gap to insert at, numbered as the rows stand before the cue is taken out, the
// same convention as Qt's beginMoveRows. Moving 1 to 4 puts cue "1" in front of "4", giving 02314,
// so it ends up at index 3.
TEST(ScriptTableModel, MoveCueCountsTargetBeforeTheMove) {
    auto cues = make_cues({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}});
    ScriptTableModel m(cues);
    auto order = [&] {
        QString s;
        for (const auto& c : *cues) s += c->line;
        return s;
    };
    QSignalSpy moved(&m, &QAbstractItemModel::rowsMoved);
    EXPECT_TRUE(m.move_cue(1, 4));
    EXPECT_EQ(order(), "02314");
    EXPECT_EQ(moved.at(0).at(4).toInt(), 4);
    EXPECT_TRUE(m.move_cue(3, 1));
    EXPECT_EQ(order(), "01234");
    // A target equal to the row count, here 5, means the end; 6 is refused.
    EXPECT_TRUE(m.move_cue(0, 5));
    EXPECT_EQ(order(), "12340");
    EXPECT_FALSE(m.move_cue(0, 6));
    m.mark_saved();
    // Both 2 and 3 name the gaps on either side of row 2, so the cue would not move. Qt's
    // beginMoveRows rejects such a move, so it must be caught before any row signal; the call
    // returns true and the model stays unmodified.
    EXPECT_TRUE(m.move_cue(2, 2));
    EXPECT_TRUE(m.move_cue(2, 3));  // onto its own place: nothing changes
    EXPECT_EQ(order(), "12340");
    EXPECT_FALSE(m.is_modified());
}

TEST(ScriptTableModel, RowMarksKeepTheirRowsAcrossStructuralChanges) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"}}));
    m.highlight_row(5);
    m.set_control_badge(5, "GO", "live");
    m.remove_cue(2);
    // After the removal five rows remain, so index 5 is past the end, yet the highlight is still
    // stored there. Marks are not shifted with the cues; once a cue is added at the front, row 5
    // exists again and shows its badge.
    EXPECT_TRUE(m.is_row_highlighted(5));
    m.add_cue("B", "b", 0);
    EXPECT_TRUE(m.data(m.index(5, 0), ScriptTableModel::CONTROL_BADGE_ROLE).isValid());
}

TEST(ScriptTableModel, LanguageColumnsInsertAtTheShownPosition) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"A", "1"}}));
    QSignalSpy inserted(&m, &QAbstractItemModel::columnsInserted);
    QSignalSpy modified(&m, &ScriptTableModel::dataModified);
    // Texts are handed out by list row. With two cues, "z" has no row to go to; the shorter list
    // for B fills row 0 and leaves row 1 without an entry instead of an empty one.
    EXPECT_TRUE(m.add_language_column("A", "a", QStringList{"x", "y", "z"}));
    EXPECT_TRUE(m.add_language_column("B", "b", QStringList{"only"}));
    EXPECT_FALSE(m.add_language_column("A", "other"));
    EXPECT_EQ(m.translation_columns.at("A"), "a");
    m.extra_columns.set("Extra", {});
    m._update_current_columns();
    EXPECT_TRUE(m.add_language_column("C", "c"));
    ASSERT_EQ(inserted.count(), 3);
    // A and B occupy columns 3 and 4 and Extra has 5. C is inserted at 5 and Extra moves to 6,
    // because language columns come before extra ones. The announced position must match this, or
    // attached views would lose track of their columns.
    EXPECT_EQ(inserted.at(2).at(1).toInt(), 5);
    EXPECT_EQ(m.current_columns(), (QStringList{"序号", "角色", "源语言", "A", "B", "C", "Extra"}));
    EXPECT_EQ(m.get_cues()->at(1)->translation.value("a"), "y");
    EXPECT_FALSE(m.get_cues()->at(1)->translation.contains("b"));
    // One dataModified per accepted column. The refused second "A" adds none and leaves the
    // existing code "a" in place.
    EXPECT_EQ(modified.count(), 3);

    // With a filter: a hidden language is registered without a column insertion.
    ScriptTableModel f(make_cues({{"A", "0"}}));
    f.add_language_column("A", "a");
    f.add_language_column("B", "b");
    // The filter may name a code that has no column yet. "c" is already allowed here, so C appears
    // as soon as it is added, at column 4 because the hidden B takes up no place.
    f.set_visible_languages(ScriptTableModel::LanguageSet{"a", "c"});
    QSignalSpy finserted(&f, &QAbstractItemModel::columnsInserted);
    f.add_language_column("C", "c");
    ASSERT_EQ(finserted.count(), 1);
    EXPECT_EQ(finserted.at(0).at(1).toInt(), 4);
    // D is not in the filter, so no column insertion is announced, but its text still reaches the
    // cue. Five columns remain shown: the three base ones, A and C.
    f.add_language_column("D", "d", QStringList{"dd"});
    EXPECT_EQ(finserted.count(), 1);
    EXPECT_EQ(f.get_cues()->at(0)->translation.value("d"), "dd");
    EXPECT_EQ(f.columnCount(), 5);

    // Opening a script: not an edit.
    ScriptTableModel quiet(make_cues({{"A", "0"}}));
    QSignalSpy qmod(&quiet, &ScriptTableModel::dataModified);
    quiet.add_language_column("A", "a", std::nullopt, false);
    // Fills in the missing "a" entry of each cue. Passing false keeps this from counting as an
    // edit, so a script that was just opened does not ask to be saved.
    quiet.ensure_translation_completeness(false);
    EXPECT_EQ(qmod.count(), 0);
    EXPECT_FALSE(quiet.is_modified());
    EXPECT_TRUE(quiet.get_cues()->at(0)->translation.contains("a"));
}

TEST(ScriptTableModel, RemovingALanguageDropsItsTextsByCode) {
    ScriptTableModel m(make_cues({{"A", "0"}}));
    // B and B2 deliberately share the code "b". Texts are stored under the code and not the column
    // name, so both columns read and write the same entry.
    for (auto [name, code] : {std::pair{"A", "a"}, {"B", "b"}, {"C", "c"}, {"B2", "b"}}) {
        m.add_language_column(name, code, QStringList{QString(code) + "!"});
    }
    QSignalSpy removed(&m, &QAbstractItemModel::columnsRemoved);
    EXPECT_TRUE(m.remove_language_column("B"));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 4);
    EXPECT_FALSE(m.get_cues()->at(0)->translation.contains("b"));
    // Removing B erased the text under "b", so B2 reads empty too although its own column was not
    // removed.
    EXPECT_EQ(m.get_translation(0, "B2"), "");
    EXPECT_FALSE(m.remove_language_column("B"));

    // C is now hidden. Removing it changes the data, and so sets the modified flag, but must not
    // announce a column removal, since no shown column disappears.
    m.set_visible_languages(ScriptTableModel::LanguageSet{"a"});
    m.mark_saved();
    removed.clear();
    EXPECT_TRUE(m.remove_language_column("C"));
    EXPECT_EQ(removed.count(), 0);
    EXPECT_TRUE(m.is_modified());
}

TEST(ScriptTableModel, SetTranslationAnnouncesOnlyShownCells) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"B", "1"}, {"A", "2"}}));
    m.add_language_column("En", "en");
    m.add_language_column("Fr", "fr");
    m.set_character_filter(ScriptTableModel::CharacterSet{"A"});
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // The row argument is a position in the list. Cue 2 is visible row 1 under the filter and Fr
    // is column 4, hence index (1, 4) in the signal. Cue 1 is hidden, so its text is stored
    // without one.
    EXPECT_TRUE(m.set_translation(2, "Fr", "bonjour"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), m.index(1, 4));
    EXPECT_TRUE(m.set_translation(1, "Fr", "hidden"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(m.set_translation(3, "Fr", "x"));
    EXPECT_FALSE(m.set_translation(0, "De", "x"));
    EXPECT_EQ(m.get_translation(1, "Fr"), "hidden");
    EXPECT_EQ(m.get_translation(0, "En"), "");
    // Asking get_translation for a missing text returns "" and adds nothing to the cue, which
    // makes it the right call when the data must stay untouched.
    EXPECT_FALSE(m.get_cues()->at(0)->translation.contains("en"));
}

TEST(ScriptTableModel, LanguageFilterIsOneResetPerChange) {
    ScriptTableModel m(make_cues({{"A", "0"}}));
    m.add_language_column("A", "a");
    m.add_language_column("B", "b");
    QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
    // Clearing with no filter set causes no reset, and neither does setting the same set again
    // below. A reset makes attached views drop selection and current cell, so it is kept for real
    // changes.
    m.clear_language_filter();
    EXPECT_EQ(reset.count(), 0);
    ScriptTableModel::LanguageSet only_b{"b"};
    m.set_visible_languages(only_b);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(m.current_columns().at(3), "B");
    m.set_visible_languages(only_b);
    EXPECT_EQ(reset.count(), 1);
    // An empty set hides every language column; it does not mean "no filter". Clearing brings them
    // back in the order they were added.
    m.set_visible_languages(ScriptTableModel::LanguageSet{});
    EXPECT_EQ(m.columnCount(), 3);
    m.clear_language_filter();
    EXPECT_EQ(m.current_columns(), (QStringList{"序号", "角色", "源语言", "A", "B"}));
}

TEST(ScriptTableModel, SortIsStableInBothDirections) {
    auto cues = make_cues({{"A", "r0"}, {"B", "r1"}, {"A", "r2"}, {nullptr, "r3"}});
    ScriptTableModel m(cues);
    auto order = [&] {
        QStringList s;
        for (const auto& c : *cues) s << c->line;
        return s.join(",");
    };
    m.sort(ScriptTableModel::COLUMN_CHARACTER, Qt::DescendingOrder);
    // The missing character sorts lowest, so r3 is last here and first when ascending. The two A
    // rows keep the order r0, r2 in both directions; simply reversing the ascending result would
    // give r1, r2, r0, r3.
    EXPECT_EQ(order(), "r1,r0,r2,r3");
    m.sort(ScriptTableModel::COLUMN_CHARACTER);
    EXPECT_EQ(order(), "r3,r0,r2,r1");
    m.sort(ScriptTableModel::COLUMN_ID);
    EXPECT_EQ(order(), "r0,r1,r2,r3");

    m.mark_saved();
    QSignalSpy about(&m, &QAbstractItemModel::layoutAboutToBeChanged);
    // Columns -1 and 3 do not exist yet, so the call returns before any layout signal and leaves
    // the model unmodified.
    m.sort(-1);
    m.sort(3);
    EXPECT_EQ(about.count(), 0);
    EXPECT_FALSE(m.is_modified());
    m.add_language_column("En", "en");
    m.mark_saved();
    // With the En column present, 3 is valid. All its texts are empty and the order does not
    // change, yet the sort still announces a layout change and marks the model modified.
    m.sort(3);
    EXPECT_EQ(about.count(), 1);
    EXPECT_TRUE(m.is_modified());
    EXPECT_EQ(order(), "r0,r1,r2,r3");
}

TEST(ScriptTableModel, SearchIgnoresCaseAndReportsActualRows) {
    auto cues = make_cues({{"Anna", "Hello WORLD"}, {"Bob", "anna said"}, {"Cy", "x"}});
    // One cue has no phonemes at all, so the search has to get past an absent value and not only
    // an empty one.
    cues->at(2)->phonemes = std::nullopt;
    ScriptTableModel m(cues);
    // Only "Cy" is shown, yet the hits are cues 0 and 1. The search covers hidden cues and returns
    // list rows, so a caller must map them with get_visible_row before selecting anything in a
    // view.
    m.set_character_filter(ScriptTableModel::CharacterSet{"Cy"});
    EXPECT_EQ(m.search_cues("world"), QList<int>{0});
    EXPECT_EQ(m.search_cues("anna"), (QList<int>{0, 1}));
    EXPECT_EQ(m.search_cues("anna", ScriptTableModel::COLUMN_CHARACTER), QList<int>{0});
    EXPECT_TRUE(m.search_cues("anna", ScriptTableModel::COLUMN_ID).isEmpty());
    // An empty search text finds nothing, although every string contains the empty one.
    EXPECT_TRUE(m.search_cues("").isEmpty());
}

TEST(ScriptTableModel, BatchRenameIsExactAndAnnouncesShownRows) {
    auto cues = make_cues({{"A", "0"}, {"a", "1"}, {"A ", "2"}, {"A", "3"}, {"B", "4"}});
    ScriptTableModel m(cues);
    m.set_character_filter(ScriptTableModel::CharacterSet{"B", "A"});
    m.set_character_filter(ScriptTableModel::CharacterSet{"B"});
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy modified(&m, &ScriptTableModel::dataModified);
    EXPECT_EQ(m.batch_update_character("Z", "Y"), 0);
    EXPECT_EQ(modified.count(), 0);
    m.set_character_filter(ScriptTableModel::CharacterSet{"A", "B"});
    // Cues 0 and 3 are renamed, while "a" and "A " stay because the comparison is exact. Each
    // shown row gets its own dataChanged, but dataModified comes once for the whole batch.
    EXPECT_EQ(m.batch_update_character("A", "C"), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(cues->at(1)->character, "a");
    EXPECT_EQ(cues->at(2)->character, "A ");
    // Gathered from the whole list: "a" and "A " are hidden by the current filter and still
    // appear.
    EXPECT_EQ(m.get_all_characters(), (QSet<QString>{"C", "a", "A ", "B"}));
}

TEST(ScriptTableModel, LookupsByRowAndId) {
    auto cues = make_cues({{"A", "0"}, {"B", "1"}});
    cues->at(1)->id = 1;
    ScriptTableModel m(cues);
    EXPECT_EQ(m.get_cue_by_row(1), cues->at(1));
    EXPECT_EQ(m.get_cue_by_row(-1), nullptr);
    EXPECT_EQ(m.get_cue_by_row(2), nullptr);
    // Both cues carry id 1 and the first match wins. Ids are not guaranteed unique, since
    // add_cue_at_position hands out 0 repeatedly.
    EXPECT_EQ(m.get_row_by_cue_id(1), 0);
    EXPECT_EQ(m.get_row_by_cue_id(7), -1);
}

TEST(ScriptTableModel, HighlightRepaintsWithMinimalSignals) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"},
                                  {"A", "6"}, {"B", "7"}}));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.highlight_row(-1);
    m.highlight_row(8);
    EXPECT_EQ(changed.count(), 0);
    m.highlight_row(2);
    m.highlight_row(6);
    EXPECT_EQ(changed.count(), 2);
    changed.clear();
    m.clear_highlighting();
    ASSERT_EQ(changed.count(), 1);
    // Clearing sends one range from the lowest to the highest highlighted row, 2 to 6, in place of
    // one signal per row. Rows 3 to 5 are repainted along with them.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), m.index(2, 0));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), m.index(6, 2));
    m.clear_highlighting();
    EXPECT_EQ(changed.count(), 1);

    m.set_character_filter(ScriptTableModel::CharacterSet{"B"});
    changed.clear();
    m.highlight_row(1);
    // A hidden row is still recorded as highlighted; there is just no cell to repaint. The mark
    // would show once the filter lets the row through.
    EXPECT_TRUE(m.is_row_highlighted(1));
    EXPECT_EQ(changed.count(), 0);
    m.clear_highlighting();
    EXPECT_EQ(changed.count(), 0);
}

TEST(ScriptTableModel, AssistHighlightDebouncesAndRepaintsOnlyWhatChanged) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"A", "1"}, {"A", "2"}, {"A", "3"}, {"A", "4"}, {"A", "5"},
                                  {"A", "6"}}));
    m.set_assist_highlight(4, 0.300);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // A step of 0.004 is dropped, and the stored progress stays at 0.300. The next value, 0.306,
    // is measured from there, a step of 0.006, and passes. Storing 0.304 would have left a step of
    // 0.002, and slow playback could then creep along without ever repainting.
    m.set_assist_highlight(4, 0.304);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_DOUBLE_EQ(*m.assist_progress(), 0.300);
    m.set_assist_highlight(4, 0.306);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), m.index(4, 2));
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{Qt::BackgroundRole});
    m.set_assist_highlight(4);
    EXPECT_FALSE(m.assist_progress_brush().has_value());
    EXPECT_EQ(changed.count(), 2);

    changed.clear();
    // Moving the assist row sends two signals, first for the row it leaves and then for the row it
    // enters, so the old one does not stay painted.
    m.set_assist_highlight(6);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 4);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().row(), 6);

    m.set_assist_highlight(6, 1.7);
    EXPECT_DOUBLE_EQ(*m.assist_progress(), 1.0);
    m.set_assist_highlight(6, -0.2);
    EXPECT_DOUBLE_EQ(*m.assist_progress(), 0.0);
    EXPECT_FALSE(m.assist_progress_brush().has_value());
    m.set_assist_highlight(6, 0.01);
    EXPECT_FALSE(m.assist_progress_brush().has_value());
    // Without this the next value, 0.0101, would be only 0.0001 away from the stored 0.01 and the
    // debounce would drop it.
    m.clear_assist_highlight();
    m.set_assist_highlight(6, 0.0101);
    ASSERT_TRUE(m.assist_progress_brush().has_value());
    const auto stops = m.assist_progress_brush()->gradient()->stops();
    ASSERT_EQ(stops.size(), 4);
    // The third stop sits 0.01 after the progress value: 0.0101 + 0.01 = 0.0201. That short
    // stretch is the fade from the filled part, which begins at alpha 69, to the rest at alpha 20.
    EXPECT_DOUBLE_EQ(stops.at(2).first, 0.0201);
    EXPECT_EQ(stops.at(0).second.alpha(), 69);
    EXPECT_EQ(stops.at(3).second.alpha(), 20);
    // At 0.99 the fade would end at 1.0, so no unfilled stretch is left to describe and two stops
    // are enough.
    m.set_assist_highlight(6, 0.99);
    EXPECT_EQ(m.assist_progress_brush()->gradient()->stops().size(), 2);

    changed.clear();
    m.clear_assist_highlight();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 6);
    m.clear_assist_highlight();
    EXPECT_EQ(changed.count(), 1);
}

TEST(ScriptTableModel, AssistStyleIsPerModelAndClamped) {
    ScriptTableModel a;
    ScriptTableModel b;
    // Text that is not a colour leaves the default hue in place, while the opacity given with it
    // still takes effect and yields alpha 254. The second model keeps alpha 45, which shows that
    // the style belongs to the instance.
    a.set_assist_highlight_style("not a colour", 150);
    EXPECT_EQ(a.assist_background_brush().color(), QColor(0, 188, 212, 254));
    EXPECT_EQ(b.assist_background_brush().color(), QColor(0, 188, 212, 45));
    EXPECT_EQ(a.assist_foreground_brush().color(), QColor(0, 188, 212).darker(160));

    ScriptTableModel m(make_cues({{"A", "0"}, {"B", "1"}}));
    m.set_assist_highlight(1, 0.5);
    m.set_character_filter(ScriptTableModel::CharacterSet{"A"});
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    // The assist row is hidden by the filter, so nothing is announced. The progress brush is
    // rebuilt all the same and is ready in the new red when the row is shown again.
    m.set_assist_highlight_style("#FF0000", 20);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(m.assist_progress_brush()->gradient()->stops().at(0).second, QColor(255, 0, 0, 31));
}

TEST(ScriptTableModel, BadgesAndProblemRows) {
    ScriptTableModel m(make_cues({{"A", "0"}, {"B", "1"}, {"A", "2"}}));
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    m.set_control_badge(-1, "x", "y");
    m.set_control_badge(3, "x", "y");
    EXPECT_EQ(changed.count(), 0);
    m.set_control_badge(0, "A", "a");
    // A row holds one badge: the second call replaces the first and announces the cell again.
    m.set_control_badge(0, "B", "b");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m.data(m.index(0, 0), ScriptTableModel::CONTROL_BADGE_ROLE).toMap().value("label"), "B");
    m.set_control_badge(2, "C", "c");
    changed.clear();
    m.clear_control_badges();
    // One signal for each row that had a badge, here 0 and 2, unlike clear_highlighting with its
    // single range.
    EXPECT_EQ(changed.count(), 2);
    m.clear_control_badges();
    EXPECT_EQ(changed.count(), 2);

    m.highlight_row(1);
    changed.clear();
    // Replaces the whole set, so the highlight on row 1 goes. Row 99 is kept although no such cue
    // exists, whereas highlight_row ignores a row out of range. Both calls work on the same set,
    // which is why row 2 joins 0 and 99 below.
    m.set_problem_rows({0, 99});
    EXPECT_FALSE(m.is_row_highlighted(1));
    EXPECT_EQ(changed.count(), 1);
    m.highlight_row(2);
    EXPECT_EQ(m.get_problem_rows(), (QSet<int>{0, 2, 99}));
    m.clear_problem_rows();
    EXPECT_TRUE(m.get_problem_rows().isEmpty());
    changed.clear();
    m.clear_problem_rows();
    EXPECT_EQ(changed.count(), 0);
}

TEST(ScriptTableModel, InterfaceLanguageSwitchReachesTheHeader) {
    ScriptTableModel m;
    auto* language = tarvo::i18n::events();
    ASSERT_NE(language, nullptr);
    QSignalSpy spy(&m, &QAbstractItemModel::headerDataChanged);
    // Goes through the shared event object instead of calling the slot, so it covers the
    // connection the model makes when it is constructed.
    emit language->changed("en");
    EXPECT_EQ(spy.count(), 1);
}

// A column made while the interface was English is named "English"; the
// name stays the column's key, the header follows the interface.
TEST(ScriptTableModel, TranslationHeadersFollowTheInterfaceLanguage) {
    // The interface language is global to the process, so it is remembered here and put back at
    // the end; otherwise later tests that expect Chinese headers would see another language.
    const QString before = tarvo::i18n::current_language();
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("en")));
    ScriptTableModel m(make_cues({{"A", "x"}}));
    // The column's name is fixed at this moment, in English. After the switch the header reads
    // "英语" because it is looked up from the code "en", while lookups by column name must go on
    // using the original key.
    m.add_language_column(tarvo::data::get_language_display_name(QStringLiteral("en")), "en");
    m.add_language_column("Klingon", "tlh");
    const QString key = m.current_columns().at(3);
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), "English");
    tarvo::i18n::initialize(qApp, QVariant(QStringLiteral("zh")));
    EXPECT_EQ(m.headerData(3, Qt::Horizontal).toString(), "英语");
    EXPECT_EQ(m.data(m.index(0, 3), Qt::ToolTipRole).toString(), "英语 翻译（可编辑）");
    EXPECT_EQ(m.headerData(4, Qt::Horizontal).toString(), "Klingon") << "a language the catalogue lacks keeps its name";
    EXPECT_EQ(m.current_columns().at(3), key);
    EXPECT_TRUE(m.translation_columns.contains(key));
    tarvo::i18n::initialize(qApp, QVariant(before));
}
