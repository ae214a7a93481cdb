#pragma once
// Widget tree of the style manager dialog: the black preview panel with its
// sample lines, the style form (font, sizes, ranges, colours, spacings,
// nudge pad, languages, character names) and the check / apply action row.
// The form only builds and labels; the dialog loads values and wires signals.

class QCheckBox;
class QDialog;
class QDoubleSpinBox;
class QFontComboBox;
class QFormLayout;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tarvo::ui {

class Ui_StyleManagerDialog {
public:
    // Builds the tree on the host (named "StyleManagerDialog" only when it has
    // no name), sets the texts, then connects the host's slots by name.
    void setupUi(QDialog* StyleManagerDialog);
    // Sets the window title, the two group titles and the 22 form texts again.
    void retranslateUi(QDialog* StyleManagerDialog);

    QVBoxLayout* verticalLayout = nullptr;
    QGroupBox* previewGroupBox = nullptr;
    QVBoxLayout* previewLayout = nullptr;
    QWidget* previewWidget = nullptr;
    QVBoxLayout* previewWidgetLayout = nullptr;  // no object name
    QLabel* subtitlePreviewLabel = nullptr;
    QFrame* previewSeparator = nullptr;
    QLabel* secondarySubtitlePreviewLabel = nullptr;

    QGroupBox* styleEditGroupBox = nullptr;
    QFormLayout* styleEditLayout = nullptr;
    QLabel* fontLabel = nullptr;
    QFontComboBox* fontComboBox = nullptr;
    QLabel* fontSizeLabel = nullptr;
    QSpinBox* fontSizeSpinBox = nullptr;
    QLabel* scalingRangeLabel = nullptr;
    QHBoxLayout* scalingRangeLayout = nullptr;
    QDoubleSpinBox* scaleMinSpinBox = nullptr;
    QLabel* scaleRangeSeparatorLabel = nullptr;
    QDoubleSpinBox* scaleMaxSpinBox = nullptr;
    QLabel* primaryFontRangeLabel = nullptr;
    QHBoxLayout* primaryFontRangeLayout = nullptr;
    QSpinBox* primaryFontMinSpinBox = nullptr;
    QLabel* primaryFontRangeSeparatorLabel = nullptr;
    QSpinBox* primaryFontMaxSpinBox = nullptr;
    QLabel* secondaryFontRangeLabel = nullptr;
    QHBoxLayout* secondaryFontRangeLayout = nullptr;
    QSpinBox* secondaryFontMinSpinBox = nullptr;
    QLabel* secondaryFontRangeSeparatorLabel = nullptr;
    QSpinBox* secondaryFontMaxSpinBox = nullptr;
    QLabel* fontColorLabel = nullptr;
    QHBoxLayout* fontColorLayout = nullptr;
    QPushButton* fontColorButton = nullptr;
    QLabel* backgroundColorLabel = nullptr;
    QHBoxLayout* backgroundColorLayout = nullptr;
    QPushButton* backgroundColorButton = nullptr;
    QLabel* backgroundColorPreview = nullptr;
    QSlider* backgroundOpacitySlider = nullptr;
    QLabel* backgroundOpacityLabel = nullptr;
    QLabel* languageSpacingLabel = nullptr;
    QHBoxLayout* languageSpacingLayout = nullptr;
    QSpinBox* languageSpacingSpinBox = nullptr;
    QLabel* lineSpacingLabel = nullptr;
    QHBoxLayout* lineSpacingLayout = nullptr;
    QDoubleSpinBox* lineSpacingSpinBox = nullptr;
    QLabel* positionLabel = nullptr;
    QHBoxLayout* positionLayout = nullptr;
    QToolButton* upButton = nullptr;
    QToolButton* leftButton = nullptr;
    QToolButton* rightButton = nullptr;
    QToolButton* downButton = nullptr;
    QToolButton* resetPositionButton = nullptr;
    QGridLayout* positionButtonLayout = nullptr;  // no object name
    QLabel* languageSelectionLabel = nullptr;
    QHBoxLayout* languageSelectionLayout = nullptr;
    QPushButton* languageSelectionButton = nullptr;
    QLabel* selectedLanguagesLabel = nullptr;
    QLabel* showCharacterNameLabel = nullptr;
    QCheckBox* showCharacterNameCheckBox = nullptr;

    QHBoxLayout* applyButtonLayout = nullptr;
    QPushButton* detectScriptButton = nullptr;
    QPushButton* applyChangesButton = nullptr;
};

}  // namespace tarvo::ui
