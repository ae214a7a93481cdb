/*
 * Checks the theater language dialog's form: the tree and texts built by setupUi, how its buttons
 * close the dialog, and the catalogue's English and French entries. Each test creates its own
 * QDialog and form instead of sharing them through a fixture, and relies on the base class for the
 * Chinese starting language. The button test follows a click from the button box to the dialog's
 * finished signal.
 */
#include "app/ui/ui_theater_language_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "support/chinese_interface.h"

using tarvo::ui::Ui_TheaterLanguageDialog;

// Adds no clean-up of its own, so a test that changes the language sets it back itself.
class TheaterLanguageLayoutTest : public tarvo::testing::ChineseInterfaceTest {};

TEST_F(TheaterLanguageLayoutTest, BuildsTheTreeWithItsTextsAndButtons) {
    QDialog dialog;
    Ui_TheaterLanguageDialog ui;
    ui.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "TheaterLanguageDialog");
    EXPECT_EQ(dialog.size(), QSize(400, 500));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("台词表自定义"));
    EXPECT_EQ(ui.verticalLayout->contentsMargins(), QMargins(15, 15, 15, 15));
    EXPECT_EQ(ui.languageLayout->contentsMargins(), QMargins(10, 15, 10, 10));
    EXPECT_EQ(ui.languageGroupBox->title(), QStringLiteral("可选语言"));
    EXPECT_EQ(ui.statusLabel->text(), QStringLiteral("已选择: 0 种语言"));
    EXPECT_TRUE(ui.instructionLabel->wordWrap());
    EXPECT_EQ(ui.instructionLabel->font().pointSize(), 10);
    // Before any language is added, the options layout holds just one spacer. The count is
    // asserted first because itemAt(0) would be null in an empty layout.
    ASSERT_EQ(ui.languageOptionsLayout->count(), 1);
    EXPECT_TRUE(ui.languageOptionsLayout->itemAt(0)->spacerItem());
    EXPECT_EQ(ui.scrollArea->widget(), ui.languageWidget);
    EXPECT_EQ(ui.scrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(ui.scrollArea->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Attribute names are the object names.
    for (QObject* o : std::initializer_list<QObject*>{ui.verticalLayout, ui.instructionLabel, ui.languageGroupBox,
                                                      ui.languageLayout, ui.scrollArea, ui.languageWidget,
                                                      ui.languageOptionsLayout, ui.statusLabel, ui.buttonBox})
        EXPECT_FALSE(o->objectName().isEmpty());
    EXPECT_EQ(ui.buttonBox->objectName(), "buttonBox");
    // Reads the colour from the current palette, so a changed palette value needs no edit here.
    EXPECT_TRUE(ui.statusLabel->styleSheet().contains(tarvo::ui::palette().value("text_secondary")));

    // A dialog that already has a name keeps it; the unnamed one above received
    // "TheaterLanguageDialog".
    QDialog named;
    named.setObjectName(QStringLiteral("mine"));
    Ui_TheaterLanguageDialog other;
    other.setupUi(&named);
    EXPECT_EQ(named.objectName(), "mine");
}

TEST_F(TheaterLanguageLayoutTest, OkAcceptsCancelRejectsResetDoesNeither) {
    const struct {
        QDialogButtonBox::StandardButton button;
        // Empty means that the click must leave the dialog open.
        std::optional<int> result;
    } rows[] = {{QDialogButtonBox::Ok, QDialog::Accepted},
                {QDialogButtonBox::Cancel, QDialog::Rejected},
                {QDialogButtonBox::Reset, std::nullopt}};
    for (const auto& row : rows) {
        // Built anew for each row, since Ok and Cancel close the dialog they act on.
        QDialog dialog;
        Ui_TheaterLanguageDialog ui;
        ui.setupUi(&dialog);
        // Shown because the Reset row later checks that it is still visible.
        dialog.show();
        // Must be attached before the click, or it would miss the signal.
        QSignalSpy finished(&dialog, &QDialog::finished);
        ui.buttonBox->button(row.button)->click();
        if (row.result) {
            // Guards the at(0) below, which needs a recorded signal.
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), *row.result);
        } else {
            EXPECT_EQ(finished.count(), 0);
            EXPECT_TRUE(dialog.isVisible());
        }
    }
}

TEST_F(TheaterLanguageLayoutTest, CatalogueHoldsTheEnglishAndFrenchTexts) {
    QDialog dialog;
    Ui_TheaterLanguageDialog ui;
    ui.setupUi(&dialog);
    tarvo::i18n::set_current_language_for_tests("en");
    // The Chinese source text is the lookup key. It is translated directly here, so no refresh is
    // needed and no widget is read.
    EXPECT_EQ(tarvo::i18n::tr("台词表自定义").content(), QStringLiteral("Customize script table"));
    EXPECT_EQ(tarvo::i18n::tr("已选择: 0 种语言").content(), QStringLiteral("Selected: 0 languages"));
    tarvo::i18n::set_current_language_for_tests("fr");
    EXPECT_EQ(tarvo::i18n::tr("台词表自定义").content(), QStringLiteral("Personnaliser le tableau des répliques"));
    // French uses the singular for zero, hence "0 langue" beside the English "0 languages".
    EXPECT_EQ(tarvo::i18n::tr("已选择: 0 种语言").content(), QStringLiteral("Sélection : 0 langue"));
    // Reached even after a mismatch, because EXPECT checks do not leave the test.
    tarvo::i18n::set_current_language_for_tests("zh");
}
