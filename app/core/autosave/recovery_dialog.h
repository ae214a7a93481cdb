#pragma once
// The modal choice offered when an autosave draft is newer than the file
// just loaded: restore the draft, keep the file, or delete the draft (a
// failed deletion keeps the dialog open with the reason).
#include <QString>

#include "app/core/autosave/draft_recovery.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;
class QPushButton;

namespace tarvo::core::autosave {

// Rules for the quiet danger button, shared by both recovery dialogs.
extern const QString QUIET_DANGER_QSS;

class AutosaveRecoveryDialog : public views::FluentFramelessDialogBase {
    Q_OBJECT
public:
    // The words follow `order`: newer by its revision, older by it (the
    // file is then the default choice), or only later by its time.
    AutosaveRecoveryDialog(const QString& original_path, const QString& draft_mtime_str, QWidget* parent = nullptr,
                           DiscardCallback discard_callback = {}, DraftOrder order = DraftOrder::newer);

    QString result_code() const { return _result_code; }

    QLabel* body_label = nullptr;
    QLabel* discard_error_label = nullptr;
    QPushButton* restore_btn = nullptr;
    QPushButton* keep_btn = nullptr;
    QPushButton* discard_btn = nullptr;

private slots:
    void _on_restore();
    void _on_keep();
    void _on_discard();

private:
    QString _result_code = QStringLiteral("keep");
    DiscardCallback _discard_callback;
};

// The console's prompt: runs the dialog modally and answers its choice.
QString run_recovery_dialog(const QString& original_path, const QString& draft_mtime_str, QWidget* parent,
                            const DiscardCallback& discard, DraftOrder order);

}  // namespace tarvo::core::autosave
