#pragma once
// Modal choice of the one or two languages the subtitle windows show, and of
// their order: every offered language as a check box on the left, the
// chosen ones as draggable chips on the right. The opener's selection list
// is never changed; the result arrives through languages_selected (emitted
// just before the dialog accepts) or get_selected_languages.
#include <QLoggingCategory>
#include <QMap>
#include <QStringList>
#include <vector>

#include "app/utils/ordered_map.h"
#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tarvo::views {

Q_DECLARE_LOGGING_CATEGORY(lcLanguageSelectionDialog)

class LanguageSelectionDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // Display name to code, in the offer's order.
    using LanguageMap = utils::OrderedMap<QString, QString>;
    // The most languages a choice may hold.
    static constexpr int MAX_LANGUAGES = 2;

    LanguageSelectionDialog(const LanguageMap& available_languages, const QStringList& selected_languages = {},
                            QWidget* parent = nullptr);

    QStringList get_selected_languages() const { return selected_languages; }
    void set_selected_languages(const QStringList& languages);

    void _setup_ui();
    void _append_dialog_style();
    void _on_language_selection_changed();
    void _update_displays();
    void _update_selected_list();
    QString _get_display_name(const QString& lang_code) const;
    QString _get_chip_label(const QString& lang_code) const;
    void _sync_order_from_list();
    void _on_list_rows_moved();
    void _update_button_states();
    void _move_selected_up();
    void _move_selected_down();
    void _on_ok_clicked();

    LanguageMap available_languages;
    QStringList selected_languages;
    // Code to box, in the order the boxes were made (by display name).
    std::vector<std::pair<QString, QCheckBox*>> language_checkboxes;
    QListWidget* selected_list = nullptr;
    QLabel* available_count_label = nullptr;
    QLabel* selected_count_label = nullptr;
    QLabel* selected_hint_label = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* ok_button = nullptr;

signals:
    void languages_selected(const QStringList& languages);

private:
    QCheckBox* _checkbox(const QString& code) const;
};

}  // namespace tarvo::views
