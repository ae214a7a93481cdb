#include "app/views/theater_language_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/i18n/i18n.h"
#include "app/ui/character_assignment_dialog.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/ui/theme.h"

namespace tarvo::views {

using i18n::TextValues;

TheaterLanguageDialog::TheaterLanguageDialog(const QStringList& available_languages_,
                                             const std::optional<QStringList>& current_selection_, QWidget* parent,
                                             double current_font_size_, bool current_font_bold_)
    : FluentFramelessDialogBase(parent),
      available_languages(available_languages_),
      current_selection(current_selection_.value_or(QStringList{})),
      current_font_size(std::clamp(static_cast<int>(std::clamp(std::trunc(current_font_size_), -1e9, 1e9)),
                                   MIN_TABLE_FONT_SIZE, MAX_TABLE_FONT_SIZE)),
      current_font_bold(current_font_bold_) {
    _setup_ui();
    _populate_language_options();
}

QPushButton* TheaterLanguageDialog::_create_button(const i18n::TextValue& text, bool primary) {
    QPushButton* button = primary ? static_cast<QPushButton*>(new ui::native::PrimaryPushButton(QString(), this))
                                  : new ui::native::PushButton(QString(), this);
    ui::set_text(button, text);
    return button;
}

void TheaterLanguageDialog::_setup_ui() {
    setObjectName(QStringLiteral("TheaterLanguageDialog"));
    ui::set_window_title(this, i18n::tr("台词表自定义"));
    setModal(true);
    resize(560, 680);
    setMinimumSize(520, 630);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 0, 24, 20);
    root->setSpacing(12);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(make_role_label(i18n::tr("台词表自定义"), QStringLiteral("theaterDialogTitle"), "headline", this));
    header->addWidget(make_role_label(
        i18n::tr("选择剧场模式表格中显示的语言，并调整右侧台词表的字号和字重。至少保留 1 项，最多显示 2 项。"),
        QStringLiteral("theaterDialogHint"), "hint", this, true));
    root->addLayout(header);
    root->addSpacing(4);
    root->addWidget(make_role_label(i18n::tr("显示设置"), QStringLiteral("theaterSectionTitle"), "section", this));

    auto* size_row = new QHBoxLayout;
    size_row->setContentsMargins(0, 0, 0, 0);
    size_row->setSpacing(12);
    size_row->addWidget(make_role_label(i18n::tr("台词表字体大小"), QStringLiteral("theaterFieldLabel"), nullptr, this));
    table_font_size_spin = new QSpinBox(this);
    table_font_size_spin->setObjectName(QStringLiteral("theaterFontSizeSpinBox"));
    table_font_size_spin->setRange(MIN_TABLE_FONT_SIZE, MAX_TABLE_FONT_SIZE);
    table_font_size_spin->setValue(current_font_size);
    table_font_size_spin->setSuffix(QStringLiteral(" px"));
    ui::set_tool_tip(table_font_size_spin, i18n::tr("调整右侧剧场台词表的显示字体大小"));
    size_row->addWidget(table_font_size_spin, 1);
    root->addLayout(size_row);

    table_font_bold_check = new QCheckBox(this);
    ui::set_text(table_font_bold_check, i18n::tr("加粗台词表文字"));
    table_font_bold_check->setObjectName(QStringLiteral("theaterFontBoldCheckBox"));
    table_font_bold_check->setChecked(current_font_bold);
    ui::set_tool_tip(table_font_bold_check, i18n::tr("以加粗字重显示右侧剧场台词表"));
    root->addWidget(table_font_bold_check);

    root->addSpacing(4);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("theaterDialogSeparator"));
    root->addWidget(divider);
    root->addSpacing(4);

    auto* language_header = new QHBoxLayout;
    language_header->setContentsMargins(0, 0, 0, 0);
    language_header->setSpacing(8);
    language_header->addWidget(make_role_label(i18n::tr("可选语言"), QStringLiteral("theaterSectionTitle"), "section", this));
    selection_hint_label = make_role_label(i18n::tr("至少保留 1 项"), QStringLiteral("theaterStatusBadge"), "caption", this);
    selection_hint_label->setAlignment(Qt::AlignCenter);
    language_header->addWidget(selection_hint_label, 0, Qt::AlignVCenter);
    language_header->addStretch();
    status_label = make_role_label(i18n::tr("共 0 种语言"), QStringLiteral("theaterSelectionStatus"), "caption", this);
    language_header->addWidget(status_label);
    root->addLayout(language_header);
    root->addWidget(make_role_label(
        i18n::tr("勾选后的语言会在剧场表格中显示，未勾选语言会被隐藏；源语言建议始终保留。"),
        QStringLiteral("theaterSectionHint"), "hint", this, true));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("theaterLanguageScrollArea"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    checkbox_container = new QWidget;
    checkbox_container->setObjectName(QStringLiteral("theaterLanguageContainer"));
    checkbox_layout = new QVBoxLayout(checkbox_container);
    checkbox_layout->setContentsMargins(0, 4, 0, 4);
    checkbox_layout->setSpacing(14);
    checkbox_layout->addStretch();
    scroll->setWidget(checkbox_container);
    root->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    reset_button = _create_button(i18n::tr("重置默认"), false);
    reset_button->setProperty("variant", QStringLiteral("ghost"));
    connect(reset_button, &QPushButton::clicked, this, [this] { reset_to_default(); });
    actions->addWidget(reset_button);
    actions->addStretch();
    cancel_button = _create_button(i18n::tr("取消"), false);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel_button);
    ok_button = _create_button(i18n::tr("应用设置"), true);
    ok_button->setDefault(true);
    connect(ok_button, &QPushButton::clicked, this, [this] { accept(); });
    actions->addWidget(ok_button);
    root->addLayout(actions);
}

void TheaterLanguageDialog::_populate_language_options() {
    language_checkboxes.clear();
    for (const QString& name : available_languages) {
        auto* box = new QCheckBox(checkbox_container);
        ui::set_text(box, i18n::tr(name));
        box->setObjectName(QStringLiteral("checkbox_") + name);
        box->setChecked(current_selection.contains(name));
        connect(box, &QCheckBox::stateChanged, this, [this, box](int) { on_language_selection_changed(box); });
        checkbox_layout->insertWidget(checkbox_layout->count() - 1, box);
        language_checkboxes.emplace_back(name, box);
    }
    update_status_label();
    update_ok_button_state();
    _update_checkbox_enabled_state();
}

QStringList TheaterLanguageDialog::get_selected_languages() const {
    QStringList out;
    for (const auto& [name, box] : language_checkboxes) {
        if (box->isChecked()) out << name;
    }
    return out;
}

void TheaterLanguageDialog::set_selected_languages(const QStringList& languages) {
    for (const auto& [name, box] : language_checkboxes) {
        const QSignalBlocker blocker(box);
        box->setChecked(languages.contains(name));
    }
    update_status_label();
    update_ok_button_state();
    _update_checkbox_enabled_state();
}

void TheaterLanguageDialog::reset_to_default() {
    if (!available_languages.isEmpty() && !available_languages.first().isEmpty())
        set_selected_languages({available_languages.first()});
    table_font_size_spin->setValue(DEFAULT_TABLE_FONT_SIZE);
    table_font_bold_check->setChecked(false);
}

int TheaterLanguageDialog::get_table_font_size() const {
    return table_font_size_spin ? table_font_size_spin->value() : current_font_size;
}

bool TheaterLanguageDialog::is_table_font_bold() const {
    return table_font_bold_check ? table_font_bold_check->isChecked() : current_font_bold;
}

void TheaterLanguageDialog::accept() {
    const QStringList selected = get_selected_languages();
    if (selected.isEmpty() || selected.size() > MAX_LANGUAGES) return;
    emit languageSelectionChanged(selected);
    emit tableFontSizeChanged(get_table_font_size());
    emit tableFontBoldChanged(is_table_font_bold());
    FluentFramelessDialogBase::accept();
}

void TheaterLanguageDialog::_update_checkbox_enabled_state() {
    const bool full = get_selected_languages().size() >= MAX_LANGUAGES;
    for (const auto& [name, box] : language_checkboxes) box->setEnabled(!full || box->isChecked());
}

void TheaterLanguageDialog::update_ok_button_state() {
    if (!ok_button) return;
    const auto n = get_selected_languages().size();
    ok_button->setEnabled(n >= 1 && n <= MAX_LANGUAGES);
}

void TheaterLanguageDialog::update_status_label() {
    const auto n = static_cast<long long>(get_selected_languages().size());
    if (status_label)
        ui::set_text(status_label, i18n::tr("共 {v0} 种语言 · 已启用 {v1} 种",
                                            TextValues{{QStringLiteral("v0"), static_cast<long long>(available_languages.size())},
                                                       {QStringLiteral("v1"), n}}));
    if (!selection_hint_label) return;
    if (n == 0) {
        ui::set_text(selection_hint_label, i18n::tr("至少保留 1 项"));
        ui::themed(selection_hint_label, ui::_badge_qss(QStringLiteral("warning_soft"), QStringLiteral("warning")));
    } else if (n == 1) {
        ui::set_text(selection_hint_label, i18n::tr("可再添加 1 项"));
        ui::themed(selection_hint_label, ui::_badge_qss(QStringLiteral("accent_soft"), QStringLiteral("accent_text")));
    } else {
        ui::set_text(selection_hint_label, i18n::tr("已达 2 项上限"));
        ui::themed(selection_hint_label, ui::_badge_qss(QStringLiteral("success_soft"), QStringLiteral("success")));
    }
}

void TheaterLanguageDialog::on_language_selection_changed(QCheckBox* sender) {
    const auto n = get_selected_languages().size();
    if (n > MAX_LANGUAGES && sender && sender->isChecked()) {
        {
            const QSignalBlocker blocker(sender);
            sender->setChecked(false);
        }
        _update_checkbox_enabled_state();
        update_status_label();
        update_ok_button_state();
        return;
    }
    update_status_label();
    update_ok_button_state();
    _update_checkbox_enabled_state();
}

std::optional<QStringList> TheaterLanguageDialog::get_language_selection(const QStringList& available_languages,
                                                                         const std::optional<QStringList>& current_selection,
                                                                         QWidget* parent, double current_font_size,
                                                                         bool current_font_bold) {
    TheaterLanguageDialog dialog(available_languages, current_selection, parent, current_font_size, current_font_bold);
    if (dialog.exec() == QDialog::Accepted) return dialog.get_selected_languages();
    return std::nullopt;
}

}  // namespace tarvo::views
