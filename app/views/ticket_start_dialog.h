#pragma once
// The question before a batch of audience tickets opens: its title and, when
// the server already reports a batch as active, whether to keep that batch,
// replace it by a new one or only close it.
#include <QString>

#include "app/utils/json_bridge.h"
#include "app/views/fluent_dialog_base.h"

class QLineEdit;
class QRadioButton;
class QPushButton;
class QLabel;

namespace tarvo::core {
class UserSession;
}

namespace tarvo::views {

struct TicketStartDialogOptions {
    core::UserSession* session = nullptr;
    QString default_title;
    QString entry_url;
    QString entry_code;
    utils::Json confirmed_session = utils::Json::object();  // the active batch; empty when none
};

class TicketStartDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit TicketStartDialog(QWidget* parent = nullptr, const TicketStartDialogOptions& options = {});

    // The batch title; the default title when the field was left empty.
    QString result_title() const;
    bool result_close_active_ticketing() const;
    // "reuse_active" or "close_and_create".
    QString result_ticket_conflict_policy() const;
    bool has_active_session() const { return _has_active; }

    QLineEdit* title_edit = nullptr;
    QRadioButton* reuse_choice = nullptr;
    QRadioButton* replace_choice = nullptr;
    QRadioButton* close_choice = nullptr;
    QPushButton* confirm_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    QString _default_title;
    bool _has_active = false;
};

}  // namespace tarvo::views
