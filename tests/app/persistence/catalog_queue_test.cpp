/*
 * Exercises the queue that hands catalogue work to one background writer thread. Jobs run in
 * submission order; a failing job is tried up to three times in place and then dropped, and a full
 * queue drops new jobs instead of blocking the caller. Most behaviour is observed through a
 * substitute job runner and captured log lines, while the last tests let the real jobs write
 * databases. The queue, runner and backoff are shared by the whole process, so tests must flush
 * before they look at results or return.
 */
#include "app/persistence/catalog_queue.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "support/log_capture.h"
#include "app/persistence/storage_paths.h"
#include "support/temp_home.h"

namespace tarvo::persistence {
namespace {

// Resets the shared queue state around each test. Substitute runners capture locals of the test
// body by reference, and those are gone when TearDown runs, so a test must flush its own jobs
// before it returns.
class CatalogQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leftover jobs are drained before the retry delays are shortened, so they can't run into
        // this test's runner.
        ASSERT_TRUE(flush_catalog_queue(5.0));
        detail::set_catalog_retry_backoff_for_tests(0.01, 0.03);
    }
    void TearDown() override {
        flush_catalog_queue(5.0);
        // An empty runner brings back the real job handling, which the tests without a substitute
        // rely on.
        detail::set_catalog_job_runner_for_tests({});
        detail::set_catalog_retry_backoff_for_tests(0.1, 0.3);
    }
    CatalogJob job(const QString& type, const QString& key = {}) {
        CatalogJob j;
        j.job = type;
        j.key = key;
        return j;
    }
};

TEST_F(CatalogQueueTest, RetriesInPlaceThenDropsWithOrderKept) {
    testing::LogCapture log;
    std::mutex m;
    std::vector<QString> seen;
    std::map<QString, int> tries;
    // Tries are counted per key, so "once" fails on its first run and succeeds on its second.
    detail::set_catalog_job_runner_for_tests([&](const CatalogJob& j) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(j.key);
        const int n = ++tries[j.key];
        if (j.key == "always") throw std::runtime_error("still locked");
        if (j.key == "once" && n == 1) throw std::runtime_error("busy");
    });
    detail::submit_catalog_job_for_tests(job("x", "always"));
    detail::submit_catalog_job_for_tests(job("x", "once"));
    detail::submit_catalog_job_for_tests(job("x", "after"));
    ASSERT_TRUE(flush_catalog_queue(5.0));
    // Three tries, two tries and one try make six runs. "once" doesn't start until "always" has
    // been dropped, which shows that a retry holds its place and isn't queued again at the back.
    EXPECT_EQ(seen, (std::vector<QString>{"always", "always", "always", "once", "once", "after"}));
    // The first failure announces try 2, the second try 3, and the third logs the final drop, so
    // one line of each is expected.
    EXPECT_EQ(log.count_containing("catalog_queue: 任务失败，原地重试 2/3 [x]: still locked"), 1);
    EXPECT_EQ(log.count_containing("catalog_queue: 任务失败，原地重试 3/3 [x]: still locked"), 1);
    EXPECT_EQ(log.count_containing("catalog_queue: 任务最终失败（由启动 reconcile 收敛）[x]: still locked"), 1);
    EXPECT_EQ(log.count_containing("原地重试 2/3 [x]: busy"), 1);
    EXPECT_EQ(log.count_containing("最终失败（由启动 reconcile 收敛）[x]: busy"), 0);
}

TEST_F(CatalogQueueTest, NonStandardExceptionIsRetriedLikeAnyFailure) {
    testing::LogCapture log;
    std::mutex m;
    std::vector<QString> seen;
    detail::set_catalog_job_runner_for_tests([&](const CatalogJob& j) {
        {
            std::lock_guard<std::mutex> g(m);
            seen.push_back(j.key);
        }
        // An int is not a std::exception, so a handler for that type alone would miss it and
        // "after" would not run.
        if (j.key == "odd") throw 42;
    });
    detail::submit_catalog_job_for_tests(job("x", "odd"));
    detail::submit_catalog_job_for_tests(job("x", "after"));
    ASSERT_TRUE(flush_catalog_queue(5.0));
    EXPECT_EQ(seen, (std::vector<QString>{"odd", "odd", "odd", "after"}));
    EXPECT_EQ(log.count_containing("catalog_queue: 任务最终失败（由启动 reconcile 收敛）[x]"), 1);
    EXPECT_TRUE(detail::catalog_writer_running());
}

TEST_F(CatalogQueueTest, FullQueueDropsNewJobsAndFlushTimesOut) {
    testing::LogCapture log;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    // Holds the writer inside a job until release is set, so the queue can be filled without being
    // emptied at the same time.
    detail::set_catalog_job_runner_for_tests([&](const CatalogJob&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
    });
    detail::submit_catalog_job_for_tests(job("hold"));
    while (true) {  // wait until the writer holds the first job
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!flush_catalog_queue(0.0)) break;
    }
    // Gives the writer time to take "hold" off the queue. If it still filled a slot, the last
    // "fill" would be dropped and the final count would be one short.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < CATALOG_QUEUE_MAX_JOBS; ++i) detail::submit_catalog_job_for_tests(job("fill"));
    // Event and meta submissions have separate drop messages; both return at once although the
    // writer is stuck.
    submit_catalog_event("load", "d");
    EXPECT_EQ(log.count_containing("catalog_queue: 队列已满，丢弃 catalog 事件（索引可重建）[load]"), 1);
    submit_catalog_meta("k", "v");
    EXPECT_EQ(log.count_containing("catalog_queue: 队列已满，丢弃 meta 任务 [k]"), 1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(flush_catalog_queue(0.05));
    // Shows that flush really waits for its timeout; 45 ms instead of 50 leaves room for timer
    // rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    // Must happen before the test ends, because the runner is still reading this local.
    release = true;
    EXPECT_TRUE(flush_catalog_queue(10.0));
    // The held job plus a full queue; the dropped event and meta job are not counted.
    EXPECT_EQ(ran.load(), CATALOG_QUEUE_MAX_JOBS + 1);
}

TEST_F(CatalogQueueTest, JobsRunOnTheNamedWriterThread) {
    QString name;
    detail::set_catalog_job_runner_for_tests([&](const CatalogJob&) { name = QThread::currentThread()->objectName(); });
    detail::submit_catalog_job_for_tests(job("x"));
    // A successful flush means the job has finished, so name can be read here without a lock.
    ASSERT_TRUE(flush_catalog_queue(5.0));
    EXPECT_EQ(name, "catalog-writer");
}

TEST_F(CatalogQueueTest, UnknownTypeWarnsOnceWithoutRetry) {
    testing::LogCapture log;
    detail::submit_catalog_job_for_tests(job("mystery"));
    ASSERT_TRUE(flush_catalog_queue(5.0));
    // No runner is substituted, so the real dispatch sees the type. It logs and moves on without
    // throwing, which is why no retry follows.
    EXPECT_EQ(log.count_containing("catalog_queue: 未知任务类型: mystery"), 1);
    EXPECT_EQ(log.count_containing("原地重试"), 0);
}

TEST_F(CatalogQueueTest, ConcurrentStartsGiveOneWriterAndAStoppedOneIsReplaced) {
    std::mutex m;
    std::set<std::thread::id> writers;
    std::vector<int> order;
    detail::set_catalog_job_runner_for_tests([&](const CatalogJob& j) {
        std::lock_guard<std::mutex> g(m);
        writers.insert(std::this_thread::get_id());
        order.push_back(j.key.toInt());
    });
    std::vector<std::thread> starters;
    // Eight threads race to start the writer; the set of thread ids shows whether more than one
    // ended up running jobs.
    for (int i = 0; i < 8; ++i) starters.emplace_back([] { ensure_catalog_queue_started(); });
    for (auto& t : starters) t.join();
    for (int i = 0; i < 5; ++i) detail::submit_catalog_job_for_tests(job("x", QString::number(i)));
    ASSERT_TRUE(flush_catalog_queue(5.0));
    // Checked before the stop, since the replacement writer may add an id of its own.
    EXPECT_EQ(writers.size(), 1u);
    detail::stop_catalog_writer_for_tests();
    EXPECT_FALSE(detail::catalog_writer_running());
    // Submitting is enough to start a new writer; no explicit start is needed, and the order
    // carries on from 5.
    for (int i = 5; i < 8; ++i) detail::submit_catalog_job_for_tests(job("x", QString::number(i)));
    ASSERT_TRUE(flush_catalog_queue(5.0));
    EXPECT_TRUE(detail::catalog_writer_running());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CatalogQueueTest, RealJobsWriteTheirOwnDatabase) {
    QTemporaryDir dir;
    const QString db = dir.filePath("catalog.db");
    CatalogEventOptions o;
    o.db_path = db;
    o.file_path = dir.filePath("a.qivs");
    o.title = "T";
    // The event records the file path and the later job removes it, so the empty path list below
    // depends on the jobs running in order.
    submit_catalog_event("load", "d", o);
    submit_catalog_meta(HISTORY_SIGNATURE_META_PREFIX + "d", "csig:v1:sha256:00", db);
    submit_catalog_remove_path("d", dir.filePath("a.qivs"), db);
    ASSERT_TRUE(flush_catalog_queue(5.0));
    auto c = connect_catalog(db);
    EXPECT_EQ(row_text(*get_script(*c, "d"), "title"), QStringLiteral("T"));
    EXPECT_EQ(get_meta_value(*c, HISTORY_SIGNATURE_META_PREFIX + "d"), QStringLiteral("csig:v1:sha256:00"));
    EXPECT_TRUE(list_paths(*c, "d").empty());
}

TEST_F(CatalogQueueTest, MetaWithoutPathUsesTheDefaultCatalogue) {
    // The default catalogue path follows the home folder, so the temporary home must exist before
    // the job is submitted and outlive the flush.
    testing::TempHome home;
    submit_catalog_meta("k", "v");
    ASSERT_TRUE(flush_catalog_queue(5.0));
    auto c = connect_catalog();
    EXPECT_EQ(get_meta_value(*c, "k"), QStringLiteral("v"));
}

TEST_F(CatalogQueueTest, FailingBackfillSkipsReconcileAndIsRetriedWhole) {
    testing::TempHome home;
    testing::LogCapture log;
    ensure_directory(get_internal_data_root());
    // A catalogue of a newer schema: the backfill's connect fails every try.
    {
        // Connecting first creates a valid catalogue; raising its version to 9 then makes later
        // connections refuse it.
        auto c = connect_catalog();
        c->exec("UPDATE catalog_meta SET value='9' WHERE key='catalog_schema_version'");
        c->commit();
    }
    submit_catalog_backfill();
    ASSERT_TRUE(flush_catalog_queue(5.0));
    // Two retry notices and the final failure share this text, giving 3. The completion message
    // stays at 0 because the failure ends the job before reconcile.
    EXPECT_EQ(log.count_containing("[backfill]: catalog schema 版本过新"), 3);
    EXPECT_EQ(log.count_containing("catalog 启动维护完成"), 0);
}

}  // namespace
}  // namespace tarvo::persistence
