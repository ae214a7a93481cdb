/*
 * Drives BetaQuotaMonitor through scripted ports and a hand-set clock, so that polling, start
 * checks, account changes and live-show endings can be tested without a network. Harness stands in
 * for both the account session and the live controller: a request the monitor issues lands in a
 * queue, and the test answers it through the stored ok or fail callback, or at once through
 * answer_at_once. A test usually changes Harness fields, advances now, triggers the monitor,
 * answers, and then looks at snapshot(), the signals, the log or the calls gathered by Checks.
 * Fields must be changed before the matching signal is emitted, because the monitor reads them
 * back through the ports.
 */
#include "app/core/live/beta_quota_monitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <deque>

#include "app/core/online_service/beta_quota.h"
#include "app/core/user_session.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

using namespace tarvo::core;
using tarvo::core::live::BetaQuotaMonitor;
using tarvo::core::live::QuotaControllerPort;
using tarvo::core::online_service::BetaQuotaHTTPError;
using tarvo::testing::LogCapture;
using Json = tarvo::utils::Json;

namespace {

// A loopback address that passes the monitor's address check. The requests themselves go to the
// scripted port.
const QString BASE = QStringLiteral("http://127.0.0.1:9/api/usage/");

// Builds a quota answer of 60 minutes; the default of 40 remaining gives 20 used. can_start and
// level are set apart from the minutes, so a test can combine values that seem to disagree, such
// as nothing left but starting allowed. A null session leaves the key out altogether.
Json quota(bool can_start = true, const char* level = "none", int remaining = 40, Json session = Json()) {
    Json payload{{"quota_minutes", 60}, {"used_minutes", 60 - remaining}, {"remaining_minutes", remaining},
                 {"can_start", can_start}, {"warn_level", level}, {"quota_tier", "beta"}};
    if (!session.is_null()) payload["session"] = session;
    return payload;
}

// reason is Json and not a string so that a test can send a value of the wrong type.
Json ended_session(const char* id, bool ended = true, bool end_requested = true, Json reason = "beta_quota_exhausted") {
    return Json{{"live_session_id", id}, {"known", true}, {"ended", ended}, {"end_requested", end_requested},
                {"end_reason", reason}};
}

std::exception_ptr http_error(int status) { return std::make_exception_ptr(BetaQuotaHTTPError(status, "refused")); }

// The facade and the controller, scripted by the test.
struct Harness {
    bool signed_in = true;
    bool auth_throws = false;
    int scope_items = 3;  // anything but three items is unreadable
    // The identity an answer is tied to. Changing it makes the monitor treat the stored answer as
    // another account's, even if no signal was sent.
    AccountScope scope{"https://api", "alice", 1};
    // Seconds as seen by the monitor's clock. They move when a test changes them, while the QTimer
    // objects still run on real time.
    double now = 1000.0;
    // Keeps the callbacks of one issued request, so the test decides when it is answered, in which
    // order, and whether at all.
    struct Request {
        JsonCallback ok;
        ErrorCallback fail;
        std::optional<QString> live_session_id;
    };
    // A deque keeps references to its elements valid on push_back, so a callback stored here may
    // issue a further request while it is running.
    std::deque<Request> requests;
    // When set, the request is answered inside the beta_quota call and is not queued. This covers
    // answers that arrive before refresh() or check_before_start() has returned.
    std::function<void(Request&)> answer_at_once;
    bool quota_throws = false;

    QString state = QStringLiteral("idle");
    QString live_session_id = QStringLiteral("L1");
    // Stays empty until a monitor connects, which lets a test prove that no connection was made.
    std::function<void(const QString&)> state_handler;
    struct End {
        QString id;
        bool ended, end_requested;
        std::optional<QString> reason;
    };
    std::vector<End> ends;
    bool end_throws = false;

    // The functions capture this and read the fields when called, so a change shows at once. The
    // Harness has to outlive the monitor, hence its earlier declaration in the tests.
    AccountSessionPort session(QObject* source = nullptr) {
        AccountSessionPort port;
        port.account_signals = source;
        port.is_authenticated = [this] {
            if (auth_throws) throw std::runtime_error("lock");
            return signed_in;
        };
        port.account_scope = [this] {
            if (scope_items != 3) throw std::runtime_error("account scope has two items");
            return scope;
        };
        port.beta_quota = [this](JsonCallback ok, ErrorCallback fail, const std::optional<QString>& id) {
            // Throws before a Request exists, so neither callback will be called and the monitor
            // has to treat the exception itself as the failure.
            if (quota_throws) throw std::runtime_error("host refused");
            Request request{std::move(ok), std::move(fail), id};
            if (answer_at_once) return answer_at_once(request);
            requests.push_back(std::move(request));
        };
        return port;
    }
    QuotaControllerPort controller() {
        QuotaControllerPort port;
        port.state_value = [this] { return state; };
        port.live_session_id = [this] { return live_session_id; };
        // Stores one handler and ignores the context object, so a second monitor with a controller
        // would replace the first one's handler.
        port.connect_state_changed = [this](QObject*, std::function<void(const QString&)> handler) {
            state_handler = std::move(handler);
        };
        port.handle_beta_quota_session_end = [this](const QString& id, bool ended, bool end_requested,
                                                    const std::optional<QString>& reason) {
            // Thrown before the record is made, so a failed call leaves no entry in ends.
            if (end_throws) throw std::runtime_error("journal locked");
            ends.push_back({id, ended, end_requested, reason});
        };
        return port;
    }
    void change_state(const QString& value) {
        // The field changes before the handler runs, so the monitor finds the same state in the
        // argument and through state_value().
        state = value;
        if (state_handler) state_handler(value);
    }
    // An absent base makes the monitor take its address from the environment. Without a controller
    // the options keep their default port.
    std::unique_ptr<BetaQuotaMonitor> make(bool with_controller = true, std::optional<QString> base = BASE,
                                           QObject* source = nullptr) {
        BetaQuotaMonitor::Options options;
        options.session = session(source);
        if (with_controller) options.controller = controller();
        options.base_url = base;
        options.clock = [this] { return now; };
        return std::make_unique<BetaQuotaMonitor>(std::move(options));
    }
};

// Collects start-check results. The length of calls shows how often the callback ran, which
// matters as much as the verdict it brought.
struct Checks {
    std::vector<std::pair<bool, std::optional<online_service::BetaQuotaSnapshot>>> calls;
    live::StartCheckCallback callback() {
        return [this](bool allowed, const std::optional<online_service::BetaQuotaSnapshot>& s) {
            calls.emplace_back(allowed, s);
        };
    }
};

}  // namespace

TEST(BetaQuotaMonitor, EmptyBaseAddressTurnsTheFeatureOff) {
    tarvo::testing::ScopedEnv meter("TARVO_METER_BASE_URL", QByteArray(""));
    LogCapture log;
    Harness h;
    // No explicit address is given, so the environment variable set above decides.
    auto monitor = h.make(true, std::nullopt);
    EXPECT_FALSE(monitor->enabled());
    EXPECT_FALSE(monitor->polling());
    EXPECT_EQ(monitor->poll_interval_ms(), 0);
    EXPECT_FALSE(monitor->refresh(QStringLiteral("poll")));
    EXPECT_EQ(monitor->snapshot(), std::nullopt);
    EXPECT_FALSE(h.state_handler) << "no controller signal connected";
    EXPECT_EQ(log.count_containing(QStringLiteral("Beta quota disabled: meter base URL is empty")), 1);
    Checks checks;
    // With the feature off a start is allowed immediately and no request is issued; a missing
    // meter must not keep anyone from going live.
    monitor->check_before_start(checks.callback());
    ASSERT_EQ(checks.calls.size(), 1u);
    EXPECT_TRUE(checks.calls[0].first);
    EXPECT_FALSE(monitor->start_check_pending());
    EXPECT_TRUE(h.requests.empty());
}

TEST(BetaQuotaMonitor, ExplicitAddressPassesTheSameCheck) {
    Harness h;
    // The cases show the rule: https is accepted for a remote host, plain http for loopback but
    // not for a remote host, and ftp not even for loopback.
    struct Case {
        const char* address;
        bool enabled;
    } cases[] = {{"http://127.0.0.1:9/api/usage/", true}, {"https://meter.example/api/usage", true},
                 {"http://meter.example/api/usage", false}, {"ftp://127.0.0.1/x", false}};
    for (const Case& c : cases) EXPECT_EQ(h.make(true, QString(c.address))->enabled(), c.enabled) << c.address;
}

TEST(BetaQuotaMonitor, RefreshGates) {
    LogCapture log;
    Harness h;
    auto monitor = h.make();
    EXPECT_TRUE(monitor->polling());
    EXPECT_EQ(monitor->poll_interval_ms(), BetaQuotaMonitor::IDLE_INTERVAL_MS);
    EXPECT_TRUE(h.requests.empty()) << "construction issues nothing";

    // A refresh without a reason is issued too and appears in the log as a dash.
    EXPECT_TRUE(monitor->refresh());
    EXPECT_FALSE(monitor->refresh(QStringLiteral("poll"))) << "one waits already";
    EXPECT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(log.count_containing(QStringLiteral("beta quota refresh (-) live_session=False")), 1);
    // Exactly at the limit the waiting request is given up and a new one may go out; otherwise one
    // lost answer would block refreshing for good.
    h.now += BetaQuotaMonitor::INFLIGHT_GIVE_UP_SECONDS;
    EXPECT_TRUE(monitor->refresh(QStringLiteral("poll")));
    ASSERT_EQ(h.requests.size(), 2u);
    // One remaining minute instead of 40 makes it visible if the old answer were taken by mistake.
    h.requests[0].ok(quota(true, "none", 1));
    EXPECT_EQ(monitor->snapshot(), std::nullopt) << "the superseded request's answer is ignored";
    h.requests[1].ok(quota());
    ASSERT_TRUE(monitor->snapshot());
    EXPECT_EQ(monitor->snapshot()->remaining_minutes, 40);

    // The second request was issued at this moment. The panel's minimum gap of 10 seconds counts
    // from there: 9.9 is too early, 10.0 is enough.
    const double issued = h.now;
    h.now = issued + 9.9;
    EXPECT_FALSE(monitor->refresh_for_panel());
    h.now = issued + 10.0;
    EXPECT_TRUE(monitor->refresh_for_panel());
    h.requests.back().ok(quota());

    h.signed_in = false;
    EXPECT_FALSE(monitor->refresh());
    h.signed_in = true;
    // A sign-in state that cannot be read is treated like being signed out: no request, and no
    // exception reaches the caller.
    h.auth_throws = true;
    EXPECT_FALSE(monitor->refresh());
    h.auth_throws = false;
    h.quota_throws = true;
    // The clock has not moved since the panel's request, so the ten-second gap does not hold back
    // a plain refresh.
    EXPECT_TRUE(monitor->refresh()) << "a failing call counts as issued";
    EXPECT_EQ(monitor->snapshot(), std::nullopt) << "and its failure was handled";
    EXPECT_EQ(log.count_containing(QStringLiteral("beta quota unavailable: runtime_error")), 1);
}

TEST(BetaQuotaMonitor, ShownAnswerAgesAndBelongsToOneAccount) {
    Harness h;
    auto monitor = h.make();
    QSignalSpy changed(monitor.get(), &BetaQuotaMonitor::snapshotChanged);
    ASSERT_TRUE(monitor->refresh());
    h.requests.front().ok(quota());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed[0][0].value<std::optional<online_service::BetaQuotaSnapshot>>());
    // The age limit is inclusive: 900 seconds is still shown, 900.5 is not.
    h.now += BetaQuotaMonitor::STALE_AFTER_SECONDS;
    EXPECT_TRUE(monitor->snapshot()) << "900 s old is still shown";
    h.now += 0.5;
    EXPECT_FALSE(monitor->snapshot());
    // Back to an age of 800.5 seconds. The answer reappears, so age is judged on reading and does
    // not delete anything.
    h.now -= 100;
    EXPECT_TRUE(monitor->snapshot()) << "the stale answer stays stored";
    // No signal is emitted here, so snapshot() must compare the account by itself on reading.
    h.scope.user_id = "bob";
    EXPECT_FALSE(monitor->snapshot()) << "another account, before any handler ran";
}

TEST(BetaQuotaMonitor, OutcomesOfTheNewestRequest) {
    LogCapture log;
    struct Case {
        const char* name;
        std::function<void(Harness::Request&)> answer;
        // Whether an answer can still be read after the case. Failures and unusable replies
        // discard the earlier one.
        bool kept;
        std::optional<bool> allowed;  // of a following check with a fresh failure (none: check not run)
    } cases[] = {
        {"401", [](Harness::Request& r) { r.fail(http_error(401)); }, false, false},
        {"403", [](Harness::Request& r) { r.fail(http_error(403)); }, false, false},
        {"500", [](Harness::Request& r) { r.fail(http_error(500)); }, false, true},
        {"connection", [](Harness::Request& r) { r.fail(std::make_exception_ptr(std::runtime_error("x"))); }, false, true},
        {"superseded", [](Harness::Request& r) { r.ok(Json{{"superseded", true}}); }, false, true},
        {"rejected", [](Harness::Request& r) { r.ok(Json{{"can_start", "yes"}}); }, false, true},
        {"can_start false", [](Harness::Request& r) { r.ok(quota(false, "none", 30)); }, true, false},
        {"exhausted but allowed", [](Harness::Request& r) { r.ok(quota(true, "exhausted", 0)); }, true, true},
    };
    for (const Case& c : cases) {
        // A new Harness and monitor for each case, because an identity rejection leaves a block
        // that would colour the following rows.
        Harness h;
        auto monitor = h.make();
        // An accepted answer first, then the case.
        ASSERT_TRUE(monitor->refresh());
        // An accepted answer has to be in place first, so that losing it counts as a change; the
        // spy is created after it and expects exactly one signal.
        h.requests.front().ok(quota());
        h.requests.clear();
        QSignalSpy changed(monitor.get(), &BetaQuotaMonitor::snapshotChanged);
        h.now += 31;
        ASSERT_TRUE(monitor->refresh());
        c.answer(h.requests.front());
        h.requests.clear();
        EXPECT_EQ(changed.count(), 1) << c.name;
        EXPECT_EQ(monitor->snapshot().has_value(), c.kept) << c.name;
        // The check runs against a server that now fails with 503: only an
        // identity rejection or the kept answer's can_start refuses.
        Checks checks;
        // The last two cases repeat their own answer, since a 503 would clear it and leave no
        // can_start to judge. In the exhausted case 0 minutes remain and the start is still
        // allowed: can_start decides, not the minutes or the level.
        h.answer_at_once = [&c](Harness::Request& r) {
            if (std::string(c.name) == "can_start false" || std::string(c.name) == "exhausted but allowed")
                c.answer(r);
            else
                r.fail(http_error(503));
        };
        monitor->check_before_start(checks.callback());
        ASSERT_EQ(checks.calls.size(), 1u) << c.name;
        EXPECT_EQ(checks.calls[0].first, *c.allowed) << c.name;
        EXPECT_FALSE(monitor->start_check_pending()) << c.name;
    }
    EXPECT_GE(log.count_containing(QStringLiteral("beta quota request superseded")), 1);
    EXPECT_GE(log.count_containing(QStringLiteral("beta quota response rejected: beta quota field")), 1);
    EXPECT_GE(log.count_containing(QStringLiteral("beta quota unavailable: BetaQuotaHTTPError")), 1);
}

TEST(BetaQuotaMonitor, IdentityRejectionBlocksUntilAnAcceptedAnswerOrAnotherAccount) {
    auto* source = new UserSession();
    Harness h;
    auto monitor = h.make(true, BASE, source);
    ASSERT_TRUE(monitor->refresh());
    h.requests.front().fail(http_error(401));
    h.requests.clear();
    Checks checks;
    // A 503 says nothing about the identity, so it must not lift the block left by the 401; the
    // accepted answer set next does.
    h.answer_at_once = [](Harness::Request& r) { r.fail(http_error(503)); };
    monitor->check_before_start(checks.callback());
    h.answer_at_once = [](Harness::Request& r) { r.ok(quota()); };
    h.now += 1;
    monitor->check_before_start(checks.callback());
    ASSERT_EQ(checks.calls.size(), 2u);
    EXPECT_FALSE(checks.calls[0].first) << "503 keeps the block";
    EXPECT_TRUE(checks.calls[1].first);
    ASSERT_TRUE(checks.calls[1].second);

    // An empty function sends requests back to the queue, so the answers below can be given by
    // hand.
    h.answer_at_once = {};
    h.now += 1;
    ASSERT_TRUE(monitor->refresh());
    h.requests.front().fail(http_error(403));
    h.requests.clear();
    // The scope changes before the signal, because the monitor reads the new account while
    // handling logged_in.
    h.scope = AccountScope{"https://api", "bob", 2};
    emit source->logged_in(UserProfile{});
    ASSERT_EQ(h.requests.size(), 1u) << "another account asks at once";
    // The new account gets no accepted answer, so the permitted start below can come only from the
    // account change.
    h.requests.front().fail(std::make_exception_ptr(std::runtime_error("offline")));
    monitor->check_before_start(checks.callback());
    ASSERT_EQ(h.requests.size(), 2u);
    h.requests.back().fail(std::make_exception_ptr(std::runtime_error("offline")));
    ASSERT_EQ(checks.calls.size(), 3u);
    EXPECT_TRUE(checks.calls[2].first) << "the account change lifted the block";
    // Qt removes the connections of a destroyed sender, so the monitor can outlive its signal
    // source here.
    delete source;
}

TEST(BetaQuotaMonitor, StartCheckWaitsAtMostSixSeconds) {
    Harness h;
    auto monitor = h.make();
    QSignalSpy changed(monitor.get(), &BetaQuotaMonitor::snapshotChanged);
    ASSERT_TRUE(monitor->refresh());
    h.requests.front().ok(quota());
    h.requests.clear();
    Checks checks;
    h.now += 31;
    monitor->check_before_start(checks.callback());
    EXPECT_TRUE(monitor->start_check_pending());
    ASSERT_EQ(h.requests.size(), 1u);
    QTimer* limit = nullptr;
    // The monitor owns more than one timer; the single-shot one limits the start check, the
    // repeating one polls.
    for (QTimer* timer : monitor->findChildren<QTimer*>())
        if (timer->isSingleShot()) limit = timer;
    ASSERT_TRUE(limit && limit->isActive());
    EXPECT_EQ(limit->interval(), BetaQuotaMonitor::START_CHECK_TIMEOUT_MS);
    // The limit runs out: the kept answer is cleared and the start goes ahead.
    limit->start(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(checks.calls.size(), 1u);
    EXPECT_TRUE(checks.calls[0].first);
    // The callback receives no answer along with its permission, since the old one was just
    // cleared.
    EXPECT_FALSE(checks.calls[0].second);
    EXPECT_FALSE(changed.last()[0].value<std::optional<online_service::BetaQuotaSnapshot>>());
    // The late answer is accepted and emitted, without any callback.
    h.requests.front().ok(quota());
    EXPECT_TRUE(monitor->snapshot());
    EXPECT_EQ(checks.calls.size(), 1u);

    // Two checks in a row: only the second calls back; a cancelled one never does.
    Checks first, second, cancelled;
    h.requests.clear();
    h.now += 31;
    monitor->check_before_start(first.callback());
    // Replaces the first callback without answering it. A caller whose check was overtaken must
    // not wait for a result.
    monitor->check_before_start(second.callback());
    ASSERT_EQ(h.requests.size(), 1u) << "the second check shares the request in flight";
    // A refusing answer shows that the second callback gets the server's verdict and not the
    // permission given on a timeout.
    h.requests.front().ok(quota(false));
    EXPECT_TRUE(first.calls.empty());
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_FALSE(second.calls[0].first);
    h.requests.clear();
    h.now += 31;
    monitor->check_before_start(cancelled.callback());
    // Cancelling drops the callback but not the request, so the answer below is still stored.
    monitor->cancel_start_check();
    h.requests.front().ok(quota());
    EXPECT_TRUE(cancelled.calls.empty());
    EXPECT_TRUE(monitor->snapshot());
}

TEST(BetaQuotaMonitor, ImmediateAnswersCallBackExactlyOnce) {
    LogCapture log;
    Harness h;
    auto monitor = h.make();
    Checks checks;
    h.answer_at_once = [](Harness::Request& r) { r.fail(http_error(503)); };
    monitor->check_before_start(checks.callback());
    // The answer came inside check_before_start(), before it returned. Exactly one call shows that
    // the immediate path and the later one do not both report.
    EXPECT_EQ(checks.calls.size(), 1u);
    h.signed_in = false;
    // Refused at once, without asking the server, because there is no account to measure.
    monitor->check_before_start(checks.callback());
    ASSERT_EQ(checks.calls.size(), 2u);
    EXPECT_FALSE(checks.calls[1].first) << "signed out with the feature on";
    h.signed_in = true;
    h.now += 31;
    // An exception from the callback is caught and logged, so it does not escape into the code
    // that delivered the answer.
    monitor->check_before_start([](bool, const std::optional<online_service::BetaQuotaSnapshot>&) {
        throw std::runtime_error("cell gone");
    });
    EXPECT_EQ(log.count_containing(QStringLiteral("beta quota start-check callback failed")), 1);
}

TEST(BetaQuotaMonitor, ReportsAnEndOfTheTrackedLiveShow) {
    LogCapture log;
    Harness h;
    auto monitor = h.make();
    QSignalSpy reported(monitor.get(), &BetaQuotaMonitor::sessionEndReported);
    // Going live sends a request right away, and it carries the show's id so that the server can
    // report on that show.
    h.change_state(QStringLiteral("live"));
    ASSERT_EQ(h.requests.size(), 1u);
    EXPECT_EQ(h.requests.front().live_session_id, QString("L1"));
    EXPECT_EQ(monitor->poll_interval_ms(), BetaQuotaMonitor::LIVE_INTERVAL_MS);
    // An end is reported when the session is known, has ended and fits the tracked id. A mere end
    // request is not enough, and repeated reports are passed on each time. A reason that is not
    // text is dropped, but the end still counts.
    struct Case {
        const char* name;
        Json session;
        bool reported;
    } cases[] = {
        {"ended", ended_session("L1"), true},
        {"again", ended_session("L1"), true},
        {"empty id matches", ended_session(""), true},
        {"other id", ended_session("L2"), false},
        {"only requested", ended_session("L1", false, true), false},
        {"unknown session", Json{{"live_session_id", "L1"}, {"known", false}, {"ended", true}}, false},
        {"reason not text", ended_session("L1", true, false, Json(5)), true},
    };
    for (const Case& c : cases) {
        // The first case answers the request left by the change to live; the later ones have to
        // issue their own.
        if (h.requests.empty()) {
            h.now += 31;
            ASSERT_TRUE(monitor->refresh(QStringLiteral("poll")));
        }
        // The spy counts over the whole test, so each case is judged by the difference.
        const int before = reported.count();
        // Level and minutes are the same in all cases, so the session part alone decides.
        h.requests.front().ok(quota(true, "critical", 0, c.session));
        h.requests.clear();
        EXPECT_EQ(reported.count() - before, c.reported ? 1 : 0) << c.name;
    }
    // Four of the seven cases are reported; index 3 is therefore the one whose reason was the
    // number 5.
    ASSERT_EQ(h.ends.size(), 4u);
    EXPECT_EQ(h.ends[0].id, QString("L1"));
    EXPECT_TRUE(h.ends[0].ended);
    EXPECT_TRUE(h.ends[0].end_requested);
    EXPECT_EQ(h.ends[0].reason, QString("beta_quota_exhausted"));
    EXPECT_EQ(h.ends[3].reason, std::nullopt);
    EXPECT_FALSE(h.ends[3].end_requested);

    // The controller failing is logged; nothing else changes.
    h.end_throws = true;
    h.now += 31;
    // end_throws is set, so this passes only if the monitor catches the controller's exception
    // while handling the answer.
    ASSERT_TRUE(monitor->refresh());
    h.requests.front().ok(quota(true, "critical", 0, ended_session("L1")));
    h.requests.clear();
    EXPECT_EQ(log.count_containing(QStringLiteral("beta quota end reconciliation failed")), 1);

    // Untracked, or not live: requests carry no id and report nothing.
    monitor->set_session_tracked(false);
    EXPECT_EQ(monitor->poll_interval_ms(), BetaQuotaMonitor::IDLE_INTERVAL_MS);
    h.now += 31;
    ASSERT_TRUE(monitor->refresh());
    EXPECT_EQ(h.requests.front().live_session_id, std::nullopt);
    const int before = reported.count();
    // The same session was reported earlier in this test; now it must go unnoticed.
    h.requests.front().ok(quota(true, "critical", 0, ended_session("L1")));
    EXPECT_EQ(reported.count(), before);
}

TEST(BetaQuotaMonitor, IntervalFollowsTheControllerState) {
    Harness h;
    auto monitor = h.make();
    // The rows run in order on one monitor, so each is a step from the state before it. All states
    // but idle use the live interval, while live and idle also ask at once.
    struct Case {
        const char* state;
        int interval;
        bool requests;
    } cases[] = {{"connecting", BetaQuotaMonitor::LIVE_INTERVAL_MS, false},
                 {"live", BetaQuotaMonitor::LIVE_INTERVAL_MS, true},
                 {"ending", BetaQuotaMonitor::LIVE_INTERVAL_MS, false},
                 {"idle", BetaQuotaMonitor::IDLE_INTERVAL_MS, true}};
    for (const Case& c : cases) {
        h.now += 31;
        // Emptied before the change, so the count below belongs to this state alone.
        h.requests.clear();
        h.change_state(c.state);
        EXPECT_EQ(monitor->poll_interval_ms(), c.interval) << c.state;
        EXPECT_EQ(h.requests.size(), c.requests ? 1u : 0u) << c.state;
    }
    // An unchanged tracking flag leaves the running countdown alone.
    QTimer* poll = nullptr;
    for (QTimer* timer : monitor->findChildren<QTimer*>())
        if (!timer->isSingleShot()) poll = timer;
    ASSERT_TRUE(poll);
    const int remaining = poll->remainingTime();
    monitor->set_session_tracked(true);
    // A restarted countdown would jump back up to the full interval; one left alone can only
    // shrink.
    EXPECT_LE(poll->remainingTime(), remaining);
    // Without a controller the monitor polls at the idle rate.
    EXPECT_EQ(h.make(false)->poll_interval_ms(), BetaQuotaMonitor::IDLE_INTERVAL_MS);
}

TEST(BetaQuotaMonitor, AccountChanges) {
    LogCapture log;
    auto* source = new UserSession();
    Harness h;
    auto monitor = h.make(true, BASE, source);
    QSignalSpy changed(monitor.get(), &BetaQuotaMonitor::snapshotChanged);
    ASSERT_TRUE(monitor->refresh());
    h.requests.front().ok(quota());
    h.requests.clear();
    h.now += 31;
    ASSERT_TRUE(monitor->refresh(QStringLiteral("poll")));
    // Equal values for the same account: accepted, but not written to the log a second time.
    h.requests.front().ok(quota());
    h.requests.clear();
    EXPECT_EQ(log.count_containing(QStringLiteral("beta quota: tier=")), 1) << "the same values log once";
    changed.clear();
    // The scope is unchanged, so a mere profile update must neither clear the answer nor ask
    // again.
    emit source->profile_changed(UserProfile{});
    EXPECT_EQ(changed.count(), 0) << "same account: nothing";
    // Sign-out: cleared, emitted as none, nothing issued.
    h.signed_in = false;
    // Both fields describe the signed-out state before the signal, since the handler asks the
    // ports what changed.
    h.scope = AccountScope{"https://api", "", 2};
    emit source->logged_out();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed[0][0].value<std::optional<online_service::BetaQuotaSnapshot>>());
    EXPECT_TRUE(h.requests.empty());
    // Another account signs in while its predecessor's request still waits.
    h.signed_in = true;
    h.scope = AccountScope{"https://api", "carol", 3};
    emit source->logged_in(UserProfile{});
    ASSERT_EQ(h.requests.size(), 1u);
    // An ordinary refresh respects the waiting request; the account change below passes over it,
    // because that request belongs to someone else.
    EXPECT_FALSE(monitor->refresh()) << "carol's request still waits";
    h.scope = AccountScope{"https://api", "dave", 4};
    emit source->logged_in(UserProfile{});
    ASSERT_EQ(h.requests.size(), 2u) << "issued at once although carol's request waits";
    // Carol's answer arrives after dave has signed in. Storing it would show dave another person's
    // quota.
    h.requests[0].ok(quota());
    EXPECT_FALSE(monitor->snapshot()) << "the earlier account's answer is ignored";
    // Dave's values equal alice's and are logged again, giving the count of 2 below: an account
    // change also resets what counts as already logged.
    h.requests[1].ok(quota());
    EXPECT_TRUE(monitor->snapshot());
    // Two equal answers log one summary line; a new level logs again.
    EXPECT_EQ(log.count_containing(QStringLiteral("beta quota: tier=beta quota=60 remaining=40 level=none can_start=True")), 2);
    delete source;

    // An unreadable scope is the empty scope, with a debug line.
    h.scope_items = 2;
    EXPECT_FALSE(monitor->snapshot());
    EXPECT_GE(log.count_containing(QStringLiteral("beta quota could not read account scope")), 1);
}
