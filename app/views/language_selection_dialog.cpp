/*
 * Builds the two-column language chooser and keeps three views of one choice in step: the check
 * boxes, the chip list and `selected_languages`. The last is the state the counters and the OK
 * button are computed from, so it has to be updated before `_update_button_states` runs. A toggled
 * box flows from the boxes through `_update_selected_list` into the list and the field; a moved
 * chip flows the other way, from the list through `_sync_order_from_list` into the field.
 * Confirming reads the list once more, checks the count, emits the codes in order and then
 * accepts.
 */
#include "app/views/language_selection_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/language_catalogue.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

Q_LOGGING_CATEGORY(lcLanguageSelectionDialog, "app.views.language_selection_dialog")

namespace {

// Reserved code for the source text itself. The constructor guarantees that an entry with this
// code is offered, and its label comes from the translation, not from the offer's own name.
const QString ORIGINAL = QStringLiteral("original");

// Lets the calls in `_setup_ui` pass plain literals. The object names are hooks for style sheets,
// and several labels share one.
QLabel* role_label(const i18n::TextValue& text, const char* object_name, const char* role, QWidget* parent,
                   bool wrap) {
    return make_role_label(text, QString::fromLatin1(object_name), role, parent, wrap);
}

}  // namespace

// Order matters here: the list widget must exist before `_setup_ui` configures it, and the boxes,
// labels and buttons must exist before `_update_displays` reads them. That last call also cleans
// the opener's selection, since codes without a box and repeated codes drop out of
// `selected_languages`.
LanguageSelectionDialog::LanguageSelectionDialog(const LanguageMap& available, const QStringList& selected,
                                                 QWidget* parent)
    : FluentFramelessDialogBase(parent) {
    available_languages = available;
    selected_languages = selected;
    language_checkboxes.clear();
    selected_list = new QListWidget(this);
    bool has_original = false;
    for (const auto& [name, code] : available_languages) {
        has_original = has_original || code == ORIGINAL;
    }
    if (!has_original) {
        // The offer lacks the source text, so a new map is built with that entry first and the
        // offered pairs after it in their own order. The position does not decide where its box
        // appears, because the boxes are sorted by name later.
        LanguageMap completed{{i18n::tr(QStringLiteral("原始语言")).content(), ORIGINAL}};
        for (const auto& [name, code] : available_languages) {
            completed.set(name, code);
        }
        available_languages = completed;
    }
    _setup_ui();
    _update_displays();
}

// A linear search that returns null for a code that was not offered. `_update_selected_list`
// relies on the null to discard such codes.
QCheckBox* LanguageSelectionDialog::_checkbox(const QString& code) const {
    for (const auto& [box_code, box] : language_checkboxes) {
        if (box_code == code) {
            return box;
        }
    }
    return nullptr;
}

// Runs once, from the constructor, after `available_languages` has been completed. It only creates
// and connects widgets; the counters stay blank and the list empty until `_update_displays` fills
// them.
void LanguageSelectionDialog::_setup_ui() {
    ui::set_window_title(this, i18n::tr(QStringLiteral("字幕窗口语言选择与顺序调整")));
    setModal(true);
    resize(650, 500);
    setObjectName(QStringLiteral("LanguageSelectionDialog"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    layout->addWidget(role_label(i18n::tr(QStringLiteral("选择要在字幕窗口显示的语言并调整显示顺序")),
                                 "languageDialogTitle", "headline", this, true));
    layout->addWidget(role_label(
        i18n::tr(QStringLiteral("最少选择1种语言，最多选择2种语言。右侧列表中的顺序即为字幕窗口的显示顺序。")),
        "languageDialogHint", "hint", this, true));
    layout->addSpacing(4);

    auto* content_layout = new QHBoxLayout();
    content_layout->setContentsMargins(0, 0, 0, 0);
    content_layout->setSpacing(12);

    auto* left_widget = new QFrame(this);
    left_widget->setObjectName(QStringLiteral("availableLanguagesCard"));
    left_widget->setProperty("role", QStringLiteral("tile"));
    auto* left_layout = new QVBoxLayout(left_widget);
    left_layout->setContentsMargins(16, 14, 16, 14);
    left_layout->setSpacing(8);
    auto* left_header_row = new QHBoxLayout();
    left_header_row->setContentsMargins(0, 0, 0, 0);
    left_header_row->setSpacing(8);
    left_header_row->addWidget(
        role_label(i18n::tr(QStringLiteral("可用语言")), "languageSectionTitle", "section", left_widget, false));
    left_header_row->addStretch();
    // Created empty because its number is the count of boxes, which are made further down.
    available_count_label = role_label(QString(), "languageMetaLabel", "caption", left_widget, false);
    left_header_row->addWidget(available_count_label);
    left_layout->addLayout(left_header_row);
    left_layout->addWidget(role_label(i18n::tr(QStringLiteral("轻点勾选即可加入右侧面板，最多选择 2 种语言。")),
                                      "languageMetaHint", "hint", left_widget, true));
    auto* scroll_area = new QScrollArea(left_widget);
    scroll_area->setObjectName(QStringLiteral("availableLanguagesScroll"));
    // Makes the content follow the width of the viewport. With the horizontal bar switched off,
    // content wider than the viewport could not be scrolled into view.
    scroll_area->setWidgetResizable(true);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setMaximumHeight(320);
    // Made without a parent; `setWidget` below hands it to the scroll area, which owns it from
    // then on.
    auto* scroll_widget = new QWidget();
    scroll_widget->setObjectName(QStringLiteral("availableLanguagesContent"));
    auto* scroll_layout = new QVBoxLayout(scroll_widget);
    scroll_layout->setContentsMargins(0, 6, 0, 2);
    scroll_layout->setSpacing(12);

    // Boxes in plain code-point order of the display names.
    std::vector<std::pair<QString, QString>> pairs(available_languages.begin(), available_languages.end());
    // QString's own `<` compares UTF-16 units and would put a name starting with U+20000 (stored
    // as D840 DC00) before one starting with U+FF21. Comparing code points puts U+FF21 first.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return utils::compare_code_points(a.first, b.first) < 0;
    });
    for (const auto& [name, code] : pairs) {
        auto* box = new QCheckBox(scroll_widget);
        // The source entry shows the translated label even when the offer names it differently,
        // but it is still sorted by the offer's name.
        if (code == ORIGINAL) {
            ui::set_text(box, i18n::tr(QStringLiteral("原始语言")));
        } else {
            ui::set_text(box, name);
        }
        box->setObjectName(QStringLiteral("languageCheckbox"));
        // Set before the signal is connected. A toggle reported now would reach
        // `_update_button_states` while the OK button and a count label are still null.
        box->setChecked(selected_languages.contains(code));
        connect(box, &QCheckBox::stateChanged, this, [this](int) { _on_language_selection_changed(); });
        language_checkboxes.emplace_back(code, box);
        scroll_layout->addWidget(box);
    }
    scroll_layout->addStretch();
    scroll_area->setWidget(scroll_widget);
    left_layout->addWidget(scroll_area, 1);
    content_layout->addWidget(left_widget, 1);

    auto* right_widget = new QFrame(this);
    right_widget->setObjectName(QStringLiteral("selectedLanguagesCard"));
    right_widget->setProperty("role", QStringLiteral("tile"));
    auto* right_layout = new QVBoxLayout(right_widget);
    right_layout->setContentsMargins(16, 14, 16, 14);
    right_layout->setSpacing(8);
    auto* right_header_row = new QHBoxLayout();
    right_header_row->setContentsMargins(0, 0, 0, 0);
    right_header_row->setSpacing(8);
    right_header_row->addWidget(role_label(i18n::tr(QStringLiteral("已选择语言（显示顺序）")), "languageSectionTitle",
                                           "section", right_widget, false));
    right_header_row->addStretch();
    selected_count_label = role_label(QString(), "languageMetaLabel", "caption", right_widget, false);
    right_header_row->addWidget(selected_count_label);
    right_layout->addLayout(right_header_row);
    selected_hint_label = role_label(i18n::tr(QStringLiteral("拖拽下方语言条目即可调整字幕窗口里的显示顺序。")),
                                     "languageMetaHint", "hint", right_widget, true);
    right_layout->addWidget(selected_hint_label);
    selected_list->setParent(right_widget);
    selected_list->setObjectName(QStringLiteral("selectedLanguagesList"));
    selected_list->setMinimumHeight(220);
    // Chips can only be reordered within this list, neither dropped elsewhere nor received from
    // another widget. A move keeps the item's stored code, which `_sync_order_from_list` needs.
    selected_list->setDragDropMode(QAbstractItemView::InternalMove);
    selected_list->setDefaultDropAction(Qt::MoveAction);
    selected_list->setSelectionMode(QAbstractItemView::SingleSelection);
    selected_list->setDragEnabled(true);
    selected_list->setDropIndicatorShown(true);
    selected_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    selected_list->setSpacing(4);
    right_layout->addWidget(selected_list, 1);
    content_layout->addWidget(right_widget, 1);
    layout->addLayout(content_layout, 1);

    auto* button_layout = new QHBoxLayout();
    button_layout->setContentsMargins(0, 8, 0, 0);
    button_layout->setSpacing(8);
    button_layout->addStretch();
    cancel_button = make_text_button(i18n::tr(QStringLiteral("取消")), this);
    ok_button = make_text_button(i18n::tr(QStringLiteral("确定")), this);
    // Enter confirms the dialog, as long as `_update_button_states` leaves the button enabled.
    ok_button->setDefault(true);
    ok_button->setProperty("variant", QStringLiteral("primary"));
    button_layout->addWidget(cancel_button);
    button_layout->addWidget(ok_button);
    layout->addLayout(button_layout);

    connect(selected_list, &QListWidget::currentRowChanged, this, [this](int) { _update_button_states(); });
    // A drag inside the list arrives as `rowsMoved`. Rebuilding the list clears and adds items
    // instead, so it does not come back through this handler.
    connect(selected_list->model(), &QAbstractItemModel::rowsMoved, this, [this] { _on_list_rows_moved(); });
    // Cancelling emits no `languages_selected`, but `get_selected_languages` still returns the
    // edited choice afterwards. A caller that reads it has to check the dialog's result first.
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_button, &QPushButton::clicked, this, [this] { _on_ok_clicked(); });
    _append_dialog_style();
}

// The selectors match the object name given to the list in `_setup_ui`; renaming it there silently
// loses these rules. The `$` names are not style-sheet syntax, so the text has to go through
// `append_dialog_style`.
void LanguageSelectionDialog::_append_dialog_style() {
    append_dialog_style(QStringLiteral(
        "QListWidget#selectedLanguagesList { background: transparent; border: none; padding: 2px 0px; }\n"
        "QListWidget#selectedLanguagesList::item { background: $surface; color: $text; border: 1px solid $border; "
        "border-radius: 8px; padding: 8px 12px; }\n"
        "QListWidget#selectedLanguagesList::item:hover { border-color: $accent_border; }\n"
        "QListWidget#selectedLanguagesList::item:selected { background: $current; color: $text; "
        "border-color: $current_bar; }"));
}

void LanguageSelectionDialog::set_selected_languages(const QStringList& languages) {
    // Stored before the boxes are touched: the loop reads it to decide each check mark, and the
    // rebuild takes the display order from it. Codes that have no box disappear in that rebuild.
    selected_languages = languages;
    // The boxes are set quietly and the choice rebuilt once: a rebuild per
    // box would pull in boxes that are still checked from before.
    for (const auto& [code, box] : language_checkboxes) {
        const QSignalBlocker quiet(box);
        box->setChecked(selected_languages.contains(code));
    }
    _update_displays();
}

// Slot for a toggled box. The list is rebuilt first because the button states count
// `selected_languages`, which that rebuild replaces.
void LanguageSelectionDialog::_on_language_selection_changed() {
    _update_selected_list();
    _update_button_states();
}

void LanguageSelectionDialog::_update_displays() {
    _update_selected_list();
    _update_button_states();
}

// Rebuilds the choice in two passes so that a toggle does not disturb an order already arranged.
// The first pass keeps earlier codes whose boxes are still checked; the second appends newly
// checked ones in box order. With [ja, en] selected, unchecking ja gives [en], and then checking
// zh gives [en, zh], wherever zh stands among the boxes. The limit is not applied here, so a
// longer opening selection is kept and only blocks OK.
void LanguageSelectionDialog::_update_selected_list() {
    selected_list->clear();
    QStringList chosen;
    for (const QString& code : selected_languages) {
        QCheckBox* box = _checkbox(code);
        if (box && box->isChecked() && !chosen.contains(code)) {
            chosen << code;
        }
    }
    for (const auto& [code, box] : language_checkboxes) {
        if (box->isChecked() && !chosen.contains(code)) {
            chosen << code;
        }
    }
    selected_languages = chosen;
    for (const QString& code : chosen) {
        auto* item = new QListWidgetItem(_get_chip_label(code));
        // The code travels with the item, because the visible text is a display name and cannot be
        // relied on to find the code again.
        item->setData(Qt::UserRole, code);
        item->setToolTip(_get_display_name(code));
        selected_list->addItem(item);
    }
}

// Tries the translated source label, then the offered names, then the language catalogue, and ends
// with a generic "unnamed" text, so a chip does not end up blank when the catalogue has no name.
QString LanguageSelectionDialog::_get_display_name(const QString& lang_code) const {
    if (lang_code == ORIGINAL) {
        return i18n::tr(QStringLiteral("原始语言"));
    }
    for (const auto& [name, code] : available_languages) {
        if (code == lang_code) {
            return name;
        }
    }
    const QString catalogue = data::get_language_display_name(lang_code);
    return catalogue.isEmpty() ? i18n::tr(QStringLiteral("未命名语言")).content() : catalogue;
}

QString LanguageSelectionDialog::_get_chip_label(const QString& lang_code) const { return _get_display_name(lang_code); }

// Overwrites the field with the codes in row order, top first. It must only run when the list is
// complete, since a row taken out at that moment would be lost from the choice.
void LanguageSelectionDialog::_sync_order_from_list() {
    QStringList order;
    for (int row = 0; row < selected_list->count(); ++row) {
        order << selected_list->item(row)->data(Qt::UserRole).toString();
    }
    selected_languages = order;
}

void LanguageSelectionDialog::_on_list_rows_moved() {
    _sync_order_from_list();
    _update_button_states();
}

// Derives everything from `selected_languages`, not from the list, so a call in the middle of a
// row move still sees the full count.
void LanguageSelectionDialog::_update_button_states() {
    const int n = static_cast<int>(selected_languages.size());
    ok_button->setEnabled(n >= 1 && n <= MAX_LANGUAGES);
    ui::set_text(available_count_label,
                 i18n::tr(QStringLiteral("{v0} 项"), {{QStringLiteral("v0"), static_cast<int>(language_checkboxes.size())}}));
    // The 2 is written into this text, as it is into the hints and the warning, so changing
    // `MAX_LANGUAGES` means changing those texts and their translations too.
    ui::set_text(selected_count_label, i18n::tr(QStringLiteral("已选 {v0}/2"), {{QStringLiteral("v0"), n}}));
    for (const auto& [code, box] : language_checkboxes) {
        // At the limit only unchecked boxes are disabled. With two chosen a third cannot be
        // ticked; unticking one brings n to 1 and enables all boxes again.
        if (n >= MAX_LANGUAGES) {
            if (!box->isChecked()) {
                box->setEnabled(false);
            }
        } else {
            box->setEnabled(true);
        }
    }
}

// Taking and reinserting an item does not raise `rowsMoved`, so the order and the buttons are
// updated by hand.
void LanguageSelectionDialog::_move_selected_up() {
    const int row = selected_list->currentRow();
    // Covers both the top row and -1, which means no current row.
    if (row <= 0) {
        return;
    }
    // `takeItem` passes ownership to the caller, and `insertItem` gives it back to the list.
    QListWidgetItem* item = selected_list->takeItem(row);
    selected_list->insertItem(row - 1, item);
    selected_list->setCurrentRow(row - 1);
    _sync_order_from_list();
    _update_button_states();
}

void LanguageSelectionDialog::_move_selected_down() {
    const int row = selected_list->currentRow();
    // Nothing to do without a current row or on the last row; in a list of two, only row 0 can
    // move down.
    if (row < 0 || row >= selected_list->count() - 1) {
        return;
    }
    QListWidgetItem* item = selected_list->takeItem(row);
    selected_list->insertItem(row + 1, item);
    // Keeps the moved item current, so repeating the call moves the same one further.
    selected_list->setCurrentRow(row + 1);
    _sync_order_from_list();
    _update_button_states();
}

void LanguageSelectionDialog::_on_ok_clicked() {
    // Takes the order as the list shows it now, so the result matches the screen however the rows
    // were moved.
    _sync_order_from_list();
    const int n = static_cast<int>(selected_languages.size());
    qCDebug(lcLanguageSelectionDialog).noquote()
        << QStringLiteral("LanguageDialog: user confirmed selection, languages: %1").arg(selected_languages.join(", "));
    // The disabled button already prevents this for a click, but the method can also be called
    // directly. Both warnings leave the dialog open with the choice intact.
    if (n < 1) {
        QMessageBox::warning(this, i18n::tr(QStringLiteral("警告")), i18n::tr(QStringLiteral("至少需要选择1种语言")));
        return;
    }
    if (n > MAX_LANGUAGES) {
        QMessageBox::warning(this, i18n::tr(QStringLiteral("警告")), i18n::tr(QStringLiteral("最多只能选择2种语言")));
        return;
    }
    qCDebug(lcLanguageSelectionDialog).noquote()
        << QStringLiteral("LanguageDialog: emitting languages_selected signal: %1").arg(selected_languages.join(", "));
    // Emitted before `accept`, so directly connected receivers have already run when `exec`
    // returns to the opener.
    emit languages_selected(selected_languages);
    qCDebug(lcLanguageSelectionDialog).noquote() << QStringLiteral("LanguageDialog: languages_selected signal emitted");
    accept();
}

}  // namespace tarvo::views
