// The announcement controller with a scripted loopback server.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/core/announcements.h"
#include "app/core/refresh_scheduler.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/wait_until.h"

namespace tarvo::core {
namespace {

using Json = nlohmann::ordered_json;
using testing::wait_until;

// Drives the announcement controller through start, refresh, mark_read and stop, and judges it by
// its snapshots, its scheduler and its boundary timer. Env holds the server's answer, temporary
// cache and state files and a fixed clock; a test changes these and then counts snapshot_changed
// signals. A fetch ends on a worker, so the tests wait for the expected count before they look at
// its result, while start and mark_read publish before they return. Entries built here have no
// time window; tests add start_at or end_at where they need an edge.
Json item(const char* id, const char* level = "info") {
    return {{"id", id}, {"level", level}, {"published_at", "2025-01-01T00:00:00Z"}, {"title", {{"zh", "t"}}},
            {"body", {{"zh", "b"}}}};
}

// The request handler runs on the server's thread while the test changes the answer, so the plain
// values are atomic and the document is guarded by the mutex. Controllers receive a pointer to the
// settings, so an Env has to be declared before the controller that uses it.
struct Env {
    QTemporaryDir dir;
    testing::ScriptedHttpServer http;
    std::atomic<int> status{200};
    std::atomic<int> delay_ms{0};
    std::atomic<int> hits{0};
    Json document{{"schema_version", 1}, {"announcements", {item("a")}}};
    std::mutex mutex;
    config::AnnouncementSettings settings;

    Env() {
        http.server().Get("/ann", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            // Sleeps before taking the lock, so a slow answer does not block a test that edits the
            // document. Status and document are read after the delay, so the answer shows their
            // values at that moment.
            if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            std::lock_guard lock(mutex);
            res.status = status;
            res.set_content(document.dump(), "application/json");
        });
        http.start();
        settings.endpoint_url = http.url(QStringLiteral("/ann"));
        settings.cache_file_path = dir.filePath(QStringLiteral("cache.json"));
        settings.state_file_path = dir.filePath(QStringLiteral("state.json"));
        settings.current_version_provider = [] { return QStringLiteral("1.0.9"); };
        settings.edition_provider = [] { return QStringLiteral("release"); };
        settings.language_provider = [] { return QStringLiteral("zh"); };
        // Time stands still at 2025-06-01T00:00:00Z. An end_at of 00:00:10Z is therefore exactly
        // ten seconds ahead, however long the test takes.
        settings.clock = [] { return QDateTime(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc()); };
    }
};

std::vector<QString> ids(const AnnouncementSnapshot& s) {
    std::vector<QString> out;
    for (const Announcement& a : s.items) out.push_back(a.id);
    return out;
}

TEST(AnnouncementController, DisabledStartsNothing) {
    testing::LogCapture log;
    Env env;
    env.settings.enabled = false;
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    controller.start();
    // An enabled controller publishes as soon as it starts; a disabled one emits nothing and
    // leaves just the log line.
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(log.count_containing(QStringLiteral("Announcements disabled by configuration.")), 1);
    EXPECT_FALSE(controller.refresh_now());
    EXPECT_FALSE(controller.is_running());
    EXPECT_EQ(controller.snapshot(), empty_snapshot());
    EXPECT_FALSE(controller.scheduler()->active());
}

TEST(AnnouncementController, StartPublishesBuiltInsOnceAndSchedules) {
    Env env;
    env.settings.built_in_entries_provider = [] {
        return config::AnnouncementEntries{Json{{"id", "builtin"}, {"level", "important"},
                                                {"published_at", "2025-01-01T00:00:00Z"},
                                                {"title", {{"zh", "内置"}}}, {"body", {{"zh", "b"}}},
                                                {"end_at", "2025-06-01T00:00:05Z"}}};
    };
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    controller.start(60000);
    // A second start is ignored. Had its 0 ms counted, the next delay could not be above 50000 and
    // a request would soon follow.
    controller.start(0);
    ASSERT_EQ(spy.count(), 1);
    const AnnouncementSnapshot snap = controller.snapshot();
    EXPECT_EQ(ids(snap), (std::vector<QString>{QStringLiteral("builtin")}));
    // Built-in entries come from neither network nor cache, so the snapshot names no source.
    EXPECT_FALSE(snap.source);
    EXPECT_TRUE(snap.has_unread_important());
    EXPECT_TRUE(controller.scheduler()->active());
    EXPECT_GT(*controller.scheduler()->next_delay_ms(), 50000);
    EXPECT_FALSE(controller.boundary_timer()->isActive());  // built-in windows arm no timer
    EXPECT_EQ(env.hits, 0);
}

TEST(AnnouncementController, RefreshFetchesOnAWorkerAndFailuresKeepTheEntries) {
    Env env;
    // Without a cache file, the entries that survive the failure below can only be those the
    // controller holds in memory.
    env.settings.cache_enabled = false;
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    // Keeps the first fetch in flight while the following lines check that a second one is turned
    // away, whether asked for by hand or by the scheduler.
    env.delay_ms = 200;
    ASSERT_TRUE(controller.refresh_now());
    EXPECT_TRUE(controller.is_running());
    EXPECT_FALSE(controller.refresh_now());       // one fetch at a time
    EXPECT_FALSE(controller._scheduled_run());
    ASSERT_TRUE(wait_until([&] { return spy.count() == 1; }, 5000));
    EXPECT_FALSE(controller.is_running());
    EXPECT_EQ(ids(controller.snapshot()), (std::vector<QString>{QStringLiteral("a")}));
    EXPECT_EQ(controller.snapshot().source, QStringLiteral("network"));
    // Kept for comparison: a failed fetch must not make the old entries look newer.
    const std::optional<double> data_time = controller.snapshot().data_time;

    env.delay_ms = 0;
    env.status = 503;
    ASSERT_TRUE(controller.refresh_now());
    ASSERT_TRUE(wait_until([&] { return spy.count() == 2; }, 5000));
    const AnnouncementSnapshot failed = controller.snapshot();
    EXPECT_EQ(ids(failed), (std::vector<QString>{QStringLiteral("a")}));
    // The entries are still the ones from the network, but the source now says that the latest
    // attempt failed.
    EXPECT_EQ(failed.source, QStringLiteral("fallback"));
    EXPECT_EQ(failed.data_time, data_time);
    ASSERT_TRUE(failed.network_error);

    env.status = 200;
    ASSERT_TRUE(controller.refresh_now());
    ASSERT_TRUE(wait_until([&] { return spy.count() == 3; }, 5000));
    EXPECT_FALSE(controller.snapshot().network_error);  // a good fetch clears the error
}

TEST(AnnouncementController, FailureWithNothingHeldClearsTheProvenance) {
    Env env;
    env.settings.cache_enabled = false;
    env.status = 500;
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    controller.start(0);
    ASSERT_TRUE(wait_until([&] { return spy.count() == 2; }, 5000));  // start, then the scheduled fetch
    EXPECT_TRUE(controller.snapshot().items.empty());
    // With entries in hand a failure reports "fallback"; with none there is nothing to describe,
    // so source and time stay empty and the error alone is set.
    EXPECT_FALSE(controller.snapshot().source);
    EXPECT_FALSE(controller.snapshot().data_time);
    EXPECT_TRUE(controller.snapshot().network_error);
    // The scheduler heard of the failure and waits for its first retry.
    ASSERT_TRUE(wait_until([&] { return controller.scheduler()->next_delay_ms().has_value(); }));
    // The first retry delay (60 s); coarse timers may report a little more.
    EXPECT_GT(*controller.scheduler()->next_delay_ms(), 55000);
    // Qt's coarse timers may be off by 5 percent, which turns 60 s into 57 to 63 s; both bounds
    // leave room for that.
    EXPECT_LT(*controller.scheduler()->next_delay_ms(), 64000);
}

TEST(AnnouncementController, MarkReadPersistsAndPublishesEveryTime) {
    Env env;
    {
        // Lives in its own block so that it is gone before the second controller starts, which
        // leaves the cache and state files as the only way to pass anything on.
        AnnouncementController controller(&env.settings);
        QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
        controller.refresh_now();
        ASSERT_TRUE(wait_until([&] { return spy.count() == 1; }, 5000));
        EXPECT_EQ(controller.snapshot().unread_count(), 1);
        controller.mark_read({QStringLiteral("a")});
        EXPECT_EQ(spy.count(), 2);
        EXPECT_EQ(controller.snapshot().unread_count(), 0);
        // Reading an entry changes its unread mark but does not take it off the list.
        EXPECT_EQ(controller.snapshot().items.size(), 1u);
        controller.mark_read({QStringLiteral("a")});  // nothing changes, still published
        EXPECT_EQ(spy.count(), 3);
    }
    AnnouncementController later(&env.settings);
    // The long first delay keeps the network out, so what is seen right after start comes from the
    // files.
    later.start(60000);  // the cache from the first run, read state from its file
    EXPECT_EQ(ids(later.snapshot()), (std::vector<QString>{QStringLiteral("a")}));
    EXPECT_EQ(later.snapshot().source, QStringLiteral("cache"));
    EXPECT_EQ(later.snapshot().unread_count(), 0);
}

TEST(AnnouncementController, BoundaryTimerFollowsTheNextEdgeCappedAtADay) {
    Env env;
    {
        std::lock_guard lock(env.mutex);
        Json soon = item("soon");
        soon["end_at"] = "2025-06-01T00:00:10Z";
        Json far = item("far");
        far["start_at"] = "2025-07-01T00:00:00Z";
        env.document["announcements"] = {soon, far};
    }
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    controller.start(0);
    ASSERT_TRUE(wait_until([&] { return spy.count() == 2; }, 5000));
    ASSERT_TRUE(controller.boundary_timer()->isActive());
    // The nearest edge is the end of "soon", 10 s ahead, and the timer is set one second beyond
    // it: 10000 + 1000. When it fires, the edge has passed.
    EXPECT_EQ(controller.boundary_timer()->interval(), 11000);

    {
        std::lock_guard lock(env.mutex);
        Json far = item("far");
        far["start_at"] = "2025-07-01T00:00:00Z";
        env.document["announcements"] = {far};
    }
    // The cache written by the first fetch is still there, yet the new document arrives: a refresh
    // by hand goes to the server regardless.
    controller.refresh_now();
    ASSERT_TRUE(wait_until([&] { return spy.count() == 3; }, 5000));
    // The start of "far" is 30 days ahead, or 2592000000 ms, more than a timer's int interval can
    // hold. The cap of one day gives 24 * 3600 * 1000 = 86400000, and the edge is reached in
    // several steps.
    EXPECT_EQ(controller.boundary_timer()->interval(), 86400000);
    controller.stop();
    EXPECT_FALSE(controller.boundary_timer()->isActive());
    EXPECT_FALSE(controller.scheduler()->active());
}

TEST(AnnouncementController, TimeBoundaryRepublishesOnlyWhenTheSnapshotChanged) {
    Env env;
    QDateTime now(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc());
    // The clock reads the local variable by reference, so the test moves time by assigning to it;
    // the variable must outlive the controller.
    env.settings.clock = [&now] { return now; };
    {
        std::lock_guard lock(env.mutex);
        Json soon = item("soon");
        soon["end_at"] = "2025-06-01T00:00:01Z";
        env.document["announcements"] = {soon, item("stay")};
    }
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    controller.start(0);
    ASSERT_TRUE(wait_until([&] { return spy.count() == 2; }, 5000));
    EXPECT_EQ(controller.snapshot().items.size(), 2u);
    // Now 00:00:02, past the end of "soon" at 00:00:01; "stay" has no window and remains.
    now = now.addSecs(2);
    // Replaces the armed interval. The timer only prompts a new look, and the clock decides which
    // entries have ended.
    controller.boundary_timer()->start(0);  // let the boundary come now
    ASSERT_TRUE(wait_until([&] { return spy.count() == 3; }));
    EXPECT_EQ(ids(controller.snapshot()), (std::vector<QString>{QStringLiteral("stay")}));
    EXPECT_FALSE(controller.boundary_timer()->isActive());  // no edge left
    controller.boundary_timer()->start(0);
    // A fixed wait, since no signal can mark the end of something that must not happen.
    QTest::qWait(50);
    EXPECT_EQ(spy.count(), 3);  // equal snapshot: nothing emitted
}

TEST(AnnouncementController, AFetchThatOutlivesStopStillPublishesButArmsNothing) {
    Env env;
    {
        std::lock_guard lock(env.mutex);
        Json soon = item("soon");
        soon["end_at"] = "2025-06-01T00:00:10Z";
        env.document["announcements"] = {soon};
    }
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    // Publishes the first snapshot and puts the scheduler's own fetch ten minutes away, so the one
    // started by hand below is the only one.
    controller.start(600000);
    // Long enough for stop() to arrive while the request is still waiting for its answer.
    env.delay_ms = 200;
    ASSERT_TRUE(controller._scheduled_run());  // as the scheduler would
    controller.stop();
    ASSERT_TRUE(wait_until([&] { return spy.count() == 2; }, 5000));
    EXPECT_EQ(ids(controller.snapshot()), (std::vector<QString>{QStringLiteral("soon")}));
    // "soon" ends in ten seconds and would arm this timer in a running controller; after stop()
    // the result may be shown but must not wake anything later.
    EXPECT_FALSE(controller.boundary_timer()->isActive());
    EXPECT_FALSE(controller.scheduler()->active());
    EXPECT_FALSE(controller.scheduler()->next_delay_ms());  // the late report was ignored
    controller.start(600000);  // starting again reads the cache and schedules anew
    EXPECT_EQ(spy.count(), 3);
    // The late result was also written to the cache file, which is where this start finds it.
    EXPECT_EQ(controller.snapshot().source, QStringLiteral("cache"));
    // Windows of cached entries arm the timer, unlike those of built-in ones.
    EXPECT_TRUE(controller.boundary_timer()->isActive());
}

TEST(AnnouncementController, ResultForADestroyedControllerIsDropped) {
    testing::LogCapture log;
    Env env;
    env.delay_ms = 300;
    // A raw pointer lets the test choose the moment of destruction, which has to fall inside the
    // 300 ms before the answer.
    auto* controller = new AnnouncementController(&env.settings);
    controller->refresh_now();
    delete controller;
    // Waiting for the log line also keeps the settings and the server alive until the worker has
    // finished with them.
    EXPECT_TRUE(wait_until([&] { return log.count_containing(QStringLiteral("gone before the fetch finished")) == 1; },
                           5000));
}

TEST(AnnouncementController, FailingBuiltInProviderLeavesTheFetchedEntries) {
    testing::LogCapture log;
    Env env;
    // The exception must stay inside the refresh: the fetched entry is still published, and the
    // failure shows up in the log.
    env.settings.built_in_entries_provider = []() -> config::AnnouncementEntries { throw std::logic_error("x"); };
    AnnouncementController controller(&env.settings);
    QSignalSpy spy(&controller, &AnnouncementController::snapshot_changed);
    controller.refresh_now();
    ASSERT_TRUE(wait_until([&] { return spy.count() == 1; }, 5000));
    EXPECT_EQ(ids(controller.snapshot()), (std::vector<QString>{QStringLiteral("a")}));
    // At least once, because the provider may be asked more than once during a refresh.
    EXPECT_GE(log.count_containing(QStringLiteral("Built-in announcements unavailable: ")), 1);
    EXPECT_EQ(log.count_containing(QStringLiteral("Built-in announcements unavailable: x")), 0);  // type, not message
}

}  // namespace
}  // namespace tarvo::core
