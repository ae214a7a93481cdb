#pragma once
// Modal choice of whose lines the edit table shows: one checkable row per
// character name, check all / none / invert, a count line, and on OK the
// set of checked names. It keeps no roster; the caller applies the result.
#include <QSet>
#include <QStringList>
#include <optional>

#include "app/views/fluent_dialog_base.h"

class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace tarvo::views {

class CharacterFilterDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // `selected_characters` none checks every name; an empty set none.
    explicit CharacterFilterDialog(const QSet<QString>& all_characters,
                                   const std::optional<QSet<QString>>& selected_characters = std::nullopt,
                                   QWidget* parent = nullptr);

    QSet<QString> get_selected_characters() const;
    void accept() override;

    void select_all();
    void select_none();
    void invert_selection();
    void update_status();
    void load_characters();

    QStringList all_characters;
    QSet<QString> selected_characters;
    QLabel* instruction_label = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* select_none_button = nullptr;
    QPushButton* invert_selection_button = nullptr;
    QListWidget* character_list_widget = nullptr;
    QLabel* status_label = nullptr;
    QDialogButtonBox* button_box = nullptr;

signals:
    void filter_changed(const QSet<QString>& characters);

protected:
    QString _base_dialog_qss(bool dark) const override;
    void showEvent(QShowEvent* event) override;

private:
    void setup_ui();
    void connect_signals();
    void _append_dialog_style();
    // The list asks for the height of all its rows, up to what the dialog
    // can hold on its screen (the base's screen share less the other parts).
    void _fit_list_to_content();
};

}  // namespace tarvo::views
