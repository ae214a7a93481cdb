// The toolbox's style tab: the console's own style controls, the
// longest-cue locator with its two-language combo, the position nudges and
// the hint on the safe margins the window really applies.
#include <QAbstractSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/subtitle_window_manager.h"
#include "app/data/language_catalogue.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/views/enhanced_subtitle_window.h"
#include "app/views/fluent_dialog_base.h"
#include "app/views/rehearsal_subtitle_toolbox.h"

namespace tarvo::views {

namespace {
// Arranges widgets looked up in style_widgets in a new grid, next to controls that are created
// here. User actions leave by two routes: the language choice and the longest-cue request go out
// as signals, while nudges and the reset call position_adjuster and position_resetter and report
// in status_label. The margin hint is worked out from the two margin boxes and the window found
// through window_manager_provider. _build_style_tab creates the combo and button that
// set_search_languages uses, so it has to run first.
constexpr int NUDGE = 5;
// A held arrow button repeats first after 350 ms and then every 80 ms: 12.5 steps of 5 px, about
// 62 px per second.
constexpr int REPEAT_DELAY_MS = 350;
constexpr int REPEAT_INTERVAL_MS = 80;
// The stored value of the source-text entry, not its visible text. It shares one value space with
// the language codes, which is why set_search_languages filters it out of the incoming list.
const QString ORIGINAL = QStringLiteral("original");

// A margin control's value as a whole number, whatever spin box it is.
std::optional<int> whole_value(QWidget* widget) {
    // The two spin box classes are siblings in Qt, so each needs its own cast. A null widget fails
    // both casts and ends as nullopt.
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) return spin->value();
    // Cuts toward zero, so 12.9 counts as 12. The hint can then compare whole numbers with the
    // window's margins.
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) return static_cast<int>(std::trunc(spin->value()));
    return std::nullopt;
}
}  // namespace

// ---- two-language combo ----

QStringList RehearsalLanguageCombo::getSelectedValues() const {
    QStringList out;
    // The result follows the order of _items_data, not the order of ticking: with a, b, c stored
    // and c ticked before a, it is a, c.
    for (const auto& [text, value] : _items_data) {
        if (_selected_items.contains(value)) out << value;
    }
    return out;
}

void RehearsalLanguageCombo::setSelectedValues(const QStringList& values) {
    // Values past the limit are dropped from the end; a shorter list passes unchanged.
    ui::MultiSelectComboBox::setSelectedValues(values.mid(0, MAX_LANGUAGES));
}

void RehearsalLanguageCombo::_on_item_changed(QListWidgetItem* item) {
    const QString value = item->data(Qt::UserRole).toString();
    // Only a new tick at the limit is refused. Unticking, or a change to an item whose value is
    // already selected, still goes to the base class.
    if (item->checkState() == Qt::Checked && !_selected_items.contains(value) &&
        _selected_items.size() >= MAX_LANGUAGES) {
        // setCheckState makes the list emit itemChanged, so the signal is blocked while the
        // refused tick is taken back. The base handler is skipped too, which leaves
        // _selected_items as it was.
        const QSignalBlocker blocker(list_widget.get());
        item->setCheckState(Qt::Unchecked);
        return;
    }
    ui::MultiSelectComboBox::_on_item_changed(item);
}

// ---- the tab ----

QWidget* RehearsalSubtitleToolbox::_build_style_tab() {
    // Created without a parent: the caller has to place the returned page in a widget that owns
    // it.
    auto* page = new QWidget;
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 14, 0, 4);
    page_layout->setSpacing(8);

    longest_cue_button = new QPushButton;
    ui::set_text(longest_cue_button, i18n::tr("定位最长台词"));
    // Inside a QDialog push buttons are auto-default, and Enter in another field could then start
    // the search.
    longest_cue_button->setAutoDefault(false);
    ui::set_tool_tip(longest_cue_button, i18n::tr("按所选语言的平均字符数定位最长台词，长度相同时选择第一句"));

    search_language_combo = new RehearsalLanguageCombo;
    ui::set_tool_tip(search_language_combo, i18n::tr("最多只能选择2种语言"));
    connect(search_language_combo, &ui::MultiSelectComboBox::selectionChanged, this,
            [this](const QStringList& values) { _on_search_languages_changed(values); });

    auto* search_label = new QLabel;
    ui::set_text(search_label, i18n::tr("查找语言"));
    search_label->setBuddy(search_language_combo);
    ui::set_accessible_name(search_language_combo, i18n::tr("查找语言"));
    // The languages are read at the moment of the click, so the request carries the current
    // selection in item order.
    connect(longest_cue_button, &QPushButton::clicked, this,
            [this] { emit longest_cue_requested(search_language_combo->getSelectedValues()); });

    auto [panel, layout] = _panel(i18n::tr("字幕显示效果"));
    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(10);
    search_row->addWidget(search_label);
    search_row->addWidget(search_language_combo, 1);
    search_row->addWidget(longest_cue_button);
    layout->addLayout(search_row);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    _place_widget_pair(grid, 0, QStringLiteral("font_label"), QStringLiteral("font"));
    _place_widget_pair(grid, 1, QStringLiteral("size_label"), QStringLiteral("size"));
    _place_widget_pair(grid, 2, QStringLiteral("line_spacing_label"), QStringLiteral("line_spacing"));

    // A key that is absent yields null, and the control is left out while the other rows keep
    // their numbers. The two margin pointers are needed again below for the hint's connections.
    QWidget* margin_label = style_widgets.value(QStringLiteral("margin_label"));
    QWidget* horizontal = style_widgets.value(QStringLiteral("horizontal_margin"));
    QWidget* vertical = style_widgets.value(QStringLiteral("vertical_margin"));
    if (margin_label) {
        if (auto* label = qobject_cast<QLabel*>(margin_label)) ui::set_text(label, i18n::tr("安全边距（当前屏）"));
        ui::set_tool_tip(margin_label, i18n::tr("只保存到当前字幕窗口的微调配置"));
        grid->addWidget(margin_label, 3, 0);
    }
    if (horizontal) {
        ui::set_tool_tip(horizontal, i18n::tr("左右安全边距，单位为逻辑像素；每个画布会自动限制有效值"));
        grid->addWidget(horizontal, 3, 1);
    }
    if (vertical) {
        ui::set_tool_tip(vertical, i18n::tr("上下安全边距，单位为逻辑像素；会为当前字号保留至少一行空间"));
        grid->addWidget(vertical, 3, 2);
    }
    if (QWidget* alignment_label = style_widgets.value(QStringLiteral("alignment_label")))
        grid->addWidget(alignment_label, 4, 0);
    auto* alignment_row = new QHBoxLayout;
    for (const char* key : {"align_left", "align_center", "align_right"}) {
        if (QWidget* button = style_widgets.value(QString::fromLatin1(key))) alignment_row->addWidget(button);
    }
    alignment_row->addStretch(0);
    // Spans columns 1 and 2, so the buttons line up with the two margin boxes in the row above.
    grid->addLayout(alignment_row, 4, 1, 1, 2);

    auto* position_label = new QLabel;
    ui::set_text(position_label, i18n::tr("字幕位置"));
    ui::set_tool_tip(position_label, i18n::tr("每次移动 5 px；按住方向按钮可连续调整"));
    grid->addWidget(position_label, 5, 0);
    grid->addWidget(_build_position_controls(), 5, 1, 1, 2);
    layout->addLayout(grid);

    margin_hint = make_role_label(QString(), QStringLiteral("mutedText"), "hint", nullptr, true);
    layout->addWidget(margin_hint);

    // After the console's own handlers on the same boxes, so the hint sees
    // the margin the console has already applied.
    for (QWidget* control : {horizontal, vertical}) {
        // An absent control is null, fails both casts and gets no connection.
        if (auto* spin = qobject_cast<QSpinBox*>(control))
            connect(spin, &QSpinBox::valueChanged, this, [this](int) { _refresh_margin_hint(); });
        else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(control))
            connect(dspin, &QDoubleSpinBox::valueChanged, this, [this](double) { _refresh_margin_hint(); });
    }
    // The hint was created empty and the connections only react to later changes, so its first
    // text is set here.
    _refresh_margin_hint();

    page_layout->addWidget(panel, 0, Qt::AlignTop);
    page_layout->addStretch(0);
    return page;
}

void RehearsalSubtitleToolbox::_place_widget_pair(QGridLayout* grid, int row, const QString& label_key,
                                                  const QString& control_key) {
    // Label and control are looked up independently, so one may be missing without the other. The
    // control covers both columns that the margin row splits between its two boxes.
    if (QWidget* label = style_widgets.value(label_key)) grid->addWidget(label, row, 0);
    if (QWidget* control = style_widgets.value(control_key)) grid->addWidget(control, row, 1, 1, 2);
}

void RehearsalSubtitleToolbox::_refresh_margin_hint() {
    if (!margin_hint) return;
    const std::optional<int> horizontal = whole_value(style_widgets.value(QStringLiteral("horizontal_margin")));
    const std::optional<int> vertical = whole_value(style_widgets.value(QStringLiteral("vertical_margin")));
    // One unreadable margin is enough to fall back to the general sentence, since the other texts
    // need both numbers.
    if (!horizontal || !vertical) {
        ui::set_text(margin_hint, i18n::tr("安全边距使用逻辑像素，并只作用于当前字幕屏。"));
        return;
    }
    const std::pair<int, int> requested{*horizontal, *vertical};
    // The provider, the manager or the window for _current_window_id may be missing. The hint then
    // ends with the last text, which shows the requested values alone.
    core::SubtitleWindowManager* manager = window_manager_provider ? window_manager_provider() : nullptr;
    EnhancedSubtitleWindow* window = manager ? manager->get_window(_current_window_id) : nullptr;
    if (window) {
        const std::pair<int, int> effective = window->get_effective_safe_margins();
        // Compared as pairs, so one differing side is enough: requested 400 / 60 against effective
        // 320 / 60 shows all four numbers.
        if (effective != requested) {
            ui::set_text(margin_hint,
                         i18n::tr("当前屏设置：左右 {v0} / 上下 {v1} 逻辑 px；当前虚线范围：左右 {v2} / 上下 {v3} px",
                                  i18n::TextValues{{QStringLiteral("v0"), requested.first},
                                                   {QStringLiteral("v1"), requested.second},
                                                   {QStringLiteral("v2"), effective.first},
                                                   {QStringLiteral("v3"), effective.second}}));
            return;
        }
    }
    ui::set_text(margin_hint, i18n::tr("左右 {v0} / 上下 {v1} 逻辑 px · 虚线为实际显示范围；居中短字幕的位置不会改变",
                                       i18n::TextValues{{QStringLiteral("v0"), requested.first},
                                                        {QStringLiteral("v1"), requested.second}}));
}

// ---- position nudges ----

QWidget* RehearsalSubtitleToolbox::_build_position_controls() {
    auto* container = new QWidget;
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Screen y grows downward, hence the negative step for up. The tooltips here and on the
    // position label spell out 5 px, so a change of NUDGE must be made in those texts as well.
    position_up_button = _position_button(Qt::UpArrow, i18n::tr("上移 5 px"), 0, -NUDGE);
    position_down_button = _position_button(Qt::DownArrow, i18n::tr("下移 5 px"), 0, NUDGE);
    position_left_button = _position_button(Qt::LeftArrow, i18n::tr("左移 5 px"), -NUDGE, 0);
    position_right_button = _position_button(Qt::RightArrow, i18n::tr("右移 5 px"), NUDGE, 0);

    position_reset_button = new QPushButton;
    ui::set_text(position_reset_button, i18n::tr("回正"));
    position_reset_button->setProperty("positionReset", true);
    position_reset_button->setProperty("variant", QStringLiteral("ghost"));
    ui::set_tool_tip(position_reset_button, i18n::tr("将字幕位置恢复到默认中心"));
    ui::set_accessible_name(position_reset_button, i18n::tr("字幕位置回正"));
    // Decided once, while the tab is built: a resetter assigned later does not by itself enable
    // the button.
    position_reset_button->setEnabled(static_cast<bool>(position_resetter));
    connect(position_reset_button, &QPushButton::clicked, this, [this] { _reset_position(); });

    row->addWidget(position_left_button);
    row->addWidget(position_up_button);
    row->addWidget(position_down_button);
    row->addWidget(position_right_button);
    row->addSpacing(4);
    row->addWidget(position_reset_button);
    row->addStretch(1);
    return container;
}

QToolButton* RehearsalSubtitleToolbox::_position_button(Qt::ArrowType arrow, const i18n::LocalizedText& tooltip, int dx,
                                                        int dy) {
    auto* button = new QToolButton;
    button->setArrowType(arrow);
    button->setProperty("positionControl", true);
    ui::set_tool_tip(button, tooltip);
    // The button shows an arrow and no text, so the tooltip also serves as its name for screen
    // readers.
    ui::set_accessible_name(button, tooltip);
    // With auto-repeat Qt emits clicked again for each repeat, so holding the button calls
    // _adjust_position with the same step each time.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(REPEAT_DELAY_MS);
    button->setAutoRepeatInterval(REPEAT_INTERVAL_MS);
    button->setEnabled(static_cast<bool>(position_adjuster));
    connect(button, &QToolButton::clicked, this, [this, dx, dy] { _adjust_position(dx, dy); });
    return button;
}

void RehearsalSubtitleToolbox::_adjust_position(int dx, int dy) {
    if (!position_adjuster) return;
    try {
        position_adjuster(dx, dy);
        // Reached only if the adjuster returned normally; an exception from it leads to the
        // failure text instead.
        ui::set_text(status_label, nudge_status_text(dx, dy));
    } catch (...) {
        // A slot must not let the failure out; the toolbox stays usable.
        ui::set_text(status_label, i18n::tr("字幕位置调整失败"));
    }
}

void RehearsalSubtitleToolbox::_reset_position() {
    if (!position_resetter) return;
    try {
        position_resetter();
        ui::set_text(status_label, i18n::tr("字幕位置已回正"));
    } catch (...) {
        ui::set_text(status_label, i18n::tr("字幕位置回正失败"));
    }
}

// ---- locator languages ----

void RehearsalSubtitleToolbox::set_search_languages(const QStringList& language_codes) {
    // Must be read before clear(), because getSelectedValues builds its list from the items.
    const QStringList remembered = search_language_combo->getSelectedValues();
    search_language_combo->clear();
    search_language_combo->add_item(i18n::tr("原文"), ORIGINAL);
    QStringList offered{ORIGINAL};
    for (const QString& code : language_codes) {
        // Repeated codes and a second original entry are skipped: en, original, en, ja gives the
        // entries original, en, ja.
        if (code == ORIGINAL || offered.contains(code)) continue;
        search_language_combo->add_item(data::get_language_display_text(code), code);
        offered << code;
    }
    QStringList selection;
    for (const QString& value : remembered) {
        // Keeps earlier choices that are still offered, without topping them up: ja and fr
        // remembered, with only ja offered now, leaves ja alone.
        if (offered.contains(value)) selection << value;
    }
    // If nothing survived, the first entries are chosen, beginning with the source text.
    if (selection.isEmpty()) selection = offered.mid(0, RehearsalLanguageCombo::MAX_LANGUAGES);
    search_language_combo->setSelectedValues(selection);
    // Called directly, so the button and the preview follow the rebuilt list without relying on
    // the combo to emit selectionChanged.
    _on_search_languages_changed(selection);
}

void RehearsalSubtitleToolbox::_on_search_languages_changed(const QStringList&) {
    // The parameter is ignored and the selection read back, so listeners get item order, as with
    // longest_cue_requested. An empty selection disables the button but is still announced.
    const QStringList selection = search_language_combo->getSelectedValues();
    longest_cue_button->setEnabled(!selection.isEmpty());
    emit preview_languages_changed(selection);
}

}  // namespace tarvo::views
