// What the console does with the load service's other outcomes (a file it
// may not read, a failed load, the end of the load thread) and how it keeps
// following the open controller's cue-structure signal across adoptions.
#include <QLoggingCategory>
#include <QTimer>
#include <QWidget>

#include "app/core/player.h"
#include "app/data/script_data.h"
#include "app/i18n/i18n.h"
#include "app/persistence/recent_subtitles.h"
#include "app/views/main_console.h"
#include "app/views/main_console_live_gate.h"
#include "app/views/main_console_window.h"

namespace tarvo::views {

void MainConsoleWindow::_on_load_access_denied(const QString& file_path) {
    // An entry the program may not read can no longer be opened from the list.
    try {
        bool listed = false;
        for (const QString& entry : persistence::load_recent_subtitles()) {
            if (_same_file_path(entry, file_path)) {
                listed = true;
                break;
            }
        }
        if (!listed) return;
        persistence::remove_recent_subtitle(file_path);
        update_status(i18n::tr("没有权限读取，已从最近列表中移除：{v0}", {{"v0", file_path}}));
    } catch (const std::exception& error) {
        qCWarning(lcMainConsole).noquote()
            << QStringLiteral("移除无权读取的最近字幕失败: %1: %2").arg(file_path, QString::fromUtf8(error.what()));
    }
}

void MainConsoleWindow::_on_load_error(const QString& error_message) {
    show_error(error_message);
    qCritical().noquote() << QStringLiteral("剧本加载失败: ") + error_message;
}

void MainConsoleWindow::_on_load_finished() {
    _script_replacement_discard_authorization.reset();
    _save_as_load_context.reset();
    if (auto* progress = widget_attribute_as<QWidget>(QStringLiteral("progress_bar"))) progress->setVisible(false);
    for (const char* name : {"load_script_btn", "load_script_theater_btn"})
        if (auto* button = widget_attribute_as<QWidget>(QString::fromLatin1(name))) button->setEnabled(true);
    // A path forwarded during the load runs after this event, not inside it.
    if (!_pending_external_open_path.isEmpty())
        QTimer::singleShot(0, this, [this] { _process_pending_external_open_request(); });
}

void MainConsoleWindow::_bind_script_data_structure_signal(data::ScriptData* controller) {
    data::ScriptData* bound = _structure_signal_script_data.data();
    if (controller && bound == controller) return;
    if (_structure_signal_connection) disconnect(_structure_signal_connection);
    _structure_signal_connection = {};
    _structure_signal_script_data = controller;
    if (controller)
        _structure_signal_connection = connect(controller, &data::ScriptData::cueStructureChanged, this,
                                               &MainConsoleWindow::_on_cue_structure_changed);
}

void MainConsoleWindow::_on_cue_structure_changed() {
    if (player && script_data) player->refresh_cue_projection(script_data->cues());
    sync_theater_model();
}

}  // namespace tarvo::views
