#pragma once
// The one confirmation shown before an irreversible deletion: headline,
// explanation, a summary tile naming what goes, a risk card, and cancel and
// danger-coloured confirm buttons. It deletes nothing: only its modal
// result (Accepted through the confirm button alone) reaches the caller.
#include <optional>

#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QFrame;
class QLabel;
class QPushButton;

namespace tarvo::views {

class DestructiveActionDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    // A translated text stays bound and follows a language switch; a plain
    // one (a name, a preview of the operator's lines) is shown as it is.
    struct Texts {
        i18n::TextValue window_title{QString()};
        i18n::TextValue title_text{QString()};
        i18n::TextValue hint_text{QString()};
        i18n::TextValue summary_title{QString()};
        i18n::TextValue summary_name{QString()};
        i18n::TextValue summary_meta{QString()};
        i18n::TextValue warning_text{QString()};
        std::optional<i18n::TextValue> confirm_text;  // none: "确认删除"
        std::optional<i18n::TextValue> cancel_text;   // none: "取消"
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
