/*
 * Tests the dialog in which the user ticks characters from an offered list. The ticks drive the
 * status line, the badge's text and colour and the returned list, and confirming emits that list
 * once. Tests act through the buttons and boxes as a user would, then read the widgets back.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/chinese_interface.h"

#include "app/i18n/i18n.h"
#include "app/ui/character_assignment_dialog.h"
#include "app/ui/theme.h"

using tarvo::ui::CharacterAssignmentDialog;

namespace {
const QStringList CAST = {"Anna", "Boris", "Clara"};

// Reads the boxes themselves, so the widget state is checked independently of
// get_selected_characters.
QStringList ticked(const CharacterAssignmentDialog& d) {
    QStringList out;
    for (QCheckBox* box : d.boxes()) {
        if (box->isChecked()) out << box->text();
    }
    return out;
}

// The badge's sheet for its current state, filled from the palette in force.
QString badge_sheet(const char* fill, const char* text) {
    // Filled at the time of the call, so the theme must be the same as when the dialog set its
    // badge.
    return tarvo::ui::filled_qss(tarvo::ui::_badge_qss(QString::fromLatin1(fill), QString::fromLatin1(text)));
}
}  // namespace

// The expected texts are Chinese, so the interface language has to be fixed first.
class CharacterAssignmentDialogTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(CharacterAssignmentDialogTest, NoCurrentSelectionTicksEveryone) {
    // Leaving out the current selection means everyone; an empty list, as in the next test, means
    // nobody.
    CharacterAssignmentDialog dialog(CAST);
    EXPECT_EQ(ticked(dialog), CAST);
    EXPECT_EQ(dialog.status_label->text(), "共 3 个角色，当前已选择 3 个");
    EXPECT_EQ(dialog.selection_badge->text(), "已选择 3 项");
    EXPECT_EQ(dialog.selection_badge->styleSheet(), badge_sheet("success_soft", "success"));
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    EXPECT_TRUE(dialog.ok_button->isDefault());
    EXPECT_EQ(dialog.ok_button->property("variant").toString(), "primary");
    EXPECT_EQ(dialog.select_all_button->property("variant").toString(), "secondary");
    EXPECT_EQ(dialog.windowTitle(), "选择角色");
}

TEST_F(CharacterAssignmentDialogTest, EmptySelectionIsConfirmedAsEmpty) {
    CharacterAssignmentDialog dialog(CAST, QStringList{});
    EXPECT_TRUE(ticked(dialog).isEmpty());
    EXPECT_EQ(dialog.selection_badge->text(), "已选择 0 项");
    EXPECT_EQ(dialog.selection_badge->styleSheet(), badge_sheet("warning_soft", "warning"));
    // Confirming an empty choice is allowed as long as there are characters on offer.
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    QSignalSpy spy(&dialog, &CharacterAssignmentDialog::characters_selected);
    dialog.ok_button->click();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toStringList().isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(CharacterAssignmentDialogTest, NothingOfferedDisablesConfirm) {
    CharacterAssignmentDialog dialog({});
    EXPECT_TRUE(dialog.boxes().isEmpty());
    EXPECT_EQ(dialog.status_label->text(), "共 0 个角色，当前已选择 0 个");
    EXPECT_EQ(dialog.selection_badge->styleSheet(), badge_sheet("warning_soft", "warning"));
    EXPECT_FALSE(dialog.ok_button->isEnabled());
    // Ticking all of nothing must leave the result empty.
    dialog.select_all();
    EXPECT_TRUE(dialog.get_selected_characters().isEmpty());
}

TEST_F(CharacterAssignmentDialogTest, ResultUsesOfferedNamesInOfferedOrder) {
    // "Ghost" is not on offer and is dropped, and the result follows the order of CAST, not that
    // of this list.
    CharacterAssignmentDialog dialog(CAST, QStringList{"Clara", "Ghost", "Anna"});
    EXPECT_EQ(dialog.get_selected_characters(), (QStringList{"Anna", "Clara"}));
    // A partial choice has its own colours, apart from those for all and for none.
    EXPECT_EQ(dialog.selection_badge->styleSheet(), badge_sheet("accent_soft", "accent_text"));
    EXPECT_EQ(dialog.status_label->text(), "共 3 个角色，当前已选择 2 个");
}

TEST_F(CharacterAssignmentDialogTest, BulkActionsUpdateCountAndColours) {
    CharacterAssignmentDialog dialog(CAST);
    dialog.invert_selection_button->click();
    EXPECT_TRUE(ticked(dialog).isEmpty());
    EXPECT_EQ(dialog.selection_badge->styleSheet(), badge_sheet("warning_soft", "warning"));
    EXPECT_TRUE(dialog.ok_button->isEnabled());
    // Ticking a box directly must refresh the count just as the bulk buttons do.
    dialog.boxes()[1]->setChecked(true);
    EXPECT_EQ(dialog.status_label->text(), "共 3 个角色，当前已选择 1 个");
    dialog.select_all_button->click();
    EXPECT_EQ(dialog.selection_badge->styleSheet(), badge_sheet("success_soft", "success"));
    dialog.select_none_button->click();
    EXPECT_EQ(dialog.selection_badge->text(), "已选择 0 项");
}

TEST_F(CharacterAssignmentDialogTest, CancelEmitsNothing) {
    CharacterAssignmentDialog dialog(CAST);
    QSignalSpy spy(&dialog, &CharacterAssignmentDialog::characters_selected);
    dialog.reject();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(CharacterAssignmentDialogTest, ThemeSwitchRecoloursTheBadge) {
    CharacterAssignmentDialog dialog(CAST, QStringList{"Anna"});
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    tarvo::ui::apply(app, tarvo::ui::DARK);
    // Saved before switching back, because the next call recolours the badge again.
    const QString dark = dialog.selection_badge->styleSheet();
    tarvo::ui::apply(app, tarvo::ui::LIGHT);
    // The dark palette is passed explicitly since the light one is in force by now.
    EXPECT_EQ(dark, tarvo::ui::filled_qss(tarvo::ui::_badge_qss("accent_soft", "accent_text"), &tarvo::ui::DARK_PALETTE));
    EXPECT_NE(dark, dialog.selection_badge->styleSheet());
}
