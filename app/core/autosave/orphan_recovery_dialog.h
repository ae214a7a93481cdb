#pragma once
// At start-up: lists the autosave drafts whose script was never saved
// formally (or whose formal file is older), and lets the operator restore
// one as a new document, delete drafts after re-checking they are still the
// scanned version, or ignore them all.
#include <QString>
#include <optional>
#include <vector>

#include "app/core/autosave/draft_discovery.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tarvo::core::autosave {

class OrphanDraftRecoveryDialog : public views::FluentFramelessDialogBase {
    Q_OBJECT
public:
    explicit OrphanDraftRecoveryDialog(std::vector<OrphanDraftEntry> drafts, QWidget* parent = nullptr);

    std::optional<QString> restore_path() const { return _restore_path; }
    std::optional<OrphanDraftEntry> restore_entry() const;

    QListWidget* list_widget = nullptr;
    QLabel* delete_error_label = nullptr;
    QPushButton* restore_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* ignore_btn = nullptr;

private slots:
    void _on_restore_selected();
    void _on_delete_selected();
    void _on_ignore_all();

private:
    void _append_item(const OrphanDraftEntry& entry);
    void _remove_row(int row);
    void _invalidate_delete_row(int row);

    std::vector<OrphanDraftEntry> _drafts;
    std::optional<QString> _restore_path;
};

// Scans, shows the dialog when there is something to show, and answers the
// chosen draft's path (or entry); nothing when ignored or on any failure.
std::optional<QString> prompt_orphan_draft_recovery(QWidget* parent_widget = nullptr,
                                                    const QStringList& excluded_paths = {});
std::optional<OrphanDraftEntry> prompt_orphan_draft_recovery_entry(QWidget* parent_widget = nullptr,
                                                                   const QStringList& excluded_paths = {});

}  // namespace tarvo::core::autosave
