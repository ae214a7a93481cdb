#include "app/persistence/sqlite_selfcheck.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include "app/persistence/script_catalog.h"

namespace tarvo::persistence {
namespace {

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
    ASSERT_EQ(out.rfind("SQLITE_SELF_CHECK_OK sqlite=", 0), 0u) << out;
    EXPECT_EQ(read_all(report).toStdString(), out);
    const auto pos = out.find(" db=");
    ASSERT_NE(pos, std::string::npos);
    const QString db = QString::fromStdString(out.substr(pos + 4, out.size() - pos - 5));
    EXPECT_TRUE(db.contains("tarvo_sqlite_selfcheck_"));
    auto c = connect_catalog(db);
    EXPECT_EQ(count_scripts(*c), 1);
    EXPECT_EQ(list_paths(*c, "selfcheck-doc").size(), 1u);
    c->close();
    QDir(QFileInfo(db).path()).removeRecursively();
}

}  // namespace
}  // namespace tarvo::persistence
