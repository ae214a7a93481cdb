/*
 * Loads scripts on a worker thread, one load at a time, and writes copies of the open script. A
 * picked path goes straight to the load thread or first through the legacy JSON conversion; the
 * thread's signals are then passed on as the manager's own. Saving hands cues and style to the
 * copy source before it writes. A thread that does not stop in time is retired: it loses its
 * parent and its connections and is kept in a list of the manager and a process-wide one until it
 * finishes. Dialogs, thread and conversion can be replaced through registered services.
 */
#include "app/core/script_manager.h"

#include "app/data/script_data.h"
#include "app/data/script_loader_thread.h"
#include "app/views/legacy_json_import_flow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <filesystem>

#include "app/i18n/i18n.h"
#include "app/persistence/script_file_format.h"
#include "app/persistence/storage_paths.h"
#include "app/utils/registered_services.h"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {
utils::RegisteredServices<ScriptManagerServices>& registry() {
    static utils::RegisteredServices<ScriptManagerServices> r;
    return r;
}
// What the console registers, with the real load thread and legacy
// conversion flow wherever nothing was registered.
ScriptManagerServices services() {
    // The defaults are filled into a local value, so the registry keeps only what was registered,
    // and a later registration takes effect at the next call.
    ScriptManagerServices s = registry().get();
    if (!s.create_load_thread) {
        s.create_load_thread = [](const QString& path, QObject* parent) -> QThread* {
            return new data::LoadScriptThread(path, parent);
        };
    }
    if (!s.prompt_legacy_json_import) {
        s.prompt_legacy_json_import = [](const QString& path, QWidget* parent) {
            return views::prompt_legacy_json_import(path, parent);
        };
    }
    return s;
}

// Retired threads of every manager; a manager may go before its threads, but
// the process never ends under one that still reads: it would look up texts
// and tables that are already destroyed. Made on the first retirement, after
// what such a thread reads, so it goes before them.
struct RetiredThreads {
    // A QPointer becomes null when its thread object is deleted, so a stale entry can be
    // recognised and skipped.
    std::vector<QPointer<QThread>> threads;
    // The body runs before the member is destroyed, so the vector that the wait reaches through
    // retired_threads() still exists.
    ~RetiredThreads() { ScriptManager::wait_for_retired_load_threads(ScriptManager::THREAD_STOP_TIMEOUT_MS); }
};

std::vector<QPointer<QThread>>& retired_threads() {
    static RetiredThreads retired;
    return retired.threads;
}

// Compares resolved paths, so relative forms, ".." and symbolic links to one file are recognised.
// The weak form is needed because a copy's target usually does not exist yet. Paths that cannot be
// resolved count as different.
bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(fs::absolute(fs::path(a.toStdString()), ec), ec);
    if (ec) return false;
    const fs::path rb = fs::weakly_canonical(fs::absolute(fs::path(b.toStdString()), ec), ec);
    if (ec) return false;
    return ra == rb;
}

}  // namespace

void set_script_manager_services(ScriptManagerServices s) {
    registry().set(std::move(s));
}

ScriptManager::ScriptManager(QObject* parent) : QObject(parent) {}

ScriptManager::~ScriptManager() {
    // A running load thread must never be destroyed with its parent; nobody
    // takes its script any more, so it is asked to stop.
    if (_thread && _thread->isRunning()) {
        _wire(_thread, false);
        _thread->requestInterruption();
        // Retiring takes away the parent, and must happen before the QObject base deletes its
        // children: destroying a QThread that still runs aborts the process.
        _retire_stopping_thread(_thread);
    }
}

// The timeout is one budget for all threads together: of 2000 ms, a first thread that takes 1500
// leaves 500 for the rest. Returns true only if none of them is still running.
bool ScriptManager::wait_for_retired_load_threads(int timeout_ms) {
    QDeadlineTimer deadline(timeout_ms);
    bool all = true;
    // Walks a copy, so a change to the list cannot invalidate the loop.
    for (const auto& thread : std::vector<QPointer<QThread>>(retired_threads())) {
        if (!thread || !thread->isRunning()) continue;
        thread->requestInterruption();
        // wait() stands first in the condition, so each thread is waited for even after an earlier
        // one ran out of time.
        all = thread->wait(deadline) && all;
    }
    return all;
}

int ScriptManager::retired_load_thread_count() {
    // Drops entries whose thread object is gone before counting. A thread that has finished but is
    // not yet deleted still counts.
    auto& threads = retired_threads();
    threads.erase(std::remove_if(threads.begin(), threads.end(), [](const auto& t) { return t.isNull(); }),
                  threads.end());
    return static_cast<int>(threads.size());
}

// The connections are made by name because the factory returns a plain QThread, whose type does
// not declare these signals. A registered thread class must declare them with exactly these
// signatures, as a mismatch shows up only at run time. Both branches have to list the same
// connections, or a stopped thread keeps reporting to the manager.
void ScriptManager::_wire(QThread* thread, bool on) {
    if (on) {
        connect(thread, SIGNAL(progress_updated(int, QString)), this, SIGNAL(load_progress(int, QString)));
        connect(thread, SIGNAL(script_loaded(QObject*)), this, SLOT(_on_script_loaded(QObject*)));
        connect(thread, SIGNAL(error_occurred(QString)), this, SLOT(_on_error(QString)));
        connect(thread, SIGNAL(access_denied(QString)), this, SIGNAL(load_access_denied(QString)));
        connect(thread, &QThread::finished, this, &ScriptManager::_on_thread_finished);
    } else {
        disconnect(thread, SIGNAL(progress_updated(int, QString)), this, SIGNAL(load_progress(int, QString)));
        disconnect(thread, SIGNAL(script_loaded(QObject*)), this, SLOT(_on_script_loaded(QObject*)));
        disconnect(thread, SIGNAL(error_occurred(QString)), this, SLOT(_on_error(QString)));
        disconnect(thread, SIGNAL(access_denied(QString)), this, SIGNAL(load_access_denied(QString)));
        disconnect(thread, &QThread::finished, this, &ScriptManager::_on_thread_finished);
    }
}

bool ScriptManager::start_load(const QString& file_path) {
    if (_loading) return false;
    // A thread can still be running although _loading is false, since the flag falls when the
    // result arrives and not when the thread ends. This may block up to THREAD_STOP_TIMEOUT_MS; a
    // thread that outlasts it is retired and the new load starts beside it.
    _stop_current_thread();
    const ScriptManagerServices s = services();
    if (!s.create_load_thread) {
        qWarning().noquote() << QStringLiteral("ScriptManager: no script load thread is registered");
        return false;
    }
    _loading = true;
    QThread* thread = s.create_load_thread(file_path, this);
    _thread = thread;
    _wire(thread, true);
    thread->start();
    // Signals emitted in the worker thread are queued to the manager's thread, so load_started
    // goes out before any progress or result although the thread is already running.
    emit load_started(file_path);
    return true;
}

void ScriptManager::_on_script_loaded(QObject* script_data) {
    // Cleared before the signal, so a slot connected to load_finished can start the next load at
    // once. _on_error keeps the same order.
    _loading = false;
    emit load_finished(script_data);
}

void ScriptManager::_on_error(const QString& message) {
    _loading = false;
    emit load_failed(message);
}

void ScriptManager::_on_thread_finished() {
    // Needed although the result slots clear the flag too: access_denied is forwarded without a
    // slot of its own, so after a denied load the flag falls here.
    _loading = false;
    auto* finished = qobject_cast<QThread*>(sender());
    // Only the current thread is released here; retired ones arrange their own deletion. load_done
    // follows whatever the outcome was.
    if (finished && finished == _thread) {
        finished->deleteLater();
        _thread = nullptr;
    }
    emit load_done();
}

// True means only that a load has started; its outcome comes through the signals. False covers a
// running load as well as a cancelled dialog, and neither emits anything.
bool ScriptManager::pick_and_load(QWidget* parent_widget, const QString& start_dir,
                                  const std::optional<QString>& caption) {
    if (_loading) return false;
    const ScriptManagerServices s = services();
    const QString title = caption && !caption->isEmpty() ? *caption : QString(i18n::tr("选择剧本文件"));
    const QString filter = s.open_dialog_filter ? s.open_dialog_filter() : persistence::script_open_dialog_filter();
    const QString path = s.get_open_file_name ? s.get_open_file_name(parent_widget, title, start_dir, filter)
                                              : QFileDialog::getOpenFileName(parent_widget, title, start_dir, filter);
    if (path.isEmpty()) return false;
    if (persistence::is_legacy_json_path(path)) return import_legacy_and_load(path, parent_widget);
    // start_load checks _loading again, which matters because a modal dialog runs an event loop in
    // which another load may have begun.
    return start_load(path);
}

bool ScriptManager::import_legacy_and_load(const QString& file_path, QWidget* parent_widget) {
    if (_loading) return false;
    qInfo("进入旧版 JSON 导入流程: %s", qUtf8Printable(file_path));
    const ScriptManagerServices s = services();
    const std::optional<QString> converted =
        s.prompt_legacy_json_import ? s.prompt_legacy_json_import(file_path, parent_widget) : std::nullopt;
    // No path or an empty one means that nothing was converted, and the call ends without a
    // signal. Otherwise the converted file is loaded, not the JSON file.
    if (!converted || converted->isEmpty()) return false;
    return start_load(*converted);
}

namespace {
// The open-script controller seen as the copy's source.
class ScriptDataCopySource final : public ScriptCopySource {
public:
    explicit ScriptDataCopySource(data::ScriptData& script) : _script(script) {}
    void set_cues(const models::CueListPtr& cues) override { _script.set_cues(cues); }
    void sync_style_from_dict(const utils::Json& style, const QStringList& selected_languages) override {
        _script.sync_style_from_dict(style, selected_languages);
    }
    bool save_as_independent_script(const QString& path) override { return _script.save_as_independent_script(path); }

private:
    data::ScriptData& _script;
};
}  // namespace

bool ScriptManager::save(data::ScriptData& script_data, const models::CueListPtr& model_cues,
                         const utils::Json& style_data, const QStringList& selected_languages, QWidget* parent_widget,
                         const QString& current_path) {
    // The adapter only borrows script_data and lives until this call returns, so the general
    // save() must not keep a reference to it.
    ScriptDataCopySource source(script_data);
    return save(source, model_cues, style_data, selected_languages, parent_widget, current_path);
}

// Suggests a name, lets the user choose and then writes. For "ep1" with any extension the
// suggestion is "ep1_copy" with the script extension in the same folder. Cancelling returns false
// silently, while a refused or failed copy also emits save_failed.
bool ScriptManager::save(ScriptCopySource& script_data, const models::CueListPtr& model_cues,
                         const utils::Json& style_data, const QStringList& selected_languages,
                         QWidget* parent_widget, const QString& current_path) {
    QString target;
    if (!current_path.isEmpty()) {
        const fs::path current(current_path.toStdString());
        target = QString::fromStdString(
            (current.parent_path() / (current.stem().string() + "_copy" + persistence::SCRIPT_FILE_EXTENSION.toStdString()))
                .string());
    } else {
        // The default folder is created first so that the dialog can open in it.
        persistence::ensure_directory(QFileInfo(persistence::build_default_script_save_path()).path());
        target = persistence::build_default_script_save_path(QStringLiteral("saved_script_copy") +
                                                              persistence::SCRIPT_FILE_EXTENSION);
    }
    const ScriptManagerServices s = services();
    const QString caption = i18n::tr("另存为副本");
    const QString filter = s.save_dialog_filter ? s.save_dialog_filter() : persistence::script_save_dialog_filter();
    QString path = s.get_save_file_name ? s.get_save_file_name(parent_widget, caption, target, filter)
                                        : QFileDialog::getSaveFileName(parent_widget, caption, target, filter);
    if (path.isEmpty()) return false;
    // Must precede the comparison with the current file: a name typed without the suffix may
    // become the working file's path only once the suffix is added.
    path = persistence::ensure_script_suffix(path);
    try {
        if (!current_path.isEmpty() && same_file(path, current_path)) {
            emit save_failed(i18n::tr("副本路径不能与当前工作文件相同"));
            return false;
        }
        // Cues and style go into the source first, because the writing call receives only the
        // path. They stay there when the write fails.
        script_data.set_cues(model_cues);
        script_data.sync_style_from_dict(style_data, selected_languages);
        if (script_data.save_as_independent_script(path)) {
            qInfo().noquote() << QStringLiteral("剧本副本已保存到: ") + path;
            emit save_finished(path);
            return true;
        }
        emit save_failed(QStringLiteral("save_as_copy_to_file 返回 False"));
        return false;
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("另存剧本副本失败: ") + QString::fromUtf8(e.what());
        emit save_failed(QString::fromUtf8(e.what()));
        return false;
    }
}

// Interruption is cooperative: run() has to check for it, and quit() only ends a thread's event
// loop, so the wait is bounded. True means that no thread of this manager is running any more,
// including those retired earlier.
bool ScriptManager::_stop_current_thread() {
    if (!_thread || !_thread->isRunning()) return !has_running_threads();
    QThread* thread = _thread;
    // Disconnected first, so an abandoned load does not report as if it were current.
    // _on_thread_finished is cut off as well, which is why deletion and the reset of _thread are
    // done here.
    _wire(thread, false);
    thread->requestInterruption();
    thread->quit();
    const bool stopped = thread->wait(THREAD_STOP_TIMEOUT_MS);
    if (stopped) {
        thread->deleteLater();
    } else {
        qWarning("加载线程在 %dms 内未响应中断退出，保留引用并等待其自行结束。", THREAD_STOP_TIMEOUT_MS);
        _retire_stopping_thread(thread);
    }
    _thread = nullptr;
    return stopped && !has_running_threads();
}

void ScriptManager::_retire_stopping_thread(QThread* thread) {
    thread->setParent(nullptr);
    // The manager's own list answers has_running_threads(); the process-wide one outlives the
    // manager and is waited for at exit.
    _stopping_threads.emplace_back(thread);
    retired_threads().emplace_back(thread);
    QPointer<ScriptManager> self(this);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Runs on the GUI thread (the context object lives there), even after the manager is gone.
    connect(thread, &QThread::finished, QCoreApplication::instance(), [self, thread] {
        auto& all = retired_threads();
        all.erase(std::remove(all.begin(), all.end(), QPointer<QThread>(thread)), all.end());
        // The manager may be gone by now, so its members are touched only after this check, while
        // the process-wide entry is removed in either case.
        if (!self) return;
        self->_forget_stopping_thread(thread);
        // If a newer load has taken _thread, the flag belongs to that one and its own end emits
        // load_done. Only without a successor does the retired thread's end complete the load.
        if (!self->_thread) {
            self->_loading = false;
            emit self->load_done();
        }
    });
}

void ScriptManager::_forget_stopping_thread(QThread* thread) {
    // Entries whose thread was already deleted are cleared out along with the given one.
    _stopping_threads.erase(std::remove_if(_stopping_threads.begin(), _stopping_threads.end(),
                                           [thread](const auto& t) { return t.isNull() || t == thread; }),
                            _stopping_threads.end());
}

// A finished thread that still awaits deletion does not count as running.
bool ScriptManager::has_running_threads() const {
    const auto snapshot = _stopping_threads;
    for (const auto& t : snapshot)
        if (t && t->isRunning()) return true;
    return false;
}

// False means that a retired thread is still working and the caller should not close yet.
// load_done is emitted when such a thread ends, and asking again is harmless: with _thread empty
// the call only reports the state.
bool ScriptManager::prepare_for_close() {
    _stop_current_thread();
    return !has_running_threads();
}

}  // namespace tarvo::core
