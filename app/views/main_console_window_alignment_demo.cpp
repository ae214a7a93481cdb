// Alignment demo mode from the console's side: choosing the demo pack,
// handing it to the runtime, offering the pack's script when the open script
// is another one, and pausing. The pack's manifest is outside input: its
// script path must stay inside the pack folder.
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <exception>
#include <stdexcept>

#include "app/core/alignment_demo_pack.h"
#include "app/core/alignment_manager.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_document_helpers.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

namespace {
using utils::Json;

// The runtime's fingerprint of the open script's cues; null without cues.
Json open_script_fingerprint(const data::ScriptData* script_data, const core::AlignmentDemoFunctions& demo) {
    const models::CueListPtr cues = script_data ? script_data->cues() : nullptr;
    // Null makes the comparison in _panel_demo_toggled differ from a manifest that carries a
    // fingerprint, so the pack's script is offered when no script is open.
    if (!cues || cues->empty()) return Json();
    if (!demo.cue_lines_sha256) throw std::runtime_error("对齐演示功能不可用");
    return utils::to_json(demo.cue_lines_sha256(core::CueAdapter(*cues).cue_lines()));
}
}  // namespace

QString MainConsoleWindow::_default_demo_pack_dir() {
    const core::AlignmentDemoFunctions demo = core::alignment_demo_functions();
    // The runtime's demo functions can be unset, so each is tested before the call. In
    // _panel_demo_toggled the exception ends as a status message.
    if (!demo.default_demo_pack_dir) throw std::runtime_error("对齐演示功能不可用");
    return demo.default_demo_pack_dir();
}

void MainConsoleWindow::_panel_demo_toggled(bool checked) {
    core::AlignmentManager* manager = alignment_manager.get();
    if (!manager) return;
    try {
        // The steps sit in a lambda so that each early return leaves only the lambda. The sync at
        // the end still runs and redraws the panel after a cancel, a refusal or an error.
        [&] {
            if (!checked) {
                // A null source is how demo mode is switched off.
                manager->set_asr_source(Json());
                return;
            }
            QString pack = _default_demo_pack_dir();
            // The default pack is used without asking when it has a manifest. Otherwise the folder
            // dialog opens in the default pack's parent folder, and an empty answer means the
            // operator cancelled.
            if (!core::demo_pack_has_manifest(pack)) {
                const QString chosen =
                    QFileDialog::getExistingDirectory(this, i18n::tr("选择演示包文件夹"), QFileInfo(pack).path());
                if (chosen.isEmpty()) return;
                pack = chosen;
            }
            // Needed a second time because the folder the operator picked may have no manifest
            // either.
            if (!core::demo_pack_has_manifest(pack)) {
                update_status(i18n::tr("不是有效的演示包（缺少 manifest.json）: {v0}", {{"v0", pack}}));
                return;
            }
            // Read before the source is handed over, so an exception from a bad manifest leaves
            // the manager's source unchanged.
            const core::DemoPackManifest manifest = core::read_demo_pack_manifest(pack);
            const Json source{{"kind", "demo"}, {"pack", utils::to_utf8(pack)}, {"name", manifest.name}};
            if (!manager->set_asr_source(source)) return;
            const Json fingerprint = open_script_fingerprint(script_data.get(), core::alignment_demo_functions());
            // The demo source is already set at this point. Answering No keeps demo mode on with
            // the current script, and the message below is shown either way.
            if (fingerprint != manifest.cue_lines_sha256) {
                const QString script = core::resolve_demo_pack_script(pack, manifest);
                const auto answer = QMessageBox::question(
                    this, i18n::tr("演示模式"),
                    i18n::tr("当前剧本不是演示包的剧本。是否打开演示剧本？\n{v0}", {{"v0", script}}));
                if (answer == QMessageBox::Yes) handle_external_open_request(script);
            }
            update_status(i18n::tr(
                "演示模式已开启：在剧场表格里选中要开始的台词，连接后点「开始追踪」，录音从该句前 3 秒开始播放"));
        }();
    } catch (...) {
        const QString text = exception_text(std::current_exception());
        qCCritical(lcMainConsole).noquote() << QStringLiteral("切换演示模式失败: ") + text;
        update_status(i18n::tr("切换演示模式失败: {v0}", {{"v0", text}}));
    }
    _sync_alignment_panel_state();
}

void MainConsoleWindow::_panel_demo_pause_toggled(bool paused) {
    core::AlignmentManager* manager = alignment_manager.get();
    try {
        // A false return means there was no demo to pause or resume. Without a manager the click
        // only redraws the panel.
        if (manager && !manager->set_demo_paused(paused)) update_status(i18n::tr("只有正在进行的演示可以暂停"));
    } catch (...) {
        qCCritical(lcMainConsole).noquote() << QStringLiteral("演示暂停/继续失败: ") +
                                                   exception_text(std::current_exception());
    }
    _sync_alignment_panel_state();
}

}  // namespace tarvo::views
