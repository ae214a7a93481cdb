/*
 * Lets the user tick names in a modal list and reports the ticked set when the dialog is accepted.
 * The constructor sorts the names, builds the widgets, connects them, fills the list and only then
 * applies the style and fits the height, since each step uses what the earlier ones made. From
 * then on the check states of the list items are the only working state; the count line and the
 * result are both read from them. Cancelling closes the dialog without emitting filter_changed.
 */
#include "app/views/character_filter_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::views {

CharacterFilterDialog::CharacterFilterDialog(const QSet<QString>& characters,
                                             const std::optional<QSet<QString>>& selected, QWidget* parent)
    : FluentFramelessDialogBase(parent) {
    all_characters = QStringList(characters.begin(), characters.end());
    // A set has no stable order, so the names are sorted to give the same rows each time the
    // dialog opens.
    std::sort(all_characters.begin(), all_characters.end(),
              [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
    // This only seeds the check marks. Later ticks are not written back here, so read the current
    // choice with get_selected_characters.
    selected_characters = selected ? *selected : characters;
    setup_ui();
    connect_signals();
    load_characters();
    _append_dialog_style();
    _fit_list_to_content();
}

void CharacterFilterDialog::showEvent(QShowEvent* event) {
    FluentFramelessDialogBase::showEvent(event);
    // The headline joins the layout on show: the room left for the list is
    // known only now.
    _fit_list_to_content();
}

// Sets the list's minimum height to the smaller of what its rows need and what the screen leaves
// after the other parts. Ten rows of 36 pixels with a 1 pixel frame need 362: a cap of 500 gives
// 362 and no scrolling, a cap of 300 gives 300 and a scroll bar.
void CharacterFilterDialog::_fit_list_to_content() {
    QListWidget* list = character_list_widget;
    // Before the first show the style sheet may not be applied yet, and the row heights depend on
    // its item padding.
    list->ensurePolished();
    int rows = 0;
    for (int row = 0; row < list->count(); ++row) rows += std::max(0, list->sizeHintForRow(row));
    const int content = rows + 2 * list->frameWidth();
    // The method runs more than once, and a minimum left from the last run would be counted in the
    // layout's total. At 0 the layout uses the list's minimumSizeHint, which is exactly what is
    // subtracted below to get the height of the other parts.
    list->setMinimumHeight(0);
    // Without a layout or a screen there is nothing to cap against, so the full content height
    // stands.
    int room = content;
    if (QLayout* box = layout()) {
        // Drops the cached sizes, so that the total is computed with the minimum just reset.
        box->invalidate();
        const int others = box->totalMinimumSize().height() - list->minimumSizeHint().height();
        if (QScreen* shown_on = screen()) {
            const int cap = static_cast<int>(shown_on->availableGeometry().height() * MAX_SCREEN_SHARE) - others;
            // On a low screen the cap can be tiny or even negative; the list's own minimum hint is
            // the floor for the room.
            room = std::max(list->minimumSizeHint().height(), cap);
        }
    }
    list->setMinimumHeight(std::min(content, room));
    // Applies the new height at once, so the scrolling below works with the final viewport and not
    // the old one.
    if (QLayout* box = layout()) box->activate();
    // A roster longer than the room scrolls to its first ticked name.
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->checkState() == Qt::Checked) {
            list->scrollToItem(list->item(row), QAbstractItemView::EnsureVisible);
            break;
        }
    }
}

void CharacterFilterDialog::setup_ui() {
    ui::set_window_title(this, i18n::tr(QStringLiteral("按角色筛选台词")));
    setModal(true);
    // Only a starting size; the minimum height given to the list later can make the dialog taller.
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);

    instruction_label = make_role_label(i18n::tr(QStringLiteral("选择要显示的角色，取消选择的角色将被隐藏：")), QString(),
                                        "hint", this, true);
    layout->addWidget(instruction_label);

    auto* toolbar = new QHBoxLayout();
    toolbar->setSpacing(8);
    select_all_button = make_text_button(i18n::tr(QStringLiteral("全选")), this);
    select_none_button = make_text_button(i18n::tr(QStringLiteral("全不选")), this);
    invert_selection_button = make_text_button(i18n::tr(QStringLiteral("反选")), this);
    toolbar->addWidget(select_all_button);
    toolbar->addWidget(select_none_button);
    toolbar->addWidget(invert_selection_button);
    toolbar->addStretch();
    layout->addLayout(toolbar);

    character_list_widget = new QListWidget(this);
    // The selectors in _base_dialog_qss use this name, so the two must change together or the
    // check boxes lose their styling.
    character_list_widget->setObjectName(QStringLiteral("characterFilterList"));
    // The stretch factor gives the list the extra height when the dialog is enlarged.
    layout->addWidget(character_list_widget, 1);

    auto* status_row = new QHBoxLayout();
    status_label = new QLabel(this);
    status_label->setProperty("role", QStringLiteral("caption"));
    status_row->addWidget(status_label);
    status_row->addStretch();
    layout->addLayout(status_row);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    button_box->setContentsMargins(0, 4, 0, 0);
    button_box->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(button_box);
}

void CharacterFilterDialog::connect_signals() {
    connect(select_all_button, &QPushButton::clicked, this, &CharacterFilterDialog::select_all);
    connect(select_none_button, &QPushButton::clicked, this, &CharacterFilterDialog::select_none);
    connect(invert_selection_button, &QPushButton::clicked, this, &CharacterFilterDialog::invert_selection);
    // Reports ticks made by the user as well as those set in code, so the count follows both.
    connect(character_list_widget, &QListWidget::itemChanged, this, &CharacterFilterDialog::update_status);
    connect(button_box, &QDialogButtonBox::accepted, this, &CharacterFilterDialog::accept);
    connect(button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Rebuilds the rows from the two member collections, discarding any ticks made since. A selected
// name that is not in all_characters gets no row and so cannot appear in the result.
void CharacterFilterDialog::load_characters() {
    character_list_widget->clear();
    for (const QString& name : all_characters) {
        auto* item = new QListWidgetItem(name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // The state is set before the item joins the list, so filling raises no itemChanged; the
        // count is brought up to date once after the loop.
        item->setCheckState(selected_characters.contains(name) ? Qt::Checked : Qt::Unchecked);
        character_list_widget->addItem(item);
    }
    update_status();
}

void CharacterFilterDialog::select_all() {
    for (int i = 0; i < character_list_widget->count(); ++i) character_list_widget->item(i)->setCheckState(Qt::Checked);
    // Items that change state already refresh the count through itemChanged; this call also covers
    // a list where nothing changed.
    update_status();
}

void CharacterFilterDialog::select_none() {
    for (int i = 0; i < character_list_widget->count(); ++i) character_list_widget->item(i)->setCheckState(Qt::Unchecked);
    update_status();
}

// Flips each row on its own: with A ticked and B and C not, B and C end up ticked.
void CharacterFilterDialog::invert_selection() {
    for (int i = 0; i < character_list_widget->count(); ++i) {
        QListWidgetItem* item = character_list_widget->item(i);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    update_status();
}

// Recounts all rows instead of keeping a running number, so it can be called at any time and in
// any order. Five rows with two ticked fill v0 with 5 and v1 with 2.
void CharacterFilterDialog::update_status() {
    const int total = character_list_widget->count();
    int selected = 0;
    for (int i = 0; i < total; ++i) {
        if (character_list_widget->item(i)->checkState() == Qt::Checked) ++selected;
    }
    ui::set_text(status_label, i18n::tr(QStringLiteral("共 {v0} 个角色，已选择 {v1} 个"), {{"v0", QString::number(total)}, {"v1", QString::number(selected)}}));
}

// The item text serves as the name itself, so rows must show names unaltered. With nothing ticked
// the set is empty, and with everything ticked it holds all names rather than some "no filter"
// value.
QSet<QString> CharacterFilterDialog::get_selected_characters() const {
    QSet<QString> out;
    for (int i = 0; i < character_list_widget->count(); ++i) {
        const QListWidgetItem* item = character_list_widget->item(i);
        if (item->checkState() == Qt::Checked) out.insert(item->text());
    }
    return out;
}

void CharacterFilterDialog::accept() {
    const QSet<QString> selected = get_selected_characters();
    // Emitted before the dialog closes, so directly connected receivers have run by the time
    // exec() returns. An empty choice is reported like any other.
    emit filter_changed(selected);
    QDialog::accept();
}

QString CharacterFilterDialog::_base_dialog_qss(bool dark) const {
    // The palette follows the argument and not the current theme, so either variant can be built
    // at any time. The list rules come after the base sheet, which lets them win over base rules
    // of equal specificity.
    const ui::Palette& p = dark ? ui::DARK_PALETTE : ui::LIGHT_PALETTE;
    // The check glyph image joins the checked rule once style-sheet glyph
    // images can be rendered; until then the filled accent box marks it.
    // An unticked box's edge is text_muted: border_strong gives 1.5:1 (light)
    // and 1.7:1 (dark) on field, too faint to find in a dark theatre.
    return FluentFramelessDialogBase::_base_dialog_qss(dark) + QLatin1Char('\n') +
           ui::filled_qss(QStringLiteral(
                       "QListWidget#characterFilterList::indicator { width: 16px; height: 16px;"
                       " border: 1px solid $text_muted; border-radius: 4px; background-color: $field; }\n"
                       "QListWidget#characterFilterList::indicator:hover { border-color: $accent; }\n"
                       "QListWidget#characterFilterList::indicator:checked { background-color: $accent;"
                       " border-color: $accent; }\n"
                       "QListWidget#characterFilterList::item { padding: 8px 10px; }"),
                   &p);
}

// Needs status_label from setup_ui. The object names are set before the style is applied, so that
// rules selecting by name can match.
void CharacterFilterDialog::_append_dialog_style() {
    setObjectName(QStringLiteral("CharacterFilterDialog"));
    status_label->setObjectName(QStringLiteral("characterFilterStatus"));
    _apply_fluent_style();
}

}  // namespace tarvo::views
