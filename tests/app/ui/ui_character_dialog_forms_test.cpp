/*
 * Builds the colour and filter dialog forms into bare QDialog hosts and checks what setupUi leaves
 * behind: names, sizes, texts and the enabled state of controls before the dialogs' own code has
 * run. Further steps call retranslateUi again or switch the language, showing which texts and
 * sheets the form writes back over later changes. The last test clicks the button boxes and reads
 * the host's result, which proves that the forms connect accept and reject themselves.
 */
#include "app/ui/ui_character_color_dialog.h"
#include "app/ui/ui_character_filter_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/form_tree.h"

using namespace tarvo;

namespace {

// Puts Chinese back before the base class tears down, because the language is process-wide and the
// colour test leaves it on English.
class CharacterDialogFormsTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void TearDown() override {
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
        i18n::refresh();
        ChineseInterfaceTest::TearDown();
    }
};

}  // namespace

TEST_F(CharacterDialogFormsTest, ColourFormWidgetsAndIdleState) {
    QDialog host;
    ui::Ui_CharacterColorDialog form;
    form.setupUi(&host);
    EXPECT_EQ(host.objectName(), "CharacterColorDialog");
    EXPECT_EQ(host.size(), QSize(600, 400));
    EXPECT_TRUE(host.isModal());
    EXPECT_EQ(host.windowTitle(), QStringLiteral("角色颜色管理"));
    tarvo::testing::expect_named_objects(&host, {
        {"verticalLayout", "QVBoxLayout"},      {"instructionLabel", "QLabel"},
        {"toolbarLayout", "QHBoxLayout"},       {"addCharacterButton", "QPushButton"},
        {"removeCharacterButton", "QPushButton"}, {"resetColorsButton", "QPushButton"},
        {"characterColorTable", "QTableWidget"}, {"previewLayout", "QHBoxLayout"},
        {"previewLabel", "QLabel"},             {"previewTextLabel", "QLabel"},
        {"buttonBox", "QDialogButtonBox"},
    });
    EXPECT_FALSE(form.removeCharacterButton->isEnabled());
    EXPECT_TRUE(form.addCharacterButton->isEnabled());
    EXPECT_EQ(form.characterColorTable->columnCount(), 3);
    EXPECT_EQ(form.characterColorTable->rowCount(), 0);
    EXPECT_TRUE(form.characterColorTable->verticalHeader()->isHidden());
    EXPECT_EQ(form.characterColorTable->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(form.characterColorTable->isSortingEnabled());
    EXPECT_EQ(form.characterColorTable->horizontalHeaderItem(2)->text(), QStringLiteral("颜色值"));
    // Spacer items are not QObjects and carry no name, so they are checked by place: index 3 comes
    // after the three toolbar buttons, index 2 after the two preview labels.
    EXPECT_EQ(form.toolbarLayout->itemAt(3)->spacerItem(), form.horizontalSpacer);
    EXPECT_EQ(form.previewLayout->itemAt(2)->spacerItem(), form.horizontalSpacer2);

    // A second retranslation puts the form's sheet back; the header follows a switch.
    const QString sheet = "QLabel { padding: 5px; border: 1px solid gray; background-color: white; }";
    EXPECT_EQ(form.previewTextLabel->styleSheet(), sheet);
    form.previewTextLabel->setStyleSheet("color: red;");
    form.retranslateUi(&host);
    EXPECT_EQ(form.previewTextLabel->styleSheet(), sheet);
    // From here only refresh runs, not retranslateUi, so the header and title must be bound to
    // language changes by setupUi.
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    i18n::refresh();
    EXPECT_NE(form.characterColorTable->horizontalHeaderItem(0)->text(), QStringLiteral("角色名称"));
    EXPECT_NE(host.windowTitle(), QStringLiteral("角色颜色管理"));
    EXPECT_EQ(form.previewTextLabel->styleSheet(), sheet);
}

TEST_F(CharacterDialogFormsTest, FilterFormWidgetsAndIdleState) {
    QDialog host;
    ui::Ui_CharacterFilterDialog form;
    form.setupUi(&host);
    EXPECT_EQ(host.objectName(), "CharacterFilterDialog");
    EXPECT_EQ(host.size(), QSize(400, 300));
    EXPECT_TRUE(host.isModal());
    tarvo::testing::expect_named_objects(&host, {
        {"verticalLayout", "QVBoxLayout"},        {"instructionLabel", "QLabel"},
        {"toolbarLayout", "QHBoxLayout"},         {"selectAllButton", "QPushButton"},
        {"selectNoneButton", "QPushButton"},      {"invertSelectionButton", "QPushButton"},
        {"characterListWidget", "QListWidget"},   {"statusLayout", "QHBoxLayout"},
        {"statusLabel", "QLabel"},                {"buttonBox", "QDialogButtonBox"},
    });
    EXPECT_EQ(form.characterListWidget->count(), 0);
    EXPECT_EQ(form.statusLabel->text(), QStringLiteral("共 0 个角色，已选择 0 个"));
    EXPECT_EQ(host.windowTitle(), QStringLiteral("按角色筛选台词"));

    // Each click toggles one item and leaves the others.
    form.characterListWidget->addItems({"A", "B"});
    host.show();
    // visualItemRect gives viewport coordinates, so the click has to go to the viewport and not to
    // the list widget itself.
    auto click = [&](int row) {
        const QRect rect = form.characterListWidget->visualItemRect(form.characterListWidget->item(row));
        QTest::mouseClick(form.characterListWidget->viewport(), Qt::LeftButton, {}, rect.center());
    };
    click(0);
    click(1);
    EXPECT_EQ(form.characterListWidget->selectedItems().size(), 2);
    // A second click on row 0 takes only A out of the selection, from two items to one. The size
    // is asserted first because front() on an empty list is undefined.
    click(0);
    ASSERT_EQ(form.characterListWidget->selectedItems().size(), 1);
    EXPECT_EQ(form.characterListWidget->selectedItems().front()->text(), "B");

    form.statusLabel->setText("共 2 个角色，已选择 1 个");
    // Retranslating writes the zero counts again although the list holds two items with one
    // selected, so a caller must refresh the status text afterwards.
    form.retranslateUi(&host);
    EXPECT_EQ(form.statusLabel->text(), QStringLiteral("共 0 个角色，已选择 0 个"));
}

TEST_F(CharacterDialogFormsTest, ButtonBoxClosesThroughAcceptAndReject) {
    struct Row {
        QDialogButtonBox::StandardButton button;
        int result;
    };
    for (const Row& row : {Row{QDialogButtonBox::Ok, QDialog::Accepted}, Row{QDialogButtonBox::Cancel, QDialog::Rejected}}) {
        QDialog colour_host;
        // A name set before setupUi survives; the form's own name is given only to a host without
        // one.
        colour_host.setObjectName("kept");
        ui::Ui_CharacterColorDialog colour;
        colour.setupUi(&colour_host);
        EXPECT_EQ(colour_host.objectName(), "kept");
        // A new QDialog already has result 0, which equals Rejected. Starting from -1 makes sure
        // the Cancel case passes only when the click really reaches reject().
        colour_host.setResult(-1);
        colour.buttonBox->button(row.button)->click();
        EXPECT_EQ(colour_host.result(), row.result);

        QDialog filter_host;
        ui::Ui_CharacterFilterDialog filter;
        filter.setupUi(&filter_host);
        filter_host.setResult(-1);
        filter.buttonBox->button(row.button)->click();
        EXPECT_EQ(filter_host.result(), row.result);
    }
}
