#pragma once
// Widget tree of the character colour dialog: instruction, add / delete /
// reset toolbar, a three-column table of characters and colours, a preview
// row and OK / Cancel. The console carries the form; the colour dialog window
// builds a tree of its own and does not apply it.

class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QTableWidget;
class QVBoxLayout;

namespace tarvo::ui {

class Ui_CharacterColorDialog {
public:
    // Builds the tree on a modal host (named "CharacterColorDialog" only when
    // it has no name), sets the texts and ties OK / Cancel to accept / reject.
    void setupUi(QDialog* CharacterColorDialog);
    // Sets the title, every text and the preview sample's sheet again.
    void retranslateUi(QDialog* CharacterColorDialog);

    QVBoxLayout* verticalLayout = nullptr;
    QLabel* instructionLabel = nullptr;
    QHBoxLayout* toolbarLayout = nullptr;
    QPushButton* addCharacterButton = nullptr;
    QPushButton* removeCharacterButton = nullptr;
    QPushButton* resetColorsButton = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QTableWidget* characterColorTable = nullptr;
    QHBoxLayout* previewLayout = nullptr;
    QLabel* previewLabel = nullptr;
    QLabel* previewTextLabel = nullptr;
    QSpacerItem* horizontalSpacer2 = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

}  // namespace tarvo::ui
