// Each screen card's controls: connected once, each bound to its own screen
// id, and the card's activate button, which puts an idle screen on a chosen
// display in formal output or stops a performing one.
#include <QAbstractButton>
#include <QDebug>
#include <exception>

#include "app/core/subtitle_output_coordinator.h"
#include "app/i18n/i18n.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {

// Connects the buttons and boxes of the screen cards to the console and carries out a click on the
// activate button. setup_screen_ui_states is the entry: it connects and resets the hide boxes,
// then has the other buttons connected one kind at a time. Each kind keeps its own set of screen
// ids already connected, so setup can run again and adds only what is new.
// on_assign_to_screen_clicked then decides from the screen's current state whether to stop it,
// refuse, or ask for a display.
QAbstractButton* card_button(const std::unique_ptr<ui::ui_main_console_full::Ui_MainWindow>& layout, const char* prefix,
                             int screen_id) {
    return layout ? layout->attribute_as<QAbstractButton>(QString::fromLatin1(prefix) + QString::number(screen_id))
                  : nullptr;
}

// One card button per screen connected to `handler`, at most once per
// console; `missing_warning` empty skips a missing button silently.
void connect_card_buttons(MainConsoleWindow* console, const char* prefix, QSet<int>& connections,
                          void (MainConsoleWindow::*handler)(int), const QString& missing_warning,
                          const QString& connected_info, const QString& failure_log) {
    try {
        for (const int id : console->get_all_theater_screen_ids()) {
            QAbstractButton* button = card_button(console->ui, prefix, id);
            if (!button) {
                if (!missing_warning.isEmpty()) qWarning().noquote() << missing_warning.arg(id);
                continue;
            }
            if (connections.contains(id)) continue;
            // The click's checked flag is not passed on: only the card's id.
            QObject::connect(button, &QAbstractButton::clicked, console, [console, handler, id] { (console->*handler)(id); });
            connections.insert(id);
            if (!connected_info.isEmpty()) qInfo().noquote() << connected_info.arg(id);
        }
    } catch (...) {
        qCritical().noquote() << failure_log + exception_text(std::current_exception());
    }
}

}  // namespace

// One try block covers all steps, so an exception skips the rest of the setup and is logged
// instead of reaching the caller. Steps already done stay in place, and the connection sets keep a
// later run from repeating their connections.
void MainConsoleWindow::setup_screen_ui_states() {
    try {
        _connect_add_monitor_screen_button();
        for (const int id : get_all_theater_screen_ids()) {
            QWidget* frame = ui ? ui->attribute_as<QWidget>(QStringLiteral("monitor_frame_%1").arg(id)) : nullptr;
            QAbstractButton* box = card_button(ui, "activate_screen_", id);
            // Connecting needs both the card's frame and its box, while the reset below needs only
            // the box. The id is recorded after connect, so a card missing a part now can still be
            // connected on a later run.
            if (frame && box && !_monitor_checkbox_connections.contains(id)) {
                connect(box, &QAbstractButton::toggled, this,
                        [this, id](bool checked) { on_monitor_checkbox_toggled(id, checked); });
                _monitor_checkbox_connections.insert(id);
            }
            if (box) {
                // Blocked, so the reset runs no hide or show request.
                const bool was_blocked = box->blockSignals(true);
                box->setChecked(false);
                box->blockSignals(was_blocked);
                box->setVisible(true);
            }
        }
        // Placed after the loop, so nothing the refresh sets on the boxes is undone by the reset.
        refresh_theater_screen_manager_ui();
        for (const int id : {1, 2, 3}) update_2nd_lang_tab_state(id, false);
        setup_thumbnail_capture();
        setup_character_assignment_buttons();
        setup_assign_to_screen_buttons();
        setup_rehearsal_preview_buttons();
        initialize_screen_button_texts();
        qInfo().noquote() << QStringLiteral("剧场模式：屏幕UI状态初始化完成");
    } catch (...) {
        qWarning().noquote() << QStringLiteral("初始化屏幕UI状态失败: ") + exception_text(std::current_exception());
    }
}

// The id is appended to the prefix, so screen 2 looks for "character_assign_button_2". A missing
// button is logged and skipped, and the remaining screens are still connected.
void MainConsoleWindow::setup_character_assignment_buttons() {
    connect_card_buttons(this, "character_assign_button_", _character_assignment_button_connections,
                         &MainConsoleWindow::open_character_assignment_dialog, QStringLiteral("未找到屏幕%1的角色分配按钮"),
                         QStringLiteral("已连接屏幕%1的角色分配按钮信号"), QStringLiteral("设置角色分配按钮信号失败: "));
}

// The one handler serves both starting and stopping, so the button needs no reconnecting when its
// screen changes state.
void MainConsoleWindow::setup_assign_to_screen_buttons() {
    connect_card_buttons(this, "assign_to_screen_", _assign_to_screen_button_connections,
                         &MainConsoleWindow::on_assign_to_screen_clicked, QStringLiteral("未找到屏幕%1的分配到屏幕按钮"),
                         QStringLiteral("已连接屏幕%1的分配到屏幕按钮信号"), QStringLiteral("设置分配到屏幕按钮信号失败: "));
}

// The two empty texts keep missing buttons and new connections out of the log; only a failure is
// reported.
void MainConsoleWindow::setup_rehearsal_preview_buttons() {
    connect_card_buttons(this, "rehearsal_preview_button_", _rehearsal_preview_button_connections,
                         &MainConsoleWindow::on_rehearsal_preview_clicked, QString(), QString(),
                         QStringLiteral("设置字幕微调按钮信号失败: "));
    // connect_card_buttons handles its own exceptions, so the state update is reached even after a
    // failed connection and needs its own guard.
    try {
        _update_rehearsal_preview_button_states();
    } catch (...) {
        qCritical().noquote() << QStringLiteral("设置字幕微调按钮信号失败: ") + exception_text(std::current_exception());
    }
}

// Passes false for each id without asking the coordinator, which fits its place in setup, where
// the boxes have just been reset too.
void MainConsoleWindow::initialize_screen_button_texts() {
    for (const int id : get_all_theater_screen_ids()) update_screen_button_text(id, false);
}

// The order of the tests matters: stopping comes first, then the refusals, and the display dialog
// opens only when a start is really possible. Errors end in the log and the status line, since an
// exception must not pass from a slot into Qt's event loop.
void MainConsoleWindow::on_assign_to_screen_clicked(int screen_id) {
    try {
        // First, so a performing screen can be stopped at any time.
        if (subtitle_output_coordinator && subtitle_output_coordinator->is_theater_window_active(screen_id)) {
            _stop_theater_performance(screen_id, /*release_assignment=*/true);
            return;
        }
        // A running preview blocks only a start. Because this test comes after the stop branch, a
        // performing screen can still be ended during a preview.
        if (_rehearsal_adjustment_enabled()) {
            update_status(i18n::tr("请先在字幕微调工具箱中结束当前预览"));
            return;
        }
        if (!is_theater_screen_configured(screen_id)) {
            update_status(i18n::tr("屏幕{v0}尚未添加，请先在屏幕监视控制中添加该屏幕", {{QStringLiteral("v0"), screen_id}}));
            return;
        }
        const std::optional<ui::ScreenInfo> chosen = ui::ScreenAssignmentDialog::show_screen_selection_dialog(this);
        // No value means the dialog was cancelled, and the screen stays idle with nothing changed.
        if (!chosen) {
            qInfo().noquote() << QStringLiteral("用户取消了屏幕%1的分配操作").arg(screen_id);
            return;
        }
        // The slideshow is tried only after the assignment succeeded; a false result ends the
        // click here without a further message from this method.
        if (assign_subtitle_window_to_physical_screen(screen_id, *chosen)) _try_start_slideshow_on_window(screen_id);
    } catch (...) {
        const QString error = exception_text(std::current_exception());
        qCritical().noquote() << QStringLiteral("处理分配到屏幕操作失败: ") + error;
        update_status(i18n::tr("分配屏幕{v0}失败: {v1}", {{QStringLiteral("v0"), screen_id}, {QStringLiteral("v1"), error}}));
    }
}

}  // namespace tarvo::views
