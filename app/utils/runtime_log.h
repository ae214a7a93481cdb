#pragma once
// The process-wide log: every Qt logging category, from every thread, goes
// through one message handler into `app_runtime.log` and into any sinks that
// windows attach (the console's log view, the debug window).
#include <QDateTime>
#include <QString>
#include <functional>

namespace tarvo::utils {

// Ordered like the levels of the log file; numeric values are what sinks see.
enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

struct LogRecord {
    QDateTime time;
    LogLevel level = LogLevel::Info;
    QString thread_name;
    QString logger;   // the category name; "root" for uncategorised output
    QString message;  // exception trace, when any, follows on further lines
};

QString level_name(LogLevel level);

// "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] thread logger - message", no line end.
QString format_log_line(const LogRecord& record);

// "MainThread" on the application's main thread; else the QThread's object
// name, or "Thread-<id>" for threads nobody named.
QString current_thread_name();

class RuntimeLog {
public:
    using Sink = std::function<void(const LogRecord&)>;

    // Routes Qt's message output here; installing twice changes nothing.
    static void install_message_handler();

    // Appends every record from now on to `path` (UTF-8, flushed per line).
    // A second call for the same path adds nothing. False with `error` set
    // when the file cannot be opened.
    static bool attach_file(const QString& path, QString* error = nullptr);
    static QString attached_file();

    // Sinks run on the logging thread, serialised with the file writer.
    static int add_sink(Sink sink);
    static void remove_sink(int id);

    // Writes one record at an explicit level; CRITICAL has no Qt macro.
    static void write(LogLevel level, const QString& logger, const QString& message);

    // Test support: detaches the file (sinks stay).
    static void detach_file_for_tests();
};

}  // namespace tarvo::utils
