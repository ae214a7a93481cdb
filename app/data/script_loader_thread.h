#pragma once
// Loads one script file on its own thread into a fresh controller, moves
// the controller to the application's thread and hands it over; every
// failure reaches the owner as one operator text.
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace tarvo::data {

class ScriptData;

class LoadScriptThread : public QThread {
    Q_OBJECT
public:
    // GUI thread: creates the save coordinator there, before any load-time
    // identity write is handed to it from the load thread.
    explicit LoadScriptThread(const QString& file_path, QObject* parent = nullptr);

    QString file_path;

    // Asks the thread to end without a result. Unlike QThread's own request,
    // which start() clears, this one also holds when it comes before start().
    void requestInterruption();
    bool stop_requested() const;

signals:
    void progress_updated(int percent, const QString& status);
    void script_loaded(QObject* script_data);
    void error_occurred(const QString& message);
    void access_denied(const QString& file_path);

protected:
    void run() override;

private:
    void _hand_over(std::unique_ptr<ScriptData> loaded);

    std::atomic<bool> _stop{false};
};

}  // namespace tarvo::data
