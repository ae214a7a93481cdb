#pragma once
// The performance table's customisation: which one or two languages it
// shows, its font size and whether its text is bold. The dialog edits
// copies only and hands the result over by three signals on confirmation.
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace tarvo::views {

class TheaterLanguageDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    static constexpr int DEFAULT_TABLE_FONT_SIZE = 14;
    static constexpr int MIN_TABLE_FONT_SIZE = 10;
    static constexpr int MAX_TABLE_FONT_SIZE = 96;
    static constexpr int MAX_LANGUAGES = 2;

    // `current_font_size` is truncated toward zero and clamped into 10..96.
    explicit TheaterLanguageDialog(const QStringList& available_languages,
                                   const std::optional<QStringList>& current_selection = std::nullopt,
                                   QWidget* parent = nullptr, double current_font_size = DEFAULT_TABLE_FONT_SIZE,
                                   bool current_font_bold = false);

    // Checked names in option order; nullopt from the static form when cancelled.
    QStringList get_selected_languages() const;
    void set_selected_languages(const QStringList& languages);
    void reset_to_default();
    int get_table_font_size() const;
    bool is_table_font_bold() const;
    void accept() override;
    void update_status_label();
    void update_ok_button_state();
    void _update_checkbox_enabled_state();
    void on_language_selection_changed(QCheckBox* sender);
    static std::optional<QStringList> get_language_selection(const QStringList& available_languages,
                                                             const std::optional<QStringList>& current_selection = std::nullopt,
                                                             QWidget* parent = nullptr,
                                                             double current_font_size = DEFAULT_TABLE_FONT_SIZE,
                                                             bool current_font_bold = false);

    void _setup_ui();
    void _populate_language_options();
    QPushButton* _create_button(const i18n::TextValue& text, bool primary);

    QStringList available_languages;
    QStringList current_selection;
    int current_font_size;
    bool current_font_bold;
    std::vector<std::pair<QString, QCheckBox*>> language_checkboxes;  // option order
    QLabel* status_label = nullptr;
    QLabel* selection_hint_label = nullptr;
    QWidget* checkbox_container = nullptr;
    QVBoxLayout* checkbox_layout = nullptr;
    QPushButton* reset_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* ok_button = nullptr;
    QSpinBox* table_font_size_spin = nullptr;
    QCheckBox* table_font_bold_check = nullptr;

signals:
    void languageSelectionChanged(const QStringList& languages);
    void tableFontSizeChanged(int size);
    void tableFontBoldChanged(bool bold);
};

}  // namespace tarvo::views
