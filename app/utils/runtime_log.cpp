/*
 * Takes log records from Qt's message handler and from direct write calls and sends both through
 * dispatch, which writes the attached file first and then calls the sinks. One LogState behind one
 * mutex holds the file, the sinks and the handler flag. Attaching a file or adding a sink also
 * installs the Qt handler. Sinks run on the logging thread with the mutex held, so a sink must not
 * wait for another thread that may be logging.
 */
#include "app/utils/runtime_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QStringConverter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

namespace tarvo::utils {
namespace {

struct LogState {
    // Recursive: a sink (a log view's slot run directly) may itself log.
    std::recursive_mutex mutex;
    std::unique_ptr<QFile> file;
    // Absolute path of the open file, empty when there is none; attach_file compares it to spot a
    // repeated call.
    QString file_path;
    // Ordered by id, so sinks are called in the order they were added.
    std::map<int, RuntimeLog::Sink> sinks;
    // Ids start at 1 and only count up, so the id of a removed sink is not handed to the next one.
    int next_sink = 1;
    bool handler_installed = false;
    QtMessageHandler previous = nullptr;
};

LogState& state() {
    static LogState* s = new LogState;  // lives past static destruction
    return *s;
}

LogLevel level_for(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return LogLevel::Debug;
    case QtInfoMsg: return LogLevel::Info;
    case QtWarningMsg: return LogLevel::Warning;
    // qCritical is how console code reports errors; the crash handler writes
    // CRITICAL through write().
    case QtCriticalMsg: return LogLevel::Error;
    case QtFatalMsg: return LogLevel::Critical;
    }
    return LogLevel::Info;
}

// Set while this thread is inside the sink loop of dispatch.
thread_local bool t_in_sinks = false;

// True when the record reached the log file.
bool dispatch(const LogRecord& record) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const bool to_file = s.file != nullptr;
    if (to_file) {
        QByteArray line = format_log_line(record).toUtf8();
        line.append('\n');
        s.file->write(line);
        // Hands the line to the system at once, so a crash right afterwards does not lose it in
        // QFile's buffer.
        s.file->flush();
    }
    // A record logged by a sink goes to the file only, so a sink cannot
    // feed itself without end; the copy lets a sink detach itself.
    if (!t_in_sinks) {
        t_in_sinks = true;
        // Clears the flag even when a sink throws; left set, it would cut the sinks off from all
        // later records of this thread.
        struct Reset {
            ~Reset() { t_in_sinks = false; }
        } reset;
        // Since the loop runs over a copy, a sink removed by an earlier one is still called for
        // this record.
        const auto sinks = s.sinks;
        for (const auto& [id, sink] : sinks) {
            (void)id;
            sink(record);
        }
    }
    return to_file;
}

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    LogRecord record;
    record.time = QDateTime::currentDateTime();
    record.level = level_for(type);
    record.thread_name = current_thread_name();
    const QString category = QString::fromUtf8(context.category ? context.category : "default");
    // Qt's unnamed category gets the same name that write() gives to an empty logger.
    record.logger = category == QLatin1String("default") ? QStringLiteral("root") : category;
    record.message = msg;
    // Qt ends the program after a fatal message once the handler returns, so the record has to be
    // written out before that.
    const bool to_file = dispatch(record);
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // Keep problems visible on the terminal of a development run too.
        if (!to_file) {
            fprintf(stderr, "%s\n", format_log_line(record).toLocal8Bit().constData());
        }
    }
}

}  // namespace

QString level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Critical: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("INFO");
}

QString format_log_line(const LogRecord& record) {
    // After the time a line reads "[WARNING] MainThread root - disk full". Line breaks in the
    // message are kept, so one record can fill several lines.
    return record.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QLatin1String(" [") +
           level_name(record.level) + QLatin1String("] ") + record.thread_name + QLatin1Char(' ') +
           record.logger + QLatin1String(" - ") + record.message;
}

// Tries the main thread, then the Qt object name, then on Linux the system's name, and last a
// number, so the result is not empty. Without an application object the main thread is not
// recognised and goes through the later steps.
QString current_thread_name() {
    QThread* thread = QThread::currentThread();
    auto* app = QCoreApplication::instance();
    if (app && thread == app->thread()) {
        return QStringLiteral("MainThread");
    }
    if (thread && !thread->objectName().isEmpty()) {
        return thread->objectName();
    }
#ifdef Q_OS_LINUX
    // Threads started outside Qt carry their name in the OS.
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) == 0 && name[0] != '\0') {
        const QString os_name = QString::fromUtf8(name);
        // A thread nobody named inherits the program's name (cut to 15 bytes).
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15);
        if (os_name != program) {
            return os_name;
        }
    }
#endif
    return QStringLiteral("Thread-%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

void RuntimeLog::install_message_handler() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // A second installation would return message_handler itself and overwrite the saved previous
    // handler.
    if (s.handler_installed) {
        return;
    }
    s.previous = qInstallMessageHandler(&message_handler);
    s.handler_installed = true;
}

// The new file is opened completely before it replaces the old one, so after a failure logging
// goes on in the file attached before.
bool RuntimeLog::attach_file(const QString& path, QString* error) {
    install_message_handler();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (s.file && s.file_path == absolute) {
        return true;
    }
    // Owner only, and never through a symbolic link planted at the log's name.
    const int fd = ::open(QFile::encodeName(absolute).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return false;
    }
    struct stat st {};
    // The mode given to open counts only for a file it creates; an existing one with 0644 has 044
    // under the mask and is narrowed here. Working on the descriptor changes the very file that
    // was opened.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    auto file = std::make_unique<QFile>(absolute);
    // On success QFile owns the descriptor and closes it later; on failure it is closed by hand.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error) {
            *error = file->errorString();
        }
        return false;
    }
    // The assignment closes the log attached before, if there was one.
    s.file = std::move(file);
    s.file_path = absolute;
    return true;
}

QString RuntimeLog::attached_file() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.file_path;
}

int RuntimeLog::add_sink(Sink sink) {
    install_message_handler();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const int id = s.next_sink++;
    s.sinks.emplace(id, std::move(sink));
    return id;
}

// An unknown id is ignored. The mutex is held while sinks run, so a call from another thread waits
// until the current record is delivered; a call from inside a sink does not wait.
void RuntimeLog::remove_sink(int id) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.erase(id);
}

// Goes straight to dispatch, past Qt's handler, so there is no fallback to stderr: with no file
// and no sink the record is dropped.
void RuntimeLog::write(LogLevel level, const QString& logger, const QString& message) {
    LogRecord record;
    record.time = QDateTime::currentDateTime();
    record.level = level;
    record.thread_name = current_thread_name();
    record.logger = logger.isEmpty() ? QStringLiteral("root") : logger;
    record.message = message;
    dispatch(record);
}

void RuntimeLog::detach_file_for_tests() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Destroying the QFile closes the log; the path is cleared with it so that attached_file
    // reports none.
    s.file.reset();
    s.file_path.clear();
}

}  // namespace tarvo::utils
