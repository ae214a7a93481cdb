/*
 * Builds a modal form with a title field and, if a batch is already active, three exclusive
 * choices about it. The constructor decides once, from the options, whether those choices exist;
 * without an active batch their pointers stay null. Both buttons only end the dialog as accepted
 * or rejected. The caller then reads the outcome through the result methods, which look at the
 * widgets at that moment.
 */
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

// An empty object counts as no active batch, the same as a value that is not an object.
bool is_mapping_with_members(const utils::Json& value) { return value.is_object() && !value.empty(); }

// The first non-empty string among the two keys wins, the performance title before the general
// one. A dash stands in when neither has one, so the question never shows empty title marks.
QString active_title(const utils::Json& session) {
    for (const char* key : {"performance_title_snapshot", "title_snapshot"}) {
        const auto it = session.find(key);
        if (it != session.end() && it->is_string() && !it->get<std::string>().empty())
            return utils::from_utf8(it->get<std::string>());
    }
    return QStringLiteral("—");
}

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
    ui::set_text(title_caption, i18n::tr("新票根剧目名"));
    title_caption->setToolTip(i18n::tr("新一批票根上显示的剧目名").render());
    layout->addWidget(title_caption);
    title_edit = new QLineEdit(this);
    // Prefilled with the stripped default, which is also what result_title falls back to.
    title_edit->setText(_default_title);
    layout->addWidget(title_edit);

    if (_has_active) {
        auto* active_caption = new QLabel(this);
        active_caption->setProperty("role", QStringLiteral("section"));
        ui::set_text(active_caption,
                     i18n::tr("检测到进行中的票根发放：《{v0}》。请选择如何处理：", {{"v0", active_title(options.confirmed_session)}}));
        active_caption->setWordWrap(true);
        layout->addWidget(active_caption);
        // The group makes the three buttons exclusive and is owned by the dialog.
        auto* group = new QButtonGroup(this);
        reuse_choice = new QRadioButton(this);
        ui::set_text(reuse_choice, i18n::tr("继续当前这批票根（观众领到的是同一批）"));
        replace_choice = new QRadioButton(this);
        ui::set_text(replace_choice, i18n::tr("重新发放一批新票根（关闭当前这批）"));
        close_choice = new QRadioButton(this);
        ui::set_text(close_choice, i18n::tr("关闭进行中的票根发放（本场不再发放）"));
        for (QRadioButton* choice : {reuse_choice, replace_choice, close_choice}) {
            group->addButton(choice);
            layout->addWidget(choice);
        }
        // Keeping the batch is preselected, so confirming without a choice closes nothing.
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
    ui::set_text(confirm_btn, i18n::tr("确认发放票根"));
    buttons->addWidget(cancel_btn);
    buttons->addWidget(confirm_btn);
    layout->addLayout(buttons);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_btn, &QPushButton::clicked, this, &QDialog::accept);
}

// Surrounding white space is removed first, so a field holding only spaces also gives the default
// title. The result can still be empty if the default was.
QString TicketStartDialog::result_title() const {
    const QString title = title_edit ? utils::strip(title_edit->text()) : QString();
    return title.isEmpty() ? _default_title : title;
}

// False when no batch was active, since the choice was then not created.
bool TicketStartDialog::result_close_active_ticketing() const { return close_choice && close_choice->isChecked(); }

// Closing without a new batch also reports "reuse_active" here. A caller therefore has to consult
// result_close_active_ticketing as well before acting on this value.
QString TicketStartDialog::result_ticket_conflict_policy() const {
    if (replace_choice && replace_choice->isChecked()) return QStringLiteral("close_and_create");
    return QStringLiteral("reuse_active");
}

}  // namespace tarvo::views
