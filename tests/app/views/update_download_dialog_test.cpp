/*
 * Checks the window that shows an installer download and starts the installation. The window draws
 * itself from an install controller, so the tests write the controller's state, error and file
 * data directly and call the refresh by hand. No download is started and the launcher does
 * nothing; a click on the install button goes to a handler whose answer each test picks in
 * advance. Two helpers are checked as well, one for sizes in megabytes and one for error
 * sentences.
 */
#include "app/views/update_download_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/core/update_install_controller.h"
#include "app/i18n/i18n.h"
#include "tests/support/chinese_interface.h"

namespace tarvo::views {
namespace {

using core::InstallLaunchResult;

// One MB is 1048576 bytes here. 262144 bytes are exactly 0.25 MB and go down to 0.2, while 786432
// are 0.75 and go up to 0.8: a tie goes to the even digit. Negative counts show as zero.
TEST(UpdateDownloadTexts, MegabytesRoundHalfToEven) {
    struct Row {
        std::int64_t bytes;
        const char* text;
    };
    for (const Row& row : {Row{0, "0.0 MB"}, Row{1048576, "1.0 MB"}, Row{1572864, "1.5 MB"}, Row{262144, "0.2 MB"},
                           Row{786432, "0.8 MB"}, Row{-5, "0.0 MB"}})
        EXPECT_EQ(format_megabytes(row.bytes), QString::fromLatin1(row.text)) << row.bytes;
}

class UpdateDownloadDialogTest : public testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        // This override replaces the base version, so the base has to be called by hand.
        ChineseInterfaceTest::SetUp();
        core::UpdateInstallController::Options o;
        o.directory = dir.path();
        // Reads the member each time it is asked, so a test can start or end a show after the
        // controller is built.
        o.is_show_active = [this] { return show; };
        o.launcher = [](const QString&, const QStringList&) {};
        controller = std::make_unique<core::UpdateInstallController>(o);
    }
    // The window gets a plain pointer to the controller, so it must not outlive the fixture. The
    // tests keep it in a local variable, which is gone before the fixture is.
    std::unique_ptr<UpdateDownloadDialog> window(const QString& page = QStringLiteral("https://www.pelsa.app/")) {
        return std::make_unique<UpdateDownloadDialog>(controller.get(), page, [this] {
            ++handler_calls;
            return next_result;
        });
    }
    QTemporaryDir dir;
    bool show = false;
    std::unique_ptr<core::UpdateInstallController> controller;
    // What the install handler answers next: whether it worked, an error code and a detail.
    InstallLaunchResult next_result{true, {}, {}};
    int handler_calls = 0;
};

TEST_F(UpdateDownloadDialogTest, ErrorSentences) {
    struct Row {
        const char* code;
        const char* detail;
        const char* text;
    };
    // An http error without a status shows a question mark in its place. An unknown code is shown
    // as it is, unless there is a detail, which then takes its place: "weird" against "bad link".
    const Row rows[] = {
        {"network", "x", "网络中断，下载已暂停。可以稍后继续，已下载的部分会保留。"},
        {"http", "", "下载地址暂时不可用（?）。请稍后重试或前往官网下载。"},
        {"http", "404", "下载地址暂时不可用（404）。请稍后重试或前往官网下载。"},
        {"disk_space", "", "磁盘空间不足：。请清理后继续。"},
        {"io", "/u", "无法写入下载目录：/u"},
        {"checksum", "", "安装包校验失败，已删除。请重新下载或前往官网下载。"},
        {"weird", "", "下载失败：weird"},
        {"not_allowed", "bad link", "下载失败：bad link"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(describe_download_error(QString::fromLatin1(row.code), QString::fromLatin1(row.detail)).content(),
                  QString::fromUtf8(row.text))
            << row.code;
}

TEST_F(UpdateDownloadDialogTest, ProgressWithoutSpecAndClamping) {
    auto w = window();
    // No installer is set yet, so the title ends after its space, with no version.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("下载新版本 "));
    EXPECT_EQ(w->size_label->text(), QStringLiteral("已下载 0.0 MB / 0.0 MB"));
    EXPECT_EQ(w->progress_bar->value(), 0);
    // The bar runs from 0 to 1000. Bytes against a total of zero fill it, and more bytes than the
    // total stop at 1000.
    w->_on_progress(5, 0);
    EXPECT_EQ(w->progress_bar->value(), 1000);
    // This is 999.999 thousandths; it is cut to 999, so the bar isn't full before the last byte.
    w->_on_progress(999999, 1000000);
    EXPECT_EQ(w->progress_bar->value(), 999);
    w->_on_progress(2000, 1000);
    EXPECT_EQ(w->progress_bar->value(), 1000);
}

TEST_F(UpdateDownloadDialogTest, WhatEachStateShows) {
    // Set before the window is built. 2097152 bytes are the 2.0 MB expected in the size label.
    controller->spec = core::InstallerSpec{QStringLiteral("2.0"), QStringLiteral("https://dl/x.exe"), QString(), 2097152};
    struct Row {
        const char* state;
        bool resumable;
        const char* primary;  // empty: hidden
        bool pause, website;
        const char* close;
    };
    // The two "failed" rows differ only in whether the download can be resumed, which decides
    // between continuing and starting over.
    const Row rows[] = {
        {"downloading", false, "", true, false, "隐藏"},
        {"waiting_for_show", false, "", false, false, "隐藏"},
        {"paused", false, "继续", false, true, "关闭"},
        {"failed", true, "继续", false, true, "关闭"},
        {"failed", false, "重新下载", false, true, "关闭"},
        {"ready", false, "退出并安装", false, false, "稍后"},
        {"idle", false, "", false, false, "关闭"},
    };
    auto w = window();
    // isVisible() is true only when the window itself is shown, so this must come before the
    // visibility checks.
    w->show();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("下载新版本 2.0"));
    for (const Row& row : rows) {
        controller->state = QString::fromLatin1(row.state);
        controller->resumable = row.resumable;
        controller->error_code = QStringLiteral("network");
        w->_refresh();
        EXPECT_EQ(w->primary_button->isVisible() ? w->primary_button->text() : QString(), QString::fromUtf8(row.primary))
            << row.state;
        EXPECT_EQ(w->pause_button->isVisible(), row.pause) << row.state;
        EXPECT_EQ(w->website_button->isVisible(), row.website) << row.state;
        EXPECT_FALSE(w->folder_button->isVisible()) << row.state;
        EXPECT_EQ(w->close_button->text(), QString::fromUtf8(row.close)) << row.state;
    }
    EXPECT_EQ(w->size_label->text(), QStringLiteral("已下载 0.0 MB / 2.0 MB"));
    // Ready during a show: installing waits, the button is off.
    controller->state = QStringLiteral("ready");
    // The same "ready" state as in the table, but now the button depends on the show. It must come
    // back when the show ends and the window refreshes.
    show = true;
    w->_refresh();
    EXPECT_FALSE(w->primary_button->isEnabled());
    EXPECT_EQ(w->progress_bar->value(), 1000);
    show = false;
    w->_refresh();
    EXPECT_TRUE(w->primary_button->isEnabled());
    // A blank page address never shows the website button.
    auto blank = window(QStringLiteral("   "));
    blank->show();
    controller->state = QStringLiteral("paused");
    blank->_refresh();
    EXPECT_FALSE(blank->website_button->isVisible());
}

TEST_F(UpdateDownloadDialogTest, RefusedInstallStaysInTheWindow) {
    controller->state = QStringLiteral("ready");
    auto w = window();
    w->show();
    struct Row {
        const char* error;
        const char* status_start;
        bool folder;
    };
    // Only the "launch" error offers the folder and puts the detail "denied" into its sentence.
    // The website button is hidden in the plain "ready" state but must appear after each refusal.
    for (const Row& row : {Row{"editor_running", "Tarvo Editor 正在运行", false}, Row{"launch", "无法打开安装程序（denied）", true},
                           Row{"verify", "安装包不可用，请重新下载。", false}}) {
        next_result = {false, QString::fromLatin1(row.error), QStringLiteral("denied")};
        w->primary_button->click();
        EXPECT_TRUE(w->status_label->text().startsWith(QString::fromUtf8(row.status_start))) << row.error;
        EXPECT_EQ(w->folder_button->isVisible(), row.folder) << row.error;
        EXPECT_TRUE(w->website_button->isVisible()) << row.error;
    }
    // One call for each click; the accepted install below comes after this count.
    EXPECT_EQ(handler_calls, 3);
    // The "verify" error is still stored from the last round, and a successful start has to clear
    // it.
    next_result = {true, {}, {}};
    w->primary_button->click();
    EXPECT_FALSE(w->_launch_error.has_value());
}

}  // namespace
}  // namespace tarvo::views
