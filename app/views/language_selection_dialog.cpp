#include "app/views/language_selection_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/language_catalogue.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"

Q_LOGGING_CATEGORY(lcLanguageSelectionDialog, "app.views.language_selection_dialog")

namespace tarvo::views {

namespace {
const QString ORIGINAL = QStringLiteral("original");
}

LanguageSelectionDialog::LanguageSelectionDialog(const std::optional<LanguageMap>& available,
                                                 const std::optional<QStringList>& selected, QWidget* parent,
                                                 Services services)
    : FluentFramelessDialogBase(parent),
      _services(std::move(services)),
      available_languages(available.value_or(LanguageMap{})),
      selected_languages(selected.value_or(QStringList{})) {
    if (!_services.show_warning)
        _services.show_warning = [](QWidget* w, const QString& t, const QString& m) { QMessageBox::warning(w, t, m); };
    selected_list = new QListWidget(this);
    const bool has_original = std::any_of(available_languages.begin(), available_languages.end(),
                                          [](const auto& entry) { return entry.second == ORIGINAL; });
    if (!has_original) available_languages.insert(available_languages.begin(), {i18n::tr("原始语言"), ORIGINAL});
    _setup_ui();
    _update_displays();
}

QCheckBox* LanguageSelectionDialog::_checkbox(const QString& code) const {
    for (const auto& [c, box] : language_checkboxes) {
        if (c == code) return box;
    }
    return nullptr;
}

void LanguageSelectionDialog::_setup_ui() {
    ui::set_window_title(this, i18n::tr("字幕窗口语言选择与顺序调整"));
    setModal(true);
    resize(650, 500);
    setObjectName(QStringLiteral("LanguageSelectionDialog"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    layout->addWidget(make_role_label(i18n::tr("选择要在字幕窗口显示的语言并调整显示顺序"),
                                      QStringLiteral("languageDialogTitle"), "headline", this, true));
    layout->addWidget(make_role_label(
        i18n::tr("最少选择1种语言，最多选择2种语言。右侧列表中的顺序即为字幕窗口的显示顺序。"),
        QStringLiteral("languageDialogHint"), "hint", this, true));
    layout->addSpacing(4);

    auto* content = new QHBoxLayout;
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(12);

    auto* left = new QFrame(this);
    left->setObjectName(QStringLiteral("availableLanguagesCard"));
    left->setProperty("role", QStringLiteral("tile"));
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(16, 14, 16, 14);
    left_layout->setSpacing(8);
    auto* left_header = new QHBoxLayout;
    left_header->setContentsMargins(0, 0, 0, 0);
    left_header->setSpacing(8);
    left_header->addWidget(make_role_label(i18n::tr("可用语言"), QStringLiteral("languageSectionTitle"), "section", left));
    left_header->addStretch();
    available_count_label = make_role_label(QString(), QStringLiteral("languageMetaLabel"), "caption", left);
    left_header->addWidget(available_count_label);
    left_layout->addLayout(left_header);
    left_layout->addWidget(make_role_label(i18n::tr("轻点勾选即可加入右侧面板，最多选择 2 种语言。"),
                                           QStringLiteral("languageMetaHint"), "hint", left, true));
    auto* scroll = new QScrollArea(left);
    scroll->setObjectName(QStringLiteral("availableLanguagesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(320);
    auto* scroll_widget = new QWidget;
    scroll_widget->setObjectName(QStringLiteral("availableLanguagesContent"));
    auto* scroll_layout = new QVBoxLayout(scroll_widget);
    scroll_layout->setContentsMargins(0, 6, 0, 2);
    scroll_layout->setSpacing(12);
    // Boxes by display name in plain code-unit order of the names.
    LanguageMap ordered = available_languages;
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    for (const auto& [name, code] : ordered) {
        auto* box = new QCheckBox(scroll_widget);
        if (code == ORIGINAL)
            ui::set_text(box, i18n::tr("原始语言"));
        else
            box->setText(name);
        box->setObjectName(QStringLiteral("languageCheckbox"));
        box->setChecked(selected_languages.contains(code));
        connect(box, &QCheckBox::stateChanged, this, [this](int) { _on_language_selection_changed(); });
        language_checkboxes.emplace_back(code, box);
        scroll_layout->addWidget(box);
    }
    scroll_layout->addStretch();
    scroll->setWidget(scroll_widget);
    left_layout->addWidget(scroll, 1);
    content->addWidget(left, 1);

    auto* right = new QFrame(this);
    right->setObjectName(QStringLiteral("selectedLanguagesCard"));
    right->setProperty("role", QStringLiteral("tile"));
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(16, 14, 16, 14);
    right_layout->setSpacing(8);
    auto* right_header = new QHBoxLayout;
    right_header->setContentsMargins(0, 0, 0, 0);
    right_header->setSpacing(8);
    right_header->addWidget(
        make_role_label(i18n::tr("已选择语言（显示顺序）"), QStringLiteral("languageSectionTitle"), "section", right));
    right_header->addStretch();
    selected_count_label = make_role_label(QString(), QStringLiteral("languageMetaLabel"), "caption", right);
    right_header->addWidget(selected_count_label);
    right_layout->addLayout(right_header);
    selected_hint_label = make_role_label(i18n::tr("拖拽下方语言条目即可调整字幕窗口里的显示顺序。"),
                                          QStringLiteral("languageMetaHint"), "hint", right, true);
    right_layout->addWidget(selected_hint_label);
    selected_list->setParent(right);
    selected_list->setObjectName(QStringLiteral("selectedLanguagesList"));
    selected_list->setMinimumHeight(220);
    selected_list->setDragDropMode(QAbstractItemView::InternalMove);
    selected_list->setDefaultDropAction(Qt::MoveAction);
    selected_list->setSelectionMode(QAbstractItemView::SingleSelection);
    selected_list->setDragEnabled(true);
    selected_list->setDropIndicatorShown(true);
    selected_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    selected_list->setSpacing(4);
    right_layout->addWidget(selected_list, 1);
    content->addWidget(right, 1);
    layout->addLayout(content, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    cancel_button = new QPushButton(this);
    ui::set_text(cancel_button, i18n::tr("取消"));
    ok_button = new QPushButton(this);
    ui::set_text(ok_button, i18n::tr("确定"));
    ok_button->setDefault(true);
    ok_button->setProperty("variant", QStringLiteral("primary"));
    buttons->addWidget(cancel_button);
    buttons->addWidget(ok_button);
    layout->addLayout(buttons);

    connect(selected_list, &QListWidget::currentRowChanged, this, [this](int) { _update_button_states(); });
    connect(selected_list->model(), &QAbstractItemModel::rowsMoved, this, [this] { _on_list_rows_moved(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_button, &QPushButton::clicked, this, [this] { _on_ok_clicked(); });
    _append_dialog_style();
}

void LanguageSelectionDialog::_append_dialog_style() {
    append_dialog_style(QStringLiteral(
        "QListWidget#selectedLanguagesList { background: transparent; border: none; padding: 2px 0px; }\n"
        "QListWidget#selectedLanguagesList::item { background: $surface; color: $text; border: 1px solid $border; "
        "border-radius: 8px; padding: 8px 12px; }\n"
        "QListWidget#selectedLanguagesList::item:hover { border-color: $accent_border; }\n"
        "QListWidget#selectedLanguagesList::item:selected { background: $current; color: $text; "
        "border-color: $current_bar; }"));
}

void LanguageSelectionDialog::_on_language_selection_changed() {
    if (_holding_box_signals) return;
    _update_selected_list();
    _update_button_states();
}

void LanguageSelectionDialog::_update_displays() {
    _update_selected_list();
    _update_button_states();
}

void LanguageSelectionDialog::_update_selected_list() {
    selected_list->clear();
    QStringList chosen;
    for (const QString& code : selected_languages) {
        if (QCheckBox* box = _checkbox(code); box && box->isChecked() && !chosen.contains(code)) chosen << code;
    }
    for (const auto& [code, box] : language_checkboxes) {
        if (box->isChecked() && !chosen.contains(code)) chosen << code;
    }
    selected_languages = chosen;
    for (const QString& code : chosen) {
        auto* item = new QListWidgetItem(_get_chip_label(code));
        item->setData(Qt::UserRole, code);
        item->setToolTip(_get_display_name(code));
        selected_list->addItem(item);
    }
}

QString LanguageSelectionDialog::_get_display_name(const QString& lang_code) const {
    if (lang_code == ORIGINAL) return i18n::tr("原始语言");
    for (const auto& [name, code] : available_languages) {
        if (code == lang_code) return name;
    }
    const QString catalogue = data::get_language_display_name(lang_code);
    return catalogue.isEmpty() ? QString(i18n::tr("未命名语言")) : catalogue;
}

void LanguageSelectionDialog::_sync_order_from_list() {
    QStringList order;
    for (int row = 0; row < selected_list->count(); ++row)
        order << selected_list->item(row)->data(Qt::UserRole).toString();
    selected_languages = order;
}

void LanguageSelectionDialog::_on_list_rows_moved() {
    _sync_order_from_list();
    _update_button_states();
}

void LanguageSelectionDialog::_update_button_states() {
    const auto n = selected_languages.size();
    ok_button->setEnabled(n >= 1 && n <= MAX_LANGUAGES);
    ui::set_text(available_count_label,
                 i18n::tr("{v0} 项", i18n::TextValues{{QStringLiteral("v0"), static_cast<long long>(language_checkboxes.size())}}));
    ui::set_text(selected_count_label,
                 i18n::tr("已选 {v0}/2", i18n::TextValues{{QStringLiteral("v0"), static_cast<long long>(n)}}));
    for (const auto& [code, box] : language_checkboxes) {
        if (n >= MAX_LANGUAGES) {
            if (!box->isChecked()) box->setEnabled(false);
        } else {
            box->setEnabled(true);
        }
    }
}

void LanguageSelectionDialog::_move_selected_up() {
    const int r = selected_list->currentRow();
    if (r <= 0) return;
    QListWidgetItem* item = selected_list->takeItem(r);
    selected_list->insertItem(r - 1, item);
    selected_list->setCurrentRow(r - 1);
    _sync_order_from_list();
    _update_button_states();
}

void LanguageSelectionDialog::_move_selected_down() {
    const int r = selected_list->currentRow();
    if (r < 0 || r >= selected_list->count() - 1) return;
    QListWidgetItem* item = selected_list->takeItem(r);
    selected_list->insertItem(r + 1, item);
    selected_list->setCurrentRow(r + 1);
    _sync_order_from_list();
    _update_button_states();
}

void LanguageSelectionDialog::_on_ok_clicked() {
    _sync_order_from_list();
    qCDebug(lcLanguageSelectionDialog).noquote()
        << "LanguageDialog: user confirmed selection, languages:" << selected_languages.join(", ");
    if (selected_languages.isEmpty()) {
        _services.show_warning(this, i18n::tr("警告"), i18n::tr("至少需要选择1种语言"));
        return;
    }
    if (selected_languages.size() > MAX_LANGUAGES) {
        _services.show_warning(this, i18n::tr("警告"), i18n::tr("最多只能选择2种语言"));
        return;
    }
    qCDebug(lcLanguageSelectionDialog).noquote()
        << "LanguageDialog: emitting languages_selected signal:" << selected_languages.join(", ");
    emit languages_selected(selected_languages);
    qCDebug(lcLanguageSelectionDialog) << "LanguageDialog: languages_selected signal emitted";
    accept();
}

void LanguageSelectionDialog::set_selected_languages(const std::optional<QStringList>& languages) {
    selected_languages = languages.value_or(QStringList{});
    // Every box is set against the whole new choice, so its order survives.
    _holding_box_signals = true;
    for (const auto& [code, box] : language_checkboxes) box->setChecked(selected_languages.contains(code));
    _holding_box_signals = false;
    _update_displays();
}

}  // namespace tarvo::views
