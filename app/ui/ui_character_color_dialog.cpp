/*
 * Creates a dialog's widget tree in code and then fills in its texts. setupUi stores each widget
 * and layout in a public member before it calls retranslateUi, which reads those members without a
 * null check, so retranslateUi may run again later but not before setupUi. The form object deletes
 * nothing: the widgets are children of the host dialog and go with it.
 */
#include "app/ui/ui_character_color_dialog.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::ui {

using i18n::tr;

// The host must not have a layout yet, because a widget holds one top-level layout and
// verticalLayout claims that place. Rows appear from top to bottom in the order in which they are
// added to it.
void Ui_CharacterColorDialog::setupUi(QDialog* CharacterColorDialog) {
    QDialog* host = CharacterColorDialog;
    if (host->objectName().isEmpty()) {
        host->setObjectName(QStringLiteral("CharacterColorDialog"));
    }
    host->resize(600, 400);
    host->setModal(true);

    verticalLayout = new QVBoxLayout(host);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    instructionLabel = new QLabel(host);
    instructionLabel->setObjectName(QStringLiteral("instructionLabel"));
    instructionLabel->setWordWrap(true);
    verticalLayout->addWidget(instructionLabel);

    // Created without a parent; addLayout below hands it to verticalLayout, which then owns it.
    // The expanding spacer at its end takes the spare width and keeps the three buttons at the
    // left.
    toolbarLayout = new QHBoxLayout();
    toolbarLayout->setObjectName(QStringLiteral("toolbarLayout"));
    addCharacterButton = new QPushButton(host);
    addCharacterButton->setObjectName(QStringLiteral("addCharacterButton"));
    toolbarLayout->addWidget(addCharacterButton);
    removeCharacterButton = new QPushButton(host);
    removeCharacterButton->setObjectName(QStringLiteral("removeCharacterButton"));
    removeCharacterButton->setEnabled(false);
    toolbarLayout->addWidget(removeCharacterButton);
    resetColorsButton = new QPushButton(host);
    resetColorsButton->setObjectName(QStringLiteral("resetColorsButton"));
    toolbarLayout->addWidget(resetColorsButton);
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    toolbarLayout->addItem(horizontalSpacer);
    verticalLayout->addLayout(toolbarLayout);

    characterColorTable = new QTableWidget(host);
    // A new table has no columns, so the count must be raised before header items are set: an item
    // for a column that does not exist would not be kept.
    if (characterColorTable->columnCount() < 3) {
        characterColorTable->setColumnCount(3);
    }
    for (int column = 0; column < 3; ++column) {
        set_horizontal_header_item(characterColorTable, column, new QTableWidgetItem());
    }
    characterColorTable->setObjectName(QStringLiteral("characterColorTable"));
    characterColorTable->setColumnCount(3);
    characterColorTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    characterColorTable->setShowGrid(true);
    characterColorTable->setSortingEnabled(false);
    characterColorTable->horizontalHeader()->setVisible(true);
    characterColorTable->verticalHeader()->setVisible(false);
    verticalLayout->addWidget(characterColorTable);

    previewLayout = new QHBoxLayout();
    previewLayout->setObjectName(QStringLiteral("previewLayout"));
    previewLabel = new QLabel(host);
    previewLabel->setObjectName(QStringLiteral("previewLabel"));
    previewLayout->addWidget(previewLabel);
    previewTextLabel = new QLabel(host);
    previewTextLabel->setObjectName(QStringLiteral("previewTextLabel"));
    previewLayout->addWidget(previewTextLabel);
    horizontalSpacer2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    previewLayout->addItem(horizontalSpacer2);
    verticalLayout->addLayout(previewLayout);

    buttonBox = new QDialogButtonBox(host);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    // Runs once the header items and labels exist, since it writes to them.
    retranslateUi(host);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, host, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, host, &QDialog::reject);
    // Matches slots of the host named on_<object name>_<signal> to its children, which is why the
    // object names are set first and matter beyond styling.
    QMetaObject::connectSlotsByName(host);
}

void Ui_CharacterColorDialog::retranslateUi(QDialog* CharacterColorDialog) {
    set_window_title(CharacterColorDialog, tr("角色颜色管理"));
    set_text(instructionLabel, tr("为每个角色设置台词显示颜色。双击颜色方块可以修改颜色。"));
    set_text(addCharacterButton, tr("添加角色"));
    set_text(removeCharacterButton, tr("删除角色"));
    set_text(resetColorsButton, tr("重置默认颜色"));
    // Header items 0 to 2 are the ones that setupUi placed; horizontalHeaderItem gives null for a
    // column without an item.
    set_text(characterColorTable->horizontalHeaderItem(0), tr("角色名称"));
    set_text(characterColorTable->horizontalHeaderItem(1), tr("颜色预览"));
    set_text(characterColorTable->horizontalHeaderItem(2), tr("颜色值"));
    set_text(previewLabel, tr("效果预览："));
    set_text(previewTextLabel, tr("示例台词文本"));
    // A style sheet is no bound slot: it takes the rendering of the moment.
    previewTextLabel->setStyleSheet(
        tr("QLabel { padding: 5px; border: 1px solid gray; background-color: white; }").content());
}

}  // namespace tarvo::ui
