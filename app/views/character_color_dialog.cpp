/*
 * Lists a script's characters in a modal dialog with one colour swatch per row and a live sample
 * line, and lets the user add, delete, merge and recolour them. The character manager holds the
 * data: adding, deleting, merging and resetting rebuild the table from it, while a single colour
 * pick updates one swatch in place. Changes reach the manager at once, so the single OK button
 * merely closes the window. A successful change is announced through colors_updated. Questions and
 * messages go through the Prompts functions handed to the constructor, so the operations do not
 * depend on real windows.
 */
#include "app/views/character_color_dialog.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/ui/theme.h"
#include "app/utils/character_manager.h"
#include "app/utils/unicode_text.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

// ---- colour swatch ----

ColorPreviewWidget::ColorPreviewWidget(const QString& color, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("colorPreviewWidget"));
    setMinimumSize(64, 28);
    setCursor(Qt::PointingHandCursor);
    ui::set_tool_tip(this, i18n::tr(QStringLiteral("点击选择颜色")));
    // Going through set_color() gives an unreadable colour text the same white fallback as later
    // updates. It also replaces the tooltip set above with one that carries the colour value.
    set_color(color);
}

// A text QColor cannot parse becomes white, so _color is valid after this call. _color_name is the
// normalised form, for example "red" gives "#ff0000"; an alpha part is missing from that name but
// still takes effect when _color is painted.
void ColorPreviewWidget::set_color(const QString& color) {
    QColor parsed(color);
    if (!parsed.isValid()) parsed = QColor(QStringLiteral("#FFFFFF"));
    _color = parsed;
    _color_name = parsed.name();
    ui::set_tool_tip(this, i18n::tr(QStringLiteral("点击选择颜色：{v0}"), {{"v0", _color_name}}));
    update();
}

// The layers are painted back to front: checkerboard, colour, border. An opaque colour hides the
// checkerboard, while a translucent one lets it show through.
void ColorPreviewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The one-pixel inset leaves room for the border stroke, which would otherwise be cut at the
    // widget's edge.
    const QRect area = rect().adjusted(1, 1, -1, -1);
    constexpr int CELL = 6;
    for (int x = area.left(); x <= area.right(); x += CELL) {
        for (int y = area.top(); y <= area.bottom(); y += CELL) {
            // Neighbouring cells differ by one in a single index, so the parity alternates. With y
            // = 1, x = 1 gives 0 + 0 and a grey cell, and x = 7 gives 1 + 0 and a white one.
            const bool even = ((x / CELL) + (y / CELL)) % 2 == 0;
            painter.fillRect(QRect(x, y, CELL, CELL), even ? QColor(QStringLiteral("#E6E6E6")) : QColor(Qt::white));
        }
    }
    painter.fillRect(area, _color);
    QPen pen(ui::color(QStringLiteral("border_strong")));
    pen.setWidth(1);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(area, 7, 7);
}

// Reacts to the press, not the release. The dialog's slot is called directly by the emit, so the
// modal colour picker has already closed when accept() runs. Other buttons go to the base class,
// which leaves the event for the parent widget.
void ColorPreviewWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- dialog ----

CharacterColorDialog::Prompts CharacterColorDialog::standard_prompts() {
    // The default prompts open real modal windows and block until the user answers. An empty
    // optional means cancelled, which differs from an empty text that was confirmed;
    // add_character() handles the two separately.
    Prompts p;
    p.ask_text = [](QWidget* parent, const QString& title, const QString& label) -> std::optional<QString> {
        bool ok = false;
        const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
    };
    p.ask_color = [](QWidget* parent, const QColor& initial) -> std::optional<QColor> {
        QColorDialog dialog(initial, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.selectedColor();
    };
    p.ask_yes_no = [](QWidget* parent, const QString& title, const QString& text) {
        // No is the default button, so pressing Enter straight away does not confirm the action.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    p.inform = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text);
    };
    p.warn = [](QWidget* parent, const QString& title, const QString& text) { QMessageBox::warning(parent, title, text); };
    p.confirm_destructive = [](QWidget* parent, const DestructiveActionDialog::Texts& texts) {
        DestructiveActionDialog dialog(texts, parent);
        return dialog.exec() == QDialog::Accepted;
    };
    return p;
}

// The order matters: setup_ui() creates the widgets that connect_signals() uses, and loading comes
// last because it ends by writing to the labels and the delete button. The manager is used here
// without a null check, so it must be valid. The prompts are also called unchecked, so each of
// them must be set.
CharacterColorDialog::CharacterColorDialog(utils::CharacterManager* manager, QWidget* parent, Prompts prompts)
    : FluentFramelessDialogBase(parent), color_manager(manager), _prompts(std::move(prompts)) {
    setup_ui();
    connect_signals();
    _append_dialog_style();
    load_character_colors();
}

// Attaching a model is optional. Without one, remove_character() skips the hand-over of the cue
// list and does not run the callback either; with a model, the callback may still be left empty.
void CharacterColorDialog::set_console(ScriptTableModel* script_model, std::function<void()> reindex_all_cues) {
    _script_model = script_model;
    _reindex_all_cues = std::move(reindex_all_cues);
}

namespace {
// The layout is created without a parent, so the caller must add it to another layout, which then
// takes ownership.
QHBoxLayout* row_layout() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    return row;
}
}  // namespace

// Builds the window from top to bottom: heading, toolbar, table, preview and button. setup_table()
// comes at the end because it configures the table created here.
void CharacterColorDialog::setup_ui() {
    setObjectName(QStringLiteral("CharacterColorDialog"));
    ui::set_window_title(this, i18n::tr(QStringLiteral("角色管理")));
    setModal(true);
    resize(760, 680);
    setMinimumSize(720, 640);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 24);
    layout->setSpacing(12);
    title_label = make_role_label(i18n::tr(QStringLiteral("角色管理")), QStringLiteral("characterDialogTitle"), "headline", this);
    layout->addWidget(title_label);
    instruction_label = make_role_label(
        i18n::tr(QStringLiteral("为每个角色设置台词显示颜色。点击颜色块即可修改颜色，所有变更会同步到当前剧本样式。")),
        QStringLiteral("characterDialogHint"), "hint", this, true);
    layout->addWidget(instruction_label);
    layout->addSpacing(4);

    toolbar_card = new QFrame(this);
    toolbar_card->setObjectName(QStringLiteral("characterToolbarCard"));
    auto* toolbar = new QVBoxLayout(toolbar_card);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(10);
    auto* title_row = row_layout();
    toolbar_title_label = make_role_label(i18n::tr(QStringLiteral("角色与颜色映射")), QStringLiteral("characterSectionTitle"), "section", toolbar_card);
    status_label = make_role_label(i18n::tr(QStringLiteral("共 {v0} 个角色"), {{"v0", 0}}),
                                   QStringLiteral("characterColorStatus"), "caption", toolbar_card);
    title_row->addWidget(toolbar_title_label);
    title_row->addStretch();
    title_row->addWidget(status_label);
    toolbar->addLayout(title_row);
    auto* buttons = row_layout();
    add_character_button = make_text_button(i18n::tr(QStringLiteral("添加角色")), toolbar_card);
    remove_character_button = make_text_button(i18n::tr(QStringLiteral("删除角色")), toolbar_card);
    // Nothing is selected yet; on_selection_changed() enables the button once a row is current.
    remove_character_button->setEnabled(false);
    cleanup_duplicates_button = make_text_button(i18n::tr(QStringLiteral("清理重复")), toolbar_card);
    reset_colors_button = make_text_button(i18n::tr(QStringLiteral("重置默认颜色")), toolbar_card);
    for (auto* b : {add_character_button, remove_character_button, cleanup_duplicates_button, reset_colors_button}) {
        buttons->addWidget(b);
    }
    buttons->addStretch();
    toolbar->addLayout(buttons);
    layout->addWidget(toolbar_card);

    table_card = new QFrame(this);
    table_card->setObjectName(QStringLiteral("characterTableCard"));
    table_card->setMinimumHeight(320);
    auto* table_layout = new QVBoxLayout(table_card);
    table_layout->setContentsMargins(0, 0, 0, 0);
    table_layout->setSpacing(8);
    table_hint_label = make_role_label(i18n::tr(QStringLiteral("选择角色后，下方会实时预览当前文本颜色效果。")),
                                       QStringLiteral("characterTableHint"), "hint", table_card);
    character_color_table = new QTableWidget(table_card);
    character_color_table->setObjectName(QStringLiteral("characterColorTable"));
    character_color_table->setMinimumHeight(240);
    table_layout->addWidget(table_hint_label);
    table_layout->addWidget(character_color_table);
    // The table card is the one item with a stretch factor, so it takes the extra height when the
    // window grows.
    layout->addWidget(table_card, 1);

    preview_card = new QFrame(this);
    preview_card->setObjectName(QStringLiteral("characterPreviewCard"));
    preview_card->setProperty("role", QStringLiteral("tile"));
    auto* preview = new QVBoxLayout(preview_card);
    preview->setContentsMargins(16, 12, 16, 16);
    preview->setSpacing(10);
    auto* preview_row = row_layout();
    preview_title_label = make_role_label(i18n::tr(QStringLiteral("颜色预览")), QStringLiteral("characterSectionTitle"), "section", preview_card);
    preview_caption_label = make_role_label(i18n::tr(QStringLiteral("字幕文本示例")), QStringLiteral("characterPreviewCaption"), "caption", preview_card);
    preview_row->addWidget(preview_title_label);
    preview_row->addStretch();
    preview_row->addWidget(preview_caption_label);
    preview->addLayout(preview_row);
    // No role is passed because _update_preview_label() supplies the style itself. Its stylesheet
    // selects the label by this object name, so the two must stay equal.
    preview_text_label = make_role_label(i18n::tr(QStringLiteral("示例台词文本")), QStringLiteral("characterPreviewText"), nullptr, preview_card);
    preview_text_label->setAlignment(Qt::AlignCenter);
    preview_text_label->setMinimumHeight(64);
    preview->addWidget(preview_text_label);
    layout->addWidget(preview_card);

    button_box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    button_box->setContentsMargins(0, 8, 0, 0);
    QPushButton* ok = button_box->button(QDialogButtonBox::Ok);
    ui::set_text(ok, i18n::tr(QStringLiteral("完成")));
    ok->setProperty("variant", QStringLiteral("primary"));
    ok->setDefault(true);
    layout->addWidget(button_box);

    setup_table();
}

void CharacterColorDialog::setup_table() {
    QTableWidget* table = character_color_table;
    table->setColumnCount(2);
    ui::set_horizontal_header_labels(table, {i18n::tr(QStringLiteral("角色名称")), i18n::tr(QStringLiteral("颜色选择"))});
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The other methods read the text of column 0 back as the character's key in the manager.
    // Editing it in place would leave a name the manager does not know.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setAlternatingRowColors(false);
    table->setFocusPolicy(Qt::StrongFocus);
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(42);
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Fixed);
    table->setColumnWidth(1, 132);
}

// Connected before the first load. The swatches are not covered here, since
// load_character_colors() creates and connects them row by row.
void CharacterColorDialog::connect_signals() {
    connect(add_character_button, &QPushButton::clicked, this, &CharacterColorDialog::add_character);
    connect(remove_character_button, &QPushButton::clicked, this, &CharacterColorDialog::remove_character);
    connect(cleanup_duplicates_button, &QPushButton::clicked, this, &CharacterColorDialog::cleanup_duplicates);
    connect(reset_colors_button, &QPushButton::clicked, this, &CharacterColorDialog::reset_colors);
    connect(character_color_table, &QTableWidget::itemSelectionChanged, this, &CharacterColorDialog::on_selection_changed);
    connect(character_color_table, &QTableWidget::cellDoubleClicked, this, &CharacterColorDialog::on_cell_double_clicked);
    connect(button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void CharacterColorDialog::_append_dialog_style() {
    append_dialog_style(QStringLiteral("\n    QTableWidget#characterColorTable::item {\n        padding: 4px 12px;\n    }\n"));
}

// An empty name means no selection and shows the total alone. The total is the table's row count,
// so call this after the table has been filled.
void CharacterColorDialog::_update_status_label(const QString& selected_character) {
    const QString total = QString::number(character_color_table->rowCount());
    ui::set_text(status_label, selected_character.isEmpty()
                              ? i18n::tr(QStringLiteral("共 {v0} 个角色"), {{"v0", total}})
                              : i18n::tr(QStringLiteral("共 {v0} 个角色 · 当前选择：{v1}"), {{"v0", total}, {"v1", selected_character}}));
}

// An empty name shows the general sample text instead of a line spoken by the character. The
// stylesheet is built anew on each call because the colour is part of its text.
void CharacterColorDialog::_update_preview_label(const QString& character_name, const QString& color) {
    ui::set_text(preview_text_label, character_name.isEmpty()
                                    ? i18n::tr(QStringLiteral("示例台词文本"))
                                    : i18n::tr(QStringLiteral("{v0}: 这是示例台词文本"), {{"v0", character_name}}));
    // A colour text is placed as given; "$" would start a placeholder.
    QString colour = color;
    colour.replace(QLatin1Char('$'), QStringLiteral("$$"));
    ui::themed(preview_text_label,
               QStringLiteral("QLabel#characterPreviewText {background: #111111;border: none;border-radius: 8px;"
                              "padding: 14px 18px;font-size: 18px;font-weight: 600;color: ") +
                   colour + QStringLiteral(";}"));
}

// ---- operations ----

void CharacterColorDialog::load_character_colors() {
    const QStringList names = color_manager->get_all_characters();
    QTableWidget* table = character_color_table;
    // Resizing instead of clearing keeps the current row where it still exists, which the
    // selection step below relies on.
    table->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < names.size(); ++row) {
        const QString& name = names.at(row);
        const QString colour = color_manager->get_character_color(name);
        auto* item = new QTableWidgetItem(name);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, 0, item);
        auto* swatch = new ColorPreviewWidget(colour);
        // The swatch remembers its row number, not the name. This holds because rows are not moved
        // once filled, and a reload creates new swatches with fresh numbers; enabling sorting on
        // the table would break it.
        connect(swatch, &ColorPreviewWidget::clicked, this, [this, row] { open_color_picker_for_row(row); });
        table->setCellWidget(row, 1, swatch);
    }
    if (!names.isEmpty()) {
        int current = table->currentRow();
        // On the first load currentRow() is -1, so row 0 is chosen; with five names, a current row
        // of 2 stays 2. The position is kept, not the name, so after an add or a merge a different
        // character may be selected.
        if (current < 0 || current >= names.size()) current = 0;
        table->selectRow(current);
    }
    // Called directly because selecting a row that is already selected sends no signal, and
    // neither may an empty list, yet the name, colour or total may have changed.
    on_selection_changed();
}

// Reached from a click on a swatch or a double click in the colour column. Cancelling the picker
// returns before anything is stored or announced.
void CharacterColorDialog::open_color_picker_for_row(int row) {
    QTableWidgetItem* item = character_color_table->item(row, 0);
    if (!item) return;
    const QString name = item->text();
    const QString current = color_manager->get_character_color(name);
    const auto chosen = _prompts.ask_color(this, QColor(current));
    if (!chosen) return;
    color_manager->set_character_color(name, chosen->name());
    // Updates the existing swatch instead of reloading the table. The call may come from this very
    // swatch's mouse handler, and a reload would replace the widget while that handler is still
    // running.
    if (auto* swatch = qobject_cast<ColorPreviewWidget*>(character_color_table->cellWidget(row, 1))) {
        swatch->set_color(chosen->name());
    }
    emit colors_updated();
    character_color_table->selectRow(row);
    // The row is often selected already, in which case selectRow() sends no signal, so the preview
    // needs this call to show the new colour.
    on_selection_changed();
}

void CharacterColorDialog::add_character() {
    const auto text = _prompts.ask_text(this, i18n::tr(QStringLiteral("添加角色")), i18n::tr(QStringLiteral("请输入角色名称：")));
    if (!text) return;
    // Surrounding white space is removed before the lookup, so " Ann " is added as "Ann". A name
    // that is blank after this ends the operation silently, as cancelling does.
    const QString name = utils::strip(*text);
    if (name.isEmpty()) return;
    if (color_manager->add_character(name)) {
        load_character_colors();
        emit colors_updated();
    } else {
        _prompts.warn(this, i18n::tr(QStringLiteral("警告")), i18n::tr(QStringLiteral("角色 '{v0}' 已存在！"), {{"v0", name}}));
    }
}

// Works in a fixed order: count the character's lines, ask for confirmation, remove it from the
// manager, filter the cues, then refresh the table and the script model. Nothing is changed before
// the user confirms.
void CharacterColorDialog::remove_character() {
    const int row = character_color_table->currentRow();
    if (row < 0) return;
    QTableWidgetItem* item = character_color_table->item(row, 0);
    if (!item) return;
    const QString name = item->text();

    utils::ScriptDocumentSource* script = color_manager->script_data;
    // The script may be null, and then the character counts as having no lines. This pointer is
    // held to the end, so the count shown to the user and the filtering below work on the same
    // list.
    const models::CueListPtr cues = script ? script->cues() : nullptr;
    int count = 0;
    if (cues) {
        for (const auto& cue : *cues) {
            if (cue->character && *cue->character == name) ++count;
        }
    }
    DestructiveActionDialog::Texts texts;
    texts.window_title = i18n::tr(QStringLiteral("删除角色"));
    texts.title_text = i18n::tr(QStringLiteral("删除角色"));
    texts.hint_text = i18n::tr(QStringLiteral(
        "删除角色会同步更新当前剧本中的角色映射；如果该角色已被台词使用，相关台词也会随之移除。"));
    texts.summary_title = i18n::tr(QStringLiteral("即将删除的角色"));
    texts.summary_name = name;
    // The count selects the wording. With 3 matching lines, the warning states that 3 lines use
    // the character and that these 3 will be deleted with it.
    if (count == 0) {
        texts.summary_meta = i18n::tr(QStringLiteral("当前角色未关联任何台词"));
        texts.warning_text =
            i18n::tr(QStringLiteral("确认删除后，角色“{v0}”将从当前剧本的角色映射中移除。\n此操作不可撤销。"), {{"v0", name}});
    } else {
        const QString n = QString::number(count);
        texts.summary_meta = i18n::tr(QStringLiteral("当前关联 {v0} 行台词"), {{"v0", n}});
        texts.warning_text = i18n::tr(
            QStringLiteral("角色“{v0}”当前关联 {v1} 行台词。\n确认删除后，这 {v2} 行台词会一并删除，且无法撤销。"),
            {{"v0", name}, {"v1", n}, {"v2", n}});
    }
    texts.confirm_text = i18n::tr(QStringLiteral("确认删除"));
    if (!_prompts.confirm_destructive(this, texts)) return;

    // The manager can refuse, which is reported as a built-in character. Asking it before touching
    // the cues means a refusal leaves the script's lines in place.
    if (!color_manager->remove_character(name)) {
        _prompts.warn(this, i18n::tr(QStringLiteral("警告")), i18n::tr(QStringLiteral("无法删除系统内置角色！")));
        return;
    }
    if (count > 0 && script && cues && !cues->empty()) {
        // A new list is filled instead of erasing from the old one, so other holders of the old
        // list do not see it change under them. Cues without a character are kept: of 10 cues with
        // 3 matches, 7 remain.
        auto remaining = std::make_shared<models::CueList>();
        for (const auto& cue : *cues) {
            if (!cue->character || *cue->character != name) remaining->push_back(cue);
        }
        script->set_cues(remaining);
    }
    load_character_colors();
    emit colors_updated();
    if (_script_model) {
        // The model is given the script's current list even when no line was removed, or an empty
        // list without a script. The reindex callback follows, so it runs with the new list
        // already in the model.
        _script_model->adopt_cue_list(script ? script->cues() : std::make_shared<models::CueList>());
        if (_reindex_all_cues) _reindex_all_cues();
    }
}

void CharacterColorDialog::cleanup_duplicates() {
    if (!_prompts.ask_yes_no(this, i18n::tr(QStringLiteral("确认清理")),
                             i18n::tr(QStringLiteral("确定要清理重复的角色吗？相似的角色名将被合并。")))) {
        return;
    }
    const int merged = color_manager->cleanup_duplicates();
    // With no merges the table is still correct, so there is no reload and no signal, just the
    // message.
    if (merged > 0) {
        load_character_colors();
        emit colors_updated();
        _prompts.inform(this, i18n::tr(QStringLiteral("清理完成")),
                        i18n::tr(QStringLiteral("已清理 {v0} 个重复角色。"), {{"v0", QString::number(merged)}}));
    } else {
        _prompts.inform(this, i18n::tr(QStringLiteral("清理完成")), i18n::tr(QStringLiteral("没有发现重复角色。")));
    }
}

void CharacterColorDialog::reset_colors() {
    if (!_prompts.ask_yes_no(this, i18n::tr(QStringLiteral("确认重置")),
                             i18n::tr(QStringLiteral("确定要将所有角色重置为默认颜色吗？")))) {
        return;
    }
    color_manager->reset_to_default_colors();
    // The swatches hold their own copy of the colour, so the rows must be rebuilt to show the
    // defaults.
    load_character_colors();
    emit colors_updated();
}

// Brings the delete button, preview and status line in step with the current row. It runs on the
// table's signal and is also called directly after loads and colour picks. The colour is read from
// the manager, not from the swatch.
void CharacterColorDialog::on_selection_changed() {
    const int row = character_color_table->currentRow();
    remove_character_button->setEnabled(row >= 0);
    if (row >= 0) {
        // A row may exist before its item has been set, as while the table is being filled; the
        // labels then keep their text until a later call.
        if (QTableWidgetItem* item = character_color_table->item(row, 0)) {
            const QString name = item->text();
            _update_preview_label(name, color_manager->get_character_color(name));
            _update_status_label(name);
        }
        return;
    }
    // Without a current row, the sample is shown in white and the status line gives the total
    // alone.
    _update_preview_label(QString(), QStringLiteral("#FFFFFF"));
    _update_status_label(QString());
}

void CharacterColorDialog::on_cell_double_clicked(int row, int column) {
    // Column 1 holds the colours; a double click on a name does nothing here.
    if (column == 1) open_color_picker_for_row(row);
}

}  // namespace tarvo::views
