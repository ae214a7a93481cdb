// Every file the console writes is its user's alone, whatever the umask.
#include "app/persistence/script_catalog.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/global_error_handler.h"
#include "app/utils/runtime_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

using namespace tarvo;

namespace {

// Uses lstat, so a symbolic link is judged by itself and not by its target. A failed lookup gives
// 01000, which lies outside the 0777 mask and so cannot equal an expected mode: a missing file
// fails the comparison instead of passing by chance.
unsigned mode_of(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

// The umask belongs to the whole process, so the old one is put back when the test ends, also
// after an early ASSERT return. Under 022 a file created with 0666 comes out as 0644 and a folder
// created with 0777 as 0755, so the modes expected below cannot come from the umask.
struct UsualUmask {
    mode_t previous = ::umask(022);
    ~UsualUmask() { ::umask(previous); }
};

}  // namespace

TEST(OwnerOnlyFiles, FilesAreOwnerOnlyAndFoldersPrivate) {
    UsualUmask umask_022;
    QTemporaryDir dir;
    struct Case {
        const char* label;
        std::function<QString()> write;  // returns the path to inspect, or "mode:<octal>" when seen while open
        unsigned mode;
    };
    const std::vector<Case> cases = {
        {"catalogue database",
         [&] {
             auto c = persistence::connect_catalog(dir.filePath("db/catalog.db"));
             c->close();
             return dir.filePath("db/catalog.db");
         },
         0600},
        {"catalogue write-ahead log",
         [&] {
             auto c = persistence::connect_catalog(dir.filePath("db/catalog.db"));
             persistence::ScriptUpsert up;
             persistence::upsert_script(*c, QStringLiteral("d"), up);
             const QString wal = dir.filePath("db/catalog.db-wal");
             // Read while the connection is open, because SQLite normally deletes the -wal file
             // when the last connection closes.
             const unsigned m = mode_of(wal);
             c->close();
             return QStringLiteral("mode:%1").arg(m, 0, 8);
         },
         0600},
        {"runtime log",
         [&] {
             const QString path = dir.filePath("logs/app_runtime.log");
             persistence::ensure_directory(dir.filePath("logs"));
             EXPECT_TRUE(utils::RuntimeLog::attach_file(path));
             utils::RuntimeLog::detach_file_for_tests();
             return path;
         },
         0600},
        {"crash report",
         [&] {
             utils::set_logs_dir_for_tests(dir.filePath("crash"));
             const QString path = utils::build_error_report("E", "boom", "", "main");
             utils::set_logs_dir_for_tests(QString());
             return path;
         },
         0600},
        {"atomic write", [&] {
             const QString path = dir.filePath("plain.txt");
             EXPECT_TRUE(utils::write_file_atomic(QFile::encodeName(path).toStdString(), "x"));
             return path;
         },
         0600},
        {"new folders", [&] { return persistence::ensure_directory(dir.filePath("a/b/c")); }, 0700},
        {"their new parents", [&] { return dir.filePath("a"); }, 0700},
    };
    // The order counts: the last case creates nothing and inspects the "a" that the case before it
    // made on the way to "a/b/c".
    for (const auto& c : cases) {
        const QString path = c.write();
        ASSERT_FALSE(path.isEmpty()) << c.label;
        // "mode:600" loses its five-character prefix and is parsed in base 8, giving 0600.
        const unsigned mode = path.startsWith("mode:") ? path.mid(5).toUInt(nullptr, 8) : mode_of(path);
        EXPECT_EQ(mode, c.mode) << c.label << " " << path.toStdString();
    }
}

TEST(OwnerOnlyFiles, RuntimeLogIsNeverOpenedThroughALink) {
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.txt");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    const QString log = dir.filePath("app_runtime.log");
    ASSERT_TRUE(QFile::link(target, log));
    QString error;
    EXPECT_FALSE(utils::RuntimeLog::attach_file(log, &error));
    EXPECT_FALSE(error.isEmpty());
    // The refused attach must leave no usable log behind: this record would otherwise land in the
    // link's target, which was created empty and is read back below.
    utils::RuntimeLog::write(utils::LogLevel::Error, "test", "must not reach the link");
    QFile check(target);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_TRUE(check.readAll().isEmpty());
}
