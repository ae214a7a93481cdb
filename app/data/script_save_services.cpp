#include "app/data/script_save_services.h"

#include <QPointer>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/models/script_signature.h"
#include "app/persistence/catalog_read.h"
#include "app/persistence/signature_shadow.h"

namespace tarvo::data {

namespace autosave = core::autosave;

void install_load_migration_writer() {
    QPointer<autosave::SaveCoordinator> coordinator(autosave::get_save_coordinator());
    set_load_migration_writer([coordinator](const autosave::RawWriteJob& job, int timeout_ms) {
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
    autosave::SaveWorkerServices services;
    services.serialize_to_dict = [](const models::SubtitleDocument& document) {
        models::SubtitleDocument copy = document.deep_copy();
        return EnhancedScriptLoader().serialize_to_dict(copy);
    };
    services.content_signature_from_canonical = [](const Json& canonical) {
        return models::content_signature_from_canonical(canonical);
    };
    services.get_last_history_signature = [](const QString& doc_id) {
        return persistence::get_last_history_signature(doc_id).value_or(QString());
    };
    services.record_signature_event = [](const autosave::SignatureEvent& e) {
        persistence::SignatureEventFacts facts;
        facts.doc_uuid = e.doc_uuid;
        facts.online_script_id = e.online_script_id;
        facts.path = e.path;
        facts.cue_count = e.cue_count;
        if (e.extra && e.extra->is_object()) facts.extra = *e.extra;
        persistence::record_signature_event(e.kind, e.reason, e.signature, e.elapsed_ms, facts);
    };
    autosave::set_save_worker_services(std::move(services));
}

}  // namespace tarvo::data
