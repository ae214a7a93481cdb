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

class FileOpenApplication : public QApplication {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& path)>;
    FileOpenApplication(int& argc, char** argv);

    void set_file_open_handler(Handler handler);
    QStringList pending_file_paths() const { return _pending_file_paths; }
    void on_file_open(const QString& file_path);

    bool event(QEvent* event) override;
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void deliver(const QString& file_path);
    Handler _file_open_handler;
    QStringList _pending_file_paths;
};

}  // namespace tarvo::ui
