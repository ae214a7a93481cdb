#pragma once
// Modal editor of the open script's metadata (name, author, translator,
// synopsis, licence), written straight into the document's own Meta on
// save; and the entry to a brand-new online identity. Saving the file and
// the dissociation itself are the console's work, after the signals.
#include "app/views/fluent_dialog_base.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace tarvo::models {
struct Meta;
}

namespace tarvo::views {

class EditScriptInfoDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // `meta` is edited in place and must outlive the dialog.
    explicit EditScriptInfoDialog(models::Meta* meta, QWidget* parent = nullptr);

    void _setup_ui();
    void _populate_fields();
    void _update_save_button_state();
    void _toggle_details(int state);
    void _resize_to_content();
    void _save_info();
    void _dissociate();

    models::Meta* _meta;
    QLineEdit* title_edit = nullptr;
    QLineEdit* author_edit = nullptr;
    QLineEdit* translator_edit = nullptr;
    QTextEdit* description_edit = nullptr;
    QLineEdit* license_edit = nullptr;
    QCheckBox* show_details_checkbox = nullptr;
    QWidget* details_group = nullptr;
    QPushButton* dissociate_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

signals:
    void info_saved();
    void dissociate_requested();
};

}  // namespace tarvo::views
