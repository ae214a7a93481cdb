// Speech-alignment controls: initialise/reset and start/stop, the button
// states, and the service's notifications in the status log. A component
// failure never opens a modal box: the show must go on.
#include <QPushButton>

#include "app/core/alignment/runtime_service.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/ui/ui_playcontrol.h"
#include "app/views/playcontrol.h"

namespace tarvo::views {


namespace {
// Frames a run in the status log: written when initialisation begins and again when all components
// are ready.
const QString SEPARATOR = QString(50, QLatin1Char('='));
}

void PlayControlWindow::initialize_alignment_system() {
    if (!alignment_manager) {
        show_error(i18n::tr("当前版本不包含在线对齐功能"));
        return;
    }
    // The order matters: a null script or a null cue list must be caught before empty() is called.
    if (!script_data || !script_data->cues() || script_data->cues()->empty()) {
        show_error(i18n::tr("请先加载剧本数据"));
        return;
    }
    update_status(SEPARATOR);
    update_status(i18n::tr("正在初始化对齐系统..."));
    // Reset before the service starts work, because on_component_standby() counts up from here and
    // a second initialisation would otherwise go on from the old total.
    components_ready_count = 0;
    if (!alignment_manager->initialize_components(script_data)) {
        show_error(i18n::tr("对齐系统初始化失败"));
        return;
    }
    // Success only means the request was accepted, so Start is enabled here only if the service
    // already reports itself ready or running. On failure the buttons are left as they were.
    update_button_states();
    qInfo().noquote() << QStringLiteral("对齐系统初始化请求已发送");
}

void PlayControlWindow::start_alignment() {
    if (!alignment_manager) {
        show_error(i18n::tr("当前版本不包含在线对齐功能"));
        return;
    }
    // Checked before readiness, so a running alignment can be stopped even if a component has
    // dropped out. Success shows nothing here; the label changes when the service signals started
    // or stopped.
    if (alignment_manager->is_running()) {
        if (!alignment_manager->stop_alignment()) {
            show_error(i18n::tr("停止对齐失败"));
        }
        return;
    }
    if (!alignment_manager->are_all_components_ready()) {
        show_error(i18n::tr("组件未就绪，请先点击'初始化/重置'按钮"));
        return;
    }
    if (!alignment_manager->start_alignment()) {
        show_error(i18n::tr("启动对齐失败"));
    }
}

void PlayControlWindow::update_button_states() {
    const bool has_data = script_data && script_data->cues() && !script_data->cues()->empty();
    if (ui->initialNreset) {
        ui->initialNreset->setEnabled(has_data);
    }
    // Both stay false without a service, which leaves Start disabled and labelled as not ready.
    bool ready = false;
    bool running = false;
    if (alignment_manager) {
        ready = alignment_manager->are_all_components_ready();
        running = alignment_manager->is_running();
    }
    if (QPushButton* start = ui->startAligner) {
        // Running goes before ready: a running service may also be ready, and the button must then
        // offer to stop.
        if (running) {
            start->setEnabled(true);
            ui::set_text(start, i18n::tr("停止对齐"));
        } else if (ready) {
            start->setEnabled(true);
            ui::set_text(start, i18n::tr("开始对齐"));
        } else {
            start->setEnabled(false);
            ui::set_text(start, i18n::tr("开始对齐 (未就绪)"));
        }
    }
    // Showing and hiding need only a script with cues. With three cues and no service, these two
    // and initialise are enabled while Start is not.
    if (ui->showAllscrenns) {
        ui->showAllscrenns->setEnabled(has_data);
    }
    if (ui->hideSubtitle) {
        ui->hideSubtitle->setEnabled(has_data);
    }
}

void PlayControlWindow::on_component_error(const QString& component_name, const QString& error_message) {
    update_status(i18n::tr("⚠️ {v0} 错误: {v1}",
                     {{QStringLiteral("v0"), component_name}, {QStringLiteral("v1"), error_message}}));
    qCritical().noquote() << QStringLiteral("PlayControl ") + component_name + QStringLiteral(" error: ") +
                                 error_message;
    // The failure may have changed what the service reports, so the buttons are read afresh.
    update_button_states();
}

void PlayControlWindow::on_alignment_started() {
    update_status(i18n::tr("🎤 对齐系统已启动，音频闸口已打开"));
    ui::set_text(ui->startAligner, i18n::tr("停止对齐"));
    // Sets the label again from the service's own state, which overrides the text above if the two
    // differ.
    update_button_states();
    qInfo().noquote() << QStringLiteral("对齐系统已启动");
}

void PlayControlWindow::on_alignment_stopped() {
    update_status(i18n::tr("⏹️ 对齐系统已停止，音频闸口已关闭"));
    ui::set_text(ui->startAligner, i18n::tr("开始对齐"));
    // The label keeps its plain start text only if the components are still ready; otherwise it
    // changes to the not-ready form.
    update_button_states();
    qInfo().noquote() << QStringLiteral("对齐系统已停止");
}

void PlayControlWindow::on_component_standby(const QString& component_name) {
    ++components_ready_count;
    // Counts calls, not distinct components, against a fixed 4: the second call after a reset
    // shows 2/4. It does not enable Start.
    update_status(i18n::tr("✅ {v0} 已就绪 ({v1}/4)",
                     {{QStringLiteral("v0"), component_name}, {QStringLiteral("v1"), components_ready_count}}));
    qInfo().noquote() << QStringLiteral("组件 ") + component_name + QStringLiteral(" 已就绪");
}

void PlayControlWindow::on_all_components_ready() {
    update_status(i18n::tr("🎉 所有组件已就绪，可以开始对齐！"));
    update_status(SEPARATOR);
    // Start becomes available only if the service itself confirms readiness; the counter plays no
    // part.
    update_button_states();
    qInfo().noquote() << QStringLiteral("所有对齐组件已就绪");
}

}  // namespace tarvo::views
