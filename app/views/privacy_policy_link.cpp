/*
 * Shows a link to the privacy policy and opens the page on a click. The visibility check and the
 * click both resolve the address through resolve_with, so they ask the same source. A theme change
 * only renders again; showing or hiding the link takes a call to refresh().
 */
#include "app/views/privacy_policy_link.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QUrl>

#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcPrivacyPolicyLink, "app.views.privacy_policy_link")

namespace tarvo::views {

namespace {

std::optional<comm::userbackend::FrontendConfig> provided_config(const PrivacyConfigProvider& provider) {
    // Only an empty provider falls back to the session; a provider that returns nothing is not
    // replaced.
    return provider ? provider() : integrations::current_session_config();
}

std::optional<QString> resolve_with(const PrivacyConfigProvider& provider) {
    const std::optional<comm::userbackend::FrontendConfig> config = provided_config(provider);
    // The pointer refers to the local config and is valid for this call only.
    return integrations::resolve_privacy_policy_url(config ? &*config : nullptr);
}

}  // namespace

bool open_privacy_policy(const PrivacyConfigProvider& config_provider) {
    std::optional<QString> address;
    try {
        address = resolve_with(config_provider);
    } catch (const std::exception& error) {
        qCDebug(lcPrivacyPolicyLink).noquote() << QStringLiteral("Reading the config for the privacy policy failed")
                                               << error.what();
        return false;
    }
    if (!address) return false;
    if (!QDesktopServices::openUrl(QUrl(*address))) {
        qCWarning(lcPrivacyPolicyLink).noquote() << QStringLiteral("Opening the privacy policy failed: %1").arg(*address);
        return false;
    }
    return true;
}

PrivacyPolicyLink::PrivacyPolicyLink(QWidget* parent, PrivacyConfigProvider config_provider)
    : QLabel(parent), _config_provider(std::move(config_provider)) {
    setObjectName(QStringLiteral("privacyPolicyLink"));
    // With external links off, a click emits linkActivated instead of opening the href, which is
    // only a marker.
    setOpenExternalLinks(false);
    connect(this, &QLabel::linkActivated, this, [this](const QString&) { open_privacy_policy(_config_provider); });
    connect(ui::events(), &ui::ThemeEvents::changed, this, [this](const ui::Palette* palette) { _render(palette); });
    refresh();
}

std::optional<QString> PrivacyPolicyLink::url() const {
    try {
        return resolve_with(_config_provider);
    } catch (const std::exception&) {
        // A configuration that cannot be read counts as no page, which hides the link.
        return std::nullopt;
    }
}

void PrivacyPolicyLink::refresh() {
    _render();
    setVisible(url().has_value());
}

void PrivacyPolicyLink::_render(const ui::Palette*) {
    // The argument is not used: the colour comes from the current palette, whoever calls.
    const QString colour = ui::palette().value(QStringLiteral("accent_text"));
    // One arg() call with three values replaces them in a single pass, so a "%2" inside a value is
    // not substituted again.
    setText(QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:none;\">%3</a>")
                .arg(QString::fromLatin1(PRIVACY_LINK), colour, utils::html_escaped(i18n::tr("隐私政策").render())));
}

}  // namespace tarvo::views
