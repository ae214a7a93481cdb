// The licences dialog and the legal line beyond what the About window's own
// tests see: the default notices of a development run, the text view's
// behaviour, the exact line and the privacy dispatch.
#include "app/views/licenses_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/integrations/privacy_policy.h"
#include "app/ui/theme.h"
#include "app/utils/third_party_notices.h"
#include "app/views/about_legal_links.h"
#include "app/views/privacy_policy_link.h"
#include "support/log_capture.h"

namespace tarvo::views {
namespace {

using tarvo::testing::LogCapture;

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(LicensesDialogTest, DefaultTextIsTheDevelopmentRunsNotices) {
    // A run from the build tree has no notices file beside it.
    ASSERT_FALSE(std::filesystem::exists(utils::bundled_notices_path()));
    LicensesDialog dialog;
    const QString text = dialog.text_view->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Development run: generated from the modules loaded in this process")));
    EXPECT_TRUE(text.contains(QStringLiteral("Appendix: GNU Lesser General Public License, version 3")));
}

TEST(LicensesDialogTest, ReadOnlyWrappedTextAndItsButton) {
    LogCapture log;
    const QString long_line(3000, QLatin1Char('x'));
    LicensesDialog dialog(nullptr, [&] { return long_line; });
    EXPECT_EQ(dialog.text_view->objectName(), QStringLiteral("licensesText"));
    EXPECT_EQ(dialog.text_view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(dialog.text_view->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    EXPECT_EQ(dialog.text_view->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(dialog.size(), QSize(680, 560));
    dialog.show();
    QApplication::processEvents();
    EXPECT_FALSE(dialog.text_view->horizontalScrollBar()->isVisible());
    dialog.resize(100, 100);
    EXPECT_GE(dialog.width(), 480);
    EXPECT_GE(dialog.height(), 360);
    EXPECT_EQ(log.count_containing(QStringLiteral("Reading the third-party notices failed")), 0);
    QTimer::singleShot(0, dialog.close_button, &QPushButton::click);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.close_button->isDefault());
}

TEST(LicensesDialogTest, EmptyTextAndTheFallbackInTheInterfaceLanguage) {
    LogCapture log;
    LicensesDialog empty(nullptr, [] { return QString(); });
    EXPECT_TRUE(empty.text_view->toPlainText().isEmpty());
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    LicensesDialog failed(nullptr, []() -> QString { throw 42; });
    EXPECT_EQ(failed.text_view->toPlainText(), QStringLiteral("Cannot read the open-source licence information."));
    EXPECT_EQ(failed.windowTitle(), QStringLiteral("Open-source licences"));
    EXPECT_EQ(failed.close_button->text(), QStringLiteral("Close"));
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    EXPECT_EQ(log.count_containing(QStringLiteral("[WARNING] app.views.licenses_dialog - Reading the third-party notices failed")),
              1);
}

TEST(LegalLinksTest, ExactLineInBothPalettes) {
    i18n::set_current_language_for_tests(QStringLiteral("zh"));
    // The built-in privacy page is known in every test run.
    ASSERT_TRUE(integrations::resolve_privacy_policy_url(nullptr).has_value());
    const auto links = legal_links();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0], std::make_pair(QStringLiteral("privacy"), QStringLiteral("隐私政策")));
    for (const char* mode : {"light", "dark"}) {
        ui::apply(qApp, QString::fromLatin1(mode));
        const QString accent = ui::palette().value(QStringLiteral("accent_text"));
        const QString muted = ui::palette().value(QStringLiteral("text_muted"));
        EXPECT_EQ(legal_links_html(),
                  QStringLiteral("<a href=\"privacy\" style=\"color:%1;text-decoration:none;font-size:12px;\">隐私政策</a>"
                                 "<span style=\"color:%2;\">  \u00b7  </span>"
                                 "<a href=\"licenses\" style=\"color:%1;text-decoration:none;font-size:12px;\">开源许可</a>")
                      .arg(accent, muted))
            << mode;
    }
    ui::apply(qApp, QStringLiteral("light"));
}

TEST(LegalLinksTest, LabelFollowsTheThemeAndHandsLinksOn) {
    QWidget parent;
    QStringList activated;
    QLabel* label = legal_links_label(&parent, [&](const QString& link) { activated << link; });
    EXPECT_EQ(label->objectName(), QStringLiteral("aboutLegalLinks"));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_EQ(label->text(), legal_links_html());
    ui::apply(qApp, QStringLiteral("light"));
    EXPECT_EQ(label->text(), legal_links_html());
    emit label->linkActivated(QStringLiteral("privacy"));
    EXPECT_EQ(activated, QStringList{QStringLiteral("privacy")});
}

TEST(LegalLinksTest, PrivacyLinkOpensThePageOnce) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    EXPECT_TRUE(handle_legal_link(QString::fromLatin1(PRIVACY_LINK), nullptr));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0].toString(), *integrations::resolve_privacy_policy_url(nullptr));
    EXPECT_FALSE(handle_legal_link(QStringLiteral("Privacy"), nullptr));
    EXPECT_EQ(catcher.opened.size(), 1);
}

}  // namespace
}  // namespace tarvo::views

#include "licenses_dialog_test.moc"
