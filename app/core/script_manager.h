#pragma once
// Opens script files on one background load thread at a time and writes an
// independent copy of the open script. Data, thread and file work only: the
// console window gives all feedback through the signals. Legacy .json files
// go through the one-way import first and never become the working file.
// GUI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "app/models/models.h"
#include "app/utils/json_bridge.h"

class QThread;
class QWidget;

namespace tarvo::data {
class ScriptData;
}  // namespace tarvo::data

namespace tarvo::core {

// The open-script controller's part in writing a copy.
class ScriptCopySource {
public:
    virtual ~ScriptCopySource() = default;
    virtual void set_cues(const models::CueListPtr& cues) = 0;
    virtual void sync_style_from_dict(const utils::Json& style, const QStringList& selected_languages) = 0;
    // Throws on a refusal (same file, pending write, ...).
    virtual bool save_as_independent_script(const QString& path) = 0;
};

// What the manager uses of the script reader, its dialogs and the file
// dialogs; the owners register them. The load thread must offer the
// signals progress_updated(int,QString), script_loaded(QObject*),
// error_occurred(QString) and access_denied(QString).
struct ScriptManagerServices {
    std::function<QThread*(const QString& path, QObject* parent)> create_load_thread;
    std::function<std::optional<QString>(const QString& path, QWidget* parent)> prompt_legacy_json_import;
    std::function<QString()> open_dialog_filter;  // default: the script file format's filters
    std::function<QString()> save_dialog_filter;
    // Defaults: QFileDialog::getOpenFileName / getSaveFileName.
    std::function<QString(QWidget*, const QString& caption, const QString& dir, const QString& filter)> get_open_file_name;
    std::function<QString(QWidget*, const QString& caption, const QString& dir, const QString& filter)> get_save_file_name;
};
void set_script_manager_services(ScriptManagerServices services);

class ScriptManager : public QObject {
    Q_OBJECT
public:
    static constexpr int THREAD_STOP_TIMEOUT_MS = 5000;

    explicit ScriptManager(QObject* parent = nullptr);
    ~ScriptManager() override;

    bool is_loading() const { return _loading; }
    bool start_load(const QString& file_path);
    bool pick_and_load(QWidget* parent_widget = nullptr, const QString& start_dir = QString(),
                       const std::optional<QString>& caption = std::nullopt);
    bool import_legacy_and_load(const QString& file_path, QWidget* parent_widget = nullptr);
    bool save(ScriptCopySource& script_data, const models::CueListPtr& model_cues, const utils::Json& style_data,
              const QStringList& selected_languages, QWidget* parent_widget = nullptr,
              const QString& current_path = QString());
    // The same, for the open-script controller itself.
    bool save(data::ScriptData& script_data, const models::CueListPtr& model_cues, const utils::Json& style_data,
              const QStringList& selected_languages, QWidget* parent_widget = nullptr,
              const QString& current_path = QString());
    bool prepare_for_close();
    bool has_running_threads() const;

    // Every retired load thread of the process, held until it has finished.
    static int retired_load_thread_count();
    // Asks every retired load thread to stop and waits for them, all within
    // `timeout_ms`; true when none runs any more. The process does this on
    // its way out.
    static bool wait_for_retired_load_threads(int timeout_ms);

signals:
    void load_started(const QString& file_path);
    void load_progress(int percent, const QString& message);
    void load_finished(QObject* script_data);
    void load_failed(const QString& message);
    void load_access_denied(const QString& file_path);
    void load_done();
    void save_finished(const QString& path);
    void save_failed(const QString& message);

private slots:
    void _on_script_loaded(QObject* script_data);
    void _on_error(const QString& message);
    void _on_thread_finished();

private:
    bool _stop_current_thread();
    void _retire_stopping_thread(QThread* thread);
    void _forget_stopping_thread(QThread* thread);
    void _wire(QThread* thread, bool connect_them);

    QPointer<QThread> _thread;
    bool _loading = false;
    std::vector<QPointer<QThread>> _stopping_threads;
};

}  // namespace tarvo::core
