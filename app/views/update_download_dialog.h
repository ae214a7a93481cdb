#pragma once
// The non-modal progress window of the in-app installer download. It only
// reflects the one install controller: progress, what the download is
// doing, pause / continue / retry, the download folder, the web page, and
// "quit and install", which goes back to the console through the install
// handler. Closing it never stops the download.
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/core/update_installer.h"
#include "app/i18n/localized_text.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvo::core {
class UpdateInstallController;
}

namespace tarvo::views {

inline constexpr int PROGRESS_STEPS = 1000;

// Megabytes of 1024 x 1024 bytes with one decimal, ties to even ("0.2 MB").
QString format_megabytes(std::int64_t size);
// The status sentence of a failed download.
i18n::LocalizedText describe_download_error(const QString& code, const QString& detail = QString());

class UpdateDownloadDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    using InstallHandler = std::function<core::InstallLaunchResult()>;
    UpdateDownloadDialog(core::UpdateInstallController* controller, const QString& download_page_url,
                         InstallHandler install_handler, QWidget* parent = nullptr);

    static i18n::LocalizedText _launch_error_text(const core::InstallLaunchResult& result);
    void _on_progress(qint64 done, qint64 total);
    void _refresh();
    void _on_primary();
    void _open_folder();
    void _open_website();

    QLabel* title_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* size_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* primary_button = nullptr;
    QPushButton* pause_button = nullptr;
    QPushButton* folder_button = nullptr;
    QPushButton* website_button = nullptr;
    QPushButton* close_button = nullptr;

    std::optional<core::InstallLaunchResult> _launch_error;

private:
    core::UpdateInstallController* _controller;
    QString _download_page_url;
    InstallHandler _install_handler;
};

}  // namespace tarvo::views
