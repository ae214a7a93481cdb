/*
 * Builds a modal dialog's tree around a list in which several rows can be selected, then sets its
 * texts. setupUi fills the public members first and calls retranslateUi near its end, so the
 * latter depends on an earlier setupUi on the same form object. The widgets belong to the host
 * dialog, and the buttons above the list get no behaviour here beyond what name-based slot
 * matching finds on the host.
 */
#include "app/ui/ui_character_filter_dialog.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::ui {

using i18n::tr;

void Ui_CharacterFilterDialog::setupUi(QDialog* CharacterFilterDialog) {
    QDialog* host = CharacterFilterDialog;
    if (host->objectName().isEmpty()) {
        host->setObjectName(QStringLiteral("CharacterFilterDialog"));
    }
    host->resize(400, 300);
    host->setModal(true);

    // Becomes the host's top-level layout, so the host must come without one.
    verticalLayout = new QVBoxLayout(host);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    instructionLabel = new QLabel(host);
    instructionLabel->setObjectName(QStringLiteral("instructionLabel"));
    instructionLabel->setWordWrap(true);
    verticalLayout->addWidget(instructionLabel);

    toolbarLayout = new QHBoxLayout();
    toolbarLayout->setObjectName(QStringLiteral("toolbarLayout"));
    selectAllButton = new QPushButton(host);
    selectAllButton->setObjectName(QStringLiteral("selectAllButton"));
    toolbarLayout->addWidget(selectAllButton);
    selectNoneButton = new QPushButton(host);
    selectNoneButton->setObjectName(QStringLiteral("selectNoneButton"));
    toolbarLayout->addWidget(selectNoneButton);
    invertSelectionButton = new QPushButton(host);
    invertSelectionButton->setObjectName(QStringLiteral("invertSelectionButton"));
    toolbarLayout->addWidget(invertSelectionButton);
    // Takes up the spare width, so the three buttons stay at their natural size on the left.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    toolbarLayout->addItem(horizontalSpacer);
    verticalLayout->addLayout(toolbarLayout);

    characterListWidget = new QListWidget(host);
    characterListWidget->setObjectName(QStringLiteral("characterListWidget"));
    // In this mode a click toggles one row and leaves the others as they are, with no modifier key
    // needed.
    characterListWidget->setSelectionMode(QAbstractItemView::MultiSelection);
    verticalLayout->addWidget(characterListWidget);

    statusLayout = new QHBoxLayout();
    statusLayout->setObjectName(QStringLiteral("statusLayout"));
    statusLabel = new QLabel(host);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLayout->addWidget(statusLabel);
    horizontalSpacer2 = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    statusLayout->addItem(horizontalSpacer2);
    verticalLayout->addLayout(statusLayout);

    buttonBox = new QDialogButtonBox(host);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(host);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, host, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, host, &QDialog::reject);
    // Comes last because it searches the host's existing children by object name for slots of the
    // form on_<object name>_<signal>.
    QMetaObject::connectSlotsByName(host);
}

void Ui_CharacterFilterDialog::retranslateUi(QDialog* CharacterFilterDialog) {
    set_window_title(CharacterFilterDialog, tr("按角色筛选台词"));
    set_text(instructionLabel, tr("选择要显示的角色，取消选择的角色将被隐藏："));
    set_text(selectAllButton, tr("全选"));
    set_text(selectNoneButton, tr("全不选"));
    set_text(invertSelectionButton, tr("反选"));
    // A fixed text, not a count of the list, so code that shows real numbers has to write them
    // again after a call to this method.
    set_text(statusLabel, tr("共 0 个角色，已选择 0 个"));
}

}  // namespace tarvo::ui
