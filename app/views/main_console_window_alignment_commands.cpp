// The command side of speech-following alignment: the manager's events, the
// panel's buttons, the control-mode rules with the pending tracking mode,
// initialise/reset and the direct start. The manager's refusals are shown to
// the operator; a component error never opens a dialog, since a modal box
// would block the cue keys while the operator takes over by hand.
#include <QAbstractButton>
#include <QDebug>
#include <QStringList>
#include <optional>

#include "app/core/alignment_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
using Panel = ui::ui_main_console_full::AlignmentControlPanel;

// The two AI constants are the exact strings ai_mode returns, so a mode stored in
// _pending_tracking_mode by way of ai_mode always has the hyphenated spelling.
const QString MANUAL_MODE = QStringLiteral("MANUAL");
const QString AI_AUTO_MODE = QStringLiteral("AI-AUTO");
const QString AI_ASSIST_MODE = QStringLiteral("AI-ASSIST");

// Trims, upper-cases and turns underscores into hyphens, so " ai_auto " becomes "AI-AUTO". An
// inner space is kept: "ai auto" becomes "AI AUTO", which is why ai_mode also lists the spaced
// spellings.
QString cleaned_mode(const QString& mode) { return mode.trimmed().toUpper().replace(QLatin1Char('_'), QLatin1Char('-')); }

// The standard name of an AI mode; none for every other value.
std::optional<QString> ai_mode(const QString& cleaned) {
    static const QStringList ai{QStringLiteral("AI-AUTO"), QStringLiteral("AI AUTO"), QStringLiteral("AI-ASSIST"),
                                QStringLiteral("AI ASSIST")};
    // The match is on the whole string, so "MANUAL" or "AI-AUTO-2" gives none. The ASSIST test
    // below is enough to tell the two modes apart only because this check has already excluded
    // every other value.
    if (!ai.contains(cleaned)) return std::nullopt;
    return cleaned.contains(QLatin1String("ASSIST")) ? AI_ASSIST_MODE : AI_AUTO_MODE;
}

QString separator_line() { return QString(50, QLatin1Char('=')); }
}  // namespace

// ---- control modes ----

void MainConsoleWindow::_set_alignment_control_mode(const QString& mode, bool force_apply) {
    core::AlignmentManager* manager = alignment_manager.get();
    if (!manager) return;
    // An AI mode is remembered before the manager is asked, so the choice stays in
    // _pending_tracking_mode even if the manager then refuses it. MANUAL skips this block and
    // leaves the remembered mode alone.
    if (const std::optional<QString> standard = ai_mode(cleaned_mode(mode))) {
        _pending_tracking_mode = *standard;
        if (!force_apply && !manager->is_running()) {
            // Only remembered for the next start of tracking.
            if (auto* panel = ui ? ui->attribute_as<Panel>(QStringLiteral("alignmentControlPanel")) : nullptr) {
                // The panel is set directly because a sync would draw the mode from the runtime
                // snapshot, which knows nothing of the pending one.
                panel->set_control_mode(_pending_tracking_mode);
            }
            return;
        }
    }
    // The manager gets the mode as the caller wrote it, not the cleaned form; the cleaned form
    // only decides whether this is an AI mode.
    if (!manager->set_control_mode(mode)) {
        update_status(i18n::tr("切换对齐模式失败: {v0}", {{"v0", mode}}));
        return;
    }
    // The message reads the mode back from the manager, so the operator sees the one in force
    // rather than the one requested.
    update_status(i18n::tr("自动对齐模式已切换为 {v0}", {{"v0", manager->get_control_mode()}}));
    _sync_alignment_panel_state();
}

void MainConsoleWindow::_panel_mode_changed(const QString& mode) {
    // A blank mode counts as AI-AUTO. A value that ai_mode does not recognise leaves the pending
    // mode as it was.
    const QString cleaned = mode.trimmed().isEmpty() ? AI_AUTO_MODE : cleaned_mode(mode);
    if (const std::optional<QString> standard = ai_mode(cleaned)) _pending_tracking_mode = *standard;
    if (alignment_manager && alignment_manager->is_running()) {
        // Only a running manager is switched at once; otherwise the choice waits in
        // _pending_tracking_mode for the next start.
        _set_alignment_control_mode(_pending_tracking_mode, true);
    } else {
        _sync_alignment_panel_state();
    }
}

void MainConsoleWindow::_on_alignment_auto_disengaged(const QString& /*reason*/) {
    // Nothing is sent to the manager here: the console only brings its own record, the status line
    // and the panel into step with the event. F2 later replaces this value with AI-AUTO through
    // _set_alignment_control_mode.
    _pending_tracking_mode = AI_ASSIST_MODE;
    update_status(i18n::tr("人工切换：已转为 AI-ASSIST（只追踪不切换），确认追踪稳定后按 F2 恢复 AI-AUTO"));
    _sync_alignment_panel_state();
}

// ---- panel buttons ----

// Without a manager the panel's buttons only redraw it.

void MainConsoleWindow::_panel_tracking_toggle() {
    core::AlignmentManager* manager = alignment_manager.get();
    if (manager && manager->is_running()) {
        manager->stop_tracking();
        // The force flag makes no difference for MANUAL, as it is read only for an AI mode. The
        // pending AI mode therefore survives the stop.
        _set_alignment_control_mode(MANUAL_MODE, true);
    } else if (manager) {
        auto* panel = ui ? ui->attribute_as<Panel>(QStringLiteral("alignmentControlPanel")) : nullptr;
        std::optional<QString> chosen = panel ? panel->selected_control_mode() : std::nullopt;
        // The panel's current selection wins over the remembered mode; with no panel or no
        // selection the remembered mode is used.
        _pending_tracking_mode = chosen ? *chosen : _pending_tracking_mode;
        // Must be forced: tracking is not running yet, so an unforced call would only remember the
        // AI mode and return, and start_tracking would follow without the manager having received
        // it.
        _set_alignment_control_mode(_pending_tracking_mode, true);
        _exit_rehearsal_adjustment();
        manager->start_tracking();
    }
    _sync_alignment_panel_state();
}

void MainConsoleWindow::_panel_connect() {
    if (core::AlignmentManager* manager = alignment_manager.get()) {
        // Initialisation reports its own failures and returns nothing, so the connection is
        // attempted whatever its outcome. Only a successful connect then puts the manager into
        // MANUAL; an AI mode is applied later, by the tracking toggle.
        if (!manager->are_all_components_ready()) initialize_or_reset();
        // Not forced: MANUAL is no AI mode, so it reaches the manager anyway.
        if (manager->connect_aws()) _set_alignment_control_mode(MANUAL_MODE);
    }
    _sync_alignment_panel_state();
}

void MainConsoleWindow::_panel_disconnect() {
    if (core::AlignmentManager* manager = alignment_manager.get()) {
        // The mode goes to MANUAL while the connection still exists, and the connection is dropped
        // afterwards.
        _set_alignment_control_mode(MANUAL_MODE, true);
        manager->disconnect_aws();
    }
    _sync_alignment_panel_state();
}

// Closing the panel calls neither stop_tracking nor disconnect_aws here; it is only a reason to
// redraw.
void MainConsoleWindow::_panel_closed() { _sync_alignment_panel_state(); }

// ---- initialise and direct start ----

void MainConsoleWindow::initialize_or_reset() {
    // A missing script and a script without cues are treated alike. This check comes before the
    // one for the manager, so the operator is told about the missing script even in a console
    // without a manager.
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    if (!cues || cues->empty()) {
        show_error(i18n::tr("请先加载剧本数据"));
        return;
    }
    core::AlignmentManager* manager = alignment_manager.get();
    if (!manager) return;
    update_status(separator_line());
    update_status(i18n::tr("正在初始化对齐系统..."));
    // Reset before the components are asked to start, because on_component_standby counts up from
    // here. Without it a second initialisation after four reports would show 5/4, and a reset
    // placed after the call could wipe out reports that arrive during it.
    components_ready_count = 0;
    // Created at most once, and only when there is a player; a repeated reset keeps the existing
    // one.
    if (!subtitle_window_manager && player) _create_subtitle_window_manager();
    if (!manager->initialize_components(script_data.get())) {
        show_error(i18n::tr("对齐系统初始化失败"));
        return;
    }
    // Success here means only that the request went out. Readiness is reported later through
    // on_component_standby and on_all_components_ready.
    update_theater_button_states();
    qCInfo(lcMainConsole).noquote() << QStringLiteral("对齐系统初始化请求已发送");
}

void MainConsoleWindow::start_aligner_direct() {
    core::AlignmentManager* manager = alignment_manager.get();
    if (!manager) return;
    // The same command starts and stops. Unlike the panel's toggle it applies no control mode on
    // the way, and it refuses to start unready components instead of initialising them.
    if (manager->is_running()) {
        if (!manager->stop_alignment()) show_error(i18n::tr("停止对齐失败"));
        return;
    }
    if (!manager->are_all_components_ready()) {
        show_error(i18n::tr("组件未就绪，请先点击'初始化/重置'按钮"));
        return;
    }
    // Rehearsal adjustment ends before the start is requested, as in _panel_tracking_toggle;
    // on_alignment_started checks again for a start that came another way.
    _exit_rehearsal_adjustment();
    if (!manager->start_alignment()) show_error(i18n::tr("启动对齐失败"));
}

// ---- manager events ----

void MainConsoleWindow::on_component_standby(const QString& component_name) {
    // Counts signals, not distinct components, so a component that reports twice is counted twice.
    // The 4 in the message is fixed text.
    components_ready_count += 1;
    update_status(i18n::tr("✅ {v0} 已就绪 ({v1}/4)", {{"v0", component_name}, {"v1", components_ready_count}}));
    _set_alignment_status_text(i18n::tr("对齐器: {v0} 已就绪", {{"v0", component_name}}), QStringLiteral("#007ACC"));
    qCInfo(lcMainConsole).noquote() << QStringLiteral("组件 ") + component_name + QStringLiteral(" 已就绪");
}

void MainConsoleWindow::on_all_components_ready() {
    update_status(i18n::tr("🎉 所有组件已就绪，可以开始对齐！"));
    update_status(separator_line());
    _sync_alignment_panel_state();
    // Set after the sync, because the sync writes the same label from the runtime snapshot and
    // would replace this text if the order were reversed.
    _set_alignment_status_text(i18n::tr("对齐器: Tracker 已就绪，等待 AWS"), QStringLiteral("#007ACC"));
    update_theater_button_states();
    qCInfo(lcMainConsole).noquote() << QStringLiteral("所有对齐组件已就绪");
}

void MainConsoleWindow::on_component_error(const QString& component_name, const QString& error_msg) {
    qCCritical(lcMainConsole).noquote() << component_name + QStringLiteral(" 错误: ") + error_msg;
    update_status(i18n::tr("⚠️ {v0} 错误: {v1}", {{"v0", component_name}, {"v1", error_msg}}));
    _set_alignment_status_text(i18n::tr("对齐器: {v0} 错误", {{"v0", component_name}}), QStringLiteral("#C62828"));
    _sync_alignment_panel_state();
    update_theater_button_states();
}

void MainConsoleWindow::on_alignment_started() {
    if (_rehearsal_adjustment_enabled()) _exit_rehearsal_adjustment();
    update_status(i18n::tr("🎤 对齐系统已启动"));
    // The caption follows the manager's event, not the click, so a start that was requested but
    // never happened does not change it.
    if (auto* start = ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("startAligner")) : nullptr) {
        ui::set_text(start, i18n::tr("停止追踪"));
    }
    _set_alignment_status_text(i18n::tr("对齐器: 运行中"), QStringLiteral("#2E7D32"));
    _sync_alignment_panel_state();
    update_theater_button_states();
    qCInfo(lcMainConsole).noquote() << QStringLiteral("对齐系统已启动");
}

void MainConsoleWindow::on_alignment_stopped() {
    // MANUAL is no AI mode, so _pending_tracking_mode keeps its value: after a run in AI-ASSIST
    // the next start can return to AI-ASSIST. The mode message appears in the status line ahead of
    // the stop message.
    _set_alignment_control_mode(MANUAL_MODE, true);
    update_status(i18n::tr("⏹️ 对齐系统已停止"));
    if (auto* start = ui ? ui->attribute_as<QAbstractButton>(QStringLiteral("startAligner")) : nullptr) {
        ui::set_text(start, i18n::tr("开始追踪"));
    }
    _set_alignment_status_text(i18n::tr("对齐器: 已停止"), QStringLiteral("#666666"));
    _sync_alignment_panel_state();
    update_theater_button_states();
    qCInfo(lcMainConsole).noquote() << QStringLiteral("对齐系统已停止");
}

// ---- wiring ----

// The manager's events when there is a manager (an edition without speech
// following has none), and the panel's buttons whenever the layout has one.
void MainConsoleWindow::_setup_alignment_signals() {
    using Manager = core::AlignmentManager;
    // Run this once per window. Qt adds a further connection on each connect call, so a second run
    // would make each standby signal count twice in components_ready_count.
    if (Manager* manager = alignment_manager.get()) {
        connect(manager, &Manager::component_standby, this, &MainConsoleWindow::on_component_standby);
        connect(manager, &Manager::all_components_ready, this, &MainConsoleWindow::on_all_components_ready);
        connect(manager, &Manager::component_error, this, &MainConsoleWindow::on_component_error);
        connect(manager, &Manager::alignment_started, this, &MainConsoleWindow::on_alignment_started);
        connect(manager, &Manager::alignment_stopped, this, &MainConsoleWindow::on_alignment_stopped);
        connect(manager, &Manager::status_changed, this, &MainConsoleWindow::update_status);
        // Snapshots do not redraw directly; the slot stores the newest one and leaves the drawing
        // to a timer.
        connect(manager, &Manager::runtime_snapshot_changed, this, &MainConsoleWindow::on_alignment_runtime_snapshot_changed);
        connect(manager, &Manager::control_mode_auto_disengaged, this, &MainConsoleWindow::_on_alignment_auto_disengaged);
    }
    auto* panel = ui ? ui->attribute_as<Panel>(QStringLiteral("alignmentControlPanel")) : nullptr;
    if (!panel) return;
    connect(panel, &Panel::connectClicked, this, &MainConsoleWindow::_panel_connect);
    connect(panel, &Panel::disconnectClicked, this, &MainConsoleWindow::_panel_disconnect);
    connect(panel, &Panel::trackingToggleClicked, this, &MainConsoleWindow::_panel_tracking_toggle);
    connect(panel, &Panel::settingsClicked, this, &MainConsoleWindow::open_alignment_console);
    connect(panel, &Panel::modeChanged, this, &MainConsoleWindow::_panel_mode_changed);
    connect(panel, &Panel::demoToggled, this, &MainConsoleWindow::_panel_demo_toggled);
    connect(panel, &Panel::demoPauseToggled, this, &MainConsoleWindow::_panel_demo_pause_toggled);
    connect(panel, &Panel::panelClosed, this, &MainConsoleWindow::_panel_closed);
}

// The two mode commands are unforced: with tracking idle they only change the pending mode and the
// panel, with tracking running they switch the manager. The lambdas capture this, so the window
// has to outlive the registrations. Their bool argument is ignored.
void MainConsoleWindow::_register_alignment_commands() {
    // F2 and F3.
    register_command(QStringLiteral("alignment_mode_ai_auto"), [this](bool) { _set_alignment_control_mode(AI_AUTO_MODE); });
    register_command(QStringLiteral("alignment_mode_ai_assist"),
                     [this](bool) { _set_alignment_control_mode(AI_ASSIST_MODE); });
    register_command(QStringLiteral("initialize_or_reset"), [this](bool) { initialize_or_reset(); });
    register_command(QStringLiteral("start_aligner_direct"), [this](bool) { start_aligner_direct(); });
}

}  // namespace tarvo::views
