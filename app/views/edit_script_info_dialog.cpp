/*
 * Builds a form over a Meta the caller owns, copies its fields into the widgets, and on save
 * writes them back trimmed. The constructor lays out and connects the widgets first and fills them
 * second, so filling the form already drives the same slots as user input. The title gates saving:
 * its text sets the state and caption of the save button, and the save step checks it again.
 * Saving and dissociating each emit their own signal and then accept the dialog, while cancelling
 * leaves the Meta as it was.
 */
#include "app/views/edit_script_info_dialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/models/models.h"
#include "app/ui/text_setters.h"
#include "app/utils/iso_time.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

using i18n::TextValue;

EditScriptInfoDialog::EditScriptInfoDialog(models::Meta* meta, QWidget* parent)
    : FluentFramelessDialogBase(parent), _meta(meta) {
    // The order matters: _populate_fields writes into widgets that _setup_ui creates, and relies
    // on the connections made at its end to reveal the details group.
    _setup_ui();
    _populate_fields();
}

void EditScriptInfoDialog::_setup_ui() {
    ui::set_window_title(this, i18n::tr(QStringLiteral("修改剧本信息")));
    setModal(true);
    setMinimumSize(520, 300);
    resize(520, 300);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    layout->addWidget(make_role_label(i18n::tr(QStringLiteral("修改剧本信息")), QStringLiteral("dialogTitle"),
                                      "headline", this));
    layout->addWidget(make_role_label(
        i18n::tr(QStringLiteral("修改剧本的基本信息和详细说明，保存后将直接写入剧本文件。")), QStringLiteral("dialogHint"),
        "hint", this, true));
    layout->addSpacing(4);

    // The placeholder arrives as a narrow literal holding Chinese text, hence fromUtf8. Each edit
    // starts as a child of the dialog; those for the details group are reparented below.
    auto line_edit = [this](const char* placeholder) {
        auto* edit = new QLineEdit(this);
        ui::set_placeholder_text(edit, i18n::tr(QString::fromUtf8(placeholder)));
        return edit;
    };
    auto* basic = new QFormLayout();
    basic->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    basic->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    basic->setHorizontalSpacing(12);
    basic->setVerticalSpacing(12);
    title_edit = line_edit("请输入剧本名称");
    auto row_label = [this](const char* text) {
        auto* label = new QLabel(this);
        ui::set_text(label, i18n::tr(QString::fromUtf8(text)));
        return label;
    };
    basic->addRow(row_label("剧本名称*:"), title_edit);
    layout->addLayout(basic);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    auto* toggle_row = new QWidget(this);
    auto* toggle_layout = new QHBoxLayout(toggle_row);
    toggle_layout->setContentsMargins(0, 0, 0, 0);
    toggle_layout->setSpacing(8);
    show_details_checkbox = new QCheckBox(toggle_row);
    ui::set_text(show_details_checkbox, i18n::tr(QStringLiteral("显示详细信息")));
    toggle_layout->addWidget(show_details_checkbox);
    toggle_layout->addStretch();
    layout->addWidget(toggle_row);

    details_group = new QWidget(this);
    // Hidden to match the checkbox, which starts unchecked. stateChanged fires only on a change,
    // so without this a script with no details would show the group under an unticked box.
    details_group->hide();
    auto* details = new QFormLayout(details_group);
    details->setContentsMargins(0, 0, 0, 0);
    details->setLabelAlignment(Qt::AlignLeft | Qt::AlignTop);
    details->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    details->setHorizontalSpacing(12);
    details->setVerticalSpacing(10);
    author_edit = line_edit("剧本作者");
    author_edit->setParent(details_group);
    translator_edit = line_edit("译者（如有翻译）");
    translator_edit->setParent(details_group);
    description_edit = new QTextEdit(details_group);
    // Pasted formatting is dropped, which fits _save_info reading the synopsis back with
    // toPlainText.
    description_edit->setAcceptRichText(false);
    description_edit->setMinimumHeight(96);
    description_edit->setMaximumHeight(120);
    ui::set_placeholder_text(description_edit, i18n::tr(QStringLiteral("剧本简介和说明")));
    license_edit = line_edit("版权信息或许可证");
    license_edit->setParent(details_group);
    // The row labels were created under the dialog; adding them to this layout moves them into
    // details_group, so they hide and show together with their fields.
    details->addRow(row_label("作者:"), author_edit);
    details->addRow(row_label("译者:"), translator_edit);
    details->addRow(row_label("剧本简介:"), description_edit);
    details->addRow(row_label("版权信息:"), license_edit);
    layout->addWidget(details_group);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    dissociate_button = make_text_button(i18n::tr(QStringLiteral("解除线上关联…")), this);
    dissociate_button->setProperty("variant", QStringLiteral("ghost"));
    ui::set_tool_tip(dissociate_button,
                     i18n::tr(QStringLiteral("为当前剧本生成全新的线上身份（模板/误合并场景使用）；内容与本地文件不变，"
                                             "原线上身份不再关联")));
    cancel_button = make_text_button(i18n::tr(QStringLiteral("取消")), this);
    save_button = make_text_button(i18n::tr(QStringLiteral("保存修改")), this);
    save_button->setProperty("variant", QStringLiteral("primary"));
    buttons->addWidget(dissociate_button);
    buttons->addStretch();
    buttons->addWidget(cancel_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    // textChanged also fires for setText, so a title filled in by code updates the save button
    // just as typing does.
    connect(title_edit, &QLineEdit::textChanged, this, [this] { _update_save_button_state(); });
    connect(show_details_checkbox, &QCheckBox::stateChanged, this, &EditScriptInfoDialog::_toggle_details);
    connect(dissociate_button, &QPushButton::clicked, this, [this] { _dissociate(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, [this] { _save_info(); });
}

// Fills the form from the Meta without changing it. The details open by themselves when at least
// one of the four optional fields holds text.
void EditScriptInfoDialog::_populate_fields() {
    title_edit->setText(_meta->title);
    author_edit->setText(_meta->author);
    translator_edit->setText(_meta->translator);
    description_edit->setPlainText(_meta->description);
    license_edit->setText(_meta->license);
    // Untrimmed on purpose: content of spaces counts as content to show.
    if (!_meta->author.isEmpty() || !_meta->translator.isEmpty() || !_meta->description.isEmpty() ||
        !_meta->license.isEmpty()) {
        // Ticking the box emits stateChanged, which runs _toggle_details and so shows the group
        // and resizes the dialog. With no details the box stays unticked and the group stays
        // hidden.
        show_details_checkbox->setChecked(true);
    }
    // Needed for an empty title: setText with an empty string on an empty edit emits no
    // textChanged, and the save button would otherwise stay enabled.
    _update_save_button_state();
}

// The title is judged after stripping, so three spaces disable the button just as an empty field
// does, and its caption turns into the request for a name.
void EditScriptInfoDialog::_update_save_button_state() {
    const bool valid = !utils::strip(title_edit->text()).isEmpty();
    save_button->setEnabled(valid);
    ui::set_text(save_button, valid ? i18n::tr(QStringLiteral("保存修改")) : i18n::tr(QStringLiteral("请输入剧本名称")));
}

void EditScriptInfoDialog::_toggle_details(int state) {
    details_group->setVisible(state == Qt::Checked);
    _resize_to_content();
}

// Fits the dialog to its content after the details group appears or goes. The height is the size
// hint plus 12, but not below the minimum of 300: a hint of 420 gives 432, while a hint of 250
// gives 262 and so 300.
void EditScriptInfoDialog::_resize_to_content() {
    if (layout()) {
        // Recomputes the layout at once, so the size hint read below already reflects the group
        // that was just shown or hidden.
        layout()->activate();
    }
    adjustSize();
    const int height = std::max(minimumHeight(), sizeHint().height() + 12);
    resize(std::max(width(), minimumWidth()), height);
}

// Checks the title again because this method is public and can run without the button. An empty
// title returns before the first write, so the Meta is never left half updated.
void EditScriptInfoDialog::_save_info() {
    const QString title = utils::strip(title_edit->text());
    if (title.isEmpty()) {
        QMessageBox::warning(this, i18n::tr(QStringLiteral("输入错误")), i18n::tr(QStringLiteral("请输入剧本名称")));
        return;
    }
    _meta->title = title;
    // The optional fields are trimmed too and may end up empty. An author of spaces only is stored
    // as an empty string, so it no longer opens the details the next time.
    _meta->author = utils::strip(author_edit->text());
    _meta->translator = utils::strip(translator_edit->text());
    _meta->description = utils::strip(description_edit->toPlainText());
    _meta->license = utils::strip(license_edit->text());
    // Stamped on each successful save, even when no field differs from before.
    _meta->updated_at = utils::now_iso_local();
    // Emitted after the last write and before the dialog closes, so a directly connected slot
    // reads the finished Meta.
    emit info_saved();
    accept();
}

// Only asks and announces; no identity is changed here. No is the default button, and an answer
// other than Yes returns to the open dialog with the typed text intact.
void EditScriptInfoDialog::_dissociate() {
    const auto answer = QMessageBox::question(
        this, i18n::tr(QStringLiteral("解除线上关联")),
        i18n::tr(QStringLiteral("将为当前剧本生成全新的线上身份（online_script_id 与本地身份都会更新），与原线上身份解除关联。"
                                "\n\n适用于：模板被误归并、同内容多制作需要独立管理等场景。\n解除后，票根/剧目档案等线上功能"
                                "将不再关联到原身份。是否继续？")),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    // This path does not write the form's fields to the Meta. It ends with accept() just as saving
    // does, so a caller must tell the two outcomes apart by signal, not by the dialog's result.
    emit dissociate_requested();
    accept();
}

}  // namespace tarvo::views
