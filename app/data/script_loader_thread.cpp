#include "app/data/script_loader_thread.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <memory>

#include "app/core/autosave/save_worker.h"
#include "app/data/enhanced_script_loader.h"
#include "app/data/script_data.h"
#include "app/data/script_data_support.h"
#include "app/data/script_save_services.h"

namespace tarvo::data {

using namespace script_data_detail;
namespace autosave = core::autosave;

LoadScriptThread::LoadScriptThread(const QString& path, QObject* parent) : QThread(parent) {
    (void)autosave::get_save_coordinator();
    // Without a writer the load's identity writes could not happen at all.
    if (!load_migration_writer()) install_load_migration_writer();
    file_path = path;
}

void LoadScriptThread::requestInterruption() {
    _stop = true;
    QThread::requestInterruption();
}

bool LoadScriptThread::stop_requested() const { return _stop || isInterruptionRequested(); }

// The result goes out from the thread this object lives on, so that it has
// an owner at every moment: the receiver once the signal returns, or the
// queued hand-over itself, which frees it when nobody takes it (the load was
// stopped or its receivers went) or when the event is dropped unrun.
void LoadScriptThread::_hand_over(std::unique_ptr<ScriptData> loaded) {
    auto result = std::make_shared<std::unique_ptr<ScriptData>>(std::move(loaded));
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            if (stop_requested() || !isSignalConnected(QMetaMethod::fromSignal(&LoadScriptThread::script_loaded)))
                return;
            emit script_loaded(result->release());
        },
        Qt::QueuedConnection);
}

void LoadScriptThread::run() {
    try {
        if (stop_requested()) return;
        emit progress_updated(30, tr_text("正在加载剧本..."));
        auto controller = std::make_unique<ScriptData>();
        const bool ok = controller->load_from_file(file_path);
        if (stop_requested()) return;
        if (ok) {
            const auto cues = controller->cues();
            const int count = cues ? static_cast<int>(cues->size()) : 0;
            if (count > 0)
                emit progress_updated(100, i18n::tr("成功加载 {v0} 条台词", {{QStringLiteral("v0"), count}}).content());
            else
                emit progress_updated(100, tr_text("成功加载空剧本（可开始添加台词）"));
            if (auto* app = QCoreApplication::instance()) controller->moveToThread(app->thread());
            _hand_over(std::move(controller));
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
