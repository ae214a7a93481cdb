/*
 * Builds the recovery prompt and turns the pressed button into one of three result codes:
 * "restore", "keep" or "discard". The constructor sets the texts, picks the default button from
 * the draft order and connects each button to its slot. Restore and keep only record their code
 * and close, so acting on them is left to the caller that reads result_code(). Discard runs the
 * supplied callback while the dialog is still open and closes only if that succeeds.
 */
#include "app/core/autosave/recovery_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::core::autosave {

// The selectors go by object name, so the rules reach only a button named recoveryDiscardButton.
// The disabled rule stands last because it is as specific as the hover rules, and among equals the
// later one wins.
const QString QUIET_DANGER_QSS = QStringLiteral(
    "QPushButton#recoveryDiscardButton, QPushButton#recoveryDiscardButton:hover { color: $danger; }\n"
    "QPushButton#recoveryDiscardButton:hover { background-color: $danger_soft; }\n"
    "QPushButton#recoveryDiscardButton:disabled { color: $text_disabled; }\n");

AutosaveRecoveryDialog::AutosaveRecoveryDialog(const QString& original_path, const QString& draft_mtime_str,
                                               QWidget* parent, DiscardCallback discard_callback, DraftOrder order)
    : views::FluentFramelessDialogBase(parent), _discard_callback(std::move(discard_callback)) {
    ui::set_window_title(this, i18n::tr("检测到未保存的草稿"));
    setMinimumWidth(480);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    auto* body = new QLabel(this);
    body_label = body;
    body->setWordWrap(true);
    // The keys must match the {v0} and {v1} placeholders in all three texts below, and in their
    // translations.
    const i18n::TextValues args{{QStringLiteral("v0"), original_path}, {QStringLiteral("v1"), draft_mtime_str}};
    // For by_time only the modification time speaks for the draft, so the text says that it cannot
    // tell which content is newer; the other two cases state an order.
    switch (order) {
    case DraftOrder::newer:
        ui::set_text(body, i18n::tr("检测到比原文件更新的自动保存草稿：\n\n  原文件：{v0}\n  草稿时间：{v1}\n\n您希望如何处理？",
                                    args));
        break;
    case DraftOrder::by_time:
        ui::set_text(body, i18n::tr("检测到修改时间晚于原文件的自动保存草稿，但无法确认哪一份内容更新：\n\n  原文件：{v0}\n"
                                    "  草稿时间：{v1}\n\n您希望如何处理？",
                                    args));
        break;
    case DraftOrder::older:
        ui::set_text(body, i18n::tr("检测到自动保存草稿，但按版本记录它比原文件更旧（修改时间可能因复制或时钟调整而不准）：\n\n"
                                    "  原文件：{v0}\n  草稿时间：{v1}\n\n您希望如何处理？",
                                    args));
        break;
    }
    layout->addWidget(body);
    discard_error_label = new QLabel(this);
    discard_error_label->setWordWrap(true);
    ui::themed(discard_error_label, QStringLiteral("color: $danger;"));
    discard_error_label->hide();
    layout->addWidget(discard_error_label);
    layout->addStretch(1);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    discard_btn = new QPushButton(this);
    ui::set_text(discard_btn, i18n::tr("删除草稿"));
    // This name ties the button to QUIET_DANGER_QSS, appended at the end of the constructor;
    // renaming it here alone would lose the danger colours.
    discard_btn->setObjectName(QStringLiteral("recoveryDiscardButton"));
    discard_btn->setProperty("variant", QStringLiteral("ghost"));
    ui::set_tool_tip(discard_btn, i18n::tr("永久删除草稿并使用原文件"));
    keep_btn = new QPushButton(this);
    ui::set_text(keep_btn, i18n::tr("保留原文件"));
    ui::set_tool_tip(keep_btn, i18n::tr("忽略草稿，使用已加载的原文件"));
    restore_btn = new QPushButton(this);
    ui::set_text(restore_btn, i18n::tr("恢复草稿"));
    // An older draft is not what the operator should take by pressing Enter.
    restore_btn->setDefault(order != DraftOrder::older);
    // Exactly one of the two buttons is the default: older gives restore false and keep true,
    // while newer and by_time give the reverse.
    keep_btn->setDefault(order == DraftOrder::older);
    restore_btn->setProperty("variant", QStringLiteral("primary"));
    ui::set_tool_tip(restore_btn, i18n::tr("加载自动保存的草稿版本，继续编辑"));
    row->addWidget(discard_btn);
    row->addStretch(1);
    row->addWidget(keep_btn);
    row->addWidget(restore_btn);
    layout->addLayout(row);

    connect(restore_btn, &QPushButton::clicked, this, &AutosaveRecoveryDialog::_on_restore);
    connect(keep_btn, &QPushButton::clicked, this, &AutosaveRecoveryDialog::_on_keep);
    connect(discard_btn, &QPushButton::clicked, this, &AutosaveRecoveryDialog::_on_discard);
    append_dialog_style(QUIET_DANGER_QSS);
}

void AutosaveRecoveryDialog::_on_restore() {
    _result_code = QStringLiteral("restore");
    accept();
}

void AutosaveRecoveryDialog::_on_keep() {
    _result_code = QStringLiteral("keep");
    accept();
}

void AutosaveRecoveryDialog::_on_discard() {
    // Without a callback nothing is deleted here and the dialog only reports "discard". An empty
    // error string counts as success, just like no value.
    if (_discard_callback) {
        const std::optional<QString> error = _discard_callback();
        if (error && !error->isEmpty()) {
            discard_error_label->setText(*error);
            discard_error_label->show();
            // The result code is still "keep" at this point, so closing the dialog after a failed
            // deletion does not report "discard". The focus stays on the button for another try.
            discard_btn->setFocus();
            return;
        }
    }
    _result_code = QStringLiteral("discard");
    accept();
}

// Blocks until the dialog ends. Closing it without pressing a button answers "keep", the initial
// value of the result code, so dismissing the prompt never deletes or restores anything.
QString run_recovery_dialog(const QString& original_path, const QString& draft_mtime_str, QWidget* parent,
                            const DiscardCallback& discard, DraftOrder order) {
    AutosaveRecoveryDialog dialog(original_path, draft_mtime_str, parent, discard, order);
    dialog.exec();
    return dialog.result_code();
}

}  // namespace tarvo::core::autosave
