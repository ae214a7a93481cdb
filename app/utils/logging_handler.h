#pragma once
// Turns every log record into a Qt signal for the console's log views. The
// handler is no QObject itself; receivers connect to `emitter`.
#include <QObject>
#include <QString>
#include <memory>

namespace tarvo::utils {

// The signal side of QtLogHandler (moc cannot handle nested classes).
class QtLogSignalEmitter : public QObject {
    Q_OBJECT
signals:
    // message: the record's text (and trace); level: 10 debug .. 50 critical
    void message_written(const QString& message, int level);
};

class QtLogHandler {
public:
    using SignalEmitter = QtLogSignalEmitter;

    // Attaches to the process-wide log; detaches when destroyed.
    QtLogHandler();
    ~QtLogHandler();
    QtLogHandler(const QtLogHandler&) = delete;
    QtLogHandler& operator=(const QtLogHandler&) = delete;

    SignalEmitter* emitter() const { return _emitter.get(); }

private:
    std::unique_ptr<SignalEmitter> _emitter;
    int _sink_id = 0;
};

}  // namespace tarvo::utils
