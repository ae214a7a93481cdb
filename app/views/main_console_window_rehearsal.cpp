// Rehearsing one subtitle window on its real display: the cards' rehearsal
// buttons, the click that chooses a display, starting on the bound window,
// the one floating toolbox, and the reactions to a lost display binding and
// to storage problems of the screen settings.
#include <QAbstractButton>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>
#include <exception>

#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"
#include "app/views/rehearsal_subtitle_toolbox.h"
#include "app/views/script_table_model.h"

namespace tarvo::views {

// Runs the rehearsal of a single subtitle window against the recorded window id, which the other
// steps compare with or depend on. A click checks that the screen is configured, not performing
// and has a cue, then lets the user pick a display, records the id, loads that window's style and
// binds the window. Starting then needs the same id, shows the window, enables the coordinator's
// rehearsal and brings up the toolbox. Closing the toolbox or losing the display leads to the
// common exit. Button states are recomputed from the script, the configured screens and the
// performing windows.
void MainConsoleWindow::_update_rehearsal_preview_button_states(std::optional<bool> /*running*/) {
    // The alignment's running state changes nothing: a screen may be
    // rehearsed while the alignment runs and other screens perform.
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    const bool has_script = cues && !cues->empty();
    const QList<int> added = get_configured_theater_screen_ids();
    for (const int id : get_all_theater_screen_ids()) {
        auto* button =
            ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("rehearsal_preview_button_%1").arg(id)) : nullptr;
        if (!button) continue;
        const bool performing = _theater_window_active(id);
        const bool is_added = added.contains(id);
        // All three conditions must hold. The tooltip names just the first obstacle in the order
        // performing, no script, not added, so a performing screen without a script is reported as
        // performing.
        button->setEnabled(has_script && is_added && !performing);
        button->setToolTip(performing    ? i18n::tr("该字幕屏已激活；停用该屏幕后可微调")
                           : !has_script ? i18n::tr("请先加载剧本")
                           : !is_added   ? i18n::tr("请先添加该字幕屏幕")
                                         : i18n::tr("选择物理屏幕后，用真实字幕窗口预览并调整显示效果"));
    }
}

// Each check returns before any state changes, so a refused or cancelled click leaves a rehearsal
// that is already running untouched. State is only altered once a display has been chosen.
void MainConsoleWindow::on_rehearsal_preview_clicked(int screen_id) {
    try {
        if (!is_theater_screen_configured(screen_id)) {
            update_status(i18n::tr("屏幕{v0}尚未添加，请先在屏幕监视控制中添加该屏幕", {{QStringLiteral("v0"), screen_id}}));
            return;
        }
        if (_theater_window_active(screen_id)) {
            // A window in formal output is never rehearsed.
            update_status(i18n::tr("字幕窗口 {v0} 已激活，不能同时进入微调；请先停用该屏幕", {{QStringLiteral("v0"), screen_id}}));
            _update_rehearsal_preview_button_states();
            return;
        }
        if (!_current_rehearsal_cue()) {
            update_status(i18n::tr("请先加载剧本并选择一条台词"));
            return;
        }
        const std::optional<ui::ScreenInfo> chosen = ui::ScreenAssignmentDialog::show_screen_selection_dialog(this);
        if (!chosen) {
            qInfo().noquote() << QStringLiteral("用户取消了字幕窗口%1的微调屏幕选择").arg(screen_id);
            return;
        }
        // The previous rehearsal has to end before the new id is recorded: the exit stores the
        // runtime style under the recorded id, then restores the script style and clears the id.
        // Run later, it would store under the new window and wipe the new id.
        if (_rehearsal_adjustment_enabled()) _exit_rehearsal_adjustment(true);
        // The id comes before the style step because the profile is stored under this member, and
        // nothing is stored while it is empty.
        _rehearsal_adjustment_window_id = screen_id;
        _begin_rehearsal_style_adjustment(screen_id);
        // A refused binding takes back the two steps above, the style first and then the id. The
        // full exit is not used, so no settings are flushed on this path.
        if (!assign_subtitle_window_to_physical_screen(screen_id, *chosen)) {
            _restore_style_after_rehearsal();
            _rehearsal_adjustment_window_id.reset();
            _update_rehearsal_preview_button_states();
        }
    } catch (...) {
        const QString error = exception_text(std::current_exception());
        // A second failure while restoring the style is swallowed, so that the id is still cleared
        // and the first error is the one reported.
        try {
            _restore_style_after_rehearsal();
        } catch (...) {
        }
        _rehearsal_adjustment_window_id.reset();
        qCritical().noquote() << QStringLiteral("打开字幕窗口%1微调预览失败: ").arg(screen_id) + error;
        update_status(i18n::tr("打开字幕窗口{v0}微调预览失败: {v1}",
                               {{QStringLiteral("v0"), screen_id}, {QStringLiteral("v1"), error}}));
        _update_rehearsal_preview_button_states();
    }
}

// Brings the window up in a fixed order: manager, cue and display, window, prepared rehearsal,
// visible window, player flag, style, enabled rehearsal, toolbox. It refuses any window other than
// the recorded one. A false result leaves the recorded id and the saved script style in place,
// since this method clears neither.
bool MainConsoleWindow::_start_rehearsal_adjustment(int focus_window_id) {
    if (_rehearsal_adjustment_window_id != focus_window_id) return false;
    // A saved base style means that the window's profile is already loaded, as it is after the
    // click, so the step is not repeated.
    if (!_rehearsal_base_style_data) _begin_rehearsal_style_adjustment(focus_window_id);
    if (!ensure_subtitle_window_manager()) {
        update_status(i18n::tr("字幕窗口管理器尚未就绪"));
        return false;
    }
    const std::optional<models::CuePtr> cue = _current_rehearsal_cue();
    // The cue is checked twice because the optional can hold a null pointer when the list itself
    // contains an empty entry.
    if (!subtitle_screen_assignment_service->assigned_screen(focus_window_id) || !cue || !*cue) {
        update_status(i18n::tr("请先加载剧本并为该字幕窗口选择物理屏幕"));
        return false;
    }
    // With one display the preview must share it with the console, so the flag handed to
    // show_window is inverted and the final status speaks of a windowed preview.
    const bool single_display = QGuiApplication::screens().size() == 1;
    if (!subtitle_window_manager->get_window(focus_window_id) && !subtitle_window_manager->create_window(focus_window_id)) {
        update_status(i18n::tr("无法创建字幕微调窗口"));
        return false;
    }
    // After a binding made by the click the rehearsal is already prepared.
    if (!subtitle_output_coordinator->has_active_rehearsal() &&
        !subtitle_output_coordinator->prepare_rehearsal({focus_window_id}, *cue)) {
        update_status(i18n::tr("无法准备字幕微调预览"));
        return false;
    }
    // Read before the flag is changed, so that the rollback further down switches the window off
    // in the player only if this call switched it on.
    const bool was_active = player && player->get_window_active(focus_window_id);
    if (!subtitle_window_manager->is_window_visible(focus_window_id) &&
        !subtitle_window_manager->show_window(focus_window_id, !single_display)) {
        update_status(i18n::tr("无法显示字幕微调窗口"));
        return false;
    }
    if (player && !was_active) player->set_window_active(focus_window_id, true);
    // The style goes out once the window exists and is visible, and before the rehearsal is
    // enabled on it.
    _sync_style_to_subtitle_windows();
    if (!subtitle_output_coordinator->enable_rehearsal({focus_window_id}, *cue)) {
        // The coordinator has ended the rehearsal itself.
        if (subtitle_window_manager) subtitle_window_manager->hide_window(focus_window_id);
        if (player && !was_active) player->set_window_active(focus_window_id, false);
        update_status(i18n::tr("无法启动字幕微调预览"));
        return false;
    }
    RehearsalSubtitleToolbox* toolbox = _ensure_rehearsal_toolbox(focus_window_id);
    // A reused toolbox may still hold an earlier language choice, so it is applied to this window
    // again. An empty choice is ignored by the setter.
    if (toolbox->search_language_combo) _set_rehearsal_preview_languages(toolbox->search_language_combo->getSelectedValues());
    toolbox->show_on_operator_screen();
    update_status(i18n::tr("排练/字幕调整已启动（{v0}）",
                           {{QStringLiteral("v0"), single_display ? i18n::tr("单屏窗口化预览") : i18n::tr("真实字幕屏全屏预览")}}));
    return true;
}

// Keeps a single toolbox: an existing one is pointed at the new window and given the current
// language codes, and only a new one is built and connected. Connecting on reuse as well would
// make each signal run its slot several times.
RehearsalSubtitleToolbox* MainConsoleWindow::_ensure_rehearsal_toolbox(int window_id) {
    QStringList languages;
    if (script_model) {
        for (const auto& [name, code] : script_model->translation_columns) languages << code;
    }
    if (auto* existing = qobject_cast<RehearsalSubtitleToolbox*>(rehearsal_subtitle_toolbox.data())) {
        existing->set_search_languages(languages);
        existing->set_window_id(window_id);
        return existing;
    }
    // The manager is passed as a function, so the toolbox gets the member's value at the time of
    // each call, not the one from its construction.
    auto* toolbox = new RehearsalSubtitleToolbox(
        subtitle_screen_config_service, window_id, [this] { return subtitle_window_manager; }, _rehearsal_style_widgets(),
        this, [this](int dx, int dy) { return _adjust_rehearsal_subtitle_position(dx, dy); },
        [this] { return _reset_rehearsal_subtitle_position(); }, languages);
    connect(toolbox, &RehearsalSubtitleToolbox::longest_cue_requested, this,
            &MainConsoleWindow::_locate_longest_rehearsal_cue);
    connect(toolbox, &RehearsalSubtitleToolbox::preview_languages_changed, this,
            &MainConsoleWindow::_set_rehearsal_preview_languages);
    connect(toolbox, &RehearsalSubtitleToolbox::closed, this, &MainConsoleWindow::_on_rehearsal_toolbox_closed);
    rehearsal_subtitle_toolbox = toolbox;
    return toolbox;
}

// The toolbox is already closing here, so the exit is told not to close it. Exceptions stop in
// this slot because Qt does not support throwing through signal delivery.
void MainConsoleWindow::_on_rehearsal_toolbox_closed() {
    try {
        _exit_rehearsal_adjustment(false);
    } catch (...) {
        qCritical().noquote() << QStringLiteral("结束字幕微调失败: ") + exception_text(std::current_exception());
    }
}

void MainConsoleWindow::_on_subtitle_screen_assignment_changed(int window_id, QObject* screen) {
    try {
        // A new binding or a rebuilt screen re-bound: nothing to do.
        if (screen) return;
        // While the output state is being restored, a missing display is not treated as a lost
        // one.
        if (_restoring_subtitle_output_state) return;
        const i18n::TextValues values{{QStringLiteral("v0"), window_id}};
        // A performing window takes its own way out through the stop call and skips the rehearsal
        // cleanup below. A window already in the ending set is excluded, so the stop is not
        // started a second time.
        if (_theater_window_active(window_id) && !_ending_theater_window_ids.contains(window_id)) {
            update_status(i18n::tr("字幕窗口 {v0} 的物理屏幕已断开，演出已退出", values));
            _stop_theater_performance(window_id, /*release_assignment=*/false);
            return;
        }
        if (player && player->get_window_active(window_id)) player->set_window_active(window_id, false);
        if (auto* box = ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("activate_screen_%1").arg(window_id)) : nullptr) {
            // Signals are blocked so that unchecking the box does not set off its handlers as a
            // user's click would.
            const bool was_blocked = box->blockSignals(true);
            box->setChecked(false);
            box->setEnabled(false);
            box->blockSignals(was_blocked);
        }
        update_screen_button_text(window_id, false);
        set_thumbnail_placeholder(window_id, false);
        // During an exit already under way the binding may go away as part of it, so that case
        // gets the plain message instead of the one about a disconnected display.
        if (_rehearsal_adjustment_window_id == window_id && !_ending_rehearsal_adjustment) {
            update_status(i18n::tr("字幕窗口 {v0} 的物理屏幕已断开，微调已结束", values));
            _exit_rehearsal_adjustment();
        } else {
            update_status(i18n::tr("字幕窗口 {v0} 已解除物理屏幕分配", values));
        }
        _update_theater_output_controls(window_id);
        _update_rehearsal_preview_button_states();
    } catch (...) {
        // A slot logs and shows nothing more.
        qCritical().noquote() << QStringLiteral("处理字幕窗口物理屏幕分配变化失败: ") +
                                     exception_text(std::current_exception());
    }
}

void MainConsoleWindow::_on_subtitle_screen_persistence_warning(const QString& message) {
    qWarning().noquote() << QStringLiteral("字幕屏幕配置持久化警告: %1").arg(message);
    // As the service worded it.
    update_status(message);
}

}  // namespace tarvo::views
