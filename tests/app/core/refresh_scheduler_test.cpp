/*
 * Checks how RefreshScheduler decides when its callback runs next. A callback that returns true
 * has started a run, and the scheduler then holds no timer until report() arrives; a false return
 * or an exception counts as a failure and moves along the retry delays. The tests use real timers,
 * waiting with wait_until and reading the time left from next_delay_ms, which is empty while no
 * timer is armed.
 */
#include "app/core/refresh_scheduler.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace tarvo::core {
namespace {

using testing::LogCapture;
using testing::wait_until;

// Seconds become whole milliseconds by truncation: 2.9999 gives 2999. The period has a floor of
// 1000 ms. Retry delays have none, so 0.4 gives 400, but a negative delay becomes 0.
TEST(RefreshScheduler, ConvertsPeriodsAndDelaysOnce) {
    struct Row {
        const char* name;
        double period;
        std::vector<double> delays;
        int period_ms;
        std::vector<int> delays_ms;
    };
    const Row rows[] = {
        {"half a second rises to the floor", 0.5, {}, 1000, {}},
        {"fractions truncate", 2.9999, {1.5, 0.4}, 2999, {1500, 400}},
        {"zero period", 0.0, {-3.0}, 1000, {0}},
    };
    for (const Row& row : rows) {
        RefreshScheduler scheduler([] { return false; }, row.period, row.delays);
        EXPECT_EQ(scheduler.period_ms(), row.period_ms) << row.name;
        EXPECT_EQ(scheduler.retry_delays_ms(), row.delays_ms) << row.name;
        // Construction alone arms nothing; that takes start().
        EXPECT_FALSE(scheduler.active()) << row.name;
        EXPECT_FALSE(scheduler.next_delay_ms()) << row.name;
    }
}

TEST(RefreshScheduler, StartArmsTheInitialDelayOnlyOnce) {
    int runs = 0;
    // The comma expression counts the run and then returns true, meaning that the run was started.
    RefreshScheduler scheduler([&] { return ++runs, true; }, 100.0);
    // start() takes milliseconds, while the constructor takes seconds.
    scheduler.start(1500.9);
    ASSERT_TRUE(scheduler.next_delay_ms());
    // A coarse timer may report up to 5 % more than it was armed with.
    EXPECT_LE(*scheduler.next_delay_ms(), 1575);
    EXPECT_GT(*scheduler.next_delay_ms(), 1400);
    // If this call rearmed the timer, the time left would drop to 0 and the next check would fail.
    scheduler.start(0);  // already running: the armed timer stays
    EXPECT_GT(*scheduler.next_delay_ms(), 1400);
    // Both schedulers count into the same variable, so the first is stopped to keep it from adding
    // a run.
    scheduler.stop();

    RefreshScheduler immediate([&] { return ++runs, true; }, 100.0);
    // A negative initial delay runs at once, as soon as the event loop gets control.
    immediate.start(-500);
    ASSERT_TRUE(wait_until([&] { return runs == 1; }));
}

TEST(RefreshScheduler, StartedRunWaitsForItsReportThenOnePeriod) {
    int runs = 0;
    RefreshScheduler scheduler([&] { return ++runs, true; }, 50.0);
    scheduler.report(true);  // no run awaited: ignored
    EXPECT_FALSE(scheduler.next_delay_ms());
    scheduler.start(0);
    ASSERT_TRUE(wait_until([&] { return runs == 1; }));
    // While a report is awaited the scheduler counts as active although no timer is armed.
    EXPECT_TRUE(scheduler.active());
    EXPECT_FALSE(scheduler.next_delay_ms());  // awaiting the report
    scheduler.report(true);
    ASSERT_TRUE(scheduler.next_delay_ms());
    EXPECT_GT(*scheduler.next_delay_ms(), 49000);
    scheduler.report(false);  // a second report for the same run changes nothing
    EXPECT_GT(*scheduler.next_delay_ms(), 49000);
    scheduler.stop();
    EXPECT_FALSE(scheduler.active());
    EXPECT_FALSE(scheduler.next_delay_ms());
    // A late report after stop() must not bring the timer back.
    scheduler.report(false);
    EXPECT_FALSE(scheduler.next_delay_ms());
}

TEST(RefreshScheduler, FailuresWalkTheRetriesThenWaitAPeriodAndStartOver) {
    LogCapture log;
    int runs = 0;
    // The callback returns false, so each run fails at once without a report. The delays of 20 and
    // 30 ms are logged as "0 s" because the message shows whole seconds.
    RefreshScheduler scheduler([&] { return ++runs, false; }, 30.0, {0.02, 0.03}, QStringLiteral("announcements"));
    scheduler.start(0);
    ASSERT_TRUE(wait_until([&] { return log.count_containing(QStringLiteral("after retries")) == 1; }));
    // One first run plus one for each of the two retries. After that the 30 s period is armed.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(log.count_containing(QStringLiteral("announcements refresh failed; retry 1 in 0 s")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("announcements refresh failed; retry 2 in 0 s")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("announcements refresh failed after retries; next attempt in 30 s")), 1);
    ASSERT_TRUE(scheduler.next_delay_ms());
    EXPECT_GT(*scheduler.next_delay_ms(), 29000);
}

TEST(RefreshScheduler, ThrowingRunCountsAsFailureAndRestartResetsTheSeries) {
    LogCapture log;
    // The return type is written out because a lambda that only throws would otherwise return
    // void. The first delay of 1.5 s is logged as "1 s".
    RefreshScheduler scheduler([]() -> bool { throw std::runtime_error("boom"); }, 100.0, {1.5, 5.0});
    scheduler.start(0);
    ASSERT_TRUE(wait_until([&] { return log.count_containing(QStringLiteral("retry 1 in 1 s")) == 1; }));
    // The word is doubled because no label was passed and the default one is put in front of
    // "refresh could not start".
    EXPECT_EQ(log.count_containing(QStringLiteral("refresh refresh could not start")), 1);
    ASSERT_TRUE(scheduler.next_delay_ms());
    EXPECT_GT(*scheduler.next_delay_ms(), 1400);
    // Stopping discards the position in the retry list, so the failure after the restart is logged
    // as retry 1 again and "retry 2" does not appear.
    scheduler.stop();
    scheduler.start(0);
    ASSERT_TRUE(wait_until([&] { return log.count_containing(QStringLiteral("retry 1 in 1 s")) == 2; }));
    EXPECT_EQ(log.count_containing(QStringLiteral("retry 2")), 0);
}

}  // namespace
}  // namespace tarvo::core
