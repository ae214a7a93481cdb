/*
 * These tests take live shows through their whole life: start from a journaled intent, push
 * display states, end, cancel, and finish after a restart. Commands go in through execute(), and
 * the effects are checked in the reply or error, the requests the live backend saw, the journal
 * state and the runtime's record counters. A start asks for a live token and the capabilities,
 * registers the intent with POST, recovers its result with GET, and returns the session handle
 * that push and end need. Loops that open several intents set the previous one to "ended" before
 * beginning the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "runtime_fixture.h"

namespace tarvo::core::online_service::testing {
namespace {

using comm::LiveBackendAuthError;
using comm::userbackend::ApiError;
using comm::userbackend::AuthRequiredError;

class LiveRuntimeTest : public RuntimeTest {
protected:
    std::unique_ptr<OnlineServiceRuntime> runtime;
    // The login is saved before the runtime is made, so it is already on disk when the runtime
    // looks for it. No test here has to sign in first.
    void SetUp() override {
        RuntimeTest::SetUp();
        save_login();
        runtime = make_runtime();
    }
    // Scripts both intent routes before running the start, which replaces earlier answers for that
    // intent. Tests that need an unusual answer therefore call execute directly.
    Json start(const QString& intent_id, const std::string& session = "ls-1") {
        script_active_recovery(intent_id, session);
        return runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(intent_id)}});
    }
};

// The durable start registers once, commits "active" and answers only public values.
TEST_F(LiveRuntimeTest, StartRegistersRecoversAndKeepsSecretsInside) {
    const QString id = begin_intent(Json{{"display_state_mode", "materialized-full-state-v1"}});
    const Json reply = start(id);
    // The whole reply is searched as text, so a secret nested at any depth, such as under "raw",
    // is found too.
    const std::string text = reply.dump();
    for (const char* secret : {"ctl-secret", "nonce-secret", "live-tok", "access-1", "refresh-1"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(reply["live_session_id"], "ls-1");
    EXPECT_EQ(reply["session_handle"].get<std::string>().size(), 32u);
    EXPECT_EQ(reply["raw"]["intent_id"], utils::to_utf8(id));
    EXPECT_EQ(reply["raw"]["control_observation"], "fresh");
    EXPECT_EQ(reply["raw"]["controller_lifetime_protocol"], "deliberate-takeover-v1");
    // The exact field count pins the public shape: a newly added field fails here until someone
    // has decided that it may leave the runtime.
    EXPECT_EQ(reply.size(), 12u);

    const auto rec = *journal().get(id);
    EXPECT_EQ(rec["state"], "active");
    EXPECT_EQ(rec["live_session_id"], "ls-1");
    // The value 1 means the registration was acknowledged, so a later start of this intent would
    // not send it again.
    EXPECT_EQ(rec["submitted"], 1);
    EXPECT_FALSE(rec["device_id"].get<std::string>().empty());
    const auto& seen = live.seen();
    ASSERT_GE(seen.size(), 3u);
    // The live backend gets the token issued by /me/live-tokens, not the account's own "access-1".
    EXPECT_EQ(seen[0].authorization, "Bearer live-tok");
    EXPECT_EQ(live.count("POST", "/live/v2/start-intents/" + utils::to_utf8(id)), 1);
    EXPECT_EQ(runtime->stability_snapshot()["current_live_records"], 1);
}

// Registration markers: 0 is marked 2 before sending, 2 resends, 1 skips.
TEST_F(LiveRuntimeTest, RegistrationFollowsTheJournalMarker) {
    // An empty preset leaves the marker as begin wrote it. "fresh" and "marked" each send one POST
    // and "acknowledged" sends none.
    struct Row {
        const char* name;
        std::optional<int> preset;
        int registrations;
    } rows[] = {{"fresh", std::nullopt, 1}, {"marked", 2, 1}, {"acknowledged", 1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = begin_intent(Json::object(), QStringLiteral("u1"));
        if (row.preset) journal().update(id, {.submitted = *row.preset});
        live.forget();
        start(id);
        EXPECT_EQ(live.count("POST", "/live/v2/start-intents/" + utils::to_utf8(id)), row.registrations);
        // All three rows end at 1: the first two because their POST is acknowledged, the last
        // because its preset of 1 is left alone.
        EXPECT_EQ((*journal().get(id))["submitted"], row.registrations ? 1 : *row.preset);
        journal().update(id, {.state = QStringLiteral("ended")});  // the next row opens a new intent
    }
}

// A registration that fails after the mark leaves the intent at 2, so the
// next start sends it again rather than assuming it never left.
TEST_F(LiveRuntimeTest, FailedRegistrationKeepsTheMarkForTheNextStart) {
    const QString id = begin_intent();
    const std::string path = "/live/v2/start-intents/" + utils::to_utf8(id);
    // The status is 200 but the answer names another intent, so success depends on the returned id
    // and not on the status alone.
    live.reply("POST", path, 200, Json{{"protocol", "durable-start-v2"}, {"intent_id", "other"}});
    EXPECT_EQ(message_of<ApiError>([&] { runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id)}}); }),
              "Registration returned a different intent");
    EXPECT_EQ((*journal().get(id))["submitted"], 2);
    // The mismatch stops the start before recovery, so no result is fetched for an intent whose
    // registration is in doubt.
    EXPECT_EQ(live.count("GET", path), 0);
}

TEST_F(LiveRuntimeTest, StartRefusalsAndTheirJournalEffects) {
    // One intent serves all the cases, so their order matters: the refusals that leave it
    // "pending" come first, and the one that makes it terminal comes last.
    const QString id = begin_intent();
    const std::string sid = utils::to_utf8(id);
    const std::string path = "/live/v2/start-intents/" + sid;
    // This answer acknowledges the first run. Later runs find the marker at 1 and go straight to
    // the recovery GET.
    live.reply("POST", path, 200, Json{{"protocol", "durable-start-v2"}, {"intent_id", sid}});
    // The outcome is taken by value and completed with valid protocol fields, so each case fails
    // only because of the dispositions it sets.
    const auto recover = [&](Json outcome) {
        outcome["protocol"] = "durable-start-v2";
        outcome["intent_id"] = sid;
        outcome["controller_lifetime_protocol"] = "deliberate-takeover-v1";
        live.reply("GET", path, 200, outcome);
    };
    const auto run = [&] { runtime->execute("live_start", Json{{"intent_id", sid}}); };

    recover(Json{{"disposition", "pending"}});
    EXPECT_EQ(message_of<ApiError>(run), "Original start recovery pending: pending");
    // A missing disposition counts as pending and appears in the message as "None".
    recover(Json::object());
    EXPECT_EQ(message_of<ApiError>(run), "Original start recovery pending: None");
    // An "active" disposition is not enough for a start: the control disposition must be CURRENT
    // as well.
    recover(Json{{"disposition", "active"}, {"control_disposition", "STALE"}});
    EXPECT_EQ(message_of<ApiError>(run), "Original control authority remains unvalidated");
    // SUPERSEDED and ENDED contradict each other, so the answer is refused as a whole and neither
    // value is written to the journal.
    recover(Json{{"disposition", "superseded"}, {"control_disposition", "ENDED"}});
    EXPECT_EQ(message_of<ApiError>(run), "Inconsistent controller disposition");
    // None of the four refusals so far proves a final outcome, so the intent must still be open
    // for another try.
    EXPECT_EQ((*journal().get(id))["state"], "pending");

    // Here both dispositions agree, which makes the outcome final: the journal takes it over, and
    // the error carries the end reason and the intent id to the caller.
    recover(Json{{"disposition", "superseded"}, {"control_disposition", "SUPERSEDED"}, {"end_reason", "taken_over"}});
    try {
        run();
        FAIL();
    } catch (const LiveControlDispositionError& e) {
        EXPECT_STREQ(e.what(), "Original controller disposition: SUPERSEDED");
        EXPECT_EQ(e.payload()["end_reason"], "taken_over");
        EXPECT_EQ(e.payload()["intent_id"], sid);
    }
    EXPECT_EQ((*journal().get(id))["state"], "superseded");
    // A terminal intent is refused before any token or request.
    live.forget();
    EXPECT_EQ(message_of<LiveControlDispositionError>(run), "Original controller disposition: SUPERSEDED");
    EXPECT_TRUE(live.seen().empty());
}

TEST_F(LiveRuntimeTest, PolicyRefusalMarksUnsupportedAndCapabilityGapDoesNot) {
    const QString id = begin_intent();
    const std::string sid = utils::to_utf8(id);
    // The backend speaks the start protocol but offers another controller lifetime. That says
    // something about the backend and nothing about this intent, so the journal stays at "pending"
    // despite the UNSUPPORTED error.
    live.reply("GET", "/live/v2/capabilities", 200,
               Json{{"protocol", "durable-start-v2"}, {"controller_lifetime_protocol", "legacy"}});
    const auto run = [&] { runtime->execute("live_start", Json{{"intent_id", sid}}); };
    EXPECT_EQ(message_of<LiveControlDispositionError>(run), "Original controller disposition: UNSUPPORTED");
    EXPECT_EQ((*journal().get(id))["state"], "pending");

    // The matching capabilities have to be back before the second half. Otherwise the start would
    // stop at the same gap with the same message and never reach the policy refusal.
    live.reply("GET", "/live/v2/capabilities", 200,
               Json{{"protocol", "durable-start-v2"}, {"controller_lifetime_protocol", "deliberate-takeover-v1"}});
    journal().update(id, {.state = QStringLiteral("ended")});
    const QString id2 = begin_intent();
    // With the marker at 1 the start skips registration, so the 409 arrives on the recovery GET.
    journal().update(id2, {.submitted = 1});
    live.reply("GET", "/live/v2/start-intents/" + utils::to_utf8(id2), 409,
               Json{{"error", {{"code", "CONTROLLER_POLICY_REQUIRED"}, {"message", "policy"}}}});
    EXPECT_EQ(message_of<LiveControlDispositionError>([&] {
                  runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id2)}});
              }),
              "Original controller disposition: UNSUPPORTED");
    // This time the backend refused the intent itself, so the journal records a terminal state.
    EXPECT_EQ((*journal().get(id2))["state"], "unsupported");
}

// A non-retryable refusal tells the console what it proves about the intent.
TEST_F(LiveRuntimeTest, RefusalAnnotationNamesWhatTheRefusalProves) {
    // Both halves use the same refusal body, which shows that the annotation comes from the step
    // that was refused and not from the backend's answer.
    const Json refusal{{"error", {{"code", "QUOTA"}, {"message", "no"}, {"retryable", false}}}};
    {
        // Refused while asking for the live token: never sent.
        const QString id = begin_intent();
        // The token is asked for before anything goes to the live backend, so a refusal here
        // proves that the intent never left the machine.
        account.reply("POST", "/me/live-tokens", 403, refusal);
        try {
            runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id)}});
            FAIL();
        } catch (const comm::userbackend::BackendError& e) {
            // The payload is optional, so it is checked before it is dereferenced.
            ASSERT_TRUE(e.payload());
            EXPECT_EQ((*e.payload())["intent_refusal"], "never_sent");
            EXPECT_EQ(e.status_code(), 403);
        }
        // Closes the first intent so that the second half begins with a new one.
        journal().update(id, {.state = QStringLiteral("rejected")});
    }
    {
        // Refused at its own registration: the intent was refused.
        account.reply("POST", "/me/live-tokens", 200, Json{{"access_token", "live-tok"}});
        const QString id = begin_intent();
        // The token route works again, so the start now gets as far as its registration and is
        // refused there.
        live.reply("POST", "/live/v2/start-intents/" + utils::to_utf8(id), 409, refusal);
        try {
            runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id)}});
            FAIL();
        } catch (const comm::LiveBackendConflictError& e) {
            ASSERT_TRUE(e.payload());
            EXPECT_EQ((*e.payload())["intent_refusal"], "intent_refused");
            // The mark crosses to the console with the error record.
            EXPECT_EQ(serialize_exception(e)["payload"]["intent_refusal"], "intent_refused");
            EXPECT_EQ(serialize_exception(e)["type"], "LiveBackendConflictError");
        }
    }
}

TEST_F(LiveRuntimeTest, StopRecordedWhileResultInFlightCancelsOnce) {
    const QString id = begin_intent();
    const std::string sid = utils::to_utf8(id);
    script_active_recovery(id);
    // The console stops the start while the recovery answer travels.
    live.on("GET", "/live/v2/start-intents/" + sid, [&, sid](const httplib::Request&) {
        journal().update(id, {.state = QStringLiteral("stopped")});
        return std::make_pair(200, Json{{"protocol", "durable-start-v2"},
                                        {"intent_id", sid},
                                        {"controller_lifetime_protocol", "deliberate-takeover-v1"},
                                        {"disposition", "active"},
                                        {"control_disposition", "CURRENT"},
                                        {"result",
                                         {{"live_session_id", "ls-9"},
                                          {"entry_code", "E"},
                                          {"controller_token", "c"},
                                          {"session_nonce", "n"}}}});
    });
    // The runtime has to answer the stop with this cancellation, because the backend already
    // considers the session active.
    live.reply("POST", "/live/v2/start-intents/" + sid + "/cancel", 200, Json::object());
    // The start must look at the journal again after the result arrives. Without that second look
    // it would overwrite "stopped" with "active" and keep a show the console had already given up.
    EXPECT_EQ(message_of<ApiError>([&] { runtime->execute("live_start", Json{{"intent_id", sid}}); }),
              "Start was stopped while its result was in flight");
    EXPECT_EQ(live.count("POST", "/live/v2/start-intents/" + sid + "/cancel"), 1);
    // The recovered session ls-9 must not leave a record behind, since no caller ever gets a
    // handle for it.
    EXPECT_EQ(runtime->stability_snapshot()["live_records"], 0);
}

// Push sends the record's controller token; retire during a push leaves the
// push to remove the record and close its client.
TEST_F(LiveRuntimeTest, PushInFlightKeepsRetiredRecordUntilItFinishes) {
    const Json first = start(begin_intent());
    const std::string handle = first["session_handle"];
    // "entered" reports that the push has reached the backend and "release" holds back its answer.
    // Between the two the test knows for certain that a push is in flight.
    std::promise<void> entered;
    std::promise<void> release;
    // The answer is stored in a std::function, which needs a copyable callable. A shared future
    // can be copied into it, while a plain future can only be moved.
    auto released = release.get_future().share();
    // The promise can be fulfilled only once, so this route is good for a single push.
    live.on("POST", "/live/sessions/ls-1/display-state", [&, released](const httplib::Request& req) {
        entered.set_value();
        released.wait();
        const Json body = Json::parse(req.body);
        return std::make_pair(200, Json{{"ok", true}, {"accepted_revision", body["revision"]}});
    });
    // The push blocks until the backend answers, so it needs its own thread while the test goes on
    // using the runtime.
    auto push = std::async(std::launch::async, [&] {
        return runtime->execute("live_push", Json{{"session_handle", handle},
                                                  {"revision", 7},
                                                  {"cue_id", "c1"},
                                                  {"display_texts", {{"zh", "你好"}}}});
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // A new start while the push is in flight retires the old record.
    journal().update(utils::from_utf8(first["raw"]["intent_id"].get<std::string>()), {.state = QStringLiteral("ended")});
    const Json second = start(begin_intent(), "ls-2");
    Json counters = runtime->stability_snapshot();
    // Two records exist: ls-2 is current, while ls-1 is retired but kept because its push still
    // counts as active.
    EXPECT_EQ(counters, (Json{{"live_records", 2}, {"current_live_records", 1}, {"retired_live_records", 1}, {"active_pushes", 1}}));
    // A retired handle takes no new pushes, even though its record is still there for the one in
    // flight.
    EXPECT_THROW(runtime->execute("live_push", Json{{"session_handle", handle}, {"cue_id", "c"}, {"display_texts", {{"zh", "x"}}}}),
                 LiveBackendAuthError);
    release.set_value();
    const Json reply = push.get();
    // The backend echoes the revision it was sent, so 7 shows that the caller's number went
    // through unchanged and that retiring the record did not spoil the reply.
    EXPECT_EQ(reply["accepted_revision"], 7);
    EXPECT_EQ(reply["ok"], true);
    counters = runtime->stability_snapshot();
    // The finished push removes the record it had kept alive: live records go from 2 to 1 and the
    // active pushes return to 0.
    EXPECT_EQ(counters, (Json{{"live_records", 1}, {"current_live_records", 1}, {"retired_live_records", 0}, {"active_pushes", 0}}));
    const auto seen = live.seen();
    // Display states are authorized with the controller token from the start result, not with the
    // live token that the start itself used.
    bool bearer_ok = false;
    for (const auto& s : seen)
        if (s.path == "/live/sessions/ls-1/display-state") bearer_ok = s.authorization == "Bearer ctl-secret";
    EXPECT_TRUE(bearer_ok);
    (void)second;
}

TEST_F(LiveRuntimeTest, PushRefusalsRestoreTheCounter) {
    const Json started = start(begin_intent());
    const std::string handle = started["session_handle"];
    // The cue id is missing, so the push is refused as a bad argument although its handle is
    // valid.
    EXPECT_THROW(runtime->execute("live_push", Json{{"session_handle", handle}, {"display_texts", {{"zh", "x"}}}}),
                 std::invalid_argument);
    // The backend's 410 surfaces as its own error type, so callers can tell a gone session from
    // other failures.
    live.reply("POST", "/live/sessions/ls-1/display-state", 410, Json{{"error", {{"code", "GONE"}}}});
    EXPECT_THROW(runtime->execute("live_push", Json{{"session_handle", handle}, {"cue_id", "c"}, {"display_texts", {{"zh", "x"}}}}),
                 comm::LiveBackendGoneError);
    // Both failed pushes must give back their count. A count left behind would keep a later
    // retired record waiting for a push that no longer runs.
    EXPECT_EQ(runtime->stability_snapshot()["active_pushes"], 0);
    // Even a 410 leaves the record current: a push reports the failure but does not end the
    // session locally.
    EXPECT_EQ(runtime->stability_snapshot()["current_live_records"], 1);
    // A null, an empty and a well-formed but unknown handle all get the same refusal. The other
    // push fields are missing too, which shows that the handle is checked before them.
    for (const Json& h : {Json(), Json(""), Json("0123456789abcdef0123456789abcdef")}) {
        try {
            runtime->execute("live_push", Json{{"session_handle", h}});
            FAIL();
        } catch (const LiveBackendAuthError& e) {
            EXPECT_EQ(e.status_code(), 401);
            EXPECT_EQ(e.code(), QStringLiteral("INVALID_CONTROLLER_TOKEN"));
        }
    }
}

// The end marks "stopped" first, "ended" only on a completed receipt, and
// always drops the handle.
TEST_F(LiveRuntimeTest, EndReceiptsTable) {
    // "valid" says whether the runtime may believe the receipt, and "state" is what the journal
    // must hold afterwards. The two differ for "cleanup pending", which is believed and still not
    // final.
    struct Row {
        const char* name;
        Json receipt;
        bool valid;
        const char* state;
    };
    // Each broken receipt changes one detail of a good one. The flags must be real booleans, so 1
    // and "true" are refused, and completed must be the opposite of cleanup_pending, so equal
    // values are refused as well.
    const std::vector<Row> rows = {
        {"completed", end_receipt("ls-1", true), true, "ended"},
        {"cleanup pending", end_receipt("ls-1", false), true, "stopped"},
        {"accepted as 1", [&] { auto r = end_receipt("ls-1"); r["accepted"] = 1; return r; }(), false, "stopped"},
        {"both true", [&] { auto r = end_receipt("ls-1"); r["cleanup_pending"] = true; return r; }(), false, "stopped"},
        {"both false", [&] { auto r = end_receipt("ls-1"); r["completed"] = false; return r; }(), false, "stopped"},
        {"completed as text", [&] { auto r = end_receipt("ls-1"); r["completed"] = "true"; return r; }(), false, "stopped"},
        {"other session", end_receipt("ls-other"), false, "stopped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = begin_intent();
        // Each row starts its own show because the previous row used up its handle. The session id
        // is ls-1 throughout, so one end route is enough and only its receipt changes.
        const std::string handle = start(id)["session_handle"];
        live.reply("POST", "/live/v2/sessions/ls-1/end", 200, row.receipt);
        const auto run = [&] { return runtime->execute("live_end", Json{{"session_handle", handle}}); };
        if (row.valid)
            EXPECT_EQ(run(), row.receipt);
        else
            EXPECT_EQ(message_of<ApiError>(run), "Remote end outcome remains unknown");
        // An unbelievable receipt leaves "stopped" in place, so the journal still shows that the
        // end was asked for but not confirmed.
        EXPECT_EQ((*journal().get(id))["state"], row.state);
        EXPECT_THROW(run(), LiveBackendAuthError);  // the handle is gone either way
        // Rows that stay "stopped" are closed by hand so that the next row begins with a new
        // intent.
        journal().update(id, {.state = QStringLiteral("ended")});
    }
    // No row passes a reason, so the runtime has to supply "operator_ended" itself.
    bool default_reason = false;
    for (const auto& s : live.seen())
        if (s.path == "/live/v2/sessions/ls-1/end") default_reason = s.body == Json{{"reason", "operator_ended"}};
    EXPECT_TRUE(default_reason);
}

// Shutdown ends every listed session with "app_closing".
TEST_F(LiveRuntimeTest, ShutdownEndsListedSessionsWithAppClosing) {
    start(begin_intent());
    // The end route needs a valid receipt, since an unscripted route would answer 404 instead.
    live.reply("POST", "/live/v2/sessions/ls-1/end", 200, end_receipt("ls-1"));
    runtime->shutdown();
    bool closing = false;
    for (const auto& s : live.seen())
        if (s.path == "/live/v2/sessions/ls-1/end") closing = s.body == Json{{"reason", "app_closing"}};
    EXPECT_TRUE(closing);
    // The closing end also removes the record, so nothing stays listed after shutdown.
    EXPECT_EQ(runtime->stability_snapshot()["live_records"], 0);
}

// An end that never reached the backend leaves the intent "stopped"; a new
// worker on the same files restores the login and its bootstrap finishes
// the show through the start cancellation's end route.
TEST_F(LiveRuntimeTest, InterruptedEndIsFinishedByTheNextWorkersBootstrap) {
    const QString id = begin_intent();
    const std::string sid = utils::to_utf8(id);
    const std::string handle = start(id)["session_handle"];
    // The failing answer comes after the runtime has already written "stopped", and that entry is
    // what the next worker acts on.
    live.reply("POST", "/live/v2/sessions/ls-1/end", 503, Json{{"error", {{"code", "DOWN"}}}});
    EXPECT_THROW(runtime->execute("live_end", Json{{"session_handle", handle}}), comm::LiveBackendHTTPError);
    EXPECT_EQ((*journal().get(id))["state"], "stopped");
    // The first runtime is destroyed before the second is made, so the two never work on the same
    // files at once. Its session handle is lost with it, which leaves the journal as the only link
    // to the show.
    runtime.reset();  // the worker is gone

    auto restarted = make_runtime();
    // The intent's end route answers with a session receipt and the intent's fields in one object,
    // so the end receipt is extended with the protocol, the intent id and a terminal disposition.
    Json receipt = end_receipt("ls-1");
    receipt["protocol"] = "durable-start-v2";
    receipt["intent_id"] = sid;
    receipt["disposition"] = "ended";
    live.reply("POST", "/live/v2/start-intents/" + sid + "/end", 200, receipt);
    // Earlier requests are dropped so that the count below covers only the new worker.
    live.forget();
    const Json boot = restarted->execute("bootstrap", Json::object());
    EXPECT_EQ(boot["status"], "authenticated");
    // Without a session handle the new worker addresses the show by its intent id, and it must do
    // so exactly once.
    EXPECT_EQ(live.count("POST", "/live/v2/start-intents/" + sid + "/end"), 1);
    const auto rec = *journal().get(id);
    // The confirmed cleanup turns "stopped" into "cancelled", which tells this path apart from a
    // normal end that reaches "ended".
    EXPECT_EQ(rec["state"], "cancelled");
    EXPECT_EQ(rec["cleanup_completed"], 1);
}

TEST_F(LiveRuntimeTest, CancellationAnswersTable) {
    // A null error means the answer is accepted and returned. Acceptance alone does not close the
    // intent, as the "cleanup pending" and "still active" rows show.
    struct Row {
        const char* name;
        Json answer;  // merged over a valid terminal answer
        const char* error;
        const char* state;
    };
    // Only a terminal disposition with cleanup_pending false leads to "cancelled". The number 0
    // does not count as false here, so that row is refused as an unknown acknowledgement.
    const std::vector<Row> rows = {
        {"terminal", Json::object(), nullptr, "cancelled"},
        {"cleanup pending", Json{{"cleanup_pending", true}}, nullptr, "stopped"},
        {"still active", Json{{"disposition", "active"}}, nullptr, "stopped"},
        {"pending as number", Json{{"cleanup_pending", 0}}, "Cancellation cleanup acknowledgement remains unknown", "stopped"},
        {"other intent", Json{{"intent_id", "x"}}, "Cancellation returned a different intent", "stopped"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = begin_intent();
        const std::string sid = utils::to_utf8(id);
        // Puts the intent in the state the console records when it stops a start, so each row
        // shows whether the answer moves it on from there.
        journal().update(id, {.state = QStringLiteral("stopped")});
        Json answer{{"protocol", "durable-start-v2"}, {"intent_id", sid}, {"disposition", "cancelled"}, {"cleanup_pending", false}};
        // The row's fields overwrite the valid answer: "still active" replaces only the
        // disposition and keeps cleanup_pending at false.
        answer.update(row.answer);
        live.reply("POST", "/live/v2/start-intents/" + sid + "/cancel", 200, answer);
        live.forget();
        const auto run = [&] { return runtime->execute("live_start_cancel", Json{{"intent_id", sid}}); };
        if (row.error)
            EXPECT_EQ(message_of<ApiError>(run), row.error);
        else
            EXPECT_EQ(run(), answer);
        EXPECT_EQ((*journal().get(id))["state"], row.state);
        // The cancel route asks for the capabilities first.
        const auto requests = live.requests();
        // The capabilities and the cancellation are the only requests, so a cancel neither
        // registers the intent nor recovers its result.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], "GET /live/v2/capabilities");
        journal().update(id, {.state = QStringLiteral("ended")});
    }
    // Without an intent id there is nothing to find in the journal, so the command fails with its
    // own message.
    EXPECT_EQ(message_of<ApiError>([&] { runtime->execute("live_start_cancel", Json::object()); }),
              "Unknown local start intent");
}

// The owner check compares the journaled owner with profile and token, and
// the journaled API origin with the configured one.
TEST_F(LiveRuntimeTest, StartOwnerChecks) {
    // Returns true only when the code, the status and the message all match. A cancel that goes
    // through returns false, and an error of another type escapes to the test.
    const auto owner_refused = [&](const QString& id) {
        try {
            runtime->execute("live_start_cancel", Json{{"intent_id", utils::to_utf8(id)}});
        } catch (const AuthRequiredError& e) {
            return e.code() == QStringLiteral("LIVE_START_OWNER_REQUIRED") && e.status_code() == 401 &&
                   e.message() == QStringLiteral("Original start host must authenticate to recover this intent");
        }
        return false;
    };
    // The journaled owner is u2, while the saved login and the profile belong to u1.
    EXPECT_TRUE(owner_refused(begin_intent(Json::object(), QStringLiteral("u2"))));
    // The owner u1 is right and the token file is the same, so only the API origin can cause this
    // refusal.
    const auto other_api = LiveStartIntents(config().token_store_path, QStringLiteral("https://other.api"))
                               .begin(QStringLiteral("u1"), live.url(), QStringLiteral("E"), Json::object());
    EXPECT_TRUE(owner_refused(utils::from_utf8((*other_api)["intent_id"].get<std::string>())));
    // The token still says u1 and so does the intent, so a match with the token alone must not be
    // enough.
    runtime->profile = Json{{"user_id", "u3"}};  // profile and token disagree
    EXPECT_TRUE(owner_refused(begin_intent()));
    // All three refusals come before a live token is requested, so a stranger's intent causes no
    // traffic to that route.
    EXPECT_EQ(account.count("POST", "/me/live-tokens"), 0);
    // The owner check's refusal during a start keeps the saved login.
    const QString id = begin_intent();
    EXPECT_THROW(runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id)}}), AuthRequiredError);
    // The refusal concerns one intent and not the credentials, so the user must stay signed in.
    EXPECT_TRUE(runtime->_is_authenticated());
}

// A refused live token (not the owner check) clears the saved login.
TEST_F(LiveRuntimeTest, RefusedLiveTokenClearsTheLogin) {
    // The status is 401 just as in the owner check, so the runtime cannot decide by status alone
    // whether to drop the login.
    account.reply("POST", "/me/live-tokens", 401, Json{{"error", {{"code", "TOKEN_EXPIRED"}, {"message", "x"}}}});
    const QString id = begin_intent();
    EXPECT_THROW(runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id)}}), AuthRequiredError);
    // The login must be gone from the running worker at once, and the next check shows that a new
    // worker on the same files does not bring it back.
    EXPECT_FALSE(runtime->_is_authenticated());
    EXPECT_FALSE(make_runtime()->_is_authenticated());  // a logout intent now blocks restoring
}

}  // namespace
}  // namespace tarvo::core::online_service::testing
