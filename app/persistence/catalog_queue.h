#pragma once
// The one writer of the catalogue in the running console: a daemon thread
// "catalog-writer" that takes jobs from one bounded FIFO queue. Queueing
// never waits and never touches the disk or the database; a job that cannot
// be queued, or that still fails after three tries, is dropped with a
// warning (the start-up reconcile repairs the index).
#include <QString>
#include <functional>
#include <optional>

#include "app/persistence/script_catalog.h"

namespace tarvo::persistence {

constexpr int CATALOG_QUEUE_MAX_JOBS = 10000;  // waiting jobs; beyond it new jobs are dropped
constexpr int CATALOG_JOB_MAX_ATTEMPTS = 3;

struct CatalogJob {
    QString job;  // "event", "meta", "remove_path", "backfill" (empty: no type)
    QString kind;
    QString doc_uuid;
    CatalogEventOptions kwargs;
    QString key;
    QString value;
    QString path;
    std::optional<QString> db_path;
};

void ensure_catalog_queue_started();
void submit_catalog_event(const QString& kind, const QString& doc_uuid, const CatalogEventOptions& options = {});
void submit_catalog_meta(const QString& key, const QString& value,
                         const std::optional<QString>& db_path = std::nullopt);
void submit_catalog_remove_path(const QString& doc_uuid, const QString& path,
                                const std::optional<QString>& db_path = std::nullopt);
void submit_catalog_backfill();
// True once every queued job is finished; false when `timeout_s` passed first.
bool flush_catalog_queue(double timeout_s = 5.0);

namespace detail {
// Test seams: queue a raw job, replace how jobs run, stop the writer so a
// later submission must start a new one, and the retry pauses.
void submit_catalog_job_for_tests(CatalogJob job);
using CatalogJobRunner = std::function<void(const CatalogJob&)>;
void set_catalog_job_runner_for_tests(CatalogJobRunner runner);  // empty: the real one
void stop_catalog_writer_for_tests();
bool catalog_writer_running();
void set_catalog_retry_backoff_for_tests(double first_s, double second_s);
void execute_catalog_job(const CatalogJob& job);
}  // namespace detail

}  // namespace tarvo::persistence
