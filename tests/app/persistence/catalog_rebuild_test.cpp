/*
 * Checks the three ways the catalogue is filled from disk: a rebuild that scans folders for script
 * files, a one-time backfill that copies manifests, and a reconcile that repairs later
 * differences. The rebuild tests mostly inject a small JSON reader, so file contents, and with
 * them the counters, are easy to control. Backfill leaves a completion marker in the catalogue
 * that turns a second run into a no-op, while reconcile can be repeated and compares timestamps
 * within a tolerance. Results are read back through a separate connection to the same database
 * file.
 */
#include "app/persistence/catalog_rebuild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/data/enhanced_script_loader.h"
#include "app/models/models.h"
#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

using utils::Json;

using testing::write_test_file;
void write_file(const QString& path, const QByteArray& data) { write_test_file(path, data); }

// Test scripts are tiny JSON files: {"doc_uuid":..., "title":..., "sig":...};
// anything else is a damaged file.
RebuildScriptInfo read_test_script(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read");
    // With exceptions disabled, bad JSON yields a discarded value. That is not an object, so the
    // next line throws and the rebuild counts the file as corrupt.
    const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    if (!j.is_object()) throw std::runtime_error("not a script");
    RebuildScriptInfo info;
    // An absent key leaves the field at its default, which is how a test produces a readable
    // script without an ID.
    if (j.contains("doc_uuid")) info.doc_uuid = utils::from_utf8(j["doc_uuid"]);
    if (j.contains("title")) info.title = utils::from_utf8(j["title"]);
    if (j.contains("sig")) info.content_signature = utils::from_utf8(j["sig"]);
    return info;
}

// Nothing is escaped, so the arguments must not contain quotes or backslashes.
QByteArray script(const char* doc, const char* sig = "s") {
    return QByteArray("{\"doc_uuid\":\"") + doc + "\",\"title\":\"T\",\"sig\":\"" + sig + "\"}";
}

class RebuildTest : public ::testing::Test {
protected:
    RebuildOptions opts(std::vector<QString> dirs) {
        RebuildOptions o;
        o.scan_dirs = std::move(dirs);
        // The "cat" folder is not created by the tests, so opening the catalogue has to create it.
        o.db_path = home.file("cat/catalog.db");
        o.reader = read_test_script;
        return o;
    }
    // Must name the same file as db_path in opts(), or the checks would look at a different
    // catalogue.
    CatalogConnectionPtr conn() { return connect_catalog(home.file("cat/catalog.db")); }
    testing::TempHome home;
};

TEST_F(RebuildTest, EmptyListStillOpensTheCatalogue) {
    // With no folders to scan the counters stay at zero, but the database file is still created.
    const Json r = rebuild_catalog(opts({}));
    EXPECT_EQ(r.dump(), R"({"dirs":[],"scanned":0,"indexed":0,"skipped_corrupt":0,"truncated":false})");
    EXPECT_TRUE(QFileInfo::exists(home.file("cat/catalog.db")));
}

TEST_F(RebuildTest, CountsLimitsAndCopies) {
    testing::LogCapture log;
    const QString a = home.file("A"), b = home.file("B");
    write_file(a + "/1.qivs", script("d1"));
    write_file(a + "/2.autosave.qivs", script("d2"));
    write_file(a + "/bad.qivs", "garbage");
    write_file(a + "/noid.qivs", "{\"title\":\"x\"}");
    write_file(a + "/sub/deep.qivs", script("deep"));
    write_file(a + "/other.txt", script("txt"));
    write_file(b + "/copy.qivs", script("d1"));
    Json r = rebuild_catalog(opts({a, b}));
    // Five files count: four directly in A and one in B. The one in the subfolder and the .txt
    // file are not scanned. The garbage file and the one without an ID make up the two corrupt
    // ones, though the warning text appears once.
    EXPECT_EQ(r["scanned"], 5);
    EXPECT_EQ(r["indexed"], 3);
    EXPECT_EQ(r["skipped_corrupt"], 2);
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(log.count_containing("catalog 重建跳过损坏文件"), 1);
    auto c = conn();
    // Three files were indexed but two share the ID d1, which gives one script row with two path
    // rows.
    EXPECT_EQ(count_scripts(*c), 2);
    const auto paths = list_paths(*c, "d1");
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& p : paths) {
        EXPECT_EQ(p["last_verified_signature"], "s");
        EXPECT_FALSE(p["last_seen_size"].is_null());
    }
    // Finding a file during a rebuild does not count as opening it.
    EXPECT_TRUE(get_script(*c, "d1")->at("last_opened_at").is_null());

    auto limited = opts({a, b});
    // The limit equals the five files present, so nothing is cut off; truncated becomes true only
    // when a file is left over, as with a limit of 4.
    limited.max_files = 5;
    EXPECT_EQ(rebuild_catalog(limited)["truncated"], false);
    limited.max_files = 4;
    r = rebuild_catalog(limited);
    EXPECT_EQ(r["truncated"], true);
    EXPECT_EQ(r["scanned"], 4);
    // Zero means scan nothing, not scan without a limit.
    limited.max_files = 0;
    r = rebuild_catalog(limited);
    EXPECT_EQ(r["scanned"], 0);
    EXPECT_EQ(r["truncated"], true);
}

TEST_F(RebuildTest, NoSignatureKeepsTheStoredObservation) {
    const QString a = home.file("A");
    write_file(a + "/1.qivs", script("d1", "first"));
    rebuild_catalog(opts({a}));
    auto o = opts({a});
    // The second run reports a new title but no signature. The title is updated, while the path
    // keeps "first", because an absent signature must not erase a known one.
    o.reader = [](const QString& p) {
        RebuildScriptInfo info = read_test_script(p);
        info.content_signature.reset();
        info.title = "new";
        return info;
    };
    rebuild_catalog(o);
    auto c = conn();
    EXPECT_EQ(list_paths(*c, "d1")[0]["last_verified_signature"], "first");
    EXPECT_EQ(row_text(*get_script(*c, "d1"), "title"), QStringLiteral("new"));
}

TEST_F(RebuildTest, ScanFoldersComeFromDefaultsAndManifests) {
    const QString scripts = get_default_user_scripts_root();
    QDir().mkpath(scripts);
    QDir().mkpath(home.file("Tarvo/Scripts"));
    write_file(home.file("elsewhere/show.qivs"), script("m"));
    // This link leads to the default scripts folder, so the manifest path that runs through it
    // must not add that folder a second time.
    ASSERT_TRUE(QFile::link(scripts, home.file("linked")));
    QDir().mkpath(get_script_store_root() + "/a");
    write_file(get_script_store_root() + "/a/manifest.json",
               "{\"last_known_path\": \"" + home.file("elsewhere/show.qivs").toUtf8() + "\", \"original_path\": \"" +
                   home.file("linked/x.qivs").toUtf8() + "\", \"last_loaded_path\": \"\"}");
    // A manifest that cannot be parsed is passed over without stopping the collection of folders.
    write_file(get_script_store_root() + "/b/manifest.json", "{broken");
    // The nonexistent folder is dropped, and "elsewhere", named both here and by a manifest,
    // appears once. The default folders come first.
    const auto dirs = iter_rebuild_scan_dirs({home.file("missing"), home.file("elsewhere")});
    EXPECT_EQ(dirs, (std::vector<QString>{scripts, home.file("Tarvo/Scripts"), home.file("elsewhere")}));
}

TEST_F(RebuildTest, DefaultReaderReadsRealScriptFiles) {
    const QString dir = home.file("Real");
    QDir().mkpath(dir);
    models::SubtitleDocument doc;
    doc.doc_uuid = QStringLiteral("real-doc");
    doc.meta.title = QStringLiteral("雷雨");
    data::EnhancedScriptLoader().save_script(doc, dir + "/show.qivs");
    write_file(dir + "/broken.qivs", "{not json");
    auto o = opts({dir});
    // An empty reader makes the rebuild use its built-in one, which is what this test is about.
    o.reader = {};
    const Json r = rebuild_catalog(o);
    EXPECT_EQ(r["indexed"], 1);
    EXPECT_EQ(r["skipped_corrupt"], 1);
    auto c = conn();
    const auto row = get_script(*c, "real-doc");
    ASSERT_TRUE(row);
    EXPECT_EQ(row_text(*row, "title"), QStringLiteral("雷雨"));
    EXPECT_TRUE(row_text(*row, "current_content_signature").value_or("").startsWith("csig:v1:sha256:"));
    // The script row and its path row must carry the same signature, since both describe the file
    // just read.
    EXPECT_EQ(list_paths(*c, "real-doc").at(0)["last_verified_signature"], row->at("current_content_signature"));
}

// ---- backfill and reconcile ----

class BackfillTest : public RebuildTest {
protected:
    QString db() { return home.file("cat/catalog.db"); }
    void manifest(const QString& doc, const Json& body) { testing::write_test_manifest(doc, body); }
};

TEST_F(BackfillTest, FirstStartCopiesEverythingOnce) {
    testing::LogCapture log;
    const QString file = home.file("show.qivs");
    write_file(file, "x");
    // Three fields name the existing file and the autosave names one that does not exist. The
    // backfill therefore reports four paths, while the table ends up with two rows.
    manifest("d1", {{"updated_at", "2024-05-01T10:00:00"}, {"title", "One"}, {"last_loaded_at", "2024-05-01T09:00:00"},
                    {"original_path", utils::to_utf8(file)}, {"last_known_path", utils::to_utf8(file)},
                    {"last_loaded_path", utils::to_utf8(file)}, {"last_autosave_path", "/gone.qivs"},
                    {"last_recovered_from", "/draft"}, {"last_recovered_at", "2024-05-01T09:30:00"},
                    {"recovery_epoch", "e1"}});
    manifest("d2", {{"updated_at", "2024-05-02T10:00:00"}});
    // None of the next three layouts counts as a script: a folder without a manifest, a manifest
    // directly in the root, and one two levels down.
    QDir().mkpath(get_script_store_root() + "/nomanifest");
    write_file(get_script_store_root() + "/manifest.json", "{}");
    write_file(get_script_store_root() + "/x/y/manifest.json", "{}");

    const Json b = backfill_catalog_from_manifest(db());
    EXPECT_EQ(b.dump(), R"({"docs":2,"inserted_scripts":2,"paths":4,"recovery_points":1,"skipped_marker":false})");
    auto c = connect_catalog(db());
    const auto row = *get_script(*c, "d1");
    // The manifest's updated_at stands in for the time the script was first seen.
    EXPECT_EQ(row["first_seen_at"], "2024-05-01T10:00:00");
    EXPECT_EQ(row["manifest_updated_at"], "2024-05-01T10:00:00");
    EXPECT_EQ(row["last_opened_at"], "2024-05-01T09:00:00");
    const auto paths = list_paths(*c, "d1");
    ASSERT_EQ(paths.size(), 2u);
    for (const auto& p : paths)
        EXPECT_EQ(p["availability"], row_text(p, "normalized_path") == file ? "available" : "missing");
    EXPECT_TRUE(get_meta_value(*c, "backfill_completed_at"));

    // Right after a backfill both sides agree, so every counter is zero and the message stays at
    // debug level.
    const Json r = reconcile_catalog_with_manifest(db());
    EXPECT_EQ(r.dump(),
              R"({"docs":2,"repaired_scripts":0,"updated_scripts":0,"added_paths":0,"added_recovery_points":0})");
    EXPECT_EQ(log.count_containing("[DEBUG] app.persistence.catalog_rebuild - manifest→catalog 增量 reconcile 无漂移"), 1);

    // The marker stops the second run before it reads manifests, hence docs is 0 although two
    // exist.
    const Json again = backfill_catalog_from_manifest(db());
    EXPECT_EQ(again.dump(), R"({"docs":0,"inserted_scripts":0,"paths":0,"recovery_points":0,"skipped_marker":true})");
    EXPECT_EQ(log.count_containing("manifest→catalog backfill 已完成过，跳过"), 1);
}

TEST_F(BackfillTest, EventRowsWinButPathsAndPointsAreAdded) {
    {
        // Plays the part of a script recorded before the backfill ran. Its title must survive,
        // while the manifest's path and recovery point are still added.
        auto c = connect_catalog(db());
        ScriptUpsert up;
        up.title = "from event";
        upsert_script(*c, "d1", up);
        c->commit();
    }
    manifest("d1", {{"updated_at", "2024-05-01T10:00:00"}, {"title", "manifest"}, {"last_known_path", "/a.qivs"},
                    {"last_recovered_from", "/draft"}});
    const Json b = backfill_catalog_from_manifest(db());
    EXPECT_EQ(b["inserted_scripts"], 0);
    EXPECT_EQ(b["paths"], 1);
    EXPECT_EQ(b["recovery_points"], 1);
    auto c = connect_catalog(db());
    EXPECT_EQ(row_text(*get_script(*c, "d1"), "title"), QStringLiteral("from event"));
}

TEST_F(BackfillTest, ReconcileRepairsDrift) {
    testing::LogCapture log;
    backfill_catalog_from_manifest(db());  // marker only: no manifests yet
    auto c = connect_catalog(db());
    // Each row is one kind of difference: one second behind, one hour ahead, same time but other
    // title, no manifest at all, and the same opening time written with microseconds.
    c->exec("INSERT INTO scripts(doc_uuid, title, doc_hash, first_seen_at, last_opened_at, updated_at) VALUES"
            " ('late', 'T', 'h', 'x', NULL, '2024-05-01T09:59:59'),"
            " ('ahead', 'T', 'h', 'x', '2024-05-01T08:00:00', '2024-05-01T11:00:00'),"
            " ('renamed', 'Old', 'h', 'x', NULL, '2024-05-01T10:00:00'),"
            " ('notime', 'Old', 'h', 'x', NULL, '2024-05-01T10:00:00'),"
            " ('form', 'T', 'h', 'x', '2024-05-01T08:00:00.000000', '2024-05-01T10:00:00')");
    // An uncommitted insert would hold SQLite's write lock and keep these rows from the connection
    // that reconcile opens.
    c->commit();
    manifest("late", {{"updated_at", "2024-05-01T10:00:00"}, {"title", "T"}, {"doc_hash", "h"}});
    manifest("ahead", {{"updated_at", "2024-05-01T10:00:00"}, {"title", "T"}, {"last_loaded_at", "2024-05-01T08:00:00"}});
    manifest("renamed", {{"updated_at", "2024-05-01T10:00:00"}, {"title", "New"}, {"online_script_id", "o"}});
    manifest("form", {{"updated_at", "2024-05-01T10:00:00"}, {"last_loaded_at", "2024-05-01T08:00:00"},
                      {"original_path", "/p.qivs"}, {"last_known_path", "/p.qivs"}});
    manifest("fresh", {{"updated_at", "2024-05-01T10:00:00"}});
    // "fresh" has a manifest but no row, so it is the one repaired script. The single added path
    // comes from "form", whose two path fields are identical.
    const Json r = reconcile_catalog_with_manifest(db(), 0.0);
    EXPECT_EQ(r["repaired_scripts"], 1);
    EXPECT_EQ(r["added_paths"], 1);
    const auto late = *get_script(*c, "late");
    EXPECT_EQ(late["updated_at"], "2024-05-01T10:00:00");
    EXPECT_EQ(late["manifest_updated_at"], "2024-05-01T10:00:00");
    // A newer catalogue time is never moved back to the manifest's 10:00.
    EXPECT_EQ(get_script(*c, "ahead")->at("updated_at"), "2024-05-01T11:00:00");
    EXPECT_EQ(get_script(*c, "renamed")->at("title"), "New");
    EXPECT_EQ(get_script(*c, "renamed")->at("online_script_id"), "o");
    // Both spellings mean the same instant, yet the row is rewritten to the manifest's form and
    // counted as updated.
    EXPECT_EQ(get_script(*c, "form")->at("last_opened_at"), "2024-05-01T08:00:00");
    EXPECT_EQ(r["updated_scripts"], 3);  // late, renamed, form
    EXPECT_EQ(log.count_containing("[INFO] app.persistence.catalog_rebuild - manifest→catalog 增量 reconcile 修复漂移"), 1);

    // Tolerance: one second of lag is no drift with five seconds allowed.
    c->exec("UPDATE scripts SET updated_at='2024-05-01T09:59:59' WHERE doc_uuid='late'");
    c->commit();
    EXPECT_EQ(reconcile_catalog_with_manifest(db(), 5.0)["updated_scripts"], 0);
    // The call with five seconds left the lag in place, so this one still finds it. In the
    // opposite order the first call would repair the row and the tolerance would go untested.
    EXPECT_EQ(reconcile_catalog_with_manifest(db(), 0.0)["updated_scripts"], 1);
}

TEST_F(BackfillTest, FailureRollsBackEverythingIncludingTheMarker) {
    manifest("a", {{"updated_at", "2024-05-01T10:00:00"}});
    manifest("b", {{"updated_at", "2024-05-01T10:00:00"}});
    manifest("c", {{"updated_at", "2024-05-01T10:00:00"}});
    {
        auto c = connect_catalog(db());
        // Makes the insert of "c" fail, so that rows written earlier in the same run have to be
        // undone.
        c->exec("CREATE TRIGGER third BEFORE INSERT ON scripts WHEN NEW.doc_uuid='c'"
                " BEGIN SELECT RAISE(ABORT, 'boom'); END");
    }
    EXPECT_THROW(backfill_catalog_from_manifest(db()), SqliteError);
    auto c = connect_catalog(db());
    EXPECT_EQ(count_scripts(*c), 0);
    // Without the marker the next backfill is not skipped and can try again from the start.
    EXPECT_FALSE(get_meta_value(*c, "backfill_completed_at"));
}

}  // namespace
}  // namespace tarvo::persistence
