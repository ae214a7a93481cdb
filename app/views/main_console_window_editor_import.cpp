// The import command: the console imports nothing itself, it starts the
// companion editor with the import intent and, when that fails outside a
// show, shows the one download notice. Log lines go to the root logger.
#include <QtDebug>
#include <exception>

#include "app/core/update_checker.h"
#include "app/core/user_session.h"
#include "app/i18n/i18n.h"
#include "app/integrations/qiv_launcher.h"
#include "app/views/editor_download_dialog.h"
#include "app/views/main_console.h"

namespace tarvo::views {

void MainConsoleWindow::_register_editor_import_commands() {
    register_command(QStringLiteral("import_from_docx"), [this](bool) { import_from_docx(); });
}

// Starts the editor and reports the outcome in the status line. The download notice follows only
// when the start failed and no playback is active. An exception is logged and goes no further.
void MainConsoleWindow::import_from_docx() {
    try {
        const integrations::qiv::QivLaunchResult result = integrations::qiv::launch_qiv(QStringLiteral("import"));
        if (result.launched()) {
            update_status(i18n::tr("已打开 Tarvo Editor。请在其中导入剧本，导出 .qivs 后回到 Tarvo 打开。"));
            return;
        }
        qWarning().noquote() << QStringLiteral("Tarvo Editor did not start: status=%1 reason=%2").arg(result.status, result.reason);
        // Separates an editor that is present but did not start from one that was not found; the
        // wording of the status line and the notice depends on it.
        const bool failed = result.status != QLatin1String(integrations::qiv::NOT_INSTALLED);
        // While playback is active the status line has to do, since a window coming to the front
        // would disturb the operator. The text says to use the command again after the show.
        if (_has_active_playback_for_external_open()) {
            update_status(failed ? i18n::tr("无法启动 Tarvo Editor。演出结束后再点击「导入剧本」可查看处理方式。")
                                 : i18n::tr("未找到 Tarvo Editor。演出结束后再点击「导入剧本」可查看下载方式。"));
            return;
        }
        update_status(failed ? i18n::tr("无法启动 Tarvo Editor，可尝试重新安装。") : i18n::tr("未找到 Tarvo Editor。"));
        _show_editor_download_dialog(failed);
    } catch (...) {
        qWarning().noquote() << QStringLiteral("Import script (starting Tarvo Editor) failed: %1")
                                    .arg(core::update_checker::describe_error(std::current_exception()));
    }
}

// Keeps at most one notice open. A second request updates the held one with the latest failure
// kind and brings it forward instead of stacking another.
void MainConsoleWindow::_show_editor_download_dialog(bool failed) {
    // A held notice that was destroyed reads as null here and is rebuilt.
    if (EditorDownloadDialog* held = _editor_download_dialog) {
        held->set_failed(failed);
        // show() alone would leave a minimized window minimized.
        if (held->isMinimized())
            held->showNormal();
        else
            held->show();
        held->raise();
        held->activateWindow();
        return;
    }
    // The provider keeps a guarded pointer because the notice may outlive the session. Once the
    // session is gone it returns no configuration rather than reading a dead object.
    QPointer<core::UserSession> session = _live_session;
    EditorDownloadDialog::ConfigProvider provider = [session]() -> std::optional<comm::userbackend::FrontendConfig> {
        if (!session) return std::nullopt;
        return session->config();
    };
    QWidget* parent = _update_dialog_parent ? _update_dialog_parent.data() : this;
    auto* notice = new EditorDownloadDialog(failed, provider, parent);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    // The notice deletes itself on closing; clearing the held pointer as soon as it finishes makes
    // the next request build a new one instead of reviving one about to be deleted.
    connect(notice, &QDialog::finished, this, [this] { _clear_editor_download_dialog(); });
    _editor_download_dialog = notice;
    notice->show();
    // The refresh starts after the notice is on screen, so a slow or failed request does not hold
    // it back.
    _refresh_editor_download_link(session);
}

void MainConsoleWindow::_clear_editor_download_dialog() { _editor_download_dialog = nullptr; }

void MainConsoleWindow::_refresh_editor_download_link(QObject* session) {
    // The cast also turns a null session into null, so without a session there is simply no
    // refresh.
    auto* user_session = qobject_cast<core::UserSession*>(session);
    if (!user_session) return;
    try {
        // Two kinds of failure are handled apart: one reported later arrives in the callback, one
        // raised while submitting lands in the catch below. Both are only logged, as the notice is
        // already usable.
        user_session->fetch_public_config(
            {},
            [](std::exception_ptr error) {
                qInfo().noquote() << QStringLiteral("public-config refresh for the editor download link failed: %1")
                                         .arg(core::error_text(error));
            },
            true);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("public-config refresh for the editor download link could not be submitted")
                           << core::update_checker::describe_error(std::current_exception());
    }
}

}  // namespace tarvo::views
