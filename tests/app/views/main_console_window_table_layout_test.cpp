// Column layout of both cue tables, the wrapped row-height refresh and the
// edit table's inline editing, on a loaded script.
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <gtest/gtest.h>

#include "app/views/theater_table_delegate.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;

// Adds two helpers to the shared console fixture: one reads the edit table's widths in column
// order, the other appends translation columns behind number, character and source text.
class ConsoleTableLayout : public ConsoleFixture {
protected:
    // Reads widths by logical index, so entry 0 is the number column, 1 the character, 2 the
    // source text and 3 onwards the translations, even if the header sections were moved.
    static QList<int> edit_widths(Console& console) {
        QList<int> widths;
        QHeaderView* header = console.script_table->horizontalHeader();
        for (int c = 0; c < console.script_model->columnCount(); ++c) widths << header->sectionSize(c);
        return widths;
    }
    // The count may be at most 2, the number of rows in the name table; a third column needs
    // another entry there first.
    static void add_languages(Console& console, int count) {
        const char* names[][2] = {{"English", "en"}, {"Français", "fr"}};
        for (int i = 0; i < count; ++i) console.script_model->add_language_column(names[i][0], names[i][1], std::nullopt, false);
    }
};

// The number and character columns take 64 and 100, and the rest is split 1.6 to 1 between the
// source and each translation. At 1000 with two translations, 836 remains: 836 / 3.6 gives 232 and
// 1.6 times that share gives 371, both cut to whole pixels. At 400 only 236 remains, yet 184 and
// 115 match a split of 300, so the text columns keep a minimum and the table becomes wider than
// its viewport.
TEST_F(ConsoleTableLayout, EditColumnsShareTheWidthByWeight) {
    struct Case {
        int viewport;
        int translations;
        QList<int> widths;
    } cases[] = {
        {1000, 2, {64, 100, 371, 232, 232}},
        {400, 1, {64, 100, 184, 115}},
        {1000, 0, {64, 100, 836}},
    };
    for (const Case& c : cases) {
        Console console;
        open(console, numbered_document(2));
        add_languages(console, c.translations);
        // With stretching on, the header would widen the last column to fill the viewport and hide
        // the width that the layout computed for it.
        console.script_table->horizontalHeader()->setStretchLastSection(false);
        // The viewport is sized directly because the window is never shown here, and the layout
        // divides the viewport's width.
        console.script_table->viewport()->resize(c.viewport, 200);
        console.adjust_edit_column_widths();
        EXPECT_EQ(edit_widths(console), c.widths) << c.viewport << " " << c.translations;
    }
}

TEST_F(ConsoleTableLayout, WidthsSetByTheOperatorAreRememberedByHeaderText) {
    Console console;
    open(console, numbered_document(2));
    add_languages(console, 2);
    QHeaderView* header = console.script_table->horizontalHeader();
    header->setStretchLastSection(false);
    console.script_table->viewport()->resize(1000, 200);
    console.adjust_edit_column_widths();
    // The header reports a resize made by the layout in the same way as one made by hand, so the
    // layout's own changes have to be kept out of the remembered widths. Otherwise the first
    // layout would freeze every column.
    EXPECT_FALSE(console._edit_user_col_widths.has_value()) << "the first layout records nothing of its own";

    // Called outside the layout, resizeSection counts as the operator dragging a column edge.
    header->resizeSection(1, 150);  // the operator widens the character column
    header->resizeSection(3, 300);  // and the first translation column
    // The header of the "English" column reads in the interface's language.
    ASSERT_EQ(console.script_model->headerData(3, Qt::Horizontal).toString(), "英语");
    // The key is the displayed header text, not the language code or the column number, so the
    // lookup has to use the translated name.
    EXPECT_EQ(console._edit_user_col_widths->value("英语"), 300);

    // The next layout (another script with the same columns) uses both; the
    // source line shares what the wider character column left.
    console.adjust_edit_column_widths();
    // With the character column at 150, 1000 - 64 - 150 leaves 786. The split still counts both
    // translations: 786 / 3.6 gives 218, and 1.6 shares give 349. The remembered 300 then replaces
    // the first translation's 218 without shrinking the others, so the total of 1081 exceeds the
    // viewport.
    EXPECT_EQ(edit_widths(console), (QList<int>{64, 150, 349, 300, 218}));
}

TEST_F(ConsoleTableLayout, PerformanceRowsAreMeasuredOncePerBurstOfWidthChanges) {
    Console console;
    open(console, numbered_document(4));
    console.theater_model->set_cues(console.script_data->cues());
    console.adjust_theater_column_widths();
    QHeaderView* header = console.theater_table->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(header->sectionSize(1), 100);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Stretch);
    ASSERT_NE(console._theater_row_height_refresh_timer, nullptr);
    // Lets the refresh started by the layout run out before counting begins; otherwise it would be
    // counted as one caused by the calls below.
    QTest::qWait(80);  // the layout's own refresh

    int refreshes = 0;
    QObject::connect(console._theater_row_height_refresh_timer, &QTimer::timeout, [&] { ++refreshes; });
    console._on_theater_col_resized(0, 10, 20);
    console._on_theater_col_resized(1, 10, 20);
    QTest::qWait(80);
    EXPECT_EQ(refreshes, 0) << "number and character columns do not change wrapping";
    // On a loaded machine a gap may outlast the delay; only such a gap may
    // add a refresh.
    QElapsedTimer clock;
    clock.start();
    int long_gaps = 0;
    // Ten changes of the text column arrive about 20 ms apart. Each one restarts the delay, so the
    // burst should end in a single refresh after the last change.
    for (int i = 0; i < 10; ++i) {
        // restart() returns the time since the previous change and starts the next measurement.
        // The first pass has no previous change and is skipped. Two long gaps, for example, raise
        // the permitted number of refreshes from 1 to 3.
        if (i > 0 && clock.restart() >= 45) ++long_gaps;
        console._on_theater_col_resized(2, 100, 120);
        QTest::qWait(20);
    }
    QTest::qWait(80);
    EXPECT_GE(refreshes, 1);
    EXPECT_LE(refreshes, 1 + long_gaps);
}

TEST_F(ConsoleTableLayout, TheHighlightedPerformanceRowKeepsItsEmphasisedHeight) {
    Console console;
    open(console, numbered_document(3));
    console.theater_model->set_cues(console.script_data->cues());
    // Set by hand in place of a running performance; the refresh reads this row number to decide
    // which row gets the taller height.
    console._prev_theater_highlight_row = 1;
    console._refresh_theater_selected_row_layout();
    EXPECT_GE(console.theater_table->verticalHeader()->sectionSize(1),
              tarvo::views::TheaterTableDelegate::ROW_HEIGHT_SELECTED_MIN);
    EXPECT_LT(console.theater_table->verticalHeader()->sectionSize(0),
              tarvo::views::TheaterTableDelegate::ROW_HEIGHT_SELECTED_MIN);

    // A filter that hides the highlighted cue leaves it alone.
    console.theater_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{"A"});
    console._refresh_theater_selected_row_layout();
    // Goes through the remaining rows rather than just row 1, because filtering renumbers them and
    // a height applied by the old number would land on a different cue.
    for (int r = 0; r < console.theater_model->rowCount(); ++r) {
        EXPECT_LT(console.theater_table->verticalHeader()->sectionSize(r),
                  tarvo::views::TheaterTableDelegate::ROW_HEIGHT_SELECTED_MIN);
    }
}

TEST_F(ConsoleTableLayout, DoubleClickOpensTheMultiLineEditorOnTextColumnsOnly) {
    Console console;
    open(console, numbered_document(2));
    add_languages(console, 1);
    console.show();
    // Keyboard focus is only dependable in a window that is on screen, and the check for an open
    // editor relies on the focus widget.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    console._setup_multiline_text_delegates();
    EXPECT_EQ(console._get_text_column_indices(), (QList<int>{2, 3}));
    EXPECT_EQ(console.script_table->itemDelegateForColumn(3), console.multiline_text_delegate);
    EXPECT_NE(console.script_table->itemDelegateForColumn(1), console.multiline_text_delegate);
    // An inline editor is created as a descendant of the table's viewport and takes the focus, so
    // a focus widget inside the viewport means that a cell is being edited. Focus on the table
    // itself does not count.
    const auto editor_open = [&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus != console.script_table && console.script_table->viewport()->isAncestorOf(focus);
    };
    for (auto [column, edits] : {std::pair{0, false}, {1, false}, {2, true}, {3, true}}) {
        // Puts the focus back on the table, so that a widget focused in the previous pass cannot
        // be mistaken for a new editor.
        console.script_table->setFocus();
        console._on_script_item_double_clicked(console.script_model->index(0, column));
        QApplication::processEvents();
        EXPECT_EQ(editor_open(), edits) << column;
        // Escape closes the editor without committing, which leaves the next column to start with
        // no editor open.
        if (edits) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QApplication::processEvents();
    }
}

TEST_F(ConsoleTableLayout, ARefusedEditIsReportedAndItsCellMadeCurrent) {
    Console console;
    // Forty rows are meant to place row 35 below the visible part of the table, so the last check
    // depends on the console scrolling to it.
    open(console, numbered_document(40));
    console.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    // Construction wires the model's refusal to the console.
    ModalAnswerer answer;
    // An empty line is refused by the model.
    EXPECT_FALSE(console.script_model->setData(console.script_model->index(35, 2), "  ", Qt::EditRole));
    // Stops the test if no dialog or more than one appeared, since the next line reads the first
    // entry.
    ASSERT_EQ(answer.seen.size(), 1);
    // The message counts from one: model row 35 and column 2 are reported as row 36 and column 3.
    EXPECT_TRUE(answer.seen[0].startsWith("错误|数据验证错误 (行36, 列3): ")) << answer.seen[0].toStdString();
    EXPECT_EQ(console.script_table->currentIndex(), console.script_model->index(35, 2));
    // visualRect is given in viewport coordinates, so it can be compared with the viewport's own
    // rectangle. A partly visible cell is enough.
    const QRect cell = console.script_table->visualRect(console.script_model->index(35, 2));
    EXPECT_TRUE(console.script_table->viewport()->rect().intersects(cell)) << "scrolled into view";
}
