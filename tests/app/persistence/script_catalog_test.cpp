/*
 * Checks the catalog functions against real SQLite files, with a new temporary folder for each
 * test. The first group calls the connection functions directly: opening and migrating, writing
 * scripts, paths, revisions and recovery points, then querying them. The second group goes through
 * catalog_note_event, which is given the database path in its options and commits its own work, so
 * the tests read the outcome over a separate connection. Direct writes follow another rule: they
 * are visible on their own connection at once, but a close without commit drops them.
 */
#include "app/persistence/script_catalog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

#include "app/utils/iso_time.h"
#include "support/temp_home.h"
#include "support/test_files.h"

namespace tarvo::persistence {
namespace {

// Turns a missing text value into the marker "<null>", so a failed comparison prints something
// readable instead of reading an empty optional.
QString text_of(const Json& row, const char* col) { return row_text(row, col).value_or(QStringLiteral("<null>")); }

std::vector<std::string> columns(CatalogConnection& c, const char* table) {
    std::vector<std::string> names;
    for (const auto& r : c.query(std::string("PRAGMA table_info(") + table + ")")) names.push_back(r["name"]);
    return names;
}

void write_file(const QString& path, const QByteArray& data) { testing::write_test_file(path, data); }

class CatalogTest : public ::testing::Test {
protected:
    // Nothing in the fixture creates the "sub" folder, so connect_catalog has to make it before
    // SQLite can create the file.
    QString db() const { return _dir.filePath("sub/catalog.db"); }
    // Deleted with its contents when the fixture goes away. GoogleTest builds a new fixture for
    // each test, so no database carries over.
    QTemporaryDir _dir;
};

// The first open builds the schema; the second must find version 4 and change nothing about it.
TEST_F(CatalogTest, FreshDatabaseGetsSchemaFourOnce) {
    auto c = connect_catalog(db());
    EXPECT_TRUE(QFileInfo::exists(db()));
    EXPECT_EQ(get_catalog_schema_version(*c), 4);
    EXPECT_EQ(c->query_one("PRAGMA journal_mode")->at("journal_mode"), "wal");
    EXPECT_EQ(c->query_one("PRAGMA foreign_keys")->at("foreign_keys"), 1);
    EXPECT_EQ(c->query_one("PRAGMA busy_timeout")->at("timeout"), 5000);
    int tables = 0, indexes = 0;
    // The name filter drops SQLite's internal entries, such as the automatic indexes behind TEXT
    // primary keys, which would otherwise raise the index count above 2.
    for (const auto& r : c->query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
        if (r["type"] == "table") ++tables;
        if (r["type"] == "index") ++indexes;
    }
    EXPECT_EQ(tables, 5);
    EXPECT_EQ(indexes, 2);
    c->close();
    auto again = connect_catalog(db());
    // A transaction left open after a reopen could keep a lock and make other connections wait out
    // their busy timeout.
    EXPECT_FALSE(again->in_transaction());
    EXPECT_EQ(get_catalog_schema_version(*again), 4);
}

// Starts from a hand-made version 1 file with only three tables, so one open has to run every step
// up to version 4 without losing the stored script.
TEST_F(CatalogTest, MigratesVersionOneKeepingRows) {
    {
        // Without "sub/" the file lies directly in the temporary folder, which already exists. It
        // is the same file that connect_catalog opens below.
        auto raw = SqliteConnection::open(db().replace("sub/", ""), 5000);
        raw->exec("CREATE TABLE catalog_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        raw->exec(
            "CREATE TABLE scripts (doc_uuid TEXT PRIMARY KEY, online_script_id TEXT, title TEXT, doc_hash TEXT,"
            " current_content_signature TEXT, first_seen_at TEXT NOT NULL, last_opened_at TEXT,"
            " updated_at TEXT NOT NULL)");
        raw->exec(
            "CREATE TABLE recovery_points (recovery_id TEXT PRIMARY KEY, doc_uuid TEXT NOT NULL, revision_id TEXT,"
            " path TEXT NOT NULL, created_at TEXT NOT NULL)");
        // The version is kept as text in an ordinary row, and this row tells connect_catalog where
        // to start migrating.
        raw->exec("INSERT INTO catalog_meta VALUES('catalog_schema_version', '1')");
        raw->exec("INSERT INTO scripts(doc_uuid, title, first_seen_at, updated_at) VALUES('d', 'T', 'x', 'y')");
        // The inserted rows must be committed before the scope closes the connection, or the
        // migration would find neither the version nor the script.
        raw->commit();
    }
    auto c = connect_catalog(_dir.filePath("catalog.db"));
    EXPECT_EQ(get_catalog_schema_version(*c), 4);
    const auto cols = columns(*c, "scripts");
    // Stops the test here if the table is too short, because size() - 3 is unsigned and would wrap
    // round to a huge index.
    ASSERT_GE(cols.size(), 3u);
    // The old table had eight columns ending in updated_at. The two new ones follow it in
    // migration order, so they take places nine and ten.
    EXPECT_EQ(cols[cols.size() - 3], "updated_at");
    EXPECT_EQ(cols[cols.size() - 2], "manifest_updated_at");
    EXPECT_EQ(cols.back(), "current_revision_id");
    EXPECT_EQ(columns(*c, "recovery_points").back(), "recovery_epoch");
    const auto row = get_script(*c, "d");
    ASSERT_TRUE(row);
    EXPECT_EQ(text_of(*row, "title"), "T");
    // A migrated row has no known manifest time, and the new column says so with NULL instead of
    // an invented value.
    EXPECT_TRUE((*row)["manifest_updated_at"].is_null());
}

TEST_F(CatalogTest, RefusesNewerSchemaAndBrokenMigrations) {
    {
        auto c = connect_catalog(db());
        // One above the supported version 4 is enough to be refused.
        c->exec("UPDATE catalog_meta SET value='5' WHERE key='catalog_schema_version'");
        c->commit();
    }
    // A try block is used because the message is compared too. Any other exception type gets past
    // the handler and fails the test.
    try {
        connect_catalog(db());
        FAIL() << "newer schema accepted";
    } catch (const CatalogSchemaError& e) {
        EXPECT_STREQ(e.what(), "catalog schema 版本过新（5 > 4），请升级应用或删除 catalog 重建");
    }
    // Version 1 that already has the first added column: rolled back, stays 1, fails again.
    const QString other = _dir.filePath("v1.db");
    {
        auto raw = SqliteConnection::open(other, 5000);
        raw->exec("CREATE TABLE catalog_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        raw->exec("CREATE TABLE scripts (doc_uuid TEXT PRIMARY KEY, manifest_updated_at TEXT)");
        raw->exec("CREATE TABLE recovery_points (recovery_id TEXT PRIMARY KEY)");
        raw->exec("INSERT INTO catalog_meta VALUES('catalog_schema_version', '1')");
        raw->commit();
    }
    // The second attempt meets the same duplicate column, which shows that the first one did not
    // move the version forward.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(connect_catalog(other), SqliteError);
    // Opened without connect_catalog, which would start the migration again before the state could
    // be read.
    auto raw = SqliteConnection::open(other, 5000);
    EXPECT_EQ(get_catalog_schema_version(*raw), 1);
    // Still the two columns created above, so no column from a later step was left behind.
    EXPECT_EQ(columns(*raw, "scripts").size(), 2u);
}

TEST_F(CatalogTest, NotADatabaseIsLeftAlone) {
    // SQLite expects a fixed 16-byte text at the start of a non-empty file. This content is longer
    // than that and differs from it, so the file is rejected as not being a database.
    write_file(db(), QByteArray("this is not sqlite, just some text that is long enough to be a header....", 74));
    EXPECT_THROW(connect_catalog(db()), SqliteError);
    QFile f(db());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The failed open must not delete, empty or rebuild the file, since it may be someone's data
    // under the wrong name.
    EXPECT_TRUE(f.readAll().startsWith("this is not sqlite"));
}

TEST_F(CatalogTest, MetaValuesNeedACommit) {
    {
        auto c = connect_catalog(db());
        EXPECT_FALSE(get_meta_value(*c, "k"));
        set_meta_value(*c, "k", "v");
        // A connection sees its own uncommitted write, so this read alone does not show that the
        // value was stored for good.
        EXPECT_EQ(get_meta_value(*c, "k"), QStringLiteral("v"));
    }  // closed without commit
    auto c = connect_catalog(db());
    EXPECT_FALSE(get_meta_value(*c, "k"));
    set_meta_value(*c, "k", "v2");
    c->commit();
    EXPECT_EQ(get_meta_value(*c, "k"), QStringLiteral("v2"));
    // Without the version row the schema counts as version 0. The key "k" is still in the table,
    // yet get_meta_value returns nothing.
    c->exec("DELETE FROM catalog_meta WHERE key='catalog_schema_version'");
    EXPECT_FALSE(get_meta_value(*c, "k"));  // version 0: nothing is read
}

// The connection belongs to the thread that opened it, and even a plain count from another thread
// is refused with SqliteError.
TEST_F(CatalogTest, ConnectionIsBoundToItsThread) {
    auto c = connect_catalog(db());
    bool refused = false;
    // The exception is caught inside the thread because one that leaves a thread function ends the
    // process. join() finishes before refused is read, so a plain bool is enough.
    std::thread([&] {
        try {
            count_scripts(*c);
        } catch (const SqliteError&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
}

// An upsert changes only the fields it is given. Only the insert sets first_seen_at, while
// updated_at moves on with both calls here.
TEST_F(CatalogTest, UpsertScriptKeepsFieldsAndFirstSeen) {
    auto c = connect_catalog(db());
    ScriptUpsert first;
    first.title = "T";
    first.doc_hash = "h";
    // With opened set, last_opened_at and updated_at get the same time value, which the equality
    // check below relies on.
    first.opened = true;
    upsert_script(*c, "d", first);
    const auto before = *get_script(*c, "d");
    EXPECT_EQ(before["last_opened_at"], before["updated_at"]);
    // Without a pause both writes could get the same timestamp, and the newer-than check at the
    // end would fail.
    QThread::msleep(2);
    // Nothing is passed here, so title and hash stay, and last_opened_at stays too because opened
    // is not set.
    upsert_script(*c, "d");
    const auto after = *get_script(*c, "d");
    EXPECT_EQ(text_of(after, "title"), "T");
    EXPECT_EQ(text_of(after, "doc_hash"), "h");
    EXPECT_EQ(after["first_seen_at"], before["first_seen_at"]);
    EXPECT_EQ(after["last_opened_at"], before["last_opened_at"]);
    EXPECT_TRUE(utils::iso_newer(row_text(after, "updated_at"), row_text(before, "updated_at")));
}

// Signature, size and modification time describe one observation of a file and are replaced
// together. Availability is separate and changes with each of these calls.
TEST_F(CatalogTest, PathObservationIsReplacedOnlyWithASignature) {
    // Points the home folder at a temporary place, so "~" expands to a path the test can predict.
    testing::TempHome home;
    auto c = connect_catalog(db());
    upsert_script(*c, "d");
    PathUpsert p;
    p.size = 10;
    p.mtime_ns = 100;
    upsert_script_path(*c, "d", "~/s.qivs", p);  // first insertion keeps size/time without a signature
    auto row = list_paths(*c, "d").at(0);
    EXPECT_EQ(text_of(row, "normalized_path"), home.path() + "/s.qivs");
    EXPECT_EQ(row["last_seen_size"], 10);
    EXPECT_TRUE(row["last_verified_signature"].is_null());

    PathUpsert nosig;
    nosig.availability = "missing";
    nosig.size = 20;
    nosig.mtime_ns = 200;
    // "~/s.qivs", the double slash and the plain form all normalize to one path, so there is still
    // one row. Size 20 and time 200 are ignored because no signature comes with them, but
    // "missing" is stored.
    upsert_script_path(*c, "d", home.path() + "//s.qivs", nosig);  // same alias, other spelling
    auto rows = list_paths(*c, "d");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["last_seen_size"], 10);
    EXPECT_EQ(rows[0]["availability"], "missing");

    PathUpsert sig;
    // Only the signature is set, so the old size 10 and time 100 become NULL. Keeping them would
    // pair the new signature with values from an earlier observation. Availability returns to its
    // default, "available".
    sig.signature = "csig:v1:sha256:aa";
    upsert_script_path(*c, "d", home.path() + "/s.qivs", sig);
    row = list_paths(*c, "d").at(0);
    EXPECT_EQ(text_of(row, "last_verified_signature"), "csig:v1:sha256:aa");
    EXPECT_TRUE(row["last_seen_size"].is_null());
    EXPECT_TRUE(row["last_seen_mtime_ns"].is_null());
    EXPECT_EQ(row["availability"], "available");
}

TEST_F(CatalogTest, ChildRowsNeedTheScriptRowAndCascade) {
    auto c = connect_catalog(db());
    // No script row "ghost" exists, so the foreign key rejects the path. This works only because
    // the connection has foreign_keys switched on.
    EXPECT_THROW(upsert_script_path(*c, "ghost", "/x.qivs"), SqliteError);
    // Ends any transaction the failed insert left open, so the following writes start from a clean
    // state.
    c->rollback();
    upsert_script(*c, "d");
    upsert_script_path(*c, "d", "/x.qivs");
    RevisionInsert rev;
    rev.revision_id = "r1";
    rev.content_signature = "s1";
    EXPECT_EQ(insert_revision(*c, "d", rev), "r1");
    // Same id, other signature: the call returns "r1" again but writes nothing, so a repeated
    // insert is harmless and the stored "s1" stays.
    rev.content_signature = "s2";
    EXPECT_EQ(insert_revision(*c, "d", rev), "r1");
    ASSERT_EQ(list_revisions(*c, "d").size(), 1u);
    EXPECT_EQ(text_of(list_revisions(*c, "d")[0], "content_signature"), "s1");
    EXPECT_EQ(text_of(list_revisions(*c, "d")[0], "sync_state"), "local");
    // Without an id the function makes one of 32 characters and returns it.
    EXPECT_EQ(insert_revision(*c, "d").size(), 32);
    insert_recovery_point(*c, "d", "/draft");
    // Deleting the script must also remove its path, both revisions and the recovery point through
    // the cascading foreign keys.
    c->exec("DELETE FROM scripts WHERE doc_uuid='d'");
    EXPECT_TRUE(list_paths(*c, "d").empty());
    EXPECT_TRUE(list_revisions(*c, "d").empty());
    EXPECT_TRUE(list_recovery_points(*c, "d").empty());
}

// In SQL, NULL = NULL is not true, so an ordinary comparison would never find a point without an
// epoch. The lookup treats "no epoch" as a value of its own: it matches a stored NULL and nothing
// else.
TEST_F(CatalogTest, RecoveryPointEpochIsNullSafe) {
    auto c = connect_catalog(db());
    upsert_script(*c, "d");
    RecoveryPointInsert with_epoch;
    with_epoch.recovery_epoch = "e1";
    with_epoch.created_at = "2024-01-01T00:00:00";
    const QString id = insert_recovery_point(*c, "d", "/draft", with_epoch);
    EXPECT_EQ(id.size(), 32);
    EXPECT_TRUE(recovery_point_exists(*c, "d", "/draft", QStringLiteral("e1")));
    EXPECT_FALSE(recovery_point_exists(*c, "d", "/draft"));
    EXPECT_FALSE(recovery_point_exists(*c, "d", "/draft", QStringLiteral("e2")));
    insert_recovery_point(*c, "d", "/draft2");
    EXPECT_TRUE(recovery_point_exists(*c, "d", "/draft2"));
    EXPECT_FALSE(recovery_point_exists(*c, "d", "/draft2", QStringLiteral("e1")));
    // The point from 2024 was inserted first but is listed last. The second one was given no
    // created_at and sorts ahead of it, so the newest point comes first.
    EXPECT_EQ(text_of(list_recovery_points(*c, "d").back(), "created_at"), "2024-01-01T00:00:00");
    // Removes points by document, whatever their epoch: "/draft" with "e1" and "/draft2" with none
    // both go.
    remove_recovery_points(*c, "d");
    EXPECT_TRUE(list_recovery_points(*c, "d").empty());
}

// Backfill only adds missing rows. It returns true when it inserted one and false when the script
// was already there, leaving that row as it was.
TEST_F(CatalogTest, BackfillRowInsertsOnlyOnce) {
    auto c = connect_catalog(db());
    EXPECT_TRUE(backfill_script_row(*c, "new"));
    const auto row = *get_script(*c, "new");
    EXPECT_EQ(row["first_seen_at"], row["updated_at"]);
    // No update time was passed, so the row gets a time for its own use but does not claim to know
    // the manifest's.
    EXPECT_TRUE(row["manifest_updated_at"].is_null());
    EXPECT_TRUE(row["current_content_signature"].is_null());
    BackfillScriptRow values;
    values.title = "M";
    // A supplied time is stored as the manifest time as well.
    values.updated_at = "2024-01-01T10:00:00";
    EXPECT_TRUE(backfill_script_row(*c, "m", values));
    EXPECT_EQ(text_of(*get_script(*c, "m"), "manifest_updated_at"), "2024-01-01T10:00:00");
    // The row exists, so "other" is dropped and the title remains "M".
    EXPECT_FALSE(backfill_script_row(*c, "m", BackfillScriptRow{QStringLiteral("other")}));
    EXPECT_EQ(text_of(*get_script(*c, "m"), "title"), "M");
}

// Recent scripts are sorted by last_opened_at, with updated_at standing in when a script was never
// opened. That gives 2 May 09:00 for "morning", 2 May 08:00 for "never" and 1 May 08:00 for
// "yesterday". Sorting by updated_at alone would put "yesterday" first, and placing NULL last
// would put "never" at the end.
TEST_F(CatalogTest, QueriesOrderByLastOpenThenUpdate) {
    auto c = connect_catalog(db());
    // Raw SQL is used to set exact times, since upsert_script stamps updated_at itself.
    c->exec("INSERT INTO scripts(doc_uuid, current_content_signature, online_script_id, first_seen_at,"
            " last_opened_at, updated_at) VALUES"
            " ('yesterday', 's', 'o', 'x', '2024-05-01T08:00:00', '2024-05-02T20:00:00'),"
            " ('morning', 's', 'o', 'x', '2024-05-02T09:00:00', '2024-05-02T09:00:00'),"
            " ('never', 's', NULL, 'x', NULL, '2024-05-02T08:00:00')");
    std::vector<QString> order;
    for (const auto& r : list_recent_scripts(*c)) order.push_back(text_of(r, "doc_uuid"));
    EXPECT_EQ(order, (std::vector<QString>{"morning", "never", "yesterday"}));
    EXPECT_EQ(list_recent_scripts(*c, 1).size(), 1u);
    // The third argument leaves one document out: all three rows have signature "s", so two
    // remain.
    EXPECT_EQ(find_scripts_by_signature(*c, QStringLiteral("s"), QStringLiteral("morning")).size(), 2u);
    EXPECT_TRUE(find_scripts_by_signature(*c, std::nullopt).empty());
    // Two scripts share the online id "o". The most recently opened one wins, and leaving it out
    // gives the next in order.
    EXPECT_EQ(text_of(*find_script_by_online_id(*c, QStringLiteral("o")), "doc_uuid"), "morning");
    EXPECT_EQ(text_of(*find_script_by_online_id(*c, QStringLiteral("o"), QStringLiteral("morning")), "doc_uuid"),
              "yesterday");
    // "never" has a NULL online id, and a search without an id must not take that as a match.
    EXPECT_FALSE(find_script_by_online_id(*c, std::nullopt));
    EXPECT_EQ(count_scripts(*c), 3);
}

TEST_F(CatalogTest, DeviceIdIsBestEffort) {
    // The provider may throw; the best-effort call turns that into an empty result, so callers
    // need no handler.
    set_device_id_provider([]() -> QString { throw std::runtime_error("no device"); });
    EXPECT_FALSE(get_device_id_best_effort());
    set_device_id_provider([] { return QStringLiteral("dev-1"); });
    EXPECT_EQ(get_device_id_best_effort(), QStringLiteral("dev-1"));
    // The provider is state shared by the whole process, so it is cleared before other tests run.
    // With none set the result is empty, not an error.
    set_device_id_provider({});
    EXPECT_FALSE(get_device_id_best_effort());
}

TEST_F(CatalogTest, SharedConnectionIsReusedUntilReset) {
    // Must come before the first get_shared_catalog call, so the shared database is opened under
    // the temporary home.
    testing::TempHome home;
    CatalogConnection* first = &get_shared_catalog();
    EXPECT_EQ(&get_shared_catalog(), first);
    reset_catalog_for_tests();
    // Checks that the connection is open, not that its address changed, because a new object may
    // land at the old address.
    EXPECT_TRUE(get_shared_catalog().is_open());
    // Closes the shared connection while its temporary home still exists, and leaves none for the
    // next test.
    reset_catalog_for_tests();
}

// ---- events ----

class CatalogEventTest : public CatalogTest {
protected:
    // Every event needs the database path; it is set here so that events write to the test's own
    // file.
    CatalogEventOptions opts() const {
        CatalogEventOptions o;
        o.db_path = db();
        return o;
    }
    CatalogConnectionPtr conn() { return connect_catalog(db()); }
};

TEST_F(CatalogEventTest, RevisionsFollowSignatureChanges) {
    auto o = opts();
    o.file_path = _dir.filePath("a.qivs");
    o.content_signature = "s1";
    catalog_note_event("load", "d", o);
    // This connection stays open while later events write through their own. It holds no open
    // transaction, so each query sees everything committed up to then.
    auto c = conn();
    auto row = *get_script(*c, "d");
    ASSERT_EQ(list_revisions(*c, "d").size(), 1u);
    const auto first_rev = list_revisions(*c, "d")[0];
    EXPECT_TRUE(first_rev["parent_revision_id"].is_null());
    EXPECT_EQ(row["current_revision_id"], first_rev["revision_id"]);
    EXPECT_FALSE(row["last_opened_at"].is_null());

    o.file_path = _dir.filePath("b.qivs");  // same content, new place: alias, no revision
    catalog_note_event("alias", "d", o);
    EXPECT_EQ(list_revisions(*c, "d").size(), 1u);
    EXPECT_EQ(list_paths(*c, "d").size(), 2u);

    // A changed signature adds a revision whose parent is the one that was current before, then
    // makes the new one current.
    o.content_signature = "s2";
    catalog_note_event("manual_save", "d", o);
    auto revs = list_revisions(*c, "d");
    ASSERT_EQ(revs.size(), 2u);
    row = *get_script(*c, "d");
    // Finds the new revision by its id, so the check does not depend on the order of the list.
    for (const auto& r : revs)
        if (r["revision_id"] == row["current_revision_id"]) { EXPECT_EQ(r["parent_revision_id"], first_rev["revision_id"]); }

    // An event without a signature says nothing about the content: no revision is added and "s2"
    // stays current.
    o.content_signature.reset();
    catalog_note_event("autosave", "d", o);
    EXPECT_EQ(list_revisions(*c, "d").size(), 2u);
    EXPECT_EQ(text_of(*get_script(*c, "d"), "current_content_signature"), "s2");
}

TEST_F(CatalogEventTest, OlderManifestEventIsRefusedWhole) {
    auto o = opts();
    o.file_path = _dir.filePath("a.qivs");
    o.manifest_updated_at = "2024-05-01T10:00:00";
    o.title = "new";
    catalog_note_event("load", "d", o);
    // This event is dated 09:00 while the script already holds 10:00. The event is refused as a
    // whole, so its title, its path and its recovery point are all left out.
    auto late = opts();
    late.file_path = _dir.filePath("other.qivs");
    late.title = "old";
    late.manifest_updated_at = "2024-05-01T09:00:00";
    late.recovered_from = "/draft";
    catalog_note_event("recovery", "d", late);
    auto c = conn();
    EXPECT_EQ(text_of(*get_script(*c, "d"), "title"), "new");
    EXPECT_EQ(list_paths(*c, "d").size(), 1u);
    EXPECT_TRUE(list_recovery_points(*c, "d").empty());
    // Equal time is applied; no time at all is never refused.
    late.manifest_updated_at = "2024-05-01T10:00:00";
    catalog_note_event("recovery", "d", late);
    EXPECT_EQ(text_of(*get_script(*c, "d"), "title"), "old");
    EXPECT_EQ(list_recovery_points(*c, "d").size(), 1u);
    auto alias = opts();
    alias.title = "alias";
    catalog_note_event("alias", "d", alias);
    EXPECT_EQ(text_of(*get_script(*c, "d"), "title"), "alias");
}

// An event treats its own path as available and checks the document's other paths on disk. Size
// and time are read from the file only when the path is the event's own and no signature is given.
TEST_F(CatalogEventTest, SiblingAvailabilityAndObservedMetadata) {
    const QString a = _dir.filePath("a.qivs"), b = _dir.filePath("b.qivs");
    write_file(a, "aaaa");
    write_file(b, "bb");
    auto o = opts();
    o.file_path = a;
    catalog_note_event("load", "d", o);  // no signature: metadata read from the file
    o.file_path = b;
    catalog_note_event("load", "d", o);
    auto c = conn();
    for (const auto& r : list_paths(*c, "d")) {
        EXPECT_EQ(r["availability"], "available");
        // The sizes are the byte counts written above: "aaaa" is 4 and "bb" is 2.
        EXPECT_EQ(r["last_seen_size"], text_of(r, "normalized_path") == a ? 4 : 2);
    }
    QFile::remove(a);
    auto none = opts();
    catalog_note_event("autosave", "d", none);  // no path: every alias is checked
    for (const auto& r : list_paths(*c, "d"))
        EXPECT_EQ(r["availability"], text_of(r, "normalized_path") == a ? "missing" : "available");
    // The file comes back with 6 bytes, but the next event names b. For a that only restores the
    // availability; its size is not read again.
    write_file(a, "aaaaaa");
    o.file_path = b;
    catalog_note_event("autosave", "d", o);
    for (const auto& r : list_paths(*c, "d")) {
        EXPECT_EQ(r["availability"], "available");
        if (text_of(r, "normalized_path") == a) {
            EXPECT_EQ(r["last_seen_size"], 4);  // triple kept without a signature
        }
    }
    // A signature without observed values reads nothing and empties size and time.
    o.file_path = a;
    o.content_signature = "s";
    catalog_note_event("manual_save", "d", o);
    for (const auto& r : list_paths(*c, "d"))
        if (text_of(r, "normalized_path") == a) { EXPECT_TRUE(r["last_seen_size"].is_null()); }
    // A path that does not exist still becomes an available alias.
    o.file_path = _dir.filePath("ghost.qivs");
    // The event's own path is not checked on disk. No later event runs here, so nothing has yet
    // looked at it as one of the other paths.
    catalog_note_event("alias", "d", o);
    for (const auto& r : list_paths(*c, "d"))
        if (text_of(r, "normalized_path").endsWith("ghost.qivs")) { EXPECT_EQ(r["availability"], "available"); }
}

TEST_F(CatalogEventTest, RecoveryPointsRetireAndAdd) {
    auto o = opts();
    o.recovered_from = "/d1";
    o.recovery_epoch = "e";
    catalog_note_event("recovery", "d", o);
    o.recovered_from = "/d2";
    // Within one event, old points are removed before the new one is added. "/d1" goes and "/d2"
    // stays; the opposite order would leave no point at all.
    o.retire_recovery = true;
    catalog_note_event("recovery", "d", o);
    auto c = conn();
    auto points = list_recovery_points(*c, "d");
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]["path"], "/d2");
    EXPECT_EQ(points[0]["recovery_epoch"], "e");
    // A recovery event with neither a source path nor the retire flag leaves the points alone.
    o.recovered_from.reset();
    o.retire_recovery = false;
    catalog_note_event("recovery", "d", o);
    EXPECT_EQ(list_recovery_points(*c, "d").size(), 1u);
}

TEST_F(CatalogEventTest, FailedEventLeavesNothing) {
    {
        auto c = conn();
        // The trigger must outlast this connection, because the event opens its own. It makes each
        // path insert fail, which happens in the middle of the event: a path needs its script row
        // to exist first.
        c->exec("CREATE TRIGGER no_paths BEFORE INSERT ON script_paths BEGIN SELECT RAISE(ABORT, 'boom'); END");
    }
    auto o = opts();
    o.file_path = "/x.qivs";
    o.content_signature = "s";
    EXPECT_THROW(catalog_note_event("load", "d", o), SqliteError);
    auto c = conn();
    // The script and revision must be rolled back with the failed path, or the catalog would hold
    // a document whose file location is unknown.
    EXPECT_FALSE(get_script(*c, "d"));
    EXPECT_TRUE(c->query("SELECT * FROM revisions").empty());
}

}  // namespace
}  // namespace tarvo::persistence
