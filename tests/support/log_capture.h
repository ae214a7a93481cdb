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
        instance() = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        instance() = nullptr;
    }
    QStringList lines() const {
        QMutexLocker lock(&_mutex);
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
    static void handle(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        if (LogCapture* self = instance()) {
            static const char* levels[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
            QMutexLocker lock(&self->_mutex);
            self->_lines << QStringLiteral("[%1] %2 - %3")
                                .arg(levels[type], QString::fromUtf8(ctx.category ? ctx.category : ""), msg);
        }
    }
    mutable QMutex _mutex;
    QStringList _lines;
    QtMessageHandler _previous = nullptr;
};

}  // namespace tarvo::testing
