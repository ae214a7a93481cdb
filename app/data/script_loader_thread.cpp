#include "app/data/script_loader_thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <memory>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_data_support.h"
#include "app/models/script_signature.h"
#include "app/persistence/catalog_read.h"
#include "app/persistence/signature_shadow.h"

namespace tarvo::data {

using namespace script_data_detail;
namespace autosave = core::autosave;

void install_script_save_services() {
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

LoadScriptThread::LoadScriptThread(const QString& path, QObject* parent) : QThread(parent) {
    (void)autosave::get_save_coordinator();
    file_path = path;
}

void LoadScriptThread::run() {
    try {
        if (isInterruptionRequested()) return;
        emit progress_updated(30, tr_text("正在加载剧本..."));
        auto controller = std::make_unique<ScriptData>();
        const bool ok = controller->load_from_file(file_path);
        if (isInterruptionRequested()) return;
        if (ok) {
            const auto cues = controller->cues();
            const int count = cues ? static_cast<int>(cues->size()) : 0;
            if (count > 0)
                emit progress_updated(100, i18n::tr("成功加载 {v0} 条台词", {{QStringLiteral("v0"), count}}).content());
            else
                emit progress_updated(100, tr_text("成功加载空剧本（可开始添加台词）"));
            if (auto* app = QCoreApplication::instance()) controller->moveToThread(app->thread());
            emit script_loaded(controller.release());
            return;
        }
        emit error_occurred(tr_text("剧本加载失败或文件为空"));
    } catch (const ScriptNeedsUpgradeError& e) {
        emit error_occurred(e.message());
    } catch (const ScriptAccessDeniedError&) {
        emit access_denied(file_path);
        emit error_occurred(tr_text("没有权限读取字幕文件：{v0}\n\n请用「加载字幕」重新选择这个文件，以授权 Tarvo 访问。",
                                    file_path));
    } catch (const std::invalid_argument& e) {
        // The load already prefixes its format errors; show the text once.
        emit error_occurred(QString::fromUtf8(e.what()));
    } catch (const ScriptFileNotFoundError& e) {
        // The reader's text already names the missing file.
        emit error_occurred(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        emit error_occurred(tr_text("加载剧本时出错: {v0}", QString::fromUtf8(e.what())));
    }
}

}  // namespace tarvo::data
