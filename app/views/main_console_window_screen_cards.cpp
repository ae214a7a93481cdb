// Screen cards: hiding and showing a performing screen's window without
// ending its formal output, and show-all.
#include <QAbstractButton>
#include <QDebug>
#include <exception>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Keeps a blocking the caller had already set.
void set_checked_quietly(QAbstractButton* box, bool checked) {
    // Unblocked, setChecked would emit toggled and run on_monitor_checkbox_toggled again from
    // within itself.
    const bool was_blocked = box->blockSignals(true);
    box->setChecked(checked);
    box->blockSignals(was_blocked);
}
}  // namespace

// Checked means hidden: checking the box requests a hide and clearing it requests a show. When the
// request fails, the box is put back and the local flag follows it, so the thumbnail is updated
// from the state the window really has.
void MainConsoleWindow::on_monitor_checkbox_toggled(int screen_id, bool checked) {
    try {
        QAbstractButton* box =
            ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("activate_screen_%1").arg(screen_id)) : nullptr;
        if (!is_theater_screen_configured(screen_id)) {
            qInfo().noquote() << QStringLiteral("忽略未添加屏幕%1的显示切换请求").arg(screen_id);
            return;
        }
        // A screen that is not performing has no window to hide or show, so its box is cleared and
        // disabled, and neither request runs.
        if (!subtitle_output_coordinator->is_theater_window_active(screen_id)) {
            if (box) {
                const bool was_blocked = box->blockSignals(true);
                box->setChecked(false);
                box->setEnabled(false);
                box->blockSignals(was_blocked);
            }
            return;
        }
        if (checked) {
            if (!hide_subtitle_window_for_monitor(screen_id)) {
                if (box) set_checked_quietly(box, false);
                checked = false;
            } else {
                qInfo().noquote() << QStringLiteral("隐藏屏幕%1的字幕窗口").arg(screen_id);
            }
        } else {
            if (!show_subtitle_window_for_monitor(screen_id)) {
                if (box) set_checked_quietly(box, true);
                checked = true;
            } else {
                qInfo().noquote() << QStringLiteral("恢复显示屏幕%1的字幕窗口").arg(screen_id);
            }
        }
        // The flag is inverted because checked stands for hidden. After a failed hide it is false
        // again, so true is passed and the thumbnail is refreshed instead of replaced by the
        // placeholder.
        update_thumbnail_status(screen_id, !checked);
    } catch (...) {
        qCritical().noquote() << QStringLiteral("处理监视屏幕%1复选框状态变化失败: ").arg(screen_id) +
                                     exception_text(std::current_exception());
    }
}

// The screen must be configured, active and assigned to a display, tested in that order, so the
// status line names the first step still to be done. The window manager is created only once all
// three hold, and a refusal up to and including show_window leaves the player and the thumbnails
// untouched.
bool MainConsoleWindow::show_subtitle_window_for_monitor(int window_id) {
    if (!is_theater_screen_configured(window_id)) {
        update_status(i18n::tr("屏幕{v0}尚未添加", {{"v0", window_id}}).render());
        return false;
    }
    if (!subtitle_output_coordinator->is_theater_window_active(window_id)) {
        update_status(i18n::tr("字幕窗口 {v0} 尚未激活", {{"v0", window_id}}).render());
        return false;
    }
    if (!subtitle_screen_assignment_service->assigned_screen(window_id)) {
        update_status(
            i18n::tr("字幕窗口 {v0} 尚未分配物理屏幕；请点击“激活屏幕”完成本次会话分配", {{"v0", window_id}}).render());
        return false;
    }
    if (!subtitle_window_manager) ensure_subtitle_window_manager();
    // Tested again because the call above may still leave no manager.
    if (!subtitle_window_manager) {
        qWarning().noquote() << QStringLiteral("无法显示屏幕%1的字幕窗口：字幕窗口管理器未就绪").arg(window_id);
        update_status(i18n::tr("无法显示屏幕{v0}：字幕窗口管理器未就绪", {{"v0", window_id}}).render());
        return false;
    }
    if (!subtitle_window_manager->show_window(window_id)) return false;
    // Runs only once the window is really shown, as do the steps after it.
    _restore_subtitle_window_runtime_state(window_id);
    // A missing player does not fail the request; the window is shown without it.
    if (player) {
        player->set_window_active(window_id, true);
        qCInfo(lcMainConsole).noquote() << QStringLiteral("屏幕%1窗口已激活").arg(window_id);
    }
    // Showing is not followed by a cue change: draw the current cue again.
    subtitle_output_coordinator->refresh_output();
    _try_start_slideshow_on_window(window_id);
    start_thumbnail_updates();
    update_thumbnail_for_screen(window_id);
    _update_theater_output_controls(window_id);
    _update_rehearsal_preview_button_states();
    return true;
}

// Returns false when there is no manager or the manager refuses, before the player or the
// thumbnail has been changed. The box handler relies on this result to put its check mark back.
bool MainConsoleWindow::hide_subtitle_window_for_monitor(int window_id) {
    if (!subtitle_window_manager) return false;
    if (!subtitle_window_manager->hide_window(window_id)) return false;
    if (player) {
        player->set_window_active(window_id, false);
        qCInfo(lcMainConsole).noquote() << QStringLiteral("屏幕%1窗口已取消激活").arg(window_id);
    }
    set_thumbnail_placeholder(window_id, false);
    // Asked after the window is hidden, so this screen no longer counts as visible. With screens 1
    // and 2 showing, hiding 1 keeps the updates running and hiding 2 then stops them.
    if (should_stop_thumbnail_updates()) stop_thumbnail_updates();
    _update_theater_output_controls(window_id);
    return true;
}

void MainConsoleWindow::toggle_subtitle_window(int window_id) {
    if (!is_theater_screen_configured(window_id)) {
        update_status(i18n::tr("屏幕{v0}尚未添加，请先在屏幕监视控制中添加该屏幕", {{"v0", window_id}}).render());
        return;
    }
    if (!subtitle_output_coordinator->is_theater_window_active(window_id)) {
        update_status(i18n::tr("字幕窗口 {v0} 尚未激活，请点击“激活屏幕”", {{"v0", window_id}}).render());
        return;
    }
    // A missing manager counts as not visible, so the call goes to the show path, which creates
    // one.
    if (subtitle_window_manager && subtitle_window_manager->is_window_visible(window_id)) {
        hide_subtitle_window_for_monitor(window_id);
    } else {
        show_subtitle_window_for_monitor(window_id);
    }
}

// Exceptions end here, so a failed thumbnail does not make the hide or show before it look like a
// failure to the caller.
void MainConsoleWindow::update_thumbnail_status(int screen_id, bool is_active) {
    try {
        if (is_active) {
            update_thumbnail_for_screen(screen_id);
        } else {
            set_thumbnail_placeholder(screen_id, false);
        }
    } catch (...) {
        qWarning().noquote() << QStringLiteral("更新屏幕%1缩略图状态失败: ").arg(screen_id) +
                                    exception_text(std::current_exception());
    }
}

// True when there is no manager or when none of the theater screens has a visible window. One
// visible window is enough to keep the updates going.
bool MainConsoleWindow::should_stop_thumbnail_updates() {
    if (!subtitle_window_manager) return true;
    for (const int id : get_all_theater_screen_ids()) {
        const auto found = subtitle_window_manager->windows.find(id);
        // An entry can be present with a null window, so the pointer is tested before isVisible.
        if (found != subtitle_window_manager->windows.end() && found->second && found->second->isVisible()) return false;
    }
    return true;
}

// Acts as a switch over the performing screens. If at least one is visible, a hide is requested
// for all of them; only when none is visible are they shown. With screen 1 showing and 2 hidden,
// the first call hides and the next one brings both back.
void MainConsoleWindow::show_all_screens() {
    QList<int> managed;
    for (const int id : get_configured_theater_screen_ids()) {
        if (subtitle_output_coordinator->is_theater_window_active(id)) managed.append(id);
    }
    if (managed.isEmpty()) {
        update_status(i18n::tr("当前没有已激活的字幕窗口；请先点击“激活屏幕”").render());
        return;
    }
    bool any_visible = false;
    if (subtitle_window_manager) {
        for (const int id : managed) {
            if (subtitle_window_manager->is_window_visible(id)) {
                any_visible = true;
                break;
            }
        }
    }
    if (any_visible) {
        for (const int id : managed) hide_subtitle_window_for_monitor(id);
        update_status(i18n::tr("已隐藏所有字幕窗口").render());
        return;
    }
    int shown = 0;
    for (const int id : managed) {
        // Only successful shows are counted: of three performing screens, one without an assigned
        // display is refused and the status reports 2.
        if (show_subtitle_window_for_monitor(id)) ++shown;
    }
    update_status(i18n::tr("已恢复显示正在演出的字幕窗口（共{v0}个）", {{"v0", shown}}).render());
}

}  // namespace tarvo::views
