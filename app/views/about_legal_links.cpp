/*
 * Builds the legal links as themed rich text, shows them in one label and carries out a click on
 * them. The list of pairs feeds the HTML builder, and the label is filled from that HTML both at
 * creation and on each theme change. Clicks leave the label through the caller's callback, and
 * handle_legal_link matches an href against the same constants the list was built from.
 */
#include "app/views/about_legal_links.h"

#include <QLabel>

#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/ui/theme.h"
#include "app/utils/unicode_text.h"
#include "app/views/licenses_dialog.h"
#include "app/views/privacy_policy_link.h"

namespace tarvo::views {

std::vector<std::pair<QString, QString>> legal_links() {
    std::vector<std::pair<QString, QString>> links;
    const std::optional<comm::userbackend::FrontendConfig> config = integrations::current_session_config();
    if (integrations::resolve_privacy_policy_url(config ? &*config : nullptr))
        links.emplace_back(QString::fromLatin1(PRIVACY_LINK), i18n::tr("隐私政策").content());
    links.emplace_back(QString::fromLatin1(LICENSES_LINK), i18n::tr("开源许可").content());
    return links;
}

QString legal_links_html() {
    const ui::Palette& palette = ui::palette();
    // Colours are written into the markup itself, so a theme switch needs the whole HTML built
    // again.
    const QString separator = QStringLiteral("<span style=\"color:") + palette.value(QStringLiteral("text_muted")) +
                              QStringLiteral(";\">  ·  </span>");
    QStringList anchors;
    for (const auto& [href, text] : legal_links())
        anchors << QStringLiteral("<a href=\"") + href + QStringLiteral("\" style=\"color:") +
                       palette.value(QStringLiteral("accent_text")) +
                       QStringLiteral(";text-decoration:none;font-size:12px;\">") + utils::html_escaped(text) +
                       QStringLiteral("</a>");
    return anchors.join(separator);
}

QLabel* legal_links_label(QWidget* parent, std::function<void(const QString&)> on_link) {
    auto* label = new QLabel(legal_links_html(), parent);
    label->setObjectName(QStringLiteral("aboutLegalLinks"));
    label->setAlignment(Qt::AlignCenter);
    // With this on, QLabel would open links itself and not emit linkActivated, so on_link would
    // not be called.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, std::move(on_link));
    // The label is the connection's context: the subscription ends with it.
    QObject::connect(ui::events(), &ui::ThemeEvents::changed, label,
                     [label](const ui::Palette*) { label->setText(legal_links_html()); });
    return label;
}

bool handle_legal_link(const QString& link, QWidget* parent) {
    if (link == QLatin1String(PRIVACY_LINK)) {
        open_privacy_policy();
        return true;
    }
    if (link == QLatin1String(LICENSES_LINK)) {
        // exec blocks until the dialog is closed, so the stack object outlives its use.
        LicensesDialog dialog(parent);
        dialog.exec();
        return true;
    }
    return false;
}

}  // namespace tarvo::views
