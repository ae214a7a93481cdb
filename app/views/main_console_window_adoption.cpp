// Adopting a script delivered by the script load service: the guards that
// check at delivery whether it still fits, the teardown of the outgoing
// output, the swap of the controller and the refresh of every table, the
// player and the buttons; then the two slots that keep the cue on screen
// selected in the tables, and the edit table's translation columns.
#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTableView>

#include "app/core/alignment_manager.h"
#include "app/core/autosave/autosave_manager.h"
#include "app/core/autosave/draft_recovery.h"
#include "app/core/autosave/recovery_dialog.h"
#include "app/core/autosave/save_records.h"
#include "app/core/cue_editor.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/multi_select_combo.h"
#include "app/ui/text_setters.h"
#include "app/utils/character_manager.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/playcontrol.h"
#include "app/views/script_table_model.h"
#include "app/views/search_replace_dialog.h"
#include "app/views/style_manager_dialog.h"

namespace tarvo::views {

namespace autosave = core::autosave;

namespace {

// Picks the parent for a message box: the widget in _update_dialog_parent while that pointer is
// set, otherwise the console itself, so the box has a parent either way.
QWidget* dialog_host(MainConsoleWindow* console) {
    return console->_update_dialog_parent ? console->_update_dialog_parent.data() : console;
}

QString error_text(const std::exception& error) { return QString::fromUtf8(error.what()); }

}  // namespace

// Takes ownership of the loaded controller. Until the swap, each guard can refuse it by returning
// false, and the unique_ptr then deletes it. After the swap the rest is refresh work, and the
// steps that may fail without harm to the others carry their own try blocks. The result tells the
// caller whether the new script is now the current one, not whether each refresh step succeeded.
bool MainConsoleWindow::_on_script_loaded(data::ScriptData* loaded) {
    if (!loaded) return false;
    // A refused controller is dropped; nothing was registered on it.
    std::unique_ptr<data::ScriptData> incoming(loaded);
    // A QObject parent deletes its children, so the parent is detached here to leave the
    // unique_ptr as the sole owner; with both, the controller could be deleted twice.
    incoming->setParent(nullptr);
    bool adopted = false;
    try {
        const QString incoming_path = incoming->filepath();
        // Set when this load follows a save-as. The load ran in the background, so the context
        // holds what the console looked like when it was requested, and the delivery counts only
        // if that still holds.
        if (_save_as_load_context) {
            const utils::Json& context = *_save_as_load_context;
            // The source controller is stored as an integer address and is only compared with the
            // current pointer, not dereferenced, so it does no harm if that object is already
            // gone. A missing entry gives 0, a null pointer.
            const auto source = reinterpret_cast<const data::ScriptData*>(
                static_cast<std::uintptr_t>(context.value("source", std::uint64_t{0})));
            const int generation = context.value("generation", 0);
            const QString target = QString::fromStdString(context.value("target_path", std::string()));
            // All four must hold to go on: the loaded file is the save-as target, the controller
            // is still the one that was saved, the save generation has not moved, and no editor is
            // open. For example, a context generation of 4 against a current one of 5 refuses the
            // switch and keeps the current script, although the new file is already on disk.
            if (!same_script_file(incoming_path, target) || script_data.get() != source ||
                _current_save_generation() != generation || _has_active_editor_for_script_replacement()) {
                // The discard authorization is dropped with the refusal, so that it does not stay
                // behind and apply to a later replacement.
                _script_replacement_discard_authorization.reset();
                update_status(i18n::tr("字幕已另存，但当前字幕状态已变化，未自动切换：{v0}", {{QStringLiteral("v0"), target}}));
                return false;
            }
        }
        const QString target_label =
            incoming_path.isEmpty() ? QString(i18n::tr("新剧本")) : QFileInfo(incoming_path).fileName();
        // The last point where the switch can be called off on behalf of the current script.
        // Nothing of the outgoing script has been torn down yet, so returning here leaves the
        // console as it was.
        if (!_prepare_for_script_replacement(QStringLiteral("script_adoption"), target_label, true)) {
            update_status(i18n::tr("已取消切换剧本，当前剧本保持不变"));
            return false;
        }
        const QString outgoing_path = script_data ? script_data->filepath() : QString();
        // Reloading the file that is already open is the risky case: the loaded copy may be older
        // than what is on disk. The check stands after the preparation step so that it sees the
        // file as that step left it.
        if (same_script_file(incoming_path, outgoing_path)) {
            const std::optional<autosave::FileIdentityHint> recorded = incoming->last_file_identity();
            // The identity recorded with the load is compared with one captured from the file now.
            // A load without a recorded identity cannot be shown to be current and is refused like
            // a stale one.
            if (!recorded || !recorded->matches(autosave::FileIdentityHint::capture(incoming_path))) {
                qCWarning(lcMainConsole).noquote() << QString::fromUtf8("拒绝采用过期的同路径加载结果: %1").arg(incoming_path);
                QMessageBox::warning(dialog_host(this), i18n::tr("剧本已更新"),
                                     i18n::tr("剧本在后台加载后已被保存或修改，已保留当前版本；请重新打开。"));
                update_status(i18n::tr("已拒绝过期的加载结果，当前剧本保持不变"));
                return false;
            }
        }

        // Cleanup of the old alignment components has its own try: a std::exception here is logged
        // and the adoption goes on.
        if (alignment_manager) {
            try {
                alignment_manager->cleanup_components();
            } catch (const std::exception& error) {
                qCCritical(lcMainConsole).noquote() << QString::fromUtf8("剧本加载后清理旧 alignment runtime 失败") << error.what();
            }
        }
        // The flag is up for the whole output teardown and is lowered on both ways out. The catch
        // rethrows to the outer handler, which still finds adopted false; without it the flag
        // would stay raised after a failure.
        _restoring_subtitle_output_state = true;
        try {
            if (subtitle_output_coordinator) {
                // Rehearsal is ended before the theatre is left. Either sign of it is enough, an
                // active rehearsal or the coordinator merely being in rehearsal mode.
                if (subtitle_output_coordinator->has_active_rehearsal() ||
                    subtitle_output_coordinator->mode() == core::SubtitleOutputMode::REHEARSAL)
                    subtitle_output_coordinator->disable_rehearsal();
                subtitle_output_coordinator->leave_theater();
            }
            if (subtitle_screen_assignment_service) subtitle_screen_assignment_service->clear();
        } catch (...) {
            _restoring_subtitle_output_state = false;
            throw;
        }
        _restoring_subtitle_output_state = false;

        // The outgoing controller goes once the event loop runs again: its
        // late save results may still be settling.
        if (data::ScriptData* outgoing = script_data.release()) outgoing->deleteLater();
        // script_data was emptied by release() above, so this assignment deletes nothing;
        // assigning over the old controller would destroy it at once instead of through
        // deleteLater. From here incoming is empty, and current is a borrowed pointer whose owner
        // is script_data.
        script_data = std::move(incoming);
        data::ScriptData* current = script_data.get();
        // Whatever holds a controller pointer is moved to the new one before control returns to
        // the event loop, which is when the outgoing controller is deleted.
        if (cue_editor) cue_editor->set_script_data(current);
        _bind_script_data_structure_signal(current);
        _configure_script_save_commit_guard(current);
        // Late save results of the adopted controller reach the console too.
        current->add_pending_save_listener(
            QStringLiteral("main_console"), [this](const core::autosave::SaveResult& result) { _on_pending_save_settled(result); });
        screen_language_selection.clear();
        // Each of the screens 1, 2 and 3 starts with no primary and no secondary language, since a
        // choice made for the old script may name a language the new one lacks.
        for (int id : {1, 2, 3})
            screen_language_selection[id] = {{QStringLiteral("primary"), std::nullopt},
                                              {QStringLiteral("secondary"), std::nullopt}};
        screen_second_language_enabled.clear();
        _refresh_window_title();
        autosave_manager->update_script_data(current);
        // The swap is complete. An exception from here on is still reported to the operator, but
        // the method returns true, because the console already works on the new script.
        adopted = true;

        // ---- refresh ----
        try {
            if (_character_manager) _character_manager->set_script_data(current);
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QString::fromUtf8("绑定 ScriptData 到 CharacterManager 失败: ") + error_text(error);
        }
        // The performance table's refresh below already adds the script's
        // new speakers to the roster; the count in the status is taken
        // against the roster as the new script's colours left it.
        const QStringList known_characters =
            _character_manager ? _character_manager->get_all_characters() : QStringList();
        // The old windows are destroyed and the pointer cleared, so no later step reaches them
        // through it. If there is a play control window, ensure_subtitle_window_manager() runs
        // further down, before the pointer is handed over.
        if (subtitle_window_manager) {
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("检测到主控制台的字幕窗口管理器，正在清理...");
            subtitle_window_manager->destroy_all_windows();
            subtitle_window_manager = nullptr;
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("已清理主控制台的字幕窗口管理器");
        }
        // The cues go into the model first, then the language columns are added to it, and only
        // then are widths adjusted and the theatre model synced, so both work on the final set of
        // columns.
        script_model->set_cues(current->cues());
        _setup_translation_columns();
        adjust_edit_column_widths();
        sync_theater_model();

        // The old player is unbound before it is replaced, so its signals no longer drive the
        // console. It goes through deleteLater because it may still be on the call stack. Binding
        // comes last: _bind_player_signals() takes no argument and so depends on the player member
        // already pointing at the new object.
        core::SubtitlePlayer* previous = player;
        _unbind_player_signals(previous);
        player = new core::SubtitlePlayer(current->cues(), this);
        if (previous) previous->deleteLater();
        _bind_player_signals();

        // The play control window gets the controller, the player and the window manager together,
        // after all three belong to the new script; handing them over earlier would leave it with
        // the old player.
        if (auto* control = qobject_cast<PlayControlWindow*>(playcontrol_window.data())) {
            ensure_subtitle_window_manager();
            control->bind_theater_runtime(current, player, subtitle_window_manager);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("播放控制窗口已切换到新的主剧场运行时");
        }
        // A missing cue list counts as zero cues, which skips the initial selection below and
        // still gives a valid number for the status text.
        const int cue_count = current->cues() ? static_cast<int>(current->cues()->size()) : 0;
        if (cue_count > 0) {
            player->go(0, QStringLiteral("Initial selection"));
            // A failed highlight is swallowed on purpose of scope: let out, it would reach the
            // outer catch and skip the buttons, the combo boxes, the draft check and the file lock
            // below.
            try {
                update_theater_highlight(0);
            } catch (...) {
            }
            sync_subtitle_to_playcontrol();
        }

        // Buttons are looked up by name, and one that is not found is passed over, so the list may
        // name widgets that a given layout lacks.
        for (const char* name : {"start_btn", "save_script_btn", "add_cue_btn", "delete_cue_btn", "duplicate_cue_btn",
                                 "select_all_cues_btn", "manage_language_btn", "edit_script_info_btn",
                                 "search_replace_btn"}) {
            if (auto* widget = widget_attribute_as<QWidget>(QString::fromLatin1(name))) widget->setEnabled(true);
        }
        if (auto* button = widget_attribute_as<QAbstractButton>(QStringLiteral("show_subtitle_btn"))) {
            button->setEnabled(false);
            ui::set_text(button, i18n::tr("已迁移到播放控制"));
            ui::set_tool_tip(button, i18n::tr("字幕窗口功能已迁移到播放控制窗口中"));
        }
        // Without a cue editor both arguments are false, so undo and redo are reported as
        // unavailable.
        _on_history_changed(cue_editor && cue_editor->can_undo(), cue_editor && cue_editor->can_redo());
        // The style manager's echo of this is no edit (see _apply_style_changes).
        _load_script_style_settings();
        _enable_style_toolbar_controls();
        _update_theater_buttons();
        try {
            update_theater_button_states();
        } catch (...) {
        }

        // Counts the names in the roster after the import that were not in known_characters. If
        // the roster held A and B at the snapshot and holds A, B, C and D now, the count is 2,
        // whether C and D came from the table refresh or from this import.
        int new_characters = 0;
        if (_character_manager && current->cues()) {
            _character_manager->import_characters_from_cues(*current->cues());
            for (const QString& name : _character_manager->get_all_characters())
                if (!known_characters.contains(name)) ++new_characters;
        }
        try {
            if (models::SubtitleDocument* document = current->document()) {
                // Stays true when the script's colour map is empty or holds nothing but the two
                // reserved keys. With default and highlight only, the character configuration is
                // saved; one further key, such as a character name, turns the flag false and the
                // save is skipped. A script without cues skips it as well.
                bool only_reserved = true;
                for (const auto& [key, value] : document->style.color)
                    if (key != QLatin1String("default") && key != QLatin1String("highlight")) only_reserved = false;
                if (only_reserved && cue_count > 0 && _character_manager) _character_manager->save_config();
            }
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QString::fromUtf8("初始化默认角色颜色失败: ") + error_text(error);
        }
        if (new_characters > 0)
            update_status(i18n::tr("已加载 {v0} 条台词，发现 {v1} 个新角色",
                                   {{QStringLiteral("v0"), cue_count}, {QStringLiteral("v1"), new_characters}}));
        else
            update_status(i18n::tr("已加载 {v0} 条台词", {{QStringLiteral("v0"), cue_count}}));

        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("成功加载剧本: ") + current->filepath();
        _record_recent_subtitle(current->filepath());
        _update_character_delegate();
        // The combo boxes are filled after the roster import above, so the list can include the
        // new speakers. A failure is logged and leaves the rest of the refresh running.
        try {
            load_character_list();
            setup_character_combo_boxes();
            setup_language_combo_boxes();
        } catch (const std::exception& error) {
            qCWarning(lcMainConsole).noquote() << QString::fromUtf8("初始化剧场模式下拉框失败: ") + error_text(error);
        }
        _update_style_manager_languages();
        // An open style manager still edits the outgoing script's style:
        // it is closed rather than switched. A hidden one follows the new
        // script and shows its style when opened again.
        if (auto* manager = qobject_cast<StyleManagerDialog*>(style_manager_dialog.data())) {
            if (manager->isVisible()) {
                try {
                    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("检测到样式管理器处于打开状态，正在关闭以应用新剧本");
                    manager->close();
                    qCInfo(lcMainConsole).noquote() << QString::fromUtf8("样式管理器已关闭");
                } catch (const std::exception& error) {
                    qCWarning(lcMainConsole).noquote() << QString::fromUtf8("关闭样式管理器时出错: ") + error_text(error);
                }
            } else {
                try {
                    manager->set_script_data(current);
                } catch (const std::exception& error) {
                    qCWarning(lcMainConsole).noquote()
                        << QString::fromUtf8("更新样式管理器 script_data 时出错: ") + error_text(error);
                }
            }
        }
        // Starts from the present snapshot, or an empty object if there is none, and lays the
        // initial values over it. Keys found in both take the initial value; keys known only to
        // the present snapshot survive the reset.
        utils::Json reset_snapshot = _alignment_runtime_snapshot.is_object() ? _alignment_runtime_snapshot : utils::Json::object();
        reset_snapshot.update(initial_alignment_snapshot());
        _sync_alignment_panel_state(reset_snapshot);
        // Only a visible search dialog is refreshed, and an error in it is swallowed so that the
        // draft check and the lock update still run.
        if (auto* dialog = qobject_cast<SearchReplaceDialog*>(search_replace_dialog.data()); dialog && dialog->isVisible()) {
            try {
                dialog->refresh_after_data_change();
            } catch (...) {
            }
        }
        // Runs once the tables, combo boxes and style are bound to the new controller, because a
        // recovered draft redoes part of that work and would otherwise be overwritten by the
        // normal refresh.
        _recover_newer_draft(current);
        _update_script_file_lock(current->filepath());
        return true;
    } catch (const std::exception& error) {
        // Reached from both sides of the swap. Before it, adopted is false and the loaded
        // controller is deleted on return; after it, the caller learns that the script was adopted
        // even though the refresh stopped part way.
        const QString text = error_text(error);
        qCCritical(lcMainConsole).noquote() << QString::fromUtf8("处理加载结果失败: ") + text;
        show_error(i18n::tr("处理加载结果时出错: {v0}", {{QStringLiteral("v0"), text}}));
        return adopted;
    }
}

// A newer autosave draft of the script just adopted replaces what the file
// held only when the operator chooses so; then only what shows the cues and
// the languages is redone.
void MainConsoleWindow::_recover_newer_draft(data::ScriptData* current) {
    if (!autosave_manager || !current) return;
    try {
        // A false result means no draft was taken, and nothing on screen needs redoing. The dialog
        // is passed in as a function, so the check decides whether to show it.
        if (!autosave::check_recovery_on_load(*current, *autosave_manager, this, &autosave::run_recovery_dialog))
            return;
        // The draft goes into the same controller object, so the holders of its pointer stay
        // valid. The cue list is fetched again because the recovery may have changed it, and the
        // columns follow since they are built from those cues.
        script_model->set_cues(current->cues());
        _setup_translation_columns();
        sync_theater_model();
        _load_script_style_settings();
        setup_language_combo_boxes();
        update_status(i18n::tr("已从自动保存草稿恢复"));
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote() << QString::fromUtf8("草稿恢复检查失败: ") + error_text(error);
    }
}

// ---- following the player ----

void MainConsoleWindow::_on_player_cue_changed_ui(const models::Cue& /*cue*/) {
    // The cue passed by the signal is ignored; the index is read from the player, so the
    // highlight, current_cue_index and the table row share one source.
    if (!player) return;
    current_cue_index = player->current_index();
    update_theater_highlight(current_cue_index);
    QTableView* table = script_table;
    if (!table) return;
    // The player's index is used as the row itself, not mapped through the
    // character filter.
    const int row = player->current_index();
    // A Qt view has no selection model until a model is set on it, hence the null check.
    QItemSelectionModel* selection = table->selectionModel();
    if (!selection) return;
    QAbstractItemModel* model = table->model();
    // An index outside the table leaves the selection untouched. With 3 rows showing and a player
    // index of 5, the theatre highlight moves but no row is selected here.
    if (model && row >= 0 && row < model->rowCount()) {
        const QModelIndex index = model->index(row, 0);
        // Replaces whatever was selected with the whole row. select() changes the selection
        // without moving the view's current index, so scrollTo is needed to bring the row into
        // sight.
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table->scrollTo(index);
    }
}

void MainConsoleWindow::_on_player_cue_cleared_ui() {
    // -1 stands for no cue on screen, both in current_cue_index and as the argument that removes
    // the highlight.
    current_cue_index = -1;
    update_theater_highlight(-1);
    if (QTableView* table = script_table) table->clearSelection();
}

// ---- translation columns ----

void MainConsoleWindow::_setup_translation_columns() {
    // Builds one column for each translation language listed in the document's metadata. Without a
    // document the languages are gathered from the cues instead.
    try {
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("开始设置翻译列...");
        models::SubtitleDocument* document = script_data ? script_data->document() : nullptr;
        if (!document) {
            qCWarning(lcMainConsole).noquote() << QString::fromUtf8("无document信息，尝试从脚本文件直接分析翻译列...");
            // The fallback refreshes the language combo itself, so this path returns without
            // reaching the call at the end.
            _setup_translation_columns_fallback();
            return;
        }
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("Document对象: SubtitleDocument");
        const QStringList languages = document->meta.language;
        if (languages.isEmpty()) {
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("无meta语言信息，跳过翻译列设置. meta: ") + document->meta.repr();
            return;
        }
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("检测到语言: [%1] (类型: list, 长度: %2)")
                                               .arg(languages.join(QStringLiteral(", ")))
                                               .arg(languages.size());
        if (languages.size() <= 1) {
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("只有一种语言，不显示翻译列");
            return;
        }
        // The first language is the script's own text and gets no translation column. From zh, en,
        // ja this leaves en and ja.
        const QStringList translations = languages.mid(1);
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("翻译语言: [%1]").arg(translations.join(QStringLiteral(", ")));
        const models::CueListPtr cues = script_data->cues();
        for (const QString& code : translations) {
            const QString name = _get_language_display_name(code);
            // Columns are keyed by display name, not by code. The check lets the method run again
            // on the same model, as it does after a draft recovery, without adding a column twice.
            if (script_model->translation_columns.contains(name)) {
                qCInfo(lcMainConsole).noquote() << QString::fromUtf8("翻译列已存在，跳过: %1 (%2)").arg(name, code);
                continue;
            }
            QStringList texts;
            if (cues) {
                for (const models::CuePtr& cue : *cues) {
                    // A cue that lacks the language gets an empty entry in the cue itself, not
                    // just in the table. This keeps texts at one entry per cue in cue order: with
                    // three cues and no en in the second, the list is first text, empty, third
                    // text.
                    if (!cue->translation.contains(code)) {
                        cue->translation.set(code, QString());
                        qCDebug(lcMainConsole).noquote()
                            << QString::fromUtf8("为台词 %1 自动添加翻译语言 %2 的空值").arg(cue->id).arg(code);
                    }
                    texts << cue->translation.value(code);
                }
            }
            if (script_model->add_language_column(name, code, texts, false))
                qCInfo(lcMainConsole).noquote() << QString::fromUtf8("已添加翻译列: %1 (%2)").arg(name, code);
            else
                qCWarning(lcMainConsole).noquote() << QString::fromUtf8("添加翻译列失败: %1 (%2)").arg(name, code);
        }
        script_model->ensure_translation_completeness(false);
    } catch (const std::exception& error) {
        qCCritical(lcMainConsole).noquote() << QString::fromUtf8("设置翻译列失败: ") + error_text(error);
    }
    // Also runs after a caught exception, so the combo matches whichever columns were added before
    // the failure.
    _update_language_combo();
}

void MainConsoleWindow::_setup_translation_columns_fallback() {
    try {
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("执行翻译列fallback设置...");
        const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
        if (!cues || cues->empty()) {
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("没有台词数据");
            return;
        }
        // Collects each code once, in the order it is met. If the first cue has en and the second
        // has en and ja, the result is en, ja.
        QStringList codes;
        for (const models::CuePtr& cue : *cues)
            for (const auto& [code, text] : cue->translation)
                if (!codes.contains(code)) codes << code;
        if (codes.isEmpty()) {
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("台词中没有发现translation字段");
            return;
        }
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("从台词中检测到翻译语言: [%1]").arg(codes.join(QStringLiteral(", ")));
        for (const QString& code : codes) {
            const QString name = _get_language_display_name(code);
            qCInfo(lcMainConsole).noquote() << QString::fromUtf8("处理翻译语言: %1 -> %2").arg(code, name);
            if (script_model->translation_columns.contains(name)) {
                qCInfo(lcMainConsole).noquote() << QString::fromUtf8("翻译列已存在，跳过: ") + name;
                continue;
            }
            QStringList texts;
            // One text per cue keeps the list lined up with the rows. Unlike the document path,
            // this one only reads the cues and adds no missing entries to them.
            for (const models::CuePtr& cue : *cues) texts << cue->translation.value(code);
            if (script_model->add_language_column(name, code, texts, false))
                qCInfo(lcMainConsole).noquote() << QString::fromUtf8("✅ Fallback方式成功添加翻译列: %1 (%2)").arg(name, code);
            else
                qCWarning(lcMainConsole).noquote() << QString::fromUtf8("❌ Fallback方式添加翻译列失败: %1 (%2)").arg(name, code);
        }
        QStringList names;
        for (const QString& key : script_model->translation_columns.keys()) names << key;
        qCInfo(lcMainConsole).noquote()
            << QString::fromUtf8("Fallback翻译列设置完成. 当前翻译列: [%1]").arg(names.join(QStringLiteral(", ")));
    } catch (const std::exception& error) {
        qCCritical(lcMainConsole).noquote() << QString::fromUtf8("Fallback翻译列设置失败: ") + error_text(error);
    }
    _update_language_combo();
}

// Rebuilds the language choice from the model's columns, so it has to run after they are set up.
// It handles two kinds of widget, and a missing one ends it quietly.
void MainConsoleWindow::_update_language_combo() {
    try {
        auto* combo = widget_attribute_as<QComboBox>(QStringLiteral("language_combo"));
        if (!combo) return;
        const bool has_translations = !script_model->translation_columns.empty();
        // The multi-select type is tried first because it is itself a QComboBox; the plain branch
        // below would otherwise accept it and fill it without the language codes.
        if (auto* multi = qobject_cast<ui::MultiSelectComboBox*>(combo)) {
            multi->clear();
            if (has_translations) {
                QStringList names;
                for (const auto& [name, code] : script_model->translation_columns) {
                    multi->add_item(name, code);
                    names << name;
                }
                // The rebuilt list starts with nothing chosen, so projecting a language takes a
                // new choice by the operator.
                multi->setSelectedValues({});
                multi->setEnabled(true);
                multi->setPlaceholderText(i18n::tr("选择投屏语言..."));
                qCInfo(lcMainConsole).noquote()
                    << QString::fromUtf8("更新多选语言下拉菜单: [%1]").arg(names.join(QStringLiteral(", ")));
            } else {
                multi->setEnabled(false);
                multi->setPlaceholderText(i18n::tr("暂无翻译语言"));
            }
            return;
        }
        combo->clear();
        if (has_translations) {
            // The plain combo has no separate placeholder here, so the prompt takes item 0 and the
            // languages start at index 1; two columns give three items.
            combo->addItem(i18n::tr("选择投屏语言..."));
            for (const auto& [name, code] : script_model->translation_columns) combo->addItem(name);
            combo->setEnabled(true);
        } else {
            // The only entry explains why the disabled combo offers nothing to pick.
            combo->addItem(i18n::tr("暂无翻译语言"));
            combo->setEnabled(false);
        }
        qCInfo(lcMainConsole).noquote() << QString::fromUtf8("更新标准语言下拉菜单");
    } catch (const std::exception& error) {
        qCCritical(lcMainConsole).noquote() << QString::fromUtf8("更新语言下拉菜单失败: ") + error_text(error);
    }
}

}  // namespace tarvo::views
