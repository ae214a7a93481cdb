/*
 * Catches exceptions that nobody handled and turns each into a log entry, a report file and a
 * request for a dialog. Exceptions arrive from the terminate handler, from run_guarded or from
 * direct calls, and meet in process_unhandled_exception, which drops quick repeats, logs, writes
 * the report and then signals the dispatcher. The dispatcher carries the request to its own
 * thread, where the registered presenter shows it. Installation state and the repeat check have
 * separate mutexes, since errors can come from several threads.
 */
#include "app/utils/global_error_handler.h"

#include "app/persistence/storage_paths.h"
#include "app/utils/atomic_file.h"
#include "app/utils/error_names.h"
#include "app/utils/packaged_runtime.h"
#include "app/utils/private_dir.h"
#include "app/utils/runtime_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <mutex>
#include <typeinfo>

namespace tarvo::utils {
namespace {

std::mutex g_install_mutex;
bool g_installed = false;
ErrorDialogDispatcher* g_dispatcher = nullptr;
QString g_logs_dir_for_tests;
std::function<void(const QString&, const QString&)> g_presenter;

std::mutex g_fingerprint_mutex;
QString g_last_fingerprint;
double g_last_ts = 0.0;

// Rethrowing is the way to get at the type of a stored exception. For something like `throw 42`
// the C++ runtime still supplies the type, so the name becomes "int" and the text stays empty.
void describe(std::exception_ptr error, QString* type_name, QString* text) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        *type_name = QString::fromStdString(demangled_type_name(typeid(e)));
        *text = QString::fromUtf8(e.what());
    } catch (...) {
        const std::type_info* info = abi::__cxa_current_exception_type();
        *type_name = info ? QString::fromStdString(demangled_type_name(*info)) : QStringLiteral("Exception");
        *text = QString();
    }
}

// The calls that led here. In the terminate handler the stack has not been
// unwound, so this is the chain up to the throw.
QString stack_trace() {
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    QString out;
    // Starts at 1 to leave out this function's own frame. If the symbols could not be allocated,
    // the trace is empty.
    for (int i = 1; symbols && i < count; ++i) {
        out += QStringLiteral("  ") + QString::fromLocal8Bit(symbols[i]) + QLatin1Char('\n');
    }
    // backtrace_symbols returns one block that holds the array and its strings, so a single free
    // releases everything.
    std::free(symbols);
    return out;
}

[[noreturn]] void terminate_handler() {
    // std::terminate can also run with no exception active; then there is nothing to report and
    // the process just aborts.
    if (std::exception_ptr error = std::current_exception()) {
        QString type_name;
        QString text;
        // Exceptions from the description or the trace are swallowed here, so the handler still
        // reaches abort().
        try {
            describe(error, &type_name, &text);
            process_unhandled_exception(type_name, text, stack_trace(), current_thread_name());
        } catch (...) {
        }
    }
    std::abort();  // C++ cannot resume after an exception reached the top of a thread
}

// build_error_report puts this file name together itself to read the tail, so a change of name
// must be made in both places.
QString runtime_log_path() { return QDir(logs_dir()).filePath(QStringLiteral("app_runtime.log")); }

}  // namespace

QString logs_dir() {
    QString dir;
    if (!g_logs_dir_for_tests.isEmpty()) {
        dir = g_logs_dir_for_tests;
    } else if (is_development_run()) {
        dir = QDir(QStringLiteral(TARVO_SOURCE_DIR)).filePath(QStringLiteral("logs"));
    } else {
        dir = persistence::get_logs_root();  // an installed program never writes into a source tree
    }
    create_private_dirs(QFile::encodeName(dir).toStdString());
    return dir;
}

QString platform_line() {
    return QSysInfo::prettyProductName() + QLatin1String(" (") + QSysInfo::kernelType() + QLatin1Char(' ') +
           QSysInfo::kernelVersion() + QLatin1String(", ") + QSysInfo::currentCpuArchitecture() + QLatin1Char(')');
}

ErrorDialogDispatcher::ErrorDialogDispatcher() : QObject(nullptr) {
    // The queued connection lets any thread emit the signal: the slot runs later, in the event
    // loop of the thread the dispatcher lives in, and the emitting thread does not wait.
    connect(this, &ErrorDialogDispatcher::show_error_dialog_signal, this, &ErrorDialogDispatcher::show_error_dialog,
            Qt::QueuedConnection);
}

void ErrorDialogDispatcher::show_error_dialog(const QString& summary, const QString& report_path) {
    if (_dialog_open) {
        return;  // logged and reported already; one dialog at a time
    }
    _dialog_open = true;
    // Clears the flag on each way out, including the early return and a presenter that throws;
    // otherwise no further dialog could appear. The flag matters when a presenter runs a nested
    // event loop, which can deliver the next queued signal before the first dialog has closed.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{_dialog_open};
    if (!QCoreApplication::instance() || !g_presenter) {
        return;
    }
    try {
        g_presenter(summary, report_path);
    } catch (...) {
    }
}

ErrorDialogDispatcher* error_dialog_dispatcher() { return g_dispatcher; }

void set_error_dialog_presenter(std::function<void(const QString&, const QString&)> presenter) {
    g_presenter = std::move(presenter);
}

bool install_global_error_handler(QCoreApplication* app, QString* error) {
    std::lock_guard lock(g_install_mutex);
    // Later calls stop here and do not create a dispatcher. For dialogs to work, an application
    // must exist or be passed in by the first call that succeeds.
    if (g_installed) {
        return true;
    }
    // The log comes first because it is the step that can fail. Returning before anything else has
    // changed leaves the state ready for another attempt.
    if (!RuntimeLog::attach_file(runtime_log_path(), error)) {
        return false;
    }
    if (!app) {
        app = QCoreApplication::instance();
    }
    if (app && !g_dispatcher) {
        g_dispatcher = new ErrorDialogDispatcher();
        g_dispatcher->moveToThread(app->thread());
    }
    std::set_terminate(&terminate_handler);
    g_installed = true;
    RuntimeLog::write(LogLevel::Info, QString(), QStringLiteral("全局错误处理器已安装"));
    return true;
}

QString build_error_report(const QString& type_name, const QString& text, const QString& trace,
                           const QString& thread_name, QString* error) {
    // Qt's clock stops at milliseconds; the report name needs microseconds.
    const qint64 epoch_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(epoch_us / 1000);
    // An epoch time of 1700000000123456 µs gives 1700000000123 ms for the date and 123456 for the
    // fraction. Padding to six digits turns 42 into "000042", which keeps file names of equal
    // length and in time order within a second.
    const qint64 micros = epoch_us % 1000000;
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd_HHmmss_")) +
                          QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
    QString iso = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros != 0) {
        iso += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    }
    const QString dir = logs_dir();
    const QString path = QDir(dir).filePath(QStringLiteral("error_%1.log").arg(stamp));
    QString trace_text = trace;
    if (!trace_text.isEmpty() && !trace_text.endsWith(QLatin1Char('\n'))) {
        trace_text += QLatin1Char('\n');
    }
    trace_text += type_name + QLatin1String(": ") + text + QLatin1Char('\n');
    QStringList items{QStringLiteral("Tarvo Error Report"),
                      QStringLiteral("Timestamp: ") + iso,
                      QStringLiteral("Thread: ") + thread_name,
                      QStringLiteral("C++ runtime: " __VERSION__ ", Qt %1").arg(QLatin1String(qVersion())),
                      QStringLiteral("Platform: ") + platform_line(),
                      QString(),
                      QStringLiteral("Traceback:"),
                      trace_text,
                      QString()};
    QFile log(QDir(dir).filePath(QStringLiteral("app_runtime.log")));
    if (log.exists() && log.open(QIODevice::ReadOnly)) {
        QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
        // Text that ends in a newline splits into one extra empty item, which would otherwise take
        // up a place in the tail.
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        // With 250 lines the tail starts at index 50 and runs to 249; with fewer than 200 it
        // starts at 0.
        const qsizetype from = std::max<qsizetype>(0, lines.size() - REPORT_LOG_TAIL_LINES);
        QString tail;
        for (qsizetype i = from; i < lines.size(); ++i) {
            tail += lines[i] + QLatin1Char('\n');
        }
        // The 200 in this heading is plain text and does not follow REPORT_LOG_TAIL_LINES, so
        // change the two together.
        items << QStringLiteral("Recent Runtime Logs (tail 200 lines):") << tail;
    }
    // A short write must not pass for a written report.
    const QByteArray bytes = items.join(QLatin1Char('\n')).toUtf8();
    const AtomicWriteResult written =
        write_file_atomic(std::filesystem::path(path.toStdString()), std::string_view(bytes.constData(), bytes.size()));
    if (!written) {
        if (error) {
            *error = QString::fromStdString(written.error);
        }
        return {};
    }
    return path;
}

void process_unhandled_exception(const QString& type_name, const QString& text, const QString& trace,
                                 const QString& thread_name) {
    try {
        const QString type = type_name.isEmpty() ? QStringLiteral("Exception") : type_name;
        const QString fingerprint = type + QLatin1Char(':') + text;
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        {
            // The lock covers just the comparison and the update, so that threads do not wait on
            // each other's logging and file writing.
            std::lock_guard lock(g_fingerprint_mutex);
            // Only the latest fingerprint is remembered, so A, B, A in quick succession are all
            // handled. A dropped repeat does not renew the time: the same error at 0 s, 1 s and 2
            // s is handled, dropped and handled again.
            if (fingerprint == g_last_fingerprint && now - g_last_ts < REPEAT_WINDOW_SECONDS) {
                return;
            }
            g_last_fingerprint = fingerprint;
            g_last_ts = now;
        }
        QString message = QStringLiteral("捕获未处理异常(thread=%1): %2").arg(thread_name, text);
        message += QLatin1String("\nTraceback:\n") + (trace.isEmpty() ? QString() : trace + QLatin1Char('\n')) +
                   type + QLatin1String(": ") + text;
        // Logging comes before the report, so the log tail copied into the report can already
        // contain this error, and a failed report still leaves the log entry.
        RuntimeLog::write(LogLevel::Critical, QString(), message);
        const QString report = build_error_report(type, text, trace, thread_name);
        // Without a report file there is no path to show, so no dialog is requested.
        if (report.isEmpty()) {
            return;
        }
        const QString summary = type + QLatin1String(": ") + text;
        if (g_dispatcher) {
            emit g_dispatcher->show_error_dialog_signal(summary, report);
        }
    } catch (...) {
        // The handler itself must never fail its caller.
    }
}

void process_unhandled_exception(std::exception_ptr error, const QString& thread_name) {
    QString type_name;
    QString text;
    try {
        describe(error, &type_name, &text);
    } catch (...) {
        return;
    }
    // The trace is left empty because the stack of the throw has already been unwound once an
    // exception is caught.
    process_unhandled_exception(type_name, text, QString(), thread_name);
}

// An exception that left the top function of a std::thread would call std::terminate; here it is
// reported and the thread ends normally.
void run_guarded(const QString& thread_name, const std::function<void()>& body) {
    try {
        body();
    } catch (...) {
        process_unhandled_exception(std::current_exception(), thread_name);
    }
}

void set_logs_dir_for_tests(const QString& dir) { g_logs_dir_for_tests = dir; }

void reset_error_handler_for_tests() {
    // Forgets only the last error, so a test can send the same one again at once. The installed
    // handler, the dispatcher and the presenter stay as they are.
    std::lock_guard lock(g_fingerprint_mutex);
    g_last_fingerprint.clear();
    g_last_ts = 0.0;
}

}  // namespace tarvo::utils
