#pragma once
// The one confirmation shown before an irreversible deletion: headline,
// explanation, a summary tile naming what goes, a risk card, and cancel and
// danger-coloured confirm buttons. It deletes nothing: only its modal
// result (Accepted through the confirm button alone) reaches the caller.
#include <optional>

#include "app/views/fluent_dialog_base.h"

class QFrame;
class QLabel;
class QPushButton;

namespace tarvo::views {

class DestructiveActionDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    struct Texts {
        QString window_title;
        QString title_text;
        QString hint_text;
        QString summary_title;
        QString summary_name;
        QString summary_meta;
        QString warning_text;
        std::optional<QString> confirm_text;  // none: "确认删除"
        std::optional<QString> cancel_text;   // none: "取消"
    };

    explicit DestructiveActionDialog(const Texts& texts, QWidget* parent = nullptr);

    QLabel* title_label = nullptr;
    QLabel* hint_label = nullptr;
    QFrame* summary_card = nullptr;
    QLabel* summary_title_label = nullptr;
    QLabel* summary_name_label = nullptr;
    QLabel* summary_meta_label = nullptr;
    QFrame* warning_card = nullptr;
    QLabel* warning_title_label = nullptr;
    QLabel* warning_body_label = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* confirm_button = nullptr;

private:
    void _setup_ui();
    void _append_dialog_style();

    Texts _texts;
};

}  // namespace tarvo::views
