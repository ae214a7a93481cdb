/*
 * Shows a notice in one of two wordings, editor needed or editor failed to start, and opens a
 * download page in the system browser on request. The constructor builds the widgets and leaves
 * the wording to set_failed, which can also switch a dialog that is already open. Pressing the
 * download button asks the optional config provider for a configuration, resolves the link from it
 * or from none, and closes the dialog whatever the browser did.
 */
#include "app/views/editor_download_dialog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/i18n/i18n.h"
#include "app/integrations/editor_download.h"
#include "app/ui/text_setters.h"

Q_LOGGING_CATEGORY(lcEditorDownloadDialog, "app.views.editor_download_dialog")

namespace tarvo::views {

EditorDownloadDialog::EditorDownloadDialog(bool failed, ConfigProvider config_provider, QWidget* parent)
    : FluentFramelessDialogBase(parent), _config_provider(std::move(config_provider)) {
    ui::set_window_title(this, i18n::tr("需要 Tarvo Editor"));
    // Non-modal, so the user can keep working in the other windows, for instance to start the
    // import, while the notice stays up.
    setModal(false);
    setWindowModality(Qt::NonModal);
    resize(460, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 20);
    layout->setSpacing(10);
    message_label = new QLabel(this);
    message_label->setWordWrap(true);
    message_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message_label);
    hint_label = new QLabel(this);
    ui::set_text(hint_label, i18n::tr("已下载但从未打开过？请先打开一次 Tarvo Editor，再回到这里点击「导入剧本」。"));
    hint_label->setProperty("role", "hint");
    hint_label->setWordWrap(true);
    layout->addWidget(hint_label);
    layout->addStretch(1);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    download_button = new QPushButton(this);
    ui::set_text(download_button, i18n::tr("下载 Tarvo Editor"));
    // Makes Enter trigger the download rather than the cancel button.
    download_button->setDefault(true);
    download_button->setProperty("variant", "primary");
    cancel_button = new QPushButton(this);
    ui::set_text(cancel_button, i18n::tr("取消"));
    row->addStretch(1);
    row->addWidget(cancel_button);
    row->addWidget(download_button);
    layout->addLayout(row);
    connect(download_button, &QPushButton::clicked, this, [this] { _open_download_page(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    // Must come last: set_failed writes to both labels, which are null until they are created
    // above.
    set_failed(failed);
}

// Sets both labels in either direction, so repeated calls are fine. The hint about opening the
// editor once is for a first use and is hidden when a start has failed.
void EditorDownloadDialog::set_failed(bool failed) {
    _failed = failed;
    if (failed)
        ui::set_text(message_label, i18n::tr("无法启动 Tarvo Editor，可尝试重新安装。"));
    else
        ui::set_text(message_label, i18n::tr("导入剧本需要使用免费的 Tarvo Editor：在 Tarvo Editor 中导入剧本、导出 .qivs 后，回到 Tarvo 打开即可。"));
    hint_label->setVisible(!failed);
}

void EditorDownloadDialog::_open_download_page() {
    std::optional<comm::userbackend::FrontendConfig> config;
    // The provider is optional. Calling an empty std::function would throw, so without one config
    // simply stays empty.
    if (_config_provider) {
        try {
            config = _config_provider();
        } catch (const std::exception& error) {
            // Logged at debug level only, because the link can still be resolved without a
            // configuration; a failed browser launch below is a warning.
            qCDebug(lcEditorDownloadDialog).noquote()
                << QStringLiteral("Reading the session config for the editor download link failed") << error.what();
            config.reset();
        }
    }
    // The resolver gets a pointer into the local optional, or null when there is no configuration.
    // The pointer is valid only while this function runs.
    const integrations::EditorDownloadLink link = integrations::resolve_editor_download_url(config ? &*config : nullptr);
    try {
        // openUrl reports failure by returning false, so the result is checked as well as
        // exceptions caught. The warning carries the link, so it can be found in the log.
        if (!QDesktopServices::openUrl(QUrl(link.url)))
            qCWarning(lcEditorDownloadDialog).noquote()
                << QStringLiteral("Failed to open the Tarvo Editor download page in the system browser: %1").arg(link.url);
    } catch (const std::exception& error) {
        qCWarning(lcEditorDownloadDialog).noquote() << QStringLiteral("Opening the Tarvo Editor download page failed")
                                                    << error.what();
    }
    // Reached after a failed launch too, since both failures above are only logged.
    accept();
}

}  // namespace tarvo::views
