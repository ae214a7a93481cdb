#pragma once
// Widget tree of the character filter dialog: instruction, select all / none
// / invert row, a multi-selection character list, the count line and OK /
// Cancel. The console carries the form; the filter dialog window builds a
// tree of its own and does not apply it.

class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace tarvo::ui {

class Ui_CharacterFilterDialog {
public:
    // Builds the tree on a modal host (named "CharacterFilterDialog" only when
    // it has no name), sets the texts and ties OK / Cancel to accept / reject.
    void setupUi(QDialog* CharacterFilterDialog);
    // Sets the six texts again; the count line goes back to zero counts.
    void retranslateUi(QDialog* CharacterFilterDialog);

    QVBoxLayout* verticalLayout = nullptr;
    QLabel* instructionLabel = nullptr;
    QHBoxLayout* toolbarLayout = nullptr;
    QPushButton* selectAllButton = nullptr;
    QPushButton* selectNoneButton = nullptr;
    QPushButton* invertSelectionButton = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QListWidget* characterListWidget = nullptr;
    QHBoxLayout* statusLayout = nullptr;
    QLabel* statusLabel = nullptr;
    QSpacerItem* horizontalSpacer2 = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

}  // namespace tarvo::ui
