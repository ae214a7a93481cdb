/*
 * Covers the JSON list of recently used subtitle files: which paths are accepted, how they are
 * normalised and ordered, and how damaged or unwritable files are handled. Tests write or read the
 * raw file beside the public calls, so the stored form is checked as well as the loaded list.
 */
#include "app/persistence/recent_subtitles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/persistence/storage_paths.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

class RecentTest : public ::testing::Test {
protected:
    void write_list(const QByteArray& data) { testing::write_test_file(get_recent_subtitles_path(), data); }
    QByteArray read_list() { return testing::read_test_file(get_recent_subtitles_path()); }
    testing::TempHome home;
};

TEST_F(RecentTest, RecordRules) {
    // The extension matches in any case, autosaves and files in the internal store are refused,
    // and a sibling folder that only shares the data root's name as a prefix is accepted.
    const struct {
        QString path;
        bool ok;
    } cases[] = {
        {"/a/Show.QIVS", true},
        {"/a/x.AutoSave.qivs", false},
        {"/a/notes.json", false},
        {"", false},
        {get_script_store_dir(QStringLiteral("d")) + "/history/h.qivs", false},
        {get_internal_data_root() + "-sibling/s.qivs", true},
    };
    for (const auto& c : cases) EXPECT_EQ(record_recent_subtitle(c.path), c.ok) << c.path.toStdString();
    EXPECT_EQ(load_recent_subtitles(),
              (QStringList{get_internal_data_root() + "-sibling/s.qivs", "/a/Show.QIVS"}));
    // Compares exact bytes: two-space indent, unescaped slashes and no final newline.
    EXPECT_EQ(read_list(), QByteArray("{\n  \"schema\": 1,\n  \"paths\": [\n    \"") +
                               (get_internal_data_root() + "-sibling/s.qivs").toUtf8() +
                               "\",\n    \"/a/Show.QIVS\"\n  ]\n}");
}

TEST_F(RecentTest, NormalisesMovesToFrontAndCaps) {
    record_recent_subtitle("~/x/../a.qivs");
    EXPECT_EQ(load_recent_subtitles(), QStringList{home.file("a.qivs")});
    // Eleven files, 0 to 10, exceed the cap of ten, so the oldest, 0, drops out and 1 is last.
    for (int i = 0; i < 11; ++i) record_recent_subtitle(QStringLiteral("/s/%1.qivs").arg(i));
    QStringList list = load_recent_subtitles();
    EXPECT_EQ(list.size(), 10);
    EXPECT_EQ(list.first(), "/s/10.qivs");
    EXPECT_EQ(list.last(), "/s/1.qivs");
    record_recent_subtitle("/s/5.qivs");
    list = load_recent_subtitles();
    EXPECT_EQ(list.first(), "/s/5.qivs");
    EXPECT_EQ(list[1], "/s/10.qivs");
    EXPECT_EQ(list.size(), 10);
    // Paths that differ only in case are separate entries.
    record_recent_subtitle("/s/A.qivs");
    record_recent_subtitle("/s/a.qivs");
    EXPECT_EQ(load_recent_subtitles().mid(0, 2), (QStringList{"/s/a.qivs", "/s/A.qivs"}));
}

TEST_F(RecentTest, TolerantLoad) {
    testing::LogCapture log;
    // Schema 1.0 equals 1. Non-strings and empty strings are skipped, and a duplicate keeps its
    // first position.
    write_list(R"({"schema": 1.0, "paths": [3, null, "", "/a.qivs", "/b.qivs", "/a.qivs"], "other": true})");
    EXPECT_EQ(load_recent_subtitles(), (QStringList{"/a.qivs", "/b.qivs"}));
    QByteArray many = R"({"schema": 1, "paths": [)";
    for (int i = 0; i < 12; ++i) many += (i ? "," : "") + QByteArray("\"/") + QByteArray::number(i) + ".qivs\"";
    write_list(many + "]}");
    EXPECT_EQ(load_recent_subtitles().size(), 10);
    // Loading caps the result at ten but leaves the twelve stored entries untouched.
    EXPECT_EQ(read_list(), many + "]}");
    for (const char* other : {R"({"schema": 2, "paths": ["/a.qivs"]})", R"({"schema": "1", "paths": ["/a.qivs"]})",
                              R"({"paths": ["/a.qivs"]})", R"({"schema": 1, "paths": "x"})", "[]"}) {
        write_list(other);
        EXPECT_TRUE(load_recent_subtitles().isEmpty()) << other;
    }
    EXPECT_TRUE(log.lines().isEmpty());
    // A byte order mark counts as a parse failure and is logged, unlike the valid JSON of the
    // wrong shape above, which is ignored silently.
    write_list("\xEF\xBB\xBF{\"schema\": 1, \"paths\": []}");
    EXPECT_TRUE(load_recent_subtitles().isEmpty());
    EXPECT_EQ(log.count_containing("读取最近字幕列表失败，将忽略"), 1);
    write_list("{broken");
    // Recording replaces an unreadable list with a fresh one.
    EXPECT_TRUE(record_recent_subtitle("/new.qivs"));
    EXPECT_EQ(load_recent_subtitles(), QStringList{"/new.qivs"});
}

TEST_F(RecentTest, RemoveAndClear) {
    // Removing from a list that does not exist creates no file, whereas clearing writes an empty
    // one.
    remove_recent_subtitle("/a.qivs");
    EXPECT_FALSE(QFileInfo::exists(get_recent_subtitles_path()));
    clear_recent_subtitles();
    EXPECT_EQ(read_list(), "{\n  \"schema\": 1,\n  \"paths\": []\n}");
    record_recent_subtitle("/a.qivs");
    record_recent_subtitle("/b.qivs");
    remove_recent_subtitle("/x/../a.qivs");
    EXPECT_EQ(load_recent_subtitles(), QStringList{"/b.qivs"});
}

TEST_F(RecentTest, WriteFailureStillRecords) {
    // A regular file stands where a folder is needed, so the write must fail.
    const QString blocked = home.file("file");
    QFile f(blocked);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    testing::LogCapture log;
    // True means the path qualified for the list, not that it was saved.
    EXPECT_TRUE(record_recent_subtitle("/a.qivs", blocked + "/list.json"));
    EXPECT_EQ(log.count_containing("写入最近字幕列表失败"), 1);
}

}  // namespace
}  // namespace tarvo::persistence
