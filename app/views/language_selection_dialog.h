#pragma once
// The modal choice of the one or two languages the subtitle windows show,
// and their order: check boxes on the left, the chosen languages as chips on
// the right, reordered by dragging. The dialog never changes the lists its
// opener hands it; the choice leaves through `languages_selected` on OK or
// `get_selected_languages`.
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tarvo::views {

class LanguageSelectionDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    static constexpr int MAX_LANGUAGES = 2;
    // Display name -> language code, in insertion order.
    using LanguageMap = std::vector<std::pair<QString, QString>>;

    struct Services {
        std::function<void(QWidget*, const QString& title, const QString& text)> show_warning;
    };

    explicit LanguageSelectionDialog(const std::optional<LanguageMap>& available_languages = std::nullopt,
                                     const std::optional<QStringList>& selected_languages = std::nullopt,
                                     QWidget* parent = nullptr, Services services = {});

    // A copy of the choice in display order.
    QStringList get_selected_languages() const { return selected_languages; }
    // Replaces the choice with the given offered codes, in the given order.
    void set_selected_languages(const std::optional<QStringList>& languages);

    void _setup_ui();
    void _append_dialog_style();
    void _on_language_selection_changed();
    void _update_displays();
    void _update_selected_list();
    QString _get_display_name(const QString& lang_code) const;
    QString _get_chip_label(const QString& lang_code) const { return _get_display_name(lang_code); }
    void _sync_order_from_list();
    void _on_list_rows_moved();
    void _update_button_states();
    void _move_selected_up();
    void _move_selected_down();
    void _on_ok_clicked();

    Services _services;
    LanguageMap available_languages;
    QStringList selected_languages;
    std::vector<std::pair<QString, QCheckBox*>> language_checkboxes;  // code, box; by display name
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
    bool _holding_box_signals = false;
};

}  // namespace tarvo::views
