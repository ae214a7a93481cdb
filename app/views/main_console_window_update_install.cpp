// The installer download from the console's side: starting it from the
// reminder, the one download window, the end of a download in the status
// bar, and the install hand-off that quits through the main window's normal
// close so the usual shutdown, saving included, runs first.
#include <QMessageBox>
#include <QTimer>
#include <exception>

#include "app/config/update_settings.h"
#include "app/core/update_install_controller.h"
#include "app/i18n/i18n.h"
#include "app/views/main_console.h"
#include "app/views/main_console_window.h"
#include "app/views/update_download_dialog.h"

namespace tarvo::views {

namespace {
QString what(const std::exception& error) { return QString::fromUtf8(error.what()); }
}  // namespace

// Without a probe no show is assumed to be running, the same reading as in
// _update_modal_deferred_for_show.
bool MainConsoleWindow::_update_install_show_active() {
    // Failures reach the controller, which counts them as a running show.
    return _update_show_probe ? _update_show_probe() : false;
}

// The window opens only after the controller has accepted the download, so a refused start leaves
// a log line and no empty window.
void MainConsoleWindow::_start_update_download(const core::InstallerSpec& spec) {
    if (!_update_install_controller || !_update_install_controller->start(spec)) {
        qWarning().noquote() << QStringLiteral("无法开始下载安装包");
        return;
    }
    _open_update_download_dialog();
}

// Keeps to a single download window. One that exists is brought to the front and the method ends;
// the show rule is asked only before a new one is created.
void MainConsoleWindow::_open_update_download_dialog() {
    if (QDialog* open_window = _update_download_dialog) {
        open_window->show();
        open_window->raise();
        open_window->activateWindow();
        return;
    }
    // A window that was destroyed meanwhile reads as none here.
    _update_download_dialog = nullptr;
    if (_update_modal_deferred_for_show()) return;
    try {
        QWidget* parent = _update_dialog_parent ? _update_dialog_parent.data() : this;
        auto* window = new UpdateDownloadDialog(_update_install_controller, config::get_update_settings().download_page_url,
                                                [this] { return _install_downloaded_update(); }, parent);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Tied to destruction, not to a finished signal, so the field is cleared however the
        // window goes away.
        connect(window, &QObject::destroyed, this, [this] { _clear_update_download_dialog(); });
        _update_download_dialog = window;
        // show() does not make the window modal, unlike the open() used for the reminder, so the
        // console can be used while the download runs.
        window->show();
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("显示安装包下载窗口失败: ") + what(error);
    }
}

void MainConsoleWindow::_clear_update_download_dialog() { _update_download_dialog = nullptr; }

// Writes to the status bar only on entering the ready or failed state. The new state is stored
// before the comparison, so ready reported twice in a row gives one message, while failed, a retry
// and failed again gives two.
void MainConsoleWindow::_on_update_install_state_changed() {
    const QString state = _update_install_controller ? _update_install_controller->state : QString();
    const QString previous = _update_install_last_state;
    _update_install_last_state = state;
    if (state == previous) return;
    try {
        if (state == QLatin1String(core::STATE_READY))
            update_status(i18n::tr("新版本安装包已下载完成，点击新版本提示即可安装。"));
        else if (state == QLatin1String(core::STATE_FAILED))
            update_status(i18n::tr("新版本安装包下载未完成，点击新版本提示查看详情。"));
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("显示安装包下载状态失败") << what(error);
    }
}

// Called from the download window, which receives the result. A refused launch, including the
// not_ready made up for a missing controller, goes back unchanged and closes nothing.
core::InstallLaunchResult MainConsoleWindow::_install_downloaded_update() {
    const core::InstallLaunchResult result = _update_install_controller
                                                 ? _update_install_controller->install()
                                                 : core::InstallLaunchResult{false, QStringLiteral("not_ready"), {}};
    if (!result.ok) return result;
    try {
        update_status(i18n::tr("正在保存并退出 Tarvo，随后打开安装程序…"));
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("显示安装提示失败") << what(error);
    }
    if (QDialog* window = _update_download_dialog) window->close();
    // The zero timer puts the quit off until control is back in the event loop. The download
    // window that called this method thus gets its result before the main window starts to close.
    QTimer::singleShot(0, this, [this] { close_for_install(); });
    return result;
}

// Closes the top-level window that holds the console, which may be a shell around it. close()
// returns false when the window refuses, for instance after the operator cancels a prompt, and the
// rest then explains that installation is still waiting for the exit.
void MainConsoleWindow::close_for_install() {
    QWidget* host = _update_dialog_parent ? _update_dialog_parent.data() : this;
    QWidget* window = host->window();
    if (window->close()) return;
    const i18n::LocalizedText text =
        i18n::tr("Tarvo 没有退出，安装还没开始。处理完刚才的提示后请退出 Tarvo，安装程序会随后自动打开。");
    try {
        update_status(text);
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("显示安装提示失败") << what(error);
    }
    // When the console is its own host, the status bar message is enough. Inside another host a
    // message box on that window repeats the text.
    if (host == this) return;
    try {
        auto* box = new QMessageBox(QMessageBox::Information, i18n::tr("退出并安装"), text, QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    } catch (const std::exception& error) {
        qDebug().noquote() << QStringLiteral("显示安装提示失败") << what(error);
    }
}

}  // namespace tarvo::views
