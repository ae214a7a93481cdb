/*
 * Checks the style manager form on an unshown QDialog: its named widgets, default values, layout
 * order, tab order, translated texts and themed style sheets. Each test gets a fresh form from
 * SetUp and reads it through the form's pointers. Two kinds of content are told apart throughout:
 * what follows the language or theme, and what must stay as it was built or as the caller set it.
 * Language and theme are process-wide, so tests change them freely and leave the restoring to
 * TearDown.
 */
#include "app/ui/ui_style_manager_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/theme.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/form_tree.h"

using namespace tarvo;

namespace {

class StyleManagerFormTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    // The base SetUp precedes setupUi, and the tests then expect Chinese texts without choosing a
    // language themselves.
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        form.setupUi(&host);
    }
    // Sets the language first and then refreshes, so bound texts return to Chinese while host is
    // still alive. Theme and application style sheet follow, because a dark theme left behind
    // would alter the light colours other tests expect.
    void TearDown() override {
        i18n::set_current_language_for_tests(QStringLiteral("zh"));
        i18n::refresh();
        ui::reset_theme_for_tests();
        qApp->setStyleSheet(QString());
        ChineseInterfaceTest::TearDown();
    }
    // Must outlive form, whose pointers lead into this dialog's object tree. Members are destroyed
    // in reverse order, so form goes first, and host then deletes its children.
    QDialog host;
    ui::Ui_StyleManagerDialog form;
};

}  // namespace

TEST_F(StyleManagerFormTest, NamedWidgetsExistWithTheirClasses) {
    EXPECT_EQ(host.objectName(), "StyleManagerDialog");
    EXPECT_EQ(host.size(), QSize(600, 900));
    EXPECT_FALSE(host.isModal());
    // Pairs an object name with the expected Qt class, searched from host. Renaming a widget in
    // the form therefore needs the same change here, even if the C++ attribute keeps its name.
    tarvo::testing::expect_named_objects(&host, {
        {"verticalLayout", "QVBoxLayout"},
        {"previewGroupBox", "QGroupBox"},
        {"previewLayout", "QVBoxLayout"},
        {"previewWidget", "QWidget"},
        {"subtitlePreviewLabel", "QLabel"},
        {"previewSeparator", "QFrame"},
        {"secondarySubtitlePreviewLabel", "QLabel"},
        {"styleEditGroupBox", "QGroupBox"},
        {"styleEditLayout", "QFormLayout"},
        {"fontLabel", "QLabel"},
        {"fontComboBox", "QFontComboBox"},
        {"fontSizeLabel", "QLabel"},
        {"fontSizeSpinBox", "QSpinBox"},
        {"scalingRangeLabel", "QLabel"},
        {"scalingRangeLayout", "QHBoxLayout"},
        {"scaleMinSpinBox", "QDoubleSpinBox"},
        {"scaleRangeSeparatorLabel", "QLabel"},
        {"scaleMaxSpinBox", "QDoubleSpinBox"},
        {"primaryFontRangeLabel", "QLabel"},
        {"primaryFontRangeLayout", "QHBoxLayout"},
        {"primaryFontMinSpinBox", "QSpinBox"},
        {"primaryFontRangeSeparatorLabel", "QLabel"},
        {"primaryFontMaxSpinBox", "QSpinBox"},
        {"secondaryFontRangeLabel", "QLabel"},
        {"secondaryFontRangeLayout", "QHBoxLayout"},
        {"secondaryFontMinSpinBox", "QSpinBox"},
        {"secondaryFontRangeSeparatorLabel", "QLabel"},
        {"secondaryFontMaxSpinBox", "QSpinBox"},
        {"fontColorLabel", "QLabel"},
        {"fontColorLayout", "QHBoxLayout"},
        {"fontColorButton", "QPushButton"},
        {"backgroundColorLabel", "QLabel"},
        {"backgroundColorLayout", "QHBoxLayout"},
        {"backgroundColorButton", "QPushButton"},
        {"backgroundColorPreview", "QLabel"},
        {"backgroundOpacitySlider", "QSlider"},
        {"backgroundOpacityLabel", "QLabel"},
        {"languageSpacingLabel", "QLabel"},
        {"languageSpacingLayout", "QHBoxLayout"},
        {"languageSpacingSpinBox", "QSpinBox"},
        {"lineSpacingLabel", "QLabel"},
        {"lineSpacingLayout", "QHBoxLayout"},
        {"lineSpacingSpinBox", "QDoubleSpinBox"},
        {"positionLabel", "QLabel"},
        {"positionLayout", "QHBoxLayout"},
        {"upButton", "QToolButton"},
        {"leftButton", "QToolButton"},
        {"rightButton", "QToolButton"},
        {"downButton", "QToolButton"},
        {"resetPositionButton", "QToolButton"},
        {"languageSelectionLabel", "QLabel"},
        {"languageSelectionLayout", "QHBoxLayout"},
        {"languageSelectionButton", "QPushButton"},
        {"selectedLanguagesLabel", "QLabel"},
        {"showCharacterNameLabel", "QLabel"},
        {"showCharacterNameCheckBox", "QCheckBox"},
        {"applyButtonLayout", "QHBoxLayout"},
        {"detectScriptButton", "QPushButton"},
        {"applyChangesButton", "QPushButton"},
    });
    // Two layouts carry no object name: only the form's attributes reach them.
    EXPECT_TRUE(form.previewWidgetLayout->objectName().isEmpty());
    EXPECT_TRUE(form.positionButtonLayout->objectName().isEmpty());
    // With no object name to search for, the layout is identified by the widget it is installed
    // on.
    EXPECT_EQ(form.previewWidget->layout(), form.previewWidgetLayout);
    // The action buttons belong to the host, not to the style form.
    EXPECT_EQ(form.detectScriptButton->parent(), &host);
    EXPECT_EQ(form.applyChangesButton->parent(), &host);
}

TEST_F(StyleManagerFormTest, ControlsHoldTheirDefaultsAndRanges) {
    // One integer spin box with its expected limits and starting value.
    struct Spin {
        QSpinBox* box;
        int minimum, maximum, value;
    };
    // The secondary font boxes may go down to 6, the primary ones only to 8. The starting values
    // leave a usable range: 12 to 300 for the primary font, 10 to 240 for the secondary.
    for (const Spin& row : std::vector<Spin>{{form.fontSizeSpinBox, 8, 72, 24},
                                             {form.primaryFontMinSpinBox, 8, 500, 12},
                                             {form.primaryFontMaxSpinBox, 8, 500, 300},
                                             {form.secondaryFontMinSpinBox, 6, 500, 10},
                                             {form.secondaryFontMaxSpinBox, 6, 500, 240},
                                             {form.languageSpacingSpinBox, 0, 100, 15}}) {
        // Adds the box's name to any failure in this pass, since the checks below are the same for
        // all rows.
        SCOPED_TRACE(row.box->objectName().toStdString());
        EXPECT_EQ(row.box->minimum(), row.minimum);
        EXPECT_EQ(row.box->maximum(), row.maximum);
        EXPECT_EQ(row.box->value(), row.value);
    }
    // The floating-point counterpart, which also covers step, decimals and the displayed text.
    struct Double {
        QDoubleSpinBox* box;
        double minimum, maximum, value, step;
        int decimals;
        const char* text;
    };
    for (const Double& row : std::vector<Double>{{form.scaleMinSpinBox, 0.1, 5.0, 0.5, 0.05, 2, "0.50"},
                                                 {form.scaleMaxSpinBox, 0.1, 10.0, 3.0, 0.05, 2, "3.00"},
                                                 {form.lineSpacingSpinBox, 0.5, 3.0, 1.2, 0.1, 1, "1.2 x"}}) {
        SCOPED_TRACE(row.box->objectName().toStdString());
        // EXPECT_DOUBLE_EQ tolerates a few units of rounding in the last place, which matters for
        // values such as 0.1 and 0.05 that binary doubles cannot hold exactly.
        EXPECT_DOUBLE_EQ(row.box->minimum(), row.minimum);
        EXPECT_DOUBLE_EQ(row.box->maximum(), row.maximum);
        EXPECT_DOUBLE_EQ(row.box->value(), row.value);
        EXPECT_DOUBLE_EQ(row.box->singleStep(), row.step);
        EXPECT_EQ(row.box->decimals(), row.decimals);
        // Only the first four characters are compared. "0.50" is used whole, while "1.2 x" is cut
        // to "1.2 ", which still proves one decimal and the space that opens the suffix.
        EXPECT_TRUE(row.box->text().startsWith(QString::fromLatin1(row.text).left(4)));
    }
    // The expected name passes through QFont too, so both sides are compared as QFont reports
    // them.
    EXPECT_EQ(form.fontComboBox->currentFont().family(), QFont("Microsoft YaHei UI").family());
    EXPECT_EQ(form.backgroundOpacitySlider->value(), 200);
    EXPECT_EQ(form.backgroundOpacitySlider->maximum(), 255);
    // The label shows the slider's raw value, 200 on a scale ending at 255, not a percentage
    // (which would be about 78).
    EXPECT_EQ(form.backgroundOpacityLabel->text(), "200");
    EXPECT_EQ(form.backgroundOpacityLabel->property("role").toString(), "caption");
    EXPECT_EQ(form.languageSpacingSpinBox->suffix(), " px");
    EXPECT_EQ(form.lineSpacingSpinBox->suffix(), " x");
    EXPECT_FALSE(form.showCharacterNameCheckBox->isChecked());
    // Dynamic properties, compared as strings: a misspelt property name would give an empty string
    // here and fail.
    EXPECT_EQ(form.detectScriptButton->property("variant").toString(), "outline");
    EXPECT_EQ(form.applyChangesButton->property("variant").toString(), "primary");
    EXPECT_FALSE(form.detectScriptButton->icon().isNull());
    // Equal minimum and maximum sizes fix the preview at 520 by 390, whatever size the dialog
    // takes.
    EXPECT_EQ(form.previewWidget->minimumSize(), QSize(520, 390));
    EXPECT_EQ(form.previewWidget->maximumSize(), QSize(520, 390));
    // Twelve agrees with the heading labels in the name table, from fontLabel to
    // showCharacterNameLabel. Adding a setting as a new row changes this number.
    EXPECT_EQ(form.styleEditLayout->rowCount(), 12);
}

TEST_F(StyleManagerFormTest, PreviewPanelAndLayoutOrder) {
    // Stops the test if the count differs, because itemAt returns null past the end and the lines
    // below dereference it. The expected order is spacer, main sample, separator, secondary
    // sample, spacer.
    ASSERT_EQ(form.previewWidgetLayout->count(), 5);
    EXPECT_NE(form.previewWidgetLayout->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(form.previewWidgetLayout->itemAt(1)->widget(), form.subtitlePreviewLabel);
    EXPECT_EQ(form.previewWidgetLayout->itemAt(2)->widget(), form.previewSeparator);
    EXPECT_EQ(form.previewWidgetLayout->itemAt(3)->widget(), form.secondarySubtitlePreviewLabel);
    EXPECT_NE(form.previewWidgetLayout->itemAt(4)->spacerItem(), nullptr);
    // Hidden widgets keep their place in the layout, so the separator and second sample are
    // already at indexes 2 and 3 and can be shown without inserting anything.
    EXPECT_TRUE(form.previewSeparator->isHidden());
    EXPECT_TRUE(form.secondarySubtitlePreviewLabel->isHidden());
    EXPECT_FALSE(form.subtitlePreviewLabel->isHidden());
    // Whitespace counts: the line break and indentation are part of the compared text, so
    // reindenting the sheet in the form fails here. The middle of the sheet is not checked.
    EXPECT_TRUE(form.subtitlePreviewLabel->styleSheet().startsWith("\n            QLabel {\n                color: white;\n"));
    EXPECT_TRUE(form.subtitlePreviewLabel->styleSheet().endsWith("                margin: 10px;\n            }\n        "));
    // The action row is last, after a stretch, so extra height never reaches it.
    ASSERT_EQ(form.verticalLayout->count(), 4);
    EXPECT_EQ(form.verticalLayout->itemAt(0)->widget(), form.previewGroupBox);
    EXPECT_EQ(form.verticalLayout->itemAt(1)->widget(), form.styleEditGroupBox);
    EXPECT_NE(form.verticalLayout->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(form.verticalLayout->itemAt(3)->layout(), form.applyButtonLayout);
}

TEST_F(StyleManagerFormTest, NudgePadGridAndTabOrder) {
    // A tool button and the grid cell it must occupy.
    struct Place {
        QToolButton* button;
        int row, column;
    };
    // The arrows form a cross around the reset button at row 1, column 1: up is one row above it,
    // left one column before it. The corner cells are not listed.
    for (const Place& p : std::vector<Place>{{form.upButton, 0, 1}, {form.leftButton, 1, 0},
                                             {form.resetPositionButton, 1, 1}, {form.rightButton, 1, 2},
                                             {form.downButton, 2, 1}}) {
        int r = -1, c = -1, rs = -1, cs = -1;
        // The row and column start at -1, a cell no button can have, so a button absent from the
        // grid fails instead of matching by chance. The spans are read because the call needs
        // them, but they are not compared.
        form.positionButtonLayout->getItemPosition(form.positionButtonLayout->indexOf(p.button), &r, &c, &rs, &cs);
        EXPECT_EQ(r, p.row) << p.button->objectName().toStdString();
        EXPECT_EQ(c, p.column) << p.button->objectName().toStdString();
        EXPECT_EQ(p.button->size(), QSize(30, 30));
    }
    // Creation order, not grid order: up, left, right, down, reset.
    std::vector<QWidget*> order;
    // Walks the Tab order from upButton, itself included, and skips whatever is not a tool button.
    // The focus chain is a ring, so with fewer than five tool buttons the walk would come round
    // and record one twice: it still ends, and the comparison below fails.
    for (QWidget* w = form.upButton; order.size() < 5; w = w->nextInFocusChain()) {
        if (qobject_cast<QToolButton*>(w)) {
            order.push_back(w);
        }
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{form.upButton, form.leftButton, form.rightButton, form.downButton,
                                            form.resetPositionButton}));
}

TEST_F(StyleManagerFormTest, TextsFollowTheLanguageExceptThePlainOnes) {
    EXPECT_EQ(host.windowTitle(), QStringLiteral("样式管理器"));
    EXPECT_EQ(form.fontLabel->text(), QStringLiteral("字体"));
    EXPECT_EQ(form.resetPositionButton->text(), QStringLiteral("⌂"));
    EXPECT_EQ(form.resetPositionButton->toolTip(), QStringLiteral("重置位置"));
    EXPECT_EQ(form.selectedLanguagesLabel->text(), QStringLiteral("原始语言"));

    // The texts expected in one language. Both colour buttons share colour_button.
    struct Row {
        const char* language;
        QString title, font, font_color, colour_button, scale;
    };
    // English and French are applied in turn to the same form, so the second pass also shows that
    // a text can be translated again after it has already left Chinese.
    for (const Row& row : std::vector<Row>{
             {"en", "Style manager", "Font", "Text color:", "Choose color", "Scale range:"},
             {"fr", "Gestionnaire de styles", "Police", "Couleur du texte :", "Choisir une couleur",
              QStringLiteral("Plage de mise à l'échelle :")}}) {
        i18n::set_current_language_for_tests(QString::fromLatin1(row.language));
        // Brings the bound texts up to the language just set. The loop never calls retranslateUi,
        // so the bindings alone must account for the new texts.
        i18n::refresh();
        SCOPED_TRACE(row.language);
        EXPECT_EQ(host.windowTitle(), row.title);
        EXPECT_EQ(form.fontLabel->text(), row.font);
        EXPECT_EQ(form.fontColorLabel->text(), row.font_color);
        EXPECT_EQ(form.fontColorButton->text(), row.colour_button);
        EXPECT_EQ(form.backgroundColorButton->text(), row.colour_button);
        EXPECT_EQ(form.scalingRangeLabel->text(), row.scale);
        // From here on the values are the same in both passes: symbols, numbers and units are not
        // translated, and the sample sentence stays English even under French.
        EXPECT_EQ(form.upButton->text(), QStringLiteral("▲"));
        EXPECT_EQ(form.scaleRangeSeparatorLabel->text(), "~");
        EXPECT_EQ(form.backgroundOpacityLabel->text(), "200");
        EXPECT_EQ(form.languageSpacingSpinBox->suffix(), " px");
        EXPECT_EQ(form.secondarySubtitlePreviewLabel->text(),
                  "Character Name: This is a sample subtitle text for previewing style effects.");
    }
}

TEST_F(StyleManagerFormTest, SecondRetranslationLeavesTheWindowsOwnTexts) {
    // Two of these three texts stand for what the window writes while running and must survive;
    // the fontLabel text is an ordinary caption and must not.
    form.applyChangesButton->setText("applied");
    form.selectedLanguagesLabel->setText("zh, en");
    form.fontLabel->setText("changed");
    form.retranslateUi(&host);
    EXPECT_EQ(form.applyChangesButton->text(), "applied");
    EXPECT_EQ(form.selectedLanguagesLabel->text(), "zh, en");
    // Getting the caption back proves that the call did rewrite texts, so the two kept above were
    // really spared.
    EXPECT_EQ(form.fontLabel->text(), QStringLiteral("字体"));
}

TEST_F(StyleManagerFormTest, ThemedSheetsFollowAThemeSwitchFixedOnesDoNot) {
    // Taken under the starting theme and compared after the switch, so the test needs no copy of
    // these two sheets.
    const QString fixed_panel = form.previewWidget->styleSheet();
    const QString fixed_sample = form.subtitlePreviewLabel->styleSheet();
    // Looks only for the colour, so other rules in these sheets can change freely. The same three
    // widgets are checked again after the switch: the separator, for instance, goes from #FFFFFF
    // to #1C2521.
    EXPECT_TRUE(form.previewSeparator->styleSheet().contains("#FFFFFF"));
    EXPECT_TRUE(form.secondarySubtitlePreviewLabel->styleSheet().contains("#A3ADA6"));
    EXPECT_TRUE(form.backgroundColorPreview->styleSheet().contains("#CCD6CF"));
    ui::apply(nullptr, QString(ui::DARK));  // the widgets' own sheets; the application sheet is not under test
    EXPECT_TRUE(form.previewSeparator->styleSheet().contains("#1C2521"));
    EXPECT_TRUE(form.secondarySubtitlePreviewLabel->styleSheet().contains("#5C6B63"));
    EXPECT_TRUE(form.backgroundColorPreview->styleSheet().contains("#3A4741"));
    // The preview panel and main sample must be identical under both themes, character for
    // character.
    EXPECT_EQ(form.previewWidget->styleSheet(), fixed_panel);
    EXPECT_EQ(form.subtitlePreviewLabel->styleSheet(), fixed_sample);
}
