// The console's character roster dialog entry and the performance table's
// character filter.
#include <QCheckBox>
#include <QListWidget>
#include <gtest/gtest.h>

#include "app/utils/character_manager.h"
#include "app/views/character_color_dialog.h"
#include "app/views/character_filter_dialog.h"
#include "support/log_capture.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::views::CharacterColorDialog;
using tarvo::views::CharacterFilterDialog;

namespace {

// Makes one cue per name, with ids from 1 but texts from l0: {"A", "B"} gives cue 1 with l0 and
// cue 2 with l1. Names are stored as given, so blanks, spaces and repeats reach the code under
// test.
tarvo::models::SubtitleDocument document_with(const QStringList& characters) {
    tarvo::models::SubtitleDocument doc = numbered_document(0);
    for (int i = 0; i < characters.size(); ++i) {
        doc.cues->push_back(std::make_shared<tarvo::models::Cue>(i + 1, characters[i], QStringLiteral("l%1").arg(i)));
    }
    return doc;
}

// Answers the filter dialog: records what it lists and ticks, lets `act`
// change the ticks, then accepts or rejects.
struct FilterAnswerer {
    QTimer timer;
    int opened = 0;
    QStringList listed;
    QSet<QString> ticked;
    std::function<void(CharacterFilterDialog*)> act;
    bool accept = true;
    FilterAnswerer() {
        // The dialog blocks its caller in a modal loop, so the answer has to come from a timer
        // that fires inside that loop. It polls every 5 ms and stops when the answerer is
        // destroyed.
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Ticks without a modal dialog, or with one of another kind such as a message box, are
            // ignored, so the answerer can run beside one that handles boxes.
            auto* dialog = qobject_cast<CharacterFilterDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ++opened;
            listed.clear();
            ticked.clear();
            // Read before the callback runs, so the recorded ticks are those the dialog opened
            // with and not the ones the test sets.
            for (int i = 0; i < dialog->character_list_widget->count(); ++i) {
                QListWidgetItem* item = dialog->character_list_widget->item(i);
                listed << item->text();
                if (item->checkState() == Qt::Checked) ticked.insert(item->text());
            }
            if (act) act(dialog);
            // Either call ends the modal loop and lets the console go on. The lists are cleared on
            // each opening, while the counter runs on over the life of the answerer.
            accept ? dialog->accept() : dialog->reject();
        });
        timer.start();
    }
};

// Sets every item, so ticks from an earlier choice are removed too. Names the dialog doesn't list
// are passed over without an error.
void tick_only(CharacterFilterDialog* dialog, const QSet<QString>& names) {
    for (int i = 0; i < dialog->character_list_widget->count(); ++i) {
        QListWidgetItem* item = dialog->character_list_widget->item(i);
        item->setCheckState(names.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
}

}  // namespace

class ConsoleCharacterFilter : public ConsoleFixture {};

TEST_F(ConsoleCharacterFilter, NothingToFilterShowsABoxAndNoDialog) {
    struct Case {
        QStringList cues;
        QStringList roster;
        QString text;
    };
    // The two texts tell apart a table without rows and a table whose rows all have blank names.
    // Two cues with empty names pass the first check and fail only when the names are gathered.
    const std::vector<Case> cases = {
        {{}, {}, QStringLiteral("没有数据可筛选")},
        {{QString(), QString()}, {}, QStringLiteral("没有找到任何角色")},
    };
    for (const Case& c : cases) {
        Console console;
        wire(console);
        open(console, document_with(c.cues));
        console.sync_theater_model();
        // The roster always holds its system characters; only no roster
        // at all leaves the blank names alone.
        if (c.roster.isEmpty()) {
            console._character_manager.reset();
        } else {
            for (const QString& name : c.roster) console._character_manager->add_character(name);
        }
        // A marker text: if it is still there afterwards, the early return left the status alone.
        console.update_status(QStringLiteral("before"));
        // Both answerers must exist before the call, which blocks while a box is open. The box is
        // recorded as title and text joined by a bar.
        ModalAnswerer boxes;
        FilterAnswerer filter;
        console.filter_by_character();
        EXPECT_EQ(boxes.seen, QStringList{QStringLiteral("提示|") + c.text});
        EXPECT_EQ(filter.opened, 0);
        EXPECT_EQ(status(console), QStringLiteral("before"));
    }
}

TEST_F(ConsoleCharacterFilter, TickingChoosesTheRowsAndReopeningShowsTheChoice) {
    Console console;
    wire(console);
    open(console, document_with({"A", "B", "C", "D", "E", "A"}));
    console.sync_theater_model();
    // Six rows for five names, because A speaks twice. This lets the later checks tell a count of
    // rows from a count of characters.
    ASSERT_EQ(console.theater_model->rowCount(), 6);

    FilterAnswerer filter;
    // No filter yet: every candidate ticked; OK at once clears.
    console.filter_by_character();
    EXPECT_EQ(filter.opened, 1);
    // The dialog offers the names in the cues together with the roster, so the expected set takes
    // both. Roster names are trimmed here just as the dialog shows them.
    QSet<QString> all{"A", "B", "C", "D", "E"};
    for (const QString& name : console._character_manager->get_all_characters()) all.insert(name.trimmed());
    EXPECT_EQ(filter.ticked, all);
    // Accepting with everything ticked stores no filter at all, rather than a set that holds every
    // name.
    EXPECT_FALSE(console.theater_model->filtered_characters().has_value());
    EXPECT_EQ(status(console), QStringLiteral("已清除角色筛选"));

    filter.act = [](CharacterFilterDialog* d) { tick_only(d, {"A", "C"}); };
    console.filter_by_character();
    ASSERT_TRUE(console.theater_model->filtered_characters().has_value());
    EXPECT_EQ(*console.theater_model->filtered_characters(), (QSet<QString>{"A", "C"}));
    // A has two cues and C has one, so three rows remain, while the status checked next reports
    // two characters.
    EXPECT_EQ(console.theater_model->rowCount(), 3);
    EXPECT_EQ(status(console), tarvo::i18n::tr("已筛选显示 {v0} 个角色的台词", {{QStringLiteral("v0"), 2}}));

    // Reopening ticks exactly the filter; cancelling keeps it and the status.
    filter.act = [](CharacterFilterDialog* d) { d->select_none(); };
    // The callback clears the ticks, but the dialog is then rejected, so none of those changes may
    // reach the model.
    filter.accept = false;
    console.update_status(QStringLiteral("kept"));
    console.filter_by_character();
    EXPECT_EQ(filter.ticked, (QSet<QString>{"A", "C"}));
    EXPECT_EQ(*console.theater_model->filtered_characters(), (QSet<QString>{"A", "C"}));
    EXPECT_EQ(status(console), QStringLiteral("kept"));

    // None ticked: an empty filter shows no row.
    filter.accept = true;
    console.filter_by_character();
    // A filter that is present but empty differs from no filter: the first hides all six rows, the
    // second shows them all. The optional must therefore hold a value here.
    ASSERT_TRUE(console.theater_model->filtered_characters().has_value());
    EXPECT_TRUE(console.theater_model->filtered_characters()->isEmpty());
    EXPECT_EQ(console.theater_model->rowCount(), 0);
    EXPECT_EQ(status(console), tarvo::i18n::tr("已筛选显示 {v0} 个角色的台词", {{QStringLiteral("v0"), 0}}));
    // An empty filter opens with nothing ticked.
    filter.act = nullptr;
    filter.accept = false;
    console.filter_by_character();
    EXPECT_TRUE(filter.ticked.isEmpty());
}

TEST_F(ConsoleCharacterFilter, RosterNamesAreTrimmedCueNamesAreNot) {
    Console console;
    wire(console);
    open(console, document_with({" Ann ", "Bob"}));
    console.sync_theater_model();
    // Added after the script was opened and used by no cue, so this name can reach the list only
    // through the roster.
    console._character_manager->add_character(QStringLiteral("  Cy  "));
    FilterAnswerer filter;
    // Only the listed names matter here, so the dialog is cancelled and the filter stays as it
    // was.
    filter.accept = false;
    console.filter_by_character();
    ASSERT_EQ(filter.opened, 1);
    // The cue name keeps its surrounding spaces in the list, whereas the roster entry with two
    // spaces on each side appears as plain Cy.
    EXPECT_TRUE(filter.listed.contains(QStringLiteral(" Ann "))) << filter.listed.join("|").toStdString();
    EXPECT_TRUE(filter.listed.contains(QStringLiteral("Cy")));
    EXPECT_FALSE(filter.listed.contains(QStringLiteral("  Cy  ")));
    EXPECT_TRUE(filter.listed.contains(QStringLiteral("Bob")));
}

TEST_F(ConsoleCharacterFilter, ReducedEntryTicksNothingAndChangesNoFilter) {
    Console console;
    wire(console);
    open(console, document_with({"A", "", "B"}));
    console.sync_theater_model();
    tarvo::testing::LogCapture log;
    FilterAnswerer filter;
    // Ticks everything and accepts, which gives this entry every chance to set a filter. The model
    // must still have none, and only the log line shows that the dialog was completed.
    filter.act = [](CharacterFilterDialog* d) { d->select_all(); };
    console.show_character_filter_dialog();
    ASSERT_EQ(filter.opened, 1);
    EXPECT_TRUE(filter.ticked.isEmpty());
    // The blank cue name is dropped and no roster name is added, unlike in the full filter.
    // Comparing as sets leaves the order of the list open.
    EXPECT_EQ(QSet<QString>(filter.listed.begin(), filter.listed.end()), (QSet<QString>{"A", "B"}));
    EXPECT_FALSE(console.theater_model->filtered_characters().has_value());
    EXPECT_EQ(log.count_containing("角色过滤设置完成"), 1);
}

class ConsoleCharacterColors : public ConsoleFixture {};

TEST_F(ConsoleCharacterColors, ChangeReplacesRuntimeColoursAndRefreshesTheLists) {
    Console console;
    wire(console);
    open(console, document_with({"A", "B"}));
    console._character_manager->load_config();
    console.sync_theater_model();
    // This key exists only in the runtime map. If the update merged colours instead of replacing
    // the map, it would still be there afterwards.
    console.style_data["color"] = {{"stale", "#123456"}};
    console._refresh_character_list();
    ASSERT_TRUE(console.character_list.contains("A"));
    // Screen 2 starts with B alone, so the check below can tell adding the new name from refilling
    // the screen with everyone: A must not appear.
    console.screen_character_assignments[2] = {"B"};

    console._character_manager->add_character(QStringLiteral("Zed"), QStringLiteral("#00FF00"));
    // Calls the handler directly, without the dialog. The manager has to be changed first, because
    // the handler passes on the state it finds.
    console._on_character_colors_updated();

    const tarvo::utils::Json& colors = console.style_data["color"];
    EXPECT_FALSE(colors.contains("stale")) << "replaced whole";
    ASSERT_TRUE(colors.contains("Zed"));
    EXPECT_EQ(colors["Zed"].get<std::string>(), "#00FF00");
    EXPECT_TRUE(colors.contains("default"));
    EXPECT_EQ(status(console), QStringLiteral("角色颜色配置已更新"));
    EXPECT_TRUE(console.character_list.contains("Zed"));
    EXPECT_EQ(console.screen_character_assignments[2], (QStringList{"B", "Zed"})) << "new names join every screen";
    EXPECT_TRUE(console.screen_character_assignments[1].contains("Zed"));

    // A removed character leaves every screen; an empty document map keeps
    // the runtime map.
    console._character_manager->remove_character(QStringLiteral("Zed"));
    // Cleared after the removal and before the handler runs, so the handler meets an empty
    // document map. Copying that over the runtime map would lose the entry set on the next line.
    console.script_data->document()->style.color.clear();
    console.style_data["color"] = {{"kept", "#ABCDEF"}};
    console.update_status(QStringLiteral("x"));
    console._on_character_colors_updated();
    EXPECT_TRUE(console.style_data["color"].contains("kept"));
    // The roster is still refreshed when the colours are kept: Zed leaves the list and screen 2
    // goes from B, Zed back to B.
    EXPECT_FALSE(console.character_list.contains("Zed"));
    EXPECT_EQ(console.screen_character_assignments[2], QStringList{"B"});
    EXPECT_EQ(status(console), QStringLiteral("角色颜色配置已更新"));
}

TEST_F(ConsoleCharacterColors, DialogChangesReachTheConsoleWhileItIsOpen) {
    Console console;
    wire(console);
    open(console, document_with({"A", "B"}));
    console._character_manager->load_config();
    console.sync_theater_model();
    QTimer timer;
    int seen = 0;
    QString status_inside;
    timer.setInterval(5);
    // Runs inside the dialog's modal loop. The colour is set on the dialog's own manager and
    // announced by its signal, and the status is read before the dialog closes, so an update made
    // only after closing would not be seen.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CharacterColorDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        ++seen;
        // Overwrites the status first, so the text read below can only come from the signal
        // emitted here.
        console.update_status(QStringLiteral("x"));
        dialog->color_manager->set_character_color(QStringLiteral("A"), QStringLiteral("#FF0000"));
        emit dialog->colors_updated();
        status_inside = status(console);
        dialog->reject();
    });
    timer.start();
    // Blocks until the timer rejects the dialog. Without a running timer the test would hang here.
    console.manage_character_colors();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(status_inside, QStringLiteral("角色颜色配置已更新"));
    // The dialog was rejected, yet the colour stays: a change already announced is not taken back
    // by closing.
    EXPECT_EQ(console.style_data["color"]["A"].get<std::string>(), "#FF0000");
}

class ConsoleCharacterColumn : public ConsoleFixture {};

TEST_F(ConsoleCharacterColumn, OnlyARealCharacterChangeRenumbersTheScript) {
    Console console;
    open(console, document_with({"A", "B"}));
    int reindexed = 0;
    // Counts the editor's renumbering signal, which stands for the work that a change of character
    // is expected to set off.
    QObject::connect(console.cue_editor, &tarvo::core::CueEditor::reindexed, [&] { ++reindexed; });
    struct Case {
        int column;
        QString old_value, new_value;
        int expected;
    };
    const int character = tarvo::views::ScriptTableModel::COLUMN_CHARACTER;
    // Both conditions are needed: the character column and two different values. A to B renumbers
    // once, A to A does nothing, and x to y in the line column does nothing either.
    const std::vector<Case> cases = {
        {character, "A", "B", 1},
        {character, "A", "A", 0},
        {tarvo::views::ScriptTableModel::COLUMN_LINE, "x", "y", 0},
    };
    for (const Case& c : cases) {
        // Each case starts from zero, so the expected number is for that one notification.
        reindexed = 0;
        // Through the edit model's notification, as the wiring connects it.
        emit console.script_model->cell_changed(0, c.column, c.old_value, c.new_value);
        EXPECT_EQ(reindexed, c.expected) << c.column << c.old_value.toStdString() << c.new_value.toStdString();
    }
}

TEST_F(ConsoleCharacterColumn, DelegateListIsLoggedAndEmptyWithoutNames) {
    Console console;
    open(console, document_with({" A ", "A", " ", "B"}));
    // Without a roster the names come from the cues alone. Otherwise its system characters would
    // be counted as well.
    console._character_manager.reset();
    tarvo::testing::LogCapture log;
    console._update_character_delegate();
    // Names are trimmed, blanks are dropped and repeats are merged: the four cues " A ", "A", " "
    // and "B" leave two names.
    EXPECT_EQ(log.count_containing("角色委托已更新，包含 2 个角色: ['A', 'B']"), 1);
    // Swaps in an empty cue list. The delegate must then be emptied as well, rather than keep
    // offering the names of the earlier cues.
    console.script_data->set_cues(std::make_shared<std::vector<tarvo::models::CuePtr>>());
    console._update_character_delegate();
    EXPECT_EQ(log.count_containing("角色委托已更新，包含 0 个角色: []"), 1);
}
