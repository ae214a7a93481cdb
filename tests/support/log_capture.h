#pragma once
// Collects the Qt log lines written while it lives (any thread), so a test
// can check what was logged.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tarvo::testing {

class LogCapture {
public:
    LogCapture() {
        {
            QMutexLocker lock(&mutex());
            instance() = this;
        }
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        // A line from another thread may be on its way in: the capture goes
        // only once no handler can reach it any more.
        QMutexLocker lock(&mutex());
        instance() = nullptr;
    }
    QStringList lines() const {
        QMutexLocker lock(&mutex());
        return _lines;
    }
    int count_containing(const QString& part) const {
        int n = 0;
        for (const QString& l : lines()) n += l.contains(part) ? 1 : 0;
        return n;
    }

private:
    static LogCapture*& instance() {
        static LogCapture* current = nullptr;
        return current;
    }
    // One lock for the current capture and its lines, so a handler running on
    // another thread never meets a capture being destroyed.
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        QMutexLocker lock(&mutex());
        if (LogCapture* self = instance()) {
            static const char* levels[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
            self->_lines << QStringLiteral("[%1] %2 - %3")
                                .arg(levels[type], QString::fromUtf8(ctx.category ? ctx.category : ""), msg);
        }
    }
    QStringList _lines;
    QtMessageHandler _previous = nullptr;
};

}  // namespace tarvo::testing
