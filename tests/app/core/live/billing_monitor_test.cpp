/*
 * Drives a billing monitor over a real billing state whose wallet reads are answered by the test.
 * Each test builds a Harness, puts a monitor on its state and spies on walletChanged; the read
 * callback either queues the answer for the test to give by hand or gives it inside the request.
 * That puts the order of read, answer and emission under the test's control. The harness is
 * declared before the monitor, so the monitor is destroyed first and its state pointer stays
 * valid.
 */
#include "app/core/live/billing_monitor.h"

#include "app/core/online_service/billing.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>
#include <deque>

using namespace tarvo::core;
using tarvo::core::live::BillingMonitor;
using Json = tarvo::utils::Json;

namespace {

Json summary_for(const char* live_session_id, int minutes_until_stop) {
    return Json{{"unit", "LIVE_MIN"},     {"available", 30},           {"frozen", 5},
                {"debt", 0},              {"admission_min_minutes", 10}, {"can_start", true},
                {"low_balance", true},    {"admission_enforced", true},  {"org_status", "active"},
                {"active_sessions", Json::array({Json{{"live_session_id", live_session_id},
                                                      {"minutes_until_stop", minutes_until_stop},
                                                      {"overdraft_warning", true}}})}};
}

// A signed-in facade whose wallet reads wait until the test answers them.
struct Harness {
    AccountScope scope{"https://api", "alice", 1};
    std::deque<JsonCallback> reads;
    bool answer_at_once = false;
    double mono = 0;
    // The callbacks capture this, so a Harness has to stay where it was built: a copy or a moved
    // object would still read the scope, queue and clock of the first one.
    BillingState state{AccountSessionPort{nullptr, [] { return true; }, [this] { return scope; }, {},
                                      [this](const QString&, const Json&, JsonCallback ok, ErrorCallback) {
                                          // Returning here keeps an answer given at once out of
                                          // the queue, so tests that count reads see just the ones
                                          // still open.
                                          if (answer_at_once) return ok(summary_for("L1", 12));
                                          reads.push_back(std::move(ok));
                                      },
                                      {}}};
    Harness() {
        state.set_monotonic_clock_for_tests([this] { return mono; });
    }
};

}  // namespace

TEST(BillingMonitor, UnboundMonitorForwardsAndReadsNothing) {
    Harness h;
    BillingMonitor monitor(&h.state);
    QSignalSpy forwarded(&monitor, &BillingMonitor::walletChanged);
    EXPECT_FALSE(monitor.polling());
    EXPECT_EQ(monitor.live_session_id(), std::nullopt);
    EXPECT_EQ(monitor.snapshot(), std::nullopt);
    ASSERT_TRUE(h.state.refresh_wallet(QStringLiteral("dialog")));
    h.reads.front()(summary_for("L1", 12));
    EXPECT_EQ(forwarded.count(), 0);
}

TEST(BillingMonitor, BoundShowReadsAtOnceAndForwardsEveryView) {
    Harness h;
    BillingMonitor monitor(&h.state);
    QSignalSpy forwarded(&monitor, &BillingMonitor::walletChanged);
    monitor.bind(QStringLiteral("L1"));
    EXPECT_TRUE(monitor.polling());
    const QList<QTimer*> timers = monitor.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->interval(), BillingMonitor::LIVE_INTERVAL_MS);
    EXPECT_FALSE(timers[0]->isSingleShot());
    EXPECT_EQ(monitor.live_session_id(), QString("L1"));
    ASSERT_EQ(h.reads.size(), 1u) << "one read at once";
    ASSERT_EQ(forwarded.count(), 1) << "bind emits the current view";
    EXPECT_EQ(forwarded[0][0].value<WalletView>(), WalletView{});
    EXPECT_EQ(monitor.snapshot(), std::nullopt) << "no valid summary yet";

    h.reads.front()(summary_for("L1", 12));
    // Calling front() does not remove the callback. The queue is emptied by hand so that the next
    // size check counts the new read alone.
    h.reads.clear();
    ASSERT_EQ(forwarded.count(), 2);
    EXPECT_EQ(forwarded[1][0].value<WalletView>(), h.state.wallet());
    ASSERT_TRUE(monitor.snapshot());
    EXPECT_EQ(monitor.snapshot()->minutes_until_stop, 12);
    EXPECT_TRUE(monitor.snapshot()->overdraft_warning);

    // A second bind replaces the show; its snapshot looks for the new id.
    h.mono += 1;
    monitor.bind(QStringLiteral("L2"));
    EXPECT_EQ(monitor.live_session_id(), QString("L2"));
    ASSERT_EQ(h.reads.size(), 1u) << "the new show reads at once too";
    // The answer lists L1 while the monitor is bound to L2. The snapshot therefore exists, since
    // the summary is valid, but its minutes stay unset instead of taking over the 12 of L1.
    h.reads.front()(summary_for("L1", 12));
    h.reads.clear();
    ASSERT_TRUE(monitor.snapshot());
    EXPECT_EQ(monitor.snapshot()->minutes_until_stop, std::nullopt);

    monitor.unbind();
    monitor.unbind();
    EXPECT_FALSE(monitor.polling());
    EXPECT_EQ(monitor.snapshot(), std::nullopt);
    const int before = forwarded.count();
    ASSERT_TRUE(h.state.refresh_wallet());
    ASSERT_EQ(h.reads.size(), 1u);
    h.reads.front()(summary_for("L1", 3));
    EXPECT_EQ(forwarded.count(), before) << "nothing forwarded after unbind";
}

TEST(BillingMonitor, AnotherAccountGetsOnlyEmptyViews) {
    Harness h;
    h.answer_at_once = true;
    BillingMonitor monitor(&h.state);
    QSignalSpy forwarded(&monitor, &BillingMonitor::walletChanged);
    monitor.bind(QStringLiteral("L1"));
    // The read answered at once is forwarded before bind's own emission.
    ASSERT_EQ(forwarded.count(), 2);
    EXPECT_TRUE(forwarded[1][0].value<WalletView>().payload);

    // The state asks for the scope through a callback, so this assignment alone switches the
    // account. Nothing tells the monitor about it, and the snapshot must still turn empty.
    h.scope.user_id = "bob";
    h.answer_at_once = false;
    EXPECT_EQ(monitor.snapshot(), std::nullopt);
    EXPECT_TRUE(monitor.polling()) << "an account change does not unbind";
    ASSERT_TRUE(h.state.refresh_wallet(QStringLiteral("dialog")));
    ASSERT_EQ(h.reads.size(), 1u);
    // The summary is the one that filled the view for alice, and the monitor is still bound to L1.
    // The third emission must be an empty view all the same, because the binding was made under
    // another account.
    h.reads.front()(summary_for("L1", 12));
    ASSERT_EQ(forwarded.count(), 3);
    EXPECT_EQ(forwarded[2][0].value<WalletView>(), WalletView{});
}

TEST(BillingMonitor, EmptyIdBindsWithoutReading) {
    Harness h;
    BillingMonitor monitor(&h.state);
    QSignalSpy forwarded(&monitor, &BillingMonitor::walletChanged);
    monitor.bind(QString());
    EXPECT_EQ(monitor.live_session_id(), std::nullopt);
    EXPECT_TRUE(monitor.polling());
    EXPECT_EQ(forwarded.count(), 1);
    EXPECT_TRUE(h.reads.empty());
    ASSERT_TRUE(h.state.refresh_wallet());
    // The one emission counted so far came from bind itself; this answered read must not add a
    // second one.
    h.reads.front()(summary_for("L1", 12));
    EXPECT_EQ(forwarded.count(), 1) << "later changes are not forwarded";
}
