/*
 * Feeds errors to the global handler by direct call, from a guarded worker and by letting one
 * escape a thread, then checks the three outlets: a report file, a critical log record and a
 * dialog request. The handler's state is shared by the whole process, so the fixture resets it,
 * deletes old reports and attaches a log sink before each case. Dialogs go through a dispatcher
 * signal to a presenter, which is why the dialog case processes events after raising an error.
 */
#include "app/utils/global_error_handler.h"

#include "app/utils/runtime_log.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tarvo::utils;

namespace {

// The filter leaves out the ordinary log file that shares the folder, so counts cover reports
// alone.
QStringList report_files() {
    return QDir(logs_dir()).entryList({"error_*.log"}, QDir::Files, QDir::Name);
}

QString read(const QString& path) {
    QFile f(QDir(logs_dir()).filePath(path));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class ErrorHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        static QTemporaryDir logs;  // one folder for the run: the log file stays attached
        set_logs_dir_for_tests(logs.path());
        reset_error_handler_for_tests();
        // The folder outlives a single case, and reports left by an earlier one would spoil the
        // file counts below.
        for (const QString& f : report_files()) {
            QFile::remove(QDir(logs_dir()).filePath(f));
        }
        // Thread and message are joined into one string so that a case can check both with one
        // prefix.
        _sink = RuntimeLog::add_sink([this](const LogRecord& r) {
            if (r.level == LogLevel::Critical) {
                criticals << r.thread_name + "|" + r.message;
            }
        });
    }
    // The sink holds this, so it must be detached before the fixture object is destroyed.
    void TearDown() override { RuntimeLog::remove_sink(_sink); }
    QStringList criticals;
    int _sink = 0;
};

}  // namespace

TEST_F(ErrorHandlerTest, ReportHoldsTheItemsInOrder) {
    QString error;
    const QString path = build_error_report("std::runtime_error", "boom", QString(), "worker-1", &error);
    ASSERT_FALSE(path.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^error_\\d{8}_\\d{6}_\\d{6}\\.log$")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList items = QString::fromUtf8(f.readAll()).split('\n');
    ASSERT_GE(items.size(), 10);
    EXPECT_EQ(items[0], "Tarvo Error Report");
    EXPECT_TRUE(items[1].startsWith("Timestamp: "));
    EXPECT_EQ(items[2], "Thread: worker-1");
    EXPECT_TRUE(items[4].startsWith("Platform: "));
    EXPECT_EQ(items[5], "");
    EXPECT_EQ(items[6], "Traceback:");
    // No traceback text was passed, so the line with type and message follows directly under the
    // heading.
    EXPECT_EQ(items[7], "std::runtime_error: boom");
    EXPECT_EQ(items[8], "");
}

TEST_F(ErrorHandlerTest, SameErrorWithinTheWindowIsIgnored) {
    process_unhandled_exception("E", "same", QString(), "MainThread");
    process_unhandled_exception("E", "same", QString(), "MainThread");
    process_unhandled_exception("E", "other text", QString(), "MainThread");
    process_unhandled_exception("F", "other text", QString(), "MainThread");
    // Four calls give three records: the second repeats the first in type and text, while the
    // third differs in text and the fourth in type. A repeat needs both to match.
    ASSERT_EQ(criticals.size(), 3);
    EXPECT_TRUE(criticals[0].startsWith(QStringLiteral("MainThread|捕获未处理异常(thread=MainThread): same")));
    // At least 1.5 s later the same error is handled again.
    QThread::msleep(1550);
    process_unhandled_exception("F", "other text", QString(), "MainThread");
    EXPECT_EQ(criticals.size(), 4);
}

TEST_F(ErrorHandlerTest, WorkerThreadExceptionsNameTheirThread) {
    QThread* worker = QThread::create([] {
        // The guard catches the exception inside the thread; if it left the thread function, the
        // whole process would terminate.
        run_guarded("ErrorProbe", [] { throw std::logic_error("from worker"); });
    });
    worker->setObjectName("ErrorProbe");
    worker->start();
    // The thread has to finish before the delete, since destroying a running QThread is fatal.
    // Waiting also makes the record and report complete before they are checked.
    worker->wait();
    delete worker;
    ASSERT_EQ(criticals.size(), 1);
    EXPECT_TRUE(criticals[0].startsWith(QStringLiteral("ErrorProbe|捕获未处理异常(thread=ErrorProbe): from worker")));
    const QStringList files = report_files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(read(files[0]).contains("Thread: ErrorProbe\n"));
    EXPECT_TRUE(read(files[0]).contains("std::logic_error: from worker"));
}

TEST_F(ErrorHandlerTest, EmptyTextGivesTypeAndColonSummary) {
    ASSERT_TRUE(install_global_error_handler());
    ErrorDialogDispatcher* dispatcher = error_dialog_dispatcher();
    ASSERT_NE(dispatcher, nullptr);
    QSignalSpy spy(dispatcher, &ErrorDialogDispatcher::show_error_dialog_signal);
    process_unhandled_exception("ValueError", "", QString(), "MainThread");
    ASSERT_EQ(spy.count(), 1);
    // With no message the summary is still type, colon and space, so the dialog text is not blank.
    EXPECT_EQ(spy.at(0).at(0).toString(), "ValueError: ");
}

TEST_F(ErrorHandlerTest, OneDialogAtATime) {
    ASSERT_TRUE(install_global_error_handler());
    int shown = 0;
    set_error_dialog_presenter([&](const QString&, const QString&) {
        ++shown;
        // A second error while the dialog runs is reported but brings no dialog.
        process_unhandled_exception("Second", "while open", QString(), "MainThread");
        // Delivers any dialog request from the second error while the first presenter is still on
        // the stack. Without the one-at-a-time rule it would re-enter here and raise the count.
        QCoreApplication::processEvents();
    });
    process_unhandled_exception("First", "error", QString(), "MainThread");
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 1);
    // Holding back a dialog must not hold back the report: both errors have their file.
    EXPECT_EQ(report_files().size(), 2);
    // Once the first presenter has returned, a new error may open a dialog again.
    process_unhandled_exception("Third", "after close", QString(), "MainThread");
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, 2);
    // The presenter refers to the local counter, so it is removed before that goes out of scope.
    set_error_dialog_presenter({});
}

TEST_F(ErrorHandlerTest, InstallingTwiceLogsOnce) {
    ASSERT_TRUE(install_global_error_handler());
    QStringList infos;
    // Attached after the first installation, so it can only catch a message from the second.
    const int sink = RuntimeLog::add_sink([&](const LogRecord& r) { infos << r.message; });
    ASSERT_TRUE(install_global_error_handler());
    RuntimeLog::remove_sink(sink);
    EXPECT_FALSE(infos.contains(QStringLiteral("全局错误处理器已安装")));
}

#include <thread>

TEST(ErrorHandlerDeathTest, ExceptionLeavingAThreadIsReportedBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "fast");
    QTemporaryDir logs;
    // Set before the death test forks, so the child writes its report to a folder the parent can
    // read afterwards.
    set_logs_dir_for_tests(logs.path());
    EXPECT_DEATH(
        {
            install_global_error_handler();
            std::thread([] {
                // A plain std::thread has no Qt object name, so the report has to take the
                // system's thread name. Linux allows 15 characters there, and this one has 12.
                pthread_setname_np(pthread_self(), "probe-worker");
                throw std::runtime_error("escaped the thread");
            }).join();
        },
        "");
    const QStringList files = QDir(logs.path()).entryList({"error_*.log"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile f(QDir(logs.path()).filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(report.contains("Thread: probe-worker\n"));
    EXPECT_TRUE(report.contains("std::runtime_error: escaped the thread"));
}
