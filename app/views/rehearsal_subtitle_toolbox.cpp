/*
 * Shows a frameless dialog that stays on top for tuning one subtitle window during rehearsal, and
 * places it on the operator's screen. Free functions compute its geometry from plain values
 * without touching a widget. Configuration flows from the service into the controls, both on a
 * load and when the service reports a change for the current window id. The controls have to be
 * built before the first load, and closing flushes the service before closed is emitted.
 */
#include "app/views/rehearsal_subtitle_toolbox.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/core/subtitle_screen_config_service.h"
#include "app/i18n/i18n.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/text_fit.h"
#include "app/ui/text_setters.h"
#include "app/views/fluent_dialog_base.h"

namespace tarvo::views {

namespace {

constexpr int MIN_SIDE = 500;
constexpr int AREA_ROOM = 36;  // kept free of the available area
constexpr int SIDE_GAP = 17;
constexpr int TOP_GAP = 18;

// Rounds down where C++ rounds toward zero: -5 / 2 gives -2 with a remainder of -1, so the result
// here is -3. divisor must not be 0.
int floor_div(int value, int divisor) {
    const int q = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? q - 1 : q;
}

// Selectors match the object names and the positionControl property set on the widgets, so
// renaming one drops its rule without an error. The $ names are not Qt style sheet syntax, so the
// text cannot go straight to setStyleSheet.
const char* const TOOLBOX_QSS =
    "QDialog#RehearsalSubtitleToolbox { background: transparent; }\n"
    "QFrame#toolboxShell { background: $surface; border: 1px solid $border; border-radius: 14px; }\n"
    "QLabel#pinnedBadge { color: $text_secondary; background: $inset; border: none; border-radius: 10px; "
    "padding: 3px 10px; font-weight: 600; }\n"
    "QToolButton#titleCloseButton { min-width: 28px; max-width: 28px; min-height: 28px; max-height: 28px; "
    "color: $text_secondary; background: transparent; border: none; border-radius: 6px; font-size: 18px; "
    "padding: 0; }\n"
    "QToolButton#titleCloseButton:hover { color: $text; background: $surface_hover; }\n"
    "QToolButton#titleCloseButton:pressed { background: $inset; }\n"
    "QLabel#warningText { color: $warning; background: $warning_soft; border: none; padding: 8px 10px; "
    "border-radius: 8px; }\n"
    "QToolButton#advancedToggle { color: $accent_text; font-weight: 600; }\n"
    "QToolButton#advancedToggle:checked { background: transparent; }\n"
    "QToolButton#advancedToggle:hover { background: $surface_hover; }\n"
    "QToolButton[positionControl=\"true\"] { min-width: 32px; max-width: 32px; min-height: 30px; "
    "max-height: 30px; color: $accent_text; background: $accent_soft; border: 1px solid transparent; "
    "border-radius: 6px; padding: 0; }\n"
    "QToolButton[positionControl=\"true\"]:hover { background: $accent_soft_hover; }\n"
    "QToolButton[positionControl=\"true\"]:pressed { background: $accent_soft_hover; border-color: $accent_border; }\n"
    "QToolButton[positionControl=\"true\"]:disabled { background: $inset; color: $text_disabled; }";

}  // namespace

// Fractions are cut off and the larger of the two distances is shown: (0, -5.9) reads as up 5 px.
// dx is tested first, so dy picks the direction only when dx is 0.
i18n::LocalizedText nudge_status_text(double dx, double dy) {
    const long long amount =
        static_cast<long long>(std::max(std::fabs(std::trunc(dx)), std::fabs(std::trunc(dy))));
    const i18n::TextValues values{{QStringLiteral("v0"), amount}};
    if (dx < 0) return i18n::tr("字幕位置已左移 {v0} px", values);
    if (dx > 0) return i18n::tr("字幕位置已右移 {v0} px", values);
    if (dy < 0) return i18n::tr("字幕位置已上移 {v0} px", values);
    return i18n::tr("字幕位置已下移 {v0} px", values);
}

// Each side leaves AREA_ROOM free but never drops below MIN_SIDE. A 540x610 dialog in a 1024x600
// area becomes 540x564; in an area 480 high the minimum wins and the height is 500, more than the
// area holds.
QSize operator_screen_size(const QSize& current, const QRect& area) {
    const int width = std::min(std::max(MIN_SIDE, current.width()), std::max(MIN_SIDE, area.width() - AREA_ROOM));
    const int height = std::min(std::max(MIN_SIDE, current.height()), std::max(MIN_SIDE, area.height() - AREA_ROOM));
    return {width, height};
}

// With one screen the toolbox sits at the left edge, otherwise at the right. For 540x610 in a
// 1920x1040 area at the origin, x is 17 or 1919 - 540 - 17 = 1362, and y is 430 / 2 = 215. A
// dialog taller than the area gives a negative half, and TOP_GAP then keeps the title bar below
// the top edge.
QPoint operator_screen_position(const QRect& area, const QSize& size, int screen_count) {
    const int x = screen_count == 1 ? area.left() + SIDE_GAP : area.right() - size.width() - SIDE_GAP;
    const int y = area.top() + std::max(TOP_GAP, floor_div(area.height() - size.height(), 2));
    return {x, y};
}

// needed is the missing width in pixels; zero or less returns the geometry unchanged. Without an
// area only the width grows, as there is no edge to keep clear of.
QRect widened_toolbox_geometry(const QRect& geometry, int needed, int minimum_width, const std::optional<QRect>& area) {
    if (needed <= 0) return geometry;
    int width = geometry.width() + needed;
    if (!area) return {geometry.x(), geometry.y(), width, geometry.height()};
    // The cap is the area less AREA_ROOM but not below minimum_width, so a narrow area cannot
    // squeeze the toolbox under its minimum.
    width = std::min(width, std::max(minimum_width, area->width() - AREA_ROOM));
    int x = geometry.x();
    // Past the right gap the toolbox slides left. With right() 1919, x 1362 and width 600, 1962
    // exceeds 1902, so x becomes 1303 and the last column is 1902. The + 1 is there because
    // right() is the last column inside the area. If both gaps cannot be kept, the left one wins.
    if (x + width > area->right() - SIDE_GAP) x = std::max(area->left() + SIDE_GAP, area->right() - SIDE_GAP - width + 1);
    return {x, geometry.y(), width, geometry.height()};
}

// ---- title bar ----

ToolboxTitleBar::ToolboxTitleBar(RehearsalSubtitleToolbox* toolbox) : QFrame(toolbox), _toolbox(toolbox) {
    setObjectName(QStringLiteral("toolboxTitleBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 16, 12, 10);
    row->setSpacing(10);

    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    auto* caption = new ui::ElidingLabel(this);
    caption->setObjectName(QStringLiteral("toolboxSubtitle"));
    caption->setProperty("role", QStringLiteral("caption"));
    ui::set_text(caption, i18n::tr("真实字幕屏 · 修改即时生效"));
    auto* headline = make_role_label(i18n::tr("字幕微调工具箱"), QStringLiteral("toolboxTitle"), "headline", this);
    stack->addWidget(caption);
    stack->addWidget(headline);
    row->addLayout(stack, 1);

    auto* badge = make_role_label(i18n::tr("微调中 · 始终置顶"), QStringLiteral("pinnedBadge"), "caption", this);
    row->addWidget(badge, 0, Qt::AlignTop);

    close_button = new QToolButton(this);
    close_button->setObjectName(QStringLiteral("titleCloseButton"));
    close_button->setText(QStringLiteral("×"));
    ui::set_tool_tip(close_button, i18n::tr("结束微调"));
    ui::set_accessible_name(close_button, i18n::tr("结束微调"));
    // close() rather than hide(), so that closeEvent runs and flushes the settings.
    connect(close_button, &QToolButton::clicked, toolbox, [toolbox] { toolbox->close(); });
    row->addWidget(close_button, 0, Qt::AlignTop);
}

void ToolboxTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // The window system moves the window if it can; then no offset is stored and mouseMoveEvent
    // has nothing to do. A false result falls through to moving by hand.
    if (QWindow* handle = window()->windowHandle(); handle && _allow_system_move && handle->startSystemMove()) {
        event->accept();
        return;
    }
    // The grip point inside the window: cursor (710, 320) on a frame at (700, 300) gives (10, 20),
    // and a cursor at (760, 350) then puts the window at (750, 330).
    _drag_offset = event->globalPosition().toPoint() - _toolbox->frameGeometry().topLeft();
    event->accept();
}

void ToolboxTitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (_drag_offset && (event->buttons() & Qt::LeftButton)) {
        _toolbox->move(event->globalPosition().toPoint() - *_drag_offset);
        event->accept();
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void ToolboxTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    _drag_offset.reset();
    QFrame::mouseReleaseEvent(event);
}

// ---- toolbox ----

RehearsalSubtitleToolbox::RehearsalSubtitleToolbox(core::SubtitleScreenConfigService* config_service_, int window_id,
                                                   WindowManagerProvider window_manager_provider_,
                                                   QMap<QString, QWidget*> style_widgets_, QWidget* parent,
                                                   PositionAdjuster position_adjuster_,
                                                   PositionResetter position_resetter_,
                                                   const std::optional<QStringList>& search_languages)
    : QDialog(parent),
      config_service(config_service_),
      window_manager_provider(std::move(window_manager_provider_)),
      style_widgets(std::move(style_widgets_)),
      position_adjuster(std::move(position_adjuster_)),
      position_resetter(std::move(position_resetter_)),
      _current_window_id(window_id) {
    setObjectName(QStringLiteral("RehearsalSubtitleToolbox"));
    ui::set_window_title(this, i18n::tr("排练 · 字幕微调工具箱"));
    setWindowModality(Qt::NonModal);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Lets the corners outside the rounded shell show what is behind the window; otherwise they
    // would be filled.
    setAttribute(Qt::WA_TranslucentBackground, true);
    setMinimumSize(MIN_SIDE, MIN_SIDE);
    resize(540, 610);
    // Comes before _load_window, which writes into the controls and status_label. config_service
    // must not be null, as the connection and the load both use it.
    _build_ui();
    _disarm_default_buttons();
    set_search_languages(search_languages.value_or(QStringList{}));
    connect(config_service, &core::SubtitleScreenConfigService::windowConfigChanged, this,
            &RehearsalSubtitleToolbox::_on_config_changed);
    _load_window(_current_window_id);
}

void RehearsalSubtitleToolbox::_build_ui() {
    auto* root = new QVBoxLayout(this);
    // This margin stays transparent and leaves space where the shell's shadow can show.
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(0);
    shell = new QFrame(this);
    shell->setObjectName(QStringLiteral("toolboxShell"));
    auto* shell_layout = new QVBoxLayout(shell);
    shell_layout->setContentsMargins(0, 0, 0, 0);
    shell_layout->setSpacing(0);

    title_bar = new ToolboxTitleBar(this);
    shell_layout->addWidget(title_bar);

    // The tab builders run before the footer exists, so they must not use status_label or
    // finish_button.
    tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("toolboxTabs"));
    tabs->setDocumentMode(false);
    tabs->tabBar()->setDrawBase(false);
    // addTab is not a bound setter: the titles are bound after it.
    tabs->addTab(_build_style_tab(), i18n::tr("显示效果"));
    // Tab indices follow the order of the addTab calls, so a tab inserted earlier shifts the 0 and
    // 1 used here.
    ui::set_tab_text(tabs, 0, i18n::tr("显示效果"));
    tabs->addTab(_build_resolution_tab(), i18n::tr("分辨率与适配"));
    ui::set_tab_text(tabs, 1, i18n::tr("分辨率与适配"));
    auto* tabs_row = new QHBoxLayout;
    tabs_row->setContentsMargins(24, 0, 24, 0);
    tabs_row->addWidget(tabs);
    shell_layout->addLayout(tabs_row, 1);

    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("toolboxFooter"));
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(24, 12, 24, 18);
    footer_layout->setSpacing(10);
    status_label = make_role_label(i18n::tr("排练修改即时生效"), QStringLiteral("mutedText"), "hint", footer);
    footer_layout->addWidget(status_label, 1);
    finish_button = new QPushButton(footer);
    ui::set_text(finish_button, i18n::tr("结束微调"));
    finish_button->setObjectName(QStringLiteral("finishButton"));
    finish_button->setProperty("variant", QStringLiteral("primary"));
    connect(finish_button, &QPushButton::clicked, this, [this] { close(); });
    footer_layout->addWidget(finish_button, 0);
    shell_layout->addWidget(footer);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(25, 49, 83, 55));
    shell->setGraphicsEffect(shadow);
    root->addWidget(shell);

    apply_dialog_style(this, QString::fromUtf8(TOOLBOX_QSS));
}

void RehearsalSubtitleToolbox::set_window_id(int window_id) { _load_window(window_id); }

void RehearsalSubtitleToolbox::_load_window(int window_id) {
    // Set first, so that _on_config_changed already filters for the new window.
    _current_window_id = window_id;
    const core::SubtitleWindowScreenConfig config = config_service->get_config(window_id);
    _load_config_into_controls(config);
    ui::set_text(status_label, i18n::tr("已载入字幕窗口的当前配置"));
    _refresh_status(config);
    _refresh_margin_hint();
}

void RehearsalSubtitleToolbox::_on_config_changed(int window_id, const core::SubtitleWindowScreenConfig& config) {
    // A change to another window must not overwrite the controls shown here.
    if (window_id != _current_window_id) return;
    _load_config_into_controls(config);
    _refresh_status(config);
    _refresh_margin_hint();
}

void RehearsalSubtitleToolbox::_applied_status() {
    ui::set_text(status_label, i18n::tr("修改已即时应用到字幕窗口"));
    _refresh_status();
}

void RehearsalSubtitleToolbox::show_on_operator_screen() {
    // Loaded again on each call, so the controls start from the service's present values.
    _load_window(_current_window_id);
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // Shown before it is measured: showEvent fits the texts, which may change the size, and the
    // resize below then limits the result.
    show();
    if (screen) {
        const QRect area = screen->availableGeometry();
        resize(operator_screen_size(size(), area));
        // size() is read again after the resize, so the position fits the limited size.
        move(operator_screen_position(area, size(), static_cast<int>(QGuiApplication::screens().size())));
    }
    raise();
    activateWindow();
}

void RehearsalSubtitleToolbox::_disarm_default_buttons() {
    // Changes apply at once, so Enter in a field must commit that field and
    // press nothing: a dialog gives Enter to its default button, and a push
    // button in a dialog becomes the default when it is auto-default. The
    // console's own style buttons sit here too.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// Disarms again because buttons may have been added since the constructor did it.
void RehearsalSubtitleToolbox::showEvent(QShowEvent* event) {
    // Before QDialog makes the first auto-default button the default.
    _disarm_default_buttons();
    QDialog::showEvent(event);
    ui::fit_window_text(this);
}

void RehearsalSubtitleToolbox::closeEvent(QCloseEvent* event) {
    // The combo's list is a window of its own, so it is put away before the dialog goes.
    if (search_language_combo) search_language_combo->hidePopup();
    config_service->flush();  // a failed save is reported by the service itself
    QDialog::closeEvent(event);
    // Emitted last, so that receivers run after the flush.
    emit closed();
}

}  // namespace tarvo::views
