// The console's status line, error box and log feed, and its structural cue
// commands on the edit table. Every change goes through the cue editing
// service, which makes it one undoable step and reports back through its
// signals while the call runs.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <algorithm>

#include "app/core/cue_editor.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/utils/logging_handler.h"
#include "app/views/debug_window.h"
#include "app/views/destructive_action_dialog.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {
// The confirmation lists this many cues at most and gives the remainder as a number, so deleting
// hundreds of rows still yields a dialog of readable height.
constexpr int kDeletePreviewRows = 5;
constexpr int kDeletePreviewLineChars = 20;
constexpr int kDeleteNamesChars = 30;

// The limit counts UTF-16 units and excludes the dots, so a cut result is up to three characters
// longer than the limit. With a limit of 20, a text of 20 comes back unchanged and one of 21
// becomes its first 20 plus "...".
QString cut_with_ellipsis(const QString& text, int limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

// A missing script and a script without a cue list both count as zero, so callers need one test
// for "nothing there".
int cue_count(const data::ScriptData* script_data) {
    if (!script_data || !script_data->cues()) return 0;
    return static_cast<int>(script_data->cues()->size());
}
}  // namespace

void MainConsoleWindow::_register_cue_commands() {
    // Adapts a method without arguments to the handler signature, which passes a bool. The flag is
    // dropped, since these commands act the same whatever its value.
    const auto plain = [this](void (MainConsoleWindow::*method)()) {
        return [this, method](bool) { (this->*method)(); };
    };
    register_command(QStringLiteral("undo_edit"), plain(&MainConsoleWindow::undo_edit));
    register_command(QStringLiteral("redo_edit"), plain(&MainConsoleWindow::redo_edit));
    register_command(QStringLiteral("add_cue"), plain(&MainConsoleWindow::add_cue));
    register_command(QStringLiteral("delete_cue"), plain(&MainConsoleWindow::delete_cue));
    register_command(QStringLiteral("select_all_cues"), plain(&MainConsoleWindow::select_all_cues));
    register_command(QStringLiteral("duplicate_cue"), plain(&MainConsoleWindow::duplicate_cue));
    register_command(QStringLiteral("show_subtitle_window"), plain(&MainConsoleWindow::show_subtitle_window));
    register_command(QStringLiteral("show_debug_window"), plain(&MainConsoleWindow::show_debug_window));
    register_command(QStringLiteral("show_playcontrol_window"), plain(&MainConsoleWindow::show_playcontrol_window));
    register_command(QStringLiteral("refresh_display"), plain(&MainConsoleWindow::refresh_display));
    // The menu bar's Copy, Cut and Paste act on the first selected row.
    register_command(QStringLiteral("copy_cue"), [this](bool) {
        // A negative row means there is no selected row to act on; the command then does nothing
        // and shows no error.
        if (const int row = _first_selected_script_actual_row(); row >= 0) _copy_cue_line(row);
    });
    register_command(QStringLiteral("cut_cue"), [this](bool) {
        if (const int row = _first_selected_script_actual_row(); row >= 0) _cut_cue_line(row);
    });
    // Unlike copy and cut, paste hands the row on even when it is negative, so the case without a
    // selection is left to _paste_cue_line. The last argument chooses the side: false pastes after
    // the row, true before it.
    register_command(QStringLiteral("paste_cue_after"),
                     [this](bool) { _paste_cue_line(_first_selected_script_actual_row(), false); });
    register_command(QStringLiteral("paste_cue_before"),
                     [this](bool) { _paste_cue_line(_first_selected_script_actual_row(), true); });
}

// ---- status line, error box, log feed ----

void MainConsoleWindow::update_status(const QString& message) {
    // The message goes to the first place that exists: the label, then the status bar, then the
    // log. The early returns keep it from appearing twice.
    if (auto* label = widget_attribute_as<QLabel>(QStringLiteral("status_label"))) {
        label->setText(message);
        return;
    }
    if (status_bar) {
        // The bar drops the message after 3 seconds, while text set on the label stays until the
        // next call replaces it.
        status_bar->showMessage(message, 3000);
        return;
    }
    qCInfo(lcMainConsole).noquote() << QStringLiteral("Status: %1").arg(message);
    const QString line = QStringLiteral("[STATUS] ") + message;
    // QTextEdit and QPlainTextEdit are unrelated classes with different append calls, so the same
    // attribute is tried as each in turn. Finding neither is fine, as the message is already in
    // the log.
    if (auto* view = widget_attribute_as<QTextEdit>(QStringLiteral("log_display"))) {
        view->append(line);
    } else if (auto* plain = widget_attribute_as<QPlainTextEdit>(QStringLiteral("log_display"))) {
        plain->appendPlainText(line);
    }
}

void MainConsoleWindow::show_error(const QString& message) {
    // The box is modal and blocks here until it is dismissed. The log line below is therefore
    // written only afterwards, and callers resume only after that.
    QMessageBox::critical(this, i18n::tr("错误"), message, QMessageBox::Ok);
    qCritical().noquote() << message;
}

void MainConsoleWindow::add_log_message(const QString& message, int level) {
    // Records below level 20 are dropped before a widget is looked up; level 20 itself is shown.
    if (level < 20) return;
    QScrollBar* bar = nullptr;
    if (auto* view = widget_attribute_as<QTextEdit>(QStringLiteral("log_display"))) {
        view->append(message);
        bar = view->verticalScrollBar();
    } else if (auto* plain = widget_attribute_as<QPlainTextEdit>(QStringLiteral("log_display"))) {
        plain->appendPlainText(message);
        bar = plain->verticalScrollBar();
    }
    // Scrolling has to follow the append, because the new text is what moves the maximum. The bar
    // is still null when no log view was found.
    if (bar) bar->setValue(bar->maximum());
}

void MainConsoleWindow::show_debug_window() {
    // The window is created on first use and kept for later calls. Connecting inside this branch
    // ties the feed to the creation; connecting on every call would show each message several
    // times.
    if (!debug_window) {
        debug_window = new DebugLogWindow(this);
        // Without a handler or its emitter the window still opens, only with no live feed.
        if (log_handler && log_handler->emitter()) {
            connect(log_handler->emitter(), &utils::QtLogSignalEmitter::message_written, debug_window.data(),
                    &DebugLogWindow::add_log_message);
        }
    }
    debug_window->show();
    debug_window->raise();
    debug_window->activateWindow();
}

void MainConsoleWindow::show_subtitle_window() {
    QMessageBox::information(
        this, i18n::tr("功能迁移"),
        i18n::tr("字幕窗口功能已迁移到播放控制窗口中。\n\n请使用以下方式显示字幕：\n"
                 "1. 点击'播放控制'按钮打开播放控制窗口\n2. 在播放控制窗口中使用字幕相关功能"));
}

// ---- history and selection following ----

void MainConsoleWindow::_on_history_changed(bool can_undo, bool can_redo) {
    // Looks a button up under its console name first and under its form object name second, so the
    // states are applied whichever of the two was registered. A button found under neither is
    // skipped.
    const auto button = [this](const char* name, const char* fallback) -> QAbstractButton* {
        if (auto* b = widget_attribute_as<QAbstractButton>(QString::fromLatin1(name))) return b;
        return widget_attribute_as<QAbstractButton>(QString::fromLatin1(fallback));
    };
    if (QAbstractButton* undo = button("undo_btn", "undoButton")) undo->setEnabled(can_undo);
    if (QAbstractButton* redo = button("redo_btn", "redoButton")) redo->setEnabled(can_redo);
}

// Takes an index into the cue list, not a table row, and translates it because a filter may hide
// cues. The selection is cleared when the row is -1, the table is empty or the cue is hidden.
void MainConsoleWindow::_select_row(int row) {
    if (!script_table) return;
    // During a show or a rehearsal the table keeps showing the cue on screen.
    if (subtitle_output_coordinator && player &&
        (subtitle_output_coordinator->has_active_theater_output() || subtitle_output_coordinator->has_active_rehearsal())) {
        // The requested row is replaced, not merely ignored, so a call made after an edit brings
        // the table back to the player's cue.
        row = player->current_index();
    }
    QAbstractItemModel* model = script_table->model();
    if (row == -1 || !model || model->rowCount() == 0) {
        script_table->clearSelection();
        return;
    }
    // A negative result means the cue has no visible row. Clearing is better than selecting a
    // neighbour, since the commands act on whatever is selected.
    int visible = _actual_row_to_visible_row(row);
    if (visible < 0) {
        script_table->clearSelection();
        return;
    }
    // std::clamp needs its lower bound not to exceed the upper one. The empty-model return above
    // guarantees that, as rowCount() - 1 is then at least 0.
    visible = std::clamp(visible, 0, model->rowCount() - 1);
    script_table->selectRow(visible);
    script_table->scrollTo(model->index(visible, 0));
}

void MainConsoleWindow::undo_edit() { cue_editor->undo(); }

void MainConsoleWindow::redo_edit() { cue_editor->redo(); }

// ---- structural commands ----

void MainConsoleWindow::add_cue() { cue_editor->add_cue(_first_selected_script_actual_row()); }

// Works in three stages: collect the selected rows and a preview, ask for confirmation, then
// delete and report. Nothing is changed before the dialog is accepted, and each failed
// precondition ends with its own message.
void MainConsoleWindow::delete_cue() {
    const int total = cue_count(script_data.get());
    if (total == 0) {
        show_error(i18n::tr("没有可删除的台词数据"));
        return;
    }
    if (!script_table) {
        show_error(i18n::tr("表格组件不可用"));
        return;
    }
    QItemSelectionModel* selection = script_table->selectionModel();
    if (!selection || !selection->hasSelection()) {
        show_error(i18n::tr("请先选择要删除的台词"));
        return;
    }

    // Every selected row goes into rows, which supplies the count and the deletion, while preview
    // takes only those within the cue list. The two sizes can therefore differ.
    QList<int> rows;
    QStringList preview;
    const models::CueListPtr cues = script_data->cues();
    for (int row : _selected_script_actual_rows()) {
        rows.append(row);
        if (row < 0 || row >= static_cast<int>(cues->size())) continue;
        const models::CuePtr& cue = (*cues)[static_cast<std::size_t>(row)];
        const QString name = cue->character.value_or(QString());
        preview << i18n::tr("第{v0}行: {v1} - {v2}",
                            {{"v0", static_cast<long long>(row + 1)},
                             {"v1", name.isEmpty() ? QString(i18n::tr("(无角色)")) : name},
                             {"v2", cut_with_ellipsis(cue->line, kDeletePreviewLineChars)}})
                       .content();
    }
    if (rows.isEmpty()) return;

    // With 7 previewed cues, the first 5 are listed and the line added below reports 2 more. With
    // exactly 5 nothing is added.
    QString preview_text = preview.mid(0, kDeletePreviewRows).join(QLatin1Char('\n'));
    if (preview.size() > kDeletePreviewRows) {
        preview_text += i18n::tr("\n... 以及其他 {v0} 条台词",
                                 {{"v0", static_cast<long long>(preview.size() - kDeletePreviewRows)}})
                            .content();
    }
    const long long count = rows.size();
    DestructiveActionDialog::Texts texts;
    texts.window_title = i18n::tr("删除台词");
    texts.title_text = i18n::tr("删除台词");
    if (count == 1) {
        texts.summary_name = i18n::tr("1 条台词");
        texts.hint_text = i18n::tr("删除台词会直接修改当前剧本内容。确认前请检查该台词是否仍需保留。");
    } else {
        texts.summary_name = i18n::tr("{v0} 条台词", {{"v0", count}});
        texts.hint_text = i18n::tr("批量删除会一次性移除所有选中台词。确认前请检查所选范围，避免误删。");
    }
    texts.summary_title = i18n::tr("即将删除的内容");
    texts.summary_meta = preview_text;
    texts.warning_text =
        i18n::tr("确认删除后，选中的 {v0} 条台词会被移除。\n删除完成后将自动重新计算所有台词序号。", {{"v0", count}});
    texts.confirm_text = QString(i18n::tr("确认删除"));
    DestructiveActionDialog dialog(texts, this);
    // The dialog runs its own event loop until it is answered. Anything other than acceptance,
    // closing it included, leaves the cues untouched.
    if (dialog.exec() != QDialog::Accepted) return;

    try {
        QStringList names;
        // The list is fetched and bounds-checked again because it may have changed while the
        // dialog was open. The names must be gathered before the deletion, after which the same
        // row numbers would point at other cues.
        const models::CueListPtr& now = script_model->get_cues();
        for (int row : rows) {
            if (!now || row < 0 || row >= static_cast<int>(now->size())) continue;
            const QString name = (*now)[static_cast<std::size_t>(row)]->character.value_or(QString());
            // Unnamed cues are left out and a repeated character is listed once, in order of first
            // appearance.
            if (!name.isEmpty() && !names.contains(name)) names << name;
        }
        // All rows go over in one call, so their numbers refer to one state of the list. With a
        // call per row, each deletion would shift the rows behind it. The returned number, not the
        // selection size, is what gets reported.
        const int deleted = cue_editor->delete_cues(rows);
        if (deleted > 0) {
            QString status = i18n::tr("已删除 {v0} 条台词", {{"v0", static_cast<long long>(deleted)}});
            if (!names.isEmpty()) {
                // Only this copy is sorted, for the status text; the log entry below keeps the
                // names in their order of appearance.
                QStringList sorted = names;
                // Code-point order, not the locale's.
                std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
                    // QString's own comparison goes by UTF-16 units, which puts characters outside
                    // the basic plane before those from U+E000 up. Converting to UCS-4 compares
                    // whole code points.
                    return a.toUcs4() < b.toUcs4();
                });
                status += i18n::tr("（涉及角色: {v0}）",
                                   {{"v0", cut_with_ellipsis(sorted.join(QChar(0x3001)), kDeleteNamesChars)}})
                              .content();
            }
            update_status(status);
            qCInfo(lcMainConsole).noquote()
                << QStringLiteral("删除了 %1 条台词，涉及角色: {%2}").arg(deleted).arg(names.join(QStringLiteral(", ")));
        } else {
            show_error(i18n::tr("删除操作失败，没有台词被删除"));
        }
    } catch (const std::exception& error) {
        const QString message = QString::fromUtf8(error.what());
        show_error(i18n::tr("删除台词时出错: {v0}", {{"v0", message}}));
        qCCritical(lcMainConsole).noquote() << QStringLiteral("删除台词失败: ") + message;
    }
}

void MainConsoleWindow::select_all_cues() {
    if (!script_table || !script_table->model() || script_table->model()->rowCount() == 0) return;
    script_table->selectAll();
}

// Needs a selected row and says so when there is none; add_cue, in contrast, passes the row on as
// it is.
void MainConsoleWindow::duplicate_cue() {
    const int row = _first_selected_script_actual_row();
    if (row < 0) {
        show_error(i18n::tr("请先选择要复制的台词"));
        return;
    }
    cue_editor->duplicate_cue(row);
}

void MainConsoleWindow::_move_cue_up(int row) {
    // The first row has nowhere to go, and a negative row means no cue.
    if (row <= 0) return;
    if (cue_editor->move_cue(row, row - 1)) {
        update_status(i18n::tr("已将第 {v0} 行台词上移到第 {v1} 行",
                               {{"v0", static_cast<long long>(row + 1)}, {"v1", static_cast<long long>(row)}}));
    }
}

void MainConsoleWindow::_move_cue_down(int row) {
    const models::CueListPtr& cues = script_model->get_cues();
    const int count = cues ? static_cast<int>(cues->size()) : 0;
    // The last row cannot move down. With an empty or missing list the bound is -1, so row 0 is
    // turned away as well.
    if (row >= count - 1) return;
    if (cue_editor->move_cue(row, row + 1)) {
        update_status(i18n::tr("已将第 {v0} 行台词下移到第 {v1} 行",
                               {{"v0", static_cast<long long>(row + 1)}, {"v1", static_cast<long long>(row + 2)}}));
    }
}

}  // namespace tarvo::views
