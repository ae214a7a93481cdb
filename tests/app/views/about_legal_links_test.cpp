// The legal line of the About window: the exact rich text in both
// palettes, the label's theme subscription and the privacy dispatch.
#include "app/views/about_legal_links.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/ui/theme.h"
#include "app/views/privacy_policy_link.h"

namespace tarvo::views {
namespace {

// Stands in for the browser. QDesktopServices calls its handler by method name through the
// meta-object, so open has to be a slot and the class needs Q_OBJECT; the moc include at the end
// supplies the code for it.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(LegalLinksTest, ExactLineInBothPalettes) {
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    // The built-in privacy page is known in every test run.
    ASSERT_TRUE(integrations::resolve_privacy_policy_url(nullptr).has_value());
    const auto links = legal_links();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], std::make_pair(QStringLiteral("privacy"), QStringLiteral("隐私政策")));
    for (const char* mode : {"light", "dark"}) {
        ui::apply(qApp, QString::fromLatin1(mode));
        // Read after the theme is applied; colours taken earlier would belong to the previous
        // palette.
        const QString accent = ui::palette().value(QStringLiteral("accent_text"));
        const QString muted = ui::palette().value(QStringLiteral("text_muted"));
        EXPECT_EQ(legal_links_html(),
                  QStringLiteral("<a href=\"privacy\" style=\"color:%1;text-decoration:none;font-size:12px;\">隐私政策</a>"
                                 "<span style=\"color:%2;\">  \u00b7  </span>"
                                 "<a href=\"licenses\" style=\"color:%1;text-decoration:none;font-size:12px;\">开源许可</a>")
                      .arg(accent, muted))
            << mode;
    }
    // The theme is shared by the whole process, so it is returned to light for the tests that
    // follow.
    ui::apply(qApp, QStringLiteral("light"));
}

TEST(LegalLinksTest, LabelFollowsTheThemeAndHandsLinksOn) {
    QWidget parent;
    QStringList activated;
    QLabel* label = legal_links_label(&parent, [&](const QString& link) { activated << link; });
    EXPECT_EQ(label->objectName(), QStringLiteral("aboutLegalLinks"));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    // Dark and then light make the label change twice. The expected text is built from the current
    // palette each time, so a label that missed a refresh would differ.
    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(label->text(), legal_links_html());
    ui::apply(qApp, QStringLiteral("light"));
    EXPECT_EQ(label->text(), legal_links_html());
    emit label->linkActivated(QStringLiteral("privacy"));
    EXPECT_EQ(activated, QStringList{QStringLiteral("privacy")});
}

TEST(LegalLinksTest, PrivacyLinkOpensThePageOnce) {
    UrlCatcher catcher;
    // Catches https addresses inside the process, so no browser is started.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    EXPECT_TRUE(handle_legal_link(QString::fromLatin1(PRIVACY_LINK), nullptr));
    // Removed before the assertion, which can leave the test early and would then leave a handler
    // pointing at a destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0].toString(), *integrations::resolve_privacy_policy_url(nullptr));
    EXPECT_FALSE(handle_legal_link(QStringLiteral("Privacy"), nullptr));
    EXPECT_EQ(catcher.opened.size(), 1);
}

}  // namespace
}  // namespace tarvo::views

#include "about_legal_links_test.moc"
