// The line style check opened from the console with the script's languages
// and the runtime style, and the two ways it points at edit-table rows.
#include <QItemSelectionModel>
#include <QScrollBar>
#include <gtest/gtest.h>

#include "app/data/script_data.h"
#include "app/data/language_catalogue.h"
#include "app/views/script_detector_dialog.h"
#include "tests/app/views/script_tools_test_support.h"

using namespace console_test;
using tarvo::views::ScriptDetectorDialog;

namespace {
// Keys are taken in the order the dialog stores them, so a comparison with an expected list checks
// the sorting as well as the content.
QStringList codes_of(const ScriptDetectorDialog* dialog) {
    QStringList codes;
    for (const auto& [code, label] : dialog->available_languages) codes << code;
    return codes;
}
// Labels are compared as rendered text, in the same order as codes_of gives the codes, so index i
// names the same language in both lists.
QStringList labels_of(const ScriptDetectorDialog* dialog) {
    QStringList labels;
    for (const auto& [code, label] : dialog->available_languages) labels << tarvo::i18n::rendered(label);
    return labels;
}
// selectedRows() reports a row when all its columns are selected, and promises no order. Sorting
// lets the tests compare with plain ascending lists. A partly selected row is missing from the
// result.
QList<int> selected_rows(const MainConsoleWindow& console) {
    QList<int> rows;
    for (const QModelIndex& index : console.script_table->selectionModel()->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}
// visualRect() is in viewport coordinates, so the two rectangles can be intersected directly. A
// row that is partly cut off still counts as in view; a row the model doesn't have gives an
// invalid rectangle and counts as out of view.
bool row_in_view(const MainConsoleWindow& console, int row) {
    const QRect rect = console.script_table->visualRect(console.script_model->index(row, 0));
    return rect.isValid() && console.script_table->viewport()->rect().intersects(rect);
}
}  // namespace

class ConsoleStyleCheck : public AdoptedConsoleFixture {
protected:
    // The console shown at a fixed size, so that scrolling can be seen.
    void show(MainConsoleWindow& console) {
        console.resize(1000, 700);
        console.show();
        // Scroll positions mean little until the window is laid out on screen, so the helper waits
        // for exposure. A failed assertion here leaves this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console));
    }
};

TEST_F(ConsoleStyleCheck, WithoutCuesNothingOpensAndAnEarlierCheckStaysOpen) {
    Console console;
    ModalAnswerer answer;
    // With no script loaded the call must end in the notice and leave the dialog pointer null. The
    // answerer is already in place, because the call itself brings up the message.
    console.detect_subtitle_style();
    EXPECT_EQ(answer.seen, QStringList{"提示|请先加载剧本文件"});
    EXPECT_TRUE(console._script_detector_dialog.isNull());

    adopt(console, translated_document(3));
    console.detect_subtitle_style();
    // A QPointer becomes null when its dialog is destroyed, so the later checks can tell a
    // surviving dialog from a deleted one without touching freed memory.
    QPointer<ScriptDetectorDialog> first = console._script_detector_dialog;
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    // The cues are emptied in place while the first dialog is open. The next call takes the path
    // without cues again and must stop before it closes the earlier dialog, so both the pointer
    // and the visibility are checked afterwards.
    console.script_data->cues()->clear();
    console.detect_subtitle_style();
    EXPECT_EQ(console._script_detector_dialog, first);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(ConsoleStyleCheck, ASecondCheckClosesTheFirstAndUsesANewDialog) {
    Console console;
    adopt(console, translated_document(3));
    console.detect_subtitle_style();
    QPointer<ScriptDetectorDialog> first = console._script_detector_dialog;
    ASSERT_TRUE(first && first->isVisible());
    EXPECT_EQ(first->cues.size(), 3u);
    console.detect_subtitle_style();
    ASSERT_FALSE(console._script_detector_dialog.isNull());
    EXPECT_NE(console._script_detector_dialog, first);
    EXPECT_TRUE(console._script_detector_dialog->isVisible());
    // The old dialog may be deleted at once or merely closed and deleted later; either passes, as
    // long as it is no longer visible.
    EXPECT_TRUE(first.isNull() || !first->isVisible());
}

// The offered languages are the union of the metadata list and the languages of the cue
// translations. In the first case "en" comes from the metadata and "fr" and "cmn-Hans" from the
// cues; sorted by code, "en" lands at index 1 and its label gets the suffix. With an empty
// metadata list there is no original language and no label is marked.
TEST_F(ConsoleStyleCheck, LanguagesComeSortedWithTheOriginalMarked) {
    struct Case {
        const char* name;
        QStringList meta;
        QStringList codes;
        std::optional<QString> original;
        int marked;  // index of the label marked original, -1 for none
    } cases[] = {
        {"metadata and cue languages", {"en"}, {"cmn-Hans", "en", "fr"}, QStringLiteral("en"), 1},
        {"empty metadata list", {}, {"cmn-Hans", "fr"}, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        tarvo::models::SubtitleDocument doc = numbered_document(2);
        doc.meta.language = c.meta;
        (*doc.cues)[0]->translation.set("fr", "bonjour");
        (*doc.cues)[1]->translation.set("cmn-Hans", "你好");
        adopt(console, std::move(doc));
        console.script_data->document()->meta.language = c.meta;  // as written, whatever the load added
        // The metadata was changed behind the document's back, so the cached language list has to
        // be dropped; otherwise the check could still see the languages from loading.
        console.script_data->document()->invalidate_language_cache();
        console.detect_subtitle_style();
        const ScriptDetectorDialog* dialog = console._script_detector_dialog;
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(codes_of(dialog), c.codes);
        EXPECT_EQ(dialog->original_language, c.original);
        const QStringList labels = labels_of(dialog);
        for (int i = 0; i < labels.size(); ++i) {
            const QString plain = tarvo::data::get_language_display_name(c.codes[i]);
            // The expected label is built from the catalogue's display name, with the suffix added
            // at the marked index. A marked index of -1 never equals i, so then all labels must be
            // plain.
            EXPECT_EQ(labels[i], i == c.marked ? plain + " (原始语言)" : plain) << i;
        }
    }
}

TEST_F(ConsoleStyleCheck, WithoutALanguageTheCheckGetsTheOriginalEntry) {
    Console console;
    adopt(console, translated_document(2, 0, 0, {}));
    // Neither the metadata nor the cues name a language now, so the list would be empty. The check
    // is given the single code "original" instead, and that code is also its original language.
    console.script_data->document()->meta.language.clear();
    console.script_data->document()->invalidate_language_cache();
    console.detect_subtitle_style();
    ASSERT_NE(console._script_detector_dialog, nullptr);
    EXPECT_EQ(codes_of(console._script_detector_dialog), QStringList{"original"});
    EXPECT_EQ(labels_of(console._script_detector_dialog), QStringList{"原始语言"});
    EXPECT_EQ(console._script_detector_dialog->original_language, QStringLiteral("original"));

    // A controller without a document: the same default.
    Console bare;
    bare.script_data->set_cues(numbered_document(2).cues);
    bare.detect_subtitle_style();
    ASSERT_NE(bare._script_detector_dialog, nullptr);
    EXPECT_EQ(codes_of(bare._script_detector_dialog), QStringList{"original"});
    EXPECT_EQ(bare._script_detector_dialog->original_language, QStringLiteral("original"));
}

TEST_F(ConsoleStyleCheck, RuntimeStyleReachesTheCheckWithItsDefaults) {
    using tarvo::utils::Json;
    struct Case {
        const char* name;
        Json style;
        int size;
        double line_height;
        int spacing;
        double scale_min, scale_max;
    } cases[] = {
        {"no size at all", Json{{"line_height", 0}}, 24, 1.2, 15, 0.5, 3.0},
        {"font_size stands in", Json{{"font_size", 30}}, 30, 1.2, 15, 0.5, 3.0},
        {"spacing zero", Json{{"size", 40}, {"language_spacing", 0}}, 40, 1.2, 15, 0.5, 3.0},
        {"given values", Json{{"size", 36}, {"line_height", 1.5}, {"language_spacing", 20}, {"scale_min", 0.8},
                              {"scale_max", 2.0}}, 36, 1.5, 20, 0.8, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Console console;
        adopt(console, translated_document(2));
        console.style_data = c.style;
        // A key the check has no default for must arrive untouched, which shows that the whole
        // runtime style is handed over and not a fixed set of keys.
        console.style_data["marker"] = "kept";
        console.selected_languages = QStringList{"original", "en"};
        console.detect_subtitle_style();
        const ScriptDetectorDialog* dialog = console._script_detector_dialog;
        ASSERT_NE(dialog, nullptr);
        // The fallback of -1 matches none of the expected values, so a key missing from the
        // dialog's settings fails here instead of passing by accident.
        EXPECT_EQ(dialog->style_settings.value("size", -1), c.size);
        EXPECT_DOUBLE_EQ(dialog->style_settings.value("line_height", -1.0), c.line_height);
        EXPECT_EQ(dialog->style_settings.value("language_spacing", -1), c.spacing);
        EXPECT_DOUBLE_EQ(dialog->style_settings.value("scale_min", -1.0), c.scale_min);
        EXPECT_DOUBLE_EQ(dialog->style_settings.value("scale_max", -1.0), c.scale_max);
        EXPECT_EQ(dialog->style_settings.value("marker", std::string()), "kept");
        EXPECT_EQ(dialog->selected_languages, (QStringList{"original", "en"}));
        // The cue lists hold shared pointers, so equality means the same cue objects and not
        // copies with equal text.
        EXPECT_EQ(dialog->cues, *console.script_data->cues()) << "the console's own cue records";
    }
}

TEST_F(ConsoleStyleCheck, TheCheckJumpsToTheRowItAsksFor) {
    Console console;
    adopt(console, translated_document(5));
    console.detect_subtitle_style();
    ASSERT_NE(console._script_detector_dialog, nullptr);
    // The signal is emitted by hand, so this tests the connection made when the dialog was opened.
    // Rows count from 0: 3 selects the fourth row.
    emit console._script_detector_dialog->jump_to_line(3);
    EXPECT_EQ(selected_rows(console), QList<int>{3});
}

TEST_F(ConsoleStyleCheck, JumpSelectsInRangeRowsOnlyAndCountsVisibleRows) {
    Console console;
    adopt(console, translated_document(6));
    struct Case {
        int row;
        // Rows 0 and 5 are the two ends of a table of six; 6 and -1 lie just outside. Starting
        // each case from row 1 makes an ignored jump visible, since row 1 then stays selected.
        QList<int> selected;  // after a first jump to row 1
    } cases[] = {{0, {0}}, {5, {5}}, {6, {1}}, {-1, {1}}};
    for (const Case& c : cases) {
        console.jump_to_line(1);
        console.jump_to_line(c.row);
        EXPECT_EQ(selected_rows(console), c.selected) << c.row;
    }
    // Under a character filter rows are rows of the filtered table: B's
    // lines are the cues 2, 4 and 6.
    console.script_model->set_character_filter(tarvo::views::ScriptTableModel::CharacterSet{"B"});
    ASSERT_EQ(console.script_model->rowCount(), 3);
    console.jump_to_line(2);
    EXPECT_EQ(selected_rows(console), QList<int>{2});
    // Visible row 2 is B's third line, cue 6, which is row 5 in the unfiltered script. The
    // selection speaks in visible rows, this helper in script rows.
    EXPECT_EQ(console._first_selected_script_actual_row(), 5);
    console.jump_to_line(3);
    EXPECT_EQ(selected_rows(console), QList<int>{2}) << "past the visible rows";
}

TEST_F(ConsoleStyleCheck, HighlightSelectsWholeRowsAndScrollsToTheSmallest) {
    Console console;
    adopt(console, translated_document(200));
    show(console);
    struct Case {
        const char* name;
        QList<int> rows;
        QList<int> selected;
        std::optional<int> in_view;  // a row scrolled into view
        bool scrolled;
    } cases[] = {
        {"two in range, one beyond", {150, 120, 999}, {120, 150}, 120, true},
        {"empty", {}, {}, std::nullopt, false},
        // Row 3 is in view already: the selection feedback has nothing to scroll.
        {"smallest out of range", {-1, 3}, {3}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.script_table->scrollToTop();
        console.jump_to_line(0);
        // Jumping to row 0 replaces the selection left by the previous case. Scrolling to the top
        // after it puts the bar at 0, so a value other than 0 further down must come from the
        // highlight call.
        console.script_table->scrollToTop();
        console.highlight_problem_lines(c.rows);
        // The highlight replaces the selection instead of adding to it: row 0 is gone afterwards,
        // even when the list of problem rows is empty. Rows outside the table, such as 999 and -1,
        // are dropped.
        EXPECT_EQ(selected_rows(console), c.selected);
        for (const int row : c.selected) {
            for (int column = 0; column < console.script_model->columnCount(); ++column)
                EXPECT_TRUE(console.script_table->selectionModel()->isSelected(console.script_model->index(row, column)));
        }
        EXPECT_EQ(console.script_table->verticalScrollBar()->value() != 0, c.scrolled);
        if (c.in_view) { EXPECT_TRUE(row_in_view(console, *c.in_view)); }
    }
}

// Any change of the edit table's selection brings its first selected row into
// view, however the selection was made.
TEST_F(ConsoleStyleCheck, SelectingARowOutOfViewScrollsItIntoView) {
    MainConsoleWindow console;
    adopt(console, translated_document(200));
    show(console);
    console.script_table->scrollToTop();
    // The test proves nothing unless row 170 starts out of view, so this has to hold before the
    // selection is made.
    ASSERT_FALSE(row_in_view(console, 170));
    // select() leaves the current index alone, so the view's own scrolling to the current item
    // plays no part. The scrolling has to come from the console's reaction to the selection
    // change.
    console.script_table->selectionModel()->select(
        console.script_model->index(170, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(row_in_view(console, 170));
}
