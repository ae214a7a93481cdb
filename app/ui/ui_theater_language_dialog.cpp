/*
 * Builds the fixed widget tree of a language-choice dialog and sets its texts. setupUi creates the
 * widgets from top to bottom, names them, fills in the texts through retranslateUi and then
 * connects the button box to the host dialog. The language options are not created here, just the
 * scrolling column that will hold them. retranslateUi works on the members that setupUi has
 * filled, so setupUi has to run first.
 */
#include "app/ui/ui_theater_language_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui {

void Ui_TheaterLanguageDialog::setupUi(QDialog* dialog) {
    // A name the host already carries is kept, so style rules or lookups that rely on it go on
    // working.
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("TheaterLanguageDialog"));
    dialog->resize(400, 500);
    set_window_title(dialog, i18n::tr("台词表自定义"));
    dialog->setModal(true);

    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(15, 15, 15, 15);
    verticalLayout->setSpacing(15);

    instructionLabel = new QLabel(dialog);
    instructionLabel->setObjectName(QStringLiteral("instructionLabel"));
    set_text(instructionLabel, i18n::tr("请选择在剧场模式表格中要显示的语言（最少1种，最多2种）："));
    instructionLabel->setWordWrap(true);
    QFont font;
    font.setPointSize(10);
    instructionLabel->setFont(font);
    themed(instructionLabel, QStringLiteral("color: $text; margin-bottom: 10px;"));
    verticalLayout->addWidget(instructionLabel);

    languageGroupBox = new QGroupBox(dialog);
    languageGroupBox->setObjectName(QStringLiteral("languageGroupBox"));
    set_title(languageGroupBox, i18n::tr("可选语言"));
    languageLayout = new QVBoxLayout(languageGroupBox);
    languageLayout->setObjectName(QStringLiteral("languageLayout"));
    languageLayout->setContentsMargins(10, 15, 10, 10);
    languageLayout->setSpacing(8);
    scrollArea = new QScrollArea(languageGroupBox);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setFrameShape(QFrame::NoFrame);
    languageWidget = new QWidget();
    languageWidget->setObjectName(QStringLiteral("languageWidget"));
    languageOptionsLayout = new QVBoxLayout(languageWidget);
    languageOptionsLayout->setObjectName(QStringLiteral("languageOptionsLayout"));
    languageOptionsLayout->setContentsMargins(5, 5, 5, 5);
    languageOptionsLayout->setSpacing(8);
    // The stretch pushes the options to the top, so they have to be inserted before it: with the
    // column still empty, count() is 1 and the first option goes to index 0.
    languageOptionsLayout->addStretch();
    scrollArea->setWidget(languageWidget);  // the scroll area takes ownership
    languageLayout->addWidget(scrollArea);
    verticalLayout->addWidget(languageGroupBox);

    statusLabel = new QLabel(dialog);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    set_text(statusLabel, i18n::tr("已选择: 0 种语言"));
    themed(statusLabel, QStringLiteral("color: $text_secondary; font-size: 9pt; padding: 5px;"));
    verticalLayout->addWidget(statusLabel);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Reset);
    buttonBox->setOrientation(Qt::Horizontal);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(dialog);
    // accept and reject are virtual, so a host that overrides them gets the click first. Reset has
    // its own button role and triggers neither signal, which leaves the dialog open.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Looks up children by object name, so it has to come after the setObjectName calls.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_TheaterLanguageDialog::retranslateUi(QDialog* dialog) {
    set_window_title(dialog, i18n::tr("台词表自定义"));
    set_text(instructionLabel, i18n::tr("请选择在剧场模式表格中要显示的语言（最少1种，最多2种）："));
    set_title(languageGroupBox, i18n::tr("可选语言"));
    // Puts the status line back to zero, so a host that shows a count has to write it again after
    // this call.
    set_text(statusLabel, i18n::tr("已选择: 0 种语言"));
}

}  // namespace tarvo::ui
