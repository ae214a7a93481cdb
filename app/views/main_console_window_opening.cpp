// Opening scripts (load command, recent list, start-up path), the guard that
// runs before the open script is replaced, and paths forwarded from outside.
// The guard's dialogs and its save wait run nested event loops, so it checks
// its state again after every wait.
#include <QAbstractButton>
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>

#include "app/core/alignment_manager.h"
#include "app/core/autosave/autosave_manager.h"
#include "app/core/player.h"
#include "app/core/script_manager.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/persistence/recent_subtitles.h"
#include "app/persistence/script_file_format.h"
#include "app/persistence/storage_paths.h"
#include "app/core/live/live_session_controller.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"

namespace tarvo::views {

namespace {

// Gives the parent for message boxes: the update dialog while one is set, otherwise the console
// itself. The stored reference is tested first, so a cleared one falls back to the console.
QWidget* dialog_host(MainConsoleWindow* console) {
    return console->_update_dialog_parent ? console->_update_dialog_parent.data() : console;
}

// Takes untranslated source strings and translates them here. The box is modal and runs a nested
// event loop, so state read before the call may be stale once it returns.
void warn_box(MainConsoleWindow* console, const char* title, const char* text) {
    QMessageBox::warning(dialog_host(console), i18n::tr(title), i18n::tr(text));
}

// Looks the widget up by name and skips it when the lookup yields nothing, so callers need not
// know which buttons the current window has.
void set_enabled(MainConsoleWindow* console, const char* name, bool enabled) {
    if (auto* widget = console->widget_attribute_as<QWidget>(QString::fromLatin1(name))) widget->setEnabled(enabled);
}

// Entries must stay lower case, because the state is trimmed and case-folded before it is compared
// with this list.
const QStringList ACTIVE_LIFECYCLE_STATES = {QStringLiteral("connecting"), QStringLiteral("connected"),
                                             QStringLiteral("stopping"), QStringLiteral("starting"),
                                             QStringLiteral("tracking")};

}  // namespace

// ---- opening ----

void MainConsoleWindow::_register_document_commands() {
    register_command(QStringLiteral("new_temporary_subtitle"), [this](bool) { new_temporary_subtitle(); });
    register_command(QStringLiteral("load_script"), [this](bool) { load_script(); });
    register_command(QStringLiteral("clear_recent_subtitles"), [this](bool) { clear_recent_subtitles(); });
    register_command(QStringLiteral("prev_subtitle"), [this](bool) { prev_subtitle(); });
    register_command(QStringLiteral("next_subtitle"), [this](bool) { next_subtitle(); });
}

// Shows a notice and leaves the open script untouched, so the replacement guard is not run here.
void MainConsoleWindow::new_temporary_subtitle() {
    QMessageBox::information(this, i18n::tr("新建临时字幕"), i18n::tr("新建临时字幕功能暂未开放。"));
}

// Runs the guard first, then shows the loading state, then lets the script manager pick and load a
// file. When a load has started, this returns with the progress bar visible and both load buttons
// still disabled; they are restored here just for a load that did not start.
void MainConsoleWindow::load_script() {
    // Tested before the guard, so a second click during a load raises no save prompt.
    if (script_manager && script_manager->is_loading()) return;
    if (!_prepare_for_script_replacement(QStringLiteral("open_script"), i18n::tr("另一个剧本"))) return;
    auto* progress = widget_attribute_as<QProgressBar>(QStringLiteral("progress_bar"));
    if (progress) {
        progress->setVisible(true);
        progress->setRange(0, 100);
        progress->setValue(0);
    }
    set_enabled(this, "load_script_btn", false);
    set_enabled(this, "load_script_theater_btn", false);
    update_status(i18n::tr("正在加载剧本..."));

    QString start_dir;
    // A missing default folder must not stop the user from choosing a file: the failure is logged
    // and the picker gets an empty start path.
    try {
        start_dir = persistence::ensure_directory(persistence::get_default_user_scripts_root());
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QString::fromUtf8("无法创建默认字幕目录，使用系统默认位置: %1").arg(QString::fromUtf8(error.what()));
        start_dir.clear();
    }
    const bool started = script_manager && script_manager->pick_and_load(this, start_dir, i18n::tr("选择字幕文件"));
    if (!started) {
        // The guard may have stored a permission to discard the current changes. With no load
        // under way nothing will use it, and left in place it could still match a later
        // "script_adoption" call for the same script and generation.
        _script_replacement_discard_authorization.reset();
        if (progress) progress->setVisible(false);
        set_enabled(this, "load_script_btn", true);
        set_enabled(this, "load_script_theater_btn", true);
    }
}

QStringList MainConsoleWindow::recent_subtitle_paths() {
    // The recent list is a convenience, so a read failure is logged and looks like an empty list
    // to the caller.
    try {
        return persistence::load_recent_subtitles();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("读取最近字幕列表失败") << error.what();
        return {};
    }
}

void MainConsoleWindow::_record_recent_subtitle(const QString& file_path) {
    try {
        persistence::record_recent_subtitle(file_path);
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("记录最近字幕失败: %1").arg(file_path) << error.what();
    }
}

// Returns true when a load was started, not when it has finished. The checks run from cheap to
// intrusive: file existence, active playback, a running load, and last the guard, which may ask
// the user to save.
bool MainConsoleWindow::open_recent_subtitle(const QString& file_path) {
    QWidget* host = dialog_host(this);
    // A vanished file is dropped from the list before the guard runs, so nobody is asked to save
    // for a file that cannot be opened.
    if (!QFileInfo(file_path).isFile()) {
        try {
            persistence::remove_recent_subtitle(file_path);
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote()
                << QString::fromUtf8("移除失效的最近字幕失败: %1").arg(file_path) << error.what();
        }
        QMessageBox::warning(host, i18n::tr("打开最近字幕"),
                             i18n::tr("找不到字幕文件，已从最近列表中移除：{v0}", {{QStringLiteral("v0"), file_path}}));
        return false;
    }
    // The guard would refuse this too, but with a modal warning. Testing here first keeps the
    // refusal to a line in the status bar while a show is running.
    if (_has_active_playback_for_external_open()) {
        update_status(i18n::tr("演出进行中，请结束后再打开其他字幕"));
        return false;
    }
    if (script_manager && script_manager->is_loading()) return false;
    if (!_prepare_for_script_replacement(QStringLiteral("open_recent_subtitle"), QFileInfo(file_path).fileName()))
        return false;
    return open_script_from_startup(file_path);
}

void MainConsoleWindow::clear_recent_subtitles() {
    try {
        persistence::clear_recent_subtitles();
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("清除最近字幕列表失败") << error.what();
    }
}

// Chooses the loading route by the classification of the path: native scripts load directly,
// legacy JSON goes through an import that is given this window. It does not run the replacement
// guard itself; the callers in this file that may replace an open script run it beforehand.
// Without a script manager the result is false.
bool MainConsoleWindow::open_script_from_startup(const QString& file_path) {
    const QString kind = persistence::classify_script_path(file_path);
    const i18n::TextValues values{{QStringLiteral("v0"), file_path}};
    if (kind == persistence::CLASSIFICATION_QIVS) {
        update_status(i18n::tr("正在打开剧本: {v0}", values));
        return script_manager && script_manager->start_load(file_path);
    }
    if (kind == persistence::CLASSIFICATION_LEGACY_JSON) {
        update_status(i18n::tr("正在导入旧版 JSON 剧本: {v0}", values));
        return script_manager && script_manager->import_legacy_and_load(file_path, this);
    }
    qCWarning(lcMainConsole).noquote() << QString::fromUtf8("启动路径不是可识别的剧本文件，已忽略: %1").arg(file_path);
    update_status(i18n::tr("无法识别的文件类型: {v0}", values));
    return false;
}

// ---- replacement guards ----

bool MainConsoleWindow::_has_active_playback_for_external_open() {
    // Asks several independent sources in turn, and one positive answer is enough. Each query has
    // its own try block, so one that throws is logged and counted as inactive while the remaining
    // sources are still asked.
    if (subtitle_output_coordinator) {
        const std::pair<const char*, std::function<bool()>> probes[] = {
            {"has_active_theater_output", [this] { return subtitle_output_coordinator->has_active_theater_output(); }},
            {"has_active_rehearsal", [this] { return subtitle_output_coordinator->has_active_rehearsal(); }}};
        for (const auto& [name, probe] : probes) {
            try {
                if (probe()) return true;
            } catch (const std::exception& error) {
                qCDebug(lcMainConsole).noquote() << QString::fromUtf8("读取字幕输出状态失败: %1").arg(QLatin1String(name))
                                                 << error.what();
            }
        }
    }
    try {
        if (_live_controller && _live_controller->is_active()) return true;
    } catch (const std::exception& error) {
        qCDebug(lcMainConsole).noquote() << QString::fromUtf8("读取联机会话状态失败") << error.what();
    }
    try {
        if (player && player->is_playing()) return true;
    } catch (const std::exception& error) {
        qCDebug(lcMainConsole).noquote() << QString::fromUtf8("读取播放器状态失败") << error.what();
    }
    try {
        if (alignment_manager && alignment_manager->is_running()) return true;
    } catch (const std::exception& error) {
        qCDebug(lcMainConsole).noquote() << QString::fromUtf8("读取对齐运行状态失败") << error.what();
    }
    // Last source: the stored alignment snapshot, which can report activity even when the manager
    // does not say it is running. A snapshot that is not an object counts as inactive.
    const utils::Json& snapshot = _alignment_runtime_snapshot;
    if (!snapshot.is_object()) return false;
    // A false or missing "running" does not settle the matter. With running = false and
    // lifecycle_state = " Stopping ", the text is normalised to "stopping", found in the list, and
    // the result is true.
    if (auto it = snapshot.find("running"); it != snapshot.end() && it->is_boolean() && it->get<bool>()) return true;
    QString state;
    if (auto it = snapshot.find("lifecycle_state"); it != snapshot.end() && it->is_string())
        state = QString::fromStdString(it->get<std::string>());
    return ACTIVE_LIFECYCLE_STATES.contains(state.trimmed().toCaseFolded());
}

// Returns "save", "discard" or "cancel". After a failed save there is no save button, so the
// answer is "discard" or "cancel"; if discarding is not allowed either, cancel is the sole button
// left.
QString MainConsoleWindow::_confirm_script_replacement(const QString& target_label, bool allow_discard,
                                                       bool save_failed) {
    QMessageBox box(dialog_host(this));
    const i18n::TextValues values{{QStringLiteral("v0"), target_label}};
    box.setIcon(save_failed ? QMessageBox::Warning : QMessageBox::Question);
    box.setWindowTitle(save_failed ? i18n::tr("保存失败") : i18n::tr("切换剧本"));
    box.setText(save_failed ? i18n::tr("当前字幕未能完整保存，继续加载可能丢失未保存的修改。")
                            : i18n::tr("当前剧本有未保存的修改。"));
    box.setInformativeText(save_failed ? i18n::tr("是否仍要加载“{v0}”？", values)
                                       : i18n::tr("是否保存后切换到“{v0}”？", values));
    QAbstractButton* save_button = nullptr;
    QAbstractButton* discard_button = nullptr;
    if (!save_failed) save_button = box.addButton(i18n::tr("保存并切换"), QMessageBox::AcceptRole);
    if (allow_discard)
        discard_button =
            box.addButton(save_failed ? i18n::tr("继续加载") : i18n::tr("放弃修改并切换"), QMessageBox::DestructiveRole);
    QPushButton* cancel_button = box.addButton(i18n::tr("取消"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so pressing Enter or Esc by reflex neither
    // discards changes nor switches scripts.
    box.setDefaultButton(cancel_button);
    box.setEscapeButton(cancel_button);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // A button that was not added stays null. Testing the clicked pointer first keeps a null click
    // from matching such a button and being read as consent.
    if (clicked && clicked == save_button) return QStringLiteral("save");
    if (clicked && clicked == discard_button) return QStringLiteral("discard");
    return QStringLiteral("cancel");
}

bool MainConsoleWindow::_has_active_editor_for_script_replacement() {
    QTableView* table = script_table;
    return view_is_editing(table);
}

// Returns true when no cell editor is open or the open one was committed and closed. False means
// the edit is still pending or the editor could not be found, and the guard then refuses the
// switch.
bool MainConsoleWindow::_commit_active_editor_for_script_replacement() {
    if (!_has_active_editor_for_script_replacement()) return true;
    QTableView* table = script_table;
    QWidget* editor = QApplication::focusWidget();
    // Focus may sit on a child inside a composite editor, so climb until the widget is a direct
    // child of the viewport, which is where the view places its editors. Reaching the table itself
    // means that focus was on the view and not in an editor.
    while (editor && editor->parentWidget() != table->viewport()) {
        if (editor == table) return false;
        editor = editor->parentWidget();
    }
    // The climb ends with null when focus is outside the table or nowhere. There is then no editor
    // to hand to the delegate.
    if (!editor || !table->isAncestorOf(editor)) return false;
    // The view's commit and close slots are protected; the delegate's
    // signals reach them.
    QAbstractItemDelegate* delegate = table->itemDelegateForIndex(table->currentIndex());
    if (!delegate) return false;
    // Commit must precede close: the first signal makes the view write the editor's value to the
    // model, the second lets it release the editor. In reverse order the typed text could be lost.
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
    // Signals return no result, so the view is asked again whether the editor really went away.
    return !view_is_editing(table);
}

// Decides whether the open script may be replaced. It commits a pending cell edit, refuses during
// active playback, settles unsaved changes by saving or discarding, and finally checks that
// nothing moved meanwhile. It loads nothing itself. With silent_active the warning boxes are left
// out, but the save prompt still appears.
bool MainConsoleWindow::_prepare_for_script_replacement(const QString& reason, const QString& target_label,
                                                        bool allow_discard, bool silent_active) {
    // Comes first because committing an edit can change the script; the script pointer, generation
    // and dirty flag read below must already include that edit.
    if (!_commit_active_editor_for_script_replacement()) {
        if (!silent_active) warn_box(this, "无法切换剧本", "当前单元格编辑尚未提交。");
        return false;
    }
    const data::ScriptData* outgoing = script_data.get();
    const bool has_generation = autosave_manager != nullptr;
    // Zero is a mere placeholder when there is no autosave manager; the comparisons below also
    // test has_generation.
    const std::int64_t generation = has_generation ? autosave_manager->current_generation() : 0;
    const auto permission = _script_replacement_discard_authorization;
    // The permission is good for one guard call. It is cleared whether or not it matches, so an
    // old consent cannot cover changes made later.
    _script_replacement_discard_authorization.reset();
    // Consent given at opening is honoured at adoption just for the same script at the same
    // generation. If it was stored at generation 7 and an edit has since moved the counter to 8,
    // this is false and the user is asked again.
    bool discard = reason == QLatin1String("script_adoption") && allow_discard && permission &&
                   permission->first == outgoing && has_generation && permission->second == generation;

    if (_has_active_playback_for_external_open()) {
        if (!silent_active) warn_box(this, "无法切换剧本", "请先结束正式输出、排练、联机会话或播放，再切换剧本。");
        return false;
    }
    // Here a discard can come from the stored permission alone, which spares the user a second
    // question for changes already given up.
    if (autosave_manager && !discard && autosave_manager->is_dirty()) {
        const QString answer = _confirm_script_replacement(target_label, allow_discard);
        if (answer == QLatin1String("cancel")) {
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("用户取消剧本切换 [%1]").arg(reason);
            return false;
        }
        if (answer == QLatin1String("discard")) {
            if (!allow_discard) return false;
            discard = true;
        } else {
            // Stays false if the flush throws, so an exception and a reported failure lead to the
            // same second question.
            bool saved = false;
            try {
                saved = autosave_manager && autosave_manager->flush_pending(reason);
            } catch (const std::exception& error) {
                qCCritical(lcMainConsole).noquote()
                    << QString::fromUtf8("切换剧本前保存当前剧本失败 [%1]").arg(reason) << error.what();
            }
            // A successful flush is not enough on its own: an edit made during the wait can leave
            // the script dirty again. The manager is tested for null once more because the dialog
            // let other events run.
            if (!saved || (autosave_manager && autosave_manager->is_dirty())) {
                const QString again = _confirm_script_replacement(target_label, allow_discard, true);
                // After a failed save the switch goes on only with an explicit discard.
                // Cancelling, or a caller that forbids discarding, keeps the current script open.
                if (again != QLatin1String("discard") || !allow_discard) return false;
                discard = true;
            }
        }
    }
    // The dialogs and the save wait let other events run: check again.
    const bool generation_moved =
        has_generation && autosave_manager && autosave_manager->current_generation() != generation;
    // Compares the present with the values taken at the top: same script object, same generation,
    // no open editor, no playback. Dirtiness is excused by a discard, but a moved generation is
    // not, since the user agreed to lose just the changes that existed when asked.
    if (_has_active_editor_for_script_replacement() || script_data.get() != outgoing || generation_moved ||
        (!discard && autosave_manager && autosave_manager->is_dirty()) || _has_active_playback_for_external_open()) {
        if (!silent_active) warn_box(this, "切换已取消", "保存期间当前剧本、编辑或运行状态发生了变化，请重试。");
        return false;
    }
    // Loading ends in a separate "script_adoption" call of this guard. Storing the script and
    // generation lets that call recognise the consent. The adoption call itself stores nothing, or
    // the permission would outlive its use.
    if (discard && reason != QLatin1String("script_adoption"))
        _script_replacement_discard_authorization = std::make_pair(outgoing, generation);
    return true;
}

// ---- paths forwarded from outside ----

void MainConsoleWindow::_activate_for_external_open() {
    try {
        QWidget* host = dialog_host(this);
        // show() alone would leave a minimised window minimised, hence showNormal() for that case.
        if (host->isMinimized())
            host->showNormal();
        else
            host->show();
        host->raise();
        host->activateWindow();
        // A duration of 0 keeps the alert going until the window becomes active, which matters
        // when the desktop refuses to hand over focus.
        QApplication::alert(host, 0);
    } catch (const std::exception& error) {
        qCDebug(lcMainConsole).noquote() << QString::fromUtf8("激活现有 Tarvo 窗口失败") << error.what();
    }
}

// Returns true when the path was queued as well as when its load started, so true does not mean
// that the script is open. The queue is a single slot: if A and then B arrive while busy, B
// replaces A.
bool MainConsoleWindow::handle_external_open_request(const QString& file_path) {
    // Tested before the queueing cases, so a request during a show is refused outright and does
    // not open by itself after the show ends.
    if (_has_active_playback_for_external_open()) {
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("播放状态活跃，静默拦截外部剧本打开请求: %1").arg(file_path);
        return false;
    }
    if (script_manager && script_manager->is_loading()) {
        _pending_external_open_path = file_path;
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("当前剧本仍在加载，已排队外部打开请求: %1").arg(file_path);
        return true;
    }
    // The guard's dialogs process events, so a second request can arrive here while the first is
    // still waiting. Queueing it avoids two guards running over the same script.
    if (_external_open_in_progress) {
        _pending_external_open_path = file_path;
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("外部打开流程进行中，已更新排队路径: %1").arg(file_path);
        return true;
    }
    _external_open_in_progress = true;
    // The destructor runs on each way out below, early returns and exceptions included. The flag
    // is cleared before the retry is scheduled; otherwise the retried request would only queue
    // itself again. While a load is running, the path stays queued and no timer is set.
    struct CleanUp {
        MainConsoleWindow* w;
        ~CleanUp() {
            w->_external_open_in_progress = false;
            if (!w->_pending_external_open_path.isEmpty() && !(w->script_manager && w->script_manager->is_loading())) {
                QPointer<MainConsoleWindow> guard(w);
                // A zero timer defers the retry until this call has unwound to the event loop, so
                // requests do not nest.
                QTimer::singleShot(0, w, [guard] {
                    if (guard) guard->_process_pending_external_open_request();
                });
            }
        }
    } clean_up{this};
    // Brought to the front before the guard, so that a save prompt does not open behind another
    // program's windows.
    _activate_for_external_open();
    if (!_prepare_for_script_replacement(QStringLiteral("external_open"), QFileInfo(file_path).fileName(), true, true)) {
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("外部剧本打开未通过切换前置条件: %1").arg(file_path);
        return false;
    }
    return open_script_from_startup(file_path);
}

void MainConsoleWindow::_process_pending_external_open_request() {
    if (_pending_external_open_path.isEmpty()) return;
    // Copy and clear before handling: the handler may queue a new path in the same slot, and
    // clearing afterwards would erase it.
    const QString path = _pending_external_open_path;
    _pending_external_open_path.clear();
    handle_external_open_request(path);
}

}  // namespace tarvo::views
