// The internal edition's ticket client over the account session and the
// scripted worker: synchronise, open and close exactly the batch seen.
#include "app/core/live/ticket_session_client.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/core/live/live_session_controller.h"
#include "tests/app/core/user_session_test_support.h"

namespace tarvo::core::live {
namespace {

using utils::Json;

// The identifier is read from the record under toc_session or from the answer itself, under
// toc_session_id or id, and comes back trimmed: " t-2 " gives "t-2". A closed batch, a null
// record, an array and a number such as 7 all give an empty text, so callers test for empty rather
// than catch an error.
TEST(TicketSessionAnswer, ActiveBatchIdentifier) {
    struct Row {
        const char* name;
        Json answer;
        const char* id;
    } rows[] = {
        {"nested record", Json{{"toc_session", {{"toc_session_id", "t-1"}, {"status", "active"}}}}, "t-1"},
        {"flat id", Json{{"id", " t-2 "}}, "t-2"},
        {"closed batch", Json{{"toc_session", {{"id", "t-3"}, {"status", "closed"}}}}, ""},
        {"none", Json{{"toc_session", nullptr}}, ""},
        {"not a mapping", Json::array({1}), ""},
        {"id not a text", Json{{"toc_session_id", 7}}, ""},
    };
    for (const Row& row : rows) EXPECT_EQ(active_toc_session_id(row.answer), QString::fromUtf8(row.id)) << row.name;
}

// The fixture supplies session and the scripted worker. make() has to run before a client is
// built, because the client takes session.get().
class TicketClientTest : public testing::SessionFixture {};

TEST_F(TicketClientTest, SynchronizeOpenAndCloseTheSameBatch) {
    make();
    sign_in();
    TicketSessionClient client(session.get());
    // The provider is set before synchronize() because the script id it returns goes out with the
    // first request: "s-1" is looked for in the ensure_live_channel call below.
    client.set_script_info_provider([]() -> std::optional<LiveScriptInfo> {
        return LiveScriptInfo(QStringLiteral("s-1"), QStringLiteral("戏"), {QStringLiteral("zh")}, QStringLiteral("zh"));
    });
    QSignalSpy states(&client, &TicketSessionClient::stateChanged);
    worker.set_result("ensure_live_channel", Json{{"entry_code", "E-1"}, {"entry_url", "https://e.example/E-1"}});
    worker.set_result("get_active_toc_session", Json{{"toc_session", nullptr}});
    client.synchronize();
    // SYNCING is set inside the call itself. The answers are taken in while spin_until runs, so
    // this check cannot race with them.
    EXPECT_EQ(client.state(), TicketServerState::SYNCING);
    // A null toc_session is a successful answer meaning no open batch. It ends in INACTIVE, unlike
    // a failed request, which ends in UNKNOWN.
    ASSERT_TRUE(testing::spin_until([&] { return client.state() == TicketServerState::INACTIVE; }));
    ASSERT_EQ(worker.calls_of("ensure_live_channel").size(), 1u);
    EXPECT_EQ(worker.calls_of("ensure_live_channel")[0]["script_id"], "s-1");
    // The two requests are chained: the entry code "E-1" from the channel answer is the argument
    // of the batch query.
    EXPECT_EQ(worker.calls_of("get_active_toc_session")[0]["entry_code"], "E-1");

    worker.set_result("open_toc_session", Json{{"toc_session", {{"toc_session_id", "t-9"}, {"status", "active"}}}});
    client.open(QStringLiteral("戏"));
    EXPECT_EQ(client.state(), TicketServerState::OPENING);
    ASSERT_TRUE(testing::spin_until([&] { return client.state() == TicketServerState::ACTIVE; }));
    EXPECT_EQ(client.toc_session_id(), QStringLiteral("t-9"));
    EXPECT_EQ(worker.calls_of("ensure_live_channel").size(), 1u) << "the entry code is kept";

    worker.set_result("exact_toc_target", Json{{"closed", true}});
    client.close();
    EXPECT_EQ(client.state(), TicketServerState::CLOSING);
    ASSERT_TRUE(testing::spin_until([&] { return client.state() == TicketServerState::INACTIVE; }));
    const std::vector<Json> closes = worker.calls_of("exact_toc_target");
    ASSERT_EQ(closes.size(), 1u);
    // The close names the batch it expects to end, so the id learned from the open answer, "t-9",
    // must travel back unchanged.
    EXPECT_EQ(closes[0]["expected_toc_session_id"], "t-9");
    EXPECT_EQ(closes[0]["close"], true);
    EXPECT_EQ(closes[0]["reason"], "operator_ended");
    // The six changes are SYNCING, INACTIVE, OPENING, ACTIVE, CLOSING and INACTIVE. The check is a
    // lower bound, so a repeated emission does not break it.
    EXPECT_GE(states.count(), 6);
}

TEST_F(TicketClientTest, FailuresShowUnknownAndStopDropsLateAnswers) {
    make();
    sign_in();
    TicketSessionClient client(session.get());
    QSignalSpy statuses(&client, &TicketSessionClient::statusChanged);
    worker.set_error("ensure_live_channel", Json{{"type", "RuntimeError"}, {"message", "channel refused"}});
    client.synchronize();
    ASSERT_TRUE(testing::spin_until([&] { return client.state() == TicketServerState::UNKNOWN; }));
    ASSERT_GE(statuses.count(), 1);
    // The second argument of statusChanged carries the severity. The last emission is read because
    // earlier ones may report progress.
    EXPECT_EQ(statuses.last().at(1).toString(), QStringLiteral("error"));

    worker.set_result("ensure_live_channel", Json{{"entry_code", "E-1"}}, 300);
    worker.set_result("get_active_toc_session", Json{{"toc_session_id", "t-1"}});
    client.synchronize();
    // stop() comes before the event loop turns again, so the answers can only arrive at a stopped
    // client. Had they been taken, "t-1" would have moved the state on from SYNCING.
    client.stop();
    testing::spin_for(800);
    EXPECT_EQ(client.state(), TicketServerState::SYNCING) << "a stopped client takes no answer";
    client.synchronize();
    EXPECT_EQ(client.state(), TicketServerState::SYNCING);
}

TEST_F(TicketClientTest, SignedOutSynchronizeAsksNothing) {
    make();
    TicketSessionClient client(session.get());
    client.synchronize();
    EXPECT_EQ(client.state(), TicketServerState::UNKNOWN);
    // The wait gives a wrongly queued request time to reach the worker; checking at once would
    // pass even if one were on its way.
    testing::spin_for(200);
    EXPECT_TRUE(worker.calls_of("ensure_live_channel").empty());
}

TEST_F(TicketClientTest, CloseTargetIsTheBatchSeenAndOpeningCarriesItsPolicy) {
    make();
    sign_in();
    TicketSessionClient client(session.get());
    EXPECT_FALSE(client.capture_close_target().has_value());
    EXPECT_TRUE(client.active_session().empty());
    worker.set_result("ensure_live_channel", Json{{"entry_code", "E-1"}, {"entry_url", " https://e.example/E-1 "}});
    worker.set_result("get_active_toc_session",
                      Json{{"toc_session", {{"toc_session_id", "t-1"}, {"status", "active"}, {"title_snapshot", "晚场"}}}});
    client.synchronize();
    ASSERT_TRUE(testing::spin_until([&] { return client.state() == TicketServerState::ACTIVE; }));
    EXPECT_EQ(client.entry_code(), QStringLiteral("E-1"));
    EXPECT_EQ(client.entry_url(), QStringLiteral("https://e.example/E-1"));
    EXPECT_EQ(client.active_session()["title_snapshot"], "晚场");
    // The target is a snapshot held by the test. It still says "t-1" after the client has moved on
    // to "t-2", which the close below relies on.
    const std::optional<TicketCloseTarget> target = client.capture_close_target();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->toc_session_id, QStringLiteral("t-1"));

    // A newer batch opened meanwhile: closing the earlier target keeps the newer one active.
    worker.set_result("open_toc_session", Json{{"toc_session", {{"toc_session_id", "t-2"}, {"status", "active"}}}});
    client.open_ticketing(QStringLiteral("新场"), QStringLiteral("close_and_create"));
    // ACTIVE describes the old batch as well as the new one, so the wait is on the id changing
    // from "t-1" to "t-2".
    ASSERT_TRUE(testing::spin_until([&] { return client.capture_close_target()->toc_session_id == "t-2"; }));
    const Json opened = worker.calls_of("open_toc_session").back();
    EXPECT_EQ(opened["conflict_policy"], "close_and_create");
    EXPECT_EQ(opened["toc_stub_summary"]["title"], "新场");
    worker.set_result("exact_toc_target", Json{{"closed", true}});
    client.close_ticketing(target, QStringLiteral("operator_closed"));
    ASSERT_TRUE(testing::spin_until([&] { return client.state() == TicketServerState::ACTIVE; }));
    const Json closed = worker.calls_of("exact_toc_target").back();
    EXPECT_EQ(closed["expected_toc_session_id"], "t-1");
    EXPECT_EQ(closed["reason"], "operator_closed");
    // The answer said closed, but for "t-1". The client must not clear its own batch on a close
    // that named another one.
    EXPECT_EQ(client.toc_session_id(), QStringLiteral("t-2"));

    // Nothing to close: no request at all.
    const size_t before = worker.calls_of("exact_toc_target").size();
    // An empty target does not fall back to the active batch: "t-2" is open here and still no
    // close goes out.
    client.close_ticketing(std::nullopt, QStringLiteral("operator_ended"));
    testing::spin_for(200);
    EXPECT_EQ(worker.calls_of("exact_toc_target").size(), before);
}

}  // namespace
}  // namespace tarvo::core::live
