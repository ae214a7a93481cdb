/*
 * Checks the small glyph images that style sheets load. url() names a PNG after its glyph and
 * colour, makes sure that it and an @2x twin exist on disk, and returns the path wrapped in
 * url("..."). The tests strip that wrapping and inspect the files themselves. The files outlast
 * the call, so a later request for the same glyph and colour draws only what is missing.
 */
#include "app/ui/qss_assets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <gtest/gtest.h>

using namespace tarvo::ui;

namespace {
// The opening url(" has 5 characters and the closing ") has 2. For url("/a.png"), 13 characters
// long, this skips 5 and keeps 6, which is /a.png.
QString path_of(const QString& url) { return url.mid(5, url.size() - 7); }
}

TEST(QssAssets, NamesFilesByGlyphAndArgbColour) {
    // The file name comes from the parsed colour and not from the text passed in, so both
    // spellings share one file. A colour without alpha counts as opaque and gets ff in front.
    const QString upper = qss_assets::url("check", "#FFFFFF");
    EXPECT_EQ(upper, qss_assets::url("check", "#ffffff"));
    EXPECT_TRUE(upper.startsWith("url(\"") && upper.endsWith("\")"));
    EXPECT_TRUE(upper.endsWith("/tarvo-qss-assets/check-ffffffff.png\")"));
    // Qt reads eight hex digits as alpha first, so 80 is the opacity here and abcdef the colour.
    EXPECT_TRUE(qss_assets::url("dot", "#80ABCDEF").endsWith("dot-80abcdef.png\")"));
    const QString path = path_of(upper);
    EXPECT_TRUE(QFileInfo::exists(path));
    // Qt finds the high-density version by this exact suffix before the extension, so the style
    // sheet only ever names the 1x file.
    EXPECT_TRUE(QFileInfo::exists(QString(path).replace(".png", "@2x.png")));
    EXPECT_THROW(qss_assets::url("star", "#112233"), std::out_of_range);
}

TEST(QssAssets, DrawsAtBothScalesAndRecreatesOnlyMissingFiles) {
    const QString path = path_of(qss_assets::url("chevron_down", "#123456"));
    const QString twice = QString(path).replace(".png", "@2x.png");
    EXPECT_EQ(QImage(path).size(), QSize(12, 12));
    EXPECT_EQ(QImage(twice).size(), QSize(24, 24));
    // chevron_down at 1x passes (6, 7.5) and leaves the corners empty.
    const QImage one(path);
    // The stroke is antialiased, so a pixel on the line may be only partly covered; the check asks
    // for clear ink, not full opacity.
    EXPECT_GT(qAlpha(one.pixel(6, 7)), 100);
    EXPECT_EQ(qAlpha(one.pixel(0, 11)), 0);
    // The time is read before the @2x file is removed. If it is unchanged after the next call, the
    // intact 1x file was not written again.
    const QDateTime written = QFileInfo(path).lastModified();
    QFile::remove(twice);
    qss_assets::url("chevron_down", "#123456");
    EXPECT_TRUE(QFileInfo::exists(twice));
    EXPECT_EQ(QFileInfo(path).lastModified(), written);
    // The up chevron must be the down one turned over, so row y is compared with row 11 - y of the
    // original. A difference of up to 8 of 255 in alpha is allowed for antialiasing.
    const QImage up(path_of(qss_assets::url("chevron_up", "#123456")));
    const QImage flipped = one.mirrored(false, true);
    int worst = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) worst = std::max(worst, std::abs(qAlpha(up.pixel(x, y)) - qAlpha(flipped.pixel(x, y))));
    EXPECT_LE(worst, 8);
}
