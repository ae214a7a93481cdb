/*
 * Runs catalogue writes in the background: the submit functions append a job to an in-memory
 * queue, and a detached thread takes jobs out in order and runs them with retries. Queueing starts
 * the thread on demand, so callers need no start call. A job counts as unfinished from queueing
 * until it has succeeded or been given up, and a flush waits for that count to reach zero. A
 * generation number tells a writer to leave, and jobs still waiting then stay queued for the next
 * one.
 */
#include "app/persistence/catalog_queue.h"

#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "app/persistence/catalog_rebuild.h"

Q_LOGGING_CATEGORY(lcCatalogQueue, "app.persistence.catalog_queue")

namespace tarvo::persistence {

namespace {

// A type of its own lets submit tell a dropped job from other errors and log the matching warning.
class QueueFull : public std::runtime_error {
public:
    QueueFull() : std::runtime_error("queue full") {}
};

struct QueueState {
    std::mutex lock;
    std::condition_variable not_empty;
    std::condition_variable all_done;
    std::deque<CatalogJob> jobs;
    // Counts the waiting jobs plus the one being run, so an empty deque alone does not mean that
    // the work is done.
    long unfinished = 0;
    std::uint64_t generation = 0;  // a stopped writer leaves when this moves on
};

struct WriterState {
    std::mutex lock;  // check-and-start only
    // Shared with the thread, which clears it on leaving. Each writer gets its own flag, so one
    // that is leaving cannot mark its successor as stopped.
    std::shared_ptr<std::atomic<bool>> running;
    std::uint64_t generation = 0;
};

std::mutex g_runner_lock;
detail::CatalogJobRunner g_runner;
std::mutex g_backoff_lock;
double g_backoff[2] = {0.1, 0.3};

// Leaked on purpose: the writer is a daemon thread that may still run while
// statics are destroyed at exit.
QueueState& queue_state() {
    static QueueState* state = [] {
        auto* s = new QueueState();
        // Registered once, at the first use of the queue; it gives pending jobs up to two seconds
        // to finish at a normal exit.
        std::atexit([] { flush_catalog_queue(2.0); });
        return s;
    }();
    return *state;
}

WriterState& writer_state() {
    static WriterState* state = new WriterState();
    return *state;
}

void run_job(const CatalogJob& job) {
    detail::CatalogJobRunner runner;
    {
        // The runner is copied under the lock and called outside it, so a long job does not block
        // a change of runner, and a change does not touch the job in hand.
        std::lock_guard<std::mutex> guard(g_runner_lock);
        runner = g_runner;
    }
    if (runner)
        runner(job);
    else
        detail::execute_catalog_job(job);
}

// Attempts count from 1: by default a failed attempt 1 pauses 0.1 s (index 0) and attempt 2 pauses
// 0.3 s (index 1). Higher numbers would stay at index 1.
double backoff_for(int attempt) {
    std::lock_guard<std::mutex> guard(g_backoff_lock);
    return g_backoff[std::min(attempt - 1, 1)];
}

void writer_loop(std::shared_ptr<std::atomic<bool>> running, std::uint64_t generation) {
    pthread_setname_np(pthread_self(), "catalog-writer");
    QThread::currentThread()->setObjectName(QStringLiteral("catalog-writer"));  // the runtime log's thread name
    QueueState& q = queue_state();
    for (;;) {
        CatalogJob job;
        {
            std::unique_lock<std::mutex> lk(q.lock);
            // The generation is part of the condition so that a stop also wakes a writer that is
            // idle on an empty queue.
            q.not_empty.wait(lk, [&] { return !q.jobs.empty() || q.generation != generation; });
            if (q.generation != generation) break;
            job = std::move(q.jobs.front());
            q.jobs.pop_front();
        }
        // Retries happen in place, so later jobs wait through the pauses and the order of
        // submission is kept. The queue lock is not held meanwhile, so submitters are not held up.
        for (int attempt = 1;; ++attempt) {
            QString error;
            try {
                run_job(job);
                break;
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            } catch (...) {
                // Anything thrown counts as a failure: escaping here would end the process.
                error = QStringLiteral("unknown error");
            }
            if (attempt < CATALOG_JOB_MAX_ATTEMPTS) {
                const double pause = backoff_for(attempt);
                qCWarning(lcCatalogQueue).noquote()
                    << QStringLiteral("catalog_queue: 任务失败，原地重试 %1/%2 [%3]: %4")
                           .arg(attempt + 1)
                           .arg(CATALOG_JOB_MAX_ATTEMPTS)
                           .arg(job.job, error);
                std::this_thread::sleep_for(std::chrono::duration<double>(pause));
                continue;
            }
            qCWarning(lcCatalogQueue).noquote()
                << QStringLiteral("catalog_queue: 任务最终失败（由启动 reconcile 收敛）[%1]: %2").arg(job.job, error);
            break;
        }
        {
            // Reached after success and after the final failure alike. A job that skipped this
            // step would make each later flush run into its timeout.
            std::lock_guard<std::mutex> lk(q.lock);
            if (--q.unfinished == 0) q.all_done.notify_all();
        }
    }
    running->store(false);
}

void enqueue(CatalogJob job) {
    // Must come before the queue lock is taken: the call locks the same mutex, which is not
    // recursive.
    ensure_catalog_queue_started();
    QueueState& q = queue_state();
    std::lock_guard<std::mutex> lk(q.lock);
    // The job being run has already left the deque and does not count. With 10000 jobs waiting the
    // next one is refused, before the unfinished count is raised.
    if (static_cast<int>(q.jobs.size()) >= CATALOG_QUEUE_MAX_JOBS) throw QueueFull();
    q.jobs.push_back(std::move(job));
    ++q.unfinished;
    q.not_empty.notify_one();
}

// The job is built inside the try, so a std::exception from building it, starting the thread or
// queueing becomes a warning and does not reach the caller.
template <typename Build>
void submit(Build&& build, const QString& full_warning, const QString& failure_warning) {
    try {
        enqueue(build());
    } catch (const QueueFull&) {
        qCWarning(lcCatalogQueue).noquote() << full_warning;
    } catch (const std::exception& e) {
        qCWarning(lcCatalogQueue).noquote() << failure_warning.arg(QString::fromUtf8(e.what()));
    }
}

void in_own_transaction(const std::optional<QString>& db_path,
                        const std::function<void(CatalogConnection&)>& work) {
    with_catalog_connection(db_path.value_or(QString()),
                            [&](CatalogConnection& conn) { with_transaction(conn, [&] { work(conn); }); });
}

}  // namespace

void ensure_catalog_queue_started() {
    QueueState& q = queue_state();
    std::uint64_t generation;
    {
        // Read apart from the writer lock: the two locks never nest.
        std::lock_guard<std::mutex> lk(q.lock);
        generation = q.generation;
    }
    WriterState& w = writer_state();
    // Check and start happen under one lock, so two threads that submit at the same moment cannot
    // start two writers.
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.running && w.running->load()) return;
    // True before the thread exists, so the next caller sees a running writer even if the new
    // thread has not been scheduled yet.
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::thread(writer_loop, running, generation).detach();
    w.running = running;
}

void submit_catalog_event(const QString& kind, const QString& doc_uuid, const CatalogEventOptions& options) {
    // The values must follow the field order of CatalogJob. Several fields are QString, so swapped
    // values would still compile.
    submit([&] { return CatalogJob{QStringLiteral("event"), kind, doc_uuid, options, {}, {}, {}, std::nullopt}; },
           QStringLiteral("catalog_queue: 队列已满，丢弃 catalog 事件（索引可重建）[%1]").arg(kind),
           QStringLiteral("catalog_queue: 事件入队失败: %1"));
}

void submit_catalog_meta(const QString& key, const QString& value, const std::optional<QString>& db_path) {
    submit([&] { return CatalogJob{QStringLiteral("meta"), {}, {}, {}, key, value, {}, db_path}; },
           QStringLiteral("catalog_queue: 队列已满，丢弃 meta 任务 [%1]").arg(key),
           QStringLiteral("catalog_queue: meta 入队失败: %1"));
}

void submit_catalog_remove_path(const QString& doc_uuid, const QString& path,
                                const std::optional<QString>& db_path) {
    submit([&] { return CatalogJob{QStringLiteral("remove_path"), {}, doc_uuid, {}, {}, {}, path, db_path}; },
           QStringLiteral("catalog_queue: 队列已满，丢弃 remove_path 任务"),
           QStringLiteral("catalog_queue: remove_path 入队失败: %1"));
}

void submit_catalog_backfill() {
    submit([&] { return CatalogJob{QStringLiteral("backfill"), {}, {}, {}, {}, {}, {}, std::nullopt}; },
           QStringLiteral("catalog_queue: 队列已满，跳过 backfill 提交"),
           QStringLiteral("catalog_queue: backfill 入队失败: %1"));
}

// Starts no writer itself: if jobs are waiting and no writer runs, it uses up the timeout and
// returns false. Jobs submitted during the wait extend it, since the count is shared; with nothing
// pending it returns true at once.
bool flush_catalog_queue(double timeout_s) {
    try {
        QueueState& q = queue_state();
        std::unique_lock<std::mutex> lk(q.lock);
        return q.all_done.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return q.unfinished == 0; });
    } catch (const std::exception& e) {
        qCWarning(lcCatalogQueue).noquote() << QStringLiteral("catalog_queue: flush 失败: %1").arg(e.what());
        return false;
    }
}

namespace detail {

// An exception that leaves this function is what makes the writer retry, and a retry repeats the
// whole job, for a backfill both of its steps.
void execute_catalog_job(const CatalogJob& job) {
    if (job.job == QLatin1String("event")) {
        catalog_note_event(job.kind, job.doc_uuid, job.kwargs);
    } else if (job.job == QLatin1String("meta")) {
        in_own_transaction(job.db_path, [&](CatalogConnection& c) { set_meta_value(c, job.key, job.value); });
    } else if (job.job == QLatin1String("remove_path")) {
        in_own_transaction(job.db_path, [&](CatalogConnection& c) { remove_script_path(c, job.doc_uuid, job.path); });
    } else if (job.job == QLatin1String("backfill")) {
        const Json backfill = backfill_catalog_from_manifest();
        const Json reconcile = reconcile_catalog_with_manifest();
        qCInfo(lcCatalogQueue).noquote() << QStringLiteral("catalog 启动维护完成: backfill=%1 reconcile=%2")
                                                .arg(QString::fromStdString(backfill.dump()),
                                                     QString::fromStdString(reconcile.dump()));
    } else {
        // An unknown type is logged and returns normally, so the writer counts it as finished and
        // does not retry it.
        qCWarning(lcCatalogQueue).noquote()
            << QStringLiteral("catalog_queue: 未知任务类型: %1").arg(job.job.isEmpty() ? QStringLiteral("None") : job.job);
    }
}

void submit_catalog_job_for_tests(CatalogJob job) {
    submit([&] { return job; }, QStringLiteral("catalog_queue: 队列已满 [%1]").arg(job.job),
           QStringLiteral("catalog_queue: 入队失败: %1"));
}

void set_catalog_job_runner_for_tests(CatalogJobRunner runner) {
    std::lock_guard<std::mutex> guard(g_runner_lock);
    g_runner = std::move(runner);
}

// Takes the two locks one after the other and waits holding neither, so the writer can finish. If
// no writer was ever started there is no flag, and the wait is skipped.
void stop_catalog_writer_for_tests() {
    std::shared_ptr<std::atomic<bool>> running;
    {
        WriterState& w = writer_state();
        std::lock_guard<std::mutex> guard(w.lock);
        running = w.running;
    }
    {
        QueueState& q = queue_state();
        std::lock_guard<std::mutex> lk(q.lock);
        ++q.generation;
        q.not_empty.notify_all();
    }
    // The writer leaves once it has finished the job in hand.
    while (running && running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool catalog_writer_running() {
    WriterState& w = writer_state();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.running && w.running->load();
}

void set_catalog_retry_backoff_for_tests(double first_s, double second_s) {
    std::lock_guard<std::mutex> guard(g_backoff_lock);
    g_backoff[0] = first_s;
    g_backoff[1] = second_s;
}

}  // namespace detail

}  // namespace tarvo::persistence
