// The console's side of the update check: hint, reminder, manual answers,
// the show rule and the installer hand-off.
#include <QApplication>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "app/config/update_settings.h"
#include "app/core/min_version_gate.h"
#include "app/core/update_check_controller.h"
#include "app/core/update_install_controller.h"
#include "app/i18n/bindings.h"
#include "app/views/fluent_main_window.h"
#include "app/views/main_console_window.h"
#include "app/views/update_dialog.h"
#include "app/views/update_download_dialog.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_until.h"

namespace {

using tarvo::core::UpdateCheckResult;
using tarvo::core::UpdateInfo;
using tarvo::views::MainConsoleWindow;
using tarvo::views::UpdateCheckStatusDialog;
using tarvo::views::UpdateReminderDialog;

// A result that reports a newer version than 1.0.0. The gate blocks only if a minimum is given and
// 1.0.0 lies below it: with "1.5" it blocks, without a minimum there is just a hint.
UpdateCheckResult newer(const char* latest, const char* minimum = nullptr, const char* source = "network") {
    UpdateCheckResult r;
    r.source = QString::fromLatin1(source);
    r.data_time = 1.0e9;
    UpdateInfo info;
    info.current_version = QStringLiteral("1.0.0");
    info.latest_version = QString::fromLatin1(latest);
    if (minimum) info.minimum_supported_version = QString::fromLatin1(minimum);
    r.update_info = info;
    return r;
}

// A result without a newer version. A null source also leaves the data time unset, which stands
// for a check that brought no data at all. The two errors are separate because a check can fail on
// the network and still succeed from fallback data.
UpdateCheckResult plain(const char* source, const char* error = nullptr, const char* network_error = nullptr) {
    UpdateCheckResult r;
    if (source) {
        r.source = QString::fromLatin1(source);
        r.data_time = 1.0e9;
    }
    if (error) r.error_message = QString::fromLatin1(error);
    if (network_error) r.network_error = QString::fromLatin1(network_error);
    return r;
}

// Runs each test on a fresh console whose two outside inputs are under control: whether a show is
// running, and where status texts go. It also collects the versions announced to the shell.
class ConsoleUpdateTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        console = std::make_unique<console_test::Console>();
        // The console becomes the label's parent and deletes it. Registering it under the name
        // "status_label" is what makes the console's status messages readable here.
        status = new QLabel(console.get());
        console->set_widget_attribute(QStringLiteral("status_label"), status);
        // Reads the two flags at each call, so a test can start or end a show halfway through.
        // With probe_throws set it stands for a show state that cannot be read.
        console->_update_show_probe = [this] {
            if (probe_throws) throw std::runtime_error("unknown");
            return show;
        };
        // One entry per announcement, so the length of the list shows how often the hint was
        // raised or restyled and not just the latest version.
        QObject::connect(console.get(), &MainConsoleWindow::update_hint_changed, console.get(),
                         [this](const UpdateInfo& info) { hinted << info.latest_version; });
    }
    void TearDown() override {
        // The console goes first, while the interface language set up by the base class is still
        // in force.
        console.reset();
        ChineseInterfaceTest::TearDown();
    }
    // Gives null both when no window is open and when the window is of another type, so the tests
    // can use it directly as "no reminder".
    UpdateReminderDialog* reminder() const { return qobject_cast<UpdateReminderDialog*>(console->_update_dialog); }
    UpdateCheckStatusDialog* answer() const { return qobject_cast<UpdateCheckStatusDialog*>(console->_update_status_dialog); }
    QPushButton* hint() const { return console->_update_hint_button; }

    std::unique_ptr<console_test::Console> console;
    QLabel* status = nullptr;
    bool show = false;
    bool probe_throws = false;
    QStringList hinted;
};

TEST_F(ConsoleUpdateTest, ServicesCommandsAndMenuEntryExist) {
    EXPECT_NE(console->_update_check_controller, nullptr);
    EXPECT_NE(console->_update_install_controller, nullptr);
    EXPECT_EQ(console->_update_install_last_state, QStringLiteral("idle"));
    EXPECT_EQ(console->_update_dialog_parent.data(), console.get());
    ASSERT_NE(hint(), nullptr);
    EXPECT_TRUE(hint()->isHidden());
    EXPECT_TRUE(console->command(QStringLiteral("trigger_manual_update_check")));
    EXPECT_TRUE(console->command(QStringLiteral("show_update_details")));
    tarvo::i18n::refresh();  // the entry follows the language put in force after construction
    QStringList entries;
    QAction* entry = nullptr;
    for (QAction* a : console->menuBar()->actions()) {
        entries << a->text();
        if (a->text() == QStringLiteral("检查更新")) entry = a;
    }
    ASSERT_NE(entry, nullptr) << entries.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(entry->menu(), nullptr);  // a top-level action, not a menu
    entry->trigger();
    // The check must count as running as soon as the menu entry is triggered, before the event
    // loop turns. A second request is recognised by that state.
    EXPECT_TRUE(console->_update_check_controller->is_running());
    QWidget other;
    console->set_update_dialog_parent(&other);
    EXPECT_EQ(console->_update_dialog_parent.data(), &other);
    // Null does not mean "no parent": it makes the console the parent of update windows again.
    console->set_update_dialog_parent(nullptr);
    EXPECT_EQ(console->_update_dialog_parent.data(), console.get());
}

// A check that the user did not ask for may show the hint button but must not open a window. The
// same version with the same verdict is not announced again, so repeated checks leave the list at
// one entry.
TEST_F(ConsoleUpdateTest, AutomaticNewerVersionOnlyHintsAndRepeatsStaySilent) {
    console->_on_update_check_completed(newer("2.0.0"), false);
    EXPECT_FALSE(hint()->isHidden());
    EXPECT_EQ(hint()->text(), QStringLiteral("发现新版本 2.0.0"));
    EXPECT_TRUE(hint()->styleSheet().contains(QStringLiteral("#0b6bcb")));
    EXPECT_EQ(reminder(), nullptr);  // no window by itself
    EXPECT_EQ(hinted, QStringList{QStringLiteral("2.0.0")});
    console->_on_update_check_completed(newer("2.0.0"), false);
    EXPECT_EQ(hinted.size(), 1);
}

// What counts as a change is the version together with the verdict. The announcements go 1 for the
// plain hint, 2 when the minimum 1.5 blocks 1.0.0, still 2 after the failed check, and 3 when the
// block is lifted.
TEST_F(ConsoleUpdateTest, GateVerdictRestylesTheHintBothWays) {
    console->_on_update_check_completed(newer("2.0.0"), false);
    console->_on_update_check_completed(newer("2.0.0", "1.5"), false);  // the same version, now blocking
    EXPECT_EQ(hint()->text(), QStringLiteral("需在下次演出前更新"));
    EXPECT_TRUE(hint()->toolTip().contains(QStringLiteral("1.0.0")) && hint()->toolTip().contains(QStringLiteral("1.5")));
    EXPECT_TRUE(hint()->styleSheet().contains(QStringLiteral("#b42318")));
    EXPECT_EQ(hinted.size(), 2);
    // A failed check is not kept by the gate: still blocked, nothing restyled.
    console->_on_update_check_completed(plain(nullptr, "timed out", "timed out"), false);
    // Losing the network must not lift a block, or unplugging the cable would be enough to get
    // past the minimum version.
    EXPECT_TRUE(console->update_hint_gate_decision().blocked);
    EXPECT_EQ(hinted.size(), 2);
    // A kept result without a newer version lifts the block: blue again.
    console->_on_update_check_completed(plain("network"), false);
    // The last result carried no version at all, so the 2.0.0 in the text has to come from the
    // hint raised earlier.
    EXPECT_EQ(hint()->text(), QStringLiteral("发现新版本 2.0.0"));
    EXPECT_EQ(hinted.size(), 3);
}

// Automatic checks stay out of the user's way, including when they fail. The last row has only a
// network error: the fallback data was usable, so the line reports the failed connection and not a
// failed check.
TEST_F(ConsoleUpdateTest, AutomaticResultsWithoutNewsOnlyLog) {
    struct Row {
        UpdateCheckResult result;
        const char* line;
    };
    const Row rows[] = {
        {plain("network"), "自动更新检查完成：当前已是最新版本（source=network）。"},
        {plain(nullptr), "自动更新检查完成：当前已是最新版本（source=None）。"},
        {plain(nullptr, "HTTP Error 500", "HTTP Error 500"), "自动更新检查失败: HTTP Error 500"},
        {plain("fallback", nullptr, "timed out"), "自动更新检查联网失败（timed out），使用缓存数据 source=fallback，未发现新版本。"},
    };
    for (const Row& row : rows) {
        // A new capture for each row, so that a line from an earlier row cannot satisfy the count.
        tarvo::testing::LogCapture log;
        console->_on_update_check_completed(row.result, false);
        EXPECT_EQ(log.count_containing(QString::fromUtf8(row.line)), 1) << row.line;
        EXPECT_EQ(answer(), nullptr);
        EXPECT_EQ(reminder(), nullptr);
    }
}

// A user who asked gets an answer for each outcome. Only a result straight from the network may
// say "up to date". Fallback data reports the missing connection, and cached data without a
// network answer counts as unable to check.
TEST_F(ConsoleUpdateTest, ManualAnswersByResult) {
    struct Row {
        UpdateCheckResult result;
        const char* title;
    };
    const Row rows[] = {
        {plain("network"), "已是最新版本"},
        {plain("fallback", nullptr, "timed out"), "无法连接更新服务"},
        {plain(nullptr, "boom", "boom"), "检查更新失败"},
        {plain(nullptr), "无法检查更新"},
        {plain("cache"), "无法检查更新"},
    };
    // Becomes null by itself if the console deletes the earlier answer. The check below therefore
    // holds whether the old window is destroyed at once or only closed.
    QPointer<QDialog> previous;
    for (const Row& row : rows) {
        console->_on_update_check_completed(row.result, true);
        ASSERT_NE(answer(), nullptr) << row.title;
        EXPECT_EQ(answer()->windowTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(answer()->parentWidget(), console.get());
        if (previous) { EXPECT_FALSE(previous->isVisible()) << "the earlier answer closes first"; }
        previous = answer();
    }
    EXPECT_EQ(reminder(), nullptr);
    answer()->accept();
    // Closing the answer must also clear the console's reference, so that a later check does not
    // deal with a window that is gone.
    EXPECT_EQ(answer(), nullptr);
}

// At most one reminder is open at a time. A later result updates what the console knows but leaves
// the open window alone, so the user does not lose it while reading.
TEST_F(ConsoleUpdateTest, ManualNewerVersionOpensOneReminderWithTheFallbackNotice) {
    console->_on_update_check_completed(newer("2.0.0", nullptr, "fallback"), true);
    ASSERT_NE(reminder(), nullptr);
    EXPECT_EQ(answer(), nullptr);
    EXPECT_FALSE(hint()->isHidden());
    ASSERT_NE(reminder()->notice_label, nullptr);
    EXPECT_TRUE(reminder()->notice_label->text().startsWith(QStringLiteral("无法连接更新服务，以下信息来自 ")));
    EXPECT_EQ(reminder()->install_button, nullptr);  // no in-app install in this build
    QPointer<UpdateReminderDialog> first = reminder();
    console->_on_update_check_completed(newer("2.1.0"), true);
    // The result for 2.1.0 came in while the reminder was open. It takes effect in the next
    // reminder, which is why that one has no notice: its data came from the network and not from
    // the fallback.
    EXPECT_EQ(reminder(), first.data());  // neither replaced nor a second one
    first->reject();
    EXPECT_EQ(reminder(), nullptr);
    // A click on the hint reopens it, without a notice for a network result.
    console->show_update_details();
    ASSERT_NE(reminder(), nullptr);
    EXPECT_EQ(reminder()->notice_label, nullptr);
}

// Nothing may cover the screen during a show. The hint button may still appear, and the status
// line says where to find the window afterwards.
TEST_F(ConsoleUpdateTest, NoUpdateWindowDuringAShow) {
    console->show_update_details();  // nothing hinted yet
    EXPECT_EQ(reminder(), nullptr);
    show = true;
    console->_on_update_check_completed(newer("2.0.0"), true);
    EXPECT_FALSE(hint()->isHidden());
    EXPECT_EQ(reminder(), nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("演出进行中，暂不显示更新窗口；结束后可点击新版本提示查看。"));
    // The rule also covers plain answers: even an "up to date" reply to a manual check is held
    // back.
    console->_on_update_check_completed(plain("network"), true);
    EXPECT_EQ(answer(), nullptr);
    show = false;
    // If the probe fails, the console assumes a show is running. A missing window can be opened
    // later, while a window popping up on stage cannot be taken back.
    probe_throws = true;  // unreadable counts as a show
    console->show_update_details();
    EXPECT_EQ(reminder(), nullptr);
    probe_throws = false;
    console->show_update_details();
    EXPECT_NE(reminder(), nullptr);
}

TEST_F(ConsoleUpdateTest, TimeTexts) {
    // No value and the value 0 both mean that there has never been a check. They are told apart
    // from values that cannot be turned into a date, such as NaN or 1e300, which are reported as
    // unknown.
    EXPECT_EQ(MainConsoleWindow::_format_update_time(std::nullopt), QStringLiteral("从未"));
    EXPECT_EQ(MainConsoleWindow::_format_update_time(0.0), QStringLiteral("从未"));
    EXPECT_EQ(MainConsoleWindow::_format_update_time(1e300), QStringLiteral("未知"));
    EXPECT_EQ(MainConsoleWindow::_format_update_time(std::nan("")), QStringLiteral("未知"));
    // The expected text is made from the same moment in local time, so the test passes in any time
    // zone. The 0.7 seconds in the argument must not move the minute shown.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1700000000);
    EXPECT_EQ(MainConsoleWindow::_format_update_time(1700000000.7), at.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    EXPECT_EQ(console->_last_update_confirmation_text(), QStringLiteral("从未"));  // no manifest address here
}

// The controller's state is set by hand and its signal sent, so no download runs. The console has
// to compare the new state with the last one it saw, because the signal alone does not say what
// changed.
TEST_F(ConsoleUpdateTest, DownloadEndsAreReportedOnceInTheStatusLine) {
    tarvo::core::UpdateInstallController* c = console->_update_install_controller;
    struct Row {
        const char* state;
        const char* message;  // nullptr: nothing new
    };
    // The second "ready" follows a first one and must stay silent. "downloading", "paused" and
    // "waiting_for_show" are not ends of a download and say nothing either.
    const Row rows[] = {{"downloading", nullptr},
                        {"ready", "新版本安装包已下载完成，点击新版本提示即可安装。"},
                        {"ready", nullptr},
                        {"paused", nullptr},
                        {"waiting_for_show", nullptr},
                        {"failed", "新版本安装包下载未完成，点击新版本提示查看详情。"}};
    for (const Row& row : rows) {
        // Cleared before each step, otherwise the text of the first "ready" would still stand
        // there and hide whether the second one wrote it again.
        status->clear();
        c->state = QString::fromLatin1(row.state);
        emit c->state_changed();
        EXPECT_EQ(status->text(), row.message ? QString::fromUtf8(row.message) : QString()) << row.state;
    }
}

// A download that runs until it is stopped; nothing leaves the machine.
class IdleDownloader : public tarvo::core::InstallerDownloader {
public:
    using InstallerDownloader::InstallerDownloader;
    // Neither finishes nor fails by itself, so a test finds the state "downloading" for as long as
    // it needs. It looks for the stop request every 5 ms and ends by throwing, so a test that
    // starts it should pause the controller before it ends.
    QString run() override {
        while (!stopped()) QThread::msleep(5);
        throw tarvo::core::DownloadStopped();
    }
};

// The install hand-off with a controller whose installer is ready.
class ConsoleInstallTest : public ConsoleUpdateTest {
protected:
    // Replaces the console's controller with one that allows in-app installs, writes to a
    // temporary folder, and neither downloads nor starts anything. The rest of the hand-off runs
    // through the console's own methods.
    void SetUp() override {
        ConsoleUpdateTest::SetUp();
        tarvo::core::UpdateInstallController::Options o;
        o.directory = dir.path();
        // Asks through the console, so the controller and the console's windows follow the same
        // show flag of the fixture.
        o.is_show_active = [this] { return console->_update_install_show_active(); };
        tarvo::config::UpdateCheckSettings s;
        s.in_app_install_enabled = true;
        o.settings = s;
        o.url_allowed = [](const QString&) { return true; };
        // Only records the path. The size of the list tells whether an install was really started.
        o.launcher = [this](const QString& path, const QStringList&) { launched << path; };
        o.downloader_factory = [](const tarvo::core::InstallerSpec& s, const QString& folder,
                                  tarvo::core::InstallerDownloader::Progress progress, const QString& agent) {
            return std::make_shared<IdleDownloader>(s, folder, std::move(progress), agent);
        };
        delete console->_update_install_controller;
        console->_update_install_controller = new tarvo::core::UpdateInstallController(o, console.get());
        // The console's connection went away with the deleted controller. Without this one the
        // console would not hear of state changes in the new one.
        QObject::connect(console->_update_install_controller, &tarvo::core::UpdateInstallController::state_changed,
                         console.get(), [this] { console->_on_update_install_state_changed(); });
        const QByteArray content("installer");
        // Hash and size are computed from the same bytes that are written to the file below, here
        // 9 of them, so the file passes as a complete download of this version.
        spec = {QStringLiteral("2.0.0"), QStringLiteral("https://dl/x.exe"),
                QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()), content.size()};
        QFile f(QDir(dir.path()).filePath(spec.file_name()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Puts the controller into the state after a finished download. No signal is sent, so the
    // status line stays empty and later checks see only what the tested call writes.
    void make_ready() {
        tarvo::core::UpdateInstallController* c = console->_update_install_controller;
        c->spec = spec;
        c->installer_path = QDir(dir.path()).filePath(spec.file_name());
        c->state = QStringLiteral("ready");
    }
    // Outlives the console: TearDown destroys the console first, and the fixture's members go only
    // afterwards. The controller therefore never loses its folder while it exists.
    QTemporaryDir dir;
    tarvo::core::InstallerSpec spec;
    QStringList launched;
};

// A host window that may refuse to close.
struct Host : QWidget {
    bool refuse = true;
    int close_requests = 0;
    // Counts refused requests as well as accepted ones. Ignoring the event is Qt's way of keeping
    // the window open, as a shell does when the user cancels at a question about unsaved work.
    void closeEvent(QCloseEvent* e) override {
        ++close_requests;
        refuse ? e->ignore() : e->accept();
    }
};

// The controller made here has default options and does not allow in-app installs, so the start is
// refused. The refusal must end in the log, without a download window that would have nothing to
// show.
TEST_F(ConsoleInstallTest, StartFailureOpensNoWindow) {
    tarvo::testing::LogCapture log;
    tarvo::core::InstallerSpec refused = spec;
    console->_update_install_controller->offer(std::nullopt);
    delete console->_update_install_controller;
    console->_update_install_controller = new tarvo::core::UpdateInstallController(console.get());  // not enabled here
    console->_start_update_download(refused);
    EXPECT_EQ(log.count_containing(QStringLiteral("无法开始下载安装包")), 1);
    EXPECT_EQ(console->_update_download_dialog, nullptr);
}

TEST_F(ConsoleInstallTest, DownloadWindowIsOneAndComesBackAfterClosing) {
    make_ready();
    // The same command leads to different windows: once a download task exists it opens the
    // download window, before that the reminder.
    console->show_update_details();  // a download task exists: the window, not the reminder
    QPointer<QDialog> first = console->_update_download_dialog;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(qobject_cast<tarvo::views::UpdateDownloadDialog*>(first.data()), nullptr);
    EXPECT_EQ(reminder(), nullptr);
    console->_open_update_download_dialog();
    EXPECT_EQ(console->_update_download_dialog, first);
    first->close();
    // The window deletes itself through a deferred event, and no event loop is running here.
    // Sending those events by hand completes the deletion so that the pointers can be checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(console->_update_download_dialog, nullptr);
    console->show_update_details();
    EXPECT_NE(console->_update_download_dialog, nullptr);
}

TEST_F(ConsoleInstallTest, ReminderOffersTheInstallAndHandsOverToTheDownload) {
    UpdateCheckResult result = newer("2.0.0");
    // Only a result with an installer description can offer the in-app install. The controller
    // must allow it too, otherwise the reminder has no install button.
    result.update_info->installer = spec;
    console->_on_update_check_completed(result, true);
    ASSERT_NE(reminder(), nullptr);
    ASSERT_NE(reminder()->install_button, nullptr);
    EXPECT_EQ(reminder()->install_button->text(), QStringLiteral("下载并安装"));
    QPointer<UpdateReminderDialog> first = reminder();
    // One click runs through three steps: the reminder closes, the controller starts the download,
    // and the download window opens. The order keeps two update windows from standing on top of
    // each other.
    first->install_button->click();
    EXPECT_EQ(reminder(), nullptr);  // the reminder finished before the download started
    EXPECT_EQ(console->_update_install_controller->state, QStringLiteral("downloading"));
    QPointer<QDialog> window = console->_update_download_dialog;
    ASSERT_NE(window, nullptr);
    // A second start only brings the one window forward, also during a show.
    show = true;
    // A show holds back new downloads, but this one is already running and its window is open. The
    // call must therefore neither open a second window nor put the download into waiting.
    console->_start_update_download(spec);
    EXPECT_EQ(console->_update_download_dialog, window);
    // Ends the idle download, which would otherwise go on looping while the console is being
    // destroyed.
    console->_update_install_controller->pause();
}

// The choice is remembered and not refused: the controller waits for the end of the show, and the
// user gets a status text in place of a window.
TEST_F(ConsoleInstallTest, InstallChosenDuringAShowWaitsWithoutAWindow) {
    show = true;
    console->_start_update_download(spec);
    EXPECT_EQ(console->_update_install_controller->state, QStringLiteral("waiting_for_show"));
    EXPECT_EQ(console->_update_download_dialog, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("演出进行中，暂不显示更新窗口；结束后可点击新版本提示查看。"));
    show = false;
    console->show_update_details();  // after the show the hint leads to the window
    EXPECT_NE(console->_update_download_dialog, nullptr);
    console->_update_install_controller->pause();
}

TEST_F(ConsoleInstallTest, ReadyInstallerIsOfferedAsInstall) {
    make_ready();
    UpdateCheckResult result = newer("2.0.0");
    result.update_info->installer = spec;
    // Called directly, because with a ready installer show_update_details() would open the
    // download window and the reminder would not be seen. The button says "install" only, as there
    // is nothing left to download.
    console->_open_update_reminder(result);
    ASSERT_NE(reminder(), nullptr);
    ASSERT_NE(reminder()->install_button, nullptr);
    EXPECT_EQ(reminder()->install_button->text(), QStringLiteral("安装"));
}

TEST_F(ConsoleUpdateTest, HintWithoutAButtonStillReachesTheShell) {
    delete hint();
    // The announcement to the shell must not depend on the console's own button, since the shell
    // may show the hint in a place of its own.
    console->_on_update_check_completed(newer("3.0.0"), false);
    EXPECT_EQ(hinted, QStringList{QStringLiteral("3.0.0")});
}

TEST_F(ConsoleInstallTest, RefusedInstallChangesNothing) {
    make_ready();
    console->_open_update_download_dialog();
    // The show begins after the window was opened, so the refusal has to come from a check made at
    // the moment of installing and not from the one made when opening.
    show = true;
    const tarvo::core::InstallLaunchResult result = console->_install_downloaded_update();
    // The reason comes back as a short code for the caller. The window stays open, the status line
    // is untouched and nothing is launched, so the user can try again after the show.
    EXPECT_EQ(result.error, QStringLiteral("show"));
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_NE(console->_update_download_dialog, nullptr);
    EXPECT_TRUE(launched.isEmpty());
}

// The installer can only start its work once the program has quit. This test covers the case in
// which the launch succeeds but the main window refuses to close, leaving the user with an
// installer that waits.
TEST_F(ConsoleInstallTest, AcceptedInstallWithARefusingShellExplainsItself) {
    Host shell;
    shell.show();
    console->set_update_dialog_parent(&shell);
    make_ready();
    console->_open_update_download_dialog();
    QPointer<QDialog> window = console->_update_download_dialog;
    // Success here means that the launcher was called, not that the program is closing. The steps
    // after it follow one by one as events are processed.
    ASSERT_TRUE(console->_install_downloaded_update().ok);
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(status->text(), QStringLiteral("正在保存并退出 Tarvo，随后打开安装程序…"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window, nullptr);  // the download window closes first
    // Closing the shell from inside the call could destroy objects that are still in use further
    // up the call chain. The request is therefore put off until control is back in the event loop.
    EXPECT_EQ(shell.close_requests, 0);  // the main window's close waits for the next loop pass
    // Lets the event loop run until the delayed close has reached the shell. The status text is
    // replaced only after the refusal, so it is read after this point.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return shell.close_requests == 1; }));
    EXPECT_EQ(status->text(),
              QStringLiteral("Tarvo 没有退出，安装还没开始。处理完刚才的提示后请退出 Tarvo，安装程序会随后自动打开。"));
    QMessageBox* box = nullptr;
    for (QMessageBox* b : shell.findChildren<QMessageBox*>()) box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("退出并安装"));
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    // Closed by the test because the message box has no other user to answer it.
    box->close();
}

// A manual check through the command table against a scripted update service.
TEST_F(ConsoleUpdateTest, ManualCheckFromTheCommandTableAnswersOnce) {
    tarvo::testing::ScriptedHttpServer server;
    // Atomic because the handler runs on a thread of the HTTP server while the test reads the
    // count on its own.
    std::atomic<int> requests{0};
    server.server().Get("/m", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        // Version 0.1 is older than the running program, so the check succeeds and the answer must
        // be "up to date".
        res.set_content(R"({"latest_version": "0.1"})", "application/json");
    });
    server.start();
    QTemporaryDir cache;
    tarvo::config::UpdateCheckSettings s;
    s.manifest_url = server.url(QStringLiteral("/m"));
    // A file in an empty temporary folder, so data cached by an earlier run cannot answer in place
    // of the server.
    s.cache_file_path = cache.filePath(QStringLiteral("c.json"));
    console->_init_update_check(&s);
    console->command(QStringLiteral("trigger_manual_update_check"))(false);
    // Comes while the first check is still running and must join it. The server sees one request
    // and the user gets one answer.
    console->command(QStringLiteral("trigger_manual_update_check"))(false);
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return answer() != nullptr; }, 5000));
    EXPECT_EQ(answer()->windowTitle(), QStringLiteral("已是最新版本"));
    // Gives a second request time to arrive. Without the wait, a count of 1 could just mean that
    // it was read too early.
    QTest::qWait(100);
    EXPECT_EQ(requests.load(), 1);
}

}  // namespace

// The shell reaches the update commands through the console's command table
// and reads the console's gate verdict.
namespace {
// The link creates its own console, separate from the fixture's, and owns it. The test reaches
// inside only to feed in a result and a probe; the commands and the verdict go through the link,
// as the shell uses them.
TEST_F(ConsoleUpdateTest, ShellReachesTheUpdateCommandsAndTheVerdict) {
    std::unique_ptr<tarvo::views::ConsoleLink> link = tarvo::views::make_main_console_link();
    MainConsoleWindow* inner = link->console();
    EXPECT_TRUE(link->offers(QStringLiteral("trigger_manual_update_check")));
    EXPECT_TRUE(link->offers(QStringLiteral("show_update_details")));
    inner->_on_update_check_completed(newer("2.0.0", "1.5"), false);
    EXPECT_TRUE(link->update_hint_gate_decision().blocked);
    EXPECT_EQ(link->update_hint_gate_decision().minimum_version, QStringLiteral("1.5"));
    // This console does not have the fixture's probe. A fixed "no show" makes sure that the show
    // rule does not hold back the window.
    inner->_update_show_probe = [] { return false; };
    EXPECT_TRUE(link->run(QStringLiteral("show_update_details")));
    EXPECT_NE(inner->_update_dialog, nullptr);
    EXPECT_TRUE(link->run(QStringLiteral("trigger_manual_update_check")));
    // run() only starts the command, so its return value says that the command was found. That the
    // check is under way has to be read from the controller.
    EXPECT_TRUE(inner->_update_check_controller->is_running());
}
}  // namespace

namespace {
// Automatic checking against a scripted update service: the first check runs
// on the next event-loop turn and a newer version only raises the hint.
TEST_F(ConsoleUpdateTest, FirstAutomaticCheckFindsANewerVersionAndOnlyHints) {
    tarvo::testing::ScriptedHttpServer server;
    server.server().Get("/m", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"latest_version": "99.0", "release_notes": ["new"]})", "application/json");
    });
    server.start();
    QTemporaryDir cache;
    tarvo::config::UpdateCheckSettings s;
    s.manifest_url = server.url(QStringLiteral("/m"));
    s.cache_file_path = cache.filePath(QStringLiteral("c.json"));
    // Sets up checking again with the scripted address and cache. It has to come before the start
    // below, which uses these settings.
    console->_init_update_check(&s);
    QPushButton* button = new QPushButton(console.get());
    // A button that has never shown a hint takes the place of the console's own. If it is visible
    // at the end, this check must have made it so.
    console->_update_hint_button = button;
    button->hide();
    console->start_startup_update_check();
    // The start only schedules the check. Start-up can finish first, and the request goes out on a
    // later turn of the event loop.
    EXPECT_FALSE(console->_update_check_controller->is_running());  // not before the loop turns
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !hinted.isEmpty(); }, 5000));
    EXPECT_EQ(hinted, QStringList{QStringLiteral("99.0")});
    EXPECT_FALSE(button->isHidden());
    // Even a version as far ahead as 99.0 opens no window by itself, since the user did not ask
    // for this check.
    EXPECT_EQ(reminder(), nullptr);
    EXPECT_EQ(answer(), nullptr);
}
}  // namespace
