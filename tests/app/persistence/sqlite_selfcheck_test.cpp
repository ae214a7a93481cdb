/*
 * Runs the SQLite self-check in-process and compares its three outputs: the return code, the
 * status line on stdout and a copy of that line in a report file. An environment variable picks
 * the report's place, and without it the file goes below the user's runtime folder. Each test sets
 * the environment first, captures the streams around the call, and then cuts the probe database
 * path out of the status line to see that its folder was removed.
 */
#include "app/persistence/sqlite_selfcheck.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include "app/persistence/script_catalog.h"

namespace tarvo::persistence {
namespace {

// A file that cannot be opened reads as empty, so comparing with the non-empty status line also
// proves that the report exists.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SqliteSelfCheck, PassesAndReportsTheProbe) {
    QTemporaryDir dir;
    const QString report = dir.filePath("report.txt");
    qputenv(SQLITE_SELFCHECK_REPORT_ENV, report.toLocal8Bit());
    ::testing::internal::CaptureStdout();
    const int rc = run_sqlite_selfcheck();
    const std::string out = ::testing::internal::GetCapturedStdout();
    qunsetenv(SQLITE_SELFCHECK_REPORT_ENV);
    EXPECT_EQ(rc, 0);
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    ASSERT_EQ(out.rfind("SQLITE_SELF_CHECK_OK sqlite=", 0), 0u) << out;
    EXPECT_EQ(read_all(report).toStdString(), out);
    const auto pos = out.find(" db=");
    ASSERT_NE(pos, std::string::npos);
    // Skips the 4 characters of " db=" and drops the final newline: with size 30 and pos 10 it
    // takes 15 characters from 14, leaving out index 29.
    const QString db = QString::fromStdString(out.substr(pos + 4, out.size() - pos - 5));
    EXPECT_TRUE(db.contains("tarvo_sqlite_selfcheck_"));
    // The probe folder is gone once the check has answered.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(db).path()));
}

TEST(SqliteSelfCheck, ReportGoesToAPrivateFolderAndAFailedWriteIsTold) {
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // Kept apart from the value because qgetenv returns an empty array for both an unset and an
    // empty variable.
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    struct Case {
        QString report_env;  // empty: the default place
        QString expected_file;  // empty: the write fails
    };
    const QString private_report = QDir(runtime.path()).filePath(QStringLiteral("tarvo/") + SQLITE_SELFCHECK_REPORT_NAME);
    const std::vector<Case> cases = {
        {QString(), private_report},
        {runtime.filePath("missing/folder/report.txt"), QString()},
    };
    for (const auto& c : cases) {
        if (c.report_env.isEmpty()) qunsetenv(SQLITE_SELFCHECK_REPORT_ENV);
        else qputenv(SQLITE_SELFCHECK_REPORT_ENV, QFile::encodeName(c.report_env));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // A report that cannot be written does not change the result of the check itself.
        EXPECT_EQ(run_sqlite_selfcheck(), 0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.expected_file.isEmpty()) {
            EXPECT_EQ(err.rfind("SQLITE_SELF_CHECK_REPORT_FAIL ", 0), 0u) << err;
        } else {
            EXPECT_EQ(read_all(c.expected_file).toStdString(), out);
            // The mask keeps the group and other read and search bits, and none of them may be set
            // on the report's folder.
            EXPECT_EQ(QFileInfo(QFileInfo(c.expected_file).path()).permissions() &
                          (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup),
                      QFile::Permissions());
            EXPECT_EQ(err, "");
        }
        const auto pos = out.find(" db=");
        ASSERT_NE(pos, std::string::npos);
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(QString::fromStdString(out.substr(pos + 4, out.size() - pos - 5))).path()));
    }
    qunsetenv(SQLITE_SELFCHECK_REPORT_ENV);
    if (had) qputenv("XDG_RUNTIME_DIR", saved); else qunsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tarvo::persistence
