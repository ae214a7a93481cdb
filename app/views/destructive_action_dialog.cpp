/*
 * Builds a modal dialog that puts one yes-or-no question and returns the answer through accept and
 * reject. The constructor first fills in missing button texts, then creates the widgets, then adds
 * the style rules. That order matters because _setup_ui dereferences the optional texts. The style
 * rules find their widgets by object name, which ties the names given in _setup_ui to the
 * selectors in _append_dialog_style.
 */
#include "app/views/destructive_action_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

namespace tarvo::views {

namespace {
// Passing the card to the constructor installs the layout on it, so widgets added later become the
// card's children.
QVBoxLayout* card_layout(QFrame* card) {
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(4);
    return layout;
}
}  // namespace

DestructiveActionDialog::DestructiveActionDialog(const Texts& texts, QWidget* parent)
    : FluentFramelessDialogBase(parent), _texts(texts) {
    // Tests whether a text was given, not whether it has content: an empty text that was set
    // explicitly is kept.
    if (!_texts.confirm_text) _texts.confirm_text = i18n::TextValue(i18n::tr(QStringLiteral("确认删除")));
    if (!_texts.cancel_text) _texts.cancel_text = i18n::TextValue(i18n::tr(QStringLiteral("取消")));
    _setup_ui();
    _append_dialog_style();
}

void DestructiveActionDialog::_setup_ui() {
    setObjectName(QStringLiteral("DestructiveActionDialog"));
    ui::set_window_title(this, _texts.window_title);
    setModal(true);
    resize(560, 388);
    setMinimumSize(520, 360);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    title_label = make_role_label(_texts.title_text, QStringLiteral("destructiveActionDialogTitle"), "headline", this, false);
    hint_label = make_role_label(_texts.hint_text, QStringLiteral("destructiveActionDialogHint"), "hint", this, true);
    layout->addWidget(title_label);
    layout->addWidget(hint_label);
    layout->addSpacing(4);

    summary_card = new QFrame(this);
    summary_card->setObjectName(QStringLiteral("destructiveActionSummaryCard"));
    summary_card->setProperty("role", QStringLiteral("tile"));
    auto* summary = card_layout(summary_card);
    summary_title_label = make_role_label(_texts.summary_title, QStringLiteral("destructiveActionSectionTitle"), "caption", summary_card, false);
    // Has no role; its size and weight come from the destructiveActionName rule in
    // _append_dialog_style.
    summary_name_label = make_role_label(_texts.summary_name, QStringLiteral("destructiveActionName"), nullptr, summary_card, true);
    summary_meta_label = make_role_label(_texts.summary_meta, QStringLiteral("destructiveActionMetaText"), "hint", summary_card, true);
    summary->addWidget(summary_title_label);
    summary->addWidget(summary_name_label);
    summary->addWidget(summary_meta_label);
    layout->addWidget(summary_card);

    warning_card = new QFrame(this);
    warning_card->setObjectName(QStringLiteral("destructiveActionWarningCard"));
    auto* warning = card_layout(warning_card);
    // The heading is fixed, while the body below it comes from the caller.
    warning_title_label = make_role_label(i18n::tr(QStringLiteral("风险提示")), QStringLiteral("destructiveActionWarningTitle"),
                                          "section", warning_card);
    warning_body_label = make_role_label(_texts.warning_text, QStringLiteral("destructiveActionWarningText"), nullptr, warning_card, true);
    warning->addWidget(warning_title_label);
    warning->addWidget(warning_body_label);
    layout->addWidget(warning_card);
    // Takes up spare height, so the footer stays at the bottom when the dialog is enlarged.
    layout->addStretch();

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 8, 0, 0);
    footer->setSpacing(8);
    footer->addStretch();
    cancel_button = new QPushButton(this);
    // Dereferencing is valid here because the constructor has already replaced an absent text with
    // its default.
    ui::set_text(cancel_button, *_texts.cancel_text);
    confirm_button = new QPushButton(this);
    ui::set_text(confirm_button, *_texts.confirm_text);
    confirm_button->setObjectName(QStringLiteral("dangerPrimaryButton"));
    confirm_button->setProperty("variant", QStringLiteral("danger"));
    // Lets Return press this button while no other push button has the focus. It also sets the
    // default property that the danger colour selectors test for; without it the button would lose
    // its fill.
    confirm_button->setDefault(true);
    footer->addWidget(cancel_button);
    footer->addWidget(confirm_button);
    layout->addLayout(footer);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_button, &QPushButton::clicked, this, &QDialog::accept);
}

// A renamed object in _setup_ui needs the same change here, since a selector that matches nothing
// fails silently. Hover and pressed share one fill colour.
void DestructiveActionDialog::_append_dialog_style() {
    append_dialog_style(QStringLiteral(
        "QLabel#destructiveActionName { color: $text; font-size: $font_title; font-weight: 600; }\n"
        "QFrame#destructiveActionWarningCard { background: $warning_soft; border: none; border-radius: 10px; }\n"
        "QLabel#destructiveActionWarningTitle, QLabel#destructiveActionWarningText { color: $warning; }\n"
        "QPushButton#dangerPrimaryButton[default=\"true\"] { background-color: $danger_fill; color: $on_danger; }\n"
        "QPushButton#dangerPrimaryButton[default=\"true\"]:hover,"
        " QPushButton#dangerPrimaryButton[default=\"true\"]:pressed { background-color: $danger_fill_hover; }"));
}

}  // namespace tarvo::views
