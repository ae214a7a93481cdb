#pragma once
// The console's application object: documents the operating system asks it
// to open arrive as file-open events and are queued until a handler is
// attached; exceptions that escape an event handler go to the crash handler
// instead of ending the process.
#include <QApplication>
#include <QStringList>
#include <functional>

namespace tarvo::ui {

inline constexpr qsizetype FILE_OPEN_MAX_PENDING = 8;  // oldest dropped beyond

// The paths the operating system asked to open, held until a handler is
// attached; only openable scripts are taken, made absolute.
class FileOpenQueue {
public:
    using Handler = std::function<void(const QString& path)>;
    void set_handler(Handler handler);
    void on_file_open(const QString& file_path);
    QStringList pending() const { return _pending; }

private:
    void deliver(const QString& file_path);
    Handler _handler;
    QStringList _pending;
};

class FileOpenApplication : public QApplication {
    Q_OBJECT
public:
    using Handler = FileOpenQueue::Handler;
    FileOpenApplication(int& argc, char** argv);

    void set_file_open_handler(Handler handler) { _queue.set_handler(std::move(handler)); }
    QStringList pending_file_paths() const { return _queue.pending(); }

    bool event(QEvent* event) override;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    FileOpenQueue _queue;
};

}  // namespace tarvo::ui
