#pragma once
// Modal checklist of the script's characters that one subtitle screen
// shows: bulk buttons, a live count and a confirm button. Keeps nothing
// after it closes; the caller reads the result of an accepted run.
#include <QMap>
#include <QStringList>
#include <optional>

#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace tarvo::ui {

// Badge rule template of a palette fill token and a text token.
QString _badge_qss(const QString& fill, const QString& text);

class CharacterAssignmentDialog : public views::FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit CharacterAssignmentDialog(const QStringList& available_characters,
                                       const std::optional<QStringList>& selected_characters = std::nullopt,
                                       QWidget* parent = nullptr);

    // Ticked names in the offered order.
    QStringList get_selected_characters() const;
    void accept() override;

    void select_all();
    void select_none();
    void invert_selection();
    void update_status();
    void load_selections();

    QStringList available_characters;
    QStringList selected_characters;
    QMap<QString, QCheckBox*> checkboxes;  // keyed by name; boxes() gives the offered order
    QLabel* status_label = nullptr;
    QLabel* selection_badge = nullptr;
    QWidget* checkbox_container = nullptr;
    QVBoxLayout* checkbox_layout = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* select_none_button = nullptr;
    QPushButton* invert_selection_button = nullptr;

    // The boxes in the order of available_characters.
    QList<QCheckBox*> boxes() const;

signals:
    void characters_selected(const QStringList& names);

private:
    void _setup_ui();
    QPushButton* _create_button(const i18n::TextValue& text, bool primary);
};

}  // namespace tarvo::ui
