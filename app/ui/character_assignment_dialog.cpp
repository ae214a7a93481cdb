/*
 * Shows a modal list of tick boxes for the offered names, where the boxes themselves hold the
 * current choice. The constructor builds the widgets, applies the given selection and refreshes
 * the count. After that each changed tick, by hand or from a bulk button, runs update_status(),
 * which recounts from the boxes. Confirming emits the chosen names and closes the dialog;
 * cancelling closes it without that signal.
 */
#include "app/ui/character_assignment_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::ui {

// The "$" is added here, so callers pass bare token names: "warning_soft" becomes "background:
// $warning_soft". The result still holds tokens and has to go through themed().
QString _badge_qss(const QString& fill, const QString& text) {
    return QStringLiteral("background: $") + fill + QStringLiteral("; color: $") + text +
           QStringLiteral("; border: none; border-radius: 10px; padding: 3px 10px; font-weight: 600;");
}

// No selection given means that everything starts ticked, while a given but empty list means that
// nothing does.
CharacterAssignmentDialog::CharacterAssignmentDialog(const QStringList& available,
                                                     const std::optional<QStringList>& selected, QWidget* parent)
    : views::FluentFramelessDialogBase(parent),
      available_characters(available),
      selected_characters(selected.value_or(available)) {
    // Must run first: the next two calls use the boxes, labels and confirm button created here.
    _setup_ui();
    load_selections();
    // Needed as a call of its own: the boxes already got the same ticks while being built, so
    // load_selections() changes none of them here and no signal would refresh the count.
    update_status();
}

QPushButton* CharacterAssignmentDialog::_create_button(const i18n::TextValue& text, bool primary) {
    // The cast gives the two branches of the conditional one common pointer type.
    QPushButton* button = primary ? static_cast<QPushButton*>(new native::PrimaryPushButton(QString(), this))
                                  : new native::PushButton(QString(), this);
    set_text(button, text);
    return button;
}

void CharacterAssignmentDialog::_setup_ui() {
    set_window_title(this, i18n::tr("选择角色"));
    setModal(true);
    resize(560, 560);
    setMinimumWidth(520);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 0, 24, 20);
    root->setSpacing(10);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(views::make_role_label(i18n::tr("选择角色"), QStringLiteral("characterDialogTitle"), "headline", this));
    header->addWidget(views::make_role_label(
        i18n::tr("选择要在当前屏幕显示的角色。未勾选的角色不会出现在该屏幕的字幕窗口中。"),
        QStringLiteral("characterDialogSubtitle"), "hint", this, true));
    root->addLayout(header);
    root->addSpacing(6);
    root->addWidget(
        views::make_role_label(i18n::tr("角色列表"), QStringLiteral("characterSectionTitle"), "section", this));
    root->addWidget(views::make_role_label(i18n::tr("默认会继承当前屏幕已有分配。你可以随时重新打开该面板调整。"),
                                           QStringLiteral("characterSectionHint"), "hint", this, true));

    auto* bulk = new QHBoxLayout;
    bulk->setSpacing(8);
    select_all_button = _create_button(i18n::tr("全选"), false);
    select_none_button = _create_button(i18n::tr("全不选"), false);
    invert_selection_button = _create_button(i18n::tr("反选"), false);
    connect(select_all_button, &QPushButton::clicked, this, [this] { select_all(); });
    connect(select_none_button, &QPushButton::clicked, this, [this] { select_none(); });
    connect(invert_selection_button, &QPushButton::clicked, this, [this] { invert_selection(); });
    bulk->addWidget(select_all_button);
    bulk->addWidget(select_none_button);
    bulk->addWidget(invert_selection_button);
    bulk->addStretch();
    // The 0 is only a start value, replaced by the constructor's update_status().
    selection_badge = views::make_role_label(i18n::tr("已选择 {v0} 项", i18n::TextValues{{QStringLiteral("v0"), 0}}),
                                             QStringLiteral("characterSelectionBadge"), "caption", this);
    selection_badge->setAlignment(Qt::AlignCenter);
    bulk->addWidget(selection_badge, 0, Qt::AlignVCenter);
    root->addLayout(bulk);

    auto* tile = new QFrame(this);
    tile->setObjectName(QStringLiteral("characterListTile"));
    tile->setProperty("role", QStringLiteral("tile"));
    auto* tile_layout = new QVBoxLayout(tile);
    tile_layout->setContentsMargins(4, 4, 4, 4);
    tile_layout->setSpacing(0);
    auto* scroll = new QScrollArea(tile);
    scroll->setObjectName(QStringLiteral("characterScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent; the scroll area takes ownership in setWidget() below.
    checkbox_container = new QWidget;
    checkbox_container->setObjectName(QStringLiteral("characterContainer"));
    checkbox_layout = new QVBoxLayout(checkbox_container);
    checkbox_layout->setContentsMargins(12, 10, 12, 10);
    checkbox_layout->setSpacing(12);
    for (const QString& name : available_characters) {
        auto* box = new QCheckBox(name, checkbox_container);
        box->setChecked(selected_characters.contains(name));
        // Connected after the initial tick: building runs no update.
        connect(box, &QCheckBox::stateChanged, this, [this] { update_status(); });
        // The name is the key, so the offered names are expected to be distinct.
        checkboxes.insert(name, box);
        checkbox_layout->addWidget(box);
    }
    // Takes up the spare height, so that a short list stays together at the top.
    checkbox_layout->addStretch();
    scroll->setWidget(checkbox_container);
    tile_layout->addWidget(scroll, 1);
    root->addWidget(tile, 1);

    status_label = views::make_role_label(QString(), QStringLiteral("characterStatusLabel"), "caption", this);
    status_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    root->addWidget(status_label);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    QPushButton* cancel = _create_button(i18n::tr("取消"), false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ok_button = _create_button(i18n::tr("应用到当前屏幕"), true);
    ok_button->setDefault(true);
    connect(ok_button, &QPushButton::clicked, this, [this] { accept(); });
    actions->addWidget(cancel);
    actions->addWidget(ok_button);
    root->addLayout(actions);
}

// The map iterates in sorted key order, so the walk goes over available_characters instead.
QList<QCheckBox*> CharacterAssignmentDialog::boxes() const {
    QList<QCheckBox*> out;
    for (const QString& name : available_characters) out << checkboxes.value(name);
    return out;
}

// Reads the boxes and not selected_characters, which stays at the selection given at the start. A
// preselected name that is not offered has no box and so drops out of the result.
QStringList CharacterAssignmentDialog::get_selected_characters() const {
    QStringList out;
    for (const QString& name : available_characters) {
        // The lookup is used without a null check, which relies on _setup_ui() having made a box
        // for each offered name. Names must not be added to available_characters afterwards
        // without a box.
        if (checkboxes.value(name)->isChecked()) out << name;
    }
    return out;
}

// The signal goes out before the base call, so receivers run while the dialog is still open. The
// base call is what closes it with the accepted result.
void CharacterAssignmentDialog::accept() {
    emit characters_selected(get_selected_characters());
    views::FluentFramelessDialogBase::accept();
}

// setChecked() signals only a real change, so the count is refreshed once for each box that flips
// and not at all when everything is ticked already.
void CharacterAssignmentDialog::select_all() {
    for (QCheckBox* box : boxes()) box->setChecked(true);
}

void CharacterAssignmentDialog::select_none() {
    for (QCheckBox* box : boxes()) box->setChecked(false);
}

// Each box depends on its own state alone: with A ticked and B and C not, the result is B and C.
void CharacterAssignmentDialog::invert_selection() {
    for (QCheckBox* box : boxes()) box->setChecked(!box->isChecked());
}

// Returns to the selection given at construction, dropping later ticks. Boxes that change refresh
// the count through their signal.
void CharacterAssignmentDialog::load_selections() {
    for (const QString& name : available_characters) checkboxes.value(name)->setChecked(selected_characters.contains(name));
}

void CharacterAssignmentDialog::update_status() {
    const int total = static_cast<int>(available_characters.size());
    const int selected = static_cast<int>(get_selected_characters().size());
    set_text(status_label, i18n::tr("共 {v0} 个角色，当前已选择 {v1} 个",
                                    i18n::TextValues{{QStringLiteral("v0"), total}, {QStringLiteral("v1"), selected}}));
    set_text(selection_badge, i18n::tr("已选择 {v0} 项", i18n::TextValues{{QStringLiteral("v0"), selected}}));
    // Zero is tested before the full count, so an empty list, where both numbers are 0, gets the
    // warning colours and not the success ones. With 5 names, 0 gives warning, 5 success and 1 to
    // 4 the accent colours.
    if (selected == 0) {
        themed(selection_badge, _badge_qss(QStringLiteral("warning_soft"), QStringLiteral("warning")));
    } else if (selected == total) {
        themed(selection_badge, _badge_qss(QStringLiteral("success_soft"), QStringLiteral("success")));
    } else {
        themed(selection_badge, _badge_qss(QStringLiteral("accent_soft"), QStringLiteral("accent_text")));
    }
    // Ticking nobody is a valid choice, so the button depends on whether names were offered and
    // not on how many are ticked.
    ok_button->setEnabled(total > 0);
}

}  // namespace tarvo::ui
