// Entitlements, ticket targets, live start/push/end, start-intent stop,
// refusal, retirement and end reconciliation.
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/comm/userbackend/api_client.h"
#include "app/core/online_service/errors.h"
#include "app/core/online_service/live_start_intents.h"
#include "app/core/online_service/models.h"
#include "app/core/user_session.h"
#include "app/core/user_session_retirements.h"
#include "support/log_capture.h"
#include "tests/app/core/user_session_test_support.h"

namespace tarvo::core {
namespace {

using online_service::LiveStartIntents;
using testing::spin_for;
using testing::spin_until;
using utils::Json;

// Anything that is not an object with a features array yields an empty map, without an error.
// Within the array, entries that are not objects or have a null or blank key are skipped, keys are
// trimmed, and a later entry for the same key replaces an earlier one.
TEST(SessionEntitlementParse, ReadsOnlyTheFeatureList) {
    struct Case {
        const char* name;
        Json payload;
        Json expected;
    } cases[] = {
        {"list", Json::array(), Json::object()},
        {"text", "x", Json::object()},
        {"null", nullptr, Json::object()},
        {"features object", {{"features", Json::object()}}, Json::object()},
        {"features text", {{"features", "live_subtitle"}}, Json::object()},
        {"elements",
         {{"features",
           {1, {{"key", nullptr}}, {{"key", "  "}}, {{"key", "  live_subtitle "}, {"enabled", true}},
            {{"key", "ticket_issue"}}, {{"key", "x"}, {"enabled", "false"}}, {{"key", "x2"}, {"enabled", 0}}}}},
         {{"live_subtitle", true}, {"ticket_issue", false}, {"x", true}, {"x2", false}}},
        {"later wins", {{"features", {{{"key", "a"}, {"enabled", true}}, {{"key", "a"}, {"enabled", false}}}}},
         {{"a", false}}},
    };
    // In the "elements" row seven entries leave four keys. A missing enabled means false and the
    // number 0 means false, but the text "false" counts as true because it is not empty.
    for (const Case& c : cases) EXPECT_EQ(UserSession::_parse_entitlements(c.payload), c.expected) << c.name;
}

class SessionEntitlements : public testing::SessionFixture {};

TEST_F(SessionEntitlements, RefreshStoresACopyAndReadsFollowIt) {
    UserSession* s = make();
    // The second argument is the answer for a feature that the map does not hold; left out, it is
    // false.
    EXPECT_FALSE(s->has_entitlement("live_subtitle"));
    EXPECT_TRUE(s->has_entitlement("live_subtitle", true));
    // Null means that nothing has been loaded yet. At the end of the test a loaded but empty map
    // is a different state.
    EXPECT_FALSE(s->current_entitlements().has_value());
    int calls = 0;
    s->refresh_entitlements({}, {});  // signed out, no callbacks: nothing
    EXPECT_EQ(calls, 0);
    sign_in();
    worker.set_result("refresh_entitlements", {{"live_subtitle", true}});
    QSignalSpy changed(s, &UserSession::entitlements_changed);
    std::optional<Json> given;
    s->refresh_entitlements([&](const Json& map) { given = map; });
    ASSERT_TRUE(spin_until([&] { return given.has_value(); }));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(s->can_use_live_subtitle());
    EXPECT_FALSE(s->can_issue_tickets());
    // The loaded map has no ticket_issue, so the caller's default still decides. can_issue_tickets
    // above treats the same gap as false.
    EXPECT_TRUE(s->has_entitlement("ticket_issue", true));
    (*given)["live_subtitle"] = false;  // the caller's copy is its own
    EXPECT_TRUE(s->can_use_live_subtitle());
    worker.set_result("refresh_entitlements", Json::array());
    // Emptied so that the wait below cannot be satisfied by the first answer.
    given.reset();
    s->refresh_entitlements([&](const Json& map) { given = map; });
    ASSERT_TRUE(spin_until([&] { return given.has_value(); }));
    EXPECT_EQ(*s->current_entitlements(), Json::object()) << "an empty map is loaded, not null";
    // Of the three calls only the two made while signed in reached the worker.
    EXPECT_EQ(worker.calls_of("refresh_entitlements").size(), 2u);
}

TEST_F(SessionEntitlements, LiveChannelPayloadCarriesEveryKey) {
    UserSession* s = make();
    bool refused = false;
    s->ensure_live_channel([](const Json&) {}, [&](std::exception_ptr) { refused = true; });
    EXPECT_TRUE(refused) << "signed out";
    sign_in();
    worker.set_result("ensure_live_channel", {{"entry_url", "https://live.example/e"}});
    std::optional<Json> result;
    s->ensure_live_channel([&](const Json& r) { result = r; }, [](std::exception_ptr) {});
    ASSERT_TRUE(spin_until([&] { return result.has_value(); }));
    // Only the two handlers were passed, so this is the full set of defaults. Unset options are
    // sent as nulls, keeping the set of keys the same whatever the caller fills in.
    EXPECT_EQ(worker.calls_of("ensure_live_channel").at(0),
              (Json{{"channel_name", "默认观众入口"}, {"available_languages", Json::array()}, {"default_language", nullptr},
                    {"title", nullptr}, {"script_fingerprint", nullptr}, {"script_id", nullptr},
                    {"qr_source", "default"}, {"generate_qr_asset", false}}));
}

TEST_F(SessionEntitlements, ExactTicketTargetIsRefusedForAnOldScope) {
    UserSession* s = make();
    sign_in();
    // Taken before the sign-out, so it still names user u-1 but carries an epoch that is over by
    // the time it is used. Comparing user ids alone would let it through.
    const AccountScope captured = s->account_scope();
    s->_clear_local_session(false);
    sign_in();  // the same user again: a later sign-in, another epoch
    QString error;
    s->exact_toc_target("E1", "toc-1", captured, [](const Json&) {}, [&](std::exception_ptr e) { error = error_text(e); },
                        true);
    EXPECT_EQ(error, "Original ToC close account is no longer current");
    worker.set_result("exact_toc_target", {{"closed", true}});
    std::optional<Json> answer;
    s->exact_toc_target("E1", "toc-1", s->account_scope(), [&](const Json& a) { answer = a; },
                        [](std::exception_ptr) {}, true, "done");
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
    // The refused call was never submitted; the one call seen here is the one made with the
    // current scope.
    EXPECT_EQ(worker.calls_of("exact_toc_target").size(), 1u);
    EXPECT_EQ(worker.calls_of("exact_toc_target")[0],
              (Json{{"entry_code", "E1"}, {"expected_toc_session_id", "toc-1"}, {"owner_id", "u-1"},
                    {"api_origin", utils::to_utf8(base_url)}, {"close", true}, {"reason", "done"}}));
}

class SessionLive : public testing::SessionFixture {
protected:
    // Opens the journal at the same token store path and base URL as the session. A test can
    // therefore read what the session committed, or write records that the session then finds.
    LiveStartIntents journal() const {
        const comm::userbackend::FrontendConfig cfg = config();
        return LiveStartIntents(cfg.token_store_path, cfg.api_base_url);
    }
    // A complete request that tests change in one or two fields. The trailing slash in the address
    // is there because addresses have to match after being normalised, while the journal records
    // made by hand use the form without it.
    LiveStartRequest request() const {
        LiveStartRequest r;
        r.live_base_url = QStringLiteral("https://live.example/");
        r.entry_code = QStringLiteral("E1");
        r.mode = QStringLiteral("show");
        r.replace_existing = true;
        return r;
    }
    // The raw part names "worker" as the intent id on purpose, so that a test can see it replaced
    // by the id of the journal record.
    static Json live_answer() {
        return {{"session_handle", "h1"}, {"live_session_id", "ls-1"}, {"entry_code", "E1"}, {"raw", {{"intent_id", "worker"}}}};
    }
};

TEST_F(SessionLive, SignedOutStartCreatesNoJournal) {
    UserSession* s = make();
    bool refused = false;
    EXPECT_FALSE(s->start_live_session([](const auto&) {}, [&](std::exception_ptr) { refused = true; }, request()));
    EXPECT_TRUE(refused);
    // Naming the path does not create the file, so its absence shows that the sign-in check comes
    // before the journal is touched.
    EXPECT_FALSE(QFile::exists(journal().path()));
}

TEST_F(SessionLive, StartIsJournaledBeforeItIsSubmittedAndReused) {
    UserSession* s = make();
    sign_in();
    worker.set_result("live_start", live_answer());
    std::optional<online_service::OnlineLiveSessionInfo> info;
    const std::optional<Json> record = s->start_live_session(
        [&](const online_service::OnlineLiveSessionInfo& i) { info = i; },
        [](std::exception_ptr e) { ADD_FAILURE() << error_text(e).toStdString(); }, request());
    ASSERT_TRUE(record.has_value());
    const QString intent_id = QString::fromStdString((*record)["intent_id"].get<std::string>());
    // Read before any spinning, while the start is still unanswered. A crash from here on would
    // leave a record from which the start can be recovered.
    ASSERT_TRUE(journal().get(intent_id).has_value()) << "committed before live_start was sent";
    ASSERT_TRUE(spin_until([&] { return info.has_value(); }));
    EXPECT_EQ(info->session_handle(), "h1");
    EXPECT_EQ(info->raw()["intent_id"], utils::to_utf8(intent_id)) << "the record's id replaces the worker's";
    EXPECT_EQ(info->raw()["start_intent_parameters"]["display_state_mode"], "materialized-full-state-v1");
    // No producer state has been saved for this intent, so the key is present but null. A later
    // test covers the case where one was saved.
    EXPECT_TRUE(info->raw()["producer_state"].is_null());
    // The entry code and the mode are not repeated in the payload; the id points to the record
    // that holds the start's details.
    EXPECT_EQ(worker.calls_of("live_start").at(0), (Json{{"intent_id", utils::to_utf8(intent_id)}, {"scope", {"live:control"}}}));

    LiveStartRequest again = request();
    // Surrounding spaces and extra slashes are removed before addresses are compared, so this
    // counts as the same address and finds the same unfinished intent.
    again.live_base_url = QStringLiteral("  https://live.example//");
    again.entry_code = QStringLiteral("OTHER");
    const std::optional<Json> second = s->start_live_session([](const auto&) {}, [](std::exception_ptr) {}, again);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)["intent_id"], (*record)["intent_id"]) << "the unfinished intent is replayed";
    EXPECT_EQ((*second)["entry_code"], "E1") << "the second call's parameters are not stored";
}

TEST_F(SessionLive, RecoveryOnlyAndForeignIntentsAreRefused) {
    UserSession* s = make();
    sign_in();
    // Recovery never opens a new intent: with nothing to recover it ends in MISSING_CONTEXT,
    // whether an intent was passed or not. An unknown intent without recovery is refused as well,
    // and no fresh start takes its place.
    struct Case {
        const char* name;
        std::optional<Json> intent;
        bool recovery_only;
        const char* message;
    } cases[] = {
        {"nothing to recover", std::nullopt, true, "Original controller disposition: MISSING_CONTEXT"},
        {"unknown intent, recovery", Json{{"intent_id", "nope"}}, true, "Original controller disposition: MISSING_CONTEXT"},
        {"unknown intent", Json{{"intent_id", "nope"}}, false, "Original start owner is no longer current"},
    };
    for (const Case& c : cases) {
        LiveStartRequest r = request();
        r.intent = c.intent;
        r.recovery_only = c.recovery_only;
        QString error;
        EXPECT_FALSE(s->start_live_session([](const auto&) {}, [&](std::exception_ptr e) { error = error_text(e); }, r))
            << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    // This record does exist in the journal but belongs to another user. It is refused with the
    // same message as an unknown one.
    const std::optional<Json> other = journal().begin("someone-else", "https://live.example", "E9", Json::object());
    LiveStartRequest r = request();
    r.intent = other;
    QString error;
    s->start_live_session([](const auto&) {}, [&](std::exception_ptr e) { error = error_text(e); }, r);
    EXPECT_EQ(error, "Original start owner is no longer current");
    // The refusals arrive at once; the wait is for a live_start submitted in spite of them.
    spin_for(100);
    EXPECT_TRUE(worker.calls_of("live_start").empty());
}

TEST_F(SessionLive, OwnerRefusalKeepsTheSignIn) {
    UserSession* s = make();
    sign_in();
    // Type and status are the same as for expired credentials. Only the code says that the
    // intent's owner is the problem and not the sign-in, so the session has to decide by the code.
    worker.set_error("live_start", {{"type", "AuthRequiredError"}, {"status", 401}, {"code", "LIVE_START_OWNER_REQUIRED"},
                                    {"message", "Original start host must authenticate to recover this intent"}});
    bool failed = false;
    s->start_live_session([](const auto&) {}, [&](std::exception_ptr) { failed = true; }, request());
    ASSERT_TRUE(spin_until([&] { return failed; }));
    EXPECT_TRUE(s->is_authenticated());
}

TEST_F(SessionLive, RefusedCredentialsDuringAStartClearTheSignIn) {
    // Checks first that the error keeps its type when rebuilt. Without the type the session could
    // not recognise refused credentials, and the test would fail further down for a reason that is
    // hard to see.
    const std::exception_ptr rebuilt = online_service::deserialize_exception(
        Json{{"type", "AuthRequiredError"}, {"message", "m"}, {"status_code", 401}, {"code", "AUTH_REQUIRED"}});
    ASSERT_TRUE(online_service::error_as<comm::userbackend::AuthRequiredError>(rebuilt))
        << "account errors of the worker must keep their type";
    UserSession* s = make();
    sign_in();
    worker.set_error("live_start", {{"type", "AuthRequiredError"}, {"status", 401}, {"code", "AUTH_REQUIRED"},
                                    {"message", "expired"}});
    bool failed = false;
    s->start_live_session([](const auto&) {}, [&](std::exception_ptr) {
        // The order is part of the contract: a caller can still read the account in its error
        // handler, and the sign-in is cleared only after that handler has returned.
        EXPECT_TRUE(s->is_authenticated()) << "the caller hears of it first";
        failed = true;
    }, request());
    ASSERT_TRUE(spin_until([&] { return failed; }));
    EXPECT_FALSE(s->is_authenticated());
}

TEST_F(SessionLive, ProducerStateGoesOnlyToTheActiveIntentAndComesBackWithTheStart) {
    UserSession* s = make();
    sign_in();
    // The arguments are the owner, the address, the entry code and the start parameters. The
    // record begins as pending.
    const Json intent = *journal().begin("u-1", "https://live.example", "E1", Json::object());
    const QString id = QString::fromStdString(intent["intent_id"].get<std::string>());
    EXPECT_THROW(s->save_live_producer_state(id, "ls-1", Json{{"revision", 4}}), std::exception) << "still pending";
    online_service::StartIntentChange active;
    // Moves the record to active by hand, which makes it the running session ls-1 without a real
    // start.
    active.state = QStringLiteral("active");
    active.live_session_id = QStringLiteral("ls-1");
    journal().update(id, active);
    // An active intent alone is not enough; the session id must match the recorded one too, or one
    // session's state could be stored under another.
    EXPECT_THROW(s->save_live_producer_state(id, "ls-2", Json{{"revision", 4}}), std::exception) << "another session";
    s->save_live_producer_state(id, "ls-1", Json{{"revision", 4}});
    worker.set_result("live_start", live_answer());
    std::optional<online_service::OnlineLiveSessionInfo> info;
    LiveStartRequest resume = request();
    // Passing the record makes the start resume this intent, and with it the producer state saved
    // just above.
    resume.intent = intent;
    s->start_live_session([&](const online_service::OnlineLiveSessionInfo& i) { info = i; }, [](std::exception_ptr) {},
                          resume);
    ASSERT_TRUE(spin_until([&] { return info.has_value(); }));
    EXPECT_EQ(info->raw()["producer_state"], (Json{{"revision", 4}}));
}

TEST_F(SessionLive, PushEndAndHealthPayloads) {
    // Nobody is signed in here, and the three calls below go through all the same.
    UserSession* s = make();
    worker.set_result("live_push", {{"ok", true}});
    worker.set_result("live_end", {{"ok", true}});
    worker.set_result("live_health", {{"healthz", true}});
    int answers = 0;
    LiveDisplayPush push;
    push.session_handle = QStringLiteral("h1");
    push.revision = 3;
    push.cue_id = QStringLiteral("c7");
    push.cue_index = 7;
    push.display_texts.set(QStringLiteral("zh"), QStringLiteral("你好"));
    s->push_live_display_state([&](const Json&) { ++answers; }, [](std::exception_ptr) {}, push);
    s->end_live_session([&](const Json&) { ++answers; }, [](std::exception_ptr) {}, "h1", "operator_ended");
    s->live_health("https://live.example", [&](const Json&) { ++answers; }, [](std::exception_ptr) {});
    ASSERT_TRUE(spin_until([&] { return answers == 3; }));
    // The optional fields that were not set, materialized_state and text_color, appear as nulls.
    EXPECT_EQ(worker.calls_of("live_push").at(0),
              (Json{{"session_handle", "h1"}, {"revision", 3}, {"cue_id", "c7"}, {"cue_index", 7},
                    {"display_texts", {{"zh", "你好"}}}, {"materialized_state", nullptr}, {"text_color", nullptr}}));
    EXPECT_EQ(worker.calls_of("live_end").at(0), (Json{{"session_handle", "h1"}, {"reason", "operator_ended"}}));
    EXPECT_EQ(worker.calls_of("live_health").at(0), (Json{{"live_base_url", "https://live.example"}}));
}

TEST_F(SessionLive, ExitWaitsBoundedForALiveEndAlreadyHandedOver) {
    // The first row answers after 300 ms, within the limit, so the exit waits only that long; its
    // lower bound of 250 leaves room for timer error. The second row would answer 5 seconds past
    // the limit, so the exit must give up at the limit, with 1.5 seconds allowed for the stop
    // itself.
    struct Row {
        int worker_delay_ms;
        bool answered_before_stop;
        qint64 min_ms, max_ms;
    } rows[] = {
        {300, true, 250, UserSession::LIVE_END_EXIT_WAIT_MS},
        {UserSession::LIVE_END_EXIT_WAIT_MS + 5000, false, UserSession::LIVE_END_EXIT_WAIT_MS,
         UserSession::LIVE_END_EXIT_WAIT_MS + 1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.worker_delay_ms);
        // Each row needs a session and a worker that have not been shut down. The calls stay
        // paired with the framework's own: this ends the set-up made before the test body, and the
        // framework's TearDown ends the last one made here.
        TearDown();
        SetUp();
        UserSession* s = make();
        worker.set_result("live_end", {{"ok", true}, {"completed", true}}, row.worker_delay_ms);
        // Both handlers run while shutdown_online_service is still in progress, which is why the
        // checks below need no spinning.
        bool answered = false;
        QString failure;
        s->end_live_session([&](const Json&) { answered = true; },
                            [&](std::exception_ptr e) { failure = error_text(e); }, "h1", "app_closing");
        QElapsedTimer clock;
        clock.start();
        s->shutdown_online_service();
        const qint64 took = clock.elapsed();
        EXPECT_EQ(answered, row.answered_before_stop);
        EXPECT_GE(took, row.min_ms);
        EXPECT_LE(took, row.max_ms);
        EXPECT_FALSE(s->online_host()->is_available());
        // An end that was not answered in time is reported as failed, so its caller is not left
        // waiting.
        if (!row.answered_before_stop) { EXPECT_TRUE(failure.contains(QStringLiteral("在线服务已关闭"))) << failure.toStdString(); }
        ASSERT_FALSE(worker.calls_of("live_end").empty());
        EXPECT_EQ(worker.calls_of("live_end").back()["reason"], "app_closing");
    }
    // Without a live end outstanding the exit does not wait.
    TearDown();
    SetUp();
    UserSession* s = make();
    QElapsedTimer clock;
    clock.start();
    s->shutdown_online_service();
    // Far below the 1.5 seconds of slack allowed above, so a needless wait for the full limit
    // would show.
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(SessionLive, StopWatchesAndReportsTheRemoteEnd) {
    UserSession* s = make();
    sign_in();
    const Json intent = *journal().begin("u-1", "https://live.example", "E1", Json::object());
    worker.set_result("live_start_cancel", {{"disposition", "cancelled"}, {"cleanup_pending", false}});
    QSignalSpy status(s, &UserSession::remote_end_status_changed);
    s->stop_live_start_intent(intent);
    // Checked before the worker's answer is awaited: the local record is stopped first, so the
    // wish to end survives a cancel that does not arrive.
    EXPECT_EQ((*journal().get(QString::fromStdString(intent["intent_id"].get<std::string>())))["state"], "stopped");
    ASSERT_TRUE(spin_until([&] { return status.count() == 1; }));
    EXPECT_EQ(status.at(0).at(0).toString().toStdString(), intent["intent_id"].get<std::string>());
    // The second argument says whether the remote end is complete. It is true here because the
    // disposition is final and no cleanup is pending.
    EXPECT_TRUE(status.at(0).at(1).toBool());
    // Stopping an unknown intent throws, whereas rejecting one is accepted quietly.
    EXPECT_THROW(s->stop_live_start_intent(Json{{"intent_id", "unknown"}}), std::exception);
}

TEST_F(SessionLive, IncompleteEndAnswersKeepTheIntentWatched) {
    UserSession* s = make();
    sign_in();
    // Completion takes two things together, a final disposition and a cleanup flag that is present
    // and false. Each row breaks one of them; a missing flag is treated like a pending cleanup.
    struct Case {
        const char* name;
        Json answer;
    } cases[] = {
        {"cleanup pending", {{"disposition", "ended"}, {"cleanup_pending", true}}},
        {"no cleanup flag", {{"disposition", "ended"}}},
        {"not final", {{"disposition", "active"}, {"cleanup_pending", false}}},
    };
    for (const Case& c : cases) {
        const AccountScope scope = s->account_scope();
        QSignalSpy status(s, &UserSession::remote_end_status_changed);
        // The handler is called directly, so no journal record or worker answer is needed for
        // "i-1".
        s->_notify_remote_end("i-1", scope, c.answer);
        ASSERT_EQ(status.count(), 1) << c.name;
        EXPECT_FALSE(status.at(0).at(1).toBool()) << c.name;
    }
    QSignalSpy status(s, &UserSession::remote_end_status_changed);
    const AccountScope old = s->account_scope();
    s->_clear_local_session(false);
    // On its own this answer would count as complete. It is ignored only because its scope was
    // taken before the account was cleared.
    s->_notify_remote_end("i-1", old, {{"disposition", "ended"}, {"cleanup_pending", false}});
    EXPECT_EQ(status.count(), 0) << "an answer for a previous account is ignored";
}

TEST_F(SessionLive, RejectedIntentIsNeverStopped) {
    UserSession* s = make();
    sign_in();
    const Json intent = *journal().begin("u-1", "https://live.example", "E1", Json::object());
    EXPECT_TRUE(s->reject_live_start_intent(intent));
    const QString id = QString::fromStdString(intent["intent_id"].get<std::string>());
    EXPECT_EQ((*journal().get(id))["state"], "rejected");
    // A rejected intent is final. Stopping it does not throw, but it must neither change the state
    // nor send a cancel to the worker.
    s->stop_live_start_intent(intent);
    EXPECT_EQ((*journal().get(id))["state"], "rejected");
    spin_for(100);
    EXPECT_TRUE(worker.calls_of("live_start_cancel").empty());
    EXPECT_TRUE(s->reject_live_start_intent(Json{{"intent_id", "unknown"}})) << "nothing to retire is no failure";
}

TEST_F(SessionLive, ReconciliationCancelsStoppedIntentsOnceAtATime) {
    UserSession* s = make();
    sign_in();
    const Json intent = *journal().begin("u-1", "https://live.example", "E1", Json::object());
    // Only the local record is changed, so every cancel counted below comes from the
    // reconciliation.
    s->stop_live_start_intent(intent, /*cancel_remote=*/false);
    // The 300 ms delay keeps the first cancel outstanding during the second call, and the pending
    // cleanup keeps the intent on the list after the answer.
    worker.set_result("live_start_cancel", {{"disposition", "cancelled"}, {"cleanup_pending", true}}, 300);
    s->reconcile_stopped_live_intents();
    s->reconcile_stopped_live_intents();  // the first cancel is still outstanding
    ASSERT_TRUE(ran("live_start_cancel", 1));
    // Longer than the 300 ms delay, so the first cancel is answered before the next
    // reconciliation. Otherwise that one would be held back as well.
    spin_for(500);
    EXPECT_EQ(worker.calls_of("live_start_cancel").size(), 1u);
    s->reconcile_stopped_live_intents();
    ASSERT_TRUE(ran("live_start_cancel", 2)) << "answered but not complete: cancelled again";
    s->_clear_local_session(false);
    // The stopped intent is still in the journal, but it belongs to the account that has just been
    // cleared.
    s->reconcile_stopped_live_intents();  // signed out: nothing
    spin_for(400);
    EXPECT_EQ(worker.calls_of("live_start_cancel").size(), 2u);
}

TEST_F(SessionLive, UnusableJournalMakesATickSubmitNothing) {
    UserSession* s = make();
    sign_in();
    QDir().mkpath(journal().path());  // a folder where the database goes
    testing::LogCapture log;
    s->reconcile_stopped_live_intents();
    s->reconcile_stopped_live_intents();
    // Each call tries the journal anew and logs its own warning; the failure does not escape to
    // the caller.
    EXPECT_EQ(log.count_containing("Pending end journal is unavailable"), 2);
    spin_for(100);
    EXPECT_TRUE(worker.calls_of("live_start_cancel").empty());
}

TEST(PendingRetirementsFile, WriterFormAndReaderRules) {
    utils::OrderedMap<QString, QString> map;
    // Put in before "a-1" so that a writer which sorted its keys would be noticed.
    map.set(QStringLiteral("b-2"), QStringLiteral("u-1"));
    map.set(QStringLiteral("a-1"), QStringLiteral("用户"));
    EXPECT_EQ(write_pending_retirements(map), "{\"b-2\": \"u-1\", \"a-1\": \"\\u7528\\u6237\"}");
    EXPECT_EQ(write_pending_retirements({}), "{}");
    const utils::OrderedMap<QString, QString> back = parse_pending_retirements(write_pending_retirements(map));
    EXPECT_EQ(back.keys(), (std::vector<QString>{"b-2", "a-1"}));
    EXPECT_EQ(back.value("a-1"), "用户");
    // Valid JSON that is not an object is read as no entries.
    EXPECT_TRUE(parse_pending_retirements("[1]").empty());
    EXPECT_TRUE(parse_pending_retirements("3").empty());
    // A value that is not text drops only its own entry; the others stay.
    EXPECT_EQ(parse_pending_retirements("{\"x\": 1, \"y\": \"u\"}").keys(), (std::vector<QString>{"y"}));
    // Bytes that are not valid UTF-8 throw, as does the cut-off text below. Turning that into an
    // empty map with a warning is left to the session's loader.
    EXPECT_ANY_THROW(parse_pending_retirements("{\"x\": \"\xff\"}"));
    EXPECT_ANY_THROW(parse_pending_retirements("{"));
}

TEST_F(SessionLive, QueuedRetirementBlocksTheOwnersNextStartUntilRecorded) {
    UserSession* s = make();
    sign_in();
    // A journal that cannot be opened: a folder where the database file goes.
    QDir().mkpath(journal().path());
    // False means that the rejection has not reached the journal yet. It is queued in the file
    // checked below, together with the owner who was signed in.
    EXPECT_FALSE(s->reject_live_start_intent(Json{{"intent_id", "i-9"}}));
    const QString file = s->_pending_retirements_path();
    EXPECT_EQ(QFileInfo(file).fileName(), "live-start-retirements.json");
    ASSERT_TRUE(QFile::exists(file));
    bool failed = false;
    s->start_live_session([](const auto&) {}, [&](std::exception_ptr) { failed = true; }, request());
    EXPECT_TRUE(failed) << "the retirement must reach the journal first";
    // The failed start must not use up the entry, or the rejection would be lost before the
    // journal could take it.
    EXPECT_EQ(s->_load_pending_retirements().value("i-9"), "u-1") << "kept on disk for the next run";
    // With the folder gone the journal can be opened again, so the next start can first record the
    // queued rejection and then go on.
    QDir(journal().path()).removeRecursively();
    worker.set_result("live_start", live_answer());
    EXPECT_TRUE(s->start_live_session([](const auto&) {}, [](std::exception_ptr) {}, request()).has_value());
    EXPECT_FALSE(QFile::exists(file)) << "an empty mapping deletes the file";
}

TEST_F(SessionLive, UnreadableRetirementsFileLoadsEmptyWithAWarning) {
    // This session only serves to find out the path. It is released before the file is written, so
    // the second one starts with the broken file already in place.
    UserSession* probe = make(false);
    const QString file = probe->_pending_retirements_path();
    session.reset();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("{not json");
    // Makes sure that the text is on disk before the session reads it.
    out.close();
    // In place before the session is made, so that a warning given during construction is counted
    // too.
    testing::LogCapture log;
    UserSession* s = make(false);
    EXPECT_TRUE(s->_load_pending_retirements().empty());
    // At least one, because the file may be read more than once, by the session itself and by the
    // explicit load above.
    EXPECT_GE(log.count_containing("Pending start retirements are unreadable"), 1);
}

}  // namespace
}  // namespace tarvo::core
