/*
 * Drives the store that loads and saves the screen settings of three subtitle windows as one JSON
 * file. Loading yields a usable set in every case tried here and reports trouble through a
 * warning, a rewrite flag and the log, all judged afresh on the next load. A file that is damaged
 * or has an unsupported version is renamed aside; one with bad entries stays and is flagged for
 * rewriting. Saving is stricter: it throws on inconsistent input or a failed write and leaves the
 * previous file as it was.
 */
#include "app/persistence/subtitle_screen_config_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/resource.h>

#include <QDateTime>

#include "app/persistence/storage_paths.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

using utils::Json;

using core::SubtitleScreenConfigError;
using core::SubtitleWindowScreenConfig;
using Store = SubtitleScreenConfigStore;

// Goes through from_dict, so the angle has to be one the configuration accepts, such as 90.
SubtitleWindowScreenConfig rotated(int id, int degrees) {
    return SubtitleWindowScreenConfig::from_dict(id, Json{{"rotation", degrees}});
}
int rotation_of(const SubtitleWindowScreenConfig& c) { return static_cast<int>(c.rotation); }

class ScreenConfigStoreTest : public ::testing::Test {
protected:
    // The config subfolder does not exist at first, which lets a test see whether loading creates
    // it.
    QString file() const { return _dir.filePath("config/subtitle_screen_config.json"); }
    void write(const QByteArray& data) { testing::write_test_file(file(), data); }
    // Hidden files are listed too, so that a leftover temporary file cannot go unnoticed.
    QStringList siblings() const {
        return QDir(QFileInfo(file()).path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QTemporaryDir _dir;
};

TEST_F(ScreenConfigStoreTest, MissingFileGivesDefaultsAndCreatesNothing) {
    Store store(file());
    const auto configs = store.load();
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs.at(3).window_id, 3);
    EXPECT_FALSE(store.warning());
    EXPECT_FALSE(store.needs_rewrite());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(file()).path()));
}

TEST_F(ScreenConfigStoreTest, DamagedFilesAreMovedAside) {
    testing::LogCapture log;
    // Four kinds of damage: an empty file, JSON cut off in the middle, a root that is not an
    // object, and bytes that are not UTF-8.
    for (const QByteArray& bad : {QByteArray(""), QByteArray("{\"schema_version\": 1, \"win"), QByteArray("[1]"),
                                  QByteArray("\xff\xfe")}) {
        write(bad);
        Store store(file());
        store.load();
        ASSERT_TRUE(store.warning()) << bad.toStdString();
        EXPECT_TRUE(store.warning()->startsWith("字幕屏幕配置损坏，已恢复默认值，损坏文件已移至 subtitle_screen_config.corrupt-"));
        // The bad file has been moved away, so there is nothing left to rewrite.
        EXPECT_FALSE(store.needs_rewrite());
        EXPECT_FALSE(QFileInfo::exists(file()));
        // The second load finds no file, which is a normal state and clears the warning.
        store.load();
        EXPECT_FALSE(store.warning());
        for (const QString& name : siblings()) QFile::remove(QFileInfo(file()).dir().filePath(name));
    }
    // Of the four inputs just "[1]" parses and then fails on the type of its root.
    EXPECT_EQ(log.count_containing("配置根节点必须是对象"), 1);
}

TEST_F(ScreenConfigStoreTest, UnsupportedVersionsAreMovedAsideWithTheirTag) {
    // The tag goes into the backup's file name and is reduced to harmless characters, so "../x"
    // becomes "x" and an empty text "unknown". The display form goes into the warning and keeps
    // quotes around strings, which tells the text '1' from the number 1.
    const struct {
        const char* version;  // JSON text, or null for an absent key
        const char* tag;
        const char* display;
    } cases[] = {{"2", "2", "2"},       {nullptr, "None", "None"},   {"null", "None", "None"},
                 {"\"1\"", "1", "'1'"}, {"\"../x\"", "x", "'../x'"}, {"\"\"", "unknown", "''"},
                 {"1.5", "1.5", "1.5"}};
    for (const auto& c : cases) {
        write(c.version ? QByteArray("{\"schema_version\": ") + c.version + "}" : QByteArray("{}"));
        Store store(file());
        store.load();
        // The tag is escaped because the dot in 1.5 would otherwise match any character.
        const QRegularExpression name(QStringLiteral("^subtitle_screen_config\\.unsupported-v%1-\\d{8}_\\d{6}\\.json$")
                                          .arg(QRegularExpression::escape(c.tag)));
        ASSERT_EQ(siblings().size(), 1);
        EXPECT_TRUE(name.match(siblings().first()).hasMatch()) << siblings().first().toStdString();
        EXPECT_EQ(*store.warning(), QStringLiteral("不支持的字幕屏幕配置版本: %1，已恢复默认值，原配置已移至 %2")
                                           .arg(QString::fromUtf8(c.display), siblings().first()));
        QFile::remove(QFileInfo(file()).dir().filePath(siblings().first()));
    }
    // 1.0 equals the supported version 1 and is accepted, unlike the string "1" above.
    write(R"({"schema_version": 1.0})");
    Store store(file());
    store.load();
    EXPECT_FALSE(store.warning());
}

TEST_F(ScreenConfigStoreTest, FailedMoveKeepsTheFileAndDropsTheSuffix) {
    write(R"({"schema_version": 2})");
    // Occupy the backup names of the next seconds with non-empty folders:
    // a file cannot be renamed over them.
    const QDateTime now = QDateTime::currentDateTime();
    // The backup name holds the second at which load runs, so three seconds in a row are blocked
    // in case the clock ticks on. The trailing /x is what makes each folder non-empty.
    for (int s = 0; s < 3; ++s)
        QDir().mkpath(QFileInfo(file()).dir().filePath(
            "subtitle_screen_config.unsupported-v2-" + now.addSecs(s).toString("yyyyMMdd_HHmmss") + ".json/x"));
    testing::LogCapture log;
    Store store(file());
    store.load();
    // No new location is named, because the file was not moved.
    EXPECT_EQ(*store.warning(), "不支持的字幕屏幕配置版本: 2，已恢复默认值");
    EXPECT_TRUE(QFileInfo::exists(file()));
    // The reason is the rename's own (a file cannot replace a folder), not a later one.
    const QString expected = QString::fromLocal8Bit(std::strerror(EISDIR));
    EXPECT_EQ(log.count_containing(": " + expected), 1) << log.lines().join("\n").toStdString();
}

TEST_F(ScreenConfigStoreTest, WindowSettingsAndBadWindows) {
    testing::LogCapture log;
    // An absent window_settings is fine; an explicit null, tried next, is reported.
    write(R"({"schema_version": 1})");
    Store store(file());
    store.load();
    EXPECT_FALSE(store.warning());
    EXPECT_FALSE(store.needs_rewrite());
    write(R"({"schema_version": 1, "window_settings": null})");
    store.load();
    EXPECT_EQ(*store.warning(), "字幕屏幕配置中的 window_settings 无效，已使用默认值");
    EXPECT_TRUE(store.needs_rewrite());
    EXPECT_TRUE(QFileInfo::exists(file()));
    // Window 1 is valid and 45 is not an accepted rotation. A null entry means defaults without
    // complaint, and window 4 is ignored because there are three windows.
    write(R"({"schema_version": 1, "window_settings": {"1": {"rotation": 90}, "2": {"rotation": 45},
              "3": null, "4": {"rotation": "x"}}})");
    const auto configs = store.load();
    EXPECT_EQ(rotation_of(configs.at(1)), 90);
    EXPECT_EQ(rotation_of(configs.at(2)), 0);
    EXPECT_EQ(*store.warning(), "字幕窗口 2 的屏幕配置无效，已恢复默认值");
    EXPECT_TRUE(store.needs_rewrite());
    EXPECT_EQ(log.count_containing("Invalid subtitle screen config for window 2"), 1);
    // Both bad windows are joined in a single warning.
    write(R"({"schema_version": 1, "window_settings": {"1": [], "3": {"rotation": 1}}})");
    store.load();
    EXPECT_EQ(*store.warning(), "字幕窗口 1、3 的屏幕配置无效，已恢复默认值");
}

TEST_F(ScreenConfigStoreTest, SaveWritesAllWindowsAtomically) {
    Store store(_dir.filePath("new/folder/subtitle_screen_config.json"));
    const auto styled = SubtitleWindowScreenConfig::from_dict(
        1, Json{{"rotation", 180}, {"style_adjustment", {{"font", "思源黑体"}}}});
    // Window 3 is left out on purpose; the saved file must still contain it with default values.
    store.save({{1, styled}, {2, rotated(2, 90)}});
    QFile f(store.path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.endsWith("}\n"));
    EXPECT_EQ(QFileInfo(store.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_TRUE(bytes.contains("\"font\": \"思源黑体\""));
    const Json doc = Json::parse(bytes.toStdString());
    // The key order of the file is kept by the parser, so this checks what was written first.
    EXPECT_EQ(doc.begin().key(), "schema_version");
    EXPECT_EQ(doc["window_settings"].size(), 3u);
    EXPECT_EQ(doc["window_settings"]["3"]["rotation"], 0);
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)")
                    .match(utils::from_utf8(doc["updated_at"]))
                    .hasMatch());
    const auto loaded = store.load();
    EXPECT_EQ(loaded.at(1), styled);
    EXPECT_FALSE(store.warning());
    EXPECT_FALSE(store.needs_rewrite());

    try {
        // The map key and the id inside the configuration must agree, or the settings would land
        // under the wrong window.
        store.save({{1, SubtitleWindowScreenConfig::default_for(2)}});
        FAIL();
    } catch (const SubtitleScreenConfigError& e) {
        EXPECT_STREQ(e.what(), "窗口配置键 1 与配置 window_id 2 不一致");
    }
    SubtitleWindowScreenConfig bad = SubtitleWindowScreenConfig::default_for(3);
    // Setting the fields directly bypasses the checks in from_dict, so save has to refuse the
    // value itself.
    bad.custom_width = -5;
    bad.resolution_source = core::ResolutionSource::CUSTOM;
    EXPECT_THROW(store.save({{3, bad}}), SubtitleScreenConfigError);
    EXPECT_EQ(rotation_of(store.load().at(1)), 180);  // untouched by the refused saves
}

TEST_F(ScreenConfigStoreTest, WriteFailureKeepsThePreviousFile) {
    Store store(file());
    store.save({});
    // A file-size limit makes the write itself fail (also for root).
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process; when it is ignored, the write returns an error
    // instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    // Sixteen bytes is less than the document needs. The hard limit is untouched, so the old soft
    // limit can be put back.
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_ANY_THROW(store.save({{1, rotated(1, 90)}}));
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    // Rotation 0 comes from the first save, so the failed one did not replace the file.
    EXPECT_EQ(rotation_of(store.load().at(1)), 0);
    for (const QString& name : siblings()) EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
}

TEST(ScreenConfigStoreDefaults, DefaultPathIsTheConfigFolder) {
    testing::TempHome home;
    EXPECT_EQ(Store().path(), get_subtitle_screen_config_path());
}

}  // namespace
}  // namespace tarvo::persistence
