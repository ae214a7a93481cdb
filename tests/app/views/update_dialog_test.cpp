/*
 * Checks the dialog that announces a new version and the one that reports how an update check
 * ended. The first group builds the reminder from version data and options, then looks at which
 * buttons, labels and notes appear, in which order the install signal comes, and which links reach
 * the browser. The second group builds status dialogs through their factory functions and reads
 * back titles and details. A null widget pointer means that this part was not built for the case
 * at hand.
 */
#include "app/views/update_dialog.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/log_capture.h"

namespace tarvo::views {
namespace {

// Stands in for the system browser: records what would have been opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Qt keeps URL handlers for the whole process and calls the slot by its name, so record has to
    // stay a slot and the destructor must take the handler away. Only https is redirected; other
    // schemes are not recorded.
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> opened;
public slots:
    void record(const QUrl& url) { opened << url; }
};

// A null minimum leaves the minimum version at its default, which stands for an update without
// one.
core::UpdateInfo info(const char* minimum = nullptr, QStringList notes = {}) {
    core::UpdateInfo i;
    i.current_version = QStringLiteral("1.0.0");
    i.latest_version = QStringLiteral("1.2.0");
    if (minimum) i.minimum_supported_version = QString::fromLatin1(minimum);
    i.release_notes = std::move(notes);
    return i;
}

class UpdateReminderDialogTest : public testing::ChineseInterfaceTest {};

TEST_F(UpdateReminderDialogTest, ButtonRowsByCase) {
    struct Row {
        const char* name;
        bool forced, offered, ready;
        const char* link;
        QStringList buttons;  // left to right
        const char* primary;
        bool download_enabled, hint;
    };
    // Links are trimmed before use, so three spaces count as no link and the download button is
    // off. The hint about a missing link is expected only when no install is offered. A forced
    // update has a close button where the others have one for later.
    const Row rows[] = {
        {"forced, ready", true, true, true, "https://www.pelsa.app/", {"去官网下载", "关闭", "安装"}, "安装", true, false},
        {"normal, link", false, false, false, " https://www.pelsa.app/ ", {"稍后", "去下载"}, "去下载", true, false},
        {"no link", false, false, false, "   ", {"稍后", "去下载"}, "去下载", false, true},
        {"offered, no link", false, true, false, "", {"去官网下载", "稍后", "下载并安装"}, "下载并安装", false, false},
    };
    for (const Row& row : rows) {
        UpdateReminderDialog d(info("1.1"), {QString::fromLatin1(row.link), row.forced, std::nullopt, row.offered, row.ready});
        EXPECT_EQ(d.windowTitle(), row.forced ? QStringLiteral("需要更新") : QStringLiteral("发现新版本")) << row.name;
        EXPECT_EQ(d.force_label != nullptr, row.forced) << row.name;
        QStringList texts;
        QString primary;
        // The install button is null unless an install is offered, so it may be missing from the
        // row.
        for (QPushButton* b : {d.download_button, d.later_button, d.install_button}) {
            if (!b) continue;
            // Being the default button and having the primary look must go together; a button with
            // only one of the two is not counted, and the name check below then fails.
            if (b->isDefault() && b->property("variant").toString() == QLatin1String("primary")) {
                EXPECT_TRUE(primary.isEmpty()) << row.name << ": two primary buttons";
                primary = b->text();
            }
        }
        // Order along the row: by x position once laid out.
        d.adjustSize();
        // Positions mean something only after the layout has run, so the dialog is shown before
        // the buttons are sorted by x.
        d.show();
        QList<QPushButton*> buttons;
        for (QPushButton* b : {d.download_button, d.later_button, d.install_button})
            if (b) buttons << b;
        std::sort(buttons.begin(), buttons.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
        for (QPushButton* b : buttons) texts << b->text();
        EXPECT_EQ(texts, row.buttons) << row.name;
        EXPECT_EQ(primary, QString::fromUtf8(row.primary)) << row.name;
        EXPECT_EQ(d.download_button->isEnabled(), row.download_enabled) << row.name;
        EXPECT_EQ(d.no_link_label != nullptr, row.hint) << row.name;
        d.close();
    }
}

TEST_F(UpdateReminderDialogTest, VersionsNoticeAndNotes) {
    // Not forced and with no install offered, yet it has a minimum version and a notice, so both
    // must show in the plain variant.
    UpdateReminderDialog d(info("1.1", {QStringLiteral("A"), QStringLiteral("B")}),
                           {QString(), false, i18n::TextValue(QStringLiteral("注意")), false, false});
    QStringList labels;
    for (QLabel* l : d.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("当前版本：1.0.0")));
    EXPECT_TRUE(labels.contains(QStringLiteral("最新版本：1.2.0")));
    EXPECT_TRUE(labels.contains(QStringLiteral("最低支持版本：1.1")));  // shown in the normal variant too
    ASSERT_NE(d.notice_label, nullptr);
    EXPECT_EQ(d.notice_label->text(), QStringLiteral("注意"));
    EXPECT_EQ(d.notes_edit->toPlainText(), QStringLiteral("- A\n- B"));
    EXPECT_TRUE(d.notes_edit->isReadOnly());
    // With no notes the box shows a placeholder line in the same "- " form, and without a notice
    // its label is not built.
    UpdateReminderDialog empty(info(), {});
    EXPECT_EQ(empty.notes_edit->toPlainText(), QStringLiteral("- 暂无更新说明"));
    EXPECT_EQ(empty.notice_label, nullptr);
}

TEST_F(UpdateReminderDialogTest, InstallAcceptsBeforeAsking) {
    UpdateReminderDialog d(info(), {QString(), false, std::nullopt, true, false});
    QStringList order;
    // Both handlers append to one list, so the list shows which signal came first. Accepted has
    // the value 1, hence "finished 1". The dialog must have closed before whoever handles the
    // install request runs.
    QObject::connect(&d, &QDialog::finished, [&](int code) { order << QStringLiteral("finished %1").arg(code); });
    QObject::connect(&d, &UpdateReminderDialog::install_requested, [&] { order << QStringLiteral("install"); });
    // open() returns at once, unlike exec(), so the click can follow in the same function.
    d.open();
    d.install_button->click();
    EXPECT_EQ(order, (QStringList{QStringLiteral("finished 1"), QStringLiteral("install")}));
}

TEST_F(UpdateReminderDialogTest, DownloadOpensOnlyAllowedLinksAndAlwaysAccepts) {
    UrlRecorder browser;
    struct Row {
        const char* link;
        bool opens;
        const char* warning;
    };
    // The first link passes once its spaces are trimmed. The others are refused for a different
    // host, a user name before the host, an explicit port, and for being empty. The empty one has
    // a warning of its own, apart from the one for links that are not allowed.
    const Row rows[] = {
        {" https://www.pelsa.app/get ", true, nullptr},
        {"https://evil.example.com/get", false, "Refusing to open a download URL that is not allowed: https://evil.example.com/get"},
        {"https://user@www.pelsa.app/", false, "Refusing to open a download URL that is not allowed"},
        {"https://www.pelsa.app:8443/", false, "Refusing to open a download URL that is not allowed"},
        {"", false, "Update reminder dialog has no download URL configured."},
    };
    for (const Row& row : rows) {
        // One recorder serves all rows, so the links of the row before must go first.
        browser.opened.clear();
        UpdateReminderDialog d(info(), {QString::fromLatin1(row.link)});
        QSignalSpy finished(&d, &QDialog::finished);
        d.open();
        testing::LogCapture log;
        // Called directly because the button is disabled when there is no link, and a click on it
        // would do nothing. The dialog must close as accepted in every row, also when nothing is
        // opened.
        d._open_download_page();
        EXPECT_EQ(finished.count(), 1) << row.link;
        EXPECT_EQ(d.result(), int(QDialog::Accepted)) << row.link;
        EXPECT_EQ(browser.opened.size(), row.opens ? 1 : 0) << row.link;
        if (row.opens) { EXPECT_EQ(browser.opened.first(), QUrl(QStringLiteral("https://www.pelsa.app/get"))); }
        if (row.warning) { EXPECT_EQ(log.count_containing(QString::fromLatin1(row.warning)), 1) << row.link; }
    }
}

class UpdateCheckStatusDialogTest : public testing::ChineseInterfaceTest {};

TEST_F(UpdateCheckStatusDialogTest, FactoriesTitlesAndDetails) {
    struct Row {
        // A plain pointer from a factory; the loop below takes it over and deletes it.
        UpdateCheckStatusDialog* dialog;
        const char* title;
        const char* details;  // nullptr: no details section
    };
    // The last argument is the time of the last confirmed contact; when it is empty, the line
    // about it is left out. An empty error message is replaced by a sentence saying that no more
    // is known.
    const Row rows[] = {
        {UpdateCheckStatusDialog::for_no_update(QStringLiteral("1.0.9"), nullptr, QStringLiteral("2026-01-02 03:04")),
         "已是最新版本", "本次为手动检查，已直接请求更新服务；当前没有发现更高版本。\n最近一次联网确认：2026-01-02 03:04"},
        {UpdateCheckStatusDialog::for_network_fallback(QString(), nullptr, QStringLiteral("从未")), "无法连接更新服务",
         "未返回更多错误信息。\n最近一次联网确认：从未"},
        {UpdateCheckStatusDialog::for_failure(QStringLiteral("<b>HTTP 500</b>"), nullptr, QString()), "检查更新失败",
         "<b>HTTP 500</b>"},
        {UpdateCheckStatusDialog::for_unavailable(), "无法检查更新", nullptr},
    };
    for (const Row& row : rows) {
        // Takes ownership before the first check, so the dialog is also freed when the loop moves
        // on early.
        std::unique_ptr<UpdateCheckStatusDialog> d(row.dialog);
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8(row.title));
        EXPECT_TRUE(d->ok_button->isDefault());
        EXPECT_EQ(d->ok_button->text(), QStringLiteral("知道了"));
        if (!row.details) {
            EXPECT_EQ(d->details_edit, nullptr);
            continue;
        }
        ASSERT_NE(d->details_edit, nullptr) << row.title;
        // The row with <b> tags must come back with the tags in it, which shows that the error
        // text is set as plain text and not read as markup.
        EXPECT_EQ(d->details_edit->toPlainText(), QString::fromUtf8(row.details));
        EXPECT_TRUE(d->details_edit->isReadOnly());
    }
    // With no time given, the text must come back without an added line.
    EXPECT_EQ(i18n::rendered(UpdateCheckStatusDialog::_with_last_confirmed(QStringLiteral("x"), QString())),
              QStringLiteral("x"));
    // Called with the version alone, to cover the default parent and time.
    std::unique_ptr<UpdateCheckStatusDialog> d(UpdateCheckStatusDialog::for_no_update(QStringLiteral("1.0")));
    EXPECT_EQ(d->summary_label->text(), QStringLiteral("当前版本 1.0 已是最新版本。"));
}

}  // namespace
}  // namespace tarvo::views

#include "update_dialog_test.moc"
