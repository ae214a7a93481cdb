#include "app/core/update_check_controller.h"

#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "app/core/refresh_scheduler.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_until.h"

namespace tarvo::core {
namespace {

// A scripted update service whose answers wait until the test lets them go.
class UpdateCheckControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/m", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            for (int i = 0; i < 500 && held.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.status = status.load();
            res.set_content(R"({"latest_version": "1.0.0"})", "application/json");
        });
        server.start();
        settings.manifest_url = server.url(QStringLiteral("/m"));
        settings.cache_file_path = cache_dir.filePath(QStringLiteral("cache.json"));
        settings.current_version_provider = [] { return QStringLiteral("1.0.0"); };
        settings.periodic_check_seconds = 100;
        settings.retry_delays_seconds = {7.0};
    }
    void listen(UpdateCheckController& c) {
        QObject::connect(&c, &UpdateCheckController::check_completed, &c,
                         [this](const UpdateCheckResult& r, bool manual) { delivered.push_back({r, manual}); });
    }
    testing::ScriptedHttpServer server;
    QTemporaryDir cache_dir;
    config::UpdateCheckSettings settings;
    std::atomic<int> requests{0};
    std::atomic<bool> held{false};
    std::atomic<int> status{200};
    std::vector<std::pair<UpdateCheckResult, bool>> delivered;
};

TEST_F(UpdateCheckControllerTest, ManualRequestsDuringAnAutomaticCheckQueueOnce) {
    UpdateCheckController c(&settings);
    listen(c);
    held = true;
    EXPECT_TRUE(c.request_check());
    EXPECT_TRUE(c.is_running());
    EXPECT_FALSE(c.request_check(true));  // nothing queued behind it
    EXPECT_TRUE(c.request_manual_check());   // queued
    EXPECT_FALSE(c.request_manual_check());  // merged
    held = false;
    ASSERT_TRUE(testing::wait_until([&] { return delivered.size() == 2 && !c.is_running(); }, 5000));
    EXPECT_FALSE(delivered[0].second);
    EXPECT_TRUE(delivered[1].second);
    EXPECT_EQ(delivered[1].first.source, QStringLiteral("network"));  // the manual one was forced past the cache
    EXPECT_EQ(requests.load(), 2);
    QTest::qWait(50);
    EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(UpdateCheckControllerTest, ACheckStartedFromAHandlerKeepsTheQueuedManualCheckWaiting) {
    UpdateCheckController c(&settings);
    listen(c);
    bool restarted = false;
    QObject::connect(&c, &UpdateCheckController::check_completed, &c, [&](const UpdateCheckResult&, bool manual) {
        if (!manual && !restarted) {
            restarted = true;
            EXPECT_TRUE(c.request_check());
            EXPECT_FALSE(c.request_manual_check());  // still queued, merged
        }
    });
    held = true;
    ASSERT_TRUE(c.request_check());
    ASSERT_TRUE(c.request_manual_check());
    held = false;
    ASSERT_TRUE(testing::wait_until([&] { return delivered.size() == 3 && !c.is_running(); }, 5000));
    EXPECT_FALSE(delivered[0].second);
    EXPECT_FALSE(delivered[1].second);
    EXPECT_TRUE(delivered[2].second);  // one worker at a time, the manual one last
    EXPECT_EQ(requests.load(), 2);     // the handler's check was answered from the fresh cache
}

TEST_F(UpdateCheckControllerTest, RepeatedManualRequestsWhileIdleGiveOneAnswer) {
    UpdateCheckController c(&settings);
    listen(c);
    held = true;
    EXPECT_TRUE(c.request_manual_check());
    EXPECT_FALSE(c.request_manual_check());
    EXPECT_FALSE(c.request_manual_check());
    held = false;
    ASSERT_TRUE(testing::wait_until([&] { return !delivered.empty() && !c.is_running(); }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].second);
}

TEST_F(UpdateCheckControllerTest, TimetableCountsNetworkErrorsAsFailures) {
    UpdateCheckController c(&settings);
    listen(c);
    EXPECT_EQ(c.scheduler()->period_ms(), 160000);  // the period plus the 60 s margin
    c.start();
    c.start();
    ASSERT_TRUE(testing::wait_until([&] { return delivered.size() == 1 && !c.is_running(); }, 5000));
    EXPECT_EQ(requests.load(), 1);
    ASSERT_TRUE(c.scheduler()->next_delay_ms().has_value());
    EXPECT_GT(*c.scheduler()->next_delay_ms(), 150000);

    // The next scheduled run is answered from the stale cache after a
    // failed request: delivered, yet a failed attempt for the timetable.
    status = 503;
    settings.cache_ttl_seconds = 0;
    UpdateCheckController fallback(&settings);
    listen(fallback);
    fallback.start();
    ASSERT_TRUE(testing::wait_until([&] { return delivered.size() == 2 && !fallback.is_running(); }, 5000));
    EXPECT_EQ(delivered[1].first.source, QStringLiteral("fallback"));
    ASSERT_TRUE(fallback.scheduler()->next_delay_ms().has_value());
    EXPECT_LE(*fallback.scheduler()->next_delay_ms(), 8000);  // the 7 s retry (coarse timer), not a period
}

TEST_F(UpdateCheckControllerTest, AScheduledRunDuringAManualCheckIsDeferred) {
    UpdateCheckController c(&settings);
    listen(c);
    held = true;
    EXPECT_TRUE(c.request_manual_check());
    c.start();  // fires on the next loop turn while the manual check still runs
    QTest::qWait(50);
    ASSERT_TRUE(c.scheduler()->next_delay_ms().has_value());
    EXPECT_LE(*c.scheduler()->next_delay_ms(), 8000);  // the 7 s retry (coarse timer), not a period
    held = false;
    ASSERT_TRUE(testing::wait_until([&] { return delivered.size() == 1 && !c.is_running(); }, 5000));
    EXPECT_TRUE(delivered[0].second);
    EXPECT_LE(*c.scheduler()->next_delay_ms(), 8000);  // a manual result is not reported to the timetable
}

}  // namespace
}  // namespace tarvo::core
