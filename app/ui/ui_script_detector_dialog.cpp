/*
 * Builds the widgets of a detection dialog from top to bottom into one vertical layout: settings
 * grid, progress bar, list header, problem list and button row. Small helpers make the captions,
 * and texts go through the shared setters as translatable values. The form sets starting states
 * only; filling the scene box and the list, showing the bar and enabling the jump button are left
 * to its user. Slots are connected by name as the last step, when all the named children exist.
 */
#include "app/ui/ui_script_detector_dialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui {

using i18n::tr;

QLabel* _section_label(const i18n::TextValue& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    set_text(label, text);
    // The sheet holds fixed values only, so it can go straight to Qt without a pass through the
    // theme.
    label->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 12px; padding: 0; margin: 0;"));
    return label;
}

QLabel* _dim_label(const i18n::TextValue& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    set_text(label, text);
    // $text_secondary is a theme placeholder that Qt's own style sheet parser does not know, so
    // this sheet has to go through themed().
    themed(label, QStringLiteral("color: $text_secondary; font-size: 12px;"));
    return label;
}

QFrame* _h_separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

void Ui_ScriptDetectorDialog::setupUi(QDialog* ScriptDetectorDialog) {
    QDialog* host = ScriptDetectorDialog;
    if (host->objectName().isEmpty()) {
        host->setObjectName(QStringLiteral("ScriptDetectorDialog"));
    }
    host->resize(760, 620);
    set_window_title(host, tr("台词样式检测"));
    // Opened with show(), the dialog leaves the other windows usable; exec() would make it modal
    // in spite of this.
    host->setModal(false);

    verticalLayout = new QVBoxLayout(host);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(12, 12, 12, 12);
    verticalLayout->setSpacing(10);

    // Made without a parent; addLayout below hands it to verticalLayout. Its widgets are created
    // on the host, since a layout cannot be a widget's parent.
    settingsGrid = new QGridLayout();
    settingsGrid->setContentsMargins(0, 0, 0, 0);
    settingsGrid->setHorizontalSpacing(10);
    settingsGrid->setVerticalSpacing(6);

    languageLabel = _dim_label(tr("检测语言"), host);
    languageComboBox = new QComboBox(host);
    languageComboBox->setObjectName(QStringLiteral("languageComboBox"));
    add_item(languageComboBox, tr("原始语言"));
    // The data gives the entry a fixed key, while its visible text changes with the language.
    // Index 0 is right because the box was empty before the line above.
    languageComboBox->setItemData(0, QStringLiteral("original"));
    set_tool_tip(languageComboBox, tr("选择要检测台词长度的语言"));
    languageComboBox->setMinimumWidth(140);
    sceneLabel = _dim_label(tr("检测场景"), host);
    sceneComboBox = new QComboBox(host);
    sceneComboBox->setObjectName(QStringLiteral("sceneComboBox"));
    set_tool_tip(sceneComboBox, tr("选择字幕屏幕的典型场景"));
    sceneComboBox->setMinimumWidth(200);
    startDetectionButton = new QPushButton(host);
    startDetectionButton->setObjectName(QStringLiteral("startDetectionButton"));
    set_text(startDetectionButton, tr("开始检测"));
    startDetectionButton->setProperty("class", QStringLiteral("primary"));
    startDetectionButton->setMinimumHeight(30);
    startDetectionButton->setMinimumWidth(100);
    settingsGrid->addWidget(languageLabel, 0, 0, 1, 1);
    settingsGrid->addWidget(languageComboBox, 0, 1, 1, 1);
    settingsGrid->addWidget(sceneLabel, 0, 2, 1, 1);
    settingsGrid->addWidget(sceneComboBox, 0, 3, 1, 1);
    settingsGrid->addWidget(startDetectionButton, 0, 4, 1, 1);

    styleInfoLabel = _dim_label(tr("字号/行距将自动从当前样式设置获取"), host);
    styleInfoLabel->setObjectName(QStringLiteral("styleInfoLabel"));
    // Spans all five columns, 0 to 4, of the row above; a further control in that row calls for a
    // wider span.
    settingsGrid->addWidget(styleInfoLabel, 1, 0, 1, 5);
    settingsGrid->setColumnStretch(1, 1);
    // Of the stretching columns the scene box gets two shares and the language box one; the
    // captions and the button have none.
    settingsGrid->setColumnStretch(3, 2);
    verticalLayout->addLayout(settingsGrid);

    // The dialog finds the bar by its index, so it stays a direct item.
    progressBar = new QProgressBar(host);
    // Item 1 of verticalLayout, after the settings grid at 0. Anything inserted above it shifts
    // that index.
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // A hidden widget takes no room in the layout, so the rows below move when the bar is shown.
    progressBar->setVisible(false);
    progressBar->setMinimum(0);
    progressBar->setMaximum(100);
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(3);
    verticalLayout->addWidget(progressBar);

    problemHeaderLayout = new QHBoxLayout();
    problemHeaderLayout->setContentsMargins(0, 0, 0, 0);
    problemHeaderLayout->setSpacing(8);
    problemListHeader = _section_label(tr("问题列表"), host);
    problemHeaderLayout->addWidget(problemListHeader);
    problemHeaderLayout->addStretch();
    statusLabel = _dim_label(tr("准备就绪"), host);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    problemHeaderLayout->addWidget(statusLabel);
    verticalLayout->addLayout(problemHeaderLayout);

    problemListWidget = new QListWidget(host);
    problemListWidget->setObjectName(QStringLiteral("problemListWidget"));
    problemListWidget->setAlternatingRowColors(false);
    problemListWidget->setSpacing(2);
    // The only item with a stretch factor, so extra dialog height goes to the list.
    verticalLayout->addWidget(problemListWidget, 1);

    bottomButtonLayout = new QHBoxLayout();
    bottomButtonLayout->setObjectName(QStringLiteral("bottomButtonLayout"));
    bottomButtonLayout->setSpacing(8);
    jumpToLineButton = new QPushButton(host);
    jumpToLineButton->setObjectName(QStringLiteral("jumpToLineButton"));
    set_text(jumpToLineButton, tr("跳转到选中行"));
    // Disabled at first, as the list is still empty and has no line to jump to.
    jumpToLineButton->setEnabled(false);
    set_tool_tip(jumpToLineButton, tr("双击问题行亦可跳转"));
    closeButton = new QPushButton(host);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    set_text(closeButton, tr("关闭"));
    bottomButtonLayout->addWidget(jumpToLineButton);
    bottomButtonLayout->addStretch();
    bottomButtonLayout->addWidget(closeButton);
    verticalLayout->addLayout(bottomButtonLayout);

    retranslateUi(host);
    // Matches host slots named on_<object name>_<signal> with the children that exist now. It must
    // stay after their creation, and renaming an object breaks its match without a compile error.
    QMetaObject::connectSlotsByName(host);
}

void Ui_ScriptDetectorDialog::retranslateUi(QDialog*) {}

}  // namespace tarvo::ui
