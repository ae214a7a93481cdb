#pragma once
// Points HOME at a fresh temporary folder for the life of the object, so the
// program's data root (and the user's folders) of a test are its own.
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QString>

namespace tarvo::testing {

class TempHome {
public:
    TempHome() : _old(qgetenv("HOME")), _had(qEnvironmentVariableIsSet("HOME")) {
        qputenv("HOME", _dir.path().toLocal8Bit());
    }
    ~TempHome() {
        if (_had)
            qputenv("HOME", _old);
        else
            qunsetenv("HOME");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    QString path() const { return _dir.path(); }
    QString file(const QString& relative) const { return _dir.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir _dir;
    QByteArray _old;
    bool _had;
};

}  // namespace tarvo::testing
