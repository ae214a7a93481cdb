/*
 * Exercises the runtime log from the formatting of one record to the file and the signal that
 * records reach. Messages enter through Qt's logging macros or RuntimeLog::write, and the tests
 * read them back from a temporary file or count them at a QtLogHandler. The attached file is
 * shared by the process, so a test that attaches its own notes the earlier one, detaches before
 * reading and attaches the earlier one again.
 */
#include "app/utils/runtime_log.h"

#include "app/utils/logging_handler.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace tarvo::utils;

Q_LOGGING_CATEGORY(lcRuntimeLogTest, "app.utils.runtime_log_test")

namespace {
QStringList read_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}
}  // namespace

TEST(RuntimeLogTest, LineFormat) {
    LogRecord r;
    r.time = QDateTime(QDate(2025, 3, 1), QTime(14, 2, 3, 117));
    r.level = LogLevel::Info;
    r.thread_name = "MainThread";
    r.logger = "root";
    r.message = QStringLiteral("全局错误处理器已安装");
    EXPECT_EQ(format_log_line(r), QStringLiteral("2025-03-01 14:02:03,117 [INFO] MainThread root - 全局错误处理器已安装"));
}

TEST(RuntimeLogTest, EveryCategoryAndThreadLandsInTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app_runtime.log");
    const QString before = RuntimeLog::attached_file();
    ASSERT_TRUE(RuntimeLog::attach_file(path));
    ASSERT_TRUE(RuntimeLog::attach_file(path));  // same path: nothing added
    qCDebug(lcRuntimeLogTest) << "debug line";
    qCCritical(lcRuntimeLogTest) << "error line";
    qInfo("plain info");
    QThread* worker = QThread::create([] { qCWarning(lcRuntimeLogTest) << "from worker"; });
    worker->setObjectName("catalog-writer");
    worker->start();
    // Waiting here fixes the order of the lines: the worker's record is in place before the
    // critical one is written, so both can be checked by index.
    worker->wait();
    delete worker;
    // An empty logger name is written as "root", the name that the default category of qInfo also
    // gets.
    RuntimeLog::write(LogLevel::Critical, QString(), "critical line");
    RuntimeLog::detach_file_for_tests();
    if (!before.isEmpty()) {
        RuntimeLog::attach_file(before);
    }
    const QStringList lines = read_lines(path);
    // Five records give five lines; had the second attach added another sink, they would appear
    // twice.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith("[DEBUG] MainThread app.utils.runtime_log_test - debug line")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("[ERROR] MainThread app.utils.runtime_log_test - error line"));
    EXPECT_TRUE(lines[2].contains("[INFO] MainThread root - plain info"));
    EXPECT_TRUE(lines[3].contains("[WARNING] catalog-writer app.utils.runtime_log_test - from worker"));
    EXPECT_TRUE(lines[4].contains("[CRITICAL] MainThread root - critical line"));
}

TEST(RuntimeLogTest, QtLogHandlerEmitsMessageAndLevel) {
    QtLogHandler handler;
    QSignalSpy spy(handler.emitter(), &QtLogSignalEmitter::message_written);
    qCWarning(lcRuntimeLogTest) << "shown";
    ASSERT_EQ(spy.count(), 1);  // emitted on the logging thread, before the call returned
    EXPECT_EQ(spy.at(0).at(0).toString(), "shown");
    EXPECT_EQ(spy.at(0).at(1).toInt(), 30);
}

// A log view's slot runs directly on the logging thread; if it writes a
// record in turn, the log must neither dead-lock nor feed the view without end.
TEST(RuntimeLogTest, RecordLoggedBySinkReachesFileWithoutRecursion) {
    QTemporaryDir dir;
    const QString path = dir.filePath("app_runtime.log");
    const QString before = RuntimeLog::attached_file();
    ASSERT_TRUE(RuntimeLog::attach_file(path));
    QtLogHandler handler;
    int received = 0;
    // With no receiver object the lambda is connected directly, so it runs inside the qCWarning
    // call below and its own write re-enters the log.
    QObject::connect(handler.emitter(), &QtLogSignalEmitter::message_written, [&](const QString& message, int) {
        ++received;
        RuntimeLog::write(LogLevel::Debug, QString(), "view saw " + message);
    });
    qCWarning(lcRuntimeLogTest) << "outer";
    RuntimeLog::detach_file_for_tests();
    if (!before.isEmpty()) {
        RuntimeLog::attach_file(before);
    }
    // The nested record goes to the file but is not emitted again: one call of the view, two lines
    // in the file.
    EXPECT_EQ(received, 1);
    const QStringList lines = read_lines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" - outer")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("view saw")) << lines[1].toStdString();
}

#include <pthread.h>
#include <thread>

TEST(RuntimeLogTest, ThreadsNamedOutsideQtKeepTheirName) {
    QString seen;
    std::thread worker([&] {
        // Linux limits a thread name to 15 characters plus the terminator; this one has 14 and is
        // kept whole.
        pthread_setname_np(pthread_self(), "catalog-writer");
        seen = current_thread_name();
    });
    worker.join();
    EXPECT_EQ(seen, "catalog-writer");
}

TEST(RuntimeLogTest, UnnamedThreadsGetAGeneratedName) {
    QString seen;
    // On Linux a new thread inherits the name of the thread that started it, so the generated
    // prefix also shows that an inherited name is not taken for the thread's own.
    std::thread worker([&] { seen = current_thread_name(); });
    worker.join();
    EXPECT_TRUE(seen.startsWith("Thread-")) << seen.toStdString();
}
