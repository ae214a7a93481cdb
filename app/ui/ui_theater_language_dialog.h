#pragma once
// Layout of the performance-table language dialog: an instruction, a group
// of language options in a scrolling column (empty apart from a trailing
// stretch), a status line and Ok, Cancel and Reset buttons. Texts are bound
// translations and the two style sheets follow the theme.
class QDialog;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tarvo::ui {

class Ui_TheaterLanguageDialog {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* instructionLabel = nullptr;
    QGroupBox* languageGroupBox = nullptr;
    QVBoxLayout* languageLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* languageWidget = nullptr;
    QVBoxLayout* languageOptionsLayout = nullptr;
    QLabel* statusLabel = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    // Builds the tree on the dialog once; Reset gets no connection.
    void setupUi(QDialog* TheaterLanguageDialog);
    void retranslateUi(QDialog* TheaterLanguageDialog);
};

}  // namespace tarvo::ui
