/*
 * Exercises the SQLite journal of live start intents: opening an intent, updating it, listing
 * stopped ones, saving producer state and reading old or damaged rows. An intent is found again by
 * owner, API origin and live origin while it is open, and the state passed to update decides
 * whether it still counts as open. Tests either go through the journal object or prepare the
 * database with a direct connection first. Such a connection is closed before the journal reads
 * the file.
 */
#include "app/core/online_service/live_start_intents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/persistence/sqlite_connection.h"

namespace tarvo::core::online_service {
namespace {

using utils::Json;

class LiveStartIntentsTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so each one starts with an empty
    // folder, which is removed with the fixture.
    QTemporaryDir dir;
    QString token_file() const { return dir.filePath(QStringLiteral("accounts/tokens.json")); }
    // The objects made here share one token file whatever origin is passed, so a test can put two
    // origins into the same database.
    LiveStartIntents journal(const QString& api = QStringLiteral("https://api.example.test/")) const {
        return LiveStartIntents(token_file(), api);
    }
    Json params() const { return Json{{"title", "Hamlet"}, {"display_state_mode", "materialized-full-state-v1"}}; }
};

TEST_F(LiveStartIntentsTest, JournalLivesBesideTheTokenFileAndOriginIsNormalised) {
    // Outer spaces and all three trailing slashes go. Without this, two spellings of one server
    // would count as different origins and hide each other's intents.
    const auto j = journal(QStringLiteral("  https://api.example.test///  "));
    EXPECT_EQ(j.path(), dir.filePath(QStringLiteral("accounts/live-start-intents.sqlite3")));
    EXPECT_EQ(j.api_origin(), QStringLiteral("https://api.example.test"));
    // Without a token file it lies in the online data folder.
    const LiveStartIntents fallback(std::nullopt, QStringLiteral("https://x.test"));
    EXPECT_TRUE(fallback.path().endsWith(QStringLiteral("Tarvo/online/live-start-intents.sqlite3")));
}

TEST_F(LiveStartIntentsTest, BeginCreatesPendingIntentAndReturnsItAgainWhileOpen) {
    const auto j = journal();
    const auto first = j.begin(QStringLiteral("u1"), QStringLiteral(" https://live.test// "), QStringLiteral("E1"),
                               Json{{"controller_lifetime_protocol", "old"}, {"title", "剧本"}});
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["state"], "pending");
    EXPECT_EQ((*first)["submitted"], 0);
    // A new intent starts with this mark at 1, while a row carried over from an old file gets 0,
    // so the column default and the value written by begin differ.
    EXPECT_EQ((*first)["registration_marked"], 1);
    EXPECT_EQ((*first)["cleanup_completed"], 0);
    EXPECT_TRUE((*first)["device_id"].is_null());
    EXPECT_TRUE((*first)["producer_state"].is_null());
    EXPECT_EQ((*first)["live_origin"], "https://live.test");
    EXPECT_EQ((*first)["api_origin"], "https://api.example.test");
    // The caller passed "old" for this key. The journal puts its own constant in its place and
    // leaves the other parameters as they came.
    EXPECT_EQ((*first)["parameters"]["controller_lifetime_protocol"], CONTROLLER_LIFETIME_PROTOCOL);
    EXPECT_EQ((*first)["parameters"]["title"], "剧本");
    const std::string id = (*first)["intent_id"];
    EXPECT_EQ(id.size(), 36u);

    // Another entry code and other parameters still find the open intent.
    const auto again = j.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E2"),
                               Json{{"title", "other"}});
    ASSERT_TRUE(again);
    // The live origin was first given with spaces and slashes and now without them; both normalise
    // to the same text, which is why the lookup matches.
    EXPECT_EQ((*again)["intent_id"], id);
    // The first call's values stay. A repeated begin reads the stored row and does not overwrite
    // it.
    EXPECT_EQ((*again)["entry_code"], "E1");
    EXPECT_EQ((*again)["parameters"]["title"], "剧本");

    // A stopped intent is no longer open: the next begin makes a new row.
    j.update(QString::fromStdString(id), {.state = QStringLiteral("stopped")});
    const auto fresh = j.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E3"), params());
    ASSERT_TRUE(fresh);
    EXPECT_NE((*fresh)["intent_id"], id);
}

TEST_F(LiveStartIntentsTest, BeginWithoutCreateAndWithoutOwner) {
    const auto j = journal();
    // The last argument forbids creating a row, so with no open intent the result is empty rather
    // than an error.
    EXPECT_FALSE(j.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E"), params(), false));
    EXPECT_FALSE(j.get(QStringLiteral("nothing")));
    try {
        // This journal points into a folder that does not exist yet, which lets the test see
        // whether the refused call touched the disk.
        LiveStartIntents(dir.filePath(QStringLiteral("never/tokens.json")), QStringLiteral("https://a"))
            .begin(QString(), QStringLiteral("https://live.test"), QStringLiteral("E"), params());
        FAIL() << "empty owner accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Original host identity is required before persisting a start");
    }
    // The owner check comes before the folder is made, so a refused begin leaves nothing behind.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("never"))).exists());
}

TEST_F(LiveStartIntentsTest, UpdateGuardsTerminalStatesDevicesAndWritesZeroes) {
    const auto j = journal();
    const QString id = QString::fromStdString(
        (*j.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E"), params()))["intent_id"]);

    auto rec = j.update(id, {.submitted = 2, .device_id = QStringLiteral("dev-a")});
    EXPECT_EQ(rec["submitted"], 2);
    EXPECT_EQ(rec["device_id"], "dev-a");
    // Zero is a value to write and differs from an unset field. A test for truth instead of
    // presence would leave the 2 in place.
    rec = j.update(id, {.submitted = 0});
    EXPECT_EQ(rec["submitted"], 0);
    try {
        // The device is already bound to dev-a. Both fields are passed together to show that the
        // refusal covers the whole update, including the state, which would be acceptable by
        // itself.
        j.update(id, {.state = QStringLiteral("active"), .device_id = QStringLiteral("dev-b")});
        FAIL() << "other device accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Start intent belongs to a different device");
    }
    EXPECT_EQ((*j.get(id))["state"], "pending");  // nothing written by the refused update

    j.update(id, {.state = QStringLiteral("stopped")});
    // Going from stopped to active drops only the state change. The call does not throw, so a
    // caller has to read the returned record to learn which state holds.
    rec = j.update(id, {.state = QStringLiteral("active"), .live_session_id = QStringLiteral("ls-1")});
    EXPECT_EQ(rec["state"], "stopped");  // a terminal intent does not reopen
    EXPECT_EQ(rec["live_session_id"], "ls-1");  // but the other field is written
    // Stopped and ended may replace each other; the guard only bars the way back to an open state.
    rec = j.update(id, {.state = QStringLiteral("ended"), .cleanup_completed = 1});
    EXPECT_EQ(rec["state"], "ended");
    rec = j.update(id, {.state = QStringLiteral("stopped")});
    EXPECT_EQ(rec["state"], "stopped");
    // An update with no fields returns the record as stored.
    EXPECT_EQ(j.update(id, {}), *j.get(id));

    try {
        // The id is checked even when there is nothing to write.
        j.update(QStringLiteral("unknown"), {});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unknown local start intent");
    }
}

TEST_F(LiveStartIntentsTest, StoppedListsOnlyThisOriginAndOwner) {
    const auto a = journal(QStringLiteral("https://api.a/"));
    const auto b = journal(QStringLiteral("https://api.b"));
    // Opens an intent, stops it and hands back its id, so that the rows below differ only in
    // journal, owner and live origin.
    const auto stop = [](const LiveStartIntents& j, const char* owner, const char* live) {
        const auto rec = j.begin(QString::fromLatin1(owner), QString::fromLatin1(live), QStringLiteral("E"), Json::object());
        j.update(QString::fromStdString((*rec)["intent_id"]), {.state = QStringLiteral("stopped")});
        return (*rec)["intent_id"].get<std::string>();
    };
    // Of the four rows, each of the other three misses on one condition: u2 on the owner, b on the
    // API origin and the l2 row on the state. Dropping any one condition from the query would make
    // the list longer than one.
    const std::string mine = stop(a, "u1", "https://l1");
    stop(a, "u2", "https://l1");
    stop(b, "u1", "https://l1");
    a.begin(QStringLiteral("u1"), QStringLiteral("https://l2"), QStringLiteral("E"), Json::object());  // pending
    const auto listed = a.stopped(QStringLiteral("u1"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["intent_id"], mine);
}

TEST_F(LiveStartIntentsTest, ProducerStateOnlyForTheExactActiveSession) {
    const auto j = journal();
    // Same file but another API origin, used below to show that knowing the id and session is not
    // enough.
    const auto other_origin = journal(QStringLiteral("https://elsewhere"));
    const QString id = QString::fromStdString(
        (*j.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E"), params()))["intent_id"]);
    const Json state{{"revision", 3}, {"states", {{"zh", {{"text", "你好"}}}}}};
    // True only for the expected message. A save that goes through gives false, and so does an
    // invalid_argument with another text.
    const auto refused = [&](const LiveStartIntents& journal_object, const char* session) {
        try {
            journal_object.save_producer(id, QString::fromLatin1(session), state);
            return false;
        } catch (const std::invalid_argument& e) {
            return std::string(e.what()) == "Producer state requires the exact active intent/session";
        }
    };
    EXPECT_TRUE(refused(j, "ls-1"));  // still pending
    j.update(id, {.state = QStringLiteral("active"), .live_session_id = QStringLiteral("ls-1")});
    EXPECT_TRUE(refused(j, "ls-2"));
    // The intent is active and the session matches by now, so the origin is the only thing left to
    // refuse.
    EXPECT_TRUE(refused(other_origin, "ls-1"));
    j.save_producer(id, QStringLiteral("ls-1"), state);
    EXPECT_EQ((*j.get(id))["producer_state"], state);
}

TEST_F(LiveStartIntentsTest, OldTenColumnFileGainsTheNewColumnsInOrder) {
    const auto j = journal();
    // The journal has not been used yet, so its folder is missing, and SQLite creates a database
    // file but not the folders above it.
    QDir().mkpath(QFileInfo(j.path()).absolutePath());
    {
        auto conn = persistence::SqliteConnection::open(j.path(), 1000);
        conn->exec(
            "CREATE TABLE intents (intent_id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, api_origin TEXT NOT NULL, "
            "live_origin TEXT NOT NULL, entry_code TEXT NOT NULL, parameters TEXT NOT NULL, state TEXT NOT NULL, "
            "submitted INTEGER NOT NULL DEFAULT 0, device_id TEXT, live_session_id TEXT)");
        // Only seven columns are named: submitted takes its default of 0, and the device and
        // session stay null.
        conn->exec("INSERT INTO intents (intent_id,owner_id,api_origin,live_origin,entry_code,parameters,state) "
                   "VALUES ('old','u1','https://api.example.test','https://l','E','{}','stopped')");
        conn->commit();
    }
    // This first read through the journal brings the table up to date; the old row must survive it
    // and show the defaults of the added columns.
    const auto rec = j.get(QStringLiteral("old"));
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["cleanup_completed"], 0);
    EXPECT_TRUE((*rec)["producer_state"].is_null());
    EXPECT_EQ((*rec)["registration_marked"], 0);
    auto conn = persistence::SqliteConnection::open(j.path(), 1000);
    std::vector<std::string> names;
    for (const Json& c : conn->query("PRAGMA table_info(intents)")) names.push_back(c["name"]);
    // Ten old columns and three new ones. SQLite appends added columns, so the old ones keep
    // positions 0 to 9 and the new ones follow at 10 to 12.
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[10], "cleanup_completed");
    EXPECT_EQ(names[11], "producer_state");
    EXPECT_EQ(names[12], "registration_marked");
}

TEST_F(LiveStartIntentsTest, DamagedRowsAndEmptyProducerState) {
    const auto j = journal();
    j.get(QStringLiteral("x"));  // creates the schema
    {
        auto conn = persistence::SqliteConnection::open(j.path(), 1000);
        // An empty text is not valid JSON, yet in this column it reads as null instead of making
        // the row unreadable.
        conn->exec("INSERT INTO intents (intent_id,owner_id,api_origin,live_origin,entry_code,parameters,state,"
                   "producer_state) VALUES ('empty','u','a','l','E','{}','active','')");
        // The next two rows fail in different ways: this text does not parse at all, while [1]
        // parses but is not a mapping. Both must end in the same error type.
        conn->exec("INSERT INTO intents (intent_id,owner_id,api_origin,live_origin,entry_code,parameters,state) "
                   "VALUES ('broken','u','a','l','E','{not json','active')");
        conn->exec("INSERT INTO intents (intent_id,owner_id,api_origin,live_origin,entry_code,parameters,state) "
                   "VALUES ('list','u','a','l','E','[1]','active')");
        conn->commit();
    }
    EXPECT_TRUE((*j.get(QStringLiteral("empty")))["producer_state"].is_null());
    EXPECT_THROW(j.get(QStringLiteral("broken")), StartIntentRecordError);
    EXPECT_THROW(j.get(QStringLiteral("list")), StartIntentRecordError);
}

// The journal outlives the process that wrote it: a second object on the
// same configuration (a restarted worker) finds the intent and its fields.
TEST_F(LiveStartIntentsTest, IntentSurvivesANewJournalObject) {
    QString id;
    {
        const auto j = journal();
        id = QString::fromStdString(
            (*j.begin(QStringLiteral("u1"), QStringLiteral("https://live.test"), QStringLiteral("E"), params()))["intent_id"]);
        j.update(id, {.submitted = 2, .device_id = QStringLiteral("dev")});
    }
    // The slash left off here and the one added to the live origin below are normalised away, so
    // both calls reach the row written before.
    const auto reopened = journal(QStringLiteral("https://api.example.test"));
    const auto rec = reopened.get(id);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)["submitted"], 2);
    EXPECT_EQ((*rec)["device_id"], "dev");
    EXPECT_EQ((*reopened.begin(QStringLiteral("u1"), QStringLiteral("https://live.test/"), QStringLiteral("E"),
                               Json::object()))["intent_id"],
              id.toStdString());
}

}  // namespace
}  // namespace tarvo::core::online_service
