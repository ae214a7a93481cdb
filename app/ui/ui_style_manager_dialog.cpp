/*
 * Builds a style dialog in three parts: a fixed-size preview panel with sample lines, a form of
 * style controls, and a row of action buttons. Small helpers create named labels, row layouts and
 * pad buttons, and lambdas inside setupUi make the paired range boxes. Each form row is created,
 * filled and then added, so the code order is the order on screen. setupUi ends by running
 * retranslateUi over the finished widgets and connecting slots by name. The form gives starting
 * values only and links no control to another or to the preview.
 */
#include "app/ui/ui_style_manager_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFontComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/native/icons.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui {

namespace {

using i18n::tr;

// One QLabel rule laid out over several indented lines, as the sample
// sheets are written.
QString sample_sheet(const QStringList& declarations) {
    // The declarations end up inside one QLabel rule, indented by 16 spaces each. They are copied
    // as they are, so each must bring its own semicolon; without it the next line would be read as
    // part of the same value. An empty list gives a rule with an empty body.
    QString sheet = QStringLiteral("\n            QLabel {\n");
    for (const QString& line : declarations) {
        sheet += QStringLiteral("                ") + line + QLatin1Char('\n');
    }
    return sheet + QStringLiteral("            }\n        ");
}

QLabel* label(QWidget* parent, const char* name) {
    auto* widget = new QLabel(parent);
    // The name is what findChild, style sheet selectors and the connection by name go by. It is
    // read as Latin-1, so names have to stay within that range.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The default of -1 leaves the gap to the widget style, while 0 is a real value and closes it. The
// layout has no parent yet and is owned by nobody until it is added to another layout.
QHBoxLayout* row_layout(const char* name, int spacing = -1) {
    auto* layout = new QHBoxLayout();
    layout->setObjectName(QString::fromLatin1(name));
    if (spacing >= 0) {
        layout->setSpacing(spacing);
    }
    return layout;
}

QToolButton* pad_button(QWidget* parent, const char* name, const QString& glyph) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    // Sets the glyph as plain text; retranslateUi later sets it again through the translation.
    button->setText(glyph);
    button->setFixedSize(30, 30);
    return button;
}

}  // namespace

// Must run once on a host that has no layout yet, as Qt refuses a second top-level layout on a
// widget. Controls are created in the order they are meant to be reached by the Tab key, since Qt
// takes that order from creation.
void Ui_StyleManagerDialog::setupUi(QDialog* StyleManagerDialog) {
    QDialog* host = StyleManagerDialog;
    if (host->objectName().isEmpty()) {
        host->setObjectName(QStringLiteral("StyleManagerDialog"));
    }
    host->resize(600, 900);
    set_window_title(host, tr("样式管理器"));
    host->setModal(false);

    verticalLayout = new QVBoxLayout(host);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(24, 0, 24, 20);
    verticalLayout->setSpacing(14);

    // Preview area: a fixed black panel with the sample lines centred in it.
    previewGroupBox = new QGroupBox(host);
    previewGroupBox->setObjectName(QStringLiteral("previewGroupBox"));
    set_title(previewGroupBox, tr("字幕预览"));
    // The panel inside is 390 high, so this leaves 450 - 390 = 60 px for the group title and the
    // margins around it.
    previewGroupBox->setMinimumHeight(450);
    previewLayout = new QVBoxLayout(previewGroupBox);
    previewLayout->setObjectName(QStringLiteral("previewLayout"));
    previewLayout->setAlignment(Qt::AlignHCenter);

    previewWidget = new QWidget(previewGroupBox);
    previewWidget->setObjectName(QStringLiteral("previewWidget"));
    previewWidget->setMinimumSize(520, 390);
    // Equal minimum and maximum pin the panel at 520 x 390 whatever the dialog size, so the
    // samples wrap at the same width after a resize.
    previewWidget->setMaximumSize(520, 390);
    // Tells Qt to draw the style sheet background on this widget itself.
    previewWidget->setAttribute(Qt::WA_StyledBackground, true);
    // The selector names the panel, so the black background and the corners do not pass down to
    // the labels inside it. It depends on the object name set above; change both together.
    previewWidget->setStyleSheet(
        QStringLiteral("QWidget#previewWidget { background-color: black; border: none; border-radius: 10px; }"));
    previewWidgetLayout = new QVBoxLayout(previewWidget);
    previewWidgetLayout->setAlignment(Qt::AlignCenter);
    // With 40 px on each side, the samples have 520 - 80 = 440 px across and 390 - 80 = 310 px in
    // height.
    previewWidgetLayout->setContentsMargins(40, 40, 40, 40);
    previewWidgetLayout->setSpacing(0);
    // Pairs with the stretch added after the last sample: the two share the free height, so the
    // visible samples stay centred vertically whether one or both are shown.
    previewWidgetLayout->addStretch();

    subtitlePreviewLabel = label(previewWidget, "subtitlePreviewLabel");
    set_text(subtitlePreviewLabel,
             tr("角色名: 这是一段示例字幕文本，用于预览样式效果。这里可以看到字体、颜色、大小的实际显示效果。"));
    subtitlePreviewLabel->setAlignment(Qt::AlignCenter);
    // Without wrapping, the long sample line would need far more than the 440 px between the
    // margins.
    subtitlePreviewLabel->setWordWrap(true);
    // All colours here are fixed values, so the sheet is set directly. The second sample uses a
    // theme placeholder and has to go through themed().
    subtitlePreviewLabel->setStyleSheet(sample_sheet({
        QStringLiteral("color: white;"),
        QStringLiteral("background-color: rgba(0, 0, 0, 200);"),
        QStringLiteral("font-family: 'Microsoft YaHei UI';"),
        QStringLiteral("font-size: 28px;"),
        QStringLiteral("padding: 25px;"),
        QStringLiteral("border-radius: 8px;"),
        QStringLiteral("margin: 10px;"),
    }));
    previewWidgetLayout->addWidget(subtitlePreviewLabel);

    previewSeparator = new QFrame(previewWidget);
    previewSeparator->setObjectName(QStringLiteral("previewSeparator"));
    previewSeparator->setFrameShape(QFrame::HLine);
    themed(previewSeparator, QStringLiteral("QFrame { color: white; background-color: $surface; max-height: 2px; }"));
    // The preview starts with one language. The separator and the second sample are hidden each on
    // its own, so showing a second language means showing both; while hidden they take no space.
    previewSeparator->hide();
    previewWidgetLayout->addWidget(previewSeparator);

    secondarySubtitlePreviewLabel = label(previewWidget, "secondarySubtitlePreviewLabel");
    // A fixed string without tr, so this sample stays English when the interface language changes.
    set_text(secondarySubtitlePreviewLabel,
             QStringLiteral("Character Name: This is a sample subtitle text for previewing style effects."));
    secondarySubtitlePreviewLabel->setAlignment(Qt::AlignCenter);
    secondarySubtitlePreviewLabel->setWordWrap(true);
    themed(secondarySubtitlePreviewLabel, sample_sheet({
                                              QStringLiteral("color: $text_disabled;"),
                                              QStringLiteral("background-color: rgba(0, 0, 0, 200);"),
                                              QStringLiteral("font-family: 'Microsoft YaHei UI';"),
                                              QStringLiteral("font-size: 22px;"),
                                              QStringLiteral("padding: 20px;"),
                                              QStringLiteral("border-radius: 8px;"),
                                              QStringLiteral("margin: 10px;"),
                                          }));
    secondarySubtitlePreviewLabel->hide();
    previewWidgetLayout->addWidget(secondarySubtitlePreviewLabel);
    previewWidgetLayout->addStretch();
    previewLayout->addWidget(previewWidget);
    verticalLayout->addWidget(previewGroupBox);

    // Style form.
    QGroupBox* box = styleEditGroupBox = new QGroupBox(host);
    styleEditGroupBox->setObjectName(QStringLiteral("styleEditGroupBox"));
    set_title(styleEditGroupBox, tr("样式编辑"));
    styleEditLayout = new QFormLayout(styleEditGroupBox);
    styleEditLayout->setObjectName(QStringLiteral("styleEditLayout"));
    styleEditLayout->setHorizontalSpacing(16);
    styleEditLayout->setVerticalSpacing(10);
    // Labels line up on the left edge and sit at mid-height beside taller fields such as the pad.
    styleEditLayout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // box is a short name for styleEditGroupBox. The form controls are its children, so disabling
    // that one group disables them all.
    fontLabel = label(box, "fontLabel");
    set_text(fontLabel, tr("字体:"));
    fontComboBox = new QFontComboBox(box);
    fontComboBox->setObjectName(QStringLiteral("fontComboBox"));
    fontComboBox->setCurrentFont(QFont(QStringLiteral("Microsoft YaHei UI")));
    styleEditLayout->addRow(fontLabel, fontComboBox);

    fontSizeLabel = label(box, "fontSizeLabel");
    set_text(fontSizeLabel, tr("尺寸"));
    fontSizeSpinBox = new QSpinBox(box);
    fontSizeSpinBox->setObjectName(QStringLiteral("fontSizeSpinBox"));
    fontSizeSpinBox->setMinimum(8);
    fontSizeSpinBox->setMaximum(72);
    // Set after the limits, because a spin box clamps its value to the range in force at that
    // moment.
    fontSizeSpinBox->setValue(24);
    styleEditLayout->addRow(fontSizeLabel, fontSizeSpinBox);

    // The lambdas copy the box pointer and leave the new widget out of any layout; the caller adds
    // it to its row.
    auto separator = [box](const char* name) {
        QLabel* widget = label(box, name);
        set_text(widget, QStringLiteral("~"));
        return widget;
    };
    auto scale_box = [box](const char* name, double maximum, double value) {
        auto* spin = new QDoubleSpinBox(box);
        spin->setObjectName(QString::fromLatin1(name));
        // Two decimals are needed for the 0.05 step: with one decimal, 0.55 would be rounded away.
        spin->setDecimals(2);
        spin->setSingleStep(0.05);
        spin->setMinimum(0.1);
        // Comes before setValue so that the start value is checked against the final limits.
        spin->setMaximum(maximum);
        spin->setValue(value);
        spin->setFixedWidth(96);
        return spin;
    };
    auto size_box = [box](const char* name, int minimum, int value) {
        auto* spin = new QSpinBox(box);
        spin->setObjectName(QString::fromLatin1(name));
        spin->setMinimum(minimum);
        // The limit must be raised before the value is set. A new QSpinBox ends at 99, so a start
        // value of 300 set first would be cut to 99 and stay there.
        spin->setMaximum(500);
        spin->setValue(value);
        spin->setFixedWidth(96);
        return spin;
    };

    scalingRangeLabel = label(box, "scalingRangeLabel");
    set_text(scalingRangeLabel, tr("缩放范围:"));
    scalingRangeLayout = row_layout("scalingRangeLayout", 8);
    // Runs from 0.1 to 5.0 and starts at 0.5, while its partner goes up to 10.0 and starts at 3.0.
    // Each box checks its own limits only; the form does not compare the two.
    scaleMinSpinBox = scale_box("scaleMinSpinBox", 5.0, 0.5);
    scalingRangeLayout->addWidget(scaleMinSpinBox);
    scaleRangeSeparatorLabel = separator("scaleRangeSeparatorLabel");
    scalingRangeLayout->addWidget(scaleRangeSeparatorLabel);
    scaleMaxSpinBox = scale_box("scaleMaxSpinBox", 10.0, 3.0);
    scalingRangeLayout->addWidget(scaleMaxSpinBox);
    // The trailing stretch takes up the spare width, so the boxes stay together at the left of the
    // field column.
    scalingRangeLayout->addStretch();
    // Adding the row hands the parentless layout over to the form layout, which owns it from here
    // on.
    styleEditLayout->addRow(scalingRangeLabel, scalingRangeLayout);

    primaryFontRangeLabel = label(box, "primaryFontRangeLabel");
    set_text(primaryFontRangeLabel, tr("主字号范围:"));
    primaryFontRangeLayout = row_layout("primaryFontRangeLayout", 8);
    // The main size may go from 8 to 500 and starts with the range 12 to 300.
    primaryFontMinSpinBox = size_box("primaryFontMinSpinBox", 8, 12);
    primaryFontRangeLayout->addWidget(primaryFontMinSpinBox);
    primaryFontRangeSeparatorLabel = separator("primaryFontRangeSeparatorLabel");
    primaryFontRangeLayout->addWidget(primaryFontRangeSeparatorLabel);
    primaryFontMaxSpinBox = size_box("primaryFontMaxSpinBox", 8, 300);
    primaryFontRangeLayout->addWidget(primaryFontMaxSpinBox);
    primaryFontRangeLayout->addStretch();
    styleEditLayout->addRow(primaryFontRangeLabel, primaryFontRangeLayout);

    secondaryFontRangeLabel = label(box, "secondaryFontRangeLabel");
    set_text(secondaryFontRangeLabel, tr("次字号范围:"));
    secondaryFontRangeLayout = row_layout("secondaryFontRangeLayout", 8);
    // The second language may be smaller: it starts at a lower limit of 6 instead of 8, with the
    // range 10 to 240 preset.
    secondaryFontMinSpinBox = size_box("secondaryFontMinSpinBox", 6, 10);
    secondaryFontRangeLayout->addWidget(secondaryFontMinSpinBox);
    secondaryFontRangeSeparatorLabel = separator("secondaryFontRangeSeparatorLabel");
    secondaryFontRangeLayout->addWidget(secondaryFontRangeSeparatorLabel);
    secondaryFontMaxSpinBox = size_box("secondaryFontMaxSpinBox", 6, 240);
    secondaryFontRangeLayout->addWidget(secondaryFontMaxSpinBox);
    secondaryFontRangeLayout->addStretch();
    styleEditLayout->addRow(secondaryFontRangeLabel, secondaryFontRangeLayout);

    fontColorLabel = label(box, "fontColorLabel");
    set_text(fontColorLabel, tr("字体颜色:"));
    fontColorLayout = row_layout("fontColorLayout", 8);
    fontColorButton = new QPushButton(box);
    fontColorButton->setObjectName(QStringLiteral("fontColorButton"));
    set_text(fontColorButton, tr("选择颜色"));
    // A minimum and not a fixed width, so a longer translation can still widen the button.
    fontColorButton->setMinimumWidth(100);
    fontColorLayout->addWidget(fontColorButton);
    fontColorLayout->addStretch();
    styleEditLayout->addRow(fontColorLabel, fontColorLayout);

    backgroundColorLabel = label(box, "backgroundColorLabel");
    set_text(backgroundColorLabel, tr("背景颜色:"));
    backgroundColorLayout = row_layout("backgroundColorLayout", 8);
    backgroundColorButton = new QPushButton(box);
    backgroundColorButton->setObjectName(QStringLiteral("backgroundColorButton"));
    set_text(backgroundColorButton, tr("选择颜色"));
    backgroundColorButton->setMinimumWidth(100);
    backgroundColorLayout->addWidget(backgroundColorButton);
    backgroundColorPreview = label(box, "backgroundColorPreview");
    // A label without text, used as a colour swatch. The fixed size is what gives it an area, as
    // an empty label would ask for almost none.
    backgroundColorPreview->setFixedSize(30, 30);
    // The border colour comes from the theme, so this sheet goes through themed() even though its
    // background is a fixed value.
    themed(backgroundColorPreview, QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 180); border: 1px solid "
                                                  "$border_strong; border-radius: 6px; }"));
    backgroundColorLayout->addWidget(backgroundColorPreview);
    backgroundOpacitySlider = new QSlider(Qt::Horizontal, box);
    backgroundOpacitySlider->setObjectName(QStringLiteral("backgroundOpacitySlider"));
    backgroundOpacitySlider->setMinimum(0);
    // Matches the 0 to 255 scale of a colour's alpha channel; the preset 200 is 200 / 255, about
    // 78 percent.
    backgroundOpacitySlider->setMaximum(255);
    backgroundOpacitySlider->setValue(200);
    backgroundOpacitySlider->setFixedWidth(120);
    set_tool_tip(backgroundOpacitySlider, tr("背景透明度"));
    backgroundColorLayout->addWidget(backgroundOpacitySlider);
    backgroundOpacityLabel = label(box, "backgroundOpacityLabel");
    // Repeats the slider's start value by hand. Nothing in the form ties them together, so a new
    // preset has to be entered in both places.
    set_text(backgroundOpacityLabel, QStringLiteral("200"));
    // A fixed width keeps the row from shifting as the number goes from one digit to three.
    backgroundOpacityLabel->setFixedWidth(30);
    // A dynamic property changes nothing by itself; it takes effect through a style sheet selector
    // or code that asks for it. If it is changed after the widget has been styled, the style has
    // to be applied again.
    backgroundOpacityLabel->setProperty("role", QStringLiteral("caption"));
    backgroundColorLayout->addWidget(backgroundOpacityLabel);
    backgroundColorLayout->addStretch();
    styleEditLayout->addRow(backgroundColorLabel, backgroundColorLayout);

    languageSpacingLabel = label(box, "languageSpacingLabel");
    set_text(languageSpacingLabel, tr("语言间距:"));
    // No spacing is given, so the gap stays at the style's default; with a single box and a
    // stretch it hardly shows.
    languageSpacingLayout = row_layout("languageSpacingLayout");
    languageSpacingSpinBox = new QSpinBox(box);
    languageSpacingSpinBox->setObjectName(QStringLiteral("languageSpacingSpinBox"));
    languageSpacingSpinBox->setMinimum(0);
    languageSpacingSpinBox->setMaximum(100);
    languageSpacingSpinBox->setValue(15);
    // The suffix is display only: value() still returns the plain number 15.
    set_suffix(languageSpacingSpinBox, QStringLiteral(" px"));
    set_tool_tip(languageSpacingSpinBox, tr("调整双语字幕间的垂直间距"));
    languageSpacingSpinBox->setFixedWidth(96);
    languageSpacingLayout->addWidget(languageSpacingSpinBox);
    languageSpacingLayout->addStretch();
    styleEditLayout->addRow(languageSpacingLabel, languageSpacingLayout);

    lineSpacingLabel = label(box, "lineSpacingLabel");
    set_text(lineSpacingLabel, tr("行间距:"));
    lineSpacingLayout = row_layout("lineSpacingLayout");
    lineSpacingSpinBox = new QDoubleSpinBox(box);
    lineSpacingSpinBox->setObjectName(QStringLiteral("lineSpacingSpinBox"));
    lineSpacingSpinBox->setMinimum(0.5);
    lineSpacingSpinBox->setMaximum(3.0);
    // Set while the box still has its default of two decimals. Going down to one decimal
    // afterwards leaves 1.2 as it is; a preset such as 1.25 would be rounded.
    lineSpacingSpinBox->setValue(1.2);
    // From 0.5 to 3.0 this makes 25 steps, each visible with the single decimal shown.
    lineSpacingSpinBox->setSingleStep(0.1);
    lineSpacingSpinBox->setDecimals(1);
    set_suffix(lineSpacingSpinBox, QStringLiteral(" x"));
    set_tool_tip(lineSpacingSpinBox, tr("调整同种语言内文本的行间距倍数"));
    lineSpacingSpinBox->setFixedWidth(96);
    lineSpacingLayout->addWidget(lineSpacingSpinBox);
    lineSpacingLayout->addStretch();
    styleEditLayout->addRow(lineSpacingLabel, lineSpacingLayout);

    // Nudge pad: created up, left, right, down, reset (the tab order), placed
    // on a 3 x 3 grid with reset in the middle.
    positionLabel = label(box, "positionLabel");
    set_text(positionLabel, tr("位置微调:"));
    positionLayout = row_layout("positionLayout");
    upButton = pad_button(box, "upButton", QStringLiteral("▲"));
    leftButton = pad_button(box, "leftButton", QStringLiteral("◄"));
    rightButton = pad_button(box, "rightButton", QStringLiteral("►"));
    downButton = pad_button(box, "downButton", QStringLiteral("▼"));
    resetPositionButton = pad_button(box, "resetPositionButton", QStringLiteral("⌂"));
    set_tool_tip(resetPositionButton, tr("重置位置"));
    // The grid has no parent until addLayout puts it into the row below; its buttons already
    // belong to the group box.
    positionButtonLayout = new QGridLayout();
    positionButtonLayout->setHorizontalSpacing(6);
    positionButtonLayout->setVerticalSpacing(6);
    positionButtonLayout->addWidget(upButton, 0, 1);
    positionButtonLayout->addWidget(leftButton, 1, 0);
    positionButtonLayout->addWidget(resetPositionButton, 1, 1);
    positionButtonLayout->addWidget(rightButton, 1, 2);
    positionButtonLayout->addWidget(downButton, 2, 1);
    positionLayout->addLayout(positionButtonLayout);
    // Without this stretch the grid would spread over the full field width and pull the fixed 30
    // px buttons apart.
    positionLayout->addStretch();
    styleEditLayout->addRow(positionLabel, positionLayout);

    languageSelectionLabel = label(box, "languageSelectionLabel");
    set_text(languageSelectionLabel, tr("显示语言:"));
    languageSelectionLayout = row_layout("languageSelectionLayout", 8);
    languageSelectionButton = new QPushButton(box);
    languageSelectionButton->setObjectName(QStringLiteral("languageSelectionButton"));
    set_text(languageSelectionButton, tr("选择语言..."));
    languageSelectionButton->setMinimumWidth(100);
    languageSelectionLayout->addWidget(languageSelectionButton);
    selectedLanguagesLabel = label(box, "selectedLanguagesLabel");
    // Only a starting text: retranslateUi leaves this label alone, so a later call there does not
    // reset what it shows.
    set_text(selectedLanguagesLabel, tr("原始语言"));
    selectedLanguagesLabel->setProperty("role", QStringLiteral("caption"));
    languageSelectionLayout->addWidget(selectedLanguagesLabel);
    languageSelectionLayout->addStretch();
    styleEditLayout->addRow(languageSelectionLabel, languageSelectionLayout);

    showCharacterNameLabel = label(box, "showCharacterNameLabel");
    set_text(showCharacterNameLabel, tr("显示角色名:"));
    showCharacterNameCheckBox = new QCheckBox(box);
    showCharacterNameCheckBox->setObjectName(QStringLiteral("showCharacterNameCheckBox"));
    // The box carries its own caption besides the row label, so the text can be clicked as well.
    set_text(showCharacterNameCheckBox, tr("显示角色名"));
    showCharacterNameCheckBox->setChecked(false);
    set_tool_tip(showCharacterNameCheckBox, tr("控制预览中是否显示角色名称（参考剧场模式设置）"));
    styleEditLayout->addRow(showCharacterNameLabel, showCharacterNameCheckBox);

    verticalLayout->addWidget(styleEditGroupBox);

    // Action row; its buttons belong to the host so they stay usable when the
    // style form is disabled.
    applyButtonLayout = row_layout("applyButtonLayout", 8);
    detectScriptButton = new QPushButton(host);
    detectScriptButton->setObjectName(QStringLiteral("detectScriptButton"));
    set_text(detectScriptButton, tr("检测字幕样式"));
    // Set once here, as retranslateUi deals with texts only.
    detectScriptButton->setIcon(native::icon(native::Icon::SEARCH));
    set_tool_tip(detectScriptButton, tr("检测剧本中的台词质量问题"));
    detectScriptButton->setProperty("variant", QStringLiteral("outline"));
    applyButtonLayout->addWidget(detectScriptButton);
    // The stretch between the two buttons pushes them to opposite ends of the row.
    applyButtonLayout->addStretch();
    applyChangesButton = new QPushButton(host);
    applyChangesButton->setObjectName(QStringLiteral("applyChangesButton"));
    set_text(applyChangesButton, tr("应用所有修改"));
    applyChangesButton->setProperty("variant", QStringLiteral("primary"));
    applyButtonLayout->addWidget(applyChangesButton);

    // Takes the spare height above the action row, so that row stays at the bottom edge when the
    // dialog grows.
    verticalLayout->addStretch();
    verticalLayout->addLayout(applyButtonLayout);

    // Must come after the last widget is made, because it works on the member pointers filled
    // above.
    retranslateUi(host);
    // Looks for host slots named on_<object name>_<signal>, such as one for fontSizeSpinBox, among
    // the children present now. A child added later or renamed is not matched, and the compiler
    // does not report it.
    QMetaObject::connectSlotsByName(host);
}

// Sets part of the texts again; tool tips, both sample lines, the language caption and the action
// buttons are not among them. It runs at the end of setupUi, so for the widgets listed here this
// text replaces the earlier one, and a wording change has to be made in both places. Calling it
// before setupUi has made the widgets is not possible, as it passes their pointers on.
void Ui_StyleManagerDialog::retranslateUi(QDialog* StyleManagerDialog) {
    set_window_title(StyleManagerDialog, tr("样式管理器"));
    set_title(previewGroupBox, tr("字幕预览"));
    set_title(styleEditGroupBox, tr("样式编辑"));
    set_text(fontLabel, tr("字体"));
    set_text(fontSizeLabel, tr("尺寸"));
    set_text(fontColorLabel, tr("字体颜色:"));
    set_text(fontColorButton, tr("选择颜色"));
    set_text(backgroundColorLabel, tr("背景颜色:"));
    set_text(backgroundColorButton, tr("选择颜色"));
    set_text(languageSpacingLabel, tr("语言间距:"));
    set_text(lineSpacingLabel, tr("行间距:"));
    set_text(positionLabel, tr("位置微调:"));
    // The pad glyphs pass through tr here, unlike in pad_button, so they are catalogue keys like
    // the other texts.
    set_text(upButton, tr("▲"));
    set_text(leftButton, tr("◄"));
    set_text(resetPositionButton, tr("⌂"));
    set_text(rightButton, tr("►"));
    set_text(downButton, tr("▼"));
    set_text(languageSelectionLabel, tr("显示语言:"));
    set_text(languageSelectionButton, tr("选择语言..."));
    set_text(showCharacterNameLabel, tr("显示角色名:"));
    set_text(showCharacterNameCheckBox, tr("显示角色名"));
    // The range captions follow their order in the form; the "~" labels between the boxes are
    // plain strings and need no entry.
    set_text(scalingRangeLabel, tr("缩放范围:"));
    set_text(primaryFontRangeLabel, tr("主字号范围:"));
    set_text(secondaryFontRangeLabel, tr("次字号范围:"));
}

}  // namespace tarvo::ui
