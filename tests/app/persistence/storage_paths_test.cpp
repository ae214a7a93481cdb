/*
 * Pins the rules that turn document ids, script names and times into paths below the data root.
 * Most tests use a temporary home and compare full strings, since the functions compute paths
 * without touching the disk; the directory helper is the exception and is tested on real files.
 * Ids and names pass through one slug rule before they become path parts. Automatic history names
 * also depend on a remembered last stamp, which is shared by the whole process and therefore reset
 * around the test that checks it.
 */
#include "app/persistence/storage_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "support/temp_home.h"

namespace tarvo::persistence {
namespace {

TEST(StoragePaths, SlugRule) {
    // Separators, control characters and symbols become underscores, and outer blanks and dots go:
    // "../x" turns into ".._x" and then "_x". A composed é is a letter and stays, while a separate
    // combining accent is replaced. The emoji takes two UTF-16 units but gives one underscore.
    // When nothing usable is left, the slug is "unknown".
    const struct {
        std::optional<QString> in;
        QString out;
    } cases[] = {
        {std::nullopt, "unknown"},
        {QString(), "unknown"},
        {QStringLiteral("   "), "unknown"},
        {QStringLiteral(".."), "unknown"},
        {QStringLiteral("."), "unknown"},
        {QStringLiteral("  My Show  "), "My Show"},
        {QStringLiteral("a/b\\c:d"), "a_b_c_d"},
        {QStringLiteral("../x"), "_x"},
        {QStringLiteral("--x--"), "--x--"},
        {QStringLiteral("Scene 2."), "Scene 2"},
        {QStringLiteral("a\tb\nc"), "a_b_c"},
        {QStringLiteral("雷雨"), "雷雨"},
        {QStringLiteral("《雷雨》"), "_雷雨_"},
        {QString::fromUtf8("caf\u00e9"), QString::fromUtf8("caf\u00e9")},
        {QString::fromUtf8("cafe\u0301"), "cafe_"},
        {QString::fromUtf8("x\u00b2\u00bd"), QString::fromUtf8("x\u00b2\u00bd")},
        {QString::fromUtf8("hi\U0001F600"), "hi_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_slug(c.in), c.out) << c.in.value_or("<none>").toStdString();
        EXPECT_EQ(sanitize_slug(sanitize_slug(c.in)), c.out);  // idempotent
    }
    // Long names are not shortened.
    EXPECT_EQ(sanitize_slug(QString(300, QLatin1Char('a'))).size(), 300);
}

TEST(StoragePaths, LayoutBelowTheDataRoot) {
    testing::TempHome home;
    const QString root = get_internal_data_root();
    EXPECT_TRUE(root.endsWith("/Tarvo"));
    EXPECT_EQ(get_script_store_root(), root + "/script_store");
    EXPECT_EQ(get_catalog_db_path(), root + "/catalog.db");
    EXPECT_EQ(get_config_root(), root + "/config");
    EXPECT_EQ(get_subtitle_screen_config_path(), root + "/config/subtitle_screen_config.json");
    EXPECT_EQ(get_script_store_dir(std::nullopt), root + "/script_store/unknown");
    EXPECT_EQ(get_script_manifest_path(std::nullopt), root + "/script_store/unknown/manifest.json");
    // Without an id there is no legacy draft to look for, whereas the store folder and manifest
    // above fall back to "unknown".
    EXPECT_FALSE(get_legacy_script_draft_path(std::nullopt));
    EXPECT_FALSE(get_legacy_script_draft_path(QString()));
    EXPECT_EQ(get_legacy_script_draft_path(QStringLiteral("a/b")), root + "/script_store/a_b/draft.json");
    EXPECT_EQ(get_default_user_scripts_root(), home.path() + "/Documents/Quenbro/Tarvo/Scripts");
    EXPECT_EQ(get_legacy_user_scripts_roots(), std::vector<QString>{home.path() + "/Tarvo/Scripts"});
    // Computing paths creates nothing.
    EXPECT_FALSE(QFileInfo::exists(root));
}

// A given id names the folder, then the fallback key does, and with neither the current time is
// used.
TEST(StoragePaths, DraftAndHistoryKeyRule) {
    testing::TempHome home;
    const QString store = get_script_store_root();
    EXPECT_EQ(get_script_draft_path(QStringLiteral("abc"), QStringLiteral("x")), store + "/abc/draft.autosave.qivs");
    EXPECT_EQ(get_script_draft_path(std::nullopt, QStringLiteral("20240101_120000")),
              store + "/20240101_120000/draft.autosave.qivs");
    // A blank id still counts as given, so it becomes "unknown" and the fallback "x" is ignored.
    EXPECT_EQ(get_script_draft_path(QStringLiteral("   "), QStringLiteral("x")), store + "/unknown/draft.autosave.qivs");
    EXPECT_EQ(get_script_history_dir(QStringLiteral("abc")), store + "/abc/history");
    const QString now_dir = get_script_draft_path(std::nullopt);
    // The store path is escaped because it may contain characters that mean something in a
    // pattern.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::escape(store) + "/\\d{8}_\\d{6}/draft\\.autosave\\.qivs")
                    .match(now_dir)
                    .hasMatch())
        << now_dir.toStdString();
}

TEST(StoragePaths, AutomaticHistoryStampsNeverRepeat) {
    // Forgets the stamp left by earlier calls, which would otherwise push the first result
    // forward.
    detail::reset_history_stamp_for_tests();
    EXPECT_EQ(detail::next_history_stamp("20250314_093005_123456"), "20250314_093005_123456");
    EXPECT_EQ(detail::next_history_stamp("20250314_093005_123456"), "20250314_093005_123457");
    // The clock went back a second here. The result continues from the last stamp, 123457 + 1, so
    // names keep rising.
    EXPECT_EQ(detail::next_history_stamp("20250314_093004_000000"), "20250314_093005_123458");
    detail::reset_history_stamp_for_tests();
    detail::next_history_stamp("20250314_093005_999999");
    // The tail grows to seven digits instead of carrying into the seconds; the stamp is still
    // unique.
    EXPECT_EQ(detail::next_history_stamp("20250314_093005_999999"), "20250314_093005_1000000");
    detail::reset_history_stamp_for_tests();
    detail::next_history_stamp("nounderscore");
    EXPECT_EQ(detail::next_history_stamp("nounderscore"), "nounderscore");  // no tail: clock stands
    detail::reset_history_stamp_for_tests();
}

TEST(StoragePaths, HistoryFileNames) {
    testing::TempHome home;
    // The time has milliseconds, so 123 ms is written as the six-digit tail 123000.
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 30, 5, 123));
    const QString dir = get_script_history_dir(QStringLiteral("d1"));
    // The name comes from the source file without its last suffix, so "x.autosave.qivs" keeps
    // ".autosave". No source gives "script", and a path with no file name gives "unknown".
    const struct {
        std::optional<QString> source;
        QString name;
    } cases[] = {
        {std::nullopt, "script_backup_20250314_093005_123000.qivs"},
        {QStringLiteral("/x/My Show.qivs"), "My Show_backup_20250314_093005_123000.qivs"},
        {QStringLiteral("/x/a:b.qivs"), "a_b_backup_20250314_093005_123000.qivs"},
        {QStringLiteral("/x/x.autosave.qivs"), "x.autosave_backup_20250314_093005_123000.qivs"},
        {QStringLiteral("/"), "unknown_backup_20250314_093005_123000.qivs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_script_history_path(QStringLiteral("d1"), c.source, at), dir + "/" + c.name);
    // Two automatic paths in a row differ.
    EXPECT_NE(build_script_history_path(QStringLiteral("d1")), build_script_history_path(QStringLiteral("d1")));
}

TEST(StoragePaths, DefaultSavePath) {
    testing::TempHome home;
    const QString scripts = get_default_user_scripts_root();
    // The suffix is recognised in any case and added when absent, even after another extension.
    // For ".qivs" the slug loses its dot, leaving "qivs", which then needs the suffix.
    const struct {
        QString in, out;
    } cases[] = {
        {"My Show", "My Show.qivs"}, {"Show.QIVS", "Show.QIVS"}, {"notes.json", "notes.json.qivs"},
        {".qivs", "qivs.qivs"},      {"", "unknown.qivs"},       {"a/b", "a_b.qivs"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_default_script_save_path(c.in), scripts + "/" + c.out);
    // Leaving out the name differs from passing an empty one, which gives "unknown.qivs" above.
    EXPECT_EQ(build_default_script_save_path(), scripts + "/saved_script.qivs");
}

TEST(StoragePaths, EnsureDirectory) {
    testing::TempHome home;
    const QString deep = home.file("a/b/c");
    EXPECT_EQ(ensure_directory(deep), deep);
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // A folder that already exists is accepted, so callers may repeat the call.
    EXPECT_EQ(ensure_directory(deep), deep);
    QFile f(home.file("plain"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A regular file in the folder's place is an error and is not replaced.
    EXPECT_THROW(ensure_directory(home.file("plain")), std::filesystem::filesystem_error);
}

TEST(StoragePaths, WindowsBaseFolders) {
    testing::TempHome home;
    const QByteArray keep[] = {qgetenv("LOCALAPPDATA"), qgetenv("APPDATA"), qgetenv("USERPROFILE")};
    // An empty variable counts as unset, so the lookup moves on to APPDATA.
    qputenv("LOCALAPPDATA", "");
    qputenv("APPDATA", "/roam");
    EXPECT_EQ(windows_local_appdata_root(), "/roam");
    qunsetenv("APPDATA");
    qunsetenv("LOCALAPPDATA");
    EXPECT_EQ(windows_local_appdata_root(), home.path() + "/AppData/Local");
    qputenv("USERPROFILE", "");
    EXPECT_EQ(windows_documents_root(), home.path() + "/Documents");
    qputenv("USERPROFILE", "/users/me");
    EXPECT_EQ(windows_documents_root(), "/users/me/Documents");
    // Same order as the saved values, since the loop pairs them by index.
    const char* names[] = {"LOCALAPPDATA", "APPDATA", "USERPROFILE"};
    for (int i = 0; i < 3; ++i) {
        // Saved values that are empty are restored by unsetting the variable.
        if (keep[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], keep[i]);
    }
}

}  // namespace
}  // namespace tarvo::persistence
