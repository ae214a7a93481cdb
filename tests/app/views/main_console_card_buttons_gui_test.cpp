// The screen cards' "选择角色" buttons: each opens the assignment dialog of
// its own card's screen, connected once however often the cards are set up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QTimer>

#include "app/i18n/i18n.h"
#include "app/ui/character_assignment_dialog.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_window.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/log_capture.h"

using tarvo::views::MainConsoleWindow;

namespace {

// Ticks only `name` in every assignment dialog that opens and accepts it.
struct AssignmentAnswerer {
    // Polling is needed because the click that opens the modal dialog does not come back until the
    // dialog is closed; the timer keeps firing in the dialog's own event loop.
    QTimer timer;
    int dialogs = 0;
    explicit AssignmentAnswerer(const QString& name) {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, name] {
            // The cast gives null both when no modal widget is open and when it is another kind of
            // dialog, so such ticks do nothing and are not counted.
            auto* dialog = qobject_cast<tarvo::ui::CharacterAssignmentDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ++dialogs;
            dialog->select_none();
            // The name must be among the dialog's checkboxes, since the looked-up pointer is used
            // without a check.
            dialog->checkboxes.value(name)->setChecked(true);
            dialog->accept();
        });
        timer.start();
    }
};

QAbstractButton* card_button(MainConsoleWindow& console, int id) {
    return console.ui->attribute_as<QAbstractButton>(QStringLiteral("character_assign_button_%1").arg(id));
}

}  // namespace

class ConsoleCardCharacterButtons : public console_test::ConsoleFixture {};

TEST_F(ConsoleCardCharacterButtons, EachOpensItsOwnScreensDialogOnce) {
    console_test::Console console;
    // Constructing the console already connects all three cards, so the set-up call further down
    // is a repeated one.
    EXPECT_EQ(console._character_assignment_button_connections, (QSet<int>{1, 2, 3}));
    open(console, console_test::numbered_document(2));
    console.load_character_list();
    // The cards' section is enabled once a script with cues is open.
    console.update_theater_button_states();
    const QStringList all = console.character_list;
    // With at least two characters, ticking only "B" gives a result that differs from the full
    // list the other screens keep.
    ASSERT_TRUE(all.contains(QStringLiteral("A")) && all.contains(QStringLiteral("B")));
    // A second set-up of the cards connects nothing twice.
    console.setup_screen_ui_states();

    AssignmentAnswerer answers(QStringLiteral("B"));
    ASSERT_NE(card_button(console, 2), nullptr);
    ASSERT_TRUE(card_button(console, 2)->isEnabled());
    card_button(console, 2)->click();
    // A doubled connection would open a second dialog after the first was accepted, and the count
    // would be 2.
    EXPECT_EQ(answers.dialogs, 1);
    EXPECT_EQ(console.screen_character_assignments[2], QStringList{QStringLiteral("B")});
    EXPECT_EQ(console.screen_character_assignments[1], all);
    EXPECT_EQ(console.screen_character_assignments[3], all);
    EXPECT_EQ(console.ui->attribute_as<QWidget>(QStringLiteral("character_assign_label_2"))->property("text").toString(),
              tarvo::i18n::tr("此屏幕分配给: {v0}", {{"v0", "B"}}).render());
}

TEST_F(ConsoleCardCharacterButtons, AMissingButtonIsReportedAndSkipped) {
    console_test::Console console;
    delete card_button(console, 3);
    // Card 3 is taken out of the record so that the set-up tries it again and meets the deleted
    // button, while 1 and 2 still count as connected.
    console._character_assignment_button_connections = {1, 2};
    tarvo::testing::LogCapture log;
    console.setup_character_assignment_buttons();
    EXPECT_EQ(log.count_containing(QStringLiteral("未找到屏幕3的角色分配按钮")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("已连接屏幕")), 0) << "1 and 2 were connected already";
    // The missing card is not entered, so the record never claims a connection that was not made.
    EXPECT_EQ(console._character_assignment_button_connections, (QSet<int>{1, 2}));
}
