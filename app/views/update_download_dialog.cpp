/*
 * Turns the install controller's state into texts, a bar and buttons, and turns clicks back into
 * controller calls. Two signals bring data in: progress_changed moves only the bar and the size
 * text, while state_changed runs _refresh, which works out the status and the buttons afresh.
 * Besides the controller, _refresh depends on _launch_error, the last failed install attempt,
 * which _on_primary sets and clears. Pause, continue and retry change no widget themselves, so the
 * display follows the signals.
 */
#include "app/views/update_download_dialog.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/update_checker.h"
#include "app/core/update_install_controller.h"
#include "app/i18n/i18n.h"
#include "app/ui/text_setters.h"
#include "app/utils/unicode_text.h"

namespace tarvo::views {

namespace {
Q_LOGGING_CATEGORY(lcDownloadDialog, "app.views.update_download_dialog")
}

// A negative size counts as zero. 262144 bytes are 0.25 MB, so 2.5 tenths, which nearbyint in its
// default mode takes to 2: "0.2 MB"; 786432 bytes give 7.5 tenths and "0.8 MB".
QString format_megabytes(std::int64_t size) {
    const double megabytes = double(std::max<std::int64_t>(size, 0)) / 1048576.0;
    // One decimal, an exact tie going to the even digit.
    const double tenths = std::nearbyint(megabytes * 10.0);
    // The value already sits on a tenth, so the formatting here does not decide any tie.
    return QString::number(tenths / 10.0, 'f', 1) + QStringLiteral(" MB");
}

// Picks the sentence by code and puts the detail in where the sentence has a place for it. A code
// not listed still gives a message: the last line shows the detail, or the bare code when the
// detail is empty.
i18n::LocalizedText describe_download_error(const QString& code, const QString& detail) {
    using namespace core;
    const auto v0 = [](const QString& value) { return i18n::TextValues{{QStringLiteral("v0"), value}}; };
    if (code == QLatin1String(ERROR_NETWORK))
        return i18n::tr("网络中断，下载已暂停。可以稍后继续，已下载的部分会保留。");
    if (code == QLatin1String(ERROR_HTTP))
        return i18n::tr("下载地址暂时不可用（{v0}）。请稍后重试或前往官网下载。",
                        v0(detail.isEmpty() ? QStringLiteral("?") : detail));
    if (code == QLatin1String(ERROR_DISK_SPACE)) return i18n::tr("磁盘空间不足：{v0}。请清理后继续。", v0(detail));
    if (code == QLatin1String(ERROR_CHECKSUM)) return i18n::tr("安装包校验失败，已删除。请重新下载或前往官网下载。");
    if (code == QLatin1String(ERROR_MISMATCH))
        return i18n::tr("服务器上的安装包与更新信息不一致。请稍后重试或前往官网下载。");
    if (code == QLatin1String(ERROR_IO)) return i18n::tr("无法写入下载目录：{v0}", v0(detail));
    return i18n::tr("下载失败：{v0}", v0(detail.isEmpty() ? code : detail));
}

// The controller is used at once and kept as a plain pointer, so it must not be null and must
// outlive the window's use of it. The page address is stripped first, so one of blanks alone
// counts as empty and hides the website button.
UpdateDownloadDialog::UpdateDownloadDialog(core::UpdateInstallController* controller, const QString& download_page_url,
                                           InstallHandler install_handler, QWidget* parent)
    : FluentFramelessDialogBase(parent),
      _controller(controller),
      _download_page_url(utils::strip(download_page_url)),
      _install_handler(std::move(install_handler)) {
    setModal(false);
    setWindowModality(Qt::NonModal);
    resize(480, 220);
    // Without a spec the version is empty. The titles are set only here; _refresh does not touch
    // them.
    const QString version = controller->spec ? controller->spec->version : QString();
    ui::set_window_title(this, i18n::tr("下载新版本 {v0}", {{QStringLiteral("v0"), version}}));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 20);
    layout->setSpacing(10);
    title_label = make_role_label(i18n::tr("Tarvo {v0}（含 Tarvo Editor）", {{QStringLiteral("v0"), version}}), QString(),
                                  "section", this);
    layout->addWidget(title_label);
    progress_bar = new QProgressBar(this);
    // The bar counts fixed steps instead of bytes because QProgressBar takes int, which a size
    // above 2 GiB would overflow.
    progress_bar->setRange(0, PROGRESS_STEPS);
    progress_bar->setTextVisible(false);
    layout->addWidget(progress_bar);
    size_label = make_role_label(QString(), QString(), "caption", this);
    layout->addWidget(size_label);
    status_label = make_role_label(QString(), QString(), nullptr, this, true);
    // Lets the user copy an error detail out of the status.
    status_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_label, 1);
    layout->addSpacing(4);

    // Created in focus order: primary, pause, folder, website, close.
    primary_button = make_text_button(QString(), this);
    primary_button->setDefault(true);
    primary_button->setProperty("variant", QStringLiteral("primary"));
    pause_button = make_text_button(i18n::tr("暂停"), this);
    folder_button = make_text_button(i18n::tr("打开所在文件夹"), this);
    website_button = make_text_button(i18n::tr("去官网下载"), this);
    close_button = make_text_button(QString(), this);
    // The row's order on screen differs from the creation order above, which sets the tab order;
    // moving a widget here leaves the focus order alone.
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(pause_button);
    row->addWidget(folder_button);
    row->addWidget(website_button);
    row->addStretch(1);
    row->addWidget(close_button);
    row->addWidget(primary_button);
    layout->addLayout(row);

    connect(primary_button, &QPushButton::clicked, this, [this] { _on_primary(); });
    connect(pause_button, &QPushButton::clicked, controller, [controller] { controller->pause(); });
    connect(folder_button, &QPushButton::clicked, this, [this] { _open_folder(); });
    connect(website_button, &QPushButton::clicked, this, [this] { _open_website(); });
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(controller, &core::UpdateInstallController::state_changed, this, [this] { _refresh(); });
    connect(controller, &core::UpdateInstallController::progress_changed, this,
            [this](qint64 done, qint64 total) { _on_progress(done, total); });
    // The controller may already be downloading or done when the window opens, and two buttons
    // have no text yet, so the first state is read without waiting for a signal.
    _refresh();
}

// Expects a failed result: it looks at the error alone, and an unknown one reads as an unusable
// installer.
i18n::LocalizedText UpdateDownloadDialog::_launch_error_text(const core::InstallLaunchResult& result) {
    if (result.error == QLatin1String("show")) return i18n::tr("演出进行中，结束后才能安装。");
    if (result.error == QLatin1String("editor_running"))
        return i18n::tr("Tarvo Editor 正在运行。请先退出 Tarvo Editor，再点击“退出并安装”。");
    if (result.error == QLatin1String("launch"))
        return i18n::tr("无法打开安装程序（{v0}），可能被安全软件拦截。可以打开所在文件夹手动运行，或前往官网下载。",
                        {{QStringLiteral("v0"), result.detail}});
    return i18n::tr("安装包不可用，请重新下载。");
}

void UpdateDownloadDialog::_on_progress(qint64 done, qint64 total) {
    // An unknown total of 0 becomes 1 to avoid dividing by zero; with nothing done the bar stays
    // at 0 and the text shows 0.0 MB for both.
    const qint64 whole = total == 0 ? 1 : total;
    // More bytes than announced still stop at a full bar.
    const qint64 part = std::min(done, whole);
    // Multiplies before dividing, in 64 bits: 50 of 200 MB gives 250 of 1000 steps, where dividing
    // first would give 0 until the very end.
    progress_bar->setValue(int(part * PROGRESS_STEPS / whole));
    ui::set_text(size_label, i18n::tr("已下载 {v0} / {v1}", {{QStringLiteral("v0"), format_megabytes(part)},
                                                          {QStringLiteral("v1"), format_megabytes(whole)}}));
}

void UpdateDownloadDialog::_refresh() {
    using namespace core;
    const QString state = _controller->state;
    // Until the controller knows a total, the size from the spec stands in, and 0 when there is no
    // spec either.
    const qint64 total = _controller->total_bytes ? _controller->total_bytes
                                                  : (_controller->spec ? _controller->spec->size : 0);
    _on_progress(_controller->done_bytes, total);

    // A state with no branch below keeps these defaults: no status, no primary button, and a plain
    // close label.
    i18n::TextValue status = QString();
    i18n::TextValue primary = QString();
    bool pause = false, folder = false, primary_enabled = true;
    bool website = state == QLatin1String(STATE_PAUSED) || state == QLatin1String(STATE_FAILED) || _launch_error;
    i18n::TextValue close = i18n::tr("关闭");
    if (state == QLatin1String(STATE_DOWNLOADING)) {
        status = i18n::tr("正在下载，可以关闭此窗口，下载会在后台继续。");
        pause = true;
        close = i18n::tr("隐藏");
    } else if (state == QLatin1String(STATE_WAITING_FOR_SHOW)) {
        status = i18n::tr("演出进行中，下载已暂停；演出结束后自动继续。");
        close = i18n::tr("隐藏");
    } else if (state == QLatin1String(STATE_PAUSED)) {
        status = i18n::tr("下载已暂停，已下载的部分会保留。");
        primary = i18n::tr("继续");
    } else if (state == QLatin1String(STATE_FAILED)) {
        status = describe_download_error(_controller->error_code, _controller->error_detail);
        // The label rests on the same resumable flag that _on_primary checks before discarding, so
        // the two must change together.
        primary = _controller->resumable ? i18n::tr("继续") : i18n::tr("重新下载");
    } else if (state == QLatin1String(STATE_READY)) {
        // Overrides what _on_progress set above, so a finished download shows a full bar whatever
        // byte count is held.
        progress_bar->setValue(PROGRESS_STEPS);
        if (_controller->show_active()) {
            status = i18n::tr(
                "下载完成。字幕正在输出（演出、排练或联机），现在不能安装，以免影响台上的字幕。结束后再点“退出并安装”。");
            primary_enabled = false;
        } else {
            status = i18n::tr(
                "下载完成。点“退出并安装”后，Tarvo 会先保存剧本，然后立即退出并打开安装程序。安装需要输入 Mac "
                "的登录密码，装完后请从“应用程序”重新打开 Tarvo。");
        }
        primary = i18n::tr("退出并安装");
        close = i18n::tr("稍后");
        // A failed install attempt replaces the status chosen above but leaves the button's
        // enabled state as it was. The folder is offered only for "launch", where the user can run
        // the installer by hand.
        if (_launch_error) {
            status = _launch_error_text(*_launch_error);
            folder = _launch_error->error == QLatin1String("launch");
        }
    }
    ui::set_text(status_label, status);
    ui::set_text(primary_button, primary);
    // An empty label means there is no action in this state, so the button is hidden.
    primary_button->setVisible(!i18n::rendered(primary).isEmpty());
    primary_button->setEnabled(primary_enabled);
    pause_button->setVisible(pause);
    folder_button->setVisible(folder);
    website_button->setVisible(website && !_download_page_url.isEmpty());
    ui::set_text(close_button, close);
}

void UpdateDownloadDialog::_on_primary() {
    using namespace core;
    if (_controller->state == QLatin1String(STATE_READY)) {
        // Cleared before the handler runs, so that a refresh during the call does not show the
        // previous failure.
        _launch_error.reset();
        const InstallLaunchResult result = _install_handler();
        if (!result.ok) _launch_error = result;
        // The result lives in this window and not in the controller, so no signal can be relied on
        // to show it.
        _refresh();
        return;
    }
    // Only a failure that cannot be resumed is discarded before the new start; a paused or
    // resumable download goes straight to start().
    if (_controller->state == QLatin1String(STATE_FAILED) && !_controller->resumable) _controller->discard();
    _launch_error.reset();
    _controller->start();
}

void UpdateDownloadDialog::_open_folder() {
    // Before an installer path is known, the controller's download directory is opened instead.
    const QString folder =
        _controller->installer_path ? QFileInfo(*_controller->installer_path).absolutePath() : _controller->directory();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qCWarning(lcDownloadDialog).noquote() << QStringLiteral("Unable to open the download folder %1").arg(folder);
}

void UpdateDownloadDialog::_open_website() {
    // The address is checked at the click, just before it goes to the system browser; a refused
    // one is logged and nothing opens.
    if (_download_page_url.isEmpty() || !core::update_checker::is_allowed_download_url(_download_page_url)) {
        qCWarning(lcDownloadDialog).noquote()
            << QStringLiteral("Refusing to open a download URL that is not allowed: %1").arg(_download_page_url);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl(_download_page_url)))
        qCWarning(lcDownloadDialog).noquote()
            << QStringLiteral("Failed to open update download URL in system browser: %1").arg(_download_page_url);
}

}  // namespace tarvo::views
