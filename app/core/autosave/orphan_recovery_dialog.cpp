/*
 * Offers drafts of scripts that were never formally saved and reports which one the operator wants
 * back. The prompt functions scan for drafts, open the dialog if there are some, and read the
 * chosen entry once it closes; loading it is left to the caller. Inside the dialog, row n of the
 * list stands for element n of `_drafts`, so both are changed together. A deletion first loads the
 * draft again and compares it with what the scan saw, and refuses when they differ.
 */
#include "app/core/autosave/orphan_recovery_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/core/autosave/recovery_dialog.h"
#include "app/data/enhanced_script_loader.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

Q_DECLARE_LOGGING_CATEGORY(lcRecovery)

namespace tarvo::core::autosave {

namespace {
// The draft is still the version the scan validated: same document, and the
// bytes read now are the scanned ones and the file on disk.
class StaleDraft : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns normally if the draft may be deleted. A readable draft that differs raises StaleDraft,
// while the loader's own exceptions pass through for the caller to sort into stale and unreadable.
void verify_unchanged(const OrphanDraftEntry& entry) {
    const FileIdentityHint expected{true, entry.file_size, entry.file_mtime_ns};
    data::EnhancedScriptLoader loader;
    const models::SubtitleDocument doc = loader.load_script(entry.draft_path);
    // Captured after the load on purpose. The scan is compared with the version just read, and
    // that version with the disk, so a replacement before or during the load is noticed.
    const FileIdentityHint observed = FileIdentityHint::capture(entry.draft_path);
    if (doc.doc_uuid != entry.doc_id || !loader.last_file_identity ||
        !expected.matches(*loader.last_file_identity) || !loader.last_file_identity->matches(observed))
        throw StaleDraft("草稿在扫描后已被修改或替换");
}
}  // namespace

// `drafts` has been moved from by the time the body runs, so the list is filled from `_drafts`.
OrphanDraftRecoveryDialog::OrphanDraftRecoveryDialog(std::vector<OrphanDraftEntry> drafts, QWidget* parent)
    : views::FluentFramelessDialogBase(parent), _drafts(std::move(drafts)) {
    ui::set_window_title(this, i18n::tr("发现未保存的草稿"));
    setMinimumWidth(560);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    auto* hint = new QLabel(this);
    ui::set_text(hint, i18n::tr("检测到以下未正式保存过的自动保存草稿（可能来自上次异常退出）。\n"
                                "可选择恢复为新文档（稍后自行决定保存位置），或删除不再需要的草稿。"));
    hint->setProperty("role", QStringLiteral("hint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    delete_error_label = new QLabel(this);
    delete_error_label->setWordWrap(true);
    ui::themed(delete_error_label, QStringLiteral("color: $danger;"));
    // Hidden until a deletion is refused or fails; it sits above the list, where the message stays
    // in view beside the remaining drafts.
    delete_error_label->hide();
    layout->addWidget(delete_error_label);
    list_widget = new QListWidget(this);
    list_widget->setSelectionMode(QAbstractItemView::SingleSelection);
    // Appending in the order of `_drafts` sets up the match between row and index that the slots
    // depend on.
    for (const auto& entry : _drafts) _append_item(entry);
    // Gives both buttons a target from the start; without a current row they do nothing.
    if (list_widget->count() > 0) list_widget->setCurrentRow(0);
    layout->addWidget(list_widget, 1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    restore_btn = new QPushButton(this);
    ui::set_text(restore_btn, i18n::tr("恢复选中草稿"));
    // Restoring is the default action, so the destructive button is not the one preselected.
    restore_btn->setDefault(true);
    restore_btn->setProperty("variant", QStringLiteral("primary"));
    ui::set_tool_tip(restore_btn, i18n::tr("将草稿内容载入为新文档，保持未保存状态"));
    delete_btn = new QPushButton(this);
    ui::set_text(delete_btn, i18n::tr("删除选中草稿"));
    delete_btn->setObjectName(QStringLiteral("recoveryDiscardButton"));
    delete_btn->setProperty("variant", QStringLiteral("ghost"));
    ui::set_tool_tip(delete_btn, i18n::tr("永久删除选中的草稿文件"));
    ignore_btn = new QPushButton(this);
    ui::set_text(ignore_btn, i18n::tr("忽略全部"));
    ui::set_tool_tip(ignore_btn, i18n::tr("不做任何处理，草稿保留在内部存储中"));
    row->addWidget(delete_btn);
    row->addStretch(1);
    row->addWidget(ignore_btn);
    row->addWidget(restore_btn);
    layout->addLayout(row);
    connect(restore_btn, &QPushButton::clicked, this, &OrphanDraftRecoveryDialog::_on_restore_selected);
    connect(delete_btn, &QPushButton::clicked, this, &OrphanDraftRecoveryDialog::_on_delete_selected);
    connect(ignore_btn, &QPushButton::clicked, this, &OrphanDraftRecoveryDialog::_on_ignore_all);
    append_dialog_style(QUIET_DANGER_QSS);
}

// `_restore_path` is set by the restore button alone, so closing the window, ignoring, or deleting
// the last draft gives none. The entry is returned by value and outlives the dialog.
std::optional<OrphanDraftEntry> OrphanDraftRecoveryDialog::restore_entry() const {
    if (!_restore_path) return std::nullopt;
    for (const auto& entry : _drafts)
        if (entry.draft_path == *_restore_path) return entry;
    return std::nullopt;
}

void OrphanDraftRecoveryDialog::_append_item(const OrphanDraftEntry& entry) {
    const QString time = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(entry.mtime * 1000.0))
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A missing title and an empty one are treated alike: the document id is shown so that
    // untitled drafts can be told apart.
    const QString title = entry.title && !entry.title->isEmpty()
                              ? *entry.title
                              : QString(i18n::tr("未命名剧本（{v0}）", {{QStringLiteral("v0"), entry.doc_id}}));
    auto* item = new QListWidgetItem(title + QStringLiteral("    ") + time);
    item->setData(Qt::UserRole, entry.draft_path);
    item->setToolTip(entry.draft_path);
    list_widget->addItem(item);
}

// `row` must be valid for both containers. takeItem gives up ownership of the item, hence the
// delete. The selection stays at the same position or moves to the new last row: removing row 2 of
// three selects min(2, 1) = 1.
void OrphanDraftRecoveryDialog::_remove_row(int row) {
    _drafts.erase(_drafts.begin() + row);
    delete list_widget->takeItem(row);
    if (list_widget->count() > 0) list_widget->setCurrentRow(std::min(row, list_widget->count() - 1));
}

// Takes a refused draft off the list while its file stays on disk. The dialog remains open even
// when the list is now empty, so that the reason can be read; the two buttons that need a row are
// then disabled.
void OrphanDraftRecoveryDialog::_invalidate_delete_row(int row) {
    _remove_row(row);
    if (list_widget->count() == 0) {
        restore_btn->setEnabled(false);
        delete_btn->setEnabled(false);
    }
}

void OrphanDraftRecoveryDialog::_on_restore_selected() {
    const int row = list_widget->currentRow();
    // currentRow is -1 when nothing is selected.
    if (row < 0 || row >= static_cast<int>(_drafts.size())) return;
    _restore_path = _drafts[static_cast<std::size_t>(row)].draft_path;
    accept();
}

void OrphanDraftRecoveryDialog::_on_delete_selected() {
    const int row = list_widget->currentRow();
    if (row < 0 || row >= static_cast<int>(_drafts.size())) return;
    // A copy, so that nothing below depends on the element that `_remove_row` erases.
    const OrphanDraftEntry entry = _drafts[static_cast<std::size_t>(row)];
    delete_error_label->hide();
    const QString path = entry.draft_path;
    // `log` must contain two %s, for the path and the reason. The row goes first, which may
    // disable the delete button, and so the focus moves to the ignore button, which stays usable.
    auto refuse = [&](const char* log, const QString& why, const i18n::LocalizedText& text) {
        qCWarning(lcRecovery, log, qUtf8Printable(path), qUtf8Printable(why));
        _invalidate_delete_row(row);
        ui::set_text(delete_error_label, text);
        delete_error_label->show();
        ignore_btn->setFocus();
    };
    // Stale: the file is not the scanned version any more (changed, gone, a
    // newer format, an invalid value); unreadable: it cannot be checked.
    std::optional<std::pair<bool, QString>> refused;
    // The specific handlers have to precede std::exception, which would otherwise catch them as
    // well. They mark the draft as stale (true); what is left counts as unreadable (false) and
    // gets a message that includes the reason.
    try {
        verify_unchanged(entry);
    } catch (const StaleDraft& e) {
        refused.emplace(true, QString::fromUtf8(e.what()));
    } catch (const data::ScriptNeedsUpgradeError& e) {
        refused.emplace(true, QString::fromUtf8(e.what()));
    } catch (const data::ScriptFileNotFoundError& e) {
        refused.emplace(true, QString::fromUtf8(e.what()));
    } catch (const std::invalid_argument& e) {
        refused.emplace(true, QString::fromUtf8(e.what()));
    } catch (const std::filesystem::filesystem_error& e) {
        refused.emplace(true, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        refused.emplace(false, QString::fromUtf8(e.what()));
    }
    if (refused) {
        const auto& [stale, why] = *refused;
        if (stale) {
            refuse("orphan recovery: refused stale delete target %s: %s", why,
                   i18n::tr("选中的草稿在扫描后已被修改或替换，因此未执行删除。请重新打开恢复列表以查看当前可恢复的草稿。"));
        } else {
            refuse("orphan recovery: refused unreadable delete target %s: %s", why,
                   i18n::tr("无法重新验证选中的草稿，因此未执行删除。请重新打开恢复列表后再试。\n\n原因：{v0}",
                            {{QStringLiteral("v0"), why}}));
        }
        return;
    }
    // Reached only after the check passed. If the deletion fails, the row stays and the focus
    // returns to the delete button, so it can be tried again.
    if (::unlink(path.toLocal8Bit().constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        qCWarning(lcRecovery, "orphan recovery: 删除草稿失败 %s: %s", qUtf8Printable(path), qUtf8Printable(why));
        ui::set_text(delete_error_label, i18n::tr("无法删除选中的草稿。草稿已保留，请重试，或选择恢复或忽略。\n\n原因：{v0}",
                                                  {{QStringLiteral("v0"), why}}));
        delete_error_label->show();
        delete_btn->setFocus();
        return;
    }
    qCInfo(lcRecovery, "orphan recovery: 已删除孤儿草稿 %s", qUtf8Printable(path));
    _remove_row(row);
    // After the last deletion there is nothing left to choose, so the dialog closes with no
    // restore path.
    if (list_widget->count() == 0) {
        _restore_path.reset();
        accept();
    }
}

// Closes through accept like the other choices: the outcome is read from `_restore_path`, not from
// the dialog's result code.
void OrphanDraftRecoveryDialog::_on_ignore_all() {
    _restore_path.reset();
    accept();
}

std::optional<OrphanDraftEntry> prompt_orphan_draft_recovery_entry(QWidget* parent_widget,
                                                                   const QStringList& excluded_paths) {
    std::vector<OrphanDraftEntry> drafts;
    try {
        // A failed scan is logged and answered like an empty one, so the caller goes on without a
        // recovery.
        drafts = find_orphan_drafts(excluded_paths);
    } catch (const std::exception& e) {
        qCWarning(lcRecovery, "prompt_orphan_draft_recovery: 扫描失败: %s", e.what());
        return std::nullopt;
    }
    if (drafts.empty()) return std::nullopt;
    try {
        OrphanDraftRecoveryDialog dialog(std::move(drafts), parent_widget);
        dialog.exec();
        // The result of exec is not used; the choice is read while the dialog still exists.
        return dialog.restore_entry();
    } catch (const std::exception& e) {
        qCWarning(lcRecovery, "prompt_orphan_draft_recovery: 恢复对话框失败: %s", e.what());
        return std::nullopt;
    }
}

// The same prompt for callers that need just the path.
std::optional<QString> prompt_orphan_draft_recovery(QWidget* parent_widget, const QStringList& excluded_paths) {
    const auto entry = prompt_orphan_draft_recovery_entry(parent_widget, excluded_paths);
    if (!entry) return std::nullopt;
    return entry->draft_path;
}

}  // namespace tarvo::core::autosave
