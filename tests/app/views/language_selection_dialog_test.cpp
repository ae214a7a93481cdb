/*
 * Tests a dialog that offers languages as check boxes and keeps the chosen ones in an ordered list
 * of at most two for confirmation. Ticking appends a code, unticking removes it and the move
 * methods reorder, and after each change the code list, the rows, the count label and the enabled
 * state of boxes and OK button must agree. The constructor and set_selected_languages accept more
 * than two codes, which blocks OK instead of cutting the choice. The helpers read the state back
 * from the widgets, by language code where possible.
 */
#include "app/views/language_selection_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "tests/support/chinese_interface.h"

using namespace tarvo;
using views::LanguageSelectionDialog;

namespace {

class LanguageSelectionDialogTest : public tarvo::testing::ChineseInterfaceTest {};

// Name first, code second. There is no entry for the original language, so a dialog built from
// this map gets a fourth box.
const LanguageSelectionDialog::LanguageMap OFFER{{"English", "en"}, {"Français", "fr"}, {"Deutsch", "de"}};

// Returns the texts in the container's own order, which is what the sorting check compares.
QStringList box_texts(const LanguageSelectionDialog& d) {
    QStringList out;
    for (const auto& [code, box] : d.language_checkboxes) out << box->text();
    return out;
}

// Reads the codes stored under Qt::UserRole, not the row texts, so the comparison does not depend
// on the interface language.
QStringList rows(const LanguageSelectionDialog& d) {
    QStringList out;
    for (int i = 0; i < d.selected_list->count(); ++i) out << d.selected_list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Returns null when no box has the code. Callers dereference the result at once, so they may ask
// only for offered codes or "original".
QCheckBox* box(const LanguageSelectionDialog& d, const QString& code) {
    for (const auto& [c, b] : d.language_checkboxes)
        if (c == code) return b;
    return nullptr;
}

}  // namespace

TEST_F(LanguageSelectionDialogTest, OfferIsCompletedWithTheOriginalAndSortedByName) {
    LanguageSelectionDialog d(OFFER, {"fr", "xx", "en"});
    EXPECT_EQ(d.objectName(), "LanguageSelectionDialog");
    EXPECT_TRUE(d.isModal());
    // Code-point order of the names: Latin names before the Chinese one.
    EXPECT_EQ(box_texts(d), (QStringList{"Deutsch", "English", QStringLiteral("Français"), QStringLiteral("原始语言")}));
    EXPECT_EQ(d.available_count_label->text(), QStringLiteral("4 项"));
    // The code that is not offered is dropped; the opener's order is kept.
    EXPECT_EQ(rows(d), (QStringList{"fr", "en"}));
    EXPECT_EQ(d.selected_count_label->text(), QStringLiteral("已选 2/2"));
    // Both places are taken, so a box that is not ticked stays locked until one language is
    // dropped.
    EXPECT_FALSE(box(d, "de")->isEnabled());
    EXPECT_TRUE(d.ok_button->isEnabled());
    EXPECT_EQ(d.selected_list->item(0)->toolTip(), QStringLiteral("Français"));

    // An offer that names the original differently keeps its entry; the box reads the fixed text.
    LanguageSelectionDialog named({{"Source", "original"}, {"English", "en"}}, {"original"});
    // Two boxes, not three: the entry is recognised by its code "original", so no second one is
    // added.
    EXPECT_EQ(named.language_checkboxes.size(), 2u);
    EXPECT_EQ(box(named, "original")->text(), QStringLiteral("原始语言"));
    EXPECT_EQ(named.selected_list->item(0)->text(), QStringLiteral("原始语言"));

    // Even an empty offer yields the original language, but nothing is preselected and so nothing
    // can be confirmed.
    LanguageSelectionDialog empty({});
    EXPECT_EQ(box_texts(empty), QStringList{QStringLiteral("原始语言")});
    EXPECT_EQ(rows(empty), QStringList());
    EXPECT_FALSE(empty.ok_button->isEnabled());
}

TEST_F(LanguageSelectionDialogTest, TickingKeepsOrderAndTheLimitOfTwo) {
    struct Step {
        const char* what;
        const char* code;
        bool checked;
        // Codes in the order they were ticked, not in the order of the boxes.
        QStringList expected;
        bool ok_enabled;
        // Expected state of "de", which is never ticked here and so stands for the boxes outside
        // the choice.
        bool unchecked_enabled;
    };
    LanguageSelectionDialog d(OFFER, {"en"});
    // The steps run on one dialog and build on each other, starting from "en"; moving or removing
    // one changes what the later rows must expect.
    const std::vector<Step> steps = {
        {"a second language goes last", "fr", true, {"en", "fr"}, true, false},
        {"first unchecked, the other moves up", "en", false, {"fr"}, true, true},
        {"re-checked goes last", "en", true, {"fr", "en"}, true, false},
        {"all unchecked", "fr", false, {"en"}, true, true},
        {"nothing chosen", "en", false, {}, false, true},
    };
    for (const Step& step : steps) {
        // setChecked emits toggled just as a click would, so the dialog's own bookkeeping runs.
        box(d, step.code)->setChecked(step.checked);
        EXPECT_EQ(d.selected_languages, step.expected) << step.what;
        EXPECT_EQ(rows(d), step.expected) << step.what;
        EXPECT_EQ(d.ok_button->isEnabled(), step.ok_enabled) << step.what;
        EXPECT_EQ(box(d, "de")->isEnabled(), step.unchecked_enabled) << step.what;
        EXPECT_EQ(d.selected_count_label->text(), QStringLiteral("已选 %1/2").arg(step.expected.size())) << step.what;
    }
}

TEST_F(LanguageSelectionDialogTest, ReorderedRowsAreConfirmedWithoutTouchingTheOpenersList) {
    const QStringList opener{"en", "fr"};
    LanguageSelectionDialog d(OFFER, opener);
    QSignalSpy spy(&d, &LanguageSelectionDialog::languages_selected);
    // Move up on the first row and move down on the last change nothing.
    d.selected_list->setCurrentRow(0);
    d._move_selected_up();
    d.selected_list->setCurrentRow(1);
    d._move_selected_down();
    EXPECT_EQ(d.selected_languages, opener);
    // Row 1 is still current after the ignored move down, so this lifts "fr" above "en".
    d._move_selected_up();
    EXPECT_EQ(d.selected_languages, (QStringList{"fr", "en"}));
    d.ok_button->click();
    // Fatal, because the next line reads the first emission.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), (QStringList{"fr", "en"}));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.get_selected_languages(), (QStringList{"fr", "en"}));
    EXPECT_EQ(opener, (QStringList{"en", "fr"}));

    LanguageSelectionDialog cancelled(OFFER, opener);
    QSignalSpy none(&cancelled, &LanguageSelectionDialog::languages_selected);
    // Leaves a pending change, so the test shows that cancelling discards it instead of reporting
    // it.
    box(cancelled, "en")->setChecked(false);
    cancelled.cancel_button->click();
    EXPECT_EQ(none.count(), 0);
    // Rejected is also the result of a dialog that was never closed, so the empty spy above is the
    // stronger check.
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}

TEST_F(LanguageSelectionDialogTest, ThreeChosenBlockConfirmationUntilOneIsDropped) {
    LanguageSelectionDialog d(OFFER, {"en", "fr", "de"});
    EXPECT_EQ(d.selected_count_label->text(), QStringLiteral("已选 3/2"));
    EXPECT_FALSE(d.ok_button->isEnabled());
    // The lock applies at two or more chosen languages, not only at exactly two.
    EXPECT_FALSE(box(d, "original")->isEnabled());
    // Replacing the choice gives exactly the new codes, not leftovers of the old ticks.
    d.set_selected_languages({"de"});
    EXPECT_EQ(d.selected_languages, QStringList{"de"});
    EXPECT_TRUE(box(d, "original")->isEnabled());
    EXPECT_TRUE(d.ok_button->isEnabled());
    EXPECT_FALSE(box(d, "fr")->isChecked());
    // An unknown code is dropped, yet the call still replaces the choice, so "de" goes and nothing
    // is left.
    d.set_selected_languages({"xx"});
    EXPECT_EQ(d.selected_languages, QStringList());
}

TEST_F(LanguageSelectionDialogTest, RestoringAChoiceKeepsTheGivenOrderAndEmitsNothing) {
    LanguageSelectionDialog d(OFFER, {"en"});
    QSignalSpy chosen(&d, &LanguageSelectionDialog::languages_selected);
    QStringList copy = d.get_selected_languages();
    copy << "fr";
    EXPECT_EQ(d.get_selected_languages(), QStringList{"en"});  // the caller owns its copy
    const struct {
        QStringList given;
        QStringList result;
        bool ok;
    } table[] = {
        {{"fr", "de"}, {"fr", "de"}, true},  // the given order, whatever the order of the boxes
        {{"de"}, {"de"}, true},              // the old languages end unticked
        {{"xx", "en", "original"}, {"en", "original"}, true},
        {{"en", "de", "fr"}, {"en", "de", "fr"}, false},  // the limit is not enforced here
        {{}, {}, false},
    };
    // The rows are applied in turn to the same dialog, so each one also shows that the ticks of
    // the row before are gone.
    for (const auto& row : table) {
        d.set_selected_languages(row.given);
        EXPECT_EQ(d.get_selected_languages(), row.result);
        EXPECT_EQ(rows(d), row.result);
        for (const auto& [code, b] : d.language_checkboxes)
            EXPECT_EQ(b->isChecked(), row.result.contains(code)) << code.toStdString();
        EXPECT_EQ(d.ok_button->isEnabled(), row.ok);
    }
    // The last row emptied the choice, which must unlock the boxes that the three languages before
    // it had locked.
    for (const auto& [code, b] : d.language_checkboxes) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(d.selected_count_label->text(), QStringLiteral("已选 0/2"));
    // Restoring a choice is not a confirmation, so none of the five calls may reach the listeners.
    EXPECT_EQ(chosen.count(), 0);
}
