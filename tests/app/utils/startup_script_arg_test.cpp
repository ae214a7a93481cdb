/*
 * Checks which command-line argument becomes the startup script and what the script lock
 * remembers. The first tests build real files in a temporary folder, because the default check
 * asks the file system; a later one passes its own predicate and needs no files. The lock test
 * uses a path it does not create, so it covers the stored path and not a lock on a file.
 */
#include "app/utils/startup_script_arg.h"

#include "app/utils/file_lock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvo::utils;

namespace {
// ASSERT leaves only this helper: a failed open marks the test as failed, but the caller carries
// on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
}  // namespace

TEST(StartupScriptArgTest, FirstOpenableArgumentWins) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.qivs");
    const QString b = dir.filePath("b.json");
    const QString notes = dir.filePath("notes.txt");
    const QString upper = dir.filePath("Show.QIVS");
    touch(b);
    touch(notes);
    touch(upper);
    QDir().mkpath(dir.filePath("Show.qivs"));  // a folder of that name
    struct Case {
        QStringList argv;
        std::optional<QString> expected;
    } cases[] = {
        {{"prog"}, std::nullopt},
        {{}, std::nullopt},
        {{"prog", a, b}, b},  // a is missing
        {{"prog", "", "-", "--", "--mute", notes, upper}, upper},
        {{"prog", dir.filePath("Show.qivs")}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_startup_script_path(c.argv), c.expected) << c.argv.join(' ').toStdString();
    }
    // The same arguments now give a different answer: b won above only because a did not exist.
    touch(a);
    EXPECT_EQ(resolve_startup_script_path({"prog", a, b}), a);
}

TEST(StartupScriptArgTest, LinksAndRelativePathsAreReturnedAsGiven) {
    QTemporaryDir dir;
    touch(dir.filePath("real.qivs"));
    QFile::link(dir.filePath("real.qivs"), dir.filePath("link.qivs"));
    EXPECT_EQ(resolve_startup_script_path({"prog", dir.filePath("link.qivs")}), dir.filePath("link.qivs"));
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    touch("-Show.qivs");
    // "-Show.qivs" exists with a fitting ending, yet its leading dash rules it out; the winner
    // stays relative.
    EXPECT_EQ(resolve_startup_script_path({"prog", "-Show.qivs", "real.qivs"}), QString("real.qivs"));
    // The current folder belongs to the whole process, so later tests need it put back.
    QDir::setCurrent(old);
}

TEST(StartupScriptArgTest, CustomFileTestSkipsTheFileSystem) {
    int asked = 0;
    const IsFile always = [&](const QString&) {
        ++asked;
        return true;
    };
    EXPECT_TRUE(is_openable_script_path("x/old.JSON", always));
    EXPECT_FALSE(is_openable_script_path("x/.qivs", always));
    EXPECT_FALSE(is_openable_script_path("", always));
    // Fewer calls than paths: a path can be refused before the predicate is asked.
    EXPECT_EQ(asked, 2);
}


TEST(ScriptFileLockTest, RecordsThePathOffWindows) {
    ScriptFileLock lock;
    EXPECT_TRUE(lock.acquire("/tmp/a.qivs"));
    EXPECT_EQ(lock.locked_path(), QString("/tmp/a.qivs"));
    EXPECT_FALSE(lock.is_locked());
    bool ran = false;
    // paused() clears the path while the callback runs and must restore it even when the callback
    // throws.
    EXPECT_THROW(lock.paused([&] {
        ran = true;
        EXPECT_FALSE(lock.locked_path().has_value());
        throw std::runtime_error("save failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(ran);
    EXPECT_EQ(lock.locked_path(), QString("/tmp/a.qivs"));
    lock.release();
    EXPECT_FALSE(lock.locked_path().has_value());
}
