/*
 * Checks the image files that style sheets refer to: url draws a shape in a colour, stores it
 * under assets_folder in a plain and a double size, and returns the text for the style sheet. The
 * file name holds the shape and the colour with its alpha first, so the tests can find, delete or
 * replace a file between calls. The last test points XDG_RUNTIME_DIR at a temporary directory and
 * puts the former value back at its end.
 */
#include "app/ui/native/qss_assets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QImage>
#include <gtest/gtest.h>

using namespace tarvo::ui::native;

TEST(QssAssetsTest, WritesBothSizesOnceAndNamesThePlainFile) {
    const QString folder = assets_folder();
    const QString plain = QDir(folder).filePath("check-ff123456.png");
    const QString big = QDir(folder).filePath("check-ff123456@2x.png");
    // Files left by an earlier run would be kept as they are, so both go first to force a fresh
    // drawing.
    QFile::remove(plain);
    QFile::remove(big);
    EXPECT_EQ(url("check", "#123456"), "url(\"" + QDir::fromNativeSeparators(plain) + "\")");
    QImage small(plain);
    QImage large(big);
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(large.size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(small.pixel(0, 0)), 0);  // transparent background
    EXPECT_GT(qAlpha(large.pixel(13, 22)), 0);  // on the stroke
    // An existing file is used as it stands.
    QFile::remove(big);
    // Text in place of the image makes any redrawing visible: had url written the file again,
    // these bytes would be gone.
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    url("check", "#123456");
    QFile again(big);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), "not an image");
}

TEST(QssAssetsTest, ChevronsAndDots) {
    url("chevron_up", "#A3B4AA");
    EXPECT_EQ(QImage(QDir(assets_folder()).filePath("chevron_up-ffa3b4aa@2x.png")).size(), QSize(24, 24));
    url("dot", "#FFFFFF");
    const QImage dot(QDir(assets_folder()).filePath("dot-ffffffff.png"));
    EXPECT_EQ(qAlpha(dot.pixel(8, 8)), 255);
    EXPECT_EQ(qAlpha(dot.pixel(1, 1)), 0);
    // An unknown shape gives an empty string and leaves no file behind.
    EXPECT_TRUE(url("star", "#000000").isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(assets_folder()).filePath("star-ff000000.png")));
}

TEST(QssAssetsTest, FolderIsPrivateAndNeverALink) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv returns an empty array both for an unset and for an empty variable, so its presence
    // is kept separately for the restore.
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString folder = assets_folder();
    EXPECT_EQ(folder, QDir(runtime.path()).filePath("tarvo-qss-assets"));
    // The temporary runtime directory may itself lie below tempPath, so the check needs the full
    // folder name and not just the temporary path.
    EXPECT_FALSE(folder.startsWith(QDir::tempPath() + "/tarvo-qss-assets"));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther |
                                                 QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup),
              QFile::Permissions());
    EXPECT_FALSE(url("check", "#010203").isEmpty());
    // A link in its place is refused and nothing is written through it.
    QTemporaryDir elsewhere;
    // The real folder has to go first, because QFile::link does not replace an existing entry.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_TRUE(assets_folder().isEmpty());
    // This colour has not been used before in this folder, so success would require writing a new
    // file.
    EXPECT_TRUE(url("check", "#040506").isEmpty());
    EXPECT_TRUE(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
    if (had) qputenv("XDG_RUNTIME_DIR", saved); else qunsetenv("XDG_RUNTIME_DIR");
}
