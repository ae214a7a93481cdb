/*
 * Builds the script detector form on a bare QDialog and checks the resulting widget tree, idle
 * state and layout, then how texts and style sheets react to changes. The fixture calls setupUi
 * once per test, and the tests read widgets either by object name from the host or through the
 * form's pointers. Language, theme and application style sheet are shared by the whole process, so
 * TearDown puts them back before the next test. Text changes need a language set followed by
 * i18n::refresh, while colours change through ui::apply.
 */
#include "app/ui/ui_script_detector_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/form_tree.h"

using namespace tarvo;

namespace {

class ScriptDetectorFormTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        form.setupUi(&host);
    }
    // Runs while host and its widgets still exist, so refresh reaches live objects. The base
    // TearDown comes last, after the shared state is restored.
    void TearDown() override {
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
        i18n::refresh();
        ui::reset_theme_for_tests();
        qApp->setStyleSheet(QString());
        ChineseInterfaceTest::TearDown();
    }
    // Declared before form, so it is destroyed after it. The host's Qt tree owns the widgets that
    // form points to.
    QDialog host;
    ui::Ui_ScriptDetectorDialog form;
};

}  // namespace

TEST_F(ScriptDetectorFormTest, NamedWidgetsExistWithTheirClasses) {
    EXPECT_EQ(host.objectName(), "ScriptDetectorDialog");
    EXPECT_EQ(host.size(), QSize(760, 620));
    EXPECT_FALSE(host.isModal());
    EXPECT_EQ(host.windowTitle(), QStringLiteral("台词样式检测"));
    tarvo::testing::expect_named_objects(&host, {
        {"verticalLayout", "QVBoxLayout"},
        {"languageComboBox", "QComboBox"},
        {"sceneComboBox", "QComboBox"},
        {"startDetectionButton", "QPushButton"},
        {"styleInfoLabel", "QLabel"},
        {"progressBar", "QProgressBar"},
        {"statusLabel", "QLabel"},
        {"problemListWidget", "QListWidget"},
        {"bottomButtonLayout", "QHBoxLayout"},
        {"jumpToLineButton", "QPushButton"},
        {"closeButton", "QPushButton"},
    });
    // Reached through the form only: no object name.
    for (QObject* unnamed : std::vector<QObject*>{form.languageLabel, form.sceneLabel, form.problemListHeader,
                                                  form.settingsGrid, form.problemHeaderLayout}) {
        // An ASSERT, because a null pointer would be dereferenced on the next line.
        ASSERT_NE(unnamed, nullptr);
        EXPECT_TRUE(unnamed->objectName().isEmpty());
    }
}

TEST_F(ScriptDetectorFormTest, IdleStateAndLayout) {
    ASSERT_EQ(form.languageComboBox->count(), 1);
    EXPECT_EQ(form.languageComboBox->currentIndex(), 0);
    EXPECT_EQ(form.languageComboBox->currentData().toString(), "original");
    EXPECT_EQ(form.languageComboBox->currentText(), QStringLiteral("原始语言"));
    EXPECT_EQ(form.sceneComboBox->currentIndex(), -1);
    // The host is never shown, so isVisible would be false for any child. isHidden tells an
    // explicitly hidden widget from one merely waiting for its parent.
    EXPECT_TRUE(form.progressBar->isHidden());
    EXPECT_EQ(form.progressBar->maximum(), 100);
    EXPECT_EQ(form.progressBar->height(), 3);
    EXPECT_FALSE(form.jumpToLineButton->isEnabled());
    EXPECT_TRUE(form.startDetectionButton->isEnabled());
    EXPECT_EQ(form.startDetectionButton->property("class").toString(), "primary");
    EXPECT_EQ(form.statusLabel->text(), QStringLiteral("准备就绪"));

    ASSERT_EQ(form.verticalLayout->count(), 5);
    EXPECT_EQ(form.verticalLayout->itemAt(0)->layout(), form.settingsGrid);
    EXPECT_EQ(form.verticalLayout->itemAt(1)->widget(), form.progressBar);
    EXPECT_EQ(form.verticalLayout->itemAt(2)->layout(), form.problemHeaderLayout);
    EXPECT_EQ(form.verticalLayout->itemAt(3)->widget(), form.problemListWidget);
    EXPECT_EQ(form.verticalLayout->itemAt(4)->layout(), form.bottomButtonLayout);
    for (int i = 0; i < 5; ++i) {
        // Only the list at index 3 stretches, so extra dialog height goes to the problems.
        EXPECT_EQ(form.verticalLayout->stretch(i), i == 3 ? 1 : 0) << i;
    }
    for (int column = 0; column < 5; ++column) {
        // Expected stretches are 0, 1, 0, 2, 0: columns 1 and 3 share the width one to two.
        EXPECT_EQ(form.settingsGrid->columnStretch(column), column == 1 ? 1 : column == 3 ? 2 : 0) << column;
    }
    int r = -1, c = -1, rs = -1, cs = -1;
    // An index of -1 from indexOf would leave the four outputs at -1 and fail the comparison. The
    // expected result is row 1, column 0, spanning one row and five columns.
    form.settingsGrid->getItemPosition(form.settingsGrid->indexOf(form.styleInfoLabel), &r, &c, &rs, &cs);
    EXPECT_EQ((std::vector<int>{r, c, rs, cs}), (std::vector<int>{1, 0, 1, 5}));
}

TEST_F(ScriptDetectorFormTest, RetranslateChangesNothingWhileBindingsFollowTheLanguage) {
    // Stands for a result written at run time, which neither retranslateUi nor a language refresh
    // may overwrite.
    form.statusLabel->setText("3 problems");
    form.retranslateUi(&host);
    EXPECT_EQ(form.statusLabel->text(), "3 problems");
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    i18n::refresh();
    EXPECT_EQ(form.statusLabel->text(), "3 problems");
    EXPECT_NE(form.closeButton->text(), QStringLiteral("关闭"));
    EXPECT_NE(form.languageComboBox->itemText(0), QStringLiteral("原始语言"));
    // The item's data is a language-independent key: its visible text changes, but "original" must
    // not.
    EXPECT_EQ(form.languageComboBox->itemData(0).toString(), "original");
}

TEST_F(ScriptDetectorFormTest, DimLabelsFollowTheThemeSectionLabelKeepsItsSheet) {
    // Saved before the theme switch, to show afterwards that this sheet was left untouched.
    const QString section = form.problemListHeader->styleSheet();
    EXPECT_EQ(section, "font-weight: 600; font-size: 12px; padding: 0; margin: 0;");
    EXPECT_EQ(form.languageLabel->styleSheet(), "color: #52695F; font-size: 12px;");
    ui::apply(nullptr, QString(ui::DARK));  // the widgets' own sheets; the application sheet is not under test
    EXPECT_EQ(form.languageLabel->styleSheet(), "color: #A3B4AA; font-size: 12px;");
    EXPECT_EQ(form.statusLabel->styleSheet(), "color: #A3B4AA; font-size: 12px;");
    EXPECT_EQ(form.problemListHeader->styleSheet(), section);
    QWidget parent;
    QFrame* rule = ui::_h_separator(&parent);
    EXPECT_EQ(rule->frameShape(), QFrame::HLine);
    EXPECT_EQ(rule->maximumHeight(), 1);
    EXPECT_EQ(rule->parent(), &parent);
}
