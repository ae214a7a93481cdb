#pragma once
// The safety net of the console: the runtime log file, and handling of
// exceptions that escape an event handler or the top of a thread. Each is
// logged as CRITICAL, written to an error report in the logs folder and
// offered once in an error dialog; the same error again within 1.5 s is
// ignored. Nothing here ends the process.
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

class QCoreApplication;

namespace tarvo::utils {

inline constexpr double REPEAT_WINDOW_SECONDS = 1.5;  // same fingerprint again inside it is dropped
inline constexpr int REPORT_LOG_TAIL_LINES = 200;

// Installs once per process: attaches app_runtime.log, prepares the dialog
// dispatcher on the application's thread (only when an application exists),
// and takes over std::terminate. False with `error` when the log cannot be
// opened; a later call then tries again.
bool install_global_error_handler(QCoreApplication* app = nullptr, QString* error = nullptr);

// The logs folder, created when missing: the packaged data root's "logs",
// or "logs" in the source tree during development.
QString logs_dir();

// Handles one escaped exception on the calling thread; never throws.
void process_unhandled_exception(const QString& type_name, const QString& text, const QString& trace,
                                 const QString& thread_name);
// The same for a caught exception object (std::exception or anything else).
void process_unhandled_exception(std::exception_ptr error, const QString& thread_name);

// Runs a thread's body; whatever escapes it is handled here.
void run_guarded(const QString& thread_name, const std::function<void()>& body);

// Writes one report file and returns its path; empty with `error` on failure.
QString build_error_report(const QString& type_name, const QString& text, const QString& trace,
                           const QString& thread_name, QString* error = nullptr);

QString platform_line();

// The GUI layer shows the dialog; it is called on the GUI thread with the
// summary and the report path, never twice at once.
void set_error_dialog_presenter(std::function<void(const QString& summary, const QString& report_path)> presenter);

class ErrorDialogDispatcher : public QObject {
    Q_OBJECT
public:
    ErrorDialogDispatcher();
    bool dialog_open() const { return _dialog_open; }
signals:
    void show_error_dialog_signal(const QString& summary, const QString& report_path);
private:
    void show_error_dialog(const QString& summary, const QString& report_path);
    bool _dialog_open = false;
};

ErrorDialogDispatcher* error_dialog_dispatcher();

// Test support.
void reset_error_handler_for_tests();
void set_logs_dir_for_tests(const QString& dir);

}  // namespace tarvo::utils
