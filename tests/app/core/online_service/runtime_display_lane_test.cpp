/*
 * Runs the service runtime against a scripted live server and checks two paths: display pushes
 * through a command lane, and the health probe called directly. In the first, the server holds
 * back push 1 while 2 and 3 are submitted, which makes the order of events fixed instead of a
 * matter of timing. Promises carry the signals between the test and the request handler.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include <future>

#include "app/core/online_service/worker.h"
#include "runtime_fixture.h"

namespace tarvo::core::online_service::testing {
namespace {

// The display lane keeps only the newest waiting state: of a burst that
// arrives while one push runs, only the last is sent; the rest are
// answered as superseded at once.
TEST_F(RuntimeTest, DisplayLaneCoalescesABurstOfPushes) {
    save_login();
    std::shared_ptr<OnlineServiceRuntime> runtime = make_runtime();
    const QString id = begin_intent();
    script_active_recovery(id);
    // The login, the intent and the scripted recovery have to be in place before this call; the
    // pushes need the session handle it returns.
    const std::string handle = runtime->execute("live_start", Json{{"intent_id", utils::to_utf8(id)}})["session_handle"];

    std::promise<void> entered;
    std::promise<void> release;
    // A shared future can be copied into the handler, which a plain future cannot.
    auto released = release.get_future().share();
    std::vector<int> sent;
    std::mutex sent_lock;
    live.on("POST", "/live/sessions/ls-1/display-state", [&, released](const httplib::Request& req) {
        const int revision = Json::parse(req.body)["revision"];
        {
            std::lock_guard guard(sent_lock);
            sent.push_back(revision);
        }
        // Only the first push blocks. A promise can be set once, so signalling again for revision
        // 3 would throw.
        if (revision == 1) {
            entered.set_value();
            released.wait();
        }
        return std::make_pair(200, Json{{"ok", true}, {"accepted_revision", revision}});
    });
    auto completions = std::make_shared<CompletionQueue>(COMPLETION_MAILBOX_CAPACITY);
    CommandLane lane("online-display", DISPLAY_MAILBOX_CAPACITY, runtime, completions);
    lane.start();
    const auto push = [&](int revision) {
        // Seconds since the epoch, a minute ahead, so no push expires while the first is held.
        const double deadline = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + 60.0;
        return Json{{"action", "live_push"},
                    {"deadline", deadline},
                    {"operation_id", "op" + std::to_string(revision)},
                    {"payload",
                     {{"session_handle", handle}, {"revision", revision}, {"cue_id", "c"}, {"display_texts", {{"zh", "字"}}}}}};
    };
    EXPECT_TRUE(lane.submit_latest(push(1)).empty());
    // Push 1 must have reached the server before the next submit. If it were still waiting in the
    // lane, push 2 would replace it.
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(lane.submit_latest(push(2)).empty());
    // Push 3 takes the place of waiting push 2, which comes back here and never reaches the
    // completion queue.
    const auto superseded = lane.submit_latest(push(3));
    ASSERT_EQ(superseded.size(), 1u);
    EXPECT_EQ(superseded[0]["operation_id"], "op2");
    release.set_value();

    std::vector<Json> answers;
    // Three pushes give only two completions, for revisions 1 and 3.
    for (int i = 0; i < 2; ++i) {
        auto done = completions->take(5.0);
        ASSERT_TRUE(done);
        ASSERT_FALSE(done->error);
        answers.push_back(done->value);
    }
    // Stop asks the lane to end and join waits for it, so the checks below see finished work.
    lane.stop();
    EXPECT_TRUE(lane.join(5.0));
    EXPECT_EQ(answers[0]["accepted_revision"], 1);
    EXPECT_EQ(answers[1]["accepted_revision"], 3);
    EXPECT_EQ(sent, (std::vector<int>{1, 3}));
    EXPECT_EQ(runtime->stability_snapshot()["active_pushes"], 0);
}

TEST_F(RuntimeTest, HealthProbeAsksBothEndpoints) {
    auto runtime = make_runtime();
    live.reply("GET", "/healthz", 200, Json{{"ok", true}});
    live.reply("GET", "/readyz", 200, Json{{"ready", false}});
    // A service that is not ready is no error for the probe: both bodies are handed back unchanged
    // under their endpoint names.
    EXPECT_EQ(runtime->execute("live_health", Json{{"live_base_url", utils::to_utf8(live.url())}}),
              (Json{{"healthz", {{"ok", true}}}, {"readyz", {{"ready", false}}}}));
    // Clears the two earlier requests, so the empty list below proves that a missing base URL is
    // refused before anything is sent.
    live.forget();
    EXPECT_THROW(runtime->execute("live_health", Json::object()), std::invalid_argument);
    EXPECT_TRUE(live.seen().empty());
}

}  // namespace
}  // namespace tarvo::core::online_service::testing
