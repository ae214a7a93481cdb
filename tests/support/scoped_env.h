#pragma once
// Sets or unsets one environment variable for the life of the object and
// restores the earlier state afterwards.
#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace tarvo::testing {

class ScopedEnv {
public:
    explicit ScopedEnv(const char* name, std::optional<QByteArray> value = std::nullopt)
        : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
        set(value);
    }
    ~ScopedEnv() { set(_had ? std::optional<QByteArray>(_old) : std::nullopt); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::optional<QByteArray>& value) {
        if (value)
            qputenv(_name, *value);
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    bool _had;
    QByteArray _old;
};

}  // namespace tarvo::testing
