/*
 * Turns file-open events into calls of one handler. The application's event() passes each path to
 * the queue, which filters it, makes it absolute and either stores it or delivers it at once.
 * Attaching a handler delivers the stored paths in arrival order.
 */
#include "app/ui/file_open_application.h"

#include "app/utils/global_error_handler.h"
#include "app/utils/startup_script_arg.h"

#include <QDir>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFileOpen, "app.utils.file_open_application")

namespace tarvo::ui {

FileOpenApplication::FileOpenApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void FileOpenQueue::set_handler(Handler handler) {
    _handler = std::move(handler);
    // The queue is emptied before the first delivery, so a handler that calls set_handler again
    // does not get the same paths twice.
    const QStringList snapshot = _pending;
    _pending.clear();
    for (const QString& path : snapshot) {
        deliver(path);
    }
}

void FileOpenQueue::on_file_open(const QString& file_path) {
    if (!utils::is_openable_script_path(file_path)) {
        qCInfo(lcFileOpen, "忽略不是剧本的打开请求: %s", qUtf8Printable(file_path));
        return;
    }
    const QFileInfo info(QDir::current().absoluteFilePath(file_path));
    // canonicalFilePath() is empty for a file that does not exist; the cleaned absolute path then
    // stands in, with symbolic links unresolved.
    const QString absolute = info.canonicalFilePath().isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                                                : info.canonicalFilePath();
    if (!_handler) {
        _pending.append(absolute);
        while (_pending.size() > FILE_OPEN_MAX_PENDING) {
            _pending.removeFirst();
        }
        return;
    }
    deliver(absolute);
}

void FileOpenQueue::deliver(const QString& file_path) {
    if (!_handler) {
        return;
    }
    // An exception ends here, so one failing path does not stop set_handler from delivering the
    // rest.
    try {
        _handler(file_path);
    } catch (const std::exception& e) {
        qCCritical(lcFileOpen, "处理 Finder 剧本打开请求失败: %s\n%s", qUtf8Printable(file_path), e.what());
    } catch (...) {
        qCCritical(lcFileOpen, "处理 Finder 剧本打开请求失败: %s", qUtf8Printable(file_path));
    }
}

bool FileOpenApplication::event(QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        if (auto* open = dynamic_cast<QFileOpenEvent*>(event)) {
            _queue.on_file_open(open->file());
            return true;
        }
    }
    return QApplication::event(event);
}

bool FileOpenApplication::notify(QObject* receiver, QEvent* event) {
    // Qt does not support exceptions passing through its event loop, so they are caught around the
    // dispatch; false marks the event as not handled.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        utils::process_unhandled_exception(std::current_exception(), QStringLiteral("MainThread"));
        return false;
    }
}

}  // namespace tarvo::ui
