// The privacy link label: shown only with an address, resolved at every
// use, re-rendered on refresh and on a theme switch.
#include "app/views/privacy_policy_link.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/ui/theme.h"
#include "tests/support/log_capture.h"

using tarvo::comm::userbackend::FrontendConfig;
using tarvo::views::PrivacyPolicyLink;

namespace {

// The provider keeps the pointer and reads it at each call, so a test can change the address after
// the link is built. The pointed-to optional must outlive the link.
tarvo::views::PrivacyConfigProvider giving(std::optional<QString>* url) {
    return [url] {
        FrontendConfig c;
        c.privacy_policy_url = *url;
        return std::optional<FrontendConfig>(c);
    };
}

}  // namespace

TEST(PrivacyPolicyLink, VisibleExactlyWithAnAcceptedAddress) {
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
    QWidget parent;
    std::optional<QString> url = QStringLiteral("https://www.pelsa.app/legal/privacy");
    PrivacyPolicyLink link(&parent, giving(&url));
    EXPECT_EQ(link.objectName(), QStringLiteral("privacyPolicyLink"));
    // Qt must not follow the href itself: it holds only the word "privacy", and the real address
    // is looked up through the provider.
    EXPECT_FALSE(link.openExternalLinks());
    EXPECT_FALSE(link.isHidden());
    EXPECT_EQ(link.url(), url);
    EXPECT_EQ(link.text(), QStringLiteral("<a href=\"privacy\" style=\"color:%1;text-decoration:none;\">隐私政策</a>")
                               .arg(tarvo::ui::palette().value(QStringLiteral("accent_text"))));
    // A later change is seen at the next query: nothing is cached.
    url = QStringLiteral("https://www.pelsa.app/other");
    EXPECT_EQ(link.url(), url);
}

TEST(PrivacyPolicyLink, ProviderFailureHidesAndOpensNothing) {
    QWidget parent;
    // Throws on each call, so construction, url() and opening each have to cope with the exception
    // themselves.
    auto raising = []() -> std::optional<FrontendConfig> { throw std::runtime_error("no config"); };
    PrivacyPolicyLink link(&parent, raising);
    EXPECT_TRUE(link.isHidden());
    EXPECT_EQ(link.url(), std::nullopt);
    // Opened after the link was built and queried, so the single message counted comes from the
    // open call alone.
    tarvo::testing::LogCapture log;
    EXPECT_FALSE(tarvo::views::open_privacy_policy(raising));
    EXPECT_EQ(log.count_containing(QStringLiteral("Reading the config for the privacy policy failed")), 1);
}

TEST(PrivacyPolicyLink, KeepsItsWordUntilRefreshed) {
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
    QWidget parent;
    bool failing = false;
    // A default config, with no address set by the test, still shows the link. Flipping the flag
    // turns the same provider into a failing one without rebuilding the label.
    PrivacyPolicyLink link(&parent, [&failing] {
        if (failing) throw std::runtime_error("config gone");
        return std::optional<FrontendConfig>(FrontendConfig{});
    });
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    // The language has changed but the text has not: the label keeps its rendered word until
    // refresh() runs.
    EXPECT_TRUE(link.text().contains(QStringLiteral("隐私政策")));
    link.refresh();
    EXPECT_TRUE(link.text().contains(QStringLiteral(">Privacy Policy</a>")));
    EXPECT_FALSE(link.isHidden());
    // Without an address a shown link goes away at refresh.
    failing = true;
    link.refresh();
    EXPECT_TRUE(link.isHidden());
    // The language is process-wide, so it is put back for the tests that follow.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
}

TEST(PrivacyPolicyLink, ThemeSwitchRecoloursWithoutChangingVisibility) {
    QWidget parent;
    std::optional<QString> url = QString::fromLatin1(tarvo::integrations::PRIVACY_POLICY_FALLBACK_URL);
    PrivacyPolicyLink link(&parent, giving(&url));
    const QString light = tarvo::ui::LIGHT_PALETTE.value(QStringLiteral("accent_text"));
    const QString dark = tarvo::ui::DARK_PALETTE.value(QStringLiteral("accent_text"));
    // If both themes shared this colour, the check below would pass without any recolouring.
    ASSERT_NE(light, dark);
    // No refresh() follows; the label has to react to the theme switch by itself.
    tarvo::ui::apply(qApp, QString::fromLatin1(tarvo::ui::DARK));
    EXPECT_TRUE(link.text().contains(QStringLiteral("color:") + dark + QStringLiteral(";")));
    EXPECT_FALSE(link.isHidden());
    // The theme is shared by the whole process, so light is restored before the next test.
    tarvo::ui::reset_theme_for_tests();
    tarvo::ui::apply(qApp, QString::fromLatin1(tarvo::ui::LIGHT));
}
