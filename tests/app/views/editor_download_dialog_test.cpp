// The companion-editor notice.
#include "app/views/editor_download_dialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/integrations/editor_download.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/log_capture.h"

namespace tarvo::views {
namespace {

// Takes over https links for the whole process while it lives and records them, so no browser
// opens. QDesktopServices calls the slot by its name, which needs Q_OBJECT and a matching slot;
// the destructor unregisters the handler before the object is gone.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    BrowserCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    ~BrowserCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class EditorDownloadDialogTest : public testing::ChineseInterfaceTest {};

TEST_F(EditorDownloadDialogTest, TwoStatesSwitchTheMessageAndTheHint) {
    EditorDownloadDialog notice;
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("需要 Tarvo Editor"));
    EXPECT_FALSE(notice.isModal());
    EXPECT_FALSE(notice.failed());
    EXPECT_TRUE(notice.message_label->text().startsWith(QStringLiteral("导入剧本需要使用免费的 Tarvo Editor")));
    // The dialog is not shown, so isVisible would be false in both states; isHidden reports the
    // hint's own flag.
    EXPECT_FALSE(notice.hint_label->isHidden());
    EXPECT_TRUE(notice.download_button->isDefault());
    notice.set_failed(true);
    EXPECT_TRUE(notice.failed());
    EXPECT_EQ(notice.message_label->text(), QStringLiteral("无法启动 Tarvo Editor，可尝试重新安装。"));
    EXPECT_TRUE(notice.hint_label->isHidden());
    notice.set_failed(false);
    EXPECT_FALSE(notice.hint_label->isHidden());

    // The language is switched before the second dialog is built, because its button texts are
    // checked straight after construction.
    i18n::set_current_language_for_tests(QStringLiteral("en"));
    EditorDownloadDialog english(true);
    EXPECT_EQ(english.download_button->text(), QStringLiteral("Download Tarvo Editor"));
    EXPECT_EQ(english.cancel_button->text(), QStringLiteral("Cancel"));
}

// Clicks Download with four configuration sources. The padded https address is trimmed and used;
// no provider, an http address and a provider that throws each end at the fallback page, and the
// dialog still closes as accepted.
TEST_F(EditorDownloadDialogTest, DownloadOpensTheResolvedPageAndAccepts) {
    BrowserCatcher browser;
    struct Row {
        const char* name;
        EditorDownloadDialog::ConfigProvider provider;
        QString expected;
    };
    const QString fallback = QString::fromLatin1(integrations::EDITOR_DOWNLOAD_FALLBACK_URL);
    const Row rows[] = {
        {"no provider", {}, fallback},
        {"session value", [] {
             comm::userbackend::FrontendConfig c;
             c.editor_download_url = QStringLiteral(" https://download.pelsa.app/editor ");
             return std::optional(c);
         }, QStringLiteral("https://download.pelsa.app/editor")},
        {"refused value", [] {
             comm::userbackend::FrontendConfig c;
             c.editor_download_url = QStringLiteral("http://download.pelsa.app/editor");
             return std::optional(c);
         }, fallback},
        {"failing provider", []() -> std::optional<comm::userbackend::FrontendConfig> { throw std::runtime_error("x"); },
         fallback},
    };
    for (const Row& row : rows) {
        testing::LogCapture log;
        // One catcher serves all rows, so the address from the previous row has to go before the
        // count is checked.
        browser.opened.clear();
        EditorDownloadDialog notice(false, row.provider);
        // The signal is emitted during the click, so the spy must be connected first.
        QSignalSpy finished(&notice, &QDialog::finished);
        notice.download_button->click();
        // Stops the test here if nothing was opened, since the next line reads element 0.
        ASSERT_EQ(browser.opened.size(), 1) << row.name;
        EXPECT_EQ(browser.opened[0], QUrl(row.expected)) << row.name;
        ASSERT_EQ(finished.count(), 1) << row.name;
        EXPECT_EQ(finished[0][0].toInt(), QDialog::Accepted) << row.name;
    }
    EditorDownloadDialog cancelled;
    QSignalSpy finished(&cancelled, &QDialog::finished);
    // Drops the last row's address; otherwise the final check could not show that Cancel opens
    // nothing.
    browser.opened.clear();
    cancelled.cancel_button->click();
    EXPECT_EQ(finished[0][0].toInt(), QDialog::Rejected);
    EXPECT_TRUE(browser.opened.isEmpty());
}

}  // namespace
}  // namespace tarvo::views

#include "editor_download_dialog_test.moc"
