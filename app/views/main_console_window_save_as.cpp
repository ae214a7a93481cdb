// Save-as of the open script: as the same script at a new place or as an
// independent script. The working file is never written here; after the
// write the console switches to the copy only while it still holds exactly
// the console's current edits.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <cstdint>

#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/save_records.h"
#include "app/core/script_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/persistence/script_file_format.h"
#include "app/persistence/storage_paths.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

#include "app/utils/error_names.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

namespace {

// Writes the open script to another path and then tries to make that copy the open script.
// save_script works in a fixed order: refuse while the script is busy, reject empty character
// names, ask for the mode and the path, write, then hand over to _load_saved_subtitle. The source
// pointer and the save generation travel together through these steps, so the switch can tell
// whether the console still holds what was written. A write that ends as pending stores the same
// pair under its job id instead of switching.
struct SaveMode {
    bool same_script;
    const char* suffix;
    const char* title;
};

// Canonical paths resolve links and "..", so a link to the working file counts as the same file.
// Qt returns an empty canonical path for a file that does not exist, the usual case for a new
// target, and then the absolute paths are compared instead.
bool same_file(const QString& a, const QString& b) {
    const QString left = QFileInfo(a).canonicalFilePath();
    const QString right = QFileInfo(b).canonicalFilePath();
    if (!left.isEmpty() && !right.isEmpty()) return left == right;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The numbers count from 1 and at most five are listed. Rows 1 to 7 give "1、2、3、4、5" with the
// total 7, while exactly five rows still use the short form without a total.
QString empty_character_message(const QList<int>& rows) {
    QStringList numbers;
    for (int i = 0; i < rows.size() && i < 5; ++i) numbers.append(QString::number(rows.at(i)));
    if (rows.size() > 5)
        return i18n::tr("第 {v0} 等 {v1} 行的角色名为空，请填写后再保存。",
                        {{"v0", numbers.join(QStringLiteral("、"))}, {"v1", static_cast<int>(rows.size())}});
    return i18n::tr("第 {v0} 行的角色名为空，请填写后再保存。", {{"v0", numbers.join(QStringLiteral("、"))}});
}

}  // namespace

void MainConsoleWindow::_register_save_as_commands() {
    register_command(QStringLiteral("save_script"), [this](bool) { save_script(); });
}

// No script write starts before the try block, so a return above it leaves behind no more than a
// committed cell edit, the cues copied from the model and perhaps the default folder.
void MainConsoleWindow::save_script() {
    if (script_manager && script_manager->is_loading()) return;
    // An open cell editor holds text the model has not received yet, and the cues below are read
    // from the model.
    if (!_commit_active_editor_for_script_replacement()) {
        QMessageBox::warning(this, i18n::tr("无法切换剧本"), i18n::tr("当前单元格编辑尚未提交。"));
        return;
    }
    if (_has_active_playback_for_external_open()) {
        QMessageBox::warning(this, i18n::tr("无法切换剧本"),
                             i18n::tr("请先结束正式输出、排练、联机会话或播放，再切换剧本。"));
        return;
    }
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
        show_error(i18n::tr("没有可另存的剧本数据"));
        return;
    }
    // The name check and the write both read script_data, so the table's cues go into it first.
    script_data->set_cues(script_model->get_cues());

    QList<int> empty_rows;
    int position = 0;
    for (const auto& cue : *script_data->cues()) {
        // Counted before the test, so a null cue takes up a number too and the reported positions
        // stay those of the cue list.
        ++position;
        // A null cue, a cue without a name and a name made of spaces all count as empty.
        if (!cue || cue->character.value_or(QString()).trimmed().isEmpty()) empty_rows.append(position);
    }
    if (!empty_rows.isEmpty()) {
        QMessageBox::warning(this, i18n::tr("另存副本失败"),
                             empty_character_message(empty_rows) + i18n::tr("\n\n提示：您可以双击角色列的单元格来编辑角色名。"));
        if (script_table) {
            script_table->selectRow(empty_rows.first() - 1);
            script_table->scrollTo(script_model->index(empty_rows.first() - 1, 1));
        }
        return;
    }

    QMessageBox choice(this);
    choice.setWindowTitle(i18n::tr("另存剧本"));
    choice.setText(i18n::tr("请选择另存方式："));
    choice.setInformativeText(i18n::tr(
        "• 同一剧本新位置：保留线上身份\n• 创建独立剧本：生成全新线上身份\n\n保存成功后将自动加载新字幕文件。"));
    QPushButton* same = choice.addButton(i18n::tr("同一剧本新位置"), QMessageBox::AcceptRole);
    QPushButton* independent = choice.addButton(i18n::tr("创建独立剧本"), QMessageBox::ActionRole);
    choice.addButton(QMessageBox::Cancel);
    choice.exec();
    SaveMode mode{};
    // Cancel and closing the box both end in the last branch, where nothing has been written.
    if (choice.clickedButton() == same) {
        mode = {true, "_copy", "同一剧本保存到新位置"};
    } else if (choice.clickedButton() == independent) {
        mode = {false, "_independent", "创建独立剧本"};
    } else {
        return;
    }

    const QString working = script_data->filepath();
    QString default_path;
    if (!working.isEmpty()) {
        const QFileInfo info(working);
        // completeBaseName drops only the last suffix: "act.v2.qivs" in the first mode suggests
        // "act.v2_copy.qivs" in the same folder.
        default_path = info.dir().filePath(info.completeBaseName() + QString::fromLatin1(mode.suffix) + QStringLiteral(".qivs"));
    } else {
        default_path = persistence::build_default_script_save_path(QStringLiteral("saved_script") +
                                                                   QString::fromLatin1(mode.suffix) + QStringLiteral(".qivs"));
        persistence::ensure_directory(QFileInfo(default_path).absolutePath());
    }
    const QString chosen = QFileDialog::getSaveFileName(this, i18n::tr(mode.title), default_path,
                                                        persistence::script_save_dialog_filter());
    if (chosen.isEmpty()) return;
    // The suffix is settled before the comparison, because a name typed without it could otherwise
    // pass as different from the working file.
    const QString target = persistence::ensure_script_suffix(chosen);
    if (!working.isEmpty() && same_file(target, working)) {
        QMessageBox::warning(this, i18n::tr("另存失败"),
                             i18n::tr("保存路径不能与当前工作文件相同，请选择新的文件名或目录。"));
        return;
    }

    // Kept as an identity only: the code below compares and stores this pointer but does not
    // dereference it.
    data::ScriptData* source = script_data.get();
    int generation = 0;
    try {
        _reindex_all_cues();
        // Read from the model again so that the write sees the cues as reindexing left them.
        script_data->set_cues(script_model->get_cues());
        // An empty style_data skips the sync, which leaves the styles already in the document as
        // they are.
        if (!style_data.empty())
            script_data->sync_style_from_dict(style_data, selected_languages.isEmpty() ? QStringList{} : selected_languages);
        // Taken after the updates above. If one of them moves the generation, an earlier reading
        // would no longer match in _load_saved_subtitle and the switch would be declined.
        generation = _current_save_generation();
        data::ScriptData::CopyOptions options;
        options.save_generation = generation;
        const bool written = mode.same_script ? script_data->save_same_script_to_location(target, options)
                                              : script_data->save_as_independent_script(target, options);
        if (!written) {
            show_error(i18n::tr("另存剧本失败"));
            return;
        }
        // The working script stays unsaved: only the switch to the copy, under
        // the discard permission, lets its changes go.
        _record_recent_subtitle(target);
        if (mode.same_script) {
            update_status(i18n::tr("剧本已保存到新位置（同一剧本）: {v0}", {{"v0", target}}));
            qCInfo(lcMainConsole).noquote() << QStringLiteral("同一剧本已保存到新位置: ") + target;
        } else {
            update_status(i18n::tr("独立剧本已创建: {v0}", {{"v0", target}}));
            qCInfo(lcMainConsole).noquote() << QStringLiteral("独立剧本已创建: ") + target;
        }
        // The result is not needed here: the copy stays on disk either way, and a declined or
        // failed switch reports itself in the status line.
        _load_saved_subtitle(target, source, generation);
    } catch (const core::autosave::SaveWritePendingError& pending) {
        _note_pending_save(pending);
        // Without a job id there is no key to find the record by later, so the save is only noted.
        // The pointer is stored as an integer because the record is JSON.
        if (!pending.job_id.isEmpty())
            _pending_save_as_switches.insert(
                pending.job_id, utils::Json{{"source", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(source))},
                                            {"generation", generation},
                                            {"target_path", target.toStdString()}});
        update_status(i18n::tr("保存仍在进行中，结果稍后生效：{v0}", {{"v0", pending.target_path}}));
        qCCritical(lcMainConsole).noquote() << QStringLiteral("另存剧本失败: ") + QString::fromUtf8(pending.what());
    } catch (...) {
        const QString message = utils::exception_message(std::current_exception());
        show_error(i18n::tr("另存剧本失败: {v0}", {{"v0", message}}));
        qCCritical(lcMainConsole).noquote() << QStringLiteral("另存剧本失败: ") + message;
    }
}

bool MainConsoleWindow::_load_saved_subtitle(const QString& file_path, data::ScriptData* source, int generation) {
    // The same document object at the same generation, with no editor, playback or load under way,
    // is required. If generation 7 was written and 8 is current now, switching would lose the
    // newer edit, so the console stays on its script.
    if (script_data.get() != source || _current_save_generation() != generation ||
        _has_active_editor_for_script_replacement() || _has_active_playback_for_external_open() ||
        (script_manager && script_manager->is_loading())) {
        update_status(i18n::tr("字幕已另存，但当前字幕状态已变化，未自动切换：{v0}", {{"v0", file_path}}));
        return false;
    }
    // Both records are set before the open call so that they are in place while it runs. They name
    // the exact document and generation whose unsaved changes may be dropped.
    _script_replacement_discard_authorization = std::make_pair(static_cast<const data::ScriptData*>(source),
                                                               static_cast<std::int64_t>(generation));
    _save_as_load_context = utils::Json{{"source", static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(source))},
                                        {"generation", generation},
                                        {"target_path", file_path.toStdString()}};
    if (open_script_from_startup(file_path)) return true;
    // A failed open takes both records back, so the permission to discard cannot carry over to a
    // later, unrelated replacement.
    _script_replacement_discard_authorization.reset();
    _save_as_load_context.reset();
    update_status(i18n::tr("字幕已另存，但无法加载新文件：{v0}", {{"v0", file_path}}));
    return false;
}

}  // namespace tarvo::views
