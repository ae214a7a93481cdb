#pragma once
// The console's "隐私政策" link: a plain label showing one anchor, hidden
// while no privacy page is known, and the operation that opens the page.
// The address is resolved anew at every refresh, query and click.
#include <QLabel>
#include <functional>
#include <optional>

#include "app/comm/userbackend/frontend_config.h"

namespace tarvo::ui {
class Palette;
}

namespace tarvo::views {

inline constexpr const char* PRIVACY_LINK = "privacy";

// Empty: the running user session's configuration.
using PrivacyConfigProvider = std::function<std::optional<comm::userbackend::FrontendConfig>()>;

// Opens the privacy page in the system browser; false when there is no page
// or it did not open.
bool open_privacy_policy(const PrivacyConfigProvider& config_provider = {});

class PrivacyPolicyLink : public QLabel {
    Q_OBJECT
public:
    explicit PrivacyPolicyLink(QWidget* parent = nullptr, PrivacyConfigProvider config_provider = {});

    std::optional<QString> url() const;
    void refresh();
    void _render(const tarvo::ui::Palette* palette = nullptr);

private:
    PrivacyConfigProvider _config_provider;
};

}  // namespace tarvo::views
