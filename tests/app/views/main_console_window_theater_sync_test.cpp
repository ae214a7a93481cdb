// The performance table following the edit table over a loaded script.
#include <QHeaderView>
#include <gtest/gtest.h>

#include "app/utils/character_manager.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"

using namespace console_test;

class ConsoleTheaterSync : public ConsoleFixture {};

// The first case turns the code "fr" into the column name, drops the repeated "fr" and the unknown
// "xx", and keeps the chosen order in the stored list. The table still puts the source column
// first and hides it when it was not chosen. An empty choice falls back to the first translation,
// while a choice with only unknown names falls back to the source.
TEST_F(ConsoleTheaterSync, FollowsTheEditModelWithTheChosenDisplayLanguages) {
    struct Case {
        QStringList chosen;
        QStringList stored;
        QStringList headers;  // after number and character, in the interface's language
        bool source_hidden;
    } cases[] = {
        {{"fr", "源语言", "fr", "xx"}, {"Français", "源语言"}, {"源语言", "法语"}, false},
        {{"English"}, {"English"}, {"源语言", "英语"}, true},
        {{}, {"English"}, {"源语言", "英语"}, true},
        {{"xx"}, {"源语言"}, {"源语言"}, false},
    };
    for (const Case& c : cases) {
        Console console;
        open(console, numbered_document(3));
        console.script_model->add_language_column("English", "en", std::nullopt, false);
        console.script_model->add_language_column("Français", "fr", std::nullopt, false);
        console.theater_display_languages = c.chosen;
        console.sync_theater_model();
        EXPECT_EQ(console.theater_display_languages, c.stored) << c.chosen.join(",").toStdString();
        QStringList headers;
        // Starts at 2 to skip the number and character columns.
        for (int col = 2; col < console.theater_model->columnCount(); ++col)
            headers << console.theater_model->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
        EXPECT_EQ(headers, c.headers) << c.chosen.join(",").toStdString();
        EXPECT_EQ(console.theater_table->isColumnHidden(2), c.source_hidden);
        // Compares the pointers, not the contents: both models must work on the same list, so that
        // an edit to a cue shows in the performance table.
        EXPECT_EQ(console.theater_model->get_cues(), console.script_data->cues()) << "one list, not a copy";
        EXPECT_EQ(console.theater_table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    }
}

TEST_F(ConsoleTheaterSync, NewCharactersJoinTheRosterAndTheEditor) {
    Console console;
    // Capturing starts before the script is opened, so the count of one also shows that loading
    // did not announce its own characters this way.
    tarvo::testing::LogCapture log;
    open(console, numbered_document(2));
    (*console.script_data->cues())[1]->character = "Newcomer";
    console.sync_theater_model();
    EXPECT_TRUE(console.character_manager()->get_all_characters().contains("Newcomer"));
    EXPECT_EQ(log.count_containing("个新角色，已分配颜色"), 1);
    console.sync_theater_model();
    EXPECT_EQ(log.count_containing("个新角色，已分配颜色"), 1) << "known characters are not announced again";
}

TEST_F(ConsoleTheaterSync, AnEmptyScriptEmptiesThePerformanceTable) {
    Console console;
    open(console, numbered_document(2));
    console.sync_theater_model();
    ASSERT_EQ(console.theater_model->rowCount(), 2);
    // Empties the list in place, so the script keeps the same list object that the performance
    // model was using.
    console.script_data->cues()->clear();
    console.sync_theater_model();
    EXPECT_EQ(console.theater_model->rowCount(), 0);
    // For an empty script the performance model receives a list of its own, so cues added to the
    // script later appear only after another sync.
    EXPECT_NE(console.theater_model->get_cues(), console.script_data->cues());
}

TEST_F(ConsoleTheaterSync, RefreshResetsBothTablesAndSaysSo) {
    Console console;
    wire(console);
    // With no script open, a refresh does nothing and must not report success.
    console.refresh_display();
    EXPECT_EQ(status(console), "");
    open(console, numbered_document(2));
    // Added straight to the list, so the models send no notice of a new row. Only a full reset
    // makes both tables count 2 + 1 = 3 rows.
    console.script_data->cues()->push_back(std::make_shared<tarvo::models::Cue>(3, "A", "added behind the model"));
    console.refresh_display();
    EXPECT_EQ(console.script_model->rowCount(), 3);
    EXPECT_EQ(console.theater_model->rowCount(), 3);
    EXPECT_EQ(status(console), "显示已刷新");
}

// Three columns are fixed: number, character and source, the last counted even when hidden. Two
// codes give 5 columns and one gives 4. An empty selection gives 3, with no fallback to the first
// translation, unlike a sync with an empty choice.
TEST_F(ConsoleTheaterSync, ALanguageComboChoosesThePerformanceColumnsByCode) {
    Console console;
    open(console, numbered_document(2));
    console.script_model->add_language_column("English", "en", std::nullopt, false);
    console.script_model->add_language_column("Français", "fr", std::nullopt, false);
    console.sync_theater_model();
    struct Case {
        QStringList codes;
        int columns;
    } cases[] = {{{"fr", "en"}, 5}, {{"fr"}, 4}, {{}, 3}};
    for (const Case& c : cases) {
        console.on_language_selection_changed(c.codes);
        EXPECT_EQ(console.theater_model->columnCount(), c.columns) << c.codes.join(",").toStdString();
    }
}
