// Closing the console: the document is settled first (load thread, open cell
// editor, rehearsal and screen settings, the closing save, the save writer),
// each step able to refuse the close; once the writer has stopped, every
// capture, online, alignment and output component is torn down and the
// close is accepted. Components this build does not carry are skipped.
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/core/alignment_manager.h"
#include "app/core/cue_capture/cue_capture_auto.h"
#include "app/core/cue_capture/cue_timing_capture.h"
#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_worker.h"
#include "app/core/script_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/utils/character_manager.h"
#include "app/utils/file_lock.h"
#include "app/views/main_console.h"
#include "app/views/debug_window.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/ticket_session_client.h"
#include "app/core/user_session.h"
#include "app/views/live_control_bar.h"
#include "app/views/live_subtitle_control_cell.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {

// The message bytes are read as UTF-8, so non-ASCII text in an exception reaches the log intact.
QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Cancel stands for every way out of the box other than the first two buttons, Escape included.
enum class BoxChoice { Accept, Destructive, Cancel };

// A modal warning box whose reject button is the default and Escape's choice.
BoxChoice ask(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
              const QString& destructive_text, const QString& cancel_text) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(text);
    QPushButton* accept = box.addButton(accept_text, QMessageBox::AcceptRole);
    QPushButton* destructive = box.addButton(destructive_text, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(cancel_text, QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The buttons are custom ones, so the choice is found by comparing the clicked button, not
    // from the result of exec. Whatever matches neither falls through to Cancel, the choice that
    // loses nothing.
    if (box.clickedButton() == accept) return BoxChoice::Accept;
    if (box.clickedButton() == destructive) return BoxChoice::Destructive;
    return BoxChoice::Cancel;
}

}  // namespace

// The flag tells closeEvent that the shell itself asked for the close. It must be cleared on both
// ways out: left set after an exception, it would let a later direct close of the inner window
// pass the first check.
void MainConsoleWindow::close_from_host(QCloseEvent* event) {
    _closing_with_host = true;
    try {
        closeEvent(event);
    } catch (...) {
        _closing_with_host = false;
        throw;
    }
    _closing_with_host = false;
}

// Runs as a chain of checks in which a refusal ignores the event and returns. Refusals from step 4
// on also resume autosave, and those after the drain has begun resume the save coordinator too, so
// that a console that stays open goes on saving. Components are torn down only in step 12, when no
// check is left that could refuse.
void MainConsoleWindow::closeEvent(QCloseEvent* event) {
    // Only marks the event as ignored; each caller has to return right after it.
    auto refuse = [event] { event->ignore(); };

    // 1. The hidden console inside the shell closes only through the shell.
    QWidget* host = _update_dialog_parent.data();
    // A console without a host, or one that is its own host, is a window in its own right and
    // closes directly.
    if (host && host != this && !_closing_with_host) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("内部窗口被直接关闭，已忽略；退出 Tarvo 请关闭主窗口");
        refuse();
        return;
    }

    // 2. A load thread still running keeps the console open.
    if (script_manager) {
        try {
            // A false result and an exception are treated alike: if it can't be shown that loading
            // has ended, the console stays open. Nothing has been suspended yet, so there is
            // nothing to resume.
            if (!script_manager->prepare_for_close()) {
                refuse();
                return;
            }
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭前检查加载线程失败: ") + error_text(error);
            refuse();
            return;
        }
    }

    // 3. An open cell editor is committed, or the close waits for it.
    try {
        // This has to come before the closing save. Text still sitting in the editor is not yet in
        // the document and would be missing from what is saved.
        if (!_commit_active_editor_for_script_replacement()) {
            refuse();
            return;
        }
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭前提交单元格编辑失败: ") + error_text(error);
        refuse();
        return;
    }

    // Shared by step 4 and by the check made before the writer stops, so settings changed in
    // between are written as well. Both a false result and an exception come back as false, and
    // the status line tells the operator why the window stayed open.
    auto flush_screen_config_before_close = [this]() -> bool {
        bool saved = false;
        try {
            saved = subtitle_screen_config_service->flush();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭前保存字幕屏幕配置失败") << error_text(error);
            saved = false;
        }
        if (!saved) {
            update_status(i18n::tr(
                "字幕屏幕配置保存失败，已取消关闭；请检查配置目录权限或磁盘空间后重试关闭"));
        }
        return saved;
    };

    // 4. Rehearsal ends and the screen settings are written before anything else.
    bool screen_config_saved = false;
    try {
        // Rehearsal is ended before the flush, so that whatever ending it changes in the screen
        // settings is still written. If ending it throws, the flush is skipped and the close is
        // refused.
        _exit_rehearsal_adjustment();
        screen_config_saved = flush_screen_config_before_close();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭前结束字幕微调失败") << error_text(error);
        screen_config_saved = false;
    }
    if (!screen_config_saved) {
        if (autosave_manager) autosave_manager->resume_after_cancelled_shutdown();
        refuse();
        return;
    }

    // 5. The closing save.
    bool save_ok = true;
    if (autosave_manager) {
        try {
            // An exception counts as a failed save and leads to the question in step 7. Without an
            // autosave manager save_ok keeps its initial true and no question is asked.
            save_ok = autosave_manager->shutdown_save();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭时自动保存失败: ") + error_text(error);
            save_ok = false;
        }
    }

    // The closing save and the drain run local event loops; an editor the
    // operator opened meanwhile refuses the close.
    auto reject_close_for_reentrant_editor = [this, event]() -> bool {
        // Starts as true so that a check that throws refuses the close instead of letting it
        // through.
        bool editing = true;
        try {
            editing = _has_active_editor_for_script_replacement();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭保存后检查单元格编辑失败: ") + error_text(error);
            editing = true;
        }
        if (!editing) return false;
        // Since the console stays open, autosave has to run again. A failure here is only logged
        // and does not change the refusal.
        if (autosave_manager) {
            try {
                autosave_manager->resume_after_cancelled_shutdown();
            } catch (const std::exception& error) {
                qCWarning(lcMainConsole).noquote() << QStringLiteral("取消关闭后恢复自动保存失败: ") + error_text(error);
            }
        }
        event->ignore();
        return true;
    };

    // 6. Checkpoint A.
    if (reject_close_for_reentrant_editor()) return;

    // 7. A failed closing save asks the operator.
    if (!save_ok) {
        // Cancel keeps the console open, Accept tries the save once more, and Destructive goes on
        // with save_ok still false, which nothing later reads. If the retry fails too, the close
        // is refused without a second question.
        const BoxChoice choice =
            ask(this, i18n::tr("保存失败"), i18n::tr("关闭前的自动保存未成功，未保存的修改可能丢失。"),
                i18n::tr("重试保存"), i18n::tr("放弃修改并退出"), i18n::tr("取消关闭"));
        if (choice == BoxChoice::Cancel) {
            if (autosave_manager) autosave_manager->resume_after_cancelled_shutdown();
            refuse();
            return;
        }
        if (choice == BoxChoice::Accept) {
            try {
                // The pointer is tested again because the box ran an event loop since the first
                // save.
                save_ok = autosave_manager ? autosave_manager->shutdown_save() : true;
            } catch (const std::exception& error) {
                qCWarning(lcMainConsole).noquote() << QStringLiteral("重试关闭保存失败: ") + error_text(error);
                save_ok = false;
            }
            if (!save_ok) {
                if (autosave_manager) autosave_manager->resume_after_cancelled_shutdown();
                refuse();
                return;
            }
        }
        // Destructive: the unsaved changes are given up.
    }

    // 8. Checkpoint B.
    if (reject_close_for_reentrant_editor()) return;

    // 9. What the writer may stop for.
    const data::ScriptData* drain_script_data = script_data.get();
    // Together with the script pointer and the generation this is a snapshot of the document as it
    // was saved. The pointers are only compared, never followed. If the generation is 41 here and
    // 42 when the check below runs, the document has changed in between and the close is refused.
    const core::autosave::AutosaveManager* drain_autosave = autosave_manager;
    const std::optional<std::int64_t> drain_generation =
        autosave_manager ? std::optional<std::int64_t>(autosave_manager->current_generation()) : std::nullopt;
    // Separates two reasons for a coordinator call that returns false: the document changed, or
    // the writes did not finish in time. The first refuses the close at once, the second asks the
    // operator.
    bool drain_guard_rejected = false;

    // Passed to all three coordinator calls below as their condition for stopping the writer. It
    // returns true only if no editor is open, the snapshot still matches and the screen settings
    // could be written.
    auto current_document_unchanged_before_writer_stop = [&]() -> bool {
        bool editing = true;
        try {
            editing = _has_active_editor_for_script_replacement();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote()
                << QStringLiteral("保存协调器排空后检查单元格编辑失败: ") + error_text(error);
            editing = true;
        }
        // Without a manager both sides are nullopt and compare equal, so its absence does not
        // count as a change.
        const std::optional<std::int64_t> generation =
            autosave_manager ? std::optional<std::int64_t>(autosave_manager->current_generation()) : std::nullopt;
        // The flush stands last on purpose: the tests short-circuit, so settings are written only
        // when nothing else has already ruled out the close. A failed flush counts as a change.
        const bool changed = editing || script_data.get() != drain_script_data ||
                             autosave_manager != drain_autosave || generation != drain_generation ||
                             !flush_screen_config_before_close();
        // Set anew on each run. If a retry never reaches this check, the flag is still false from
        // the first attempt, because a true value would have ended the close there.
        drain_guard_rejected = changed;
        return !changed;
    };
    // Each resume has its own try block, so a coordinator that fails to restart does not leave
    // autosave stopped as well.
    auto resume_after_rejected_writer_stop = [this] {
        try {
            core::autosave::resume_shared_coordinator();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("取消关闭后恢复保存协调器失败: ") + error_text(error);
        }
        if (autosave_manager) {
            try {
                autosave_manager->resume_after_cancelled_shutdown();
            } catch (const std::exception& error) {
                qCWarning(lcMainConsole).noquote() << QStringLiteral("取消关闭后恢复自动保存失败: ") + error_text(error);
            }
        }
    };
    // Used when the document is unchanged but writes are left over, whether the operator cancels
    // or a second attempt fails. The coordinator comes back before autosave here too.
    auto resume_after_undrained = [this] {
        core::autosave::resume_shared_coordinator();
        if (autosave_manager) autosave_manager->resume_after_cancelled_shutdown();
    };

    // 10. Drain the save writer.
    bool coordinator_drained = false;
    try {
        coordinator_drained = core::autosave::shutdown_shared_coordinator(current_document_unchanged_before_writer_stop);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("关闭时保存协调器排空失败: ") + error_text(error);
        coordinator_drained = false;
    }
    // Tested before the drain result. A changed document needs a new save, so asking whether to
    // wait for the old writes would be the wrong question.
    if (drain_guard_rejected) {
        resume_after_rejected_writer_stop();
        refuse();
        return;
    }

    // 11. Writes still running past the limit ask the operator.
    if (!coordinator_drained) {
        // Accept drains once more, Destructive gives up the writes still queued, and Cancel
        // resumes saving and keeps the console open.
        const BoxChoice choice =
            ask(this, i18n::tr("保存任务未完成"), i18n::tr("部分保存任务未能在限时内完成，仍在后台写入。"),
                i18n::tr("继续等待"), i18n::tr("放弃剩余任务并退出"), i18n::tr("取消关闭"));
        if (choice == BoxChoice::Cancel) {
            resume_after_undrained();
            refuse();
            return;
        }
        if (choice == BoxChoice::Accept) {
            try {
                coordinator_drained =
                    core::autosave::shutdown_shared_coordinator(current_document_unchanged_before_writer_stop);
            } catch (const std::exception& error) {
                qCWarning(lcMainConsole).noquote() << QStringLiteral("重试保存协调器排空失败: ") + error_text(error);
                coordinator_drained = false;
            }
        } else {
            try {
                // Giving up the queued writes does not bypass the document check: an editor opened
                // while the box was showing still refuses the close.
                coordinator_drained = core::autosave::discard_and_shutdown_shared_coordinator(
                    current_document_unchanged_before_writer_stop);
            } catch (const std::exception& error) {
                qCWarning(lcMainConsole).noquote() << QStringLiteral("放弃排队保存任务时收尾失败: ") + error_text(error);
                coordinator_drained = false;
            }
        }
        // The second call may have run the check again, so the flag is read again before the
        // result.
        if (drain_guard_rejected) {
            resume_after_rejected_writer_stop();
            refuse();
            return;
        }
        // There is no further question after the second attempt; the operator has to close the
        // window again.
        if (!coordinator_drained) {
            resume_after_undrained();
            refuse();
            return;
        }
    }

    // 12. Teardown; the close is no longer refused.
    if (_cue_capture_auto) {
        // The capture is told to end before it is waited for. The wait is bounded, so a slow write
        // delays the close but can't block it, and running past the limit is only logged.
        _cue_capture_auto->end(QStringLiteral("app_closed"));
        if (!_cue_capture_auto->wait(1.0))
            qCWarning(lcMainConsole).noquote() << QStringLiteral("Cue capture was still writing when the app closed");
    }
    if (_ticket_client) {
        try {
            // From here on a caught failure is logged and the teardown moves on to the next
            // component.
            _ticket_client->stop();
        } catch (const std::exception& error) {
            qCDebug(lcMainConsole).noquote() << QStringLiteral("停止票根状态轮询失败（忽略）: ") + error_text(error);
        }
    }
    if (_live_controller) {
        // Hands the end of a running show to the worker and waits for nothing.
        try {
            _live_controller->shutdown_blocking();
        } catch (const std::exception& error) {
            qCDebug(lcMainConsole).noquote() << QStringLiteral("联机会话收尾失败（忽略）: ") + error_text(error);
        }
    }
    if (_live_session) {
        try {
            _live_session->shutdown_online_service();
        } catch (const std::exception& error) {
            qCDebug(lcMainConsole).noquote() << QStringLiteral("在线服务进程收尾失败（忽略）: ") + error_text(error);
        }
    }
    if (_script_file_lock) {
        try {
            // The lock is released only now that the save writer has stopped. Released earlier, it
            // could be taken by another instance while a queued save was still writing the script.
            _script_file_lock->release();
        } catch (const std::exception& error) {
            qCDebug(lcMainConsole).noquote() << QStringLiteral("释放文件锁失败: ") + error_text(error);
        }
    }
    try {
        // The local copy keeps the capture object alive while _stop_cue_timing_capture runs, so it
        // can still be waited for even if that call clears the member.
        const std::shared_ptr<core::cue_capture::CueTimingCapture> capture = _cue_timing_capture;
        _stop_cue_timing_capture(QStringLiteral("app_closed"));
        if (capture && !capture->wait(1.0))
            qCWarning(lcMainConsole).noquote()
                << QStringLiteral("Cue timing capture was still writing when the app closed");
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("结束字幕切换采集失败: ") + error_text(error);
    }
    if (alignment_manager) {
        try {
            // The shutdown comes before the cleanup so that components are asked to stop before
            // they are taken apart. If it throws, the cleanup is skipped and the close goes on.
            alignment_manager->shutdown(1.5);
            alignment_manager->cleanup_components();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QStringLiteral("清理对齐运行时失败: ") + error_text(error);
        }
    }
    if (thumbnail_update_timer) stop_thumbnail_updates();
    if (_character_manager) _character_manager->save_config();
    try {
        // The player is unbound and the screen assignments are cleared before the windows go, so
        // that no output is directed at a window being destroyed.
        subtitle_output_coordinator->bind_player(nullptr);
        subtitle_screen_assignment_service->clear();
        if (subtitle_window_manager) subtitle_window_manager->destroy_all_windows();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QStringLiteral("销毁字幕屏幕失败: ") + error_text(error);
    }
    if (debug_window) debug_window->close();
    if (playcontrol_window) playcontrol_window->close();
    // Accepted last, after every teardown step has had its turn.
    event->accept();
}

}  // namespace tarvo::views
