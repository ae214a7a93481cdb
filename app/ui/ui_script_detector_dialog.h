#pragma once
// Widget tree of the line style check dialog: language and scene choice with
// the start button, a thin hidden progress bar, the problem list with its
// status line, and the jump / close row. Texts are set where each widget is
// made; retranslateUi has nothing left to do.
#include "app/i18n/localized_text.h"

class QComboBox;
class QDialog;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tarvo::ui {

// A section heading in a fixed style (not themed).
QLabel* _section_label(const i18n::TextValue& text, QWidget* parent);
// A dimmed caption whose colour follows the theme.
QLabel* _dim_label(const i18n::TextValue& text, QWidget* parent);
// A plain 1 px horizontal rule.
QFrame* _h_separator(QWidget* parent);

class Ui_ScriptDetectorDialog {
public:
    // Builds the tree on the host (named "ScriptDetectorDialog" only when it
    // has no name) and connects the host's slots by name.
    void setupUi(QDialog* ScriptDetectorDialog);
    // Every text is already set by setupUi and bound there.
    void retranslateUi(QDialog* ScriptDetectorDialog);

    QVBoxLayout* verticalLayout = nullptr;
    QGridLayout* settingsGrid = nullptr;         // no object name
    QLabel* languageLabel = nullptr;             // no object name
    QComboBox* languageComboBox = nullptr;
    QLabel* sceneLabel = nullptr;                // no object name
    QComboBox* sceneComboBox = nullptr;
    QPushButton* startDetectionButton = nullptr;
    QLabel* styleInfoLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QHBoxLayout* problemHeaderLayout = nullptr;  // no object name
    QLabel* problemListHeader = nullptr;         // no object name
    QLabel* statusLabel = nullptr;
    QListWidget* problemListWidget = nullptr;
    QHBoxLayout* bottomButtonLayout = nullptr;
    QPushButton* jumpToLineButton = nullptr;
    QPushButton* closeButton = nullptr;
};

}  // namespace tarvo::ui
