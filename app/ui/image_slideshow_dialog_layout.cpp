// The widget tree of the pre-show media dialog, built once.
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"

namespace tarvo::ui {

using views::make_role_label;

// The frame starts as a child of the dialog and moves under the widget whose layout later takes
// it. "role" is a dynamic property that a style sheet can select on. It is set here, before the
// first show, because a change after polishing would need the style reapplied.
QFrame* ImageSlideshowDialog::_create_card() {
    auto* card = new QFrame(this);
    card->setProperty("role", QStringLiteral("tile"));
    return card;
}

// The two button classes have no common type that the conditional operator could work out, hence
// the cast to QPushButton*. Both start with an empty string, since set_text is handed the
// TextValue itself and not a string already rendered in one language.
QPushButton* ImageSlideshowDialog::_create_button(const i18n::TextValue& text, bool primary) {
    QPushButton* button = primary ? static_cast<QPushButton*>(new native::PrimaryPushButton(QString(), this))
                                  : new native::PushButton(QString(), this);
    set_text(button, text);
    return button;
}

void ImageSlideshowDialog::_append_dialog_style() { _apply_support_badge_style(); }

// Builds the rows from top to bottom under one root layout. _video_support_message,
// _video_supported and _services.choose_file are read here, so they must be set before the call.
// It must run once: a second call would append another MAX_SLOTS widgets to _slots and overwrite
// the member pointers. The spin box, slider and check box get their starting values before their
// signals are connected, so no handler runs while later widgets are still missing.
void ImageSlideshowDialog::_setup_ui() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(24, 0, 24, 20);
    root->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(make_role_label(i18n::tr("预演媒体配置"), QStringLiteral("slideshowDialogTitle"), "headline", this));
    header->addWidget(
        make_role_label(i18n::tr("可在剧场模式中启用图片轮播或单个 MP4 循环播放。使用下方开关在两种模式间切换。"),
                        QStringLiteral("slideshowDialogHint"), "hint", this, true));
    root->addLayout(header);
    root->addSpacing(2);

    // Mode and status tile.
    QFrame* toolbar_card = _create_card();
    toolbar_card->setObjectName(QStringLiteral("slideshowToolbarCard"));
    auto* toolbar_root = new QVBoxLayout(toolbar_card);
    toolbar_root->setContentsMargins(16, 14, 16, 14);
    toolbar_root->setSpacing(12);

    // Created without a parent: addLayout further down hands the row to toolbar_root, which then
    // owns it. The other rows in this method work the same way.
    auto* toolbar_title_row = new QHBoxLayout;
    toolbar_title_row->setContentsMargins(0, 0, 0, 0);
    toolbar_title_row->setSpacing(8);
    toolbar_title_row->addWidget(
        make_role_label(i18n::tr("模式与状态"), QStringLiteral("slideshowSectionTitle"), "section", this));
    // The stretch takes the spare width, so the title stays on the left and the status label sits
    // at the right edge.
    toolbar_title_row->addStretch();
    _status_label = make_role_label(i18n::tr("未启用预演媒体"), QStringLiteral("slideshowToolbarStatus"), "caption", this);
    toolbar_title_row->addWidget(_status_label);
    toolbar_root->addLayout(toolbar_title_row);

    auto* mode_row = new QHBoxLayout;
    mode_row->setContentsMargins(0, 0, 0, 0);
    mode_row->setSpacing(10);
    // The left text is the unchecked state and the right one the checked state, so images
    // correspond to false and video to true. The page order in _mode_stack below follows the same
    // rule.
    _mode_switch = new PillToggle(i18n::TextValue(i18n::tr("图片轮播")), i18n::TextValue(i18n::tr("视频播放")), this);
    connect(_mode_switch, &PillToggle::toggled, this, &ImageSlideshowDialog::_on_mode_switch_toggled);
    mode_row->addWidget(_mode_switch);
    _selection_badge = make_role_label(i18n::tr("未启用"), QStringLiteral("slideshowStatusBadge"), "caption", this);
    _selection_badge->setAlignment(Qt::AlignCenter);
    mode_row->addWidget(_selection_badge, 0, Qt::AlignVCenter);
    mode_row->addStretch();
    mode_row->addWidget(make_role_label(i18n::tr("每张图片停留时间"), QStringLiteral("slideshowFieldLabel"), nullptr, this));
    _interval_spin = new QSpinBox(this);
    // Seconds, as the suffix shows. The range clamps values set from code as well as typed ones,
    // so a picture's time can't be 0. It also lifts QSpinBox's default maximum of 99.
    _interval_spin->setRange(1, 300);
    _interval_spin->setValue(6);
    set_suffix(_interval_spin, i18n::tr(" 秒"));
    _interval_spin->setMinimumWidth(96);
    // Connected after setValue(6), so the starting value does not run _refresh_status before the
    // slots, the video page and the buttons exist.
    connect(_interval_spin, &QSpinBox::valueChanged, this, [this](int) { _refresh_status(); });
    mode_row->addWidget(_interval_spin);
    toolbar_root->addLayout(mode_row);

    auto* support_row = new QHBoxLayout;
    support_row->setContentsMargins(0, 0, 0, 0);
    support_row->setSpacing(10);
    _support_hint_label =
        make_role_label(_video_support_message, QStringLiteral("slideshowSystemHint"), "hint", this, true);
    // Stretch 1 gives the hint the spare width of the row, while the badge beside it keeps its
    // natural size.
    support_row->addWidget(_support_hint_label, 1);
    // Picked from _video_supported as it stands now. A later change of that flag does not reach
    // this text by itself.
    _video_support_badge = make_role_label(_video_supported ? i18n::tr("系统支持可用") : i18n::tr("系统支持不可用"),
                                           QStringLiteral("slideshowSupportBadge"), "caption", this);
    _video_support_badge->setAlignment(Qt::AlignCenter);
    support_row->addWidget(_video_support_badge, 0, Qt::AlignVCenter);
    toolbar_root->addLayout(support_row);
    root->addWidget(toolbar_card);

    // Image page.
    _image_page = new QWidget(this);
    auto* image_layout = new QVBoxLayout(_image_page);
    // The page adds no margins of its own, because the card inside it already carries the padding.
    // The video page does the same.
    image_layout->setContentsMargins(0, 0, 0, 0);
    image_layout->setSpacing(0);
    QFrame* canvas_card = _create_card();
    canvas_card->setObjectName(QStringLiteral("slideshowCanvasCard"));
    auto* canvas_layout = new QVBoxLayout(canvas_card);
    canvas_layout->setContentsMargins(16, 14, 16, 16);
    canvas_layout->setSpacing(8);
    canvas_layout->addWidget(make_role_label(i18n::tr("图片轮播"), QStringLiteral("slideshowSectionTitle"), "section", this));
    canvas_layout->addWidget(
        make_role_label(i18n::tr("最多 5 张图片。拖拽调整顺序后，字幕屏幕会按从左到右的顺序轮播。"),
                        QStringLiteral("slideshowSectionHint"), "hint", this, true));
    _slot_board = new QFrame(canvas_card);
    _slot_board->setObjectName(QStringLiteral("slideshowSlotBoard"));
    auto* board_layout = new QVBoxLayout(_slot_board);
    board_layout->setContentsMargins(0, 6, 0, 0);
    board_layout->setSpacing(0);
    auto* slot_row = new QHBoxLayout;
    slot_row->setSpacing(12);
    slot_row->setAlignment(Qt::AlignCenter);
    // The loop variable is both the slot's index and its position in _slots, so _slots[i]->index
    // == i holds when the loop ends. A slot paints index + 1 as its badge and sends index as its
    // drag payload, so the two numberings must stay in step.
    for (int i = 0; i < MAX_SLOTS; ++i) {
        // The parent matters beyond ownership: the slot finds this dialog by climbing its parents
        // when another slot is dropped on it. The board must therefore stay inside the dialog's
        // widget tree.
        auto* slot = new ImageSlotWidget(i, _slot_board);
        // When this is empty, the slot falls back to Qt's own file dialog.
        slot->choose_file = _services.choose_file;
        // set_image emits this on each call, including one whose path was refused and left the
        // slot empty, so the handler must cope with both outcomes.
        connect(slot, &ImageSlotWidget::imageChanged, this, &ImageSlideshowDialog::_on_image_slot_changed);
        _slots.append(slot);
        slot_row->addWidget(slot);
    }
    board_layout->addLayout(slot_row);
    canvas_layout->addWidget(_slot_board);
    image_layout->addWidget(canvas_card);

    // Video page.
    _video_page = new QWidget(this);
    auto* video_layout = new QVBoxLayout(_video_page);
    video_layout->setContentsMargins(0, 0, 0, 0);
    video_layout->setSpacing(0);
    QFrame* video_card = _create_card();
    video_card->setObjectName(QStringLiteral("slideshowVideoCard"));
    auto* video_card_layout = new QVBoxLayout(video_card);
    video_card_layout->setContentsMargins(16, 14, 16, 16);
    video_card_layout->setSpacing(10);
    video_card_layout->addWidget(
        make_role_label(i18n::tr("MP4 视频循环播放"), QStringLiteral("slideshowSectionTitle"), "section", this));
    video_card_layout->addWidget(
        make_role_label(i18n::tr("仅支持单个本地 MP4 文件。启用后在字幕窗口中循环重复播放。"),
                        QStringLiteral("slideshowSectionHint"), "hint", this, true));
    auto* video_file_row = new QHBoxLayout;
    video_file_row->setContentsMargins(0, 0, 0, 0);
    video_file_row->setSpacing(8);
    _video_pick_button = _create_button(i18n::tr("选择 MP4"), false);
    // The lambda drops the bool that clicked carries, so it cannot end up as an argument of
    // _pick_video_file.
    connect(_video_pick_button, &QPushButton::clicked, this, [this] { _pick_video_file(); });
    _video_clear_button = _create_button(i18n::tr("清除视频"), false);
    _video_clear_button->setProperty("variant", QStringLiteral("ghost"));
    connect(_video_clear_button, &QPushButton::clicked, this, [this] { _clear_video_file(); });
    video_file_row->addWidget(_video_pick_button);
    video_file_row->addWidget(_video_clear_button);
    video_file_row->addStretch();
    video_card_layout->addLayout(video_file_row);
    _video_path_label = make_role_label(i18n::tr("未选择视频文件"), QStringLiteral("slideshowVideoPath"), "hint", this, true);
    // Lets the user select the path with the mouse and copy it.
    _video_path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    video_card_layout->addWidget(_video_path_label);

    auto* audio_row = new QHBoxLayout;
    audio_row->setContentsMargins(0, 0, 0, 0);
    audio_row->setSpacing(10);
    audio_row->addWidget(make_role_label(i18n::tr("视频音量"), QStringLiteral("slideshowFieldLabel"), nullptr, this));
    _video_volume_slider = new QSlider(Qt::Horizontal, this);
    // Percent. The range has to come before setValue(100): QSlider's default maximum is 99, so in
    // the opposite order the slider would start at 99 beside a label reading 100%.
    _video_volume_slider->setRange(0, 100);
    _video_volume_slider->setValue(100);
    connect(_video_volume_slider, &QSlider::valueChanged, this, &ImageSlideshowDialog::_on_video_volume_changed);
    audio_row->addWidget(_video_volume_slider, 1);
    // Written by hand because the slider is connected after its starting value is set, so
    // _on_video_volume_changed does not run for it. If the starting volume changes, this text must
    // change with it.
    _video_volume_value_label = make_role_label(QStringLiteral("100%"), QStringLiteral("slideshowToolbarStatus"),
                                                "caption", this);
    // Keeps the column at least 44 pixels wide when the number loses digits, for example from 100%
    // to 5%. Otherwise the slider beside it would change length while being dragged.
    _video_volume_value_label->setMinimumWidth(44);
    audio_row->addWidget(_video_volume_value_label);
    _video_mute_checkbox = new QCheckBox(this);
    set_text(_video_mute_checkbox, i18n::tr("静音"));
    _video_mute_checkbox->setChecked(false);
    _video_mute_checkbox->setObjectName(QStringLiteral("slideshowModeToggle"));
    connect(_video_mute_checkbox, &QCheckBox::toggled, this, [this](bool) { _refresh_status(); });
    audio_row->addWidget(_video_mute_checkbox);
    video_card_layout->addLayout(audio_row);
    video_card_layout->addStretch();
    video_layout->addWidget(video_card);

    // Adding a page moves it from the dialog into the stack. The order of the two calls sets the
    // indexes, 0 for images and 1 for video, and index 0 matches the switch's left, unchecked
    // half.
    _mode_stack = new QStackedWidget(this);
    _mode_stack->addWidget(_image_page);
    _mode_stack->addWidget(_video_page);
    _mode_stack->setCurrentIndex(0);
    root->addWidget(_mode_stack);
    // Spare height collects here, which keeps the button row at the bottom edge.
    root->addStretch();

    auto* btn_row = new QHBoxLayout;
    btn_row->setSpacing(8);
    _clear_btn = _create_button(i18n::tr("清除全部"), false);
    _clear_btn->setProperty("variant", QStringLiteral("ghost"));
    connect(_clear_btn, &QPushButton::clicked, this, [this] { _on_clear_all(); });
    btn_row->addWidget(_clear_btn);
    // Separates the clearing button on the left from cancel and apply on the right.
    btn_row->addStretch();
    _cancel_btn = _create_button(i18n::tr("取消"), false);
    // Goes straight to QDialog::reject, so closing this way does not pass through _on_confirm.
    connect(_cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    btn_row->addWidget(_cancel_btn);
    _confirm_btn = _create_button(i18n::tr("应用预演媒体"), true);
    _confirm_btn->setObjectName(QStringLiteral("ok_button"));
    // "default" is a real property of QPushButton, so this has the effect of setDefault(true):
    // Enter in the dialog presses this button.
    _confirm_btn->setProperty("default", true);
    connect(_confirm_btn, &QPushButton::clicked, this, [this] { _on_confirm(); });
    btn_row->addWidget(_confirm_btn);
    root->addLayout(btn_row);
}

}  // namespace tarvo::ui
