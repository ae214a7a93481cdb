/*
 * Seeds JSON manifests and SQLite catalogue rows for the same script IDs under a temporary home,
 * then checks which source the read functions believe. Manifests are written straight to files,
 * while rows go through connections that commit before the read, because the readers take no
 * connection argument. Turning the environment switch off makes the tested listing and lookup
 * calls ignore the catalogue, with the history signature as the exception. Breaking the schema
 * version instead exercises the failure path, where a log line is expected along with the fallback
 * or empty result.
 */
#include "app/persistence/catalog_read.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/persistence/catalog_flags.h"
#include "app/persistence/storage_paths.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

using utils::Json;

class CatalogReadTest : public ::testing::Test {
protected:
    // Rows already written stay in the database, so checks made after this call show that they are
    // ignored rather than absent.
    void switch_off() { _env.set(QByteArray("0")); }
    void manifest(const QString& doc, const Json& body) { testing::write_test_manifest(doc, body); }
    // Each call uses its own connection and commits before it goes away; without the commit the
    // insert would not be visible to the reader under test.
    void sql(const std::string& statement, const std::vector<Json>& params = {}) {
        auto c = connect_catalog();
        c->exec(statement, params);
        c->commit();
    }
    // Inserts the row directly so that a test controls updated_at to the second. Null pointers
    // become SQL NULL, and first_seen_at gets the placeholder 'x' because no expectation here
    // looks at it.
    void script(const char* doc, const char* updated_at, const char* title = "CatTitle", const char* sig = nullptr,
                const char* online = nullptr, const char* opened = nullptr) {
        sql("INSERT INTO scripts(doc_uuid, title, current_content_signature, online_script_id, first_seen_at,"
            " last_opened_at, updated_at) VALUES(?, ?, ?, ?, 'x', ?, ?)",
            {doc, title, sig ? Json(sig) : Json(nullptr), online ? Json(online) : Json(nullptr),
             opened ? Json(opened) : Json(nullptr), updated_at});
    }
    // Readers reject version 9 as too new. Call it after seeding, since catalogue reads that
    // follow are expected to fail.
    void break_catalogue() { sql("UPDATE catalog_meta SET value='9' WHERE key='catalog_schema_version'"); }
    // Keeps the order of the rows, so one comparison checks both membership and sorting.
    static std::vector<std::string> ids(const std::vector<ReadRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r["doc_uuid"]);
        return out;
    }
    testing::TempHome home;
    testing::ScopedEnv _env{ENV_CATALOG_READ};
};

TEST_F(CatalogReadTest, RecentScriptsMergeNewerManifests) {
    // Newer than its catalogue row (3 May against 2 May), so title and path come from here, while
    // updated_at and the signature still come from the catalogue.
    manifest("both", {{"updated_at", "2024-05-03T10:00:00"}, {"title", "ManTitle"}, {"last_known_path", "/m.qivs"},
                      {"last_loaded_at", "2024-05-03T09:00:00"}});
    manifest("equal", {{"updated_at", "2024-05-01T10:00:00"}, {"title", ""}});
    manifest("manonly", {{"updated_at", "2024-05-02T10:00:00"}});
    script("both", "2024-05-02T00:00:00", "CatTitle", "sig");
    script("equal", "2024-05-01T10:00:00");
    script("catonly", "2024-04-01T00:00:00");
    const auto rows = read_recent_scripts();
    // "both" sorts by a manifest time of 3 May. Its own updated_at, 2 May 00:00, would have placed
    // it behind "manonly" at 2 May 10:00.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"both", "manonly", "equal", "catonly"}));
    EXPECT_EQ(rows[0]["source"], "manifest-newer");
    EXPECT_EQ(rows[0]["title"], "ManTitle");
    EXPECT_EQ(rows[0]["last_known_path"], "/m.qivs");
    EXPECT_EQ(rows[0]["updated_at"], "2024-05-02T00:00:00");
    EXPECT_EQ(rows[0]["current_content_signature"], "sig");
    EXPECT_EQ(rows[1]["source"], "manifest");
    EXPECT_FALSE(rows[2].contains("source"));  // equal times: the catalogue row unchanged
    EXPECT_EQ(read_recent_scripts(2).size(), 2u);
    EXPECT_TRUE(read_recent_scripts(0).empty());

    testing::LogCapture log;
    switch_off();
    // With the switch off, "catonly" disappears and the three manifests remain. Nothing is logged,
    // because a disabled catalogue is a choice and not a failure.
    for (const auto& r : read_recent_scripts()) EXPECT_EQ(r["source"], "manifest");
    EXPECT_EQ(read_recent_scripts().size(), 3u);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(CatalogReadTest, UnavailableCatalogueFallsBackWithOneWarning) {
    // Two fields hold the same path and one is empty; the expected list has a single entry, so
    // duplicates collapse and empty values are dropped.
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"original_path", "/a.qivs"}, {"last_known_path", "/a.qivs"},
                   {"last_loaded_path", ""}});
    script("d", "2024-05-01T10:00:00");
    break_catalogue();
    testing::LogCapture log;
    EXPECT_EQ(read_script_paths("d"), QStringList{"/a.qivs"});
    EXPECT_EQ(log.count_containing("catalog 读取失败，回退 manifest: catalog schema 版本过新"), 1);
}

TEST_F(CatalogReadTest, ScriptPathsPreferCatalogueRows) {
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"original_path", "/m.qivs"}});
    EXPECT_EQ(read_script_paths("d"), QStringList{"/m.qivs"});  // catalogue empty
    script("d", "2024-05-01T10:00:00");
    {
        auto c = connect_catalog();
        upsert_script_path(*c, "d", "/old.qivs", PathUpsert{QStringLiteral("missing")});
        c->commit();
    }
    // Once the catalogue has a path for the script, its list replaces the manifest's instead of
    // being joined to it. The availability value "missing" does not exclude the path.
    EXPECT_EQ(read_script_paths("d"), QStringList{"/old.qivs"});
    switch_off();
    EXPECT_EQ(read_script_paths("d"), QStringList{"/m.qivs"});
}

TEST_F(CatalogReadTest, RetirementBoundaries) {
    const QString store = get_script_store_dir(QStringLiteral("d"));
    // The later of the two timestamps wins, compared as times: 10:00:00 and 10:00:00.000000 are
    // equal, so the text of recovery_retired_at is returned. An autosave written onto the original
    // file also counts as a retirement, at 11:00, but not when that file lies inside the script's
    // own store. Unparsable text gives no time.
    const struct {
        Json manifest;
        std::optional<QString> expected;
    } cases[] = {
        {Json::object(), std::nullopt},
        {{{"last_manual_save_at", "2024-05-01T10:00:00"}}, QStringLiteral("2024-05-01T10:00:00")},
        {{{"recovery_retired_at", "2024-05-01T10:00:00"}, {"last_manual_save_at", "2024-05-01T10:00:00.000000"}},
         QStringLiteral("2024-05-01T10:00:00")},
        {{{"recovery_retired_at", "2024-05-01T09:00:00"}, {"last_manual_save_at", "2024-05-01T10:00:00"}},
         QStringLiteral("2024-05-01T10:00:00")},
        {{{"doc_uuid", "d"}, {"original_path", "/f.qivs"}, {"last_autosave_path", "/f.qivs"},
          {"last_autosave_at", "2024-05-01T11:00:00"}},
         QStringLiteral("2024-05-01T11:00:00")},
        {{{"doc_uuid", "d"}, {"original_path", utils::to_utf8(store + "/x.qivs")},
          {"last_autosave_path", utils::to_utf8(store + "/x.qivs")}, {"last_autosave_at", "2024-05-01T11:00:00"}},
         std::nullopt},
        {{{"recovery_retired_at", "garbage"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(effective_recovery_retired_at(c.manifest), c.expected) << c.manifest.dump();
    EXPECT_FALSE(has_recovery_retirement(std::nullopt));
}

TEST_F(CatalogReadTest, RecoveryIndexMergesAndOrders) {
    // Supplies two recovery files, the autosave at 09:00 and the recovered one at 08:00. The "~/"
    // path names the same file as the first catalogue row below.
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"last_autosave_path", "~/draft.autosave.qivs"},
                   {"last_autosave_at", "2024-05-01T09:00:00"}, {"last_recovered_from", "/rec.autosave.qivs"},
                   {"last_recovered_at", "2024-05-01T08:00:00"}});
    script("d", "2024-05-01T10:00:00");
    {
        auto c = connect_catalog();
        // The draft's 12:00 is discarded in favour of the manifest's 09:00, which then ties with
        // /cat.autosave.qivs. The date "bad" cannot be parsed, so that row sorts last instead of
        // being dropped.
        for (const auto& [path, at] : std::vector<std::pair<QString, QString>>{
                 {home.file("draft.autosave.qivs"), "2024-05-01T12:00:00"},
                 {"/cat.autosave.qivs", "2024-05-01T09:00:00"},
                 {"/undated.autosave.qivs", "bad"}}) {
            RecoveryPointInsert rp;
            rp.created_at = at;
            insert_recovery_point(*c, "d", path, rp);
        }
        c->commit();
    }
    const auto index = read_recovery_index("d");
    std::vector<std::string> paths;
    for (const auto& e : index) paths.push_back(e["path"]);
    // The manifest's autosave replaces the catalogue row for the same file and wins ties.
    EXPECT_EQ(paths, (std::vector<std::string>{"~/draft.autosave.qivs", "/cat.autosave.qivs", "/rec.autosave.qivs",
                                               "/undated.autosave.qivs"}));
    EXPECT_EQ(index[0]["source"], "manifest");
    EXPECT_FALSE(index[1].contains("source"));

    const QStringList drafts = find_catalog_draft_candidates(QStringLiteral("d"));
    // The index keeps the path as the manifest spells it, with "~/", whereas the candidates are
    // expanded to full paths.
    EXPECT_EQ(drafts.first(), home.file("draft.autosave.qivs"));
    EXPECT_EQ(drafts.size(), 4);

    // An epoch keeps only the catalogue rows of that epoch.
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"recovery_epoch", "e"}});
    // The rows inserted above set only created_at, so none of them matches epoch "e", and the new
    // manifest names no recovery file itself.
    EXPECT_TRUE(read_recovery_index("d").empty());
    // No epoch but a retirement: no catalogue row counts.
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"last_manual_save_at", "2024-05-01T00:00:00"}});
    // The retirement at 00:00 is earlier than the rows dated 09:00 and 12:00, yet they are dropped
    // too: without an epoch their dates do not save them.
    EXPECT_TRUE(read_recovery_index("d").empty());
    switch_off();
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"last_autosave_path", "/a.autosave.qivs"}});
    // An autosave path without a time still makes an entry.
    EXPECT_EQ(read_recovery_index("d").size(), 1u);
}

TEST_F(CatalogReadTest, DraftCandidatesStopAtRetirement) {
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"original_path", "/show.qivs"},
                   {"last_known_path", "/old/draft.json"}, {"last_recovered_from", "/x/SHOW.AUTOSAVE.QIVS"},
                   {"last_recovered_at", "2024-05-01T09:00:00"}});
    // The original path is no candidate because its name is not that of a draft. The autosave
    // suffix matches in upper case as well.
    EXPECT_EQ(find_catalog_draft_candidates(QStringLiteral("d")),
              (QStringList{"/x/SHOW.AUTOSAVE.QIVS", "/old/draft.json"}));
    manifest("d", {{"updated_at", "2024-05-01T10:00:00"}, {"original_path", "/show.qivs"},
                   {"last_known_path", "/old/draft.json"}, {"last_manual_save_at", "2024-05-01T08:00:00"},
                   {"recovery_retired_at", "2024-05-01T08:00:00"}, {"last_recovered_from", "/x/SHOW.AUTOSAVE.QIVS"},
                   {"last_recovered_at", "2024-05-01T07:00:00"}});
    // The retirement removes the last known path, but the recovered file stays, even though its
    // 07:00 lies before the 08:00 retirement.
    EXPECT_EQ(find_catalog_draft_candidates(QStringLiteral("d")), QStringList{"/x/SHOW.AUTOSAVE.QIVS"});
    EXPECT_TRUE(find_catalog_draft_candidates(QString()).isEmpty());
}

TEST_F(CatalogReadTest, InternalStorePathsAreNotFormal) {
    const QString store = get_script_store_dir(QStringLiteral("d"));
    EXPECT_TRUE(is_internal_store_path("d", store));
    EXPECT_TRUE(is_internal_store_path("d", store + "/history/x.qivs"));
    EXPECT_FALSE(is_internal_store_path("d", get_script_store_dir(QStringLiteral("other")) + "/x.qivs"));
    // A folder whose name merely starts with the store's name is outside it, so a plain string
    // prefix test would give the wrong answer here.
    EXPECT_FALSE(is_internal_store_path("d", store + "x/y.qivs"));
    // Builds a home-relative spelling of the store path to check that "~/" is expanded before the
    // comparison.
    EXPECT_TRUE(is_internal_store_path("d", "~/" + QDir(home.path()).relativeFilePath(store) + "/draft.autosave.qivs"));

    const QString elsewhere = home.file("elsewhere.qivs");
    // Both this file and the draft are created on disk, so the first "untracked" result below is
    // due to the draft lying in the store and not to its absence.
    QFile f(elsewhere);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QDir().mkpath(store);
    QFile draft(store + "/draft.autosave.qivs");
    ASSERT_TRUE(draft.open(QIODevice::WriteOnly));
    draft.close();
    script("d", "2024-05-01T10:00:00");
    {
        auto c = connect_catalog();
        upsert_script_path(*c, "d", store + "/draft.autosave.qivs");
        c->commit();
    }
    EXPECT_EQ(classify_path_conflict("d", QStringLiteral("/new.qivs")).status, "untracked");
    {
        auto c = connect_catalog();
        upsert_script_path(*c, "d", elsewhere);
        c->commit();
    }
    // The file outside the store now makes the new path a copy. The internal draft is still
    // recorded but is not listed as a conflict.
    const auto r = classify_path_conflict("d", QStringLiteral("/new.qivs"));
    EXPECT_EQ(r.status, "copied");
    EXPECT_EQ(r.existing_conflicting_paths, QStringList{elsewhere});
    switch_off();
    EXPECT_EQ(classify_path_conflict("d", QStringLiteral("/new.qivs")).status, "untracked");
}

TEST_F(CatalogReadTest, SignatureAliasResolution) {
    // sigA and online-1 belong to one script, while sigB is shared by two, which sets up the
    // unique and the ambiguous case.
    script("known", "2024-05-01T10:00:00", "K", "sigA", "online-1");
    script("twin1", "2024-05-01T10:00:00", "T1", "sigB", nullptr, "2024-05-02T00:00:00");
    script("twin2", "2024-05-01T11:00:00", "T2", "sigB");
    // A null argument leaves the field unset, while "" passes an empty string, so both forms of
    // "no value" can be tested.
    auto resolve = [](const std::optional<QString>& doc, const char* sig, const char* online, bool authoritative) {
        SignatureAliasQuery q;
        if (online) q.online_script_id = QString::fromUtf8(online);
        q.online_id_authoritative = authoritative;
        return resolve_signature_alias(doc, "/f.qivs", sig ? std::optional<QString>(sig) : std::nullopt, q);
    };
    EXPECT_EQ(resolve(QStringLiteral("me"), nullptr, "online-1", true).dump(),
              R"({"status":"alias","match":"online_id","canonical_doc_uuid":"known","online_script_id":"online-1","title":"K"})");
    // An authoritative online ID that is unknown ends the search, although sigA alone would have
    // matched "known". The next call clears the flag and falls through to the signature.
    EXPECT_EQ(resolve(QStringLiteral("me"), "sigA", "unknown", true).dump(),
              R"({"status":"no_match","reason":"online_id_unknown"})");
    EXPECT_EQ(resolve(QStringLiteral("me"), "sigA", "unknown", false)["match"], "signature");
    // A script is never reported as an alias of itself, so its own row does not count as a match.
    EXPECT_EQ(resolve(QStringLiteral("known"), "sigA", nullptr, false).dump(), R"({"status":"no_match"})");
    testing::LogCapture log;
    // With two owners of sigB no canonical script is picked; both are returned and a warning is
    // logged.
    EXPECT_EQ(resolve(std::nullopt, "sigB", "", false).dump(), R"({"status":"ambiguous","candidates":["twin1","twin2"]})");
    EXPECT_EQ(log.count_containing("签名归并候选不唯一（2 个），保持文件自身身份: /f.qivs"), 1);
    EXPECT_EQ(resolve(std::nullopt, "", "", false).dump(), R"({"status":"no_match"})");
    EXPECT_EQ(signature_for_doc("known"), QStringLiteral("sigA"));
    EXPECT_FALSE(signature_for_doc("nobody"));
    switch_off();
    EXPECT_EQ(resolve(QStringLiteral("me"), nullptr, "online-1", true).dump(), R"({"status":"no_match"})");
    EXPECT_FALSE(signature_for_doc("known"));
}

TEST_F(CatalogReadTest, CachedSignatureNeedsTheSameObservation) {
    script("d", "2024-05-01T10:00:00");
    {
        // The path is stored as "~/s.qivs" and looked up below in full, so the lookup must bring
        // both to one form.
        auto c = connect_catalog();
        PathUpsert p;
        p.signature = "csig";
        p.size = 10;
        p.mtime_ns = 99;
        upsert_script_path(*c, "d", "~/s.qivs", p);
        // Size and time will match exactly, yet no signature is returned: a recorded size of 0 is
        // not accepted as a usable observation.
        PathUpsert empty_file;
        empty_file.signature = "csig0";
        empty_file.size = 0;
        empty_file.mtime_ns = 5;
        upsert_script_path(*c, "d", "/empty.qivs", empty_file);
        c->commit();
    }
    EXPECT_EQ(get_cached_signature_for_path("d", home.file("s.qivs"), 10, 99), QStringLiteral("csig"));
    // One nanosecond of difference is enough to reject the cached value, and so is an unknown
    // size.
    EXPECT_FALSE(get_cached_signature_for_path("d", home.file("s.qivs"), 10, 98));
    EXPECT_FALSE(get_cached_signature_for_path("d", home.file("s.qivs"), std::nullopt, 99));
    EXPECT_FALSE(get_cached_signature_for_path("d", "/empty.qivs", 0, 5));
    break_catalogue();
    testing::LogCapture log;
    // A failed read looks like a cache miss to the caller, who can compute the signature again.
    EXPECT_FALSE(get_cached_signature_for_path("d", home.file("s.qivs"), 10, 99));
    EXPECT_EQ(log.count_containing("路径签名缓存读取失败（将重新计算）"), 1);
}

TEST_F(CatalogReadTest, HistorySignatureIgnoresTheSwitch) {
    {
        auto c = connect_catalog();
        // The signature is a meta entry keyed by prefix plus script ID, not a column of the
        // scripts table.
        set_meta_value(*c, HISTORY_SIGNATURE_META_PREFIX + "d", "csig:h");
        c->commit();
    }
    switch_off();
    EXPECT_EQ(get_last_history_signature("d"), QStringLiteral("csig:h"));
    EXPECT_FALSE(get_last_history_signature("other"));
    break_catalogue();
    testing::LogCapture log;
    // The value is still stored, but the version check fails first, so the result is empty and the
    // log line names the script.
    EXPECT_FALSE(get_last_history_signature("d"));
    EXPECT_EQ(log.count_containing("历史快照签名读取失败（doc=d）"), 1);
}

}  // namespace
}  // namespace tarvo::persistence
