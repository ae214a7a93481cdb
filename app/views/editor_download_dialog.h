#pragma once
// The notice shown when the companion editor is not installed or did not
// start: what to do, and one button that opens the editor's download page.
// The link is worked out at each press from the public configuration
// (through the allow-list, with a built-in fallback). Non-modal.
#include <functional>
#include <optional>

#include "app/comm/userbackend/frontend_config.h"
#include "app/views/fluent_dialog_base.h"

class QLabel;
class QPushButton;

namespace tarvo::views {

class EditorDownloadDialog : public FluentFramelessDialogBase {
    Q_OBJECT
public:
    using ConfigProvider = std::function<std::optional<comm::userbackend::FrontendConfig>()>;
    explicit EditorDownloadDialog(bool failed = false, ConfigProvider config_provider = {}, QWidget* parent = nullptr);

    bool failed() const { return _failed; }
    void set_failed(bool failed);
    void _open_download_page();

    QLabel* message_label = nullptr;
    QLabel* hint_label = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    ConfigProvider _config_provider;
    bool _failed = false;
};

}  // namespace tarvo::views
