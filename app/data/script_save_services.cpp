/*
 * Installs the callbacks through which load-time identity writes reach the process-wide save
 * coordinator, along with the save worker's default services.
 */
#include "app/data/script_save_services.h"

#include <QPointer>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"

namespace tarvo::data {

namespace autosave = core::autosave;

void install_load_migration_writer() {
    QPointer<autosave::SaveCoordinator> coordinator(autosave::get_save_coordinator());
    set_load_migration_writer([coordinator](const autosave::RawWriteJob& job, int timeout_ms) {
        // The installed writer can outlive the coordinator. It then answers with an error result
        // carrying the job's own id, path and intent.
        if (!coordinator) {
            autosave::SaveResult refused;
            refused.job_id = job.job_id;
            refused.target_path = job.target_path;
            refused.reason = job.reason;
            refused.intent = job.intent;
            refused.error = QStringLiteral("保存协调器已停止接收新任务");
            return refused;
        }
        return coordinator->run_load_migration_sync(job, timeout_ms);
    });
}

void install_script_save_services() {
    install_load_migration_writer();
    autosave::set_save_worker_services(autosave::default_save_worker_services());
}

}  // namespace tarvo::data
