#include "app/views/ticket_start_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

namespace {

bool is_mapping_with_members(const utils::Json& value) { return value.is_object() && !value.empty(); }

}  // namespace

TicketStartDialog::TicketStartDialog(QWidget* parent, const TicketStartDialogOptions& options)
    : FluentFramelessDialogBase(parent),
      _default_title(utils::strip(options.default_title)),
      _has_active(is_mapping_with_members(options.confirmed_session)) {
    setModal(true);
    ui::set_window_title(this, i18n::tr("开启票根发放"));
    auto* layout = new QVBoxLayout(this);

    auto* title_caption = new QLabel(this);
    title_caption->setProperty("role", QStringLiteral("caption"));
    ui::set_text(title_caption, i18n::tr("本批票根的演出名称"));
    layout->addWidget(title_caption);
    title_edit = new QLineEdit(this);
    title_edit->setText(_default_title);
    layout->addWidget(title_edit);

    entry_label = new QLabel(this);
    entry_label->setProperty("role", QStringLiteral("hint"));
    const QString code = utils::strip(options.entry_code);
    if (code.isEmpty()) ui::set_text(entry_label, i18n::tr("观众入口将在开启后生成"));
    else ui::set_text(entry_label, i18n::tr("观众入口码：{v0}", {{"v0", code}}));
    layout->addWidget(entry_label);

    if (_has_active) {
        auto* active_caption = new QLabel(this);
        active_caption->setProperty("role", QStringLiteral("section"));
        ui::set_text(active_caption, i18n::tr("服务器上已有进行中的票根发放"));
        layout->addWidget(active_caption);
        auto* group = new QButtonGroup(this);
        reuse_choice = new QRadioButton(this);
        ui::set_text(reuse_choice, i18n::tr("继续使用进行中的票根发放"));
        replace_choice = new QRadioButton(this);
        ui::set_text(replace_choice, i18n::tr("结束进行中的发放并开启新的一批"));
        close_choice = new QRadioButton(this);
        ui::set_text(close_choice, i18n::tr("只结束进行中的票根发放"));
        for (QRadioButton* choice : {reuse_choice, replace_choice, close_choice}) {
            group->addButton(choice);
            layout->addWidget(choice);
        }
        reuse_choice->setChecked(true);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_btn = new QPushButton(this);
    cancel_btn->setProperty("variant", QStringLiteral("secondary"));
    ui::set_text(cancel_btn, i18n::tr("取消"));
    confirm_btn = new QPushButton(this);
    confirm_btn->setProperty("variant", QStringLiteral("primary"));
    confirm_btn->setDefault(true);
    ui::set_text(confirm_btn, i18n::tr("确定"));
    buttons->addWidget(cancel_btn);
    buttons->addWidget(confirm_btn);
    layout->addLayout(buttons);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_btn, &QPushButton::clicked, this, &QDialog::accept);
}

QString TicketStartDialog::result_title() const {
    const QString title = title_edit ? utils::strip(title_edit->text()) : QString();
    return title.isEmpty() ? _default_title : title;
}

bool TicketStartDialog::result_close_active_ticketing() const { return close_choice && close_choice->isChecked(); }

QString TicketStartDialog::result_ticket_conflict_policy() const {
    if (replace_choice && replace_choice->isChecked()) return QStringLiteral("close_and_create");
    return QStringLiteral("reuse_active");
}

}  // namespace tarvo::views
