/*
 * Checks audit_catalog, which compares the manifests in the script store with the rows of a
 * catalogue database and reports the differences as JSON. Tests write manifests and rows
 * separately under a temporary home, so the two sides can be made to disagree in a controlled way.
 * Findings come in a fixed order, and values the audit can't interpret raise an exception instead
 * of becoming findings.
 */
#include "app/persistence/catalog_audit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/persistence/script_catalog.h"
#include "app/persistence/script_store_manifest.h"
#include "app/persistence/storage_paths.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

using utils::Json;

class AuditTest : public ::testing::Test {
protected:
    QString db() { return home.file("cat/catalog.db"); }
    void manifest(const QString& doc, const Json& body) { testing::write_test_manifest(doc, body); }
    void touch(const QString& path) { testing::write_test_file(path, {}); }
    // Plain SQL gives the test exact control of updated_at, which the audit compares with the
    // manifest. The commit must come before the connection closes, or the audit's own connection
    // would not see the row.
    void script_row(const QString& doc, const char* updated_at) {
        auto c = connect_catalog(db());
        c->exec("INSERT INTO scripts(doc_uuid, first_seen_at, updated_at) VALUES(?, 'x', ?)",
                {utils::to_utf8(doc), updated_at});
        c->commit();
    }
    testing::TempHome home;
};

TEST_F(AuditTest, NoStoreIsConsistentAndStillOpensTheCatalogue) {
    // Keys appear in the order the report is built, not alphabetically, so the dump can be
    // compared as text.
    EXPECT_EQ(audit_catalog(db()).dump(), R"({"checked":0,"mismatches":[],"consistent":true})");
    EXPECT_TRUE(QFileInfo::exists(db()));
}

TEST_F(AuditTest, ManifestsWithoutRowsReportOnlyTheMissingRow) {
    // Written b first, yet reported a first: the result is sorted by document. The unknown
    // last_known_path adds no finding, because a missing row ends the checks for that document.
    manifest("b", {{"updated_at", "2024-05-01T10:00:00"}, {"last_known_path", "/nowhere.qivs"}});
    manifest("a", {{"updated_at", "2024-05-01T10:00:00"}});
    // Neither a folder without a manifest nor a manifest one level too deep is counted, so checked
    // stays 2.
    QDir().mkpath(get_script_store_root() + "/empty");
    touch(get_script_store_root() + "/x/y/manifest.json");
    // The comparison starts from manifests; a row with no manifest is not a mismatch.
    script_row("catalog-only", "2024-05-01T10:00:00");
    const Json r = audit_catalog(db());
    EXPECT_EQ(r.dump(),
              R"({"checked":2,"mismatches":[{"doc_uuid":"a","issue":"catalog 缺少 scripts 行"},)"
              R"({"doc_uuid":"b","issue":"catalog 缺少 scripts 行"}],"consistent":false})");
}

TEST_F(AuditTest, PathTimeAndRecoveryMismatchesInOrder) {
    const QString known = home.file("known.qivs"), stray = home.file("stray.qivs"), gone = home.file("gone.qivs");
    touch(stray);
    // 10.000001 against the row's 05 is 5.000001 seconds, just past the five-second tolerance.
    manifest("d", {{"updated_at", "2024-05-01T10:00:10.000001"},
                   {"original_path", "~/known.qivs"},
                   {"last_autosave_path", "/missing/auto.qivs"},
                   {"last_recovered_from", "~/draft.qivs"}});
    script_row("d", "2024-05-01T10:00:05");
    {
        auto c = connect_catalog(db());
        // Stored as an absolute path, this must match the manifest's "~/known.qivs", so tilde
        // paths are expanded before comparing.
        upsert_script_path(*c, "d", known);
        upsert_script_path(*c, "d", stray);
        upsert_script_path(*c, "d", gone);  // history: nothing exists there, not reported
        c->commit();
    }
    Json r = audit_catalog(db());
    ASSERT_EQ(r["mismatches"].size(), 4u) << r.dump(2);
    EXPECT_EQ(r["mismatches"][0]["issue"], "manifest 当前路径在 catalog 缺失");
    // A manifest path is reported even though no such file exists; the existence test applies to
    // the catalogue's extra paths.
    EXPECT_EQ(r["mismatches"][0]["paths"], Json::parse(R"(["/missing/auto.qivs"])"));
    EXPECT_EQ(r["mismatches"][1]["issue"], "catalog 存在 manifest 未知的现存路径");
    EXPECT_EQ(r["mismatches"][1]["paths"][0], utils::to_utf8(stray));
    EXPECT_EQ(r["mismatches"][2]["manifest_updated_at"], "2024-05-01T10:00:10.000001");
    EXPECT_EQ(r["mismatches"][2]["catalog_updated_at"], "2024-05-01T10:00:05");
    EXPECT_EQ(r["mismatches"][3]["issue"], "catalog 缺少 manifest 记录的恢复点");
    EXPECT_EQ(r["mismatches"][3]["path"], utils::to_utf8(home.file("draft.qivs")));

    // Exactly five seconds behind is tolerated; a tilde recovery point matches.
    manifest("d", {{"updated_at", "2024-05-01T10:00:10"}, {"original_path", "~/known.qivs"},
                   {"last_recovered_from", home.file("draft.qivs").toStdString()}});
    // The stray row stays in the catalogue; deleting its file is enough to turn it into unreported
    // history.
    QFile::remove(stray);
    {
        auto c = connect_catalog(db());
        insert_recovery_point(*c, "d", "~/draft.qivs");
        c->commit();
    }
    r = audit_catalog(db());
    EXPECT_TRUE(r["consistent"].get<bool>()) << r.dump(2);
}

TEST_F(AuditTest, UninterpretableValuesEndTheRun) {
    // The clock time equals the row's, but the UTC offset alone makes the value unacceptable.
    manifest("d", {{"updated_at", "2024-05-01T10:00:00+00:00"}});
    script_row("d", "2024-05-01T10:00:00");
    EXPECT_THROW(audit_catalog(db()), std::invalid_argument);
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"last_known_path", 7}});
    EXPECT_THROW(audit_catalog(db()), std::invalid_argument);
    // Unlike the number 7, false counts as no path at all, so the audit completes and finds
    // nothing.
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"last_known_path", false}});
    EXPECT_TRUE(audit_catalog(db())["consistent"].get<bool>());
}

}  // namespace
}  // namespace tarvo::persistence
