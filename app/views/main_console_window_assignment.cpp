// Putting a subtitle window on a physical display and into formal output as
// one step, with a rollback that puts back bindings, output mode, windows,
// active flags and hide switches when a later step fails; and the placement
// rule for a window on its display.
#include <QCheckBox>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/i18n/i18n.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/views/main_console.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
// Per-screen widgets of the layout, by name prefix and screen id; null when
// the layout lacks them.
template <class T>
T* layout_widget(const ui::ui_main_console_full::Ui_MainWindow* layout, const QString& name) {
    // A null layout gives null as well, so callers need a single check on the result.
    return layout ? layout->attribute_as<T>(name) : nullptr;
}

// Puts the rejected index into the message: -1 gives "无效的屏幕索引: -1".
std::runtime_error invalid_index(int index) {
    return std::runtime_error((QStringLiteral("无效的屏幕索引: ") + QString::number(index)).toStdString());
}

// Blocks a widget's signals for one change and restores the earlier state.
template <class Change>
void quietly(QObject* object, Change change) {
    // blockSignals() returns the former state, so a nested call leaves an outer block in place.
    const bool was_blocked = object->blockSignals(true);
    change();
    object->blockSignals(was_blocked);
}
}  // namespace

// Places the window full screen, or as a normal window for a preview. A failure is logged here and
// then rethrown, so the caller still has to handle it.
void MainConsoleWindow::move_window_to_screen(QWidget* window, const ui::ScreenInfo& screen_info,
                                              bool windowed_preview) {
    try {
        const QList<QScreen*> screens = QGuiApplication::screens();
        // The index refers to the current screens() list and may be out of date once a display is
        // unplugged: with two displays only 0 and 1 pass.
        if (screen_info.screen_index < 0 || screen_info.screen_index >= screens.size()) {
            throw invalid_index(screen_info.screen_index);
        }
        QScreen* target = screens[screen_info.screen_index];
        const QRect full = target->geometry();
        if (auto* subtitle_window = qobject_cast<EnhancedSubtitleWindow*>(window)) {
            subtitle_window->set_assigned_screen(target);
        }
        // A widget whose native window has not been created yet has no handle; the move or
        // setGeometry below then places it.
        if (QWindow* handle = window->windowHandle()) handle->setScreen(target);
        if (!windowed_preview) {
            // The move comes first because showFullScreen() fills the display the window is on. A
            // display to the right of a 1920 pixel wide one, for example, starts at x = 1920.
            window->move(full.topLeft());
            window->showFullScreen();
        } else {
            // Leaves full screen before the windowed geometry is set, so that geometry applies to
            // a normal window.
            window->showNormal();
            // The window manager places a bound window by the same rule.
            window->setGeometry(core::SubtitleWindowManager::windowed_geometry(target->availableGeometry()));
        }
        qInfo().noquote() << QStringLiteral("窗口已移动到屏幕 %1 (%2x%3)")
                                 .arg(screen_info.screen_index)
                                 .arg(full.width())
                                 .arg(full.height());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("移动窗口到屏幕失败: ") + exception_text(std::current_exception());
        throw;
    }
}

// Works in a fixed order: record the present state, check and ask, bind the display, prepare a
// rehearsal if one is enabled, show the window, then start formal output or the adjustment.
// Returns true only when all of that succeeded; a refused question gives false, and a step that
// throws is rolled back and also gives false. The assignment service and the output coordinator
// must exist, since both are used without a check.
bool MainConsoleWindow::assign_subtitle_window_to_physical_screen(int window_id, const ui::ScreenInfo& screen_info) {
    struct Snapshot {
        std::vector<std::pair<int, QObject*>> assignments;
        core::SubtitleOutputMode mode = core::SubtitleOutputMode::HIDDEN;
        std::vector<int> theater_windows;
        // Stays null until the manager is known; the rollback skips its window work while it is
        // null.
        core::SubtitleWindowManager* manager = nullptr;
        // Lets the rollback tell a window created by this call, which it destroys, from one that
        // was there before.
        bool window_existed = false;
        std::set<int> visible;
        std::map<int, bool> active;
        std::map<int, bool> checkboxes;
        bool rollback_done = false;
    } snap;
    snap.assignments = subtitle_screen_assignment_service->all_assignments();
    snap.mode = subtitle_output_coordinator->mode();
    snap.theater_windows = subtitle_output_coordinator->theater_window_ids();
    // Sorted so that the rollback hands the windows back in ascending id order.
    std::sort(snap.theater_windows.begin(), snap.theater_windows.end());

    // Looks the switch up by name, such as "activate_screen_2" for window 2; null when the layout
    // has none, which each use checks.
    auto hide_switch = [this](int id) { return layout_widget<QCheckBox>(ui.get(), QStringLiteral("activate_screen_%1").arg(id)); };

    auto rollback_assignment = [&] {
        // Runs at most once. The failure branches below call it directly, and if something throws
        // after that, the outer catch calls it again.
        if (snap.rollback_done) return;
        snap.rollback_done = true;
        // The earlier value is kept and put back at the end, so a rollback started while this flag
        // was already raised leaves it raised.
        const bool ending_before = _ending_rehearsal_adjustment;
        _ending_rehearsal_adjustment = true;
        _restoring_subtitle_output_state = true;
        try {
            // Rehearsal output is ended before the bindings are rebuilt, so the restore starts
            // from a coordinator that is no longer rehearsing.
            if (subtitle_output_coordinator->has_active_rehearsal() ||
                subtitle_output_coordinator->mode() == core::SubtitleOutputMode::REHEARSAL) {
                subtitle_output_coordinator->disable_rehearsal();
            }
            // All bindings are dropped first, so an old one cannot collide with the new one. If
            // window 1 had taken a display from window 2, the display is free again when window 2
            // is bound back to it.
            subtitle_screen_assignment_service->clear();
            for (const auto& [id, screen] : snap.assignments) subtitle_screen_assignment_service->assign(id, screen);
            if (snap.manager && !snap.window_existed && snap.manager->get_window(window_id)) {
                snap.manager->destroy_window(window_id);
            }
            // The recorded ids count only if formal output was the mode at the start; in another
            // mode an empty list is handed over.
            subtitle_output_coordinator->restore_theater_windows(
                snap.mode == core::SubtitleOutputMode::THEATER ? snap.theater_windows : std::vector<int>{});
            if (snap.manager) {
                for (const int id : get_all_theater_screen_ids()) {
                    // A window without a recorded flag is set inactive.
                    if (player) player->set_window_active(id, snap.active.count(id) ? snap.active[id] : false);
                    // Shows what was visible before and still exists, and hides what is visible
                    // now but was not before. Windows hidden both times are left alone.
                    if (snap.visible.count(id) && snap.manager->get_window(id)) {
                        snap.manager->show_window(id);
                    } else if (snap.manager->is_window_visible(id)) {
                        snap.manager->hide_window(id);
                    }
                }
            }
            for (const auto& [id, checked] : snap.checkboxes) {
                // Signals stay blocked so that putting the tick back does not run the switch's own
                // handlers.
                if (QCheckBox* box = hide_switch(id)) quietly(box, [box, checked = checked] { box->setChecked(checked); });
            }
            // Output and controls are refreshed last, once bindings, windows and flags hold their
            // restored values.
            subtitle_output_coordinator->refresh_output();
            _update_all_theater_output_controls();
            _update_rehearsal_preview_button_states();
        } catch (...) {
            qWarning().noquote() << QStringLiteral("恢复字幕输出分配前状态失败") << exception_text(std::current_exception());
        }
        // Reached after a failed restore too, because the catch above swallows the error;
        // otherwise the flag would stay raised.
        _restoring_subtitle_output_state = false;
        _ending_rehearsal_adjustment = ending_before;
    };

    try {
        if (!is_theater_screen_configured(window_id)) {
            update_status(i18n::tr("屏幕{v0}尚未添加，请先在屏幕监视控制中添加该屏幕", {{"v0", window_id}}).render());
            return false;
        }
        // The manager is created on demand, and the second check catches a creation that gave
        // nothing.
        if (!subtitle_window_manager) ensure_subtitle_window_manager();
        if (!subtitle_window_manager) {
            update_status(i18n::tr("字幕窗口管理器初始化失败").render());
            return false;
        }
        // The rest of the record is filled here, before the window is created and before anything
        // is shown, so it describes the state the rollback has to return to.
        snap.manager = subtitle_window_manager;
        snap.window_existed = snap.manager->get_window(window_id) != nullptr;
        const QList<int> ids = get_all_theater_screen_ids();
        for (const int id : ids) {
            if (snap.manager->is_window_visible(id)) snap.visible.insert(id);
        }
        // Without a player no active flags are recorded, and the rollback sets none.
        if (player) {
            for (const int id : ids) snap.active[id] = player->get_window_active(id);
        }
        for (const int id : ids) {
            if (QCheckBox* box = hide_switch(id)) snap.checkboxes[id] = box->isChecked();
        }

        if (!snap.manager->get_window(window_id)) {
            if (!snap.manager->create_window(window_id)) {
                update_status(i18n::tr("创建字幕窗口 {v0} 失败", {{"v0", window_id}}).render());
                return false;
            }
            if (!snap.manager->get_window(window_id)) {
                update_status(i18n::tr("获取字幕窗口 {v0} 失败", {{"v0", window_id}}).render());
                return false;
            }
        }

        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screen_info.screen_index < 0 || screen_info.screen_index >= screens.size()) {
            // Thrown rather than returned, so the catch at the end rolls back and reports it like
            // other errors.
            throw invalid_index(screen_info.screen_index);
        }
        QScreen* target = screens[screen_info.screen_index];
        // With one display a rehearsal has to share it with the console: the window is then shown
        // windowed and the question about the console's display is skipped. With two or more
        // displays the window goes full screen.
        const bool single_display_rehearsal = _rehearsal_adjustment_enabled() && screens.size() == 1;

        // A display given back after a rehearsal was confirmed when it was first chosen.
        if (target == screen() && !single_display_rehearsal && !_giving_back_rehearsal_output) {
            const auto answer = QMessageBox::question(
                this, i18n::tr("确认使用主界面屏幕").render(),
                i18n::tr("所选屏幕正在显示 Pelsa 主界面。仍要把字幕窗口分配到这里吗？").render(),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return false;
        }
        bool transfer = false;
        // The question is asked only if a different window holds the display. If window 2 holds
        // it, assigning window 1 asks and a Yes sets transfer; assigning window 2 again asks
        // nothing.
        const std::optional<int> holder = subtitle_screen_assignment_service->assigned_window(target);
        if (holder && *holder != window_id) {
            const auto answer = QMessageBox::question(
                this, i18n::tr("确认转移物理屏幕").render(),
                i18n::tr("该物理屏幕正由字幕窗口 {v0} 使用。\n是否解除原分配并转给字幕窗口 {v1}？",
                         {{"v0", *holder}, {"v1", window_id}})
                    .render(),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return false;
            transfer = true;
        }
        const bool rehearsal = _rehearsal_adjustment_enabled();
        // Filled before the new binding is made, because the binding replaces what is read here:
        // the window's own display and, for a transfer, the window that loses its display.
        // _give_back_rehearsal_output() works from this record.
        RehearsalBorrowedOutput borrowed;
        if (rehearsal) {
            borrowed.window_id = window_id;
            borrowed.own_screen = subtitle_screen_assignment_service->assigned_screen(window_id);
            if (transfer) {
                borrowed.holder = holder;
                borrowed.holder_screen = target;
                // Decides later whether the former holder gets back only its binding or is put
                // into formal output again.
                borrowed.holder_performing = subtitle_output_coordinator->is_theater_window_active(*holder);
            }
        }
        // The transfer flag is true only after the user agreed to take the display from its
        // holder.
        subtitle_screen_assignment_service->assign(window_id, target, transfer);

        if (rehearsal) {
            const std::optional<models::CuePtr> cue = _current_rehearsal_cue();
            // A missing cue, a null cue and a refusal by the coordinator all count as failure, and
            // the throw undoes the binding made above.
            if (!cue || !*cue || !subtitle_output_coordinator->prepare_rehearsal({window_id}, *cue)) {
                throw std::runtime_error(i18n::tr("无法准备字幕微调输出").render().toStdString());
            }
        }

        // The second argument selects full screen; it is false only for a rehearsal on a single
        // display.
        if (!snap.manager->show_window(window_id, !single_display_rehearsal)) {
            rollback_assignment();
            update_status(i18n::tr("显示字幕窗口 {v0} 失败", {{"v0", window_id}}).render());
            return false;
        }
        _restore_subtitle_window_runtime_state(window_id);
        update_screen_button_text(window_id, true);
        update_status(i18n::tr("字幕窗口 {v0} 已分配到{v1}并{v2}",
                               {{"v0", window_id},
                                {"v1", screen_info.name},
                                {"v2", single_display_rehearsal ? i18n::tr("窗口化显示") : i18n::tr("全屏显示")}})
                          .render());

        // A rehearsal skips this block, so adjusting subtitles does not start formal output. If
        // the start fails, the throw leads to the rollback, which also resets the active flag set
        // here.
        if (!rehearsal) {
            if (player) player->set_window_active(window_id, true);
            if (!subtitle_output_coordinator->start_theater_window(window_id)) {
                throw std::runtime_error(i18n::tr("无法启动正式字幕输出").render().toStdString());
            }
        }
        // By now the window is showing, so a failure in the switch or the thumbnails is only
        // logged and does not undo the assignment.
        try {
            if (QCheckBox* box = hide_switch(window_id)) {
                // The hide switch is unticked without running its handlers, and it cannot be used
                // while a rehearsal is on.
                quietly(box, [box, rehearsal] {
                    box->setEnabled(!rehearsal);
                    box->setChecked(false);
                });
            }
        } catch (...) {
            qDebug().noquote() << QStringLiteral("更新屏幕隐藏开关失败 (已忽略)");
        }
        try {
            start_thumbnail_updates();
            update_thumbnail_for_screen(window_id);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("更新屏幕缩略图失败 (已忽略)");
        }
        qInfo().noquote()
            << QStringLiteral("字幕窗口 %1 成功分配到屏幕 %2").arg(window_id).arg(screen_info.screen_index);
        if (rehearsal) {
            // The adjustment starts last, with the window already bound and shown; a refusal
            // undoes all of it.
            if (!_start_rehearsal_adjustment(window_id)) {
                rollback_assignment();
                return false;
            }
            // Stored only after the adjustment has started, so a failed attempt leaves nothing to
            // give back.
            _rehearsal_borrowed_output = borrowed;
            return true;
        }
        _update_theater_output_controls(window_id);
        _update_rehearsal_preview_button_states();
        return true;
    } catch (...) {
        // The throws above, such as a bad index or a failed output start, end here and become a
        // false return with a status message.
        const QString error = exception_text(std::current_exception());
        rollback_assignment();
        qCritical().noquote() << QStringLiteral("分配字幕窗口到物理屏幕失败: ") + error;
        update_status(i18n::tr("分配字幕窗口失败: {v0}", {{"v0", error}}).render());
        return false;
    }
}

// Returns the displays a rehearsal borrowed. The rehearsal's own binding must be gone by then:
// while the borrowing window still holds a display, the checks below refuse both returns. If
// window 1 normally uses display A and borrowed B from window 2, window 1 gets A back and then
// window 2 gets B.
void MainConsoleWindow::_give_back_rehearsal_output() {
    // The record is emptied as it is taken, so a second call finds nothing and returns.
    const std::optional<RehearsalBorrowedOutput> borrowed = std::exchange(_rehearsal_borrowed_output, std::nullopt);
    if (!borrowed || !subtitle_screen_assignment_service) return;
    auto* service = subtitle_screen_assignment_service;
    // A display gone meanwhile, or taken by another window, stays as it is now.
    auto free = [service](QObject* screen) { return screen && !service->assigned_window(screen); };
    if (free(borrowed->own_screen) && !service->assigned_screen(borrowed->window_id))
        service->assign(borrowed->window_id, borrowed->own_screen);
    // Nothing more to do if the display was not taken from another window, if it is gone or in
    // use, or if the former holder has another display by now.
    if (!borrowed->holder || !free(borrowed->holder_screen) || service->assigned_screen(*borrowed->holder)) return;
    // A holder that was bound but not performing gets its binding back and nothing is shown.
    if (!borrowed->holder_performing) {
        service->assign(*borrowed->holder, borrowed->holder_screen);
        return;
    }
    // A performing window comes back the way it was activated.
    const int index = static_cast<int>(QGuiApplication::screens().indexOf(qobject_cast<QScreen*>(borrowed->holder_screen)));
    // The index is looked up in the current display list because the assignment takes an index; -1
    // means the display is no longer listed.
    if (index < 0) return;
    QScreen* display = QGuiApplication::screens().at(index);
    // Names count from 1, so index 0 becomes "屏幕 1".
    const ui::ScreenInfo info(index, i18n::tr("屏幕 {v0}", {{QStringLiteral("v0"), index + 1}}), display->geometry(),
                              display == QGuiApplication::primaryScreen());
    // Suppresses the question about the console's display during the call below. It has to be
    // lowered on the error path too, which the catch ensures, or later choices by the user would
    // go unconfirmed.
    _giving_back_rehearsal_output = true;
    try {
        // This restarts formal output only if _rehearsal_adjustment_enabled() is already false;
        // otherwise the call would take its rehearsal branch.
        assign_subtitle_window_to_physical_screen(*borrowed->holder, info);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("微调结束后恢复字幕窗口输出失败") << exception_text(std::current_exception());
    }
    _giving_back_rehearsal_output = false;
}

}  // namespace tarvo::views
